#pragma once
// The multi-threaded async runtime: detached tasks, each started at once on a
// worker of its own, and a timer thread.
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

  // Starts f detached on an idle worker, or on a new one when none is idle:
  // a task never waits for another, however long that one blocks.
  void spawn(std::function<void()> f);
  // Opaque access to the asio::thread_pool that runs the timers.
  void* native();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nuvra
