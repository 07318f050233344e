// SearchPanel: the Search Everything panel. One field; as the user types,
// the local search runs 0.22 s after the last keystroke and its results show
// grouped by kind (meetings, chats, memory, files). Return opens the selected
// result, the arrows move the selection, Escape hides the panel and
// Ctrl+Return hands the query with the top results to the orb as a question.
//
// SearchView is the panel's content and keeps its state (query, results,
// selection) while the panel is hidden. Its services are the app's by
// default; tests give their own. GUI thread.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/captured_context.h"
#include "app/quick/quick_panel.h"
#include "core/local_search.h"
#include "core/sound_design.h"

class QAbstractScrollArea;
class QLabel;
class QLineEdit;
class QTimer;

namespace velmo {

class KeyButton;
class BusyIndicator;
class SearchResultList;

class SearchView : public QWidget {
  Q_OBJECT

 public:
  using Results = std::vector<SearchResult>;

  struct Services {
    std::function<void(const std::string& query, std::function<void(Results)> done)> search;
    std::function<void(const SearchResult&)> open;
    std::function<void(const CapturedContext& context, const std::string& prompt)> ask;
    std::function<void()> hide;
    static Services standard();
  };

  static constexpr int kDebounceMs = 220;
  static constexpr std::size_t kAskResults = 8;
  static constexpr int kWidth = 655;
  static constexpr int kHeight = 455;

  explicit SearchView(Services services = Services::standard(), QWidget* parent = nullptr);
  ~SearchView() override;

  const std::string& query() const { return query_; }
  void setQuery(const std::string& query);
  const Results& results() const { return results_; }
  bool searching() const { return searching_; }
  int selection() const { return selection_; }
  void setSelection(int selection);

  void openSelected();
  void ask();
  // Down and Up as the keys move it.
  void moveSelection(int step);

  // The kind's place in the order meetings, chats, memory, files.
  static int order(SearchKind kind);
  // Stable sort by that order.
  static Results sortedByKind(Results results);
  // The selected text ask() sends (nothing without results).
  static std::optional<std::string> askSelection(const std::string& query, const Results& results);
  // Whether the ask button is enabled for the query.
  static bool canAsk(const std::string& query);

  // For tests and the panel: the field, the message of the empty state,
  // the ask buttons, the results' list and where a result's row is in the
  // list's viewport (empty for no such row).
  QLineEdit* field() const { return field_; }
  QString message() const;
  bool isAskShown() const;
  bool isAskEnabled() const;
  QRect rowRect(int index) const;
  QAbstractScrollArea* list() const;
  // Focuses the field (the panel calls it on each show).
  void focusField();

 signals:
  void resultsChanged();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void scheduleSearch();
  void runSearch(std::uint64_t generation);
  void rebuild();
  void refreshState();
  // Colours of the appearance the view is drawn in.
  void restyle();

  Services services_;
  std::string query_;
  Results results_;
  bool searching_ = false;
  int selection_ = 0;
  std::uint64_t generation_ = 0;

  QLineEdit* field_ = nullptr;
  QLabel* glass_ = nullptr;
  QLabel* hint_ = nullptr;
  BusyIndicator* spinner_ = nullptr;
  QTimer* debounce_ = nullptr;
  QWidget* body_ = nullptr;
  SearchResultList* list_ = nullptr;
  QWidget* footer_ = nullptr;
  QWidget* footerRule_ = nullptr;
  QWidget* empty_ = nullptr;
  QLabel* message_ = nullptr;
  KeyButton* emptyAsk_ = nullptr;
  KeyButton* footerAsk_ = nullptr;
};

class SearchPanel {
 public:
  static SearchPanel& shared();
  // Makes the panel on first use, places it, shows it with the open cue.
  void show();
  bool isVisible() const;
  // Orders a visible panel out, keeping its state.
  void hide();
  SearchView* view() const { return view_; }
  QuickPanel* panel() const { return panel_; }

 private:
  QPointer<QuickPanel> panel_;
  SearchView* view_ = nullptr;
};

}  // namespace velmo
