// ModelBrowser: the searchable list of a provider's models that opens from
// the provider settings' "Browse…" button, 400 × 440 points. The search
// ("Search N models") matches names and ids without regard to case; a click
// on a model chooses it and closes the browser. While the first list loads a
// spinner shows; without a list, "No models loaded."; with a list but no
// match, "No models match.".
#pragma once

#include <QString>
#include <QWidget>
#include <string_view>
#include <vector>

#include "core/backends.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QStackedWidget;

namespace velmo {

class BusyIndicator;

class ModelBrowser : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 440;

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
  void refresh();

  std::vector<ModelInfo> models_;
  bool isLoading_ = false;
  QString selection_;
  QLineEdit* search_;
  QStackedWidget* stack_;
  BusyIndicator* progress_;
  QListWidget* list_;
  QLabel* empty_;
};

}  // namespace velmo
