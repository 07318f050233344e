#include "app/settings/snippet_settings.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/foundation/app_settings.h"
#include "app/foundation/permission_links.h"
#include "app/foundation/qt_text.h"
#include "app/look/elided_label.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_toggle.h"
#include "app/look/key_button.h"
#include "app/look/keyed_rows.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/settings/plain_editor.h"
#include "core/uuid.h"

namespace velmo {

namespace {


// One list row: the trigger in the monospaced font and, for an AI snippet,
// the sparkles mark.
QWidget* snippetRow(const Snippet& snippet, const QColor& markColor) {
  // A trigger of any length stays in the list, cut at its edge.
  auto* trigger = new ElidedLabel;
  trigger->setText(q(snippet.trigger));
  trigger->setFont(Fonts::monospaced(13));
  QLabel* mark = nullptr;
  if (snippet.usesAI) {
    mark = new QLabel;
    mark->setObjectName(QStringLiteral("aiMark"));
    mark->setToolTip(QStringLiteral("AI snippet"));
    mark->setPixmap(SymbolIcon::pixmap("sparkles", 12, markColor));
  }
  QWidget* row = hbox({trigger, nullptr, mark}, 4);
  row->setContentsMargins(6, 3, 6, 3);
  return row;
}

}  // namespace

// --- SnippetEditor --------------------------------------------------------------

SnippetEditor::SnippetEditor(AppSettings& settings, QWidget* parent) : QWidget(parent), settings_(settings) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  trigger_ = new TextField(QStringLiteral(";sig"));
  trigger_->setFont(Fonts::monospaced(13));
  trigger_->setFixedWidth(140);
  trigger_->setAccessibleName(QStringLiteral("Trigger"));
  ai_ = new HandheldToggle(QStringLiteral("Write with AI"));
  column->addWidget(hbox({formLabel(QStringLiteral("Trigger")), trigger_, nullptr, ai_}));

  problem_ = new CaptionLabel(QString(), CaptionLabel::Tone::signal);
  problem_->hide();
  column->addWidget(problem_);

  textLabel_ = new CaptionLabel(QString());
  column->addWidget(textLabel_);
  text_ = new PlainEditor(Fonts::system(13), 180);
  column->addWidget(text_, 1);

  example_ = new CaptionLabel(exampleText);
  example_->setWordWrap(true);
  column->addWidget(example_);

  connect(trigger_, &QLineEdit::textEdited, this, [this] { commitTrigger(); });
  connect(trigger_, &QLineEdit::returnPressed, this, [this] { commitTrigger(); });
  connect(ai_, &QAbstractButton::clicked, this, [this](bool on) { update([on](Snippet& s) { s.usesAI = on; }); });
  connect(text_, &QPlainTextEdit::textChanged, this, [this] {
    const std::string text = text_->toPlainText().toStdString();
    update([&text](Snippet& s) { s.text = text; });
  });
}

void SnippetEditor::edit(const std::string& id) {
  id_ = id;
  for (const Snippet& s : settings_.snippets()) {
    if (s.id != id) continue;
    trigger_->setText(q(s.trigger));
    break;
  }
  follow();
  commitTrigger();
}

void SnippetEditor::follow() {
  const auto& all = settings_.snippets();
  const auto it = std::find_if(all.begin(), all.end(), [this](const Snippet& s) { return s.id == id_; });
  if (it == all.end()) return;
  ai_->setChecked(it->usesAI);
  textLabel_->setText(it->usesAI ? QStringLiteral("What to ask the AI") : QStringLiteral("Text to insert"));
  text_->setAccessibleName(textLabel_->text());
  example_->setVisible(it->usesAI);
  {
    const QSignalBlocker quiet(text_);
    text_->setTextIfChanged(q(it->text));
  }
  // The list may have changed under the field (another snippet now holds or
  // gave up this trigger).
  const auto problem = Snippet::problem(trigger_->text().toStdString(), all, id_);
  problem_->setText(problem ? q(*problem) : QString());
  problem_->setVisible(problem.has_value());
}

void SnippetEditor::commitTrigger() {
  const std::string trigger = trigger_->text().toStdString();
  const auto problem = Snippet::problem(trigger, settings_.snippets(), id_);
  problem_->setText(problem ? q(*problem) : QString());
  problem_->setVisible(problem.has_value());
  if (problem) return;
  bool differs = false;
  for (const Snippet& s : settings_.snippets()) {
    if (s.id == id_) differs = s.trigger != trigger;
  }
  if (differs) update([&trigger](Snippet& s) { s.trigger = trigger; });
}

void SnippetEditor::update(const std::function<void(Snippet&)>& change) {
  std::vector<Snippet> list = settings_.snippets();
  for (Snippet& s : list) {
    if (s.id != id_) continue;
    change(s);
    settings_.setSnippets(std::move(list));
    return;
  }
}

// --- SnippetSettings ------------------------------------------------------------

SnippetSettings::Trust SnippetSettings::Trust::standard() {
  return {[] { return Permissions::isGranted(Permissions::Pane::accessibility); },
          [] { Permissions::open(Permissions::Pane::accessibility); },
          [](std::function<void(bool)> changed) { return Permissions::watchAccessibility(std::move(changed)); }};
}

SnippetSettings::SnippetSettings(QWidget* parent) : SnippetSettings(nullptr, Trust::standard(), parent) {}

SnippetSettings::SnippetSettings(AppSettings* settings, Trust trust, QWidget* parent)
    : QWidget(parent), settings_(settings ? *settings : AppSettings::shared()), trust_(std::move(trust)) {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(20, 20, 20, 20);
  page->setSpacing(14);

  enabled_ = new HandheldToggle(QStringLiteral("Expand snippets as you type"));
  bindToggle(enabled_, settings_, &AppSettings::snippetsEnabled, &AppSettings::setSnippetsEnabled,
             &AppSettings::snippetsEnabledChanged);
  page->addWidget(enabled_, 0, Qt::AlignLeft);

  auto* help = new CaptionLabel(helpText);
  help->setWordWrap(true);
  page->addWidget(help);

  auto* allow = new KeyButton(QStringLiteral("Allow\u2026"));
  connect(allow, &QAbstractButton::clicked, this, [this] {
    if (trust_.request) trust_.request();
  });
  auto* needs = new CaptionLabel(accessibilityText);
  needs->setWordWrap(false);
  accessibilityRow_ = hbox({needs, allow, nullptr});
  page->addWidget(accessibilityRow_);

  auto* row = new QHBoxLayout;
  row->setSpacing(14);
  auto* listColumn = new QWidget;
  listColumn->setFixedWidth(170);
  auto* listBox = new QVBoxLayout(listColumn);
  listBox->setContentsMargins(0, 0, 0, 0);
  listBox->setSpacing(0);
  list_ = new QListWidget;
  list_->setAccessibleName(QStringLiteral("Snippets"));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setAlternatingRowColors(false);
  listBox->addWidget(list_, 1);
  listBox->addSpacing(6);
  add_ = new SymbolButton(QStringLiteral("plus"), 13);
  add_->setFixedSize(24, 20);
  add_->setAccessibleName(QStringLiteral("Add"));
  remove_ = new SymbolButton(QStringLiteral("minus"), 13);
  remove_->setFixedSize(24, 20);
  remove_->setAccessibleName(QStringLiteral("Delete"));
  listBox->addWidget(hbox({add_, remove_, nullptr}, 0));
  row->addWidget(listColumn);

  area_ = new QStackedWidget;
  placeholder_ = new CaptionLabel(placeholderText);
  placeholder_->setFont(Fonts::system(13));
  placeholder_->setAlignment(Qt::AlignCenter);
  editor_ = new SnippetEditor(settings_);
  area_->addWidget(placeholder_);
  area_->addWidget(editor_);
  row->addWidget(area_, 1);
  page->addLayout(row, 1);

  connect(add_, &QAbstractButton::clicked, this, &SnippetSettings::add);
  connect(remove_, &QAbstractButton::clicked, this, &SnippetSettings::removeSelected);
  connect(list_, &QListWidget::currentRowChanged, this, [this](int index) {
    if (rebuilding_ || index < 0 || index >= int(settings_.snippets().size())) return;
    select(settings_.snippets()[std::size_t(index)].id);
  });
  connect(&settings_, &AppSettings::snippetsChanged, this, [this] {
    rebuildList();
    if (selection_ && editor() && editor()->snippetID() == *selection_) {
      editor_->follow();
    } else {
      showSelection();
    }
  });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) refreshTrust();
  });
  // Allowed (or withdrawn) while the page is open: the row follows at once.
  if (trust_.watch) {
    QPointer<SnippetSettings> self = this;
    trustWatch_ = trust_.watch([self](bool) {
      if (self) self->refreshTrust();
    });
  }

  // The first snippet opens at once.
  if (!settings_.snippets().empty()) selection_ = settings_.snippets().front().id;
  rebuildList();
  showSelection();
  refreshTrust();
}

void SnippetSettings::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The AI marks are pictures in the colour of the appearance they were made in.
  if (event->type() == QEvent::PaletteChange) rebuildList(true);
}

SnippetEditor* SnippetSettings::editor() const { return area_->currentWidget() == editor_ ? editor_ : nullptr; }

void SnippetSettings::refreshTrust() { accessibilityRow_->setVisible(trust_.isTrusted && !trust_.isTrusted()); }

void SnippetSettings::select(std::optional<std::string> id) {
  if (selection_ == id) return;
  selection_ = std::move(id);
  rebuildList();
  showSelection();
}

void SnippetSettings::add() {
  std::vector<Snippet> list = settings_.snippets();
  Snippet snippet;
  snippet.id = uuid::make();
  snippet.trigger = ";new" + std::to_string(list.size() + 1);
  const std::string id = snippet.id;
  list.push_back(std::move(snippet));
  selection_ = id;
  settings_.setSnippets(std::move(list));
}

void SnippetSettings::removeSelected() {
  if (!selection_) return;
  std::vector<Snippet> list = settings_.snippets();
  std::erase_if(list, [this](const Snippet& s) { return s.id == *selection_; });
  selection_ = list.empty() ? std::nullopt : std::optional<std::string>(list.front().id);
  // The keyboard that pressed "−" goes to the list, on the snippet now
  // selected: left on "−", the next key would delete that one too.
  const bool fromKey = remove_->hasFocus();
  settings_.setSnippets(std::move(list));
  if (fromKey) list_->setFocus(Qt::OtherFocusReason);
}

void SnippetSettings::rebuildList(bool all) {
  rebuilding_ = true;
  const auto& snippets = settings_.snippets();
  // Only the items of snippets added, removed or moved change, and only the
  // rows whose trigger or mark changed are drawn again.
  keyed_rows::reconcile(
      snippets, items_, [](const Snippet& snippet) -> const std::string& { return snippet.id; },
      [this](const Item& r) { delete list_->takeItem(list_->row(r.item)); },
      [](const Snippet& snippet) { return Item{snippet.id, new QListWidgetItem, std::nullopt}; },
      [this](Item& r, const Item* before) {
        if (const int at = list_->row(r.item); at >= 0) {
          list_->takeItem(at);
          // Its row went with it.
          r.shown.reset();
        }
        list_->insertItem(before != nullptr ? list_->row(before->item) : list_->count(), r.item);
      });
  int current = -1;
  for (std::size_t i = 0; i < snippets.size(); ++i) {
    Item& r = items_[i];
    if (selection_ && snippets[i].id == *selection_) current = int(i);
    if (!all && r.shown && r.shown->trigger == snippets[i].trigger && r.shown->usesAI == snippets[i].usesAI) continue;
    r.item->setData(Qt::AccessibleTextRole, q(snippets[i].trigger));
    r.item->setToolTip(q(snippets[i].trigger));
    QWidget* row = snippetRow(snippets[i], Theme::secondary(this));
    // As wide as the list, whatever the trigger's length.
    r.item->setSizeHint(QSize(row->minimumSizeHint().width(), row->sizeHint().height()));
    list_->setItemWidget(r.item, row);
    r.shown = snippets[i];
  }
  if (list_->currentRow() != current) list_->setCurrentRow(current);
  remove_->setEnabled(selection_.has_value());
  rebuilding_ = false;
}

void SnippetSettings::showSelection() {
  const auto& snippets = settings_.snippets();
  const bool found = selection_ && std::any_of(snippets.begin(), snippets.end(),
                                               [this](const Snippet& s) { return s.id == *selection_; });
  remove_->setEnabled(selection_.has_value());
  if (!found) {
    area_->setCurrentWidget(placeholder_);
    return;
  }
  area_->setCurrentWidget(editor_);
  editor_->edit(*selection_);
}

}  // namespace velmo
