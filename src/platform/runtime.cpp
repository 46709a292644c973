#include "platform/runtime.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <thread>

namespace nuvra {

struct Runtime::Impl {
  explicit Impl(unsigned n) : pool(n) {}
  asio::thread_pool pool;
};

Runtime::Runtime(unsigned threads) {
  // Workers may block on devices and the network: keep a few even on small machines.
  if (threads == 0) threads = std::max(4u, std::thread::hardware_concurrency());
  impl_ = std::make_unique<Impl>(threads);
}

Runtime::~Runtime() {
  impl_->pool.stop();
  impl_->pool.join();
}

void Runtime::spawn(std::function<void()> f) { asio::post(impl_->pool, std::move(f)); }

void* Runtime::native() { return &impl_->pool; }

}  // namespace nuvra
