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
    : ProjectListPage(QStringLiteral("The project in use goes with every new chat until you leave it. Switch in "
                                      "Velmo with /project and a name, or /project none. Its notes and the text of "
                                      "its files go to your AI provider with your questions."),
                       parent),
      settings_(settings ? *settings : AppSettings::shared()) {
  setEmptyNote(QStringLiteral("No projects yet. A project keeps notes and files for something you work on, like a "
                              "client or a launch, and gives them to the AI with every question."));
  new_ = new KeyButton(QStringLiteral("New Project"));
  connect(new_, &QAbstractButton::clicked, this,
          [this] { appendOpen(projects::newProject(settings_.projects().size())); });
  addActions(hbox({new_, nullptr}));
  connect(&settings_, &AppSettings::projectsChanged, this, &ProjectsSettings::refresh);
  connect(&settings_, &AppSettings::activeProjectIDChanged, this, &ProjectsSettings::refresh);
  connect(&settings_, &AppSettings::assistantsChanged, this, &ProjectsSettings::refresh);
  refresh();
}

const std::vector<Project>& ProjectsSettings::records() const { return settings_.projects(); }

void ProjectsSettings::store(std::vector<Project> list) { settings_.setProjects(std::move(list)); }

void ProjectsSettings::removeRecord(const std::string& id) {
  if (settings_.activeProjectID() == id) settings_.setActiveProjectID(std::string());
  ProjectListPage::removeRecord(id);
}

void ProjectsSettings::addFiles(const std::string& id) {
  if (dialog_) return;
  dialog_ = FileChooser::make(this, QFileDialog::ExistingFiles, [this, id](const QStringList& chosen) {
    change(id, [&](Project& p) { p.files = projects::addingFiles(std::move(p.files), chosen); });
  });
  dialog_->open();
}

ProjectRow ProjectsSettings::makeRow(const Project& project) {
  ProjectRow r;
  r.id = project.id;
  const std::string id = project.id;
  r.folder = new SymbolView(QStringLiteral("folder"), 18, 28);
  r.summary = makeHeader(r, r.folder);
  r.use = new KeyButton(QStringLiteral("Use"));
  connect(r.use, &QAbstractButton::clicked, this, [this, id] {
    settings_.setActiveProjectID(settings_.activeProjectID() == id ? std::string() : id);
  });
  // The chevron is a key of its own beside "Use"; a click on it opens or
  // closes the row as the header does.
  auto* chevron = new RowHeader;
  chevron->add(makeChevron(r));
  chevron->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  chevron->setAccessibleName(QStringLiteral("Details"));
  connect(chevron, &QAbstractButton::clicked, this, [this, chevron, id] { toggleFrom(chevron, id); });
  frameRow(r, hbox({r.header, r.use, chevron}, 10));
  return r;
}

void ProjectsSettings::makeEditor(ProjectRow& r, const Project&) {
  const std::string id = r.id;
  QVBoxLayout* editor = r.fields;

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
    const std::optional<std::string> chosen = assistantAt(settings_, index);
    change(id, [&](Project& p) { p.assistantID = chosen; });
  });
  editor->addWidget(hbox({formLabel(QStringLiteral("Assistant")), nullptr, r.assistant}, 12));

  editor->addWidget(hbox({nullptr, deleteKey(r, QStringLiteral("Delete Project"))}));
}

bool ProjectsSettings::stale(const ProjectRow& r, const Project& p) const {
  return r.shownInUse != (settings_.activeProjectID() == p.id);
}

void ProjectsSettings::fill(ProjectRow& r, const Project& p) {
  const bool inUse = settings_.activeProjectID() == p.id;
  r.shownInUse = inUse;
  r.folder->setSymbol(inUse ? QStringLiteral("folder.fill") : QStringLiteral("folder"));
  r.folder->setInkOpacity(inUse ? 0.9 : 0.5);
  r.name->setText(QString::fromStdString(p.name));
  r.summary->setText(projects::summary(p, inUse));
  r.header->describe(r.name->text(), r.summary->text());
  r.use->setText(inUse ? QStringLiteral("Leave") : QStringLiteral("Use"));
  if (!followExpanded(r)) return;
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
  showAssistants(r.assistant, settings_, p.assistantID);
}

}  // namespace velmo
