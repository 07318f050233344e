// LegalView: the Privacy & Legal window's content. A 240-point sidebar on
// the well colour (the small character, "Privacy & Legal", one LegalKey per
// document and "Questions? " with the privacy address at the bottom), a
// 2-point rule, and the selected document as Markdown, at most 640 points
// wide, scrolled back to its top whenever the selection is set.
//
// A document goes in by pieces cut after blank lines: first as many as fill
// the window's height, then, once those have been painted, one piece per
// turn of the event loop until the whole text is in. Opening the window
// waits for what it shows first, not for every block of the open-source
// notice to be made and measured.
#pragma once

#include <QMargins>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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

  // The page's padding around the text.
  static constexpr QMargins kPagePadding{36, 44, 36, 40};
  // Characters of a first piece (more go in until the text fills the
  // window's height) and of each later one.
  static constexpr std::size_t kFirstPiece = 300;
  static constexpr std::size_t kLaterPiece = 2000;

  explicit LegalView(LegalModel& model, QWidget* parent = nullptr);

  // Whether the whole selected document is in the text view.
  bool isComplete() const;
  // Where a piece that holds at least `from` + `size` characters of `text`
  // ends: after the first blank line outside a code fence from there on
  // (`from` being such a place or 0), else at the end.
  static std::size_t pieceEnd(std::string_view text, std::size_t from, std::size_t size);

  const std::vector<LegalKey*>& keys() const { return keys_; }
  MarkdownView* document() const { return document_; }
  QScrollArea* scroller() const { return scroller_; }
  LinkLabel* questions() const { return questions_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showSelected();
  // The next piece of the document, and a turn later the one after it.
  void showMore(std::uint64_t generation);
  void fillViewport();

  LegalModel& model_;
  std::vector<LegalKey*> keys_;
  QScrollArea* scroller_ = nullptr;
  MarkdownView* document_ = nullptr;
  LinkLabel* questions_ = nullptr;
  // The selected document's whole text, how much of it is shown, and the
  // selection it belongs to (a piece of an older one is dropped).
  std::string pending_;
  std::size_t shown_ = 0;
  std::uint64_t generation_ = 0;
  bool waitingForPaint_ = false;
};

}  // namespace velmo
