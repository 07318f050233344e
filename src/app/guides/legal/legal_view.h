// LegalView: the Privacy & Legal window's content. A 240-point sidebar on
// the well colour (the small character, "Privacy & Legal", one LegalKey per
// document and "Questions? " with the privacy address at the bottom), a
// 2-point rule, and the selected document as Markdown, at most 640 points
// wide, scrolled back to its top whenever the selection is set.
#pragma once

#include <QWidget>
#include <vector>

#include "app/guides/legal/legal_document.h"
#include "app/look/key_button.h"

class QScrollArea;

namespace velmo {

class LegalModel;
class LinkLabel;
class MarkdownView;

// One sidebar row: the document's symbol and title; when selected an ink key
// cap on its ledge.
class LegalKey : public PressableButton {
  Q_OBJECT

 public:
  static constexpr int kHeight = 30;
  static constexpr int kLedge = 2;

  explicit LegalKey(LegalDocument document, QWidget* parent = nullptr);

  LegalDocument document() const { return document_; }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);

 private:
  void paintRow(QPainter& p, const QRectF& r);

  LegalDocument document_;
  bool selected_ = false;
};

class LegalView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSidebarWidth = 240;
  static constexpr int kTextWidth = 640;

  explicit LegalView(LegalModel& model, QWidget* parent = nullptr);

  const std::vector<LegalKey*>& keys() const { return keys_; }
  MarkdownView* document() const { return document_; }
  QScrollArea* scroller() const { return scroller_; }
  LinkLabel* questions() const { return questions_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void showSelected();

  LegalModel& model_;
  std::vector<LegalKey*> keys_;
  QScrollArea* scroller_ = nullptr;
  MarkdownView* document_ = nullptr;
  LinkLabel* questions_ = nullptr;
};

}  // namespace velmo
