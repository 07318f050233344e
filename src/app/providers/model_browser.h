// ModelBrowser: the searchable list of a provider's models that opens from
// the provider settings' "Browse…" button, 400 points wide and as high as its
// rows need, at most 440. It opens under the button, inside the button's
// window as far as it fits (above the button when there is no room below). The search
// ("Search N models") matches names and ids without regard to case; a click
// on a model chooses it and closes the browser. While the first list loads a
// spinner shows; without a list, "No models loaded."; with a list but no
// match, "No models match.".
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backends.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QStackedWidget;

namespace velmo {

class BusyIndicator;

class ModelBrowser : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 440;  // the most it grows to
  // The room for the spinner or the "No models" text.
  static constexpr int kMessageHeight = 96;

  enum class Content { progress, list, empty };

  explicit ModelBrowser(QWidget* parent = nullptr);

  // The models whose id or name contains the query (spaces and tabs trimmed
  // from both ends, case ignored), in their order; all of them for an empty
  // query.
  static std::vector<ModelInfo> filtered(const std::vector<ModelInfo>& models, std::string_view query);
  std::vector<ModelInfo> filtered() const;

  void setModels(std::vector<ModelInfo> models, bool isLoading);
  const std::vector<ModelInfo>& models() const { return models_; }
  // The current model setting, marked with a check.
  void setSelection(const QString& id);
  const QString& selection() const { return selection_; }

  QString query() const;
  void setQuery(const QString& query);

  // Shows the browser as a popup under `anchor`.
  void popUp(QWidget* anchor);
  // Where the popup goes for an anchor at `anchor` (global) in an `area`:
  // under it, else above it, moved in from the sides; `size` is the
  // browser's.
  static QRect placement(const QRect& anchor, const QRect& area, const QSize& size);
  // The height all the models' rows need, with the search row and margins,
  // at most kHeight: a query narrows the list without resizing the popup.
  int preferredHeight() const;

  Content content() const;
  QString emptyText() const;
  QLineEdit* searchField() const { return search_; }
  QListWidget* list() const { return list_; }

 signals:
  // A model was chosen (the browser then closes).
  void chosen(const QString& id);
  // The browser closed, by a choice or a click elsewhere.
  void dismissed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // A shown model's item and what it shows.
  struct Item {
    std::string id;
    QListWidgetItem* item = nullptr;
    std::optional<ModelInfo> shown;
    bool checked = false;
  };
  void refresh();

  std::vector<ModelInfo> models_;
  std::vector<Item> items_;
  bool isLoading_ = false;
  QString selection_;
  QLineEdit* search_;
  QStackedWidget* stack_;
  BusyIndicator* progress_;
  QListWidget* list_;
  QLabel* empty_;
  QWidget* searchRow_ = nullptr;
};

}  // namespace velmo
