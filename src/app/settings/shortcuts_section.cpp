#include "app/settings/shortcuts_section.h"

#include <QHBoxLayout>
#include <QPainter>
#include <algorithm>

#include "app/foundation/app_settings.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/shell/hot_key_center.h"

namespace velmo {

namespace {

using Kind = Shortcut::Action::Kind;

constexpr std::uint32_t spaceKey = 49;
constexpr std::uint32_t oneKey = 18;

// A symbol in the signal colour, as tall as a caption line.
class WarningSymbol : public QWidget {
 public:
  explicit WarningSymbol(const char* name, QWidget* parent = nullptr) : QWidget(parent), name_(name) {
    const int side = int(SymbolIcon::boxSide(CaptionLabel::kFontSize));
    setFixedSize(side, side);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    SymbolIcon::paint(p, QRectF(rect()), name_, CaptionLabel::kFontSize, Theme::signal.in(this));
  }

 private:
  const char* name_;
};

}  // namespace

const std::vector<std::pair<QString, Kind>>& ShortcutsSection::fixedActions() {
  static const std::vector<std::pair<QString, Kind>> entries = {
      {QStringLiteral("Open Velmo"), Kind::open},
      {QStringLiteral("Grab text from the screen"), Kind::grabText},
      {QStringLiteral("Ask about part of the screen"), Kind::askScreen},
      {QStringLiteral("Search everything"), Kind::search},
      {QStringLiteral("Command palette"), Kind::palette},
      {QStringLiteral("Clipboard history"), Kind::clipboard},
      {QStringLiteral("Translate part of the screen"), Kind::translateScreen},
      {QStringLiteral("Sticky notes (hold to dictate one)"), Kind::stickyNotes},
  };
  return entries;
}

ShortcutsSection::ShortcutsSection(AppSettings* settings, HotKeyCenter* hotKeys, ShortcutRecorder::KeyCodeOf keyCodeOf,
                                   QWidget* parent)
    : HandheldFormSection(headerText, footerText, parent),
      settings_(settings ? *settings : AppSettings::shared()),
      hotKeys_(hotKeys ? *hotKeys : HotKeyCenter::shared()),
      keyCodeOf_(keyCodeOf ? std::move(keyCodeOf) : ShortcutRecorder::KeyCodeOf(&ShortcutRecorder::keyCodeOfKey)) {
  add_ = new KeyButton(addText);
  add_->setSymbol(QStringLiteral("plus"));
  connect(add_, &QAbstractButton::clicked, this, &ShortcutsSection::addShortcut);
  empty_ = new CaptionLabel(emptyText);
  empty_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  empty_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  QWidget* addRow = hbox({add_, empty_}, kRowSpacing);
  // The key stays at the left while the hint is hidden.
  static_cast<QHBoxLayout*>(addRow->layout())->setAlignment(add_, Qt::AlignLeft | Qt::AlignVCenter);
  HandheldFormSection::addRow(addRow);

  connect(&settings_, &AppSettings::shortcutsChanged, this, &ShortcutsSection::refresh);
  connect(&settings_, &AppSettings::actionsChanged, this, &ShortcutsSection::refresh);
  // The centre registers a new list after the settings announce it (and a
  // recorder only lets it register once it stops), so its verdict comes
  // later than the change that caused it.
  connect(&hotKeys_, &HotKeyCenter::failedChanged, this, &ShortcutsSection::refresh);
  refresh();
}

std::optional<QString> ShortcutsSection::conflict(const Shortcut& shortcut, const std::vector<Shortcut>& list,
                                                  const std::set<std::string>& failed) {
  auto sameKeys = [&](const Shortcut& other) {
    return other.keyCode == shortcut.keyCode && other.modifiers == shortcut.modifiers;
  };
  if (failed.contains(shortcut.id)) {
    // The desktop refuses a second grab of keys that one of our own rows
    // holds already: that row, not another app, is what is in the way.
    const bool heldByOurs = std::any_of(list.begin(), list.end(), [&](const Shortcut& other) {
      return other.id != shortcut.id && sameKeys(other) && !failed.contains(other.id);
    });
    return heldByOurs ? usedTwiceText : inUseText;
  }
  if (std::count_if(list.begin(), list.end(), sameKeys) >= 2) return usedTwiceText;
  return std::nullopt;
}

Shortcut ShortcutsSection::nextShortcut(const std::vector<Shortcut>& list, const std::vector<SelectionAction>& actions) {
  Shortcut made = Shortcut::make(spaceKey, Shortcut::option, Shortcut::Action::open());
  const bool holdsDefault = std::any_of(list.begin(), list.end(), [](const Shortcut& s) {
    return s.keyCode == spaceKey && s.modifiers == Shortcut::option;
  });
  if (holdsDefault) made.modifiers = Shortcut::control | Shortcut::option;
  if (!list.empty() && !actions.empty()) {
    made.action = Shortcut::Action::quickAction(actions.front().id);
    made.keyCode = oneKey;
  }
  return made;
}

void ShortcutsSection::addShortcut() {
  auto list = settings_.shortcuts();
  list.push_back(nextShortcut(list, settings_.actions()));
  settings_.setShortcuts(std::move(list));
}

void ShortcutsSection::removeShortcut(const std::string& id) {
  auto list = settings_.shortcuts();
  std::erase_if(list, [&](const Shortcut& s) { return s.id == id; });
  settings_.setShortcuts(std::move(list));
}

void ShortcutsSection::updateShortcut(const std::string& id, const Shortcut::Action& action) {
  auto list = settings_.shortcuts();
  for (Shortcut& s : list) {
    if (s.id == id) s.action = action;
  }
  settings_.setShortcuts(std::move(list));
}

void ShortcutsSection::storeKeys(const Shortcut& recorded) {
  // Only the keys come from the recorder; the action stays what is stored.
  auto list = settings_.shortcuts();
  for (Shortcut& s : list) {
    if (s.id != recorded.id) continue;
    s.keyCode = recorded.keyCode;
    s.modifiers = recorded.modifiers;
  }
  settings_.setShortcuts(std::move(list));
}

int ShortcutsSection::pickerIndex(const Shortcut::Action& action) const {
  const auto& fixed = fixedActions();
  if (action.kind != Kind::quickAction) {
    const auto it =
        std::find_if(fixed.begin(), fixed.end(), [&](const auto& entry) { return entry.second == action.kind; });
    return it == fixed.end() ? -1 : int(it - fixed.begin());
  }
  const auto& actions = settings_.actions();
  const auto it =
      std::find_if(actions.begin(), actions.end(), [&](const SelectionAction& a) { return a.id == action.actionID; });
  return it == actions.end() ? -1 : int(fixed.size()) + int(it - actions.begin());
}

void ShortcutsSection::refresh() {
  const auto& list = settings_.shortcuts();
  const auto& actions = settings_.actions();

  // Rows stay while the entries are the same ones, so that a recorder that
  // is listening keeps listening; only their values follow.
  bool sameEntries = list.size() == rows_.size();
  for (std::size_t i = 0; sameEntries && i < list.size(); ++i) sameEntries = list[i].id == rows_[i].id;
  if (!sameEntries) {
    for (const Row& r : rows_) removeRow(r.row);
    rows_.clear();
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string id = list[i].id;
      auto* recorder = new ShortcutRecorder(list[i], hotKeys_, keyCodeOf_);
      connect(recorder, &ShortcutRecorder::shortcutChanged, this, &ShortcutsSection::storeKeys);

      auto* picker = new MenuPicker;
      picker->setAccessibleName(QStringLiteral("Action"));
      connect(picker, &MenuPicker::activated, this, [this, id](int index) {
        const auto& fixed = fixedActions();
        if (index < int(fixed.size())) {
          updateShortcut(id, Shortcut::Action::of(fixed[std::size_t(index)].second));
          return;
        }
        const auto& saved = settings_.actions();
        const std::size_t at = std::size_t(index) - fixed.size();
        if (at < saved.size()) updateShortcut(id, Shortcut::Action::quickAction(saved[at].id));
      });

      auto* markText = new CaptionLabel(QString(), CaptionLabel::Tone::signal);
      markText->setWordWrap(false);
      QWidget* mark = hbox({new WarningSymbol("exclamationmark.triangle"), markText}, 4);

      auto* remove = new SymbolButton(QStringLiteral("minus.circle.fill"));
      remove->setToolTip(removeTip);
      remove->setAccessibleName(removeTip);
      connect(remove, &QAbstractButton::clicked, this, [this, id] { removeShortcut(id); });

      QWidget* row = hbox({recorder, picker, nullptr, mark, remove}, kRowSpacing);
      insertRow(int(i), row);
      rows_.push_back(Row{id, row, recorder, picker, mark, markText, remove});
    }
  }

  const auto& fixed = fixedActions();
  QStringList titles;
  QStringList symbols;
  for (const auto& entry : fixed) {
    titles << entry.first;
    symbols << QString();
  }
  for (const SelectionAction& a : actions) {
    titles << QString::fromStdString(a.title);
    symbols << QString::fromStdString(a.symbol);
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Row& r = rows_[i];
    r.recorder->setShortcut(list[i]);
    r.action->setTitles(titles);
    r.action->setSymbols(symbols);
    r.action->setDividerBefore(actions.empty() ? -1 : int(fixed.size()));
    r.action->setCurrentIndex(pickerIndex(list[i].action));
    const auto mark = conflict(list[i], list, hotKeys_.failed());
    r.markText->setText(mark.value_or(QString()));
    r.mark->setVisible(mark.has_value());
  }
  empty_->setVisible(list.empty());
}

}  // namespace velmo
