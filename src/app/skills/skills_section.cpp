#include "app/skills/skills_section.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "app/automation/settings_rows.h"
#include "app/foundation/app_settings.h"
#include "app/foundation/toast.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_form.h"
#include "app/look/handheld_toggle.h"
#include "app/look/key_button.h"
#include "app/look/keyed_rows.h"
#include "app/look/small_views.h"
#include "app/look/theme.h"
#include "app/look/menu_style.h"

#include "platform/file_manager.h"
#include "platform/trash.h"
#include "platform/workspace.h"

namespace velmo {

namespace skills_list {

QString groupCount(const std::vector<Skill>& group, const VelmoSkills::Environment& env) {
  const auto on = std::count_if(group.begin(), group.end(), [&](const Skill& s) { return VelmoSkills::isEnabled(s, env); });
  const QString total = QString::number(qulonglong(group.size()));
  if (on == 0) return total + QStringLiteral(" off");
  return QString::number(qlonglong(on)) + QStringLiteral(" of ") + total + QStringLiteral(" on");
}

}  // namespace skills_list

namespace {

// A row that offers its menu on a right click.
class MenuRow : public QWidget {
 public:
  explicit MenuRow(std::function<QMenu*(QWidget*)> menu) : menu_(std::move(menu)) {}

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override {
    QMenu* menu = menu_(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
  }

 private:
  std::function<QMenu*(QWidget*)> menu_;
};

}  // namespace

// --- New skill sheet ------------------------------------------------------------------

NewSkillSheet::NewSkillSheet(VelmoSkills::Environment env, QWidget* parent) : QDialog(parent), env_(std::move(env)) {
  setWindowModality(Qt::WindowModal);
  setFixedWidth(480);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Theme::paper.in(parent ? parent : this));
  setPalette(pal);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(14);
  auto* title = new QLabel(QStringLiteral("New skill"));
  title->setFont(Fonts::system(22, QFont::Light));
  column->addWidget(title);
  auto* intro = new CaptionLabel(
      QStringLiteral("Describe one kind of task in plain words. Velmo uses the skill whenever a request fits."));
  intro->setFont(Fonts::system(12.5));
  column->addWidget(intro);

  auto legendColumn = [](const QString& legend, QWidget* content) {
    auto* box = new QWidget;
    auto* c = new QVBoxLayout(box);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(4);
    c->addWidget(new Legend(legend));
    c->addWidget(content);
    return box;
  };
  name_ = new TextField(QStringLiteral("Weekly report"));
  connect(name_, &QLineEdit::textChanged, this, &NewSkillSheet::refresh);
  column->addWidget(legendColumn(QStringLiteral("Name"), name_));

  when_ = new QPlainTextEdit;
  when_->setPlaceholderText(QStringLiteral("When I ask for my weekly report or a summary of my week"));
  styleTextEditor(when_, Fonts::system(13), 52, 0.05);
  connect(when_, &QPlainTextEdit::textChanged, this, &NewSkillSheet::refresh);
  column->addWidget(legendColumn(QStringLiteral("When to use it"), when_));

  instructions_ = new QPlainTextEdit;
  styleTextEditor(instructions_, Fonts::system(13), 160, 0.05);
  auto* instructionsBox = legendColumn(QStringLiteral("Instructions"), instructions_);
  instructionsBox->layout()->addWidget(new CaptionLabel(QStringLiteral(
      "For example: which files or folders to look at, the steps to follow, and how the answer should look.")));
  column->addWidget(instructionsBox);

  error_ = new CaptionLabel(QString(), CaptionLabel::Tone::signal);
  error_->hide();
  column->addWidget(error_);

  cancel_ = new KeyButton(QStringLiteral("Cancel"));
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  create_ = new KeyButton(QStringLiteral("Create Skill"), /*prominent=*/true);
  connect(create_, &QAbstractButton::clicked, this, &NewSkillSheet::create);
  column->addWidget(hbox({nullptr, cancel_, create_}));
  refresh();
}

NewSkillSheet::~NewSkillSheet() = default;

bool NewSkillSheet::canCreate() const {
  // Spaces and tabs do not count; line breaks are not trimmed for this test.
  return !writing_ && !trimSpaces(name_->text()).isEmpty() && !trimSpaces(when_->toPlainText()).isEmpty();
}

void NewSkillSheet::refresh() { create_->setEnabled(canCreate()); }

void NewSkillSheet::create() {
  if (!canCreate()) return;
  writing_ = true;
  refresh();
  const std::string name = name_->text().toStdString();
  const std::string when = when_->toPlainText().toStdString();
  const std::string instructions = instructions_->toPlainText().toStdString();
  QPointer<NewSkillSheet> self = this;
  if (worker_.joinable()) worker_.join();
  worker_ = std::jthread([self, env = env_, name, when, instructions] {
    std::optional<std::string> error;
    try {
      VelmoSkills::create(name, when, instructions, env);
    } catch (const std::exception& e) {
      error = e.what();
    }
    QMetaObject::invokeMethod(
        self.data(),
        [self, error] {
          if (!self) return;
          self->writing_ = false;
          if (error) {
            self->error_->setText(QString::fromStdString(*error));
            self->error_->show();
            self->refresh();
            return;
          }
          emit self->created();
          self->accept();
        },
        Qt::QueuedConnection);
  });
}

void NewSkillSheet::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !when_->hasFocus() &&
      !instructions_->hasFocus()) {
    create();
    return;
  }
  QDialog::keyPressEvent(event);
}

// --- Section --------------------------------------------------------------------------

SkillsSection::SkillsSection(HandheldForm* form, Sources sources)
    : QObject(form), env_(sources.env ? *sources.env : VelmoSkills::Environment::standard()), sources_(sources) {
  own_ = form->addSection(
      QStringLiteral("Skills"),
      QStringLiteral("A skill teaches Velmo how to do one kind of task. When a request fits, Velmo reads the skill "
                     "and follows it. Anything that changes your computer still asks you first."));
  auto* hintText = new CaptionLabel(QStringLiteral("Skills are used when Tools are on (above)."));
  toolsHint_ = hbox({new SymbolView(QStringLiteral("info.circle"), 12, 16), hintText}, 6);
  own_->addRow(toolsHint_);
  empty_ = secondaryNote(QStringLiteral("No Velmo skills yet. Create one with New Skill."));
  empty_->hide();
  own_->addRow(empty_);
  new_ = new KeyButton(QStringLiteral("New Skill…"));
  connect(new_, &QAbstractButton::clicked, this, &SkillsSection::showNewSkill);
  openFolder_ = new KeyButton(QStringLiteral("Open Folder"));
  connect(openFolder_, &QAbstractButton::clicked, this, &SkillsSection::openFolder);
  reload_ = new KeyButton(QStringLiteral("Reload"));
  connect(reload_, &QAbstractButton::clicked, this, &SkillsSection::reload);
  ownKeys_ = hbox({new_, openFolder_, nullptr, reload_});
  own_->addRow(ownKeys_);

  others_ = form->addSection(
      QStringLiteral("From other AI tools"),
      QStringLiteral("Other apps installed these, mostly for coding. They're off until you turn them on, so a new "
                     "one never changes what Velmo does by itself. Each skill that's on is listed to the AI with "
                     "every request."));
  others_->hide();

  AppSettings* settings = env_.settings ? env_.settings : &AppSettings::shared();
  toolsHint_->setVisible(!settings->toolsEnabled());
  connect(settings, &AppSettings::toolsEnabledChanged, toolsHint_, [this](bool on) { toolsHint_->setVisible(!on); });
  connect(settings, &AppSettings::skillChoicesChanged, this, &SkillsSection::refreshSwitches);
  reload();
}

SkillsSection::~SkillsSection() { workers_.clear(); }

void SkillsSection::reload() {
  const int generation = ++*generation_;
  auto roots = env_.roots;
  QPointer<SkillsSection> self = this;
  workers_.emplace_back([self, roots, generation, latest = generation_] {
    auto skills = SkillLibrary::load(roots);
    QMetaObject::invokeMethod(
        self.data(),
        [self, skills = std::move(skills), generation, latest]() mutable {
          // A newer reload supersedes this one.
          if (!self || *latest != generation) return;
          self->show(std::move(skills));
        },
        Qt::QueuedConnection);
  });
}

SkillsSection::Row SkillsSection::makeRow(const Skill& skill) {
  auto* row = new MenuRow([this, skill](QWidget* parent) { return menuFor(skill, parent); });
  row->setToolTip(QStringLiteral("Right-click to edit or show it in the file manager"));
  TitleColumn titles = titleColumn(2, CaptionStyle::wrapped);
  auto* description = static_cast<CaptionLabel*>(titles.caption);
  description->setWordWrap(true);
  description->setMaximumLines(2);
  titles.widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* toggle = new HandheldToggle;
  toggle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  toggle->setChecked(VelmoSkills::isEnabled(skill, env_));
  connect(toggle, &QAbstractButton::clicked, this, [this, skill](bool on) { VelmoSkills::setEnabled(skill, on, env_); });
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addWidget(titles.widget);
  layout->addWidget(toggle, 0, Qt::AlignVCenter);
  Row r{skill.url, skill, row, toggle, titles.title, description};
  fillRow(r, skill);
  return r;
}

void SkillsSection::fillRow(Row& r, const Skill& skill) {
  r.skill = skill;
  r.name->setText(QString::fromStdString(skill.name));
  r.description->setText(QString::fromStdString(skill.description));
  r.description->setVisible(!skill.description.empty());
  r.toggle->setAccessibleName(QString::fromStdString(skill.name));
}

void SkillsSection::show(std::vector<Skill> skills) {
  skills_ = std::move(skills);
  loadedOnce_ = true;
  // Only the rows of skills that came or went change; the others keep their
  // widgets and the keyboard. The keyboard on a row that is about to go is
  // taken off it first and put on the row now in its place (or the same
  // group's header), rather than left to hop on down the list.
  QWidget* focus = QApplication::focusWidget();
  const auto holds = [focus](const QWidget* w) { return w == focus || w->isAncestorOf(focus); };
  const auto listed = [this](const std::string& url) {
    return std::any_of(skills_.begin(), skills_.end(), [&](const Skill& s) { return s.url == url; });
  };
  bool focusGoes = false;
  std::optional<Skill::Source> focusedGroup;
  int focusedOwn = -1;
  if (focus) {
    for (std::size_t i = 0; i < ownRows_.size() && !focusGoes; ++i) {
      if (!holds(ownRows_[i].row)) continue;
      focusGoes = !listed(ownRows_[i].id);
      focusedOwn = int(i);
    }
    for (const Group& g : groups_) {
      if (!holds(g.header) && !holds(g.body)) continue;
      const bool groupStays = std::any_of(skills_.begin(), skills_.end(), [&](const Skill& s) { return s.source == g.source; });
      if (holds(g.header)) focusedGroup = g.source;
      for (const Row& r : g.rows)
        if (holds(r.row) && !listed(r.id)) focusGoes = true;
      focusGoes = focusGoes || !groupStays;
    }
    if (focusGoes) focus->clearFocus();
  }

  std::vector<Skill> own;
  for (const Skill& skill : skills_)
    if (skill.source == Skill::Source::velmo) own.push_back(skill);
  if (ownRows_.empty()) {
    std::vector<QWidget*> made;
    for (const Skill& skill : own) {
      ownRows_.push_back(makeRow(skill));
      made.push_back(ownRows_.back().row);
    }
    own_->insertRows(2, made);  // after the hint and the empty-state text
  } else {
    keyed_rows::reconcile(
        own, ownRows_, [](const Skill& skill) -> const std::string& { return skill.url; },
        [this](const Row& r) { own_->removeRow(r.row); }, [this](const Skill& skill) { return makeRow(skill); },
        [this](Row& r, const Row* before) { own_->placeRow(r.row, before != nullptr ? before->row : ownKeys_); });
    for (std::size_t i = 0; i < own.size(); ++i)
      if (!(ownRows_[i].skill == own[i])) fillRow(ownRows_[i], own[i]);
  }
  empty_->setVisible(own.empty());

  for (Skill::Source source : {Skill::Source::agents, Skill::Source::claude}) {
    std::vector<Skill> group;
    for (const Skill& s : skills_)
      if (s.source == source) group.push_back(s);
    auto found = std::find_if(groups_.begin(), groups_.end(), [&](const Group& g) { return g.source == source; });
    if (group.empty()) {
      if (found != groups_.end()) {
        others_->removeRow(found->header);
        others_->removeRow(found->body);
        groups_.erase(found);
      }
      continue;
    }
    if (found == groups_.end()) {
      Group g;
      g.source = source;
      auto* header = new RowHeader;
      auto* chevron = new SymbolView(QStringLiteral("chevron.right"), 12, 16);
      chevron->setRotation(0);
      header->add(chevron);
      g.label = formLabel(QString::fromStdString(skill_source::label(source)));
      header->add(g.label);
      header->add(nullptr);
      g.count = secondaryText(QString());
      header->add(g.count);
      connect(header, &QAbstractButton::clicked, this, [this, source] { toggleGroup(source); });
      g.header = header;
      g.body = new QWidget;
      auto* body = new QVBoxLayout(g.body);
      body->setContentsMargins(26, 0, 0, 0);
      body->setSpacing(10);
      // A group's rows are made the first time it opens.
      g.body->setVisible(false);
      // The agents' group comes before the other tools'.
      const bool first = source == Skill::Source::agents && !groups_.empty();
      others_->placeRow(g.header, first ? groups_.front().header : nullptr);
      others_->placeRow(g.body, first ? groups_.front().header : nullptr);
      found = groups_.insert(first ? groups_.begin() : groups_.end(), g);
    }
    Group& g = *found;
    g.count->setText(skills_list::groupCount(group, env_));
    if (!g.made) continue;
    auto* body = static_cast<QVBoxLayout*>(g.body->layout());
    keyed_rows::reconcile(
        group, g.rows, [](const Skill& skill) -> const std::string& { return skill.url; },
        [body](const Row& r) {
          body->removeWidget(r.row);
          r.row->hide();
          r.row->deleteLater();
        },
        [this](const Skill& skill) { return makeRow(skill); },
        [body](Row& r, const Row* before) {
          body->removeWidget(r.row);
          body->insertWidget(before != nullptr ? body->indexOf(before->row) : body->count(), r.row);
        });
    for (std::size_t i = 0; i < group.size(); ++i)
      if (!(g.rows[i].skill == group[i])) fillRow(g.rows[i], group[i]);
  }
  others_->setVisible(!groups_.empty());
  gatherRows();
  if (focusGoes) {
    QWidget* next = nullptr;
    for (const Group& g : groups_)
      if (!next && focusedGroup == g.source) next = g.header;
    // A skill that went: the row now in its place, else the Reload button.
    if (!next && focusedOwn >= 0 && !ownRows_.empty())
      next = ownRows_[std::min(std::size_t(focusedOwn), ownRows_.size() - 1)].toggle;
    (next ? next : reload_)->setFocus(Qt::OtherFocusReason);
  }
  emit loaded();
}

void SkillsSection::gatherRows() {
  rows_ = ownRows_;
  for (const Group& g : groups_) rows_.insert(rows_.end(), g.rows.begin(), g.rows.end());
}

void SkillsSection::refreshSwitches() {
  for (Row& r : rows_) {
    const bool on = VelmoSkills::isEnabled(r.skill, env_);
    if (r.toggle->isChecked() != on) r.toggle->setChecked(on);
  }
  for (Group& g : groups_) {
    std::vector<Skill> group;
    for (const Skill& s : skills_)
      if (s.source == g.source) group.push_back(s);
    g.count->setText(skills_list::groupCount(group, env_));
  }
}

void SkillsSection::makeRows(Group& g) {
  if (g.made) return;
  g.made = true;
  for (const Skill& s : skills_) {
    if (s.source != g.source) continue;
    g.rows.push_back(makeRow(s));
    g.body->layout()->addWidget(g.rows.back().row);
  }
  gatherRows();
}

void SkillsSection::toggleGroup(Skill::Source source) {
  for (Group& g : groups_) {
    if (g.source != source) continue;
    g.open = !g.open;
    // Made while the body is out of view, so it is laid out once.
    if (g.open) makeRows(g);
    g.body->setVisible(g.open);
    if (auto* chevron = g.header->findChild<SymbolView*>()) chevron->setRotation(g.open ? 90 : 0);
  }
}

QMenu* SkillsSection::menuFor(const Skill& skill, QWidget* parent) {
  auto* menu = new QMenu(parent);
  QPointer<SkillsSection> self = this;
  menu->addAction(QStringLiteral("Edit SKILL.md"), this, [self, skill] {
    if (self) self->edit(skill);
  });
  menu->addAction(QStringLiteral("Show in File Manager"), this, [self, skill] {
    if (self) self->reveal(skill);
  });
  if (skill.source == Skill::Source::velmo) {
    menu->addSeparator();
    MenuStyle::setDestructive(menu->addAction(QStringLiteral("Move to Trash"), this, [self, skill] {
      if (self) self->moveToTrash(skill);
    }));
  }
  return menu;
}

void SkillsSection::showNewSkill() {
  if (sheet_) return;
  QWidget* owner = own_->window();
  sheet_ = new NewSkillSheet(env_, owner);
  sheet_->setAttribute(Qt::WA_DeleteOnClose);
  connect(sheet_, &NewSkillSheet::created, this, &SkillsSection::reload);
  sheet_->open();
}

void SkillsSection::openFolder() {
  // A failure to make the folder is ignored: it is opened all the same.
  QDir().mkpath(QString::fromStdString(env_.velmoRoot));
  auto report = [](bool ok, std::string message) {
    if (!ok) Toast::shared().show(QString::fromStdString(message), QStringLiteral("exclamationmark.circle"), false, 4.0);
  };
  if (sources_.open)
    sources_.open(env_.velmoRoot, report);
  else
    Workspace::open(env_.velmoRoot, report);
}

void SkillsSection::edit(const Skill& skill) {
  auto report = [](bool ok, std::string message) {
    if (!ok) Toast::shared().show(QString::fromStdString(message), QStringLiteral("exclamationmark.circle"), false, 4.0);
  };
  if (sources_.open)
    sources_.open(skill.url, report);
  else
    Workspace::open(skill.url, report);
}

void SkillsSection::reveal(const Skill& skill) {
  if (sources_.reveal)
    sources_.reveal(skill.url);
  else
    FileManager::reveal(skill.url);
}

void SkillsSection::moveToTrash(const Skill& skill) {
  if (skill.source != Skill::Source::velmo) return;
  const std::string folder = QFileInfo(QString::fromStdString(skill.url)).absolutePath().toStdString();
  const std::string trash = sources_.trash;
  QPointer<SkillsSection> self = this;
  workers_.emplace_back([self, folder, trash] {
    // A failure is ignored: the reload shows the skill still there.
    try {
      if (trash.empty())
        Trash::move(folder);
      else
        Trash::move(folder, trash);
    } catch (const Trash::Error&) {
    }
    QMetaObject::invokeMethod(
        self.data(),
        [self] {
          if (!self) return;
          emit self->trashed();
          self->reload();
        },
        Qt::QueuedConnection);
  });
}

}  // namespace velmo
