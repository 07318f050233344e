// SelectionReader: reads an X11 selection (CLIPBOARD or PRIMARY) owned by
// another client, on an Xlib connection and a thread of its own. Each type is
// a round trip to the owner; an owner that is slow or frozen then holds only
// this thread, never the caller's event loop. Requests run one at a time, in
// the order asked; each round trip waits at most `timeout`, and the first one
// that goes unanswered ends the request (a frozen owner would not answer the
// next ones either).
//
// Types are named as Qt names them: the X text targets (UTF8_STRING, STRING,
// TEXT, COMPOUND_TEXT) are one "text/plain", read as UTF-8; every other
// target keeps its atom name.
#pragma once

#include <QByteArray>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmo {

class SelectionReader {
 public:
  struct Entry {
    std::string type;
    QByteArray data;
  };
  struct Result {
    // Someone owns the selection.
    bool owned = false;
    // The owner did not say what it offers in time.
    bool unanswered = false;
    // Every target on offer, in the owner's order (as named above).
    std::vector<std::string> types;
    // The fetched types with their bytes; a type the owner refused or did
    // not hand out in time comes back empty.
    std::vector<Entry> entries;
  };
  // Which of the offered types to fetch.
  using Choice = std::function<std::vector<std::string>(const std::vector<std::string>& types)>;

  // A reader of "CLIPBOARD" or "PRIMARY" on the display named by DISPLAY.
  explicit SelectionReader(std::string selection, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Ends the thread; a request under way is cut short and its `done` dropped.
  ~SelectionReader();
  SelectionReader(const SelectionReader&) = delete;
  SelectionReader& operator=(const SelectionReader&) = delete;

  // Asks the owner for its types, then for the bytes of the types `choose`
  // picks (it runs on the reader's thread). `done` runs on the reader's
  // thread too: hand the result over to where it is needed.
  void read(Choice choose, std::function<void(Result)> done);

 private:
  class Worker;
  std::unique_ptr<Worker> worker_;
};

}  // namespace velmo
