// AssistantStatus: what the assistant is doing right now, shared by the whole
// app. The orb, voice and timers set the phase; the avatar, the title bars'
// little character and other indicators follow phaseChanged(). There are no
// rules here: the last writer wins, and every write is announced (also of the
// phase it already has).
//
//   AssistantStatus::shared().setPhase(AssistantStatus::Phase::thinking);
//   connect(&AssistantStatus::shared(), &AssistantStatus::phaseChanged, avatar, &Avatar::follow);
//   const QColor glow = AssistantStatus::palette(phase).base;
//
// Main thread only; work in other threads hops over before writing.
#pragma once

#include <QColor>
#include <QObject>
#include <array>
#include <string_view>

namespace velmo {

class AssistantStatus : public QObject {
  Q_OBJECT

 public:
  enum class Phase { idle, listening, thinking, streaming, ready, attention, error, recording, transcribing, speaking };
  static constexpr std::array<Phase, 10> allPhases = {Phase::idle,      Phase::listening, Phase::thinking,
                                                      Phase::streaming, Phase::ready,     Phase::attention,
                                                      Phase::error,     Phase::recording, Phase::transcribing,
                                                      Phase::speaking};

  // Four opaque sRGB colours of a phase, light tint to contrasting accent;
  // the same in light and dark appearance.
  struct Palette {
    QColor highlight;
    QColor base;
    QColor shade;
    QColor spark;
    bool operator==(const Palette&) const = default;
  };

  // The app's one status, made on first use (on the main thread).
  static AssistantStatus& shared();

  explicit AssistantStatus(QObject* parent = nullptr);

  Phase phase() const { return phase_; }
  // Announces every write, also one that keeps the phase.
  void setPhase(Phase phase);

  // A new value on every call.
  static Palette palette(Phase phase);
  static std::string_view name(Phase phase);

 signals:
  void phaseChanged(velmo::AssistantStatus::Phase phase);

 private:
  Phase phase_ = Phase::idle;
};

}  // namespace velmo
