// The async runtime: no task waits for another below the bound of workers,
// a flood of tasks makes no thread per task, timers fire, and the runtime
// ends only after its running tasks.
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/runtime.h"

namespace nuvra {
namespace {

TEST(Runtime, EveryTaskStartsWhileTheOthersStillBlock) {
  // Each task blocks until all have started: with any limit on running
  // tasks, the ones past it would never start and all would time out.
  constexpr int kTasks = 64;
  Runtime runtime;
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  int met = 0;
  int finished = 0;
  for (int i = 0; i < kTasks; ++i) {
    runtime.spawn([&] {
      std::unique_lock lock(mu);
      ++started;
      cv.notify_all();
      if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return started == kTasks; })) ++met;
      ++finished;
      cv.notify_all();
    });
  }
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return finished == kTasks; }));
  EXPECT_EQ(met, kTasks);
}

// The threads of this process, from the kernel.
int threads_now() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

TEST(Runtime, AFloodOfBlockingTasksAllRunOnAFewThreads) {
  // A page calling in a loop: every task blocks a while, and all are
  // answered, but not with a thread each.
  constexpr int kTasks = 2000;
  const int before = threads_now();
  ASSERT_GT(before, 0);
  std::atomic<int> done{0}, peak{0};
  {
    Runtime runtime;
    for (int i = 0; i < kTasks; ++i) {
      runtime.spawn([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int now = threads_now();
        for (int p = peak; now > p && !peak.compare_exchange_weak(p, now);) {
        }
        ++done;
      });
    }
    for (int i = 0; i < 3000 && done < kTasks; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(done, kTasks);
  std::printf("threads: %d before, %d at the peak of %d tasks\n", before, peak.load(), kTasks);
  EXPECT_LT(peak - before, kTasks / 10);
}

TEST(Runtime, IdleWorkersTakeLaterTasksAndTimersFire) {
  Runtime runtime;
  for (int round = 0; round < 3; ++round) {
    std::promise<void> done;
    runtime.spawn([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  asio::steady_timer timer(*static_cast<asio::thread_pool*>(runtime.native()));
  std::promise<void> fired;
  timer.expires_after(std::chrono::milliseconds(50));
  timer.async_wait([&](const std::error_code& e) {
    if (!e) fired.set_value();
  });
  EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(Runtime, EndsAfterItsRunningTasks) {
  std::atomic<bool> finished{false};
  std::promise<void> running;
  {
    Runtime runtime;
    runtime.spawn([&] {
      running.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      finished = true;
    });
    running.get_future().wait();
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace nuvra
