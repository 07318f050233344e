#include "app/settings/actions_settings.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <unordered_map>

#include "app/foundation/app_settings.h"
#include "app/foundation/qt_text.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_form.h"
#include "app/look/keyed_rows.h"
#include "app/look/painting.h"
#include "app/look/small_views.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/settings/plain_editor.h"
#include "core/uuid.h"

namespace velmo {

namespace {


// The list's frame: a card as the form sections are drawn (paper, an edge
// border, rounded corners and a hard shadow inside its rectangle).
class ListCard : public QWidget {
 public:
  explicit ListCard(QWidget* parent = nullptr) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const int shadow = HandheldSectionCard::kShadow;
    Paint::card(p, QRectF(0, 0, width() - shadow, height() - shadow), HandheldSectionCard::kRadius,
                Theme::paper.in(this), Theme::edge.in(this), HandheldSectionCard::kBorder, Theme::drop.in(this),
                QPointF(shadow, shadow));
  }
};

const QStringList& resultTitles() {
  static const QStringList titles{QStringLiteral("Show in the orb"), QStringLiteral("Replace the selection")};
  return titles;
}

}  // namespace

ActionsSettings::ActionsSettings(QWidget* parent) : ActionsSettings(nullptr, parent) {}

ActionsSettings::ActionsSettings(AppSettings* settings, QWidget* parent)
    : QWidget(parent), settings_(settings ? *settings : AppSettings::shared()) {
  // The page's own margins, as the forms of the other pages have them.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(HandheldForm::kPadding, HandheldForm::kPadding, HandheldForm::kPadding,
                            HandheldForm::kPadding);
  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setChildrenCollapsible(false);
  splitter_->setHandleWidth(HandheldForm::kPadding / 2);
  outer->addWidget(splitter_);

  // Left: the list and its bar, in the list's frame.
  auto* left = new ListCard;
  left->setObjectName(QStringLiteral("actionsList"));
  left->setMinimumWidth(kListMinimumWidth);
  left->setMaximumWidth(kListMaximumWidth);
  auto* leftBox = new QVBoxLayout(left);
  leftBox->setContentsMargins(8, 8, 8 + HandheldSectionCard::kShadow, 2 + HandheldSectionCard::kShadow);
  leftBox->setSpacing(0);
  list_ = new QListWidget;
  list_->setAccessibleName(QStringLiteral("Actions"));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setDragDropMode(QAbstractItemView::InternalMove);
  list_->setDefaultDropAction(Qt::MoveAction);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setIconSize(QSize(16, 16));
  list_->setFont(Fonts::system(13));
  list_->setSpacing(2);
  // The card's paper shows behind the rows.
  list_->viewport()->setAutoFillBackground(false);
  list_->setAutoFillBackground(false);
  leftBox->addWidget(list_, 1);
  leftBox->addWidget(new DottedRule(std::nullopt));
  add_ = new SymbolButton(QStringLiteral("plus"), 13);
  add_->setAccessibleName(QStringLiteral("Add"));
  remove_ = new SymbolButton(QStringLiteral("minus"), 13);
  remove_->setAccessibleName(QStringLiteral("Remove"));
  reset_ = new LinkLabel(QStringLiteral("Reset"), 13, LinkLabel::Tone::ink);
  QWidget* bar = hbox({add_, remove_, nullptr, reset_}, 4);
  bar->setContentsMargins(0, 6, 0, 4);
  leftBox->addWidget(bar);
  splitter_->addWidget(left);

  // Right: the editor, or the placeholder.
  pane_ = new QStackedWidget;
  pane_->setMinimumWidth(kEditorMinimumWidth);
  placeholder_ = new CaptionLabel(placeholderText);
  placeholder_->setFont(Fonts::system(13));
  placeholder_->setAlignment(Qt::AlignCenter);
  pane_->addWidget(placeholder_);

  auto* form = new HandheldForm;
  form_ = form;
  // The page has its margins already: the editor's cards line up with the
  // list's.
  form->content()->layout()->setContentsMargins(0, 0, 0, 0);
  auto* fields = form->addSection();
  title_ = new TextField;
  title_->setAccessibleName(QStringLiteral("Title"));
  fields->addRow(new HandheldLabeledRow(QStringLiteral("Title"), title_));
  symbol_ = new TextField;
  symbol_->setAccessibleName(QStringLiteral("Symbol"));
  symbolPreview_ = new QLabel;
  symbolPreview_->setFixedSize(18, 18);
  symbolPreview_->setAlignment(Qt::AlignCenter);
  fields->addRow(new HandheldLabeledRow(QStringLiteral("Symbol"), hbox({symbol_, symbolPreview_}, 8)));
  result_ = new MenuPicker(resultTitles());
  result_->setAccessibleName(QStringLiteral("Result"));
  fields->addRow(new HandheldLabeledRow(QStringLiteral("Result"), result_));
  auto* promptSection = form->addSection(promptHeader);
  prompt_ = new PlainEditor(Fonts::monospaced(13), 180);
  prompt_->setAccessibleName(QStringLiteral("Prompt"));
  promptSection->addRow(prompt_);
  pane_->addWidget(form_);
  splitter_->addWidget(pane_);
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  splitter_->setSizes({kListMinimumWidth + 10, 600});

  connect(add_, &QAbstractButton::clicked, this, &ActionsSettings::add);
  connect(remove_, &QAbstractButton::clicked, this, &ActionsSettings::removeSelected);
  connect(reset_, &QAbstractButton::clicked, this, &ActionsSettings::reset);
  connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    if (rebuilding_ || !item) return;
    select(item->data(Qt::UserRole).toString().toStdString());
  });
  // A drag has moved rows inside the list widget: store that order.
  connect(list_->model(), &QAbstractItemModel::rowsMoved, this, [this] {
    if (rebuilding_) return;
    followDroppedItems();
    takeDroppedOrder();
  });
  connect(title_, &QLineEdit::textEdited, this, [this](const QString& text) {
    edit([&text](SelectionAction& a) { a.title = text.toStdString(); });
  });
  connect(symbol_, &QLineEdit::textEdited, this, [this](const QString& text) {
    edit([&text](SelectionAction& a) { a.symbol = text.toStdString(); });
  });
  connect(result_, &MenuPicker::activated, this, [this](int index) {
    edit([index](SelectionAction& a) { a.output = selection_output::allCases[index == 1 ? 1 : 0]; });
  });
  connect(prompt_, &QPlainTextEdit::textChanged, this, [this] {
    if (rebuilding_) return;
    const std::string text = prompt_->toPlainText().toStdString();
    edit([&text](SelectionAction& a) { a.prompt = text; });
  });
  connect(&settings_, &AppSettings::actionsChanged, this, [this] {
    rebuildList();
    showSelection();
  });

  rebuildList();
  showSelection();
}

void ActionsSettings::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The symbols are pictures in the ink of the appearance they were made in.
  if (event->type() == QEvent::PaletteChange) {
    rebuildList(true);
    showSelection();
  }
}

QWidget* ActionsSettings::editor() const { return pane_->currentWidget() == form_ ? form_ : nullptr; }

void ActionsSettings::select(std::optional<std::string> id) {
  if (selection_ == id) return;
  selection_ = std::move(id);
  rebuildList();
  showSelection();
}

void ActionsSettings::add() {
  std::vector<SelectionAction> list = settings_.actions();
  SelectionAction action;
  action.id = uuid::make();
  action.title = "New action";
  action.symbol = "sparkles";
  action.prompt = "{{selection}}";
  action.output = SelectionAction::Output::show;
  selection_ = action.id;
  list.push_back(std::move(action));
  settings_.setActions(std::move(list));
}

void ActionsSettings::removeSelected() {
  if (!selection_) return;
  std::vector<SelectionAction> list = settings_.actions();
  std::erase_if(list, [this](const SelectionAction& a) { return a.id == *selection_; });
  selection_.reset();
  // The keyboard that pressed "−" goes to the list rather than on past the
  // disabled key.
  const bool fromKey = remove_->hasFocus();
  settings_.setActions(std::move(list));
  if (fromKey) list_->setFocus(Qt::OtherFocusReason);
}

void ActionsSettings::reset() { settings_.setActions(SelectionAction::defaults()); }

void ActionsSettings::move(int from, int to) {
  std::vector<SelectionAction> list = settings_.actions();
  if (from < 0 || from >= int(list.size())) return;
  to = std::clamp(to, 0, int(list.size()) - 1);
  if (from == to) return;
  SelectionAction moved = std::move(list[std::size_t(from)]);
  list.erase(list.begin() + from);
  list.insert(list.begin() + to, std::move(moved));
  settings_.setActions(std::move(list));
}

void ActionsSettings::takeDroppedOrder() {
  std::vector<SelectionAction> ordered;
  const auto& current = settings_.actions();
  for (int row = 0; row < list_->count(); ++row) {
    const std::string id = list_->item(row)->data(Qt::UserRole).toString().toStdString();
    const auto it = std::find_if(current.begin(), current.end(), [&id](const SelectionAction& a) { return a.id == id; });
    if (it != current.end()) ordered.push_back(*it);
  }
  if (ordered.size() != current.size() || ordered == current) return;
  settings_.setActions(std::move(ordered));
}

void ActionsSettings::edit(const std::function<void(SelectionAction&)>& change) {
  if (!selection_) return;
  std::vector<SelectionAction> list = settings_.actions();
  for (SelectionAction& a : list) {
    if (a.id != *selection_) continue;
    change(a);
    settings_.setActions(std::move(list));
    return;
  }
}

void ActionsSettings::rebuildList(bool all) {
  rebuilding_ = true;
  const auto& actions = settings_.actions();
  // Only the items of actions added, removed or moved change, and only those
  // whose title or symbol changed are drawn again.
  keyed_rows::reconcile(
      actions, items_, [](const SelectionAction& action) -> const std::string& { return action.id; },
      [this](const Item& r) { delete list_->takeItem(list_->row(r.item)); },
      [](const SelectionAction& action) {
        auto* item = new QListWidgetItem;
        item->setData(Qt::UserRole, q(action.id));
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled);
        return Item{action.id, item, std::nullopt};
      },
      [this](Item& r, const Item* before) {
        if (const int at = list_->row(r.item); at >= 0) list_->takeItem(at);
        list_->insertItem(before != nullptr ? list_->row(before->item) : list_->count(), r.item);
      });
  const QColor ink = Theme::ink.in(this);
  QListWidgetItem* current = nullptr;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    Item& r = items_[i];
    const SelectionAction& a = actions[i];
    if (selection_ && a.id == *selection_) current = r.item;
    if (!all && r.shown && r.shown->title == a.title && r.shown->symbol == a.symbol) continue;
    r.item->setIcon(SymbolIcon::pixmap(a.symbol, 13, ink));
    r.item->setText(q(a.title));
    // The list cuts a long title at its edge.
    r.item->setToolTip(q(a.title));
    r.shown = a;
  }
  if (list_->currentItem() != current) list_->setCurrentItem(current);
  remove_->setEnabled(selection_.has_value());
  rebuilding_ = false;
}

void ActionsSettings::followDroppedItems() {
  // A drag moved the items themselves: the rows follow the list's order.
  std::unordered_map<const QListWidgetItem*, std::size_t> at;
  for (int row = 0; row < list_->count(); ++row) at.emplace(list_->item(row), std::size_t(row));
  std::sort(items_.begin(), items_.end(), [&](const Item& a, const Item& b) { return at[a.item] < at[b.item]; });
}

void ActionsSettings::showSelection() {
  remove_->setEnabled(selection_.has_value());
  const auto& list = settings_.actions();
  const auto it = selection_ ? std::find_if(list.begin(), list.end(),
                                            [this](const SelectionAction& a) { return a.id == *selection_; })
                             : list.end();
  if (it == list.end()) {
    pane_->setCurrentWidget(placeholder_);
    return;
  }
  rebuilding_ = true;
  title_->setTextIfChanged(q(it->title));
  symbol_->setTextIfChanged(q(it->symbol));
  symbolPreview_->setPixmap(SymbolIcon::pixmap(it->symbol, 13, Theme::ink.in(this)));
  result_->setCurrentIndex(it->output == SelectionAction::Output::replace ? 1 : 0);
  prompt_->setTextIfChanged(q(it->prompt));
  rebuilding_ = false;
  pane_->setCurrentWidget(form_);
}

}  // namespace velmo
