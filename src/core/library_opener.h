// LibraryOpener: parts of Velmo that most processes never use live in
// libraries of their own beside the library that needs them, opened on first
// use rather than loaded by every start. This finds and opens one of them and
// its entry point.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace velmo::LibraryOpener {

// The folders such a library is looked for in, in order: the folder of the
// library (or program) holding `anchor`, then the running executable's.
std::vector<std::string> folders(const void* anchor);

struct Opened {
  void* symbol = nullptr;  // null: not opened
  std::string problem;     // why not, for the user's sentence
};

// How an opened library joins the process. `own`: its own libraries stay out
// of the process's symbol lookup, and its calls are bound at once. `shared`:
// it joins the lookup as a program's own libraries do, and each call is bound
// at its first use (for a library as large as the app's, whose start waits
// for the opening).
enum class Binding { own, shared };

// Opens `name` from the first of folders(anchor) that holds it, and finds
// `symbol` in it. Not thread-safe: callers open each library once, under
// their own lock.
Opened open(const std::string& name, const std::string& symbol, const void* anchor, Binding binding = Binding::own);

// What the factory `symbol` of library `name` (a function with C linkage
// taking nothing and returning the library's one object) makes, made once per
// process by the first caller and kept; thread-safe. Null when the library is
// missing or unusable (the reason is logged); a later call tries again.
void* madeOnce(const std::string& name, const std::string& symbol, const void* anchor);

// madeOnce as a T*, found without a lock once made: for the accessor of a
// library's object, which may be called for every small piece of work.
template <class T>
T* madeOnce(const std::string& name, const std::string& symbol, const void* anchor) {
  static std::atomic<T*> made{nullptr};
  if (T* object = made.load(std::memory_order_acquire)) return object;
  T* object = static_cast<T*>(madeOnce(name, symbol, anchor));
  made.store(object, std::memory_order_release);
  return object;
}

}  // namespace velmo::LibraryOpener
