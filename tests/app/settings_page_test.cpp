#include "app/settings/settings_page.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QRegularExpression>

#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/settings/actions_settings.h"
#include "app/settings/permissions_settings.h"
#include "app/settings/settings_window.h"
#include "app/settings/snippet_settings.h"
#include "app/settings/voice_settings.h"
#include "app/shell/shell_services.h"
#include "app/shell/velmo_links.h"
#include "qt/settings_kit.h"

namespace velmo {
namespace VELMO_UNITY_ID {

struct Row {
  const char* title;
  const char* symbol;
  const char* summary;
};

// The sidebar's pages, in order, with the texts users read.
const Row kTable[] = {
    {"General", "gearshape", "Your AI provider, shortcuts and how Velmo opens."},
    {"Appearance", "paintpalette", "How the Velmo window and the avatar look."},
    {"Actions", "bolt", "One-click actions for the text you select."},
    {"Assistants", "person.2.crop.square.stack", "Bots you talk to with @name, each with its own face and model."},
    {"Projects", "folder", "Notes and files that go with every question in a project."},
    {"Routines", "sunrise", "Prompts Velmo runs by itself, like a morning brief."},
    {"Connections", "point.3.connected.trianglepath.dotted", "Tool servers for the AI, and Velmo in other AI apps."},
    {"Agent", "hammer", "Tools on this computer, desktop actions, memory and skills."},
    {"Voice", "waveform", "Dictation in any app, your dictionary and reading aloud."},
    {"Meetings", "person.2.wave.2", "Notes from your calls, with your calendar and reminders."},
    {"Snippets", "text.badge.plus", "Short text that expands as you type."},
    {"Permissions", "lock.shield", "What your desktop lets Velmo see and do."},
    {"Privacy & Legal", "hand.raised", "What goes where, your data, and the terms."},
};

TEST(SettingsPageList, TheTableHoldsTheThirteenPagesInOrder) {
  const auto table = SettingsPage::table();
  ASSERT_EQ(table.size(), std::size(kTable));
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(kTable[i].title);
    EXPECT_EQ(table[i].title, QString::fromUtf8(kTable[i].title));
    EXPECT_EQ(table[i].symbol, QString::fromUtf8(kTable[i].symbol));
    EXPECT_EQ(table[i].summary, QString::fromUtf8(kTable[i].summary));
  }
}

TEST(SettingsPageList, TheSidebarListsThePagesWithAViewInTableOrderAndEachReadIsFresh) {
  const auto first = SettingsPage::all();
  const auto second = SettingsPage::all();
  std::vector<QString> titles;
  for (const SettingsPage& p : first) titles.push_back(p.title);
  EXPECT_EQ(titles, (std::vector<QString>{"General", "Appearance", "Actions", "Assistants", "Projects", "Routines", "Connections", "Agent",
                                         "Voice", "Meetings", "Snippets", "Permissions", "Privacy & Legal"}));
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].title, second[i].title);
    EXPECT_EQ(first[i].symbol, second[i].symbol);
    EXPECT_EQ(first[i].summary, second[i].summary);
  }
  // Each read makes its own views.
  Fonts::installAppFont();
  std::unique_ptr<QWidget> a(first[2].content());
  std::unique_ptr<QWidget> b(second[2].content());
  EXPECT_NE(a.get(), b.get());
  EXPECT_NE(qobject_cast<ActionsSettings*>(a.get()), nullptr);
}

TEST(SettingsPageList, TheLinkIgnoresLetterCaseWhileTheModelDoesNot) {
  Fonts::installAppFont();
  SettingsModel model;
  ShellServices services;
  services.settingsPageTitles = [] {
    std::vector<std::string> titles;
    for (const SettingsPage& p : SettingsPage::all()) titles.push_back(p.title.toStdString());
    return titles;
  };
  services.selectSettingsPage = [&model](const std::string& title) {
    model.setSelected(QString::fromStdString(title));
  };
  int shown = 0;
  services.showSettings = [&shown] { ++shown; };
  VelmoLinks::handle("velmo://settings?page=permissions", services);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(model.selected(), QStringLiteral("Permissions"));
  SettingsRoot root(model, AppSettings::shared());
  EXPECT_EQ(root.page().title, QStringLiteral("Permissions"));
  EXPECT_NE(root.pageView()->findChild<PermissionsSettings*>(), nullptr);

  // Set on the model directly, the small-letter word names no page.
  model.setSelected(QStringLiteral("permissions"));
  EXPECT_EQ(root.page().title, QStringLiteral("General"));
  for (SidebarKey* key : root.sidebarKeys()) EXPECT_FALSE(key->isSelected()) << key->title().toStdString();
}

// Every text a page shows: labels, buttons, pickers' choices and the names
// readers hear.
QStringList shownTexts(QWidget& page) {
  QStringList texts;
  for (QWidget* w : page.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&page)) continue;
    if (auto* label = qobject_cast<QLabel*>(w)) texts << label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) texts << button->text();
    if (auto* picker = qobject_cast<SegmentedPicker*>(w)) texts << picker->titles();
    if (auto* picker = qobject_cast<MenuPicker*>(w)) texts << picker->titles();
    texts << w->accessibleName();
  }
  return texts;
}

// No page names a place, key, app or provider that only macOS has.
TEST(SettingsPageList, NoPageNamesWhatOnlyMacOSHas) {
  Fonts::installAppFont();
  const QRegularExpression foreign(QStringLiteral(
      "\\bMac\\b|macOS|Finder|Spotlight|System Settings|Apple Intelligence|Mail, Calendar|[\u2318\u2325\u2303]"));
  for (const SettingsPage& page : SettingsPage::all()) {
    SCOPED_TRACE(page.title.toStdString());
    SettingsModel model;
    model.setSelected(page.title);
    SettingsRoot root(model, AppSettings::shared());
    root.resize(820, 640);
    for (const QString& text : shownTexts(*root.pageView()))
      EXPECT_FALSE(foreign.match(text).hasMatch()) << text.toStdString();
  }
}

// The whole window at each listed page, light and dark, at the window's
// first size and at its smallest: the sidebar marks the page shown, and
// nothing of the page is cut off at the right or the bottom (it wraps, or
// the page scrolls).
TEST(SettingsPageList, PicturesOfTheWindowAtEachPage) {
  Fonts::installAppFont();
  for (Appearance a : {Appearance::light, Appearance::dark}) {
    for (const QSize size : {QSize(SettingsWindowController::kWidth, SettingsWindowController::kHeight),
                             QSize(SettingsWindowController::kWidth, SettingsWindowController::kMinimumHeight)}) {
      for (const SettingsPage& page : SettingsPage::all()) {
        SCOPED_TRACE(page.title.toStdString() + " at " + std::to_string(size.height()));
        SettingsModel model;
        model.setSelected(page.title);
        SettingsRoot root(model, AppSettings::shared());
        const QString name = QStringLiteral("settings-%1-%2%3.png")
                                 .arg(page.title.toLower(), a == Appearance::dark ? "dark" : "light",
                                      size.height() == SettingsWindowController::kHeight ? "" : "-smallest");
        const QImage picture = testing::shoot(root, size, a, name);
        ASSERT_EQ(picture.size(), size);
        int selected = 0;
        for (SidebarKey* key : root.sidebarKeys()) selected += key->isSelected() && key->title() == page.title;
        EXPECT_EQ(selected, 1);
        EXPECT_EQ(root.heading()->text(), page.title);
        EXPECT_EQ(root.summary()->text(), page.summary);
        // The heading's surface at the top right corner: the theme's paper.
        EXPECT_EQ(picture.pixelColor(size.width() - 10, 10).rgb(), Theme::paper.resolved(a).rgb());
        const QStringList problems = testing::cutOff(*root.pageView());
        EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
      }
    }
  }
}

}  // namespace
}  // namespace velmo
