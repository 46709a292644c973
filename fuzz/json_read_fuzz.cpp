// Arbitrary bytes through the JSON parser and a record reader: only parse
// errors and ReadError may come out.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/read.h"

namespace {

namespace rj = nuvra::json;
using rj::Json;

struct Inner {
  std::string name;
  uint16_t port = 0;
};

struct Sample {
  std::string text;
  bool flag = false;
  std::optional<uint64_t> count;
  int64_t offset = 0;
  std::vector<uint8_t> bytes;
  std::vector<Inner> inner;
  uint8_t level = 0;
  uint32_t id = 0;
};

const rj::Member<Inner> kInner[] = {
    {"name", true, [](Inner& s, const Json& v) { s.name = rj::read_string(v); }},
    {"port", false, [](Inner& s, const Json& v) { s.port = rj::read_u16(v); }},
};

const rj::Member<Sample> kSample[] = {
    {"text", true, [](Sample& s, const Json& v) { s.text = rj::read_string(v); }},
    {"flag", false, [](Sample& s, const Json& v) { s.flag = rj::read_bool(v); }},
    {"count", false,
     [](Sample& s, const Json& v) { s.count = rj::read_opt(v, [](const Json& e) { return rj::read_u64(e); }); }},
    {"offset", false, [](Sample& s, const Json& v) { s.offset = rj::read_i64(v); }},
    {"bytes", false, [](Sample& s, const Json& v) { s.bytes = rj::read_bytes(v); }},
    {"inner", false,
     [](Sample& s, const Json& v) {
       s.inner = rj::read_seq(v, [](const Json& e) {
         Inner in;
         rj::read_record(e, in, kInner, "struct Inner", "struct Inner with 2 elements");
         return in;
       });
     }},
    {"level", false, [](Sample& s, const Json& v) { s.level = rj::read_u8(v); }},
    {"id", false, [](Sample& s, const Json& v) { s.id = rj::read_u32(v); }},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Json v = Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return 0;
  try {
    Sample s;
    rj::read_record(v, s, kSample, "struct Sample", "struct Sample with 8 elements");
  } catch (const rj::ReadError&) {
  }
  // Every value also goes through the describing helpers.
  (void)rj::describe(v);
  return 0;
}
