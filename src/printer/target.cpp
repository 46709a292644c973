/*
 * Reads a PrinterTarget from JSON in two shapes. One is an object whose "kind" key names the
 * variant and whose other keys hold its fields. The other is an array whose first element is the
 * kind and whose remaining elements are the fields. read_kind maps the tag to one of three kinds,
 * and read_variant reads the matching member table. destination renders a target for the success
 * messages.
 */
#include "printer/target.h"

#include "json/read.h"

namespace nuvra::printer {

namespace rj = json;
using json::Value;
using json::Member;

namespace {

// Only port is required here; a missing baudRate leaves the value of the default-constructed
// SerialTarget.
const Member<SerialTarget> kSerial[] = {
    {"port", true, [](SerialTarget& t, const Value& v) { t.port = rj::read_string(v); }},
    {"baudRate", false, [](SerialTarget& t, const Value& v) { t.baud_rate = rj::read_u32(v); }},
};
// Only host is required; a missing port keeps the NetworkTarget default.
const Member<NetworkTarget> kNetwork[] = {
    {"host", true, [](NetworkTarget& t, const Value& v) { t.host = rj::read_string(v); }},
    {"port", false, [](NetworkTarget& t, const Value& v) { t.port = rj::read_u16(v); }},
};
const Member<SystemTarget> kSystem[] = {
    {"queue", true, [](SystemTarget& t, const Value& v) { t.queue = rj::read_string(v); }},
};

enum class Kind { kSerial, kNetwork, kSystem };

Kind read_kind(const Value& v) {
  // A tag that is not a string, or a name other than "serial", "network" or "system", is reported
  // through the json reader's helpers.
  if (!v.is_string()) rj::invalid_type(v, "variant identifier");
  const std::string s = v.string();
  if (s == "serial") return Kind::kSerial;
  if (s == "network") return Kind::kNetwork;
  if (s == "system") return Kind::kSystem;
  rj::unknown_variant(s, {"serial", "network", "system"});
}

// The variant's members come from the same object (the tag among the
// ignored keys) or from the array elements after the tag (`skip` 1).
PrinterTarget read_variant(Kind kind, const Value& body, size_t skip) {
  constexpr auto kSeq = rj::SeqOverflow::kElementsInSequence;
  switch (kind) {
    case Kind::kSerial: {
      SerialTarget t;
      rj::read_record(body, t, kSerial, "struct variant PrinterTarget::Serial",
                      "struct variant PrinterTarget::Serial with 2 elements", kSeq, skip);
      return t;
    }
    case Kind::kNetwork: {
      NetworkTarget t;
      rj::read_record(body, t, kNetwork, "struct variant PrinterTarget::Network",
                      "struct variant PrinterTarget::Network with 2 elements", kSeq, skip);
      return t;
    }
    // Kind has only these three values, so the default label is reached only through kSystem.
    case Kind::kSystem:
    default: {
      SystemTarget t;
      rj::read_record(body, t, kSystem, "struct variant PrinterTarget::System",
                      "struct variant PrinterTarget::System with 1 element", kSeq, skip);
      return t;
    }
  }
}

}  // namespace

PrinterTarget read_printer_target(const Value& v) {
  if (v.is_object()) {
    const auto tag = v.find("kind");
    // An object without "kind", like an empty array below, is reported as a missing "kind" field.
    if (!tag) rj::missing_field("kind");
    return read_variant(read_kind(*tag), v, 0);
  }
  if (v.is_array()) {
    if (v.begin() == v.end()) rj::missing_field("kind");
    // A skip of 1 makes the record reader start at the element after the tag.
    return read_variant(read_kind(*v.begin()), v, 1);
  }
  rj::invalid_type(v, "internally tagged enum PrinterTarget");
}

std::string destination(const PrinterTarget& t) {
  if (const auto* n = std::get_if<NetworkTarget>(&t)) return n->host + ":" + std::to_string(n->port);
  if (const auto* s = std::get_if<SerialTarget>(&t)) return s->port;
  return std::get<SystemTarget>(t).queue;
}

}  // namespace nuvra::printer
