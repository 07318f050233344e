// Editing a remembered fact in the settings window on a real desktop, as a
// user does: click the fact, type, click another page. The edit is in the
// memory file, and the fact shows it when the user comes back; a long paste
// is kept whole. Forgetting facts with the keyboard, a key pressed or held,
// forgets one fact a key and leaves the keyboard where no key replaces text.
#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>

#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/search/memory_section.h"
#include "app/search/memory_store.h"
#include "app/settings/agent_settings.h"
#include "app/settings/settings_window.h"
#include "keyboard_helpers.h"
#include "pointer_helpers.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

SidebarKey* keyOf(SettingsRoot& root, const QString& title) {
  for (SidebarKey* key : root.sidebarKeys())
    if (key->title() == title) return key;
  return nullptr;
}

// The memory's first fact's line on the page shown now.
QLineEdit* firstFact(SettingsRoot& root) {
  auto* page = root.pageView() ? root.pageView()->findChild<AgentSettings*>() : nullptr;
  if (!page || !page->memory() || page->memory()->rows().empty()) return nullptr;
  return page->memory()->rows().front().text;
}

// Which widget each press went to first (the one under the pointer).
class PressTarget : public QObject {
 public:
  PressTarget() { qApp->installEventFilter(this); }
  ~PressTarget() override { qApp->removeEventFilter(this); }
  QPointer<QWidget> target;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress && !target) target = qobject_cast<QWidget*>(watched);
    return false;
  }
};

::testing::AssertionResult clickOn(QWidget* widget) {
  // The page scrolls: the widget comes into sight first, once laid out.
  QScrollArea* scroller = nullptr;
  for (QWidget* up = widget->parentWidget(); up && !scroller; up = up->parentWidget())
    scroller = qobject_cast<QScrollArea*>(up);
  // Rows of the page may still be opening: the widget stands still first.
  const auto moving = [&] {
    for (const QAbstractAnimation* a : widget->window()->findChildren<QAbstractAnimation*>())
      if (a->state() == QAbstractAnimation::Running) return true;
    return false;
  };
  // A page just shown is laid out again once its scroll bar comes (the page
  // narrows, its captions wrap taller): the pointer is brought to where Qt
  // has the widget, and a press that still went elsewhere is made again, as
  // a hand on the mouse would.
  std::string landed = "nothing";
  for (int attempt = 0; attempt < 3; ++attempt) {
    const bool inSight = waitUntil([&] {
      if (moving()) return false;
      if (scroller) scroller->ensureWidgetVisible(widget);
      return widget->isVisible() && widget->visibleRegion().contains(widget->rect().center());
    });
    if (!inSight) return ::testing::AssertionFailure() << "the widget never came into sight";
    if (auto over = pointAt(widget); !over) return over;
    PressTarget press;
    if (run({"xdotool", "click", "1"}).status != 0) return ::testing::AssertionFailure() << "xdotool click failed";
    if (!waitUntil([&] { return !press.target.isNull(); })) return ::testing::AssertionFailure() << "no press came";
    if (press.target == widget || widget->isAncestorOf(press.target)) return ::testing::AssertionSuccess();
    landed = press.target->metaObject()->className();
  }
  return ::testing::AssertionFailure() << "every press went to " << landed;
}

::testing::AssertionResult openPage(SettingsRoot& root, const QString& title) {
  SidebarKey* key = keyOf(root, title);
  if (!key) return ::testing::AssertionFailure() << "no sidebar key " << title.toStdString();
  if (auto clicked = clickOn(key); !clicked) return clicked;
  if (!waitUntil([&] { return root.page().title == title && root.pageView() != nullptr; }))
    return ::testing::AssertionFailure() << title.toStdString() << " did not open";
  return ::testing::AssertionSuccess();
}

// Where the keyboard went instead, for a failure's message.
std::string focusReport(QWidget& window, QWidget* wanted) {
  const QWidget* focus = QApplication::focusWidget();
  const QPoint at = wanted->mapTo(&window, wanted->rect().center());
  return std::string("the keyboard is at ") + (focus ? focus->metaObject()->className() : "nothing") +
         "; clicked at " + std::to_string(at.x()) + "," + std::to_string(at.y()) + " of the window";
}

std::string memoryFile() {
  MemoryStore::shared().waitForWrites();
  std::ifstream in(MemoryStore::shared().file());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The Agent page in a settings window of its own, active, with these facts
// remembered.
class DesktopSettingsMemory : public ::testing::Test {
 protected:
  void show(std::initializer_list<const char*> facts) {
    Fonts::installAppFont();
    AppSettings::shared().setMemoryEnabled(true);
    MemoryStore::shared().setItems({});
    for (const char* fact : facts) MemoryStore::shared().add(fact);
    model_.setSelected(SettingsPage::agentTitle);
    root_ = std::make_unique<SettingsRoot>(model_, AppSettings::shared());
    root_->setWindowTitle(QStringLiteral("Memory Settings"));
    root_->resize(820, 640);
    root_->show();
    const auto window = static_cast<Window>(root_->winId());
    ASSERT_TRUE(waitUntil([&] { return findWindow("Memory Settings") == window; }, 20s));
    ASSERT_TRUE(waitUntil([&] { return activate(window); }, 30s));
  }

  SettingsModel model_;
  std::unique_ptr<SettingsRoot> root_;
};

TEST_F(DesktopSettingsMemory, AnEditIsKeptWhenTheUserGoesToAnotherPage) {
  ASSERT_NO_FATAL_FAILURE(show({"I live in Ghent"}));
  SettingsRoot& root = *root_;
  MemoryStore& memory = MemoryStore::shared();

  // Click the fact, type over it, then click another page.
  QLineEdit* fact = firstFact(root);
  ASSERT_NE(fact, nullptr);
  ASSERT_TRUE(clickOn(fact));
  ASSERT_TRUE(waitUntil([&] { return fact->hasFocus(); })) << focusReport(root, fact);
  ASSERT_EQ(run({"xdotool", "key", "--clearmodifiers", "ctrl+a"}).status, 0);
  ASSERT_EQ(run({"xdotool", "type", "--delay", "5", "I live in Bruges"}).status, 0);
  ASSERT_TRUE(waitUntil([&] { return fact->text() == QStringLiteral("I live in Bruges"); })) << fact->text().toStdString();
  ASSERT_TRUE(openPage(root, SettingsPage::generalTitle));
  ASSERT_EQ(memory.items().size(), 1u);
  EXPECT_EQ(memory.items()[0].text, "I live in Bruges");
  EXPECT_NE(memoryFile().find("I live in Bruges"), std::string::npos);

  // Back on the page, the fact reads as it was left.
  ASSERT_TRUE(openPage(root, SettingsPage::agentTitle));
  ASSERT_TRUE(waitUntil([&] { return firstFact(root) != nullptr; }));
  fact = firstFact(root);
  EXPECT_EQ(fact->text().toStdString(), "I live in Bruges");

  // A 100 KB paste into the fact is kept whole.
  QString pasted;
  while (pasted.size() < 100'000) pasted += QStringLiteral("Minutes of the planning meeting, part %1. ").arg(pasted.size());
  pasted = pasted.trimmed();
  QGuiApplication::clipboard()->setText(pasted);
  ASSERT_TRUE(clickOn(fact));
  ASSERT_TRUE(waitUntil([&] { return fact->hasFocus(); })) << focusReport(root, fact);
  ASSERT_EQ(run({"xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+v"}).status, 0);
  ASSERT_TRUE(waitUntil([&] { return fact->text().size() == pasted.size(); })) << fact->text().size();
  ASSERT_TRUE(openPage(root, SettingsPage::generalTitle));
  ASSERT_EQ(memory.items().size(), 1u);
  EXPECT_EQ(memory.items()[0].text, pasted.toStdString());
  EXPECT_NE(memoryFile().find(pasted.right(200).toStdString()), std::string::npos);
}

std::vector<std::string> factTexts() {
  std::vector<std::string> texts;
  for (const MemoryStore::Item& item : MemoryStore::shared().items()) texts.push_back(item.text);
  return texts;
}

// "Forget this" by the keyboard: a Space forgets one fact and leaves the
// keyboard in the line of the fact now in its place, its text not selected
// (never on that fact's "Forget this", one key away from forgetting it too,
// nor with its text selected for the next key to replace); a Space held on
// a "Forget this" for a second and a half forgets that one fact only, what
// it types in the next line is no change to that fact; the last fact's
// leaves the keyboard in the add field, whose half-typed text is kept as it
// was.
TEST_F(DesktopSettingsMemory, ForgettingByKeyboardForgetsOneFactAKeyAndSelectsNoText) {
  ASSERT_NO_FATAL_FAILURE(show({"I live in Ghent", "My manager is Mirel", "I drink tea", "My bike is blue"}));
  SettingsRoot& root = *root_;
  auto* page = root.pageView()->findChild<AgentSettings*>();
  ASSERT_NE(page, nullptr);
  MemorySection* section = page->memory();
  const auto row = [&](const std::string& text) -> const MemorySection::Row* {
    for (const MemorySection::Row& r : section->rows())
      if (r.text->text().trimmed().toStdString() == text) return &r;
    return nullptr;
  };
  const auto focusIsOn = [&](const std::string& fact) -> bool {
    const MemorySection::Row* r = row(fact);
    return r != nullptr && QApplication::focusWidget() == static_cast<QWidget*>(r->remove);
  };
  const auto focusInLine = [&](const std::string& fact) -> bool {
    const MemorySection::Row* r = row(fact);
    return r != nullptr && QApplication::focusWidget() == static_cast<QWidget*>(r->text);
  };
  const auto focusName = [] {
    QWidget* focus = QApplication::focusWidget();
    const auto* line = qobject_cast<QLineEdit*>(focus);
    return named(focus) + (line ? " \"" + line->text().toStdString() + "\" selecting \"" +
                                      line->selectedText().toStdString() + "\""
                                : std::string());
  };

  // Tab from the first fact's line to its "Forget this"; one Space.
  ASSERT_TRUE(clickOn(row("I live in Ghent")->text));
  ASSERT_EQ(run({"xdotool", "key", "Tab"}).status, 0);
  ASSERT_TRUE(waitUntil([&] { return focusIsOn("I live in Ghent"); })) << focusName();
  ASSERT_EQ(run({"xdotool", "key", "space"}).status, 0);
  ASSERT_TRUE(keysHandled());
  EXPECT_EQ(factTexts(), (std::vector<std::string>{"My manager is Mirel", "I drink tea", "My bike is blue"}));
  EXPECT_TRUE(focusInLine("My manager is Mirel")) << focusName();
  for (const MemorySection::Row& r : section->rows()) EXPECT_FALSE(r.text->hasSelectedText()) << named(r.text);

  // Tab on to its "Forget this" and hold Space there: one more fact goes.
  ASSERT_EQ(run({"xdotool", "key", "Tab"}).status, 0);
  ASSERT_TRUE(waitUntil([&] { return focusIsOn("My manager is Mirel"); })) << focusName();
  KeyPresses presses(Qt::Key_Space);
  ASSERT_EQ(holdKey("space", "1.5"), 0);
  ASSERT_TRUE(keysHandled());
  EXPECT_GE(presses.count, 10) << "the server did not repeat the key";
  EXPECT_EQ(factTexts(), (std::vector<std::string>{"I drink tea", "My bike is blue"}));
  EXPECT_TRUE(focusInLine("I drink tea")) << focusName();

  // The last fact's "Forget this": the keyboard goes on to the add field.
  section->addField()->setText(QStringLiteral("I like"));
  ASSERT_TRUE(clickOn(row("My bike is blue")->text));
  ASSERT_EQ(run({"xdotool", "key", "Tab", "space"}).status, 0);
  ASSERT_TRUE(keysHandled());
  EXPECT_EQ(factTexts(), (std::vector<std::string>{"I drink tea"}));
  EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(section->addField())) << focusName();
  ASSERT_EQ(run({"xdotool", "type", " jazz"}).status, 0);
  ASSERT_TRUE(keysHandled());
  EXPECT_EQ(section->addField()->text().toStdString(), "I like jazz");
  EXPECT_EQ(memoryFile().find("Ghent"), std::string::npos);
  EXPECT_NE(memoryFile().find("I drink tea"), std::string::npos);
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo::test::x11
