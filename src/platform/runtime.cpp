#include "platform/runtime.h"

#include <asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace nuvra {

namespace {
// A worker left idle this long ends, so a burst of tasks leaves no crowd of
// threads behind.
constexpr auto kIdleExit = std::chrono::seconds(60);
}  // namespace

struct Runtime::Impl {
  // Timer handlers run here; tasks never do.
  asio::thread_pool timers{1};
  std::mutex mu;
  std::condition_variable wake;  // a task was queued, or stopping
  std::condition_variable ended;  // a worker ended
  // Beyond the idle workers waking for them, tasks wait for a busy worker.
  std::deque<std::function<void()>> tasks;
  size_t idle = 0;
  size_t live = 0;
  bool stopping = false;

  void work() {
    std::unique_lock lock(mu);
    for (;;) {
      if (!tasks.empty()) {
        std::function<void()> f = std::move(tasks.front());
        tasks.pop_front();
        lock.unlock();
        f();
        f = nullptr;  // its captures go before the lock is taken again
        lock.lock();
        continue;
      }
      if (stopping) break;
      ++idle;
      const bool woken = wake.wait_for(lock, kIdleExit, [&] { return stopping || !tasks.empty(); });
      --idle;
      if (!woken) break;
    }
    --live;
    ended.notify_all();
  }
};

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {}

Runtime::~Runtime() {
  std::deque<std::function<void()>> dropped;
  {
    std::unique_lock lock(impl_->mu);
    impl_->stopping = true;
    dropped.swap(impl_->tasks);
    impl_->wake.notify_all();
    impl_->ended.wait(lock, [&] { return impl_->live == 0; });
  }
  impl_->timers.stop();
  impl_->timers.join();
}

void Runtime::spawn(std::function<void()> f) {
  Impl& im = *impl_;
  std::lock_guard lock(im.mu);
  im.tasks.push_back(std::move(f));
  if (im.idle >= im.tasks.size()) {
    im.wake.notify_one();
    return;
  }
  // Every worker busy: the task waits its turn in the queue.
  if (im.live >= kMaxWorkers) return;
  try {
    std::thread([&im] { im.work(); }).detach();
    ++im.live;
  } catch (const std::system_error&) {
    // No thread to be had: the task waits for the first worker that frees up.
    im.wake.notify_one();
  }
}

void* Runtime::native() { return &impl_->timers; }

}  // namespace nuvra
