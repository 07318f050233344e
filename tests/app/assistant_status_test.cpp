#include "app/foundation/assistant_status.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <map>

namespace velmo {
namespace VELMO_UNITY_ID {

using Phase = AssistantStatus::Phase;

QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }

TEST(AssistantStatus, StartsIdleAndAnnouncesEveryWrite) {
  AssistantStatus status;
  EXPECT_EQ(status.phase(), Phase::idle);
  QSignalSpy spy(&status, &AssistantStatus::phaseChanged);
  status.setPhase(Phase::thinking);
  status.setPhase(Phase::thinking);
  status.setPhase(Phase::error);
  ASSERT_EQ(spy.count(), 3);
  EXPECT_EQ(spy.at(1).at(0).value<Phase>(), Phase::thinking);
  EXPECT_EQ(status.phase(), Phase::error);
  EXPECT_EQ(&AssistantStatus::shared(), &AssistantStatus::shared());
}

TEST(AssistantStatus, PalettesHaveTheExactColours) {
  const std::map<Phase, AssistantStatus::Palette> expected = {
      {Phase::idle, {rgb(0.72, 0.88, 1), rgb(0.38, 0.45, 0.98), rgb(0.16, 0.12, 0.48), rgb(0.45, 0.95, 1)}},
      {Phase::thinking, {rgb(0.98, 0.78, 1), rgb(0.62, 0.36, 0.98), rgb(0.26, 0.08, 0.5), rgb(1, 0.5, 0.85)}},
      {Phase::streaming, {rgb(0.75, 0.95, 1), rgb(0.25, 0.6, 1), rgb(0.06, 0.2, 0.55), rgb(0.6, 1, 0.95)}},
      {Phase::ready, {rgb(0.82, 1, 0.92), rgb(0.2, 0.78, 0.62), rgb(0.03, 0.32, 0.3), rgb(0.9, 1, 0.75)}},
      {Phase::attention, {rgb(1, 0.94, 0.7), rgb(1, 0.68, 0.2), rgb(0.55, 0.25, 0.02), rgb(1, 0.95, 0.6)}},
      {Phase::error, {rgb(1, 0.8, 0.75), rgb(0.95, 0.3, 0.3), rgb(0.45, 0.05, 0.1), rgb(1, 0.6, 0.4)}},
      {Phase::recording, {rgb(1, 0.75, 0.75), rgb(1, 0.28, 0.35), rgb(0.5, 0.05, 0.12), rgb(1, 0.6, 0.6)}},
  };
  for (const auto& [phase, palette] : expected) {
    EXPECT_EQ(AssistantStatus::palette(phase), palette) << AssistantStatus::name(phase);
  }
  // Phases that share a palette.
  EXPECT_EQ(AssistantStatus::palette(Phase::listening), expected.at(Phase::idle));
  EXPECT_EQ(AssistantStatus::palette(Phase::transcribing), expected.at(Phase::thinking));
  EXPECT_EQ(AssistantStatus::palette(Phase::speaking), expected.at(Phase::streaming));
  for (const auto phase : AssistantStatus::allPhases) {
    const auto p = AssistantStatus::palette(phase);
    for (const QColor& c : {p.highlight, p.base, p.shade, p.spark}) EXPECT_EQ(c.alphaF(), 1.0);
  }
}

}  // namespace
}  // namespace velmo
