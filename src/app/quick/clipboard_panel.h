// The clipboard panel: the clipboard history in a floating panel, from which
// the user puts an entry into the app they were working in, as it was copied
// or first changed by the model (fixed, translated, summarised).
//
// ClipboardPanelModel holds the panel's search text, selection, status line
// and the captured context, and performs the pastes. An AI change asks the
// model once, without tools; its answer goes into the context of the opening
// that started it, and onto the clipboard only when the panel was opened
// again meanwhile. ClipboardPanel owns the window (a QuickPanel, made once)
// and opens it. GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/captured_context.h"
#include "app/quick/quick_panel.h"
#include "app/quick/clipboard_store.h"

namespace velmo {

class AppSettings;
class ClipboardView;

class ClipboardPanelModel : public QObject {
  Q_OBJECT

 public:
  enum class Change { plain, fix, translate, summarize };
  static constexpr Change allChanges[] = {Change::plain, Change::fix, Change::translate, Change::summarize};

  // The AI change's outcome: the answer, or the sentence for the user.
  struct Answer {
    std::optional<std::string> text;
    std::optional<std::string> error;
  };

  struct Services {
    // Whether the chosen provider can answer now; else the sentence that
    // says what is missing.
    std::function<std::optional<std::string>()> notReady;
    // One tool-less completion; `done` runs once on the GUI thread.
    std::function<void(std::string instructions, std::string prompt, std::function<void(Answer)> done)> complete;
    // Pastes into the context's app after its selection (or at its caret),
    // the clipboard put back afterwards and the paste kept out of the
    // history; leaves the text on the clipboard when the app cannot be
    // brought back.
    std::function<void(std::string text, CapturedContext context)> insert;
    // Puts plain text on the clipboard.
    std::function<void(std::string text)> putOnClipboard;
    std::function<void()> hidePanel;
    static Services standard();
  };

  static constexpr std::string_view instructionsPrefix = "You transform text the user is about to paste. ";
  static constexpr std::string_view working = "Working…";
  static constexpr std::string_view emptyAnswer = "The model sent back nothing to paste.";

  explicit ClipboardPanelModel(Services services = Services::standard(), QObject* parent = nullptr);

  // "plain", "fix", ...
  static std::string_view rawValue(Change change);
  // The Ctrl digit: the change's place in allChanges plus one.
  static int key(Change change);
  // "Paste", "Fix and Paste", ...
  static QString title(Change change);
  // Nothing for plain.
  static std::optional<std::string_view> instruction(Change change);

  const std::string& query() const { return query_; }
  void setQuery(std::string query);
  int selection() const { return selection_; }
  void setSelection(int selection);
  const std::optional<std::string>& status() const { return status_; }
  const std::optional<CapturedContext>& context() const { return context_; }

  // A new opening: the context it captured; the search and selection reset
  // (the status line stays).
  void beginOpening(std::optional<CapturedContext> context);

  // Pastes the entry's text, changed or not; failures go to the status line.
  void paste(const ClipboardStore::Item& item, Change change);
  // Closes the panel and puts the text into the captured app.
  void deliver(const std::string& text);

  // Positions in `store` of the entries the query finds: all when the
  // query, trimmed of spaces and tabs, is empty; else those holding it
  // without regard to case and accents. Store order.
  static std::vector<std::size_t> filtered(const ClipboardStore& store, const std::string& query);

 signals:
  void queryChanged();
  void selectionChanged();
  void statusChanged();

 private:
  void setStatus(std::optional<std::string> status);
  void deliverTo(const std::string& text, const std::optional<CapturedContext>& context);

  Services services_;
  std::string query_;
  int selection_ = 0;
  std::optional<std::string> status_;
  std::optional<CapturedContext> context_;
  std::uint64_t opening_ = 0;
};

class ClipboardPanel {
 public:
  struct Services {
    AppSettings* settings = nullptr;
    ClipboardStore* store = nullptr;
    std::function<void(std::function<void(CapturedContext)>)> capture;
    std::function<void(const QString& text, const QString& symbol, double seconds, const QString& actionTitle,
                       std::function<void()> action)>
        toast;
    std::function<void(const std::string& page)> openSettings;
    static Services standard();
  };

  static ClipboardPanel& shared();
  explicit ClipboardPanel(Services services, ClipboardPanelModel::Services modelServices);
  ~ClipboardPanel();

  // Captures the context and opens the panel; with the history off, a toast
  // says so and nothing opens.
  void show();
  bool isVisible() const;
  // Orders a visible panel out.
  void hide();

  ClipboardPanelModel& model() { return *model_; }
  QuickPanel* panel() const { return panel_; }
  ClipboardView* view() const { return view_; }

 private:
  Services services_;
  std::unique_ptr<ClipboardPanelModel> model_;
  QPointer<QuickPanel> panel_;
  ClipboardView* view_ = nullptr;
};

}  // namespace velmo
