// Which widgets a held key's repeats are kept from: every control (a button,
// a switch, a list, a plain widget) for the keys that act; a field types its
// repeats, but for Return and Enter in a single-line field, which only act.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>

#include "app/look/handheld_toggle.h"
#include "app/look/held_keys.h"

namespace velmo {
namespace VELMO_UNITY_ID {

TEST(HeldKeys, RepeatsAreKeptFromControlsAndFromSingleLineFieldsReturn) {
  QLineEdit line;
  QPlainTextEdit plain;
  QTextEdit rich;
  QTextEdit readOnly;
  readOnly.setReadOnly(true);
  QSpinBox spin;
  QPushButton button;
  HandheldToggle toggle(QStringLiteral("Play sounds"));
  QListWidget list;
  QWidget plainWidget;
  struct Case {
    const char* name;
    const QWidget* widget;
    bool acting;  // Space, Select, Delete, Backspace
    bool returning;  // Return, Enter
  };
  const Case cases[] = {
      {"a single-line field", &line, false, true},
      {"a plain text editor", &plain, false, false},
      {"a rich text editor", &rich, false, false},
      {"a read-only text view", &readOnly, false, false},
      {"a spin box", &spin, false, false},
      {"a push button", &button, true, true},
      {"a switch", &toggle, true, true},
      {"a list", &list, true, true},
      {"a plain widget", &plainWidget, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const int key : {Qt::Key_Space, Qt::Key_Select, Qt::Key_Delete, Qt::Key_Backspace})
      EXPECT_EQ(HeldKeys::keepsRepeatsFrom(key, c.widget), c.acting) << key;
    for (const int key : {Qt::Key_Return, Qt::Key_Enter})
      EXPECT_EQ(HeldKeys::keepsRepeatsFrom(key, c.widget), c.returning) << key;
    // Moving and typing repeat everywhere.
    for (const int key : {Qt::Key_Down, Qt::Key_Right, Qt::Key_PageDown, Qt::Key_A, Qt::Key_Tab})
      EXPECT_FALSE(HeldKeys::keepsRepeatsFrom(key, c.widget)) << key;
  }
  EXPECT_FALSE(HeldKeys::keepsRepeatsFrom(Qt::Key_Space, nullptr));
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo
