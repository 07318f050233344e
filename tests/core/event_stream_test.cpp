#include "core/event_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmo {
namespace VELMO_UNITY_ID {

using Stream = EventStream<int>;

std::vector<int> drain(Stream& stream) {
  std::vector<int> values;
  while (auto value = stream.next()) values.push_back(*value);
  return values;
}

TEST(EventStream, DeliversEveryValueInOrderWhateverTheTiming) {
  // Bursts, pauses and a consumer that sometimes lags: values arrive in
  // order, none is lost or repeated, and the stream ends. A wake-up lost
  // between producer and consumer would hang here.
  for (int round = 0; round < 20; ++round) {
    constexpr int kValues = 20000;
    Stream stream = Stream::make([round](Stream::Sink& sink) {
      for (int i = 0; i < kValues; ++i) {
        if (!sink.yield(i)) return;
        if ((i + round) % 997 == 0) std::this_thread::yield();
        if ((i + round) % 4999 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    std::vector<int> values;
    while (auto value = stream.next()) {
      values.push_back(*value);
      if (values.size() % 3001 == static_cast<std::size_t>(round)) std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    ASSERT_EQ(values.size(), static_cast<std::size_t>(kValues));
    for (int i = 0; i < kValues; ++i) ASSERT_EQ(values[static_cast<std::size_t>(i)], i);
  }
}

TEST(EventStream, AFailureEndsTheStreamAfterTheBufferedValues) {
  std::atomic<bool> yielded{false};
  Stream stream = Stream::make([&yielded](Stream::Sink& sink) {
    sink.yield(1);
    sink.yield(2);
    yielded = true;
    throw std::runtime_error("broken");
  });
  // Let the producer finish first, so both values and the error wait in the buffer.
  while (!yielded) std::this_thread::yield();
  EXPECT_EQ(stream.next(), 1);
  EXPECT_EQ(stream.next(), 2);
  EXPECT_THROW(stream.next(), std::runtime_error);
  EXPECT_EQ(stream.next(), std::nullopt);

  Stream failed = Stream::failed(std::make_exception_ptr(std::runtime_error("at once")));
  EXPECT_THROW(failed.next(), std::runtime_error);
  EXPECT_EQ(failed.next(), std::nullopt);
  EXPECT_EQ(Stream().next(), std::nullopt);
}

TEST(EventStream, CancellingDropsWhatWasNotReadAndStopsTheProducer) {
  std::atomic<bool> stopped{false};
  std::atomic<int> produced{0};
  Stream stream = Stream::make([&](Stream::Sink& sink) {
    while (sink.yield(produced.load())) ++produced;
    stopped = sink.stopRequested();
  });
  // Read one value so that a batch is surely taken, then cancel with values
  // still held on the consumer's side.
  while (produced < 1000) std::this_thread::yield();
  ASSERT_EQ(stream.next(), 0);
  stream.cancel();
  EXPECT_EQ(stream.next(), std::nullopt);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!stopped && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(stopped);
}

TEST(EventStream, AStopWhileWaitingEndsTheRead) {
  std::atomic<bool> producerSawStop{false};
  Stream stream = Stream::make([&](Stream::Sink& sink) {
    sink.yield(7);
    while (!sink.stopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    producerSawStop = true;
  });
  std::stop_source reader;
  EXPECT_EQ(stream.next(reader.get_token()), 7);
  std::jthread stopper([&reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    reader.request_stop();
  });
  EXPECT_EQ(stream.next(reader.get_token()), std::nullopt);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!producerSawStop && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(producerSawStop);
}

TEST(EventStream, MovedStreamsKeepTheirValues) {
  std::atomic<bool> done{false};
  Stream first = Stream::make([&done](Stream::Sink& sink) {
    for (int i = 0; i < 5; ++i) sink.yield(i);
    done = true;
  });
  while (!done) std::this_thread::yield();
  EXPECT_EQ(first.next(), 0);  // the rest is now held on the consumer's side
  Stream second = std::move(first);
  EXPECT_EQ(drain(second), (std::vector<int>{1, 2, 3, 4}));
  Stream third;
  third = std::move(second);
  EXPECT_EQ(third.next(), std::nullopt);
}

}  // namespace
}  // namespace velmo
