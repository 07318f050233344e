// PictureThumbnail: one picture of an answer, as large as the width allows
// but at most 260 points high, in its own proportions, with rounded corners.
// Dragging it hands the file to the app it is dropped on (a file URL, as a
// file manager drags files); its tooltip says so.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QWidget>
#include <string>

class QMimeData;

namespace velmo {

class PictureThumbnail : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxHeight = 260;
  static constexpr qreal kCornerRadius = 12;

  PictureThumbnail(QImage image, std::string path, QWidget* parent = nullptr);

  const QImage& image() const { return image_; }
  const std::string& path() const { return path_; }

  // The picture's size when drawn in a width.
  QSize shownSize(int width) const;
  // What a drag carries: the file's URL, or nothing when the file is gone.
  QMimeData* dragData() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QImage image_;
  std::string path_;
  QPixmap scaled_;  // the picture at the size last drawn
  QPoint pressAt_;
  bool pressed_ = false;
};

}  // namespace velmo
