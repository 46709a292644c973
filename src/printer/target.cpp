#include "printer/target.h"

#include "json/read.h"

namespace nuvra::printer {

namespace rj = json;
using json::Json;
using json::Member;

namespace {

const Member<SerialTarget> kSerial[] = {
    {"port", true, [](SerialTarget& t, const Json& v) { t.port = rj::read_string(v); }},
    {"baudRate", false, [](SerialTarget& t, const Json& v) { t.baud_rate = rj::read_u32(v); }},
};
const Member<NetworkTarget> kNetwork[] = {
    {"host", true, [](NetworkTarget& t, const Json& v) { t.host = rj::read_string(v); }},
    {"port", false, [](NetworkTarget& t, const Json& v) { t.port = rj::read_u16(v); }},
};
const Member<SystemTarget> kSystem[] = {
    {"queue", true, [](SystemTarget& t, const Json& v) { t.queue = rj::read_string(v); }},
};

enum class Kind { kSerial, kNetwork, kSystem };

Kind read_kind(const Json& v) {
  if (!v.is_string()) rj::invalid_type(v, "variant identifier");
  const auto& s = v.get_ref<const std::string&>();
  if (s == "serial") return Kind::kSerial;
  if (s == "network") return Kind::kNetwork;
  if (s == "system") return Kind::kSystem;
  rj::unknown_variant(s, {"serial", "network", "system"});
}

// The variant's members come from the same object (the tag among the
// ignored keys) or from the array elements after the tag.
PrinterTarget read_variant(Kind kind, const Json& body) {
  constexpr auto kSeq = rj::SeqOverflow::kElementsInSequence;
  switch (kind) {
    case Kind::kSerial: {
      SerialTarget t;
      rj::read_record(body, t, kSerial, "struct variant PrinterTarget::Serial",
                      "struct variant PrinterTarget::Serial with 2 elements", kSeq);
      return t;
    }
    case Kind::kNetwork: {
      NetworkTarget t;
      rj::read_record(body, t, kNetwork, "struct variant PrinterTarget::Network",
                      "struct variant PrinterTarget::Network with 2 elements", kSeq);
      return t;
    }
    case Kind::kSystem:
    default: {
      SystemTarget t;
      rj::read_record(body, t, kSystem, "struct variant PrinterTarget::System",
                      "struct variant PrinterTarget::System with 1 element", kSeq);
      return t;
    }
  }
}

}  // namespace

PrinterTarget read_printer_target(const Json& v) {
  if (v.is_object()) {
    auto it = v.find("kind");
    if (it == v.end()) rj::missing_field("kind");
    return read_variant(read_kind(*it), v);
  }
  if (v.is_array()) {
    if (v.empty()) rj::missing_field("kind");
    const Kind kind = read_kind(v[0]);
    return read_variant(kind, Json(v.begin() + 1, v.end()));
  }
  rj::invalid_type(v, "internally tagged enum PrinterTarget");
}

std::string destination(const PrinterTarget& t) {
  if (const auto* n = std::get_if<NetworkTarget>(&t)) return n->host + ":" + std::to_string(n->port);
  if (const auto* s = std::get_if<SerialTarget>(&t)) return s->port;
  return std::get<SystemTarget>(t).queue;
}

}  // namespace nuvra::printer
