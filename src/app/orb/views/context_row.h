// ContextRow: before the first question, the chips that say what goes along
// with it (the app and window, the selected text, files from the file
// manager, the page or document on screen, a picked screen area, a window
// screenshot, where the answer will be typed, web search, tools) and the
// "+" menu that switches these on and off. A click on a chip leaves that
// piece out. When the chips do not fit on one line the window chip drops
// its window title, and when even that does not fit they wrap in balanced
// rows.
#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <optional>

#include "app/orb/orb_session.h"

class QHBoxLayout;
class QMenu;

namespace velmo {

class AppSettings;
class ContextChip;
class FlowLayout;

// The "+" label of the add menu, with "Add context" beside it while nothing
// goes along yet.
class AddContextButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr qreal kBox = 14;
  static constexpr qreal kSpacing = 5;
  static constexpr qreal kTextSize = 12;
  static constexpr qreal kOpacity = 0.55;

  explicit AddContextButton(QWidget* parent = nullptr);
  void setShowsText(bool on);
  bool showsText() const { return showsText_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool showsText_ = true;
};

class ContextRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRowSpacing = 10;
  static constexpr int kChipSpacing = 6;

  ContextRow(OrbSession& session, AppSettings& settings, QWidget* parent = nullptr);

  // The app name, " · " and the window title (its first 30 characters and
  // "…" when longer) when the title is there and differs from the app name;
  // else the app name; nothing without one.
  static std::optional<std::string> windowChipTitle(const CapturedContext& context);
  // "Selection · 1 word" or "Selection · <n> words".
  static std::string selectionTitle(const std::string& selectedText);
  // The selection as the chip's help: trimmed, line feeds as spaces, its
  // first 80 characters and "…" when longer.
  static std::string selectionHelp(const std::string& selectedText);
  // One file: its name; more: "<n> files".
  static std::string filesTitle(const std::vector<std::string>& files);
  // The first 12 names, a line for the rest, and the sentence after them.
  static std::string filesHelp(const std::vector<std::string>& files);
  // A web page's host without "www.", else its title (27 characters and
  // "…" when it has more than 28).
  static std::string pageTitle(const PageReader::Page& page);
  static std::string pageHelp(const PageReader::Page& page);
  static std::size_t wordCount(const std::string& text);
  // Whether anything that counts goes along with the question.
  static bool hasActiveContext(const OrbSession& session, const AppSettings& settings);

  std::vector<ContextChip*> chips() const;
  AddContextButton* addButton() const { return add_; }
  // The add menu as it would open now (its owner deletes it).
  QMenu* makeMenu(QWidget* parent);
  // Whether the window chip shows only the app name (the full title did not
  // fit on one line).
  bool windowChipShortened() const { return shortWindow_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void refit();
  int chipsWidth(int width) const;
  // The width of the chips on one line with the window chip's full title.
  int singleLineWidth(bool shortWindow) const;
  void followSwitches();

  OrbSession& session_;
  AppSettings& settings_;
  QWidget* chipArea_;
  FlowLayout* flow_;
  AddContextButton* add_;
  bool shortWindow_ = false;
  std::vector<bool> switches_;
};

}  // namespace velmo
