#include "core/backends.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

using namespace velmo;
using namespace std::chrono_literals;

namespace VELMO_UNITY_ID {

TEST(TokenUsage, ReadsEitherAPIsCounts) {
  struct Case {
    const char* json;
    std::optional<TokenUsage> expected;
  } cases[] = {
      {R"({"prompt_tokens":12,"completion_tokens":3,"cost":0.0004})", TokenUsage{12, 3, 0.0004}},
      {R"({"input_tokens":5,"output_tokens":7})", TokenUsage{5, 7, std::nullopt}},
      {R"({"input_tokens":5,"prompt_tokens":9})", TokenUsage{5, 0, std::nullopt}},
      {R"({"output_tokens":4})", TokenUsage{0, 4, std::nullopt}},
      {R"({"input_tokens":"5","prompt_tokens":6,"output_tokens":1})", TokenUsage{6, 1, std::nullopt}},
      {R"({"input_tokens":2.7,"output_tokens":1})", TokenUsage{2, 1, std::nullopt}},
      {R"({"input_tokens":1,"output_tokens":1,"cost":"0.1"})", TokenUsage{1, 1, std::nullopt}},
      {R"({"input_tokens":1e300,"prompt_tokens":3,"output_tokens":1})", TokenUsage{3, 1, std::nullopt}},
      {R"({"cost":0.5})", std::nullopt},
      {R"({})", std::nullopt},
      {"null", std::nullopt},
      {R"("12")", std::nullopt},
      {"[1,2]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    JSON json = JSON::parse(c.json);
    EXPECT_EQ(TokenUsage::fromJSON(&json), c.expected);
  }
  EXPECT_EQ(TokenUsage::fromJSON(nullptr), std::nullopt);
}

TEST(TokenUsage, AbsentCostDiffersFromZeroCost) {
  EXPECT_NE((TokenUsage{1, 2, std::nullopt}), (TokenUsage{1, 2, 0.0}));
  EXPECT_EQ((TokenUsage{1, 2, 0.0}), (TokenUsage{1, 2, 0.0}));
}

TEST(Provider, CasesInOrderWithLabelsAndAbilities) {
  struct Row {
    Provider provider;
    const char* raw;
    const char* label;
    bool abilities;
    bool webSearch;
  } rows[] = {
      {Provider::openAI, "openAI", "OpenAI API key", true, true},
      {Provider::chatGPT, "chatGPT", "ChatGPT plan", true, true},
      {Provider::openRouter, "openRouter", "OpenRouter", true, true},
      {Provider::appleIntelligence, "appleIntelligence", "Apple Intelligence", false, false},
      {Provider::local, "local", "Local", true, false},
  };
  ASSERT_EQ(provider::allCases.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    SCOPED_TRACE(r.raw);
    EXPECT_EQ(provider::allCases[i], r.provider);
    EXPECT_EQ(provider::rawValue(r.provider), r.raw);
    EXPECT_EQ(provider::label(r.provider), r.label);
    EXPECT_EQ(provider::hasAbilities(r.provider), r.abilities);
    EXPECT_EQ(provider::supportsWebSearch(r.provider), r.webSearch);
    EXPECT_EQ(provider::fromRawValue(r.raw), r.provider);
    EXPECT_EQ(provider::fromJSON(provider::toJSON(r.provider)), r.provider);
  }
  EXPECT_EQ(provider::fromRawValue("openai"), std::nullopt);
  EXPECT_EQ(provider::fromRawValue(""), std::nullopt);
  EXPECT_THROW(provider::fromJSON(JSON("openai")), JSONError);
  EXPECT_THROW(provider::fromJSON(JSON(1)), JSONError);
}

TEST(Records, CompareByValue) {
  EXPECT_NE(TranscriptItem::user("hi", {"data:a", "data:b"}), TranscriptItem::user("hi", {"data:b", "data:a"}));
  EXPECT_EQ(TranscriptItem::user("hi", {"data:a"}), TranscriptItem::user("hi", {"data:a"}));
  EXPECT_NE(TranscriptItem::assistant("x"), TranscriptItem::user("x"));
  EXPECT_EQ(TranscriptItem::assistant("caf\xc3\xa9"), TranscriptItem::assistant("cafe\xcc\x81"));
  EXPECT_EQ(TranscriptItem::toolCall("c1", "bash", "{}"), TranscriptItem::toolCall("c1", "bash", "{}"));
  EXPECT_NE(TranscriptItem::toolResult("c1", "a"), TranscriptItem::toolResult("c2", "a"));

  ModelInfo a{"gpt-5", "GPT-5"}, b{"gpt-5", "GPT 5"};
  EXPECT_NE(a, b);
  EXPECT_EQ(a.id, b.id);  // same identity

  AgentState empty;
  EXPECT_TRUE(empty.transcript.empty());
  EXPECT_EQ(empty.responseID, std::nullopt);
  EXPECT_EQ(empty.sentCount, 0);
}

// --- The stream contract ------------------------------------------------------

struct StreamFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::vector<std::string> drain(BackendStream& stream) {
  std::vector<std::string> texts;
  while (auto event = stream.next()) {
    if (auto d = event->as<BackendEvent::TextDelta>()) texts.push_back(d->text);
    if (event->as<BackendEvent::Finished>()) texts.push_back("<finished>");
  }
  return texts;
}

TEST(EventStream, ProducerStartsWhenTheStreamIsMade) {
  auto started = std::make_shared<std::atomic<bool>>(false);
  BackendStream stream = BackendStream::make([started](BackendStream::Sink& sink) {
    started->store(true);
    sink.yield(BackendEvent::textDelta("a"));
    sink.yield(BackendEvent::finished());
  });
  for (int i = 0; i < 500 && !started->load(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(started->load());
  EXPECT_EQ(drain(stream), (std::vector<std::string>{"a", "<finished>"}));
}

TEST(EventStream, ErrorComesAfterTheBufferedEvents) {
  BackendStream stream = BackendStream::make([](BackendStream::Sink& sink) {
    sink.yield(BackendEvent::textDelta("one"));
    sink.yield(BackendEvent::textDelta("two"));
    throw StreamFailure("cut off");
  });
  std::this_thread::sleep_for(20ms);  // let the producer finish before reading
  auto first = stream.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->as<BackendEvent::TextDelta>()->text, "one");
  auto second = stream.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->as<BackendEvent::TextDelta>()->text, "two");
  EXPECT_THROW(stream.next(), StreamFailure);
  EXPECT_EQ(stream.next(), std::nullopt);  // ended for good
}

TEST(EventStream, BufferIsUnboundedAndKeepsOrder) {
  BackendStream stream = BackendStream::make([](BackendStream::Sink& sink) {
    for (int i = 0; i < 10000; ++i) sink.yield(BackendEvent::textDelta(std::to_string(i)));
  });
  int expected = 0;
  while (auto event = stream.next()) {
    ASSERT_EQ(event->as<BackendEvent::TextDelta>()->text, std::to_string(expected));
    ++expected;
  }
  EXPECT_EQ(expected, 10000);
}

TEST(EventStream, DroppingTheStreamStopsTheProducer) {
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  {
    BackendStream stream = BackendStream::make([stopped](BackendStream::Sink& sink) {
      while (!sink.stopRequested()) {
        sink.yield(BackendEvent::textDelta("x"));
        std::this_thread::sleep_for(1ms);
      }
      stopped->store(true);
    });
    ASSERT_TRUE(stream.next());
  }
  for (int i = 0; i < 1000 && !stopped->load(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(stopped->load());
}

TEST(EventStream, ConsumerStopTokenEndsTheWaitAndCancels) {
  auto producerSawStop = std::make_shared<std::atomic<bool>>(false);
  BackendStream stream = BackendStream::make([producerSawStop](BackendStream::Sink& sink) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, sink.stopToken(), [] { return false; });
    producerSawStop->store(true);
  });
  std::stop_source source;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(30ms);
    source.request_stop();
  });
  EXPECT_EQ(stream.next(source.get_token()), std::nullopt);
  for (int i = 0; i < 1000 && !producerSawStop->load(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(producerSawStop->load());
}

TEST(EventStream, FailedStreamThrowsAtOnce) {
  BackendStream stream = BackendStream::failed(std::make_exception_ptr(StreamFailure("no key")));
  EXPECT_THROW(stream.next(), StreamFailure);
}

}  // namespace
