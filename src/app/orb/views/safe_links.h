// SafeLinks: the one way a link inside model output is opened. Only web pages
// and new e-mails ("http", "https", "mailto", in any letter case) go to the
// desktop's default app; every other link (files, settings panes, custom
// schemes, no scheme at all) opens nothing and says so with a toast.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <string>

namespace velmo {

namespace SafeLinks {

inline const QString refusedText = QStringLiteral("Velmo only opens web and email links from answers.");

// Whether the link's scheme is one that may open.
bool isAllowed(const QUrl& url);
// What an allowed link opens: the link itself; for a new e-mail only its
// addresses and the "to", "cc", "subject" and "body" fields (no attachments
// or other fields).
std::string target(const QUrl& url);
// Opens an allowed link through the workspace; refuses every other one with
// the toast. Returns whether the link was handed on. GUI thread.
bool open(const QUrl& url);

// Puts another opener in place of the workspace's (tests); gives back the
// previous one. An empty function restores the workspace.
using Opener = std::function<void(const std::string& url)>;
Opener useOpener(Opener opener);

}  // namespace SafeLinks

}  // namespace velmo
