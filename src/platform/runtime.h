#pragma once
// The multi-threaded async runtime: detached tasks on a worker pool.
#include <functional>
#include <memory>

namespace nuvra {

class Runtime {
 public:
  explicit Runtime(unsigned threads = 0);  // 0: one per core, at least 4
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts f detached on a worker thread; nobody waits for it.
  void spawn(std::function<void()> f);
  // Opaque access to the underlying asio::thread_pool (timers etc.).
  void* native();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nuvra
