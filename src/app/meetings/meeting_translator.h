// MeetingTranslator: live translation of the running meeting. While the
// switch is on, every finished segment of both sides is translated into the
// translation language, one request at a time, in transcript order; the
// translations live in memory only. A failed translation switches it off
// and drops every translation; the note keeps the failure's text, and stays
// in view after the switch-off only when languages are missing (the one
// failure the user can act on from here).
//
// TranslateToggle: the switch "Translate to <language>" with that note,
// feeding the translator whenever the switch or the number of segments
// changes. GUI thread only.
#pragma once

#include <QLabel>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/meetings/meeting_store.h"

namespace velmo {

class HandheldToggle;

class MeetingTranslator : public QObject {
  Q_OBJECT

 public:
  struct Translated {
    std::string text;
    bool onDevice = false;  // on this computer, else by the AI provider
  };
  struct Failure {
    std::string message;
    // Neither the languages on this computer nor the AI provider can do it.
    bool needsLanguages = false;
  };
  using Outcome = std::variant<Translated, Failure>;
  // Translates a text into the translation language; `done` runs once,
  // later, on the GUI thread.
  using Translate = std::function<void(const std::string& text, std::function<void(Outcome)> done)>;

  static constexpr const char* kOnDeviceNote = "Translated on this computer";
  static constexpr const char* kProviderNote = "Translated by your AI provider";

  static MeetingTranslator& shared();
  // `targetName`: the translation language's name for the switch.
  MeetingTranslator(Translate translate, std::function<std::string()> targetName, QObject* parent = nullptr);

  bool isOn() const { return isOn_; }
  // Off drops every translation and the queue, and ends the worker.
  void setOn(bool on);
  const std::map<std::string, std::string>& translations() const { return translations_; }
  const std::optional<std::string>& note() const { return note_; }
  // Whether the note is the missing-languages failure.
  bool noteNeedsLanguages() const { return noteNeedsLanguages_; }
  std::string targetName() const { return targetName_(); }

  // Queues the segments without a translation that are not queued yet and
  // starts the worker when none runs. Nothing while off.
  void update(const std::vector<Meeting::Segment>& segments);

  bool isWorking() const { return worker_.has_value(); }
  std::size_t queued() const { return queue_.size(); }

 signals:
  void isOnChanged(bool on);
  void translationsChanged();
  void noteChanged();
  // The translation language was changed in the settings.
  void targetChanged();

 private:
  void work(std::uint64_t worker);
  void finished(std::uint64_t worker);
  void setNote(std::string text, bool needsLanguages);

  Translate translate_;
  std::function<std::string()> targetName_;
  bool isOn_ = false;
  std::map<std::string, std::string> translations_;
  std::optional<std::string> note_;
  bool noteNeedsLanguages_ = false;
  std::deque<Meeting::Segment> queue_;
  // The segment the running worker is translating now.
  std::optional<std::string> inFlight_;
  // The running worker's number; a worker that is not the one held here was
  // cancelled, and its late result is dropped.
  std::optional<std::uint64_t> worker_;
  std::uint64_t nextWorker_ = 0;
};

class TranslateToggle : public QWidget {
  Q_OBJECT

 public:
  explicit TranslateToggle(MeetingTranslator& translator, QWidget* parent = nullptr);
  // The running meeting's segments; a change of their number feeds the
  // translator (the first call, when the toggle is shown, does not).
  void setSegments(const std::vector<Meeting::Segment>& segments);

  HandheldToggle* toggle() const { return toggle_; }
  QLabel* noteLabel() const { return note_; }

 private:
  void refresh();

  MeetingTranslator& translator_;
  HandheldToggle* toggle_;
  QLabel* note_;
  std::vector<Meeting::Segment> segments_;
  bool hasSegments_ = false;
};

}  // namespace velmo
