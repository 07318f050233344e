#include "app/voice/word_list_editor.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/look/flow_layout.h"
#include "core/text.h"

namespace velmo {

namespace {

constexpr qreal kChipTextSize = 12;

// One word on a faint capsule, with its remove button.
class WordChip : public QWidget {
 public:
  WordChip(const std::string& word, std::function<void()> remove, QWidget* parent)
      : QWidget(parent), word_(QString::fromStdString(word)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(9, 4, 9, 4);
    row->setSpacing(5);
    label_ = new QWidget(this);
    label_->setFixedSize(static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(word_))) + 1,
                         static_cast<int>(std::ceil(QFontMetricsF(font()).height())));
    row->addWidget(label_);
    auto* button = new PressableButton(this, 0.94);
    button->setToolTip(QStringLiteral("Remove"));
    button->setAccessibleName(QStringLiteral("Remove ") + word_);
    button->setFocusPolicy(Qt::TabFocus);
    button->setFixedSize(12, 12);
    button->setContentPainter([this](QPainter& p, const QRectF& r) {
      SymbolIcon::paint(p, r, "xmark", 8, Theme::secondary(this), QFont::Bold);
    });
    connect(button, &QAbstractButton::clicked, this, [remove = std::move(remove)] { remove(); });
    row->addWidget(button);
  }
  QFont font() const { return Fonts::system(kChipTextSize); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = Theme::ink.in(this);
    fill.setAlphaF(0.07f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    const QRectF r = QRectF(rect());
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(Theme::ink.in(this));
    p.setFont(font());
    p.drawText(QRectF(label_->geometry()), Qt::AlignLeft | Qt::AlignVCenter, word_);
  }

 private:
  QString word_;
  QWidget* label_;
};

}  // namespace

WordListEditor::WordListEditor(std::vector<std::string> words, const QString& placeholder, QWidget* parent)
    : QWidget(parent), words_(std::move(words)) {
  stack_ = new QVBoxLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  stack_->setSpacing(10);
  chips_ = new QWidget(this);
  flow_ = new FlowLayout(6, 6, false, chips_);
  flow_->setContentsMargins(0, 0, 0, 0);
  stack_->addWidget(chips_);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  field_ = new TextField(placeholder, this);
  field_->setAccessibleName(placeholder);
  add_ = new KeyButton(QStringLiteral("Add"), false, this);
  row->addWidget(field_, 1);
  row->addWidget(add_);
  stack_->addLayout(row);
  stack_->addStretch(1);
  auto refreshButton = [this] { add_->setEnabled(!text::trimHorizontal(field_->text().toStdString()).empty()); };
  connect(field_, &QLineEdit::textChanged, this, refreshButton);
  connect(field_, &QLineEdit::returnPressed, this, [this] { add(); });
  connect(add_, &QAbstractButton::clicked, this, [this] { add(); });
  refreshButton();
  rebuildChips();
}

std::vector<std::string> WordListEditor::adding(std::vector<std::string> words, const std::string& typed) {
  for (const std::string& piece : text::split(typed, ",")) {
    const std::string word = text::trimHorizontal(piece);
    if (word.empty() || std::find(words.begin(), words.end(), word) != words.end()) continue;
    words.push_back(word);
  }
  return words;
}

std::vector<std::string> WordListEditor::removing(std::vector<std::string> words, const std::string& word) {
  std::erase(words, word);
  return words;
}

void WordListEditor::setWords(std::vector<std::string> words) {
  if (words == words_) return;
  words_ = std::move(words);
  rebuildChips();
}

void WordListEditor::change(std::vector<std::string> words) {
  if (words == words_) return;
  words_ = std::move(words);
  rebuildChips();
  emit wordsChanged(words_);
}

void WordListEditor::add() {
  if (text::trimHorizontal(field_->text().toStdString()).empty()) return;
  change(adding(words_, field_->text().toStdString()));
  field_->clear();
}

void WordListEditor::rebuildChips() {
  while (QLayoutItem* item = flow_->takeAt(0)) {
    if (QWidget* chip = item->widget()) {
      chip->hide();
      chip->deleteLater();
    }
    delete item;
  }
  for (const std::string& word : words_)
    flow_->addWidget(new WordChip(
        word,
        // After the click has run its course: the chip and its button go.
        [this, word] {
          QMetaObject::invokeMethod(this, [this, word] { change(removing(words_, word)); }, Qt::QueuedConnection);
        },
        chips_));
  chips_->setVisible(!words_.empty());
}

}  // namespace velmo
