#include "app/automation/assistants_settings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "app/automation/settings_rows.h"
#include "app/avatar/avatar_pickers.h"
#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/orb/views/assistant_face.h"
#include "app/providers/provider_access.h"
#include "core/backends.h"
#include "core/uuid.h"

namespace velmo {

namespace assistants {

QString caption(const Assistant& assistant) {
  QString line = QStringLiteral("@") + QString::fromStdString(assistant.handle());
  if (assistant.model && !assistant.model->empty()) line += QStringLiteral(" · ") + QString::fromStdString(*assistant.model);
  return line;
}

Assistant newAssistant(std::size_t count) {
  Assistant a;
  a.id = uuid::make();
  a.name = "Assistant " + std::to_string(count + 1);
  a.character = "bot";
  a.effect = "none";
  return a;
}

std::vector<Assistant> missingStarters(const std::vector<Assistant>& list) {
  std::set<std::string> handles;
  for (const Assistant& a : list) handles.insert(a.handle());
  std::vector<Assistant> missing;
  for (const Assistant& starter : Assistant::starters()) {
    if (handles.contains(starter.handle())) continue;
    Assistant copy = starter;
    copy.id = uuid::make();
    missing.push_back(std::move(copy));
  }
  return missing;
}

}  // namespace assistants

namespace {

AvatarCharacter characterOf(const Assistant& a) { return avatar_character::fromStored(a.character); }
AvatarEffect effectOf(const Assistant& a) {
  return avatar_effect::fromRawValue(a.effect).value_or(AvatarEffect::none);
}

}  // namespace

AssistantsSettings::AssistantsSettings(AppSettings* settings, QWidget* parent)
    : AssistantListPage(QStringLiteral("Type @ and a name in Velmo to talk to one, like @coder. It answers until you "
                                      "pick another, click its name at the top, or type @velmo. While it talks, the "
                                      "floating avatar takes its face."),
                       parent),
      settings_(settings ? *settings : AppSettings::shared()) {
  add_ = new KeyButton(QStringLiteral("Add Assistant"));
  connect(add_, &QAbstractButton::clicked, this,
          [this] { appendOpen(assistants::newAssistant(settings_.assistants().size())); });
  starters_ = new KeyButton(QStringLiteral("Add the Starters"));
  connect(starters_, &QAbstractButton::clicked, this, [this] {
    auto list = settings_.assistants();
    for (Assistant& a : assistants::missingStarters(list)) list.push_back(std::move(a));
    settings_.setAssistants(std::move(list));
  });
  addActions(hbox({add_, nullptr, starters_}));
  connect(&settings_, &AppSettings::assistantsChanged, this, &AssistantsSettings::refresh);
  refresh();
}

const std::vector<Assistant>& AssistantsSettings::records() const { return settings_.assistants(); }

void AssistantsSettings::store(std::vector<Assistant> list) { settings_.setAssistants(std::move(list)); }

void AssistantsSettings::followList(const std::vector<Assistant>& list) {
  starters_->setEnabled(!assistants::missingStarters(list).empty());
}

AssistantRow AssistantsSettings::makeRow(const Assistant& assistant) {
  AssistantRow r;
  r.id = assistant.id;
  r.faceHolder = new QWidget;
  r.faceHolder->setFixedSize(28, 28);
  new QHBoxLayout(r.faceHolder);
  r.faceHolder->layout()->setContentsMargins(0, 0, 0, 0);
  r.caption = makeHeader(r, r.faceHolder, makeChevron(r), /*monospacedCaption=*/true);
  frameRow(r, r.header);
  return r;
}

void AssistantsSettings::makeEditor(AssistantRow& r, const Assistant& assistant) {
  const std::string id = r.id;
  QVBoxLayout* editor = r.fields;

  r.nameField = new TextField;
  connect(r.nameField, &QLineEdit::textEdited, this,
          [this, id](const QString& text) { change(id, [&](Assistant& a) { a.name = text.toStdString(); }); });
  editor->addWidget(fieldRow(QStringLiteral("Name"), r.nameField));

  r.instructions = new QPlainTextEdit;
  styleTextEditor(r.instructions, Fonts::system(13), 96, 0.04);
  QPlainTextEdit* instructions = r.instructions;
  connect(r.instructions, &QPlainTextEdit::textChanged, this, [this, id, instructions] {
    const std::string text = instructions->toPlainText().toStdString();
    change(id, [&](Assistant& a) { a.instructions = text; });
  });
  editor->addWidget(labelledColumn(QStringLiteral("Instructions"), r.instructions));

  // The pickers read the stored assistant and store their choice; the page's
  // refresh (after every change) tells them to read again.
  const auto stored = [this, id] {
    for (const Assistant& a : settings_.assistants())
      if (a.id == id) return a;
    return Assistant{};
  };
  r.character = new CharacterPicker(Binding<AvatarCharacter>{
      [stored] { return characterOf(stored()); },
      [this, id](AvatarCharacter c) { change(id, [&](Assistant& a) { a.character = avatar_character::rawValue(c); }); }});
  editor->addWidget(r.character);
  r.effect = new EffectPicker(
      Binding<AvatarEffect>{
          [stored] { return effectOf(stored()); },
          [this, id](AvatarEffect e) { change(id, [&](Assistant& a) { a.effect = avatar_effect::rawValue(e); }); }},
      characterOf(assistant));
  editor->addWidget(r.effect);

  r.provider = new MenuPicker;
  r.provider->setAccessibleName(QStringLiteral("Answers with"));
  connect(r.provider, &MenuPicker::activated, this, [this, id](int index) {
    change(id, [&](Assistant& a) {
      // The picker lists the choices of the provider stored now.
      const std::vector<Provider> options = ProviderAccess::choices(a.provider);
      if (index <= 0)
        a.provider.reset();
      else if (std::size_t(index - 1) < options.size())
        a.provider = options[std::size_t(index - 1)];
    });
  });
  editor->addWidget(hbox({formLabel(QStringLiteral("Answers with")), nullptr, r.provider}, 12));

  r.model = new TextField(QStringLiteral("The provider's model in Settings → General"));
  connect(r.model, &QLineEdit::textEdited, this, [this, id](const QString& text) {
    change(id, [&](Assistant& a) {
      if (text.isEmpty())
        a.model.reset();
      else
        a.model = text.toStdString();
    });
  });
  r.modelRow = fieldRow(QStringLiteral("Model"), r.model);
  editor->addWidget(r.modelRow);

  r.webSearch = new MenuPicker({QStringLiteral("As in Settings"), QStringLiteral("On"), QStringLiteral("Off")});
  r.webSearch->setAccessibleName(QStringLiteral("Web search"));
  connect(r.webSearch, &MenuPicker::activated, this, [this, id](int index) {
    change(id, [&](Assistant& a) {
      if (index == 0)
        a.webSearch.reset();
      else
        a.webSearch = index == 1;
    });
  });
  editor->addWidget(hbox({formLabel(QStringLiteral("Web search")), nullptr, r.webSearch}, 12));

  editor->addWidget(hbox({nullptr, deleteKey(r, QStringLiteral("Delete Assistant"))}));
}

void AssistantsSettings::fill(AssistantRow& r, const Assistant& a) {
  if (r.faceCharacter != a.character || r.faceHolder->layout()->count() == 0) {
    if (QLayoutItem* old = r.faceHolder->layout()->takeAt(0)) {
      delete old->widget();
      delete old;
    }
    r.faceHolder->layout()->addWidget(new AssistantFace(a, 28));
    r.faceCharacter = a.character;
  }
  r.name->setText(QString::fromStdString(a.name));
  r.caption->setText(assistants::caption(a));
  r.header->describe(r.name->text(), r.caption->text());
  if (!followExpanded(r)) return;
  r.nameField->setTextIfChanged(QString::fromStdString(a.name));
  const QString instructions = QString::fromStdString(a.instructions);
  if (r.instructions->toPlainText() != instructions) {
    const QSignalBlocker quiet(r.instructions);
    r.instructions->setPlainText(instructions);
  }
  r.character->refresh();
  r.effect->refresh();
  r.effect->setCharacter(characterOf(a));
  const std::vector<Provider> options = ProviderAccess::choices(a.provider);
  QStringList providers{QStringLiteral("Velmo's provider")};
  for (Provider p : options) providers << QString::fromStdString(ProviderAccess::choiceLabel(p));
  if (r.provider->titles() != providers) r.provider->setTitles(providers);
  r.provider->setCurrentIndex(a.provider ? int(std::find(options.begin(), options.end(), *a.provider) - options.begin()) + 1
                                         : 0);
  r.modelRow->setVisible(a.provider.has_value());
  r.model->setTextIfChanged(QString::fromStdString(a.model.value_or(std::string())));
  r.webSearch->setCurrentIndex(!a.webSearch ? 0 : (*a.webSearch ? 1 : 2));
}

}  // namespace velmo
