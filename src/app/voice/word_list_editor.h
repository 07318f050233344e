// WordListEditor: edits a list of words, such as the dictionary of names and
// terms for dictation: the words as removable chips, and a field with an
// "Add" button that takes several words at once, separated by commas.
//
//   auto* editor = new WordListEditor(settings.dictionary(), tr("Add names or terms"));
//   connect(editor, &WordListEditor::wordsChanged, [&](const auto& words) { settings.setDictionary(words); });
#pragma once

#include <QWidget>
#include <string>
#include <vector>

class QVBoxLayout;

namespace velmo {

class FlowLayout;
class KeyButton;
class TextField;

class WordListEditor : public QWidget {
  Q_OBJECT

 public:
  WordListEditor(std::vector<std::string> words, const QString& placeholder, QWidget* parent = nullptr);

  const std::vector<std::string>& words() const { return words_; }
  void setWords(std::vector<std::string> words);
  TextField* field() const { return field_; }
  KeyButton* addButton() const { return add_; }

  // The list after adding what was typed: every comma-separated piece,
  // trimmed of spaces and tabs, that is not empty and not in the list yet.
  static std::vector<std::string> adding(std::vector<std::string> words, const std::string& typed);
  // The list without any occurrence of the word.
  static std::vector<std::string> removing(std::vector<std::string> words, const std::string& word);

 signals:
  void wordsChanged(const std::vector<std::string>& words);

 private:
  void add();
  void rebuildChips();
  void change(std::vector<std::string> words);

  std::vector<std::string> words_;
  QVBoxLayout* stack_;
  QWidget* chips_;
  FlowLayout* flow_;
  TextField* field_;
  KeyButton* add_;
};

}  // namespace velmo
