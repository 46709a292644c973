#pragma once
// The multi-threaded async runtime: detached tasks on a bounded crowd of
// workers, and a timer thread.
#include <cstddef>
#include <functional>
#include <memory>

namespace nuvra {

class Runtime {
 public:
  Runtime();
  // Waits for the running tasks; timers not yet due are dropped.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts f detached on an idle worker, or on a new one when none is idle,
  // up to kMaxWorkers workers: a task waits for another only when that many
  // run at once, far more than a shop's terminal ever does (a few slow
  // pairing lookups or update checks side by side), while a page that calls
  // in a loop cannot make a thread per call.
  void spawn(std::function<void()> f);
  static constexpr size_t kMaxWorkers = 64;
  // Opaque access to the asio::thread_pool that runs the timers.
  void* native();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nuvra
