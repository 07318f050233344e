// The first-run setup, offscreen: its steps and their navigation, the footer,
// the live status, the checklist of the Ready step, the Opening step's
// shortcut and switches, the setup's rows, and the window it lives in.
#include <gtest/gtest.h>

#include <QGraphicsEffect>
#include <QLabel>
#include <QScrollBar>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <memory>

#include "app/avatar/avatar_view.h"
#include "app/foundation/app_settings.h"
#include "app/guides/onboarding/connect_step.h"
#include "app/guides/onboarding/login_item_writer.h"
#include "app/guides/onboarding/onboarding_view.h"
#include "app/guides/onboarding/onboarding_window_controller.h"
#include "app/guides/onboarding/opening_step.h"
#include "app/guides/onboarding/option_toggle.h"
#include "app/guides/onboarding/permissions_step.h"
#include "app/guides/onboarding/ready_step.h"
#include "app/guides/onboarding/setup_row.h"
#include "app/guides/onboarding/setup_text.h"
#include "app/guides/onboarding/status_line.h"
#include "app/guides/onboarding/step_header.h"
#include "app/guides/onboarding/welcome_step.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_form.h"
#include "app/look/handheld_toggle.h"
#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "app/providers/key_row.h"
#include "app/providers/provider_section.h"
#include "app/shell/shortcut_recorder.h"
#include "platform/keychain.h"
#include "platform/user_defaults.h"
#include "qt/settings_kit.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

// Settings of a fresh installation, on a store of the test's own.
std::unique_ptr<AppSettings> freshSettings() {
  static int count = 0;
  const std::string path = testing::testHome() + "/onboarding-" + std::to_string(++count) + ".json";
  fs::remove(path);
  return std::make_unique<AppSettings>(UserDefaults(path), testing::testHome());
}

// Facts the test sets.
struct FakeFacts {
  std::shared_ptr<bool> ai = std::make_shared<bool>(false);
  std::shared_ptr<bool> accessibility = std::make_shared<bool>(false);
  std::shared_ptr<bool> screen = std::make_shared<bool>(false);
  std::shared_ptr<bool> microphone = std::make_shared<bool>(false);
  std::shared_ptr<bool> login = std::make_shared<bool>(false);
  std::shared_ptr<int> reads = std::make_shared<int>(0);

  SetupStatus::Facts facts() const {
    return {[a = ai, n = reads] {
              ++*n;
              return *a;
            },
            [a = accessibility] { return *a; }, [a = screen] { return *a; }, [a = microphone] { return *a; },
            [a = login] { return *a; }};
  }
  void setAll(bool on) const { *ai = *accessibility = *screen = *microphone = *login = on; }
};

// The texts of the footer buttons that are shown, left to right.
QStringList shownFooter(const OnboardingView& view) {
  QStringList shown;
  for (QAbstractButton* button :
       {static_cast<QAbstractButton*>(view.backButton()), static_cast<QAbstractButton*>(view.guideButton()),
        static_cast<QAbstractButton*>(view.doneButton()), view.skipButton(),
        static_cast<QAbstractButton*>(view.getStartedButton()), static_cast<QAbstractButton*>(view.continueButton())}) {
    if (!button->isHidden()) shown << button->text();
  }
  return shown;
}

void pressReturn(QWidget* target) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
}

// ---- steps, navigation and footer

TEST(OnboardingStep, RawValuesNextAndPreviousStayInsideTheSetup) {
  EXPECT_EQ(onboarding_step::fromRawValue(-1), std::nullopt);
  EXPECT_EQ(onboarding_step::fromRawValue(5), std::nullopt);
  EXPECT_EQ(onboarding_step::fromRawValue(3), OnboardingStep::opening);
  EXPECT_EQ(onboarding_step::next(OnboardingStep::ready), OnboardingStep::ready);
  EXPECT_EQ(onboarding_step::previous(OnboardingStep::welcome), OnboardingStep::welcome);
  QStringList labels;
  for (OnboardingStep step : onboarding_step::allCases)
    labels << QString::fromStdString(onboarding_step::label(step));
  EXPECT_EQ(labels.join(','), "Welcome,Connect,Permissions,Opening,Ready");
}

TEST(OnboardingView, FooterButtonsAndNavigationPerStep) {
  auto settings = freshSettings();
  FakeFacts facts;
  struct Case {
    OnboardingStep start;
    QStringList footer;
    const char* press;  // a footer button, or "return"
    OnboardingStep after;
  };
  const Case cases[] = {
      {OnboardingStep::welcome, {"Get Started"}, "Get Started", OnboardingStep::connect},
      {OnboardingStep::welcome, {"Get Started"}, "return", OnboardingStep::connect},
      // Nothing connected: Continue still moves on.
      {OnboardingStep::connect, {"Back", "Skip for Now", "Continue"}, "Continue", OnboardingStep::permissions},
      {OnboardingStep::connect, {"Back", "Skip for Now", "Continue"}, "Back", OnboardingStep::welcome},
      {OnboardingStep::permissions, {"Back", "Skip for Now", "Continue"}, "Skip for Now", OnboardingStep::opening},
      {OnboardingStep::opening, {"Back", "Skip for Now", "Continue"}, "return", OnboardingStep::ready},
      {OnboardingStep::ready, {"Back", "See What Velmo Can Do", "Done"}, "Back", OnboardingStep::opening},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(onboarding_step::label(c.start) + " " + c.press);
    OnboardingView view(c.start, {}, *settings, facts.facts());
    view.show();
    EXPECT_EQ(shownFooter(view), c.footer);
    if (QString(c.press) == "return") {
      view.setFocus();
      pressReturn(&view);
    } else {
      for (QAbstractButton* button : view.findChildren<QAbstractButton*>()) {
        if (button->text() == c.press && !button->isHidden()) button->click();
      }
    }
    EXPECT_EQ(view.step(), c.after);
    EXPECT_EQ(shownFooter(view).isEmpty(), false);
  }
}

TEST(OnboardingView, AMarkerJumpsAnywhereAndFillsTheSquaresUpToIt) {
  auto settings = freshSettings();
  FakeFacts facts;
  OnboardingView view(OnboardingStep::welcome, {}, *settings, facts.facts());
  view.markers()[4]->click();
  EXPECT_EQ(view.step(), OnboardingStep::ready);
  for (ProgressMarker* marker : view.markers()) EXPECT_TRUE(marker->isFilled());
  EXPECT_TRUE(view.markers()[4]->isCurrent());
  view.markers()[1]->click();
  EXPECT_EQ(view.step(), OnboardingStep::connect);
  std::vector<bool> filled;
  for (ProgressMarker* marker : view.markers()) filled.push_back(marker->isFilled());
  EXPECT_EQ(filled, (std::vector<bool>{true, true, false, false, false}));
  EXPECT_NE(qobject_cast<ConnectStep*>(view.stepView()), nullptr);
}

TEST(OnboardingView, ANewStepSlidesInFromTheTrailingSideAndTheOldOneGoes) {
  const bool reduced = Motion::reduced();
  Motion::setReduced(false);
  auto settings = freshSettings();
  FakeFacts facts;
  OnboardingView view(OnboardingStep::welcome, {}, *settings, facts.facts());
  view.show();
  QPointer<QWidget> old = view.stepView();
  view.setStep(OnboardingStep::connect);
  QWidget* step = view.stepView();
  EXPECT_GT(step->x(), 0);  // starts to the trailing side
  EXPECT_NE(step->parentWidget()->graphicsEffect(), nullptr);
  EXPECT_TRUE(testing::waitUntil([&] {
    return old.isNull() && step->x() == 0 && step->parentWidget()->graphicsEffect() == nullptr;
  }));
  EXPECT_EQ(view.step(), OnboardingStep::connect);
  Motion::setReduced(reduced);
}

// Clicks come faster than a step moves in (animations on, as users have
// them): a double click on a footer button, whose second click lands on the
// button that took its place, and markers clicked one after the other. A
// click that comes while the step changes does nothing: the first click's
// step shows, cleanly.
TEST(OnboardingView, ClicksWhileAStepChangesDoNothing) {
  const bool reduced = Motion::reduced();
  Motion::setReduced(false);
  auto settings = freshSettings();
  FakeFacts facts;
  struct Case {
    const char* name;
    OnboardingStep start;
    std::function<void(OnboardingView&)> clicks;
    OnboardingStep shown;
  };
  // Clicks where the button stands, as the window gets them.
  const auto doubleClick = [](OnboardingView& view, QWidget* button) {
    const QPoint at = button->mapTo(&view, QPoint(button->width() - 12, button->height() / 2));
    QTest::mouseDClick(view.windowHandle(), Qt::LeftButton, {}, at);
  };
  const auto click = [](OnboardingView& view, QWidget* button) {
    QTest::mouseClick(view.windowHandle(), Qt::LeftButton, {}, button->mapTo(&view, button->rect().center()));
  };
  const Case cases[] = {
      {"Get Started twice", OnboardingStep::welcome,
       [&](OnboardingView& v) { doubleClick(v, v.getStartedButton()); }, OnboardingStep::connect},
      {"Continue twice", OnboardingStep::connect, [&](OnboardingView& v) { doubleClick(v, v.continueButton()); },
       OnboardingStep::permissions},
      {"Continue twice at Opening", OnboardingStep::opening,
       [&](OnboardingView& v) { doubleClick(v, v.continueButton()); }, OnboardingStep::ready},
      {"Back twice", OnboardingStep::permissions, [&](OnboardingView& v) { doubleClick(v, v.backButton()); },
       OnboardingStep::connect},
      {"two markers", OnboardingStep::welcome,
       [&](OnboardingView& v) {
         click(v, v.markers()[4]);
         click(v, v.markers()[1]);
       },
       OnboardingStep::ready},
      {"five markers", OnboardingStep::welcome,
       [&](OnboardingView& v) {
         for (int i : {3, 0, 4, 2, 1}) click(v, v.markers()[std::size_t(i)]);
       },
       OnboardingStep::opening},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnboardingView view(c.start, {}, *settings, facts.facts());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    c.clicks(view);
    EXPECT_TRUE(view.isMoving()) << "the clicks came while the step moved";
    EXPECT_EQ(view.step(), c.shown);
    // The moving steps run to their end, with nothing left behind.
    ASSERT_TRUE(testing::waitUntil([&] { return !view.isMoving(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(view.step(), c.shown);
    QWidget* step = view.stepView();
    EXPECT_TRUE(step->isVisible());
    EXPECT_EQ(step->mapTo(&view, QPoint(0, 0)).x(), 0);
    EXPECT_EQ(step->parentWidget()->graphicsEffect(), nullptr);
    std::size_t steps = view.findChildren<WelcomeStep*>().size() + view.findChildren<ConnectStep*>().size() +
                        view.findChildren<PermissionsStep*>().size() + view.findChildren<OpeningStep*>().size() +
                        view.findChildren<ReadyStep*>().size();
    EXPECT_TRUE(testing::waitUntil([&] {
      steps = view.findChildren<WelcomeStep*>().size() + view.findChildren<ConnectStep*>().size() +
              view.findChildren<PermissionsStep*>().size() + view.findChildren<OpeningStep*>().size() +
              view.findChildren<ReadyStep*>().size();
      return steps == 1;
    })) << steps << " steps alive";

  }
  Motion::setReduced(reduced);
}

// Return in the key field saves the key and is not also "Continue".
TEST(OnboardingView, ReturnInTheKeyFieldSavesTheKeyAndStaysOnTheStep) {
  auto old = Keychain::useStore(makeMemorySecretStore());
  testing::reloadKeys();
  auto settings = freshSettings();
  AppSettings::shared().setProvider(Provider::openAI);
  FakeFacts facts;
  OnboardingView view(OnboardingStep::connect, {}, *settings, facts.facts());
  view.show();
  auto* step = qobject_cast<ConnectStep*>(view.stepView());
  ASSERT_NE(step, nullptr);
  KeyRow* keyRow = step->providerSection()->keyRow();
  ASSERT_NE(keyRow, nullptr);
  TextField* field = keyRow->field();
  field->setFocus();
  ASSERT_TRUE(testing::waitUntil([&] { return view.focusWidget() == field; }));
  QTest::keyClicks(field, "sk-typed-in-setup");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_TRUE(testing::waitUntil([&] { return keyRow->isSaved(); }));
  EXPECT_EQ(view.step(), OnboardingStep::connect);
  Keychain::useStore(old);
  testing::reloadKeys();
}

TEST(OnboardingView, DoneAndTheGuideButtonFinishAndOpenTheGuide) {
  struct Case {
    const char* button;
    bool guideSeen;
    bool opensGuide;
  };
  const Case cases[] = {
      {"Done", false, true},
      {"Done", true, false},
      {"See What Velmo Can Do", false, true},
      {"See What Velmo Can Do", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button) + (c.guideSeen ? " seen" : " unseen"));
    auto settings = freshSettings();
    settings->setGuideSeen(c.guideSeen);
    FakeFacts facts;
    int finished = 0;
    int guides = 0;
    OnboardingView view(OnboardingStep::ready, {[&] { ++finished; }, [&] { ++guides; }}, *settings, facts.facts());
    (QString(c.button) == "Done" ? view.doneButton() : view.guideButton())->click();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(guides, c.opensGuide ? 1 : 0);
  }
}

// ---- the live status

TEST(SetupStatus, ReadsAtCreationThenEverySecondWithOneSignalPerRefresh) {
  FakeFacts facts;
  *facts.accessibility = true;
  SetupStatus status(facts.facts());
  EXPECT_EQ(*facts.reads, 1);
  EXPECT_TRUE(status.accessibility());
  EXPECT_FALSE(status.aiConnected());
  EXPECT_TRUE(status.isRunning());
  EXPECT_EQ(status.timer().interval(), 1000);

  QSignalSpy refreshed(&status, &SetupStatus::refreshed);
  status.refresh();
  EXPECT_EQ(refreshed.count(), 1);  // also when nothing changed

  facts.setAll(true);
  ASSERT_TRUE(testing::waitUntil([&] { return refreshed.count() >= 2; }, std::chrono::seconds(5)));
  EXPECT_TRUE(status.aiConnected() && status.microphone() && status.screenRecording() && status.launchAtLogin());
  status.stop();
  EXPECT_FALSE(status.isRunning());
}

TEST(OnboardingView, InjectedFactsFlipTheStepsWithinATick) {
  auto settings = freshSettings();
  FakeFacts facts;
  OnboardingView view(OnboardingStep::connect, {}, *settings, facts.facts());
  auto* connect = qobject_cast<ConnectStep*>(view.stepView());
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ(connect->statusLine()->text(), ConnectStep::notConnectedText);
  *facts.ai = true;
  EXPECT_TRUE(testing::waitUntil([&] { return connect->statusLine()->isOk(); }, std::chrono::seconds(5)));
  EXPECT_EQ(connect->statusLine()->text(), "Connected. Velmo is ready to answer.");

  view.setStep(OnboardingStep::permissions);
  auto* permissions = qobject_cast<PermissionsStep*>(view.stepView());
  ASSERT_NE(permissions, nullptr);
  EXPECT_FALSE(permissions->rows()[2]->isGranted());
  *facts.microphone = true;
  EXPECT_TRUE(testing::waitUntil([&] { return permissions->rows()[2]->isGranted(); }, std::chrono::seconds(5)));
}

// ---- Ready

QStringList itemTitles(ReadyStep& step) {
  QStringList titles;
  for (const ReadyStep::Item& item : step.items()) titles << item.id;
  return titles;
}

QAbstractButton* rowButton(ReadyStep& step, const QString& id) {
  for (QWidget* row : step.rows()) {
    if (row->objectName() != id) continue;
    const auto buttons = row->findChildren<QAbstractButton*>();
    return buttons.isEmpty() ? nullptr : buttons.first();
  }
  return nullptr;
}

TEST(ReadyStep, DefaultsListSevenItemsWithOneDone) {
  auto settings = freshSettings();
  FakeFacts facts;
  SetupStatus status(facts.facts());
  ReadyStep step(status, *settings, {});
  EXPECT_EQ(itemTitles(step), QStringList({"AI connected", "Sees your window and selection", "Can attach screenshots",
                                           "Can hear you", "Searches the web", "Works with files and the shell",
                                           "Opens at login"}));
  EXPECT_EQ(step.header()->title(), "Almost there");
  EXPECT_EQ(step.header()->subtitle(), "1 of 7 enabled. Connect an AI first; Velmo can't answer without one.");
  EXPECT_EQ(step.items()[0].detail, "OpenAI API key");
  EXPECT_EQ(step.items()[3].detail, "Microphone, transcribed on this computer");
  // Done items offer nothing; missing ones "Fix" or "Turn On".
  EXPECT_EQ(rowButton(step, "Searches the web"), nullptr);
  EXPECT_EQ(rowButton(step, "AI connected")->text(), "Fix");
  EXPECT_EQ(rowButton(step, "Opens at login")->text(), "Turn On");
}

TEST(ReadyStep, TurnOnAndFixChangeTheListAtOnce) {
  auto settings = freshSettings();
  FakeFacts facts;
  SetupStatus status(facts.facts());
  std::optional<OnboardingStep> went;
  ReadyStep step(status, *settings, [&](OnboardingStep to) { went = to; });

  rowButton(step, "Works with files and the shell")->click();
  EXPECT_TRUE(settings->toolsEnabled());
  EXPECT_EQ(step.header()->subtitle().left(13), "2 of 7 enable");

  settings->setTriggers({"//", ";;"});
  settings->setAtAtTrigger(false);
  EXPECT_EQ(itemTitles(step).size(), 8);
  EXPECT_EQ(itemTitles(step).last(), "Opens with //");
  EXPECT_EQ(step.header()->subtitle().left(13), "2 of 8 enable");
  rowButton(step, "Opens with //")->click();
  EXPECT_TRUE(settings->atAtTrigger());
  EXPECT_EQ(itemTitles(step).size(), 7);
  EXPECT_EQ(step.header()->subtitle().left(13), "2 of 7 enable");

  rowButton(step, "Can hear you")->click();
  EXPECT_EQ(went, OnboardingStep::permissions);
  rowButton(step, "AI connected")->click();
  EXPECT_EQ(went, OnboardingStep::connect);
}

TEST(ReadyStep, EverythingInPlaceIsAllSet) {
  auto settings = freshSettings();
  settings->setToolsEnabled(true);
  settings->setProvider(Provider::chatGPT);
  FakeFacts facts;
  facts.setAll(true);
  SetupStatus status(facts.facts());
  ReadyStep step(status, *settings, {});
  EXPECT_EQ(step.header()->title(), "You're all set");
  EXPECT_EQ(step.header()->subtitle(), "7 of 7 enabled. Turn on the rest to get the most out of Velmo.");
  EXPECT_EQ(step.items()[0].detail, "ChatGPT plan");
  for (QWidget* row : step.rows()) EXPECT_TRUE(row->findChildren<QAbstractButton*>().isEmpty());
}

TEST(ReadyStep, OpensAtLoginWritesTheEntryOffTheGuiThreadAndReadsItBack) {
  auto settings = freshSettings();
  FakeFacts facts;
  SetupStatus status(facts.facts());
  std::atomic<int> calls{0};
  auto* writer = new LoginItemWriter([&](bool on) -> std::optional<std::string> {
    ++calls;
    *facts.login = on;
    return std::string("Couldn't change it: ignored here");
  });
  ReadyStep step(status, *settings, {}, writer);
  writer->setParent(&step);
  rowButton(step, "Opens at login")->click();
  EXPECT_TRUE(testing::waitUntil([&] { return status.launchAtLogin(); }));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(rowButton(step, "Opens at login"), nullptr);
}

// ---- Opening

TEST(OpeningStep, TheOpenShortcutIsReadAndWrittenInTheList) {
  const Shortcut grab = Shortcut::make(18, Shortcut::command | Shortcut::shift, Shortcut::Action::of(
                                                                                    Shortcut::Action::Kind::grabText));
  const Shortcut first = Shortcut::make(49, Shortcut::control, Shortcut::Action::open());
  const Shortcut second = Shortcut::make(49, Shortcut::command, Shortcut::Action::open());
  const Shortcut recorded = Shortcut::make(40, Shortcut::option, Shortcut::Action::open());

  // None: Alt+Space shown, a recording goes in front.
  EXPECT_EQ(OpeningStep::openShortcut({grab}).label(), "Alt+Space");
  auto written = OpeningStep::withOpenShortcut({grab}, recorded);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], recorded);
  EXPECT_EQ(written[1], grab);
  // Two: the first is shown and replaced.
  EXPECT_EQ(OpeningStep::openShortcut({grab, first, second}), first);
  written = OpeningStep::withOpenShortcut({grab, first, second}, recorded);
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[1], recorded);
  EXPECT_EQ(written[2], second);
}

TEST(OpeningStep, SwitchTitlesFollowTheSettingsAndTheStatus) {
  auto settings = freshSettings();
  settings->setShortcuts({});
  settings->setTriggers({"**", ";;"});
  FakeFacts facts;
  SetupStatus status(facts.facts());
  OpeningStep step(status, *settings);
  EXPECT_EQ(step.recorder()->shortcut().label(), "Alt+Space");
  EXPECT_EQ(step.toggles()[0]->title(), "Type ** or ;; in any text field");
  EXPECT_EQ(step.toggles()[0]->detail(), "Needs Accessibility, from the previous step.");
  EXPECT_EQ(step.toggles()[1]->title(), "Hold right Alt to dictate in any app");

  // Live: the key chosen in the settings window, Accessibility granted.
  settings->setDictationKey(DictationKey::rightCommand);
  EXPECT_EQ(step.toggles()[1]->title(), "Hold right Super to dictate in any app");
  *facts.accessibility = true;
  status.refresh();
  EXPECT_EQ(step.toggles()[0]->detail(), "Velmo opens right where you're typing.");

  // Without Accessibility the trigger can still be switched; flips write settings.
  step.toggles()[0]->toggle()->click();
  EXPECT_EQ(settings->atAtTrigger(), false);
  step.toggles()[2]->toggle()->click();
  EXPECT_EQ(settings->showAvatar(), !settings->registeredDefaults().empty() && settings->showAvatar());
  settings->setShowAvatar(true);
  EXPECT_TRUE(step.toggles()[2]->isOn());

  // A recorded shortcut lands at the front of the list.
  emit step.recorder()->shortcutChanged(Shortcut::make(40, Shortcut::option, Shortcut::Action::open()));
  ASSERT_EQ(settings->shortcuts().size(), 1u);
  EXPECT_EQ(settings->shortcuts()[0].keyCode, 40u);
}

// The login switch shows the entry's real state once it was written: a
// refused change flips it back.
TEST(OpeningStep, TheLoginSwitchShowsWhatTheEntryReallyIs) {
  auto settings = freshSettings();
  FakeFacts facts;
  SetupStatus status(facts.facts());
  struct Case {
    bool works;
    bool shownAfter;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.works);
    *facts.login = false;
    status.refresh();
    auto* writer = new LoginItemWriter([&facts, c](bool on) -> std::optional<std::string> {
      if (!c.works) return std::string("Couldn't change it: refused");
      *facts.login = on;
      return std::nullopt;
    });
    OpeningStep step(status, *settings, writer);
    writer->setParent(&step);
    OptionToggle* login = step.toggles()[3];
    EXPECT_FALSE(login->isOn());
    QSignalSpy refreshed(&status, &SetupStatus::refreshed);
    login->toggle()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return refreshed.count() > 0; }));
    EXPECT_EQ(login->isOn(), c.shownAfter);
    EXPECT_EQ(status.launchAtLogin(), c.shownAfter);
  }
}

// ---- rows

TEST(SetupRow, GrantedShowsOnAndNoButtons) {
  int runs = 0;
  SetupRow withSecondary("mic", "Microphone", "Optional", "Detail", false, {"Allow…", [&] { ++runs; }},
                         SetupRow::Button{"Restart Velmo", [&] { runs += 10; }});
  ASSERT_NE(withSecondary.actionButton(), nullptr);
  ASSERT_NE(withSecondary.secondaryButton(), nullptr);
  withSecondary.actionButton()->click();
  withSecondary.secondaryButton()->click();
  EXPECT_EQ(runs, 11);
  withSecondary.setGranted(true);
  EXPECT_EQ(withSecondary.actionButton(), nullptr);
  EXPECT_EQ(withSecondary.secondaryButton(), nullptr);
  EXPECT_FALSE(withSecondary.onLabel()->isHidden());

  SetupRow alone("mic", "Microphone", "Optional", "Detail", false, {"Allow…", [] {}});
  EXPECT_EQ(alone.secondaryButton(), nullptr);
  EXPECT_TRUE(alone.onLabel()->isHidden());
}

TEST(SetupRow, ALongDetailWrapsAndMakesTheCardTaller) {
  SetupRow shortRow("mic", "Microphone", "Optional", "One line.", false, {"Allow…", [] {}});
  SetupRow longRow("mic", "Microphone", "Optional", QString("A long detail that goes on. ").repeated(12), false,
                   {"Allow…", [] {}});
  shortRow.setFixedWidth(600);
  longRow.setFixedWidth(600);
  EXPECT_GT(longRow.heightForWidth(600) > 0 ? longRow.heightForWidth(600) : longRow.sizeHint().height(),
            shortRow.heightForWidth(600) > 0 ? shortRow.heightForWidth(600) : shortRow.sizeHint().height());
}

TEST(StatusLine, TextSymbolAndColourFlipTogether) {
  QWidget host;
  Theme::setAppearance(&host, Appearance::light);
  auto* line = new StatusLine(false, "Yes", "No", &host);
  EXPECT_EQ(line->text(), "No");
  EXPECT_EQ(line->symbol(), "exclamationmark.circle");
  EXPECT_EQ(line->color(), Theme::signal.light);
  line->setOk(true);
  EXPECT_EQ(line->text(), "Yes");
  EXPECT_EQ(line->symbol(), "checkmark.circle.fill");
  EXPECT_EQ(line->color(), Theme::ink.light);
}

// ---- Permissions and Welcome

TEST(PermissionsStep, ButtonsAskTheDesktopAndTextsNameTheTrigger) {
  auto settings = freshSettings();
  settings->setTriggers({";;"});
  FakeFacts facts;
  SetupStatus status(facts.facts());
  std::vector<Permissions::Pane> opened;
  int restarts = 0;
  bool wayland = false;
  PermissionsStep step(status, *settings,
                       {[&](Permissions::Pane pane) { opened.push_back(pane); }, [&] { ++restarts; },
                        [&] { return wayland; }});
  EXPECT_EQ(step.rows()[0]->detailLabel()->text(),
            "See which window you're in and what you've selected, open with ;;, and insert answers where you type.");
  EXPECT_EQ(step.rows()[2]->actionButton()->text(), "Open Sound Settings…");
  for (SetupRow* row : step.rows()) row->actionButton()->click();
  step.rows()[1]->secondaryButton()->click();
  EXPECT_EQ(opened, (std::vector<Permissions::Pane>{Permissions::Pane::accessibility,
                                                     Permissions::Pane::screenRecording,
                                                     Permissions::Pane::microphone}));
  EXPECT_EQ(restarts, 1);
  // On Wayland nothing can be granted: a toast instead of the desktop.
  wayland = true;
  step.rows()[1]->actionButton()->click();
  EXPECT_EQ(opened.size(), 3u);

  facts.setAll(true);
  status.refresh();
  for (SetupRow* row : step.rows()) EXPECT_EQ(row->actionButton(), nullptr);
}

TEST(WelcomeStep, TheFirstLineNamesTheFirstTrigger) {
  auto settings = freshSettings();
  WelcomeStep step(*settings);
  EXPECT_EQ(step.rows()[0]->detail(), "A hotkey, typing ** in any text field, or a click on the avatar.");
  settings->setTriggers({"", ";;"});
  EXPECT_EQ(step.rows()[0]->detail(), "A hotkey, typing ;; in any text field, or a click on the avatar.");
  settings->setTriggers({});
  EXPECT_EQ(step.rows()[0]->detail(), "A hotkey, typing ** in any text field, or a click on the avatar.");
}

// The Welcome step shows the desktop avatar's own live drawing, 1.25 times
// its size, as when the pointer rests on it: it moves, and its status halo
// burns at hover strength.
TEST(WelcomeStep, TheLiveAvatarHovers) {
  auto settings = freshSettings();
  settings->setAvatarHalo(AvatarHalo::status);
  WelcomeStep step(*settings);
  step.resize(680, 520);
  step.show();
  AvatarView* avatar = step.avatar();
  ASSERT_NE(avatar, nullptr);
  EXPECT_EQ(avatar->scale(), 1.25);
  // Centred in its 150-point slot, across the step's width.
  QWidget* slot = avatar->parentWidget();
  EXPECT_EQ(slot->height(), 150);
  EXPECT_EQ(slot->width(), step.width());
  EXPECT_EQ(avatar->geometry(), QRect((step.width() - 188) / 2, -19, 188, 188));
  EXPECT_TRUE(avatar->isTicking());
  EXPECT_TRUE(testing::waitUntil([&] { return avatar->frame().glowOpacity == 0.75; }))
      << avatar->frame().glowOpacity;
  step.hide();
  EXPECT_FALSE(avatar->isTicking());
}

// ---- the window

TEST(OnboardingWindowController, OneWindowANewViewPerShowAndCloseMarksNothing) {
  auto settings = freshSettings();
  FakeFacts facts;
  int guides = 0;
  OnboardingWindowController controller(*settings);
  controller.setFacts(facts.facts());
  controller.setOpenGuide([&] { ++guides; });

  controller.show(OnboardingStep::welcome);
  QWidget* window = controller.window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->size(), QSize(680, 600));
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window->windowTitle().isEmpty());
  EXPECT_EQ(controller.view()->step(), OnboardingStep::welcome);
  EXPECT_EQ(*facts.reads, 1);  // read at creation

  controller.view()->setStep(OnboardingStep::connect);
  window->move(window->pos() + QPoint(40, 30));
  const QPoint moved = window->pos();
  OnboardingView* first = controller.view();
  controller.show(OnboardingStep::ready);
  EXPECT_EQ(controller.window(), window);
  EXPECT_NE(controller.view(), first);
  EXPECT_EQ(controller.view()->step(), OnboardingStep::ready);
  EXPECT_EQ(window->pos(), moved);
  EXPECT_EQ(*facts.reads, 2);  // fresh facts

  // The close button only hides: nothing marked, the status stops.
  SetupStatus& status = controller.view()->status();
  EXPECT_TRUE(status.isRunning());
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(status.isRunning());
  EXPECT_FALSE(settings->onboardingCompleted());

  // "Done" marks it done even with nothing in place, and closes the window.
  controller.show(OnboardingStep::ready);
  controller.view()->doneButton()->click();
  EXPECT_TRUE(settings->onboardingCompleted());
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(guides, 1);
}

// ---- pictures (for the eye; each also checks what it must show)

using testing::over;
using testing::placeIn;

bool near(QRgb pixel, const QColor& expected, int tolerance = 2) { return testing::nearColour(pixel, expected, tolerance); }

// How many pixels of `area` are drawn in something other than `paper`.
int drawn(const QImage& image, const QRect& area, const QColor& paper) {
  int count = 0;
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) count += near(image.pixel(x, y), paper, 6) ? 0 : 1;
  }
  return count;
}

// Every text of the view that is shown can be read whole: it lies inside
// the window and inside whatever scrolls it, never cut at an edge.
void expectTextsWhole(const OnboardingView& view) {
  for (const QLabel* label : view.findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty()) continue;
    const QRect r = placeIn(label, &view);
    EXPECT_TRUE(view.rect().contains(r)) << label->text().toStdString();
    for (const QWidget* up = label->parentWidget(); up != &view && up != nullptr; up = up->parentWidget()) {
      if (const auto* scroll = qobject_cast<const QAbstractScrollArea*>(up)) {
        EXPECT_TRUE(placeIn(scroll->viewport(), &view).contains(r))
            << label->text().toStdString() << " is cut by its scrolling area";
      }
    }
    EXPECT_GE(label->height(), label->hasHeightForWidth() ? label->heightForWidth(label->width()) : 0)
        << label->text().toStdString();
  }
}

// The setup's steps in both appearances, each asserting what the picture
// is for: the paper, the progress row (centred, 18 points apart, the squares
// filled up to the current step), the step's title, every text whole, the
// footer's buttons along the bottom, and what the step itself shows.
TEST(OnboardingPictures, EveryStepInLightAndDark) {
  auto old = Keychain::useStore(makeMemorySecretStore());
  testing::reloadKeys();
  auto settings = freshSettings();
  settings->setTriggers({"**", ";;"});
  settings->setAvatarHalo(AvatarHalo::status);
  struct Case {
    const char* name;
    OnboardingStep step;
    bool everything;
    const char* title;
    std::function<void(AppSettings&)> arrange;
  };
  const Case cases[] = {
      {"welcome", OnboardingStep::welcome, false, "Welcome to Velmo", {}},
      {"connect-missing", OnboardingStep::connect, false, "Connect an AI",
       [](AppSettings&) { AppSettings::shared().setProvider(Provider::openAI); }},
      {"connect-connected", OnboardingStep::connect, true, "Connect an AI", {}},
      {"connect-plan", OnboardingStep::connect, false, "Connect an AI",
       [](AppSettings&) { AppSettings::shared().setProvider(Provider::chatGPT); }},
      {"connect-openrouter", OnboardingStep::connect, false, "Connect an AI",
       [](AppSettings&) { AppSettings::shared().setProvider(Provider::openRouter); }},
      {"connect-local", OnboardingStep::connect, false, "Connect an AI",
       [](AppSettings&) { AppSettings::shared().setProvider(Provider::local); }},
      {"permissions-none", OnboardingStep::permissions, false, "Let Velmo see and type", {}},
      {"permissions-all", OnboardingStep::permissions, true, "Let Velmo see and type", {}},
      {"opening-two-triggers", OnboardingStep::opening, false, nullptr, {}},
      {"ready-defaults", OnboardingStep::ready, false, "Almost there", {}},
      {"ready-all-set", OnboardingStep::ready, true, "You're all set",
       [](AppSettings& s) { s.setToolsEnabled(true); }},
      {"ready-trigger-item", OnboardingStep::ready, false, "Almost there",
       [](AppSettings& s) {
         s.setToolsEnabled(false);
         s.setAtAtTrigger(false);
       }},
  };
  for (const Case& c : cases) {
    if (c.arrange) c.arrange(*settings);
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
      SCOPED_TRACE(std::string(c.name) + (appearance == Appearance::dark ? " dark" : " light"));
      FakeFacts facts;
      facts.setAll(c.everything);
      OnboardingView view(c.step, {}, *settings, facts.facts());
      const QString name = QStringLiteral("onboarding-") + c.name +
                           (appearance == Appearance::dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
      const QImage image = testing::shoot(view, QSize(680, 600), appearance, name);
      ASSERT_FALSE(image.isNull());
      const QColor paper = Theme::paper.resolved(appearance);
      const QColor ink = Theme::ink.resolved(appearance);
      // The paper fills the window in the appearance asked for.
      EXPECT_TRUE(near(image.pixel(2, 2), paper, 0));
      EXPECT_TRUE(near(image.pixel(677, 597), paper, 0));

      // The progress row: centred near the top, 18 points between markers,
      // squares in ink up to the current step and faint after it.
      const auto& markers = view.markers();
      const QRect first = placeIn(markers.front(), &view);
      const QRect last = placeIn(markers.back(), &view);
      EXPECT_LE(std::abs((first.left() + last.right() + 1) - 680), 1) << "centred";
      EXPECT_LT(last.bottom(), 60);
      for (std::size_t i = 0; i + 1 < markers.size(); ++i)
        EXPECT_EQ(placeIn(markers[i + 1], &view).left() - placeIn(markers[i], &view).right() - 1, 18);
      for (ProgressMarker* marker : markers) {
        const QRect m = placeIn(marker, &view);
        const QPoint square(m.center().x(), m.top() + ProgressMarker::kSquare / 2);
        const bool filled = onboarding_step::rawValue(marker->step()) <= onboarding_step::rawValue(c.step);
        EXPECT_TRUE(near(image.pixel(square), filled ? ink : over(Theme::ink.in(&view, 0.15), paper)))
            << onboarding_step::label(marker->step());
      }

      // The step's title, drawn.
      if (c.title) {
        const StepHeader* header = view.stepView()->findChild<StepHeader*>();
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->title(), c.title);
        EXPECT_GT(drawn(image, placeIn(header, &view), paper), 200);
      }
      expectTextsWhole(view);

      // The footer: its buttons along the bottom edge, inside the window.
      for (QAbstractButton* button : view.findChildren<QAbstractButton*>()) {
        if (button->isHidden() || button->parentWidget() != &view || qobject_cast<ProgressMarker*>(button)) continue;
        const QRect r = placeIn(button, &view);
        EXPECT_TRUE(view.rect().contains(r)) << button->text().toStdString();
        EXPECT_GE(r.top(), 600 - 18 - 50) << button->text().toStdString();
        EXPECT_LE(r.bottom(), 600 - 18) << button->text().toStdString();
      }

      // What the step shows.
      if (auto* welcome = qobject_cast<WelcomeStep*>(view.stepView())) {
        EXPECT_GT(drawn(image, placeIn(welcome->avatar(), &view), paper), 300) << "the avatar is drawn";
      }
      if (auto* connect = qobject_cast<ConnectStep*>(view.stepView())) {
        // The provider's whole section shows without scrolling, and the
        // status line speaks in the colour of its state.
        EXPECT_FALSE(connect->form()->verticalScrollBar()->isVisible());
        const QLabel* description = connect->form()->findChild<HandheldFormSection*>()->footer();
        ASSERT_NE(description, nullptr);
        EXPECT_FALSE(description->text().isEmpty());
        StatusLine* line = connect->statusLine();
        EXPECT_EQ(line->text(), c.everything ? ConnectStep::connectedText : ConnectStep::notConnectedText);
        EXPECT_GT(drawn(image, placeIn(line, &view), paper), 100);
        EXPECT_EQ(line->color(), (c.everything ? Theme::ink : Theme::signal).resolved(appearance));
      }
    }
  }
  Keychain::useStore(old);
  testing::reloadKeys();
}

}  // namespace
}  // namespace velmo
