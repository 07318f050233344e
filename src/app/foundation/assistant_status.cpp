#include "app/foundation/assistant_status.h"

#include <QCoreApplication>

namespace velmo {

namespace {

QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b), 1.0f); }

}  // namespace

AssistantStatus& AssistantStatus::shared() {
  static AssistantStatus* instance = [] {
    auto* status = new AssistantStatus;
    if (QCoreApplication* app = QCoreApplication::instance()) status->moveToThread(app->thread());
    return status;
  }();
  return *instance;
}

AssistantStatus::AssistantStatus(QObject* parent) : QObject(parent) {}

void AssistantStatus::setPhase(Phase phase) {
  phase_ = phase;
  emit phaseChanged(phase_);
}

AssistantStatus::Palette AssistantStatus::palette(Phase phase) {
  switch (phase) {
    case Phase::idle:
    case Phase::listening:
      return {rgb(0.72, 0.88, 1), rgb(0.38, 0.45, 0.98), rgb(0.16, 0.12, 0.48), rgb(0.45, 0.95, 1)};
    case Phase::thinking:
    case Phase::transcribing:
      return {rgb(0.98, 0.78, 1), rgb(0.62, 0.36, 0.98), rgb(0.26, 0.08, 0.5), rgb(1, 0.5, 0.85)};
    case Phase::streaming:
    case Phase::speaking:
      return {rgb(0.75, 0.95, 1), rgb(0.25, 0.6, 1), rgb(0.06, 0.2, 0.55), rgb(0.6, 1, 0.95)};
    case Phase::ready:
      return {rgb(0.82, 1, 0.92), rgb(0.2, 0.78, 0.62), rgb(0.03, 0.32, 0.3), rgb(0.9, 1, 0.75)};
    case Phase::attention:
      return {rgb(1, 0.94, 0.7), rgb(1, 0.68, 0.2), rgb(0.55, 0.25, 0.02), rgb(1, 0.95, 0.6)};
    case Phase::error:
      return {rgb(1, 0.8, 0.75), rgb(0.95, 0.3, 0.3), rgb(0.45, 0.05, 0.1), rgb(1, 0.6, 0.4)};
    case Phase::recording:
      return {rgb(1, 0.75, 0.75), rgb(1, 0.28, 0.35), rgb(0.5, 0.05, 0.12), rgb(1, 0.6, 0.6)};
  }
  return palette(Phase::idle);
}

std::string_view AssistantStatus::name(Phase phase) {
  switch (phase) {
    case Phase::idle: return "idle";
    case Phase::listening: return "listening";
    case Phase::thinking: return "thinking";
    case Phase::streaming: return "streaming";
    case Phase::ready: return "ready";
    case Phase::attention: return "attention";
    case Phase::error: return "error";
    case Phase::recording: return "recording";
    case Phase::transcribing: return "transcribing";
    case Phase::speaking: return "speaking";
  }
  return "idle";
}

}  // namespace velmo
