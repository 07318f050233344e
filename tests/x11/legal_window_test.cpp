// The Privacy & Legal window in a real X session: the tray's legal items open
// it at their document, a second show switches document and starts the text
// at its top, and a closed window comes back at the frame it had.
#include "app/guides/legal/legal_window_controller.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <QWindow>
#include <set>

#include "app/guides/legal/legal_view.h"
#include "app/look/theme.h"
#include "app/look/window_frame.h"
#include "app/orb/views/markdown_view.h"
#include "app/shell/app_delegate.h"
#include "platform/user_defaults.h"
#include "qt/settings_kit.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

LegalView* viewOf(QWidget* window) { return window ? window->findChild<LegalView*>() : nullptr; }

// The document the window shows, as its sidebar and its text say.
void expectShows(QWidget* window, LegalDocument document) {
  LegalView* view = viewOf(window);
  ASSERT_NE(view, nullptr);
  for (LegalKey* key : view->keys()) {
    EXPECT_EQ(key->isSelected(), key->document() == document) << legal_document::title(key->document());
    EXPECT_EQ(key->isChecked(), key->document() == document);
  }
  // The text goes in by pieces, the first screenful first.
  EXPECT_TRUE(waitUntil([&] { return view->isComplete(); }));
  EXPECT_EQ(view->document()->text(), legal_document::text(document));
}

class LegalWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    UserDefaults::standard().remove(WindowFrame::key(LegalWindowController::frameName).toStdString());
  }
  void TearDown() override {
    if (QWidget* window = controller().window()) window->close();
    waitUntil([] { return controller().window() == nullptr; });
  }
  static LegalWindowController& controller() { return LegalWindowController::shared(); }
};

TEST_F(LegalWindow, TheTraysLegalItemsOpenTheirDocument) {
  ShellServices services;
  services.showLegal = [](LegalDocument document) { LegalWindowController::shared().show(document); };
  AppDelegate delegate(services);
  const std::pair<int, LegalDocument> cases[] = {{0, LegalDocument::privacy},
                                                 {1, LegalDocument::terms},
                                                 {2, LegalDocument::security},
                                                 {3, LegalDocument::openSource},
                                                 {7, LegalDocument::privacy}};
  QWidget* first = nullptr;
  for (const auto& [tag, document] : cases) {
    delegate.openLegal(tag);
    QWidget* window = controller().window();
    ASSERT_NE(window, nullptr) << tag;
    ASSERT_TRUE(waitUntil([&] { return window->isVisible() && window->windowHandle()->isExposed(); })) << tag;
    if (!first) first = window;
    EXPECT_EQ(window, first) << "one window while it is open";
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Privacy & Legal"));
    expectShows(window, document);
    EXPECT_EQ(controller().model().selected(), document);
  }
  EXPECT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == first->windowHandle(); }));
  EXPECT_GE(first->width(), LegalWindowController::kMinimumWidth);
  EXPECT_EQ(first->minimumSize(), QSize(640, 420));
  EXPECT_EQ(first->size(), QSize(820, 640));
}

TEST_F(LegalWindow, ShowingAnotherDocumentSwitchesAndStartsAtItsTop) {
  controller().show(LegalDocument::privacy);
  QWidget* window = controller().window();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
  LegalView* view = viewOf(window);
  QScrollBar* bar = view->scroller()->verticalScrollBar();
  ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0; })) << "the policy is longer than the window";
  bar->setValue(bar->maximum());
  ASSERT_GT(bar->value(), 0);

  controller().show(LegalDocument::terms);
  EXPECT_EQ(controller().window(), window);
  expectShows(window, LegalDocument::terms);
  EXPECT_EQ(bar->value(), 0);
  // Also after the new text's layout has settled.
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->value(), 0);

  // A click on a sidebar key selects its document the same way.
  bar->setValue(bar->maximum());
  view->keys()[2]->click();
  expectShows(window, LegalDocument::security);
  EXPECT_EQ(controller().model().selected(), LegalDocument::security);
  EXPECT_EQ(bar->value(), 0);
}

TEST_F(LegalWindow, AClosedWindowComesBackAtTheSameFrame) {
  controller().show(LegalDocument::privacy);
  QPointer<QWidget> window = controller().window();
  ASSERT_TRUE(waitUntil([&] { return window->isVisible() && window->windowHandle()->isExposed(); }));
  window->setGeometry(QRect(QPoint(123, 97), QSize(700, 500)));
  ASSERT_TRUE(waitUntil([&] { return window->geometry() == QRect(QPoint(123, 97), QSize(700, 500)); }));
  const QRect frame = window->geometry();
  window->close();
  ASSERT_TRUE(waitUntil([&] { return window.isNull() && controller().window() == nullptr; }))
      << "closing drops the window";
  EXPECT_TRUE(WindowFrame::hasSavedFrame(LegalWindowController::frameName));
  EXPECT_EQ(controller().model().selected(), LegalDocument::privacy) << "the model outlives the window";

  controller().show(LegalDocument::openSource);
  QWidget* again = controller().window();
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(waitUntil([&] { return again->isVisible() && again->windowHandle()->isExposed(); }));
  EXPECT_TRUE(waitUntil([&] { return again->geometry() == frame; }))
      << again->geometry().x() << "," << again->geometry().y() << " " << again->width() << "x" << again->height();
  expectShows(again, LegalDocument::openSource);
}

// The open-source notice's licence texts and file lists run wider than the
// column at the window's smallest width: those code blocks show a sideways
// scroll bar under their last line, and it scrolls them.
TEST_F(LegalWindow, WideLicenceLinesShowAScrollBar) {
  controller().show(LegalDocument::openSource);
  QWidget* window = controller().window();
  ASSERT_NE(window, nullptr);
  window->resize(window->minimumSize());
  ASSERT_TRUE(waitUntil([&] { return window->isVisible() && window->windowHandle()->isExposed(); }));
  LegalView* view = viewOf(window);
  ASSERT_TRUE(waitUntil([&] { return view->isComplete(); }));
  QCoreApplication::processEvents();
  int wide = 0;
  QScrollArea* widest = nullptr;
  for (QWidget* block : view->document()->findChildren<QWidget*>(QStringLiteral("codeBlock"))) {
    auto* code = block->findChild<QScrollArea*>();
    ASSERT_NE(code, nullptr);
    QScrollBar* bar = code->horizontalScrollBar();
    if (code->widget()->width() > code->viewport()->width()) {
      ++wide;
      EXPECT_TRUE(bar->isVisibleTo(window)) << wide;
      EXPECT_GT(bar->maximum(), 0) << wide;
      // Under the code, inside the block: the last line stays in sight.
      EXPECT_LE(bar->mapTo(block, QPoint(0, bar->height())).y(), block->height()) << wide;
      EXPECT_GE(code->viewport()->height(), code->widget()->height()) << wide;
      if (!widest || code->widget()->width() > widest->widget()->width()) widest = code;
    } else {
      EXPECT_FALSE(bar->isVisibleTo(window));
    }
  }
  EXPECT_GT(wide, 0) << "no licence line wider than the column";
  ASSERT_NE(widest, nullptr);
  // Its bar takes the code sideways, as a reader with no sideways wheel needs.
  QScrollBar* bar = widest->horizontalScrollBar();
  bar->setValue(bar->maximum());
  EXPECT_LT(widest->widget()->x(), 0);
  // Back at the start, where every line has text to show.
  bar->setValue(0);
  // The picture: the bar under the code's last lines, in both looks; it is
  // drawn there (its handle stands out from its groove), and so is the code
  // above it.
  view->scroller()->ensureWidgetVisible(bar, 0, 120);
  for (const Appearance look : {Appearance::light, Appearance::dark}) {
    Theme::setAppearance(window, look);
    QCoreApplication::processEvents();
    const QImage shot = window->grab().toImage();
    shot.save(testing::picturePath(look == Appearance::dark ? QStringLiteral("legal-scroll-bar-dark.png")
                                                            : QStringLiteral("legal-scroll-bar-light.png")));
    const QRect drawn(bar->mapTo(window, QPoint(0, 0)), bar->size());
    ASSERT_TRUE(shot.rect().contains(drawn)) << "the bar is in sight";
    std::set<QRgb> colours;
    for (int x = drawn.left(); x <= drawn.right(); ++x) colours.insert(shot.pixel(x, drawn.center().y()));
    EXPECT_GE(colours.size(), 2u) << "a bar with a handle";
    const QRect code = QRect(widest->viewport()->mapTo(window, QPoint(0, 0)), widest->viewport()->size()) & shot.rect();
    std::set<QRgb> inked;
    for (int y = code.top(); y <= code.bottom(); y += 2)
      for (int x = code.left(); x <= code.right(); x += 2) inked.insert(shot.pixel(x, y));
    EXPECT_GE(inked.size(), 3u) << "code text above the bar";
  }
  Theme::setAppearance(window, Appearance::light);
}

}  // namespace
}  // namespace velmo::test::x11
