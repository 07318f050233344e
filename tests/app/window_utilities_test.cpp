#include "app/look/window_utilities.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QTest>
#include <QWidget>

namespace velmo {
namespace VELMO_UNITY_ID {

TEST(WindowDragArea, ADragMovesTheWindowAndReportsItsEndOnce) {
  QWidget window(nullptr, Qt::FramelessWindowHint | Qt::Tool);
  window.setGeometry(100, 100, 300, 200);
  auto* handle = new QWidget(&window);
  handle->setGeometry(0, 0, 300, 30);
  int moved = 0;
  WindowDragArea::install(handle, true, [&] { ++moved; });
  EXPECT_EQ(handle->cursor().shape(), Qt::OpenHandCursor);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QPoint start = window.pos();
  QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseMove(handle, QPoint(60, 40));
  EXPECT_EQ(handle->cursor().shape(), Qt::ClosedHandCursor);
  QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(60, 40));
  EXPECT_EQ(window.pos(), start + QPoint(50, 30));
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(handle->cursor().shape(), Qt::OpenHandCursor);
  // A click without a move is no drag.
  QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(moved, 1);
}

TEST(WindowDragArea, WithoutTheHandTheCursorStaysAsItWas) {
  QWidget region;
  WindowDragArea::install(&region, false);
  EXPECT_FALSE(region.testAttribute(Qt::WA_SetCursor));
}

class RefusingWindow : public QWidget {
 public:
  bool refuse = true;

 protected:
  void closeEvent(QCloseEvent* e) override {
    if (refuse) e->ignore();
  }
};

TEST(WindowClose, RunsEachRegistrationOnceOnTheFirstClose) {
  RefusingWindow window;
  int first = 0;
  int second = 0;
  WindowClose::whenClosed(&window, [&] { ++first; });
  WindowClose::whenClosed(&window, [&] { ++second; });
  window.show();
  // Hiding is not closing, and a refused close does not count.
  window.hide();
  window.show();
  window.close();
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(first + second, 0);
  window.refuse = false;
  window.close();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  window.show();
  window.close();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

}  // namespace
}  // namespace velmo
