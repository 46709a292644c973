/*
 * Tests the JSON reader's error messages, which must match the page reader's wording. kSample maps
 * Sample's members to setters. read_error runs read_record on a document and returns either the
 * ReadError text or "ok". The tests cover how values are described, how strings are quoted, how
 * records are read from objects and arrays, integer bounds, and how lists of variant names are
 * worded.
 */
#include <gtest/gtest.h>

#include "json/read.h"

using nuvra::json::Value;
using Doc = nuvra::json::Document;
namespace rj = nuvra::json;

namespace {

// text is the only required member. count is optional, so null leaves it unset.
struct Sample {
  std::string text;
  bool flag = false;
  std::optional<uint64_t> count;
};

// Each entry holds a key, whether it is required, and a setter that reads the value into the
// Sample.
const rj::Member<Sample> kSample[] = {
    {"text", true, [](Sample& s, const Value& v) { s.text = rj::read_string(v); }},
    {"flag", false, [](Sample& s, const Value& v) { s.flag = rj::read_bool(v); }},
    {"count", false, [](Sample& s, const Value& v) { s.count = rj::read_opt(v, [](const Value& e) { return rj::read_u64(e); }); }},
};

// Catches only ReadError, so any other exception fails the test.
std::string read_error(const char* text) {
  try {
    Sample s;
    rj::read_record(Doc(text), s, kSample, "struct Sample", "struct Sample with 3 elements");
  } catch (const rj::ReadError& e) {
    return e.what();
  }
  return "ok";
}

}  // namespace

// 2^64 does not fit in u64, so it is described as floating point. Small magnitudes switch to
// exponent form between 0.00001 and 0.000001.
TEST(JsonRead, DescribesFoundValuesAsThePageReaderDoes) {
  const std::pair<const char*, const char*> cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"6.0", "floating point `6.0`"},
      {"1e2", "floating point `100.0`"},
      {"1.5", "floating point `1.5`"},
      {"1e300", "floating point `1e300`"},
      {"0.00001", "floating point `0.00001`"},
      {"0.000001", "floating point `1e-6`"},
      {"0.0001", "floating point `0.0001`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {"\"a\\\"b\"", "string \"a\\\"b\""},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (auto [text, want] : cases) EXPECT_EQ(rj::describe(Doc(text)), want) << text;
}

// Strings are quoted as the page reader quotes them: printable text as it
// stands, everything invisible or combining escaped as \u{hex}.
TEST(JsonRead, QuotesStringsWithTheReadersEscapes) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("plain 'text' ñ €")", R"("plain 'text' ñ €")"},
      {R"("tab\tnl\ncr\rnul\u0000")", R"("tab\tnl\ncr\rnul\0")"},
      {R"("q\"b\\")", R"("q\"b\\")"},
      {R"("\u0001\u001f\u007f")", R"("\u{1}\u{1f}\u{7f}")"},
      {R"("\u0085|\u00a0|\u00ad")", R"("\u{85}|\u{a0}|\u{ad}")"},
      {R"("e\u0301")", R"("e\u{301}")"},
      {R"("a\u200bb\u200dc")", R"("a\u{200b}b\u{200d}c")"},
      {R"("\u2028\u2029\u3000\ufeff")", R"("\u{2028}\u{2029}\u{3000}\u{feff}")"},
      {R"("\ue000\u0378")", R"("\u{e000}\u{378}")"},
      {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
      {R"("\udb40\udc01")", R"("\u{e0001}")"},
  };
  for (auto [text, want] : cases) EXPECT_EQ(rj::describe(Doc(text)), std::string("string ") + want) << text;
}

// Unknown keys are ignored. Arrays fill members by position, need at least the one required
// element, and take at most three.
TEST(JsonRead, RecordRules) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"text":"a"})", "ok"},
      {R"({"text":"a","other":[1,{}]})", "ok"},
      {R"({})", "missing field `text`"},
      {R"({"flag":null})", "invalid type: null, expected a boolean"},
      // keys in byte order: "count" is read before "flag"
      {R"({"flag":1,"count":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"count":6.0,"text":"x"})", "invalid type: floating point `6.0`, expected u64"},
      {R"({"count":null,"text":"x"})", "ok"},
      {R"({"flag":true})", "missing field `text`"},
      {R"(["a"])", "ok"},
      {R"(["a",true,3])", "ok"},
      {R"([])", "invalid length 0, expected struct Sample with 3 elements"},
      {R"(["a",true,3,4])", "invalid length 4, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample"},
      {R"(7)", "invalid type: integer `7`, expected struct Sample"},
  };
  for (auto [text, want] : cases) EXPECT_EQ(read_error(text), want) << text;
}

// Covers the upper bounds: 65535 fits u16 and 65536 does not, while 2^63 exceeds i64.
TEST(JsonRead, IntegerRanges) {
  EXPECT_EQ(rj::read_u16(Doc("65535")), 65535);
  EXPECT_THROW(rj::read_u16(Doc("65536")), rj::ReadError);
  try {
    rj::read_u16(Doc("70000"));
  } catch (const rj::ReadError& e) {
    EXPECT_STREQ(e.what(), "invalid value: integer `70000`, expected u16");
  }
  try {
    rj::read_i64(Doc("9223372036854775808"));
  } catch (const rj::ReadError& e) {
    EXPECT_STREQ(e.what(), "invalid value: integer `9223372036854775808`, expected i64");
  }
  EXPECT_EQ(rj::read_i64(Doc("-5")), -5);
}

// Two names are joined with "or". Longer lists begin with "one of" and use commas.
TEST(JsonRead, UnknownVariantLists) {
  EXPECT_EQ(rj::one_of({"a", "b"}), "`a` or `b`");
  EXPECT_EQ(rj::one_of({"serial", "network", "system"}), "one of `serial`, `network`, `system`");
}
