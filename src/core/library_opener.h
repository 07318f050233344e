// LibraryOpener: the parts of Velmo that most processes never use live in
// libraries of their own beside the library (or program) that needs them,
// opened on first use rather than loaded by every start: the core's (HTTP,
// crypto, zip, language), the libraries behind the platform's layers
// (libvelmo_<layer>.so), and the libraries the `velmo` command and the start
// run (the start, the app, the server mode). This is the one place that
// finds, opens, binds and keeps them, and says so when one is missing.
#pragma once

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmo::LibraryOpener {

// One of Velmo's libraries is missing or unusable; what() is the sentence the
// user is shown: "Part of Velmo is missing or damaged (<file>: <why>).
// Reinstall Velmo to use this."
class Missing : public std::runtime_error {
 public:
  Missing(const std::string& name, const std::string& problem);
};

// The running executable's folder, with its final "/"; empty when it cannot
// be read.
std::string programFolder();

// The folders such a library is looked for in, in order: the folder of the
// library (or program) holding `anchor`, then the running executable's.
std::vector<std::string> folders(const void* anchor);

// How an opened library joins the process. `own`: its own libraries stay out
// of the process's symbol lookup, and its calls are bound at once. `shared`:
// it joins the lookup as a program's own libraries do, and each call is bound
// at its first use (for a library that is the program's whole work, as the
// app's, whose start waits for the opening).
enum class Binding { own, shared };

// The entry point `symbol` of library `name`, opened from the first of
// folders(anchor) that holds it the first time it is asked for, and kept: a
// library stays open to the end of the process. Thread-safe. Throws Missing;
// a later call tries again.
void* entry(const std::string& name, const std::string& symbol, const void* anchor, Binding binding = Binding::own);

// Whether `name` was opened (through entry) in this process.
bool isOpen(const std::string& name);

// What the factory `symbol` of library `name` (a function with C linkage
// taking nothing and returning the library's one object) makes, made once per
// process by the first caller and kept. Thread-safe. Throws Missing; a later
// call tries again.
void* made(const std::string& name, const std::string& symbol, const void* anchor);

// made as a T&, found without a lock once made: for the accessor of a
// library's object, which may be called for every small piece of work.
template <class T>
T& made(const std::string& name, const std::string& symbol, const void* anchor) {
  static std::atomic<T*> kept{nullptr};
  if (T* object = kept.load(std::memory_order_acquire)) return *object;
  T* object = static_cast<T*>(made(name, symbol, anchor));
  kept.store(object, std::memory_order_release);
  return *object;
}

// Logs the sentence of a missing library.
void logMissing(const Missing& missing);

// made<T>, or null when the library is missing or unusable (the sentence is
// logged): for a feature that answers without it.
template <class T>
T* madeOnce(const std::string& name, const std::string& symbol, const void* anchor) {
  try {
    return &made<T>(name, symbol, anchor);
  } catch (const Missing& missing) {
    logMissing(missing);
    return nullptr;
  }
}

}  // namespace velmo::LibraryOpener
