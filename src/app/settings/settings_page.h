// SettingsPage: one page of the settings window, and the ordered list of the
// pages there are. Pages are named by their titles everywhere: a caller opens
// the window at a page by setting SettingsModel's selected title.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

namespace velmo {

struct SettingsPage {
  QString title;    // the sidebar label, the heading and the page's identity
  QString symbol;   // the symbol beside the title in the sidebar
  QString summary;  // the line under the heading
  // Makes a fresh view of the page; the window owns what it returns. Empty in
  // table() for a page whose view this build does not have yet.
  std::function<QWidget*()> content;

  // The titles other code names pages by.
  static inline const QString generalTitle = QStringLiteral("General");
  static inline const QString actionsTitle = QStringLiteral("Actions");
  static inline const QString agentTitle = QStringLiteral("Agent");
  static inline const QString voiceTitle = QStringLiteral("Voice");
  static inline const QString snippetsTitle = QStringLiteral("Snippets");
  static inline const QString permissionsTitle = QStringLiteral("Permissions");

  // Every page the window knows, in sidebar order, whether or not its view
  // exists in this build.
  static std::vector<SettingsPage> table();
  // The pages the sidebar lists: those of table() that have a view, in the
  // same order, built anew on every call (nothing is cached).
  static std::vector<SettingsPage> all();
};

}  // namespace velmo
