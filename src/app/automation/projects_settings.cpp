#include "app/automation/projects_settings.h"

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "app/automation/settings_rows.h"
#include "app/foundation/app_settings.h"
#include "app/look/file_chooser.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "core/uuid.h"

namespace velmo {

namespace projects {

QString summary(const Project& project, bool inUse) {
  const std::size_t n = project.files.size();
  return QString::number(qulonglong(n)) + (n == 1 ? QStringLiteral(" file") : QStringLiteral(" files")) +
         (inUse ? QStringLiteral(" · in use") : QString());
}

Project newProject(std::size_t count) {
  Project p;
  p.id = uuid::make();
  p.name = "Project " + std::to_string(count + 1);
  return p;
}

std::vector<std::string> addingFiles(std::vector<std::string> files, const QStringList& chosen) {
  for (const QString& path : chosen) {
    const std::string p = path.toStdString();
    if (std::find(files.begin(), files.end(), p) == files.end()) files.push_back(p);
  }
  return files;
}

}  // namespace projects

ProjectsSettings::ProjectsSettings(AppSettings* settings, QWidget* parent)
    : HandheldForm(parent), settings_(settings ? *settings : AppSettings::shared()) {
  section_ = addSection(QString(), QStringLiteral("The project in use goes with every new chat until you leave it. "
                                                  "Switch in Velmo with /project and a name, or /project none. Its "
                                                  "notes and the text of its files go to your AI provider with your "
                                                  "questions."));
  empty_ = secondaryNote(QStringLiteral("No projects yet. A project keeps notes and files for something you work "
                                        "on, like a client or a launch, and gives them to the AI with every "
                                        "question."));
  section_->addRow(empty_);
  new_ = new KeyButton(QStringLiteral("New Project"));
  connect(new_, &QAbstractButton::clicked, this, [this] {
    auto list = settings_.projects();
    Project p = projects::newProject(list.size());
    expanded_ = p.id;
    list.push_back(std::move(p));
    settings_.setProjects(std::move(list));
  });
  section_->addRow(hbox({new_, nullptr}));
  connect(&settings_, &AppSettings::projectsChanged, this, &ProjectsSettings::refresh);
  connect(&settings_, &AppSettings::activeProjectIDChanged, this, &ProjectsSettings::refresh);
  connect(&settings_, &AppSettings::assistantsChanged, this, &ProjectsSettings::refresh);
  refresh();
}

void ProjectsSettings::toggle(const std::string& id) {
  expanded_ = record_rows::toggled(expanded_, id);
  refresh();
}

void ProjectsSettings::change(const std::string& id, const std::function<void(Project&)>& edit) {
  auto list = settings_.projects();
  if (record_rows::editByID(list, id, edit)) settings_.setProjects(std::move(list));
}

void ProjectsSettings::addFiles(const std::string& id) {
  if (dialog_) return;
  dialog_ = FileChooser::make(this, QFileDialog::ExistingFiles, [this, id](const QStringList& chosen) {
    change(id, [&](Project& p) { p.files = projects::addingFiles(std::move(p.files), chosen); });
  });
  dialog_->open();
}

void ProjectsSettings::refresh() {
  const auto& list = settings_.projects();
  empty_->setVisible(list.empty());
  if (!record_rows::rowsMatch(list, rows_)) {
    for (const Row& r : rows_) section_->removeRow(r.row);
    rows_.clear();
    for (std::size_t i = 0; i < list.size(); ++i) buildRow(list[i], int(i) + 1);
  }
  for (std::size_t i = 0; i < list.size(); ++i) fill(rows_[i], list[i]);
}

void ProjectsSettings::buildRow(const Project& project, int at) {
  Row r;
  r.id = project.id;
  const std::string id = project.id;
  r.row = new QWidget;
  auto* column = new QVBoxLayout(r.row);
  column->setContentsMargins(0, 2, 0, 2);
  column->setSpacing(12);

  r.header = new RowHeader;
  r.folder = new SymbolView(QStringLiteral("folder"), 18, 28);
  r.header->add(r.folder);
  TitleColumn titles = titleColumn(1);
  r.name = titles.title;
  r.summary = titles.caption;
  r.header->add(titles.widget);
  r.header->add(nullptr);
  connect(r.header, &QAbstractButton::clicked, this, [this, id] { toggle(id); });
  r.use = new KeyButton(QStringLiteral("Use"));
  connect(r.use, &QAbstractButton::clicked, this, [this, id] {
    settings_.setActiveProjectID(settings_.activeProjectID() == id ? std::string() : id);
  });
  auto* chevron = new RowHeader;
  r.chevron = new SymbolView(QStringLiteral("chevron.right"), 13, 18);
  chevron->add(r.chevron);
  chevron->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  chevron->setAccessibleName(QStringLiteral("Details"));
  connect(chevron, &QAbstractButton::clicked, this, [this, id] { toggle(id); });
  column->addWidget(hbox({r.header, r.use, chevron}, 10));

  r.editor = new QWidget;
  // Closed until fill() opens it, so the page is never laid out with every editor open.
  r.editor->hide();
  auto* editor = new QVBoxLayout(r.editor);
  editor->setContentsMargins(0, 0, 0, 0);
  editor->setSpacing(12);
  r.nameField = new TextField;
  connect(r.nameField, &QLineEdit::textEdited, this,
          [this, id](const QString& text) { change(id, [&](Project& p) { p.name = text.toStdString(); }); });
  editor->addWidget(fieldRow(QStringLiteral("Name"), r.nameField));

  r.notes = new QPlainTextEdit;
  styleTextEditor(r.notes, Fonts::system(13), 90, 0.04);
  QPlainTextEdit* notes = r.notes;
  connect(r.notes, &QPlainTextEdit::textChanged, this, [this, id, notes] {
    const std::string text = notes->toPlainText().toStdString();
    change(id, [&](Project& p) { p.instructions = text; });
  });
  editor->addWidget(labelledColumn(QStringLiteral("Notes for the AI"), r.notes));

  auto* filesBox = new QWidget;
  auto* files = new QVBoxLayout(filesBox);
  files->setContentsMargins(0, 0, 0, 0);
  files->setSpacing(6);
  files->addWidget(formLabel(QStringLiteral("Files")));
  auto* list = new QWidget;
  r.files = new QVBoxLayout(list);
  r.files->setContentsMargins(0, 0, 0, 0);
  r.files->setSpacing(6);
  files->addWidget(list);
  r.addFiles = new KeyButton(QStringLiteral("Add Files…"));
  connect(r.addFiles, &QAbstractButton::clicked, this, [this, id] { addFiles(id); });
  files->addWidget(hbox({r.addFiles, nullptr}));
  files->addWidget(new CaptionLabel(
      QStringLiteral("Text files: notes, Markdown, code, CSV. Up to about 60,000 characters in all go with each chat.")));
  editor->addWidget(filesBox);

  r.assistant = new MenuPicker;
  r.assistant->setAccessibleName(QStringLiteral("Assistant"));
  connect(r.assistant, &MenuPicker::activated, this, [this, id](int index) {
    std::optional<std::string> chosen;
    if (index > 0 && std::size_t(index) <= settings_.assistants().size())
      chosen = settings_.assistants()[std::size_t(index - 1)].id;
    storeStarterAssistants(settings_);
    change(id, [&](Project& p) { p.assistantID = chosen; });
  });
  editor->addWidget(hbox({formLabel(QStringLiteral("Assistant")), nullptr, r.assistant}, 12));

  r.remove = new KeyButton(QStringLiteral("Delete Project"));
  connect(r.remove, &QAbstractButton::clicked, this, [this, id] {
    if (settings_.activeProjectID() == id) settings_.setActiveProjectID(std::string());
    auto list = settings_.projects();
    std::erase_if(list, [&](const Project& p) { return p.id == id; });
    settings_.setProjects(std::move(list));
  });
  editor->addWidget(hbox({nullptr, r.remove}));
  column->addWidget(r.editor);
  r.disclosure = new RowDisclosure(r.editor);

  section_->insertRow(at, r.row);
  rows_.push_back(r);
}

void ProjectsSettings::fill(Row& r, const Project& p) {
  const bool inUse = settings_.activeProjectID() == p.id;
  r.folder->setSymbol(inUse ? QStringLiteral("folder.fill") : QStringLiteral("folder"));
  r.folder->setInkOpacity(inUse ? 0.9 : 0.5);
  r.name->setText(QString::fromStdString(p.name));
  r.summary->setText(projects::summary(p, inUse));
  r.header->describe(r.name->text(), r.summary->text());
  r.use->setText(inUse ? QStringLiteral("Leave") : QStringLiteral("Use"));
  const bool open = expanded_ == p.id;
  r.chevron->setRotation(open ? 90 : 0);
  r.disclosure->setOpen(open);
  if (!open) return;
  r.nameField->setTextIfChanged(QString::fromStdString(p.name));
  const QString notes = QString::fromStdString(p.instructions);
  if (r.notes->toPlainText() != notes) {
    const QSignalBlocker quiet(r.notes);
    r.notes->setPlainText(notes);
  }
  if (r.shownFiles != p.files) {
    while (QLayoutItem* item = r.files->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    const std::string id = p.id;
    for (const std::string& file : p.files) {
      auto* path = new MiddleElidedLabel(tildePath(QString::fromStdString(file), QDir::homePath()));
      path->setFont(Fonts::system(12));
      auto* minus = new SymbolButton(QStringLiteral("minus.circle"));
      minus->setAccessibleName(QStringLiteral("Remove"));
      connect(minus, &QAbstractButton::clicked, this, [this, id, file] {
        change(id, [&](Project& x) { std::erase(x.files, file); });
      });
      r.files->addWidget(hbox({new SymbolView(QStringLiteral("doc.text"), 12, 16), path, minus}));
    }
    r.shownFiles = p.files;
  }
  QStringList titles{QStringLiteral("Velmo")};
  int current = p.assistantID ? -1 : 0;
  const auto& assistants = settings_.assistants();
  for (std::size_t i = 0; i < assistants.size(); ++i) {
    titles << QString::fromStdString(assistants[i].name);
    if (p.assistantID && *p.assistantID == assistants[i].id) current = int(i) + 1;
  }
  r.assistant->setTitles(titles);
  r.assistant->setCurrentIndex(current);
}

}  // namespace velmo
