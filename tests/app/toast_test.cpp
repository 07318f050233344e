#include "app/foundation/toast.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <algorithm>

#include "app/foundation/text_inserter.h"
#include "app/guides/legal/my_data.h"
#include "app/look/fonts.h"
#include "app/look/motion.h"
#include "app/quick/snippet_expander.h"
#include "app/shell/app_delegate.h"
#include "platform/microphone_capture.h"

namespace velmo {
namespace VELMO_UNITY_ID {

// A toast of its own per test; the app's is Toast::shared().
class ToastTest : public ::testing::Test {
 protected:
  Toast toast;
};

TEST_F(ToastTest, HideBeforeAnyShowDoesNothing) {
  toast.hide();
  EXPECT_EQ(toast.panel(), nullptr);
  EXPECT_FALSE(toast.isShowing());
}

TEST_F(ToastTest, APanelThatNeverTakesFocusCentredNearTheBottom) {
  toast.show(QStringLiteral("Copied"), QStringLiteral("doc.on.clipboard"));
  QWidget* panel = toast.panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->size(), QSize(420, 64));
  const Qt::WindowFlags flags = panel->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(flags.testFlag(Qt::X11BypassWindowManagerHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::ToolTip);
  EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_EQ(QGuiApplication::focusWindow(), nullptr);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(panel->geometry().center().x(), area.center().x());
  EXPECT_EQ(panel->geometry().bottom() + 1, area.bottom() + 1 - 22);
  // The pill: 40 high, centred in the panel, never wider than the panel.
  EXPECT_EQ(toast.pillRect().height(), 40);
  EXPECT_NEAR(toast.pillRect().center().y(), 32, 0.5);
}

TEST_F(ToastTest, AShowReplacesTheToastInPlaceAndItsTimer) {
  toast.show(QStringLiteral("First"), QStringLiteral("checkmark"), false, 2.0);
  EXPECT_TRUE(toast.hasPendingHide());
  QWidget* panel = toast.panel();
  toast.show(QStringLiteral("Second"), QStringLiteral("mic"), true);
  EXPECT_EQ(toast.panel(), panel);
  EXPECT_EQ(toast.model().text, QStringLiteral("Second"));
  EXPECT_EQ(toast.model().symbol, QStringLiteral("mic"));
  EXPECT_TRUE(toast.model().busy);
  EXPECT_TRUE(toast.isBreathing());
  // No seconds: it stays; the first toast's timer is gone.
  EXPECT_FALSE(toast.hasPendingHide());
  toast.show(QStringLiteral("Third"), QStringLiteral("mic"), false);
  EXPECT_FALSE(toast.isBreathing());
  EXPECT_EQ(toast.generation(), 3);
}

TEST_F(ToastTest, HidesItselfAfterItsSecondsWithAFade) {
  QSignalSpy hidden(&toast, &Toast::hidden);
  toast.show(QStringLiteral("Brief"), QStringLiteral("checkmark"), false, 0.05);
  ASSERT_TRUE(QTest::qWaitFor([&] { return hidden.count() == 1; }, 5000));
  EXPECT_FALSE(toast.panel()->isVisible());
  // The model keeps the last message.
  EXPECT_EQ(toast.model().text, QStringLiteral("Brief"));
  toast.hide();  // already hidden: nothing happens
  EXPECT_EQ(hidden.count(), 1);
}

TEST_F(ToastTest, AShowDuringTheFadeKeepsThePanelUpAtFullOpacity) {
  QSignalSpy hidden(&toast, &Toast::hidden);
  toast.show(QStringLiteral("Old"));
  toast.hide();
  EXPECT_TRUE(toast.isFading());
  toast.show(QStringLiteral("New"));
  EXPECT_FALSE(toast.isFading());
  QTest::qWait(Toast::kFadeMs + 100);
  EXPECT_EQ(hidden.count(), 0);
  EXPECT_TRUE(toast.panel()->isVisible());
  EXPECT_EQ(toast.panel()->windowOpacity(), 1.0);
  EXPECT_EQ(toast.model().text, QStringLiteral("New"));
}

TEST_F(ToastTest, TheActionRunsOnceThenTheToastFades) {
  int runs = 0;
  toast.show(QStringLiteral("Routine finished"), QStringLiteral("checkmark.circle"), false, std::nullopt,
             Toast::Action{QStringLiteral("Open"), [&] { ++runs; }});
  auto* button = toast.panel()->findChild<QAbstractButton*>(QStringLiteral("velmoToastAction"));
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->isVisible());
  EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
  QSignalSpy hidden(&toast, &Toast::hidden);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(runs, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return hidden.count() == 1; }, 5000));
  // Without an action the button is gone.
  toast.show(QStringLiteral("Plain"));
  EXPECT_FALSE(button->isVisible());
}

TEST_F(ToastTest, AnActionMayShowTheNextToast) {
  toast.show(QStringLiteral("Step one"), QStringLiteral("checkmark"), false, std::nullopt,
             Toast::Action{QStringLiteral("Next"), [this] {
                             toast.show(QStringLiteral("Step two"), QStringLiteral("checkmark"), false, std::nullopt,
                                        Toast::Action{QStringLiteral("Done"), [] {}});
                           }});
  auto* button = toast.panel()->findChild<QAbstractButton*>(QStringLiteral("velmoToastAction"));
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(toast.model().text, QStringLiteral("Step two"));
}

TEST_F(ToastTest, LongTextWrapsToTwoLinesThenIsCut) {
  toast.show(QStringLiteral("Short"));
  EXPECT_EQ(toast.lines(), QStringList{QStringLiteral("Short")});
  const QString longText = QStringLiteral(
      "The answer could not be typed into the app you came from, so it waits on the clipboard for you to paste "
      "wherever you like, and this sentence goes on much longer than two lines can hold.");
  toast.show(longText, QStringLiteral("doc.on.clipboard"), false, std::nullopt,
             Toast::Action{QStringLiteral("Open"), [] {}});
  const QStringList lines = toast.lines();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines.at(1).endsWith(QChar(0x2026))) << lines.at(1).toStdString();
  EXPECT_TRUE(longText.startsWith(lines.at(0)));
  EXPECT_GE(toast.pillRect().left(), 0);
  EXPECT_LE(toast.pillRect().right() + 4, 420);
  // Markup is shown as it is.
  toast.show(QStringLiteral("<b>bold</b>"));
  EXPECT_EQ(toast.lines(), QStringList{QStringLiteral("<b>bold</b>")});
}

// A text far longer than two lines (an unknown link of a megabyte, named
// in its toast) is cut to its first 500 characters and "…" before it is
// laid out; the two lines show its start as before. Characters, not bytes
// or UTF-16 units, are counted; one heaped with marks is bounded too.
TEST_F(ToastTest, AHugeTextIsCutBeforeItIsLaidOut) {
  const QString prefix = QStringLiteral("Velmo doesn't know the link velmo://");
  const QString ellipsis(QChar(0x2026));
  const QString flag = QString::fromUtf8("\U0001F1F8\U0001F1EA");
  const QString accent = QString::fromUtf8("\u0301");
  struct Case {
    const char* name;
    QString text;
    QString held;
  };
  const Case cases[] = {
      {"an unknown link of a megabyte", prefix + QString(1 << 20, QLatin1Char('a')) + QLatin1Char('.'),
       prefix + QString(500 - prefix.size(), QLatin1Char('a')) + ellipsis},
      {"500 characters", QString(500, QLatin1Char('b')), QString(500, QLatin1Char('b'))},
      {"501 characters", QString(501, QLatin1Char('b')), QString(500, QLatin1Char('b')) + ellipsis},
      {"flags of two code points each", flag.repeated(600), flag.repeated(500) + ellipsis},
      {"one letter under 200,000 marks", QLatin1Char('a') + accent.repeated(200000),
       QLatin1Char('a') + accent.repeated(3999) + ellipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toast.show(c.text, QStringLiteral("questionmark.circle"), false, 3.0);
    EXPECT_TRUE(toast.model().text == c.held) << toast.model().text.size() << " units held";
    const QStringList lines = toast.lines();
    EXPECT_LE(lines.size(), 2);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(c.held.startsWith(lines.at(0))) << lines.at(0).toStdString();
  }
}

// What the app says in a toast is never cut: each sentence fits the two
// lines, beside its button when it has one.
TEST_F(ToastTest, TheAppsOwnSentencesFitTheirTwoLines) {
  Fonts::installAppFont();
  struct Case {
    QString text;
    QString action;
  };
  const Case cases[] = {
      {QString::fromUtf8(MicrophoneCaptureError::noInput().what()), {}},
      {AppDelegate::problemReportFailureText(), QStringLiteral("Copy Address")},
      // The folder under the home folder, shortened to "~/…".
      {MyData::showFailureText((QDir::homePath() + QStringLiteral("/.local/share/Velmo")).toStdString()),
       QStringLiteral("Copy Path")},
      // Where text that could not be typed went.
      {QString::fromStdString(TextInserter::leftText(TextInserter::Outcome::notTaken, "Xfce Terminal", "The answer")),
       {}},
      {QString::fromStdString(SnippetExpander::notTakenText(";signature", "Xfce Terminal")), {}},
      {QStringLiteral("Copied. The field in LibreOffice Writer is read-only."), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    std::optional<Toast::Action> action;
    if (!c.action.isEmpty()) action = Toast::Action{c.action, [] {}};
    toast.show(c.text, QStringLiteral("exclamationmark.circle"), false, 5.0, action);
    const QStringList lines = toast.lines();
    ASSERT_LE(lines.size(), 2);
    EXPECT_EQ(lines.join(QLatin1Char(' ')), QString(c.text).replace(QLatin1Char('\n'), QLatin1Char(' ')))
        << lines.join(QLatin1Char('|')).toStdString();
  }
}

// A toast that names a place the user has to find shows its whole text, on
// as many lines as it takes: the pill and the panel grow upward from the
// bottom margin, and a path breaks after one of its slashes, never inside a
// name, so the kept file's name shows whole.
TEST_F(ToastTest, AToastThatNamesAPlaceShowsItWhole) {
  Fonts::installAppFont();
  const QString home = QDir::homePath();
  struct Case {
    const char* name;
    std::string keptAs;
    QString fileName;
  };
  const Case cases[] = {
      {"the first copy", (home + "/.config/Velmo/defaults.json.unreadable").toStdString(),
       QStringLiteral("defaults.json.unreadable.")},
      {"the second copy", (home + "/.config/Velmo/defaults.json.unreadable.2").toStdString(),
       QStringLiteral("defaults.json.unreadable.2.")},
      {"outside the home folder, deep",
       "/srv/profiles/a-rather-long-user-name-for-a-shared-machine/settings/Velmo/defaults.json.unreadable.12",
       QStringLiteral("defaults.json.unreadable.12.")},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString text = AppDelegate::unreadableSettingsText(c.keptAs);
    toast.showWhole(text, QStringLiteral("exclamationmark.triangle"), 15.0);
    const QStringList lines = toast.lines();
    EXPECT_GT(lines.size(), 2);
    QString shown = lines.join(QString());
    EXPECT_EQ(shown.remove(QLatin1Char(' ')), QString(text).remove(QLatin1Char(' ')))
        << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.endsWith(c.fileName); }))
        << lines.join(QLatin1Char('|')).toStdString();
    // The pill holds every line and stays in the panel, whose foot keeps
    // its place.
    QWidget* panel = toast.panel();
    EXPECT_GT(toast.pillRect().height(), 40);
    EXPECT_TRUE(QRectF(panel->rect()).contains(toast.pillRect()));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(panel->geometry().bottom() + 1, area.bottom() + 1 - 22);
    // Beside the other pictures of the look, to be looked at.
    const QString pictures = QCoreApplication::applicationDirPath() + QStringLiteral("/look");
    QDir().mkpath(pictures);
    EXPECT_TRUE(panel->grab().toImage().save(pictures + QStringLiteral("/toast-whole-%1.png").arg(++n)));
  }
  // The start's other whole texts: how to mend a lock's file, where what
  // the last quit kept lies.
  const std::string lock = (home + "/.local/share/Velmo.lock").toStdString();
  KeptUnsaved::Report changed;
  changed.changed = {{(home + "/.local/share/Velmo/Memory.json").toStdString(),
                      (home + "/.local/state/Velmo/Unsaved/1-Memory.json").toStdString()}};
  for (const QString& text : {AppDelegate::lockTroubleText({lock, "", "Permission denied", "root", true}),
                              AppDelegate::lockTroubleText({lock, "", "No locks available", "", false}),
                              AppDelegate::keptText(changed)}) {
    SCOPED_TRACE(text.toStdString());
    toast.showWhole(text, QStringLiteral("exclamationmark.triangle"), 15.0);
    QString shown = toast.lines().join(QString());
    EXPECT_EQ(shown.remove(QLatin1Char(' ')), QString(text).remove(QLatin1Char(' ')));
    EXPECT_TRUE(QRectF(toast.panel()->rect()).contains(toast.pillRect()));
    EXPECT_TRUE(toast.panel()->grab().toImage().save(QCoreApplication::applicationDirPath() +
                                                     QStringLiteral("/look/toast-whole-%1.png").arg(++n)));
  }
  // An ordinary toast afterwards is two lines in the panel's own size again.
  toast.show(QStringLiteral("Copied"));
  EXPECT_EQ(toast.panel()->size(), QSize(420, 64));
  EXPECT_EQ(toast.pillRect().height(), 40);
}

}  // namespace
}  // namespace velmo
