#pragma once
// The application handle that page commands and background work receive:
// the window shell, the state registry, the async runtime and the running
// version. It lives for the whole process; copies are plain pointers.
#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "platform/runtime.h"
#include "platform/window_shell.h"

namespace nuvra {

// At most one value per type, registered once and kept for the process.
class StateRegistry {
 public:
  // False (and the new value dropped) when a value of that type is registered.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mu_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::any> values_;
};

class App {
 public:
  App(platform::WindowShell& shell, Runtime& runtime, std::string version)
      : shell_(shell), runtime_(runtime), version_(std::move(version)) {}

  platform::WindowShell& shell() { return shell_; }
  Runtime& runtime() { return runtime_; }
  StateRegistry& state() { return state_; }
  const std::string& version() const { return version_; }

 private:
  platform::WindowShell& shell_;
  Runtime& runtime_;
  StateRegistry state_;
  std::string version_;
};

}  // namespace nuvra
