#include "app/orb/views/context_row.h"

#include <QPointer>
#include <algorithm>

#include "app/orb/views/flow_layout.h"
#include "app/orb/views/shared_views.h"
#include "core/text.h"

namespace velmo {

ContextRow::ContextRow(OrbSession& session, AppSettings& settings, QWidget* parent)
    : QWidget(parent), session_(session), settings_(settings), flow_(new FlowLayout(6, std::nullopt, true, this)) {
  setObjectName(QStringLiteral("contextRow"));
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  for (auto signal : {&OrbSession::includeWindowInfoChanged, &OrbSession::includeSelectionChanged,
                      &OrbSession::autoPlaceChanged})
    connect(&session_, signal, this, &ContextRow::rebuild);
  rebuild();
}

std::optional<std::string> ContextRow::windowChipTitle(const CapturedContext& context) {
  if (!context.appName) return std::nullopt;
  const std::string& app = *context.appName;
  if (context.windowTitle && !context.windowTitle->empty() && *context.windowTitle != app) {
    std::string title = *context.windowTitle;
    if (text::graphemeCount(title) > 30) title = text::graphemePrefix(title, 30) + "…";
    return app + " · " + title;
  }
  return app;
}

std::string ContextRow::selectionTitle(const std::string& selectedText) {
  std::size_t words = 0;
  bool inWord = false;
  for (char32_t c : text::toUTF32(selectedText)) {
    const bool space = text::isWhiteSpace(c);
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  return words == 1 ? "Selection · 1 word" : "Selection · " + std::to_string(words) + " words";
}

std::string ContextRow::selectionHelp(const std::string& selectedText) {
  std::string help = text::trim(selectedText);
  std::replace(help.begin(), help.end(), '\n', ' ');
  if (text::graphemeCount(help) > 80) help = text::graphemePrefix(help, 80) + "…";
  return help;
}

std::vector<ContextChip*> ContextRow::chips() const {
  std::vector<ContextChip*> out;
  for (int i = 0; i < flow_->count(); ++i)
    if (auto* chip = qobject_cast<ContextChip*>(flow_->itemAt(i)->widget())) out.push_back(chip);
  return out;
}

int ContextRow::heightForWidth(int width) const { return flow_->heightForWidth(width); }

void ContextRow::rebuild() {
  while (QLayoutItem* item = flow_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  const CapturedContext& context = session_.context();
  QPointer<OrbSession> s(&session_);
  if (const auto title = windowChipTitle(context); title && session_.includeWindowInfo()) {
    auto* chip = new ContextChip(QString::fromStdString(*title), std::nullopt, [s] {
      if (s) s->setIncludeWindowInfo(false);
    }, this);
    chip->setToolTip(QStringLiteral("Velmo knows you're in %1. Click × to leave it out.")
                         .arg(QString::fromStdString(*title)));
    flow_->addWidget(chip);
  }
  if (context.hasSelection() && session_.includeSelection()) {
    const std::string selected = context.selectedText.value_or("");
    auto* chip = new ContextChip(QString::fromStdString(selectionTitle(selected)), std::nullopt, [s] {
      if (s) s->setIncludeSelection(false);
    }, this);
    chip->setToolTip(QString::fromStdString(selectionHelp(selected)));
    flow_->addWidget(chip);
  }
  if (session_.autoPlace() && context.isEditable && context.app && !session_.isHeadless) {
    const QString app = QString::fromStdString(context.appName.value_or("the app"));
    auto* chip = new ContextChip(QStringLiteral("Writes into ") + app, std::nullopt, [s] {
      if (s) s->setAutoPlace(false);
    }, this);
    chip->setToolTip(QStringLiteral("When you ask for text, like a rewrite or a reply, it goes straight into %1 and "
                                    "Velmo closes. Ctrl+Z there undoes it. Click × to keep answers here this time.")
                         .arg(app));
    flow_->addWidget(chip);
  }
  updateGeometry();
}

}  // namespace velmo
