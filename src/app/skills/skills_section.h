// SkillsSection: the skills list of the Agent page, as two form sections:
// "Skills" (the app's own skills, "New Skill…", "Open Folder", "Reload") and
// "From other AI tools" (other agents' skills in one collapsed group per
// source, with a count). Each row switches its skill on or off; its context
// menu edits the SKILL.md, shows it in the file manager and, for the app's
// own skills, moves the skill's folder to the trash.
//
// The library is read on a worker at every reload; the rows keep their last
// content until the new list arrives. A group's rows are made only when it
// is first opened. Writing a new skill and trashing one
// run on a worker too.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/skills/velmo_skills.h"
#include "core/skills.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;

namespace velmo {

class CaptionLabel;
class HandheldForm;
class HandheldFormSection;
class HandheldToggle;
class KeyButton;
class TextField;

namespace skills_list {
// The count beside a group's label: "2 of 5 on", or "5 off" while none is on.
QString groupCount(const std::vector<Skill>& group, const VelmoSkills::Environment& env);
}  // namespace skills_list

// The sheet that writes a new skill.
class NewSkillSheet : public QDialog {
  Q_OBJECT

 public:
  explicit NewSkillSheet(VelmoSkills::Environment env, QWidget* parent = nullptr);
  ~NewSkillSheet() override;

  TextField* nameField() const { return name_; }
  QPlainTextEdit* whenField() const { return when_; }
  QPlainTextEdit* instructionsField() const { return instructions_; }
  CaptionLabel* errorLabel() const { return error_; }
  KeyButton* cancelButton() const { return cancel_; }
  KeyButton* createButton() const { return create_; }
  // Whether "Create Skill" may be pressed now.
  bool canCreate() const;

 signals:
  // The skill was written (the sheet then closes).
  void created();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refresh();
  void create();

  VelmoSkills::Environment env_;
  TextField* name_ = nullptr;
  QPlainTextEdit* when_ = nullptr;
  QPlainTextEdit* instructions_ = nullptr;
  CaptionLabel* error_ = nullptr;
  KeyButton* cancel_ = nullptr;
  KeyButton* create_ = nullptr;
  bool writing_ = false;
  std::jthread worker_;
};

class SkillsSection : public QObject {
  Q_OBJECT

 public:
  struct Sources {
    std::optional<VelmoSkills::Environment> env;  // unset: the app's
    // Opens a file or folder with its default app; unset: Workspace::open.
    std::function<void(const std::string&, std::function<void(bool, std::string)>)> open;
    // Shows a file in the file manager; unset: FileManager::reveal.
    std::function<void(const std::string&)> reveal;
    // The trash folder; empty: the user's home trash.
    std::string trash;
  };

  // Adds its sections to `form` (owned by the form).
  SkillsSection(HandheldForm* form, Sources sources = {});
  ~SkillsSection() override;

  struct Row {
    std::string id;  // the skill's SKILL.md
    Skill skill;
    QWidget* row = nullptr;
    HandheldToggle* toggle = nullptr;
    QLabel* name = nullptr;
    CaptionLabel* description = nullptr;
  };
  struct Group {
    Skill::Source source;
    QWidget* header = nullptr;
    QLabel* label = nullptr;
    QLabel* count = nullptr;
    QWidget* body = nullptr;
    bool open = false;
    bool made = false;  // its rows are made the first time it opens
    std::vector<Row> rows;
  };
  HandheldFormSection* skillsSection() const { return own_; }
  HandheldFormSection* othersSection() const { return others_; }
  QWidget* toolsHint() const { return toolsHint_; }
  QLabel* emptyNote() const { return empty_; }
  KeyButton* newButton() const { return new_; }
  KeyButton* openFolderButton() const { return openFolder_; }
  KeyButton* reloadButton() const { return reload_; }
  // The rows made: the app's own skills, then those of each group that has
  // been open since the last reload.
  const std::vector<Row>& rows() const { return rows_; }
  const std::vector<Group>& groups() const { return groups_; }
  const std::vector<Skill>& skills() const { return skills_; }
  NewSkillSheet* sheet() const { return sheet_; }
  // The context menu of a row, as it is offered.
  QMenu* menuFor(const Skill& skill, QWidget* parent);

  // Reads the library again (on a worker); `loaded` follows.
  void reload();
  void showNewSkill();
  void openFolder();
  void edit(const Skill& skill);
  void reveal(const Skill& skill);
  void moveToTrash(const Skill& skill);
  void toggleGroup(Skill::Source source);

 signals:
  // A reload delivered its list.
  void loaded();
  // A move to the trash finished (the reload follows).
  void trashed();

 private:
  void show(std::vector<Skill> skills);
  void refreshSwitches();
  // A skill's row, not yet put anywhere.
  Row makeRow(const Skill& skill);
  void fillRow(Row& row, const Skill& skill);
  void makeRows(Group& group);
  // rows(): the own rows, then each group's.
  void gatherRows();

  VelmoSkills::Environment env_;
  Sources sources_;
  HandheldFormSection* own_ = nullptr;
  HandheldFormSection* others_ = nullptr;
  QWidget* toolsHint_ = nullptr;
  QLabel* empty_ = nullptr;
  KeyButton* new_ = nullptr;
  KeyButton* openFolder_ = nullptr;
  KeyButton* reload_ = nullptr;
  std::vector<Skill> skills_;
  bool loadedOnce_ = false;
  std::vector<Row> ownRows_;
  std::vector<Row> rows_;
  std::vector<Group> groups_;
  QWidget* ownKeys_ = nullptr;  // "New Skill…" to "Reload", after the own rows
  QPointer<NewSkillSheet> sheet_;
  std::shared_ptr<int> generation_ = std::make_shared<int>(0);
  std::vector<std::jthread> workers_;
};

}  // namespace velmo
