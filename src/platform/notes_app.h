// The user's notes app: Gnote, driven through its remote control on the
// session bus. The calls block (each at most ten seconds), so they run on
// worker threads only; the GUI thread asks NotesAppPresence instead.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmo {

// A call that did not get its answer; what() is the sentence for the model.
class NotesAppError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace notes_app {

// Talks to the app on the bus at that address from now on instead of the
// session bus (the tests' private buses).
void connectTo(const std::string& busAddress);

// Whether the bus has the app running or can start it (blocking).
bool reachable();

// Note uris, in the app's order. `search` finds notes by whole words and
// prefixes; `all` lists every note.
std::vector<std::string> search(const std::string& query);
std::vector<std::string> all();

std::string title(const std::string& uri);
// The note's plain text, its title on the first line.
std::string contents(const std::string& uri);
// Seconds since 1970 of the note's last change.
std::int64_t changed(const std::string& uri);

// The uri of a new note of that title; empty when the app made none (as
// when a note of that title exists).
std::string create(const std::string& title);
// The uri of the note of that title; empty when there is none.
std::string find(const std::string& title);
// Replaces the note's text (title line first); false when the app refused.
bool setContents(const std::string& uri, const std::string& text);

}  // namespace notes_app

// Whether the notes app can be reached, known without waiting: the bus's
// answers arrive as signals and replies on the GUI thread and are kept.
class NotesAppPresence : public QObject {
  Q_OBJECT

 public:
  // The one watcher on the session bus; created on the GUI thread at first use.
  static NotesAppPresence& shared();

  bool available() const { return running_ || activatable_; }

 private:
  NotesAppPresence();
  void askActivatable();

  std::atomic<bool> running_{false};
  std::atomic<bool> activatable_{false};
};

}  // namespace velmo
