// StatusLine: one line that says whether something is in place: a check and
// the "ok" text in ink, or an exclamation mark and the "missing" text in the
// signal colour; text, symbol and colour always change together.
#pragma once

#include <QString>
#include <QWidget>

namespace velmo {

namespace SetupText {
class Glyph;
class Label;
}  // namespace SetupText

class StatusLine : public QWidget {
  Q_OBJECT

 public:
  StatusLine(bool ok, const QString& okText, const QString& missingText, QWidget* parent = nullptr);

  bool isOk() const { return ok_; }
  void setOk(bool ok);
  QString text() const;
  QString symbol() const;
  // The colour it is drawn in now.
  QColor color() const;

 private:
  bool ok_;
  QString okText_;
  QString missingText_;
  SetupText::Glyph* glyph_;
  SetupText::Label* label_;
};

}  // namespace velmo
