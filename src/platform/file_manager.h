// FileManager: shows a file in the user's file manager, selected in its
// folder ("Show in File Manager"). It asks the file manager through the
// freedesktop interface (org.freedesktop.FileManager1.ShowItems on the
// session bus), which Files, Dolphin, Nemo, Caja, Thunar and others answer;
// when none answers, or there is no session bus, it opens the file's folder
// with the default app instead (the file is then not selected).
//
//   FileManager::reveal("/home/me/Pictures/Velmo/cat.png",
//                       [](bool ok, const std::string& message) { if (!ok) log(message); });
//
// GUI thread; never waits: the bus call and the folder opening report back
// through `done` from the event loop.
#pragma once

#include <QDBusConnection>
#include <functional>
#include <string>

namespace velmo::FileManager {

using Done = std::function<void(bool ok, const std::string& message)>;
// Opens a folder with the default app; reports like Workspace::open.
using OpenFolder = std::function<void(const std::string& folder, Done done)>;

// On the session bus, falling back to Workspace::open.
void reveal(const std::string& path, Done done = {});
// On the given bus (a disconnected one: straight to the fallback).
void reveal(const std::string& path, const QDBusConnection& bus, OpenFolder openFolder, Done done = {});

}  // namespace velmo::FileManager
