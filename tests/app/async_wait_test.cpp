// Work on threads of its own, as the app's end sees it: the wait for it
// ends once every piece has ended, and not before.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "app/foundation/async_wait.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace std::chrono_literals;

TEST(DetachedWork, TheEndWaitsForEveryPieceAndForWhatItHolds) {
  ASSERT_TRUE(waitForDetachedWork(30s));
  std::promise<void> releaseFirst, releaseSecond;
  std::shared_future<void> first = releaseFirst.get_future().share();
  std::shared_future<void> second = releaseSecond.get_future().share();
  // What a piece holds (a capture that ends something as it goes) is gone
  // by the time the wait ends.
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  runDetached([first, held = std::move(held)] { first.wait(); });
  runDetached([second] { second.wait(); });

  EXPECT_FALSE(waitForDetachedWork(0ms));
  releaseFirst.set_value();
  EXPECT_FALSE(waitForDetachedWork(50ms)) << "one piece still runs";
  releaseSecond.set_value();
  EXPECT_TRUE(waitForDetachedWork(30s));
  EXPECT_TRUE(watch.expired());
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo
