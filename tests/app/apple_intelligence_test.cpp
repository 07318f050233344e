#include "app/providers/apple_intelligence.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo {

namespace VELMO_UNITY_ID {

TEST(AppleIntelligence, NeverReadyAndSaysWhy) {
  struct Case {
    const char* model;
    const char* sentence;
  };
  const Case cases[] = {
      {"on-device", "This computer doesn't support Apple Intelligence."},
      {"", "This computer doesn't support Apple Intelligence."},
      {"Private-Cloud", "This computer doesn't support Apple Intelligence."},  // exact match only
      {"private-cloud", "Private Cloud Compute isn't available on Linux."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(AppleIntelligence::problem(c.model), std::string(c.sentence));
  }
}

TEST(AppleIntelligence, OffersOnlyTheOnDeviceChoice) {
  const auto& models = AppleIntelligence::models();
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].id, "on-device");
  EXPECT_EQ(models[0].name, "On-device · private, works offline");
}

// A backend made anyway fails every turn at once with the readiness sentence,
// whatever the request holds.
TEST(AppleIntelligence, BackendFailsEveryTurnWithTheSentence) {
  for (const char* model : {"on-device", "private-cloud"}) {
    SCOPED_TRACE(model);
    AppleIntelligenceBackend backend(model);
    EXPECT_FALSE(backend.isStateful());
    for (bool withQuestion : {true, false}) {
      TurnRequest request;
      request.model = "ignored";
      if (withQuestion) request.state.transcript.push_back(TranscriptItem::user("Hello"));
      BackendStream stream = backend.streamTurn(request);
      try {
        const bool gotEvent = stream.next().has_value();
        ADD_FAILURE() << (gotEvent ? "the turn yielded an event" : "the turn ended without failing");
      } catch (const AppleIntelligence::Failure& failure) {
        EXPECT_EQ(failure.message(), *AppleIntelligence::problem(model));
      }
    }
  }
}

}  // namespace

}  // namespace velmo
