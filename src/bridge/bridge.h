#pragma once
// What travels between a page and the dispatcher: the call and its answer.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "json/read.h"
#include "json/value.h"

namespace nuvra {

using Json = nlohmann::json;

using OrderedJson = nlohmann::ordered_json;

// Success resolves the page's promise with the value; a rejection rejects it
// with a JSON string holding the error text. The value travels as compact
// JSON text so records keep their declared member order (OrderedJson) and
// free objects their sorted order (Json).
struct Answer {
  bool ok = true;
  std::string json = "null";

  static Answer success(const Json& v) { return Answer{true, dump(v)}; }
  static Answer success(const OrderedJson& v) { return Answer{true, dump(v)}; }
  static Answer reject(const std::string& text) { return Answer{false, dump(Json(text))}; }
  static Answer null() { return Answer{true, "null"}; }
  static Answer text(const std::string& t) { return Answer{true, dump(Json(t))}; }

  template <class J>
  static std::string dump(const J& v) {
    return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  }
};

// The one-shot channel back to the calling page. Answering consumes it; a
// second answer, from whichever thread, is ignored.
class Resolver {
 public:
  Resolver() = default;
  explicit Resolver(std::function<void(Answer)> f) : state_(std::make_shared<State>(std::move(f))) {}
  void operator()(Answer a) {
    if (!state_ || state_->answered.exchange(true)) return;
    auto f = std::move(state_->f);
    state_->f = nullptr;
    if (f) f(std::move(a));
  }

 private:
  struct State {
    explicit State(std::function<void(Answer)> fn) : f(std::move(fn)) {}
    std::atomic<bool> answered{false};
    std::function<void(Answer)> f;
  };
  std::shared_ptr<State> state_;
};

// A call's arguments: a JSON value read in place from the page's message
// (the empty object when the page sent none), or a raw byte payload.
struct Payload {
  bool is_bytes = false;
  json::Document args;
  std::vector<uint8_t> bytes;

  static Payload of(const Json& args) { return Payload{false, json::Document::of(args), {}}; }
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
auto arg(const char* cmd, const Payload& p, const char* key, F&& reader)
    -> decltype(reader(std::declval<const json::Value&>())) {
  auto wrap = [&](const std::string& cause) {
    return ArgError(std::string("invalid args `") + key + "` for command `" + cmd + "`: " + cause);
  };
  if (p.is_bytes)
    throw wrap(std::string("command ") + cmd + " expected a value for key " + key +
               " but the IPC call used a bytes payload");
  try {
    const json::Value& args = p.args;
    if (args.is_object())
      if (const auto member = args.find(key)) return reader(*member);
  } catch (const json::ReadError& e) {
    throw wrap(e.what());
  }
  throw wrap(std::string("command ") + cmd + " missing required key " + key);
}

// Result convention.
inline Answer answer_of(const Status& s) {
  return s.ok() ? Answer::null() : Answer::reject(s.error());
}
inline Answer answer_of(const Result<std::string>& r) {
  return r.ok() ? Answer::text(r.value()) : Answer::reject(r.error());
}
inline Answer answer_of(const Result<Json>& r) {
  return r.ok() ? Answer::success(r.value()) : Answer::reject(r.error());
}
inline Answer answer_of(const Result<OrderedJson>& r) {
  return r.ok() ? Answer::success(r.value()) : Answer::reject(r.error());
}

}  // namespace nuvra
