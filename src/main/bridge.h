#pragma once
// What travels between a page and the dispatcher: the call and its answer.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "json/read.h"

namespace nuvra {

using Json = nlohmann::json;

// Success resolves the page's promise with `value`; a rejection rejects it
// with `value`, always a JSON string holding the error text.
struct Answer {
  bool ok = true;
  Json value;
  static Answer success(Json v) { return Answer{true, std::move(v)}; }
  static Answer reject(std::string text) { return Answer{false, Json(std::move(text))}; }
};

// The one-shot channel back to the calling page. Answering consumes it; a
// second answer is ignored.
class Resolver {
 public:
  Resolver() = default;
  explicit Resolver(std::function<void(Answer)> f)
      : f_(std::make_shared<std::function<void(Answer)>>(std::move(f))) {}
  void operator()(Answer a) {
    if (!f_ || !*f_) return;
    auto f = std::move(*f_);
    *f_ = nullptr;
    f(std::move(a));
  }

 private:
  std::shared_ptr<std::function<void(Answer)>> f_;
};

struct Payload {
  bool is_bytes = false;
  Json value = Json::object();
  std::vector<uint8_t> bytes;
};

struct PageCall {
  std::string name;
  Payload payload;
  std::string window_label;
  Resolver resolver;
};

// Thrown while decoding a page argument; carries the full rejection text.
class ArgError : public std::runtime_error {
 public:
  explicit ArgError(const std::string& m) : std::runtime_error(m) {}
};

// Decodes the page argument `key` of command `cmd` with `reader`, wrapping
// any failure as "invalid args `key` for command `cmd`: cause".
template <class F>
auto arg(const char* cmd, const Payload& p, const char* key, F&& reader) -> decltype(reader(p.value)) {
  auto wrap = [&](const std::string& cause) {
    return ArgError(std::string("invalid args `") + key + "` for command `" + cmd + "`: " + cause);
  };
  if (p.is_bytes)
    throw wrap(std::string("command ") + cmd + " expected a value for key " + key +
               " but the IPC call used a bytes payload");
  const Json* member = nullptr;
  if (p.value.is_object()) {
    auto it = p.value.find(key);
    if (it != p.value.end()) member = &*it;
  }
  if (!member) throw wrap(std::string("command ") + cmd + " missing required key " + key);
  try {
    return reader(*member);
  } catch (const json::ReadError& e) {
    throw wrap(e.what());
  }
}

// Result convention.
inline Answer answer_of(const Status& s) {
  return s.ok() ? Answer::success(nullptr) : Answer::reject(s.error());
}
inline Answer answer_of(const Result<std::string>& r) {
  return r.ok() ? Answer::success(r.value()) : Answer::reject(r.error());
}
inline Answer answer_of(const Result<Json>& r) {
  return r.ok() ? Answer::success(r.value()) : Answer::reject(r.error());
}

}  // namespace nuvra
