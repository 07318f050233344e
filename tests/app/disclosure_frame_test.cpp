// A disclosure frame lays its editor out at the editor's whole height for
// its width and shows the asked part of it, also after what the editor
// holds grows or shrinks while it shows.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <cmath>

#include "app/automation/settings_rows.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

TEST(DisclosureFrame, FollowsItsEditorGrowingAndShrinking) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* editor = new QWidget;
  auto* fields = new QVBoxLayout(editor);
  // As a record row's: the frame alone sizes the editor.
  fields->setSizeConstraint(QLayout::SetNoConstraint);
  auto* note = new QLabel(QStringLiteral("A short note."));
  note->setWordWrap(true);
  fields->addWidget(note);
  fields->addWidget(new QLineEdit);
  // A part of the editor that grows and shrinks (a list of files, fields
  // a choice brings in).
  auto* more = new QWidget;
  fields->addWidget(more);
  auto* frame = new DisclosureFrame(editor);
  column->addWidget(frame);
  column->addStretch(1);
  window.resize(300, 900);
  window.show();
  const auto whole = [editor] { return editor->heightForWidth(editor->width()); };
  const QString longNote = QStringLiteral("A note that runs on over many lines of the editor. ").repeated(12);
  const struct {
    const char* name;
    QString note;
    int more;
    qreal fraction;
  } steps[] = {
      {"open", QStringLiteral("A short note."), 10, 1.0},
      {"grown while open", QStringLiteral("A short note."), 300, 1.0},
      {"half open, grown", QStringLiteral("A short note."), 500, 0.5},
      {"shrunk while half open", QStringLiteral("A short note."), 40, 0.5},
      {"its text grown", longNote, 40, 1.0},
      {"its text shrunk", QStringLiteral("Short again."), 40, 1.0},
      {"closed", QStringLiteral("Short again."), 40, 0.0},
      {"open, grown while closed", longNote, 200, 1.0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    note->setText(step.note);
    more->setFixedHeight(step.more);
    frame->setFraction(step.fraction);
    ASSERT_TRUE(testing::waitUntil([&] {
      return editor->height() == whole() && frame->height() == int(std::lround(whole() * step.fraction));
    })) << "editor " << editor->height() << " of " << whole() << ", frame " << frame->height();
    EXPECT_EQ(editor->y(), 0) << "the editor's top is what shows";
  }
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo
