// LookGallery: every colour, style and control of the app's look, in the
// light and the dark appearance side by side. The velmo-look program shows
// it; tests render it to PNG files.
#pragma once

#include <QWidget>

namespace velmo {

class LookGallery : public QWidget {
  Q_OBJECT

 public:
  explicit LookGallery(QWidget* parent = nullptr);
  // One appearance's column (the gallery shows one of each).
  static QWidget* column(bool dark, QWidget* parent = nullptr);
};

}  // namespace velmo
