// The checked document and its in-place values, against what the page's
// reader (serde_json's rules) answers for the same text.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "json/read.h"
#include "json/value.h"

namespace rj = nuvra::json;
using Doc = rj::Document;

namespace {

// Builds a Document only to run its grammar check: the ReadError message comes back when
// construction throws, and "ok" otherwise, so each case compares a single string.
std::string check_error(const std::string& text) {
  try {
    Doc d(text);
  } catch (const rj::ReadError& e) {
    return e.what();
  }
  return "ok";
}

// Wraps inner in the given number of brackets on each side, so nested(3) gives "[[[1]]]"; it lets
// the cases reach the depth limit without long literals.
std::string nested(size_t levels, const std::string& inner = "1") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

}  // namespace

TEST(JsonValue, RefusesWhatIsNotJsonWithTheReason) {
  // Columns count the bytes consumed before the failure, so "" fails at column 0 and two spaces at
  // column 2. nested(128) is accepted and nested(129) fails at its 129th '['. In the object case,
  // '{' is depth 1 at column 1 and "a": fills columns 2 to 5, so the 128th '[' sits at column 133
  // and is depth 129. Three million brackets still stop at column 129, so the check ends at the
  // limit and does not walk the rest. A leading byte-order mark is refused at column 1.
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"{not json", "key must be a string at line 1 column 2"},
      {"[1,]", "expected value at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 3"},
      {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},  // a surrogate as UTF-8
      {"01", "trailing characters at line 1 column 2"},
      {"1.", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"1e+", "invalid number at line 1 column 3"},
      {"tru", "expected ident at line 1 column 1"},
      {"[1]\n x", "trailing characters at line 2 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {nested(128), "ok"},
      {nested(129), "recursion limit exceeded at line 1 column 129"},
      {"{\"a\":" + nested(128) + "}", "recursion limit exceeded at line 1 column 133"},
      {nested(3'000'000), "recursion limit exceeded at line 1 column 129"},
      {std::string(3'000'000, '{'), "key must be a string at line 1 column 2"},
      {R"( {"a" : [ 1 , "x" , null , true , false , {} , [] ] } )", "ok"},
  };
  // The trace is cut to 60 bytes because some texts are three million bytes long.
  for (const auto& [text, want] : cases) EXPECT_EQ(check_error(text), want) << text.substr(0, 60);
}

// A digit-only text is unsigned while it fits 64 bits. A negative one is signed while it fits 64
// bits. Anything with a fraction or an exponent, or past those bounds, is a float.
TEST(JsonValue, NumbersAreTypedByTheirDigits) {
  struct Case {
    const char* text;
    rj::Number::Type type;
    const char* described;
  };
  using T = rj::Number::Type;
  // One past the unsigned maximum and one below the signed minimum both become floats. "-0" is
  // signed yet described as `0`. Underflow to zero keeps the sign, as in "-1e-400" giving `-0.0`.
  const Case cases[] = {
      {"71", T::kUnsigned, "integer `71`"},
      {"0", T::kUnsigned, "integer `0`"},
      {"-0", T::kInteger, "integer `0`"},
      {"18446744073709551615", T::kUnsigned, "integer `18446744073709551615`"},
      {"18446744073709551616", T::kFloat, "floating point `1.8446744073709552e19`"},
      {"-9223372036854775808", T::kInteger, "integer `-9223372036854775808`"},
      {"-9223372036854775809", T::kFloat, "floating point `-9.223372036854776e18`"},
      {"71.0", T::kFloat, "floating point `71.0`"},
      {"1E2", T::kFloat, "floating point `100.0`"},
      {"1e-400", T::kFloat, "floating point `0.0`"},
      {"-1e-400", T::kFloat, "floating point `-0.0`"},
      {"4.9e-324", T::kFloat, "floating point `5e-324`"},
      {"1.7976931348623157e308", T::kFloat, "floating point `1.7976931348623157e308`"},
  };
  for (const auto& c : cases) {
    Doc d(c.text);
    EXPECT_EQ(d.root().number().type, c.type) << c.text;
    EXPECT_EQ(rj::describe(d), c.described) << c.text;
  }
  // A signed zero still fits a byte.
  EXPECT_EQ(rj::read_u8(Doc("-0")), 0);
}

// Range is not checked when the Document is built, only when a value is read. Both read_u8 and
// to_json refuse the number, and the message quotes the text as written.
TEST(JsonValue, NumbersBeyondTheDoubleRangeAreAReaderError) {
  for (const char* text : {"1e400", "-1e400", "1.8e308", "123456789e301", "0.0001e99999999999999999999"}) {
    Doc d(text);  // the grammar is fine
    try {
      (void)rj::read_u8(d);
      // Reached only if read_u8 returned instead of throwing.
      ADD_FAILURE() << text;
    } catch (const rj::ReadError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("number out of range `") + text + "`");
    }
    EXPECT_THROW(rj::to_json(d), rj::ReadError) << text;
  }
}

TEST(JsonValue, StringsDecodeEscapesAndRefuseLoneSurrogates) {
  // An escaped surrogate pair becomes one four-byte UTF-8 character. A high surrogate that is
  // alone, or is followed by any escape other than a low surrogate (even \n), is refused and named
  // in the message. A low surrogate with no high one before it is refused the same way.
  const std::pair<const char*, const char*> cases[] = {
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u00f1\u20ac")", "ñ€"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud800")", "lone surrogate `\\ud800` in a string"},
      {R"("x\udc00")", "lone surrogate `\\udc00` in a string"},
      {R"("\ud800\u0041")", "lone surrogate `\\ud800` in a string"},
      {R"("\ud800\n")", "lone surrogate `\\ud800` in a string"},
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
      {R"("ñ, without escapes")", "ñ, without escapes"},
      {R"("")", ""},
  };
  for (auto [text, want] : cases) {
    const Doc d(text);
    // Both readers give the same string; a text without escapes is viewed
    // where it stands.
    std::string got, viewed;
    try {
      got = rj::read_string(d);
    } catch (const rj::ReadError& e) {
      got = e.what();
    }
    try {
      // read_text copies only when it must decode. is_view() is true exactly when the source has
      // no backslash, and then the view starts one byte past the opening quote inside the
      // document's own text.
      const rj::Text t = rj::read_text(d);
      viewed = t.view();
      EXPECT_EQ(t.is_view(), std::string_view(text).find('\\') == std::string_view::npos) << text;
      if (t.is_view()) {
        EXPECT_EQ(t.view().data(), d.root().text().data() + 1) << text;
      }
    } catch (const rj::ReadError& e) {
      viewed = e.what();
    }
    EXPECT_EQ(got, want) << text;
    EXPECT_EQ(viewed, want) << text;
  }
}

TEST(JsonValue, ObjectsReadKeysInByteOrderAndTheLastDuplicateWins) {
  Doc d(R"({"b":1,"a":2,"b":3,"\u0061":4,"c":{"x":[1,{"y":"}"}]}})");
  const auto members = d.root().members();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].first, "a");
  EXPECT_EQ(members[0].second.text(), "4");
  EXPECT_EQ(members[1].first, "b");
  EXPECT_EQ(members[1].second.text(), "3");
  EXPECT_EQ(members[2].second.text(), R"({"x":[1,{"y":"}"}]})");
  EXPECT_EQ(d.root().find("b")->text(), "3");
  EXPECT_EQ(d.root().find("a")->text(), "4");
  EXPECT_FALSE(d.root().find("z"));
  EXPECT_EQ(rj::to_json(d).dump(), R"({"a":4,"b":3,"c":{"x":[1,{"y":"}"}]}})");
  // A lone surrogate in any key makes find throw, even when the key looked up is a different one.
  EXPECT_THROW(Doc(R"({"\udc00":1})").root().find("a"), rj::ReadError);
}

TEST(JsonValue, ArraysIterateInPlace) {
  Doc d(R"( [ 1 , "a,]" , [2,[3]] , {"k":[]} , null ] )");
  std::vector<std::string> got;
  // Each element's text is its exact slice with the surrounding spaces dropped. Commas and
  // brackets inside strings or nested arrays do not split elements.
  for (const rj::Value e : d.root()) got.emplace_back(e.text());
  EXPECT_EQ(got, (std::vector<std::string>{"1", R"("a,]")", "[2,[3]]", R"({"k":[]})", "null"}));
  EXPECT_EQ(d.root().size(), 5u);
  EXPECT_EQ(Doc("[]").root().size(), 0u);
  EXPECT_EQ(rj::read_bytes(Doc("[0, 255,7]")), (std::vector<uint8_t>{0, 255, 7}));
}

// A signal handled on the decoding thread may leave errno set at any
// moment; the number of a byte must not turn into a float because of it.
TEST(JsonValue, NumberDecodingIgnoresErrnoSetBySignals) {
  // The static storage lets the capture-less lambda convert to a plain handler pointer and still
  // count the signals it handles.
  static std::atomic<long> signals{0};
  struct sigaction sa = {};
  sa.sa_handler = [](int) {
    // ERANGE is the value strtod and strtol use for overflow, so a decoder that read errno after
    // them would take a small byte for an out-of-range number.
    errno = ERANGE;
    signals.fetch_add(1, std::memory_order_relaxed);
  };
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  struct sigaction old = {};
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  // The timer fires every 50 microseconds, so signals land in the middle of decoding.
  itimerval every = {{0, 50}, {0, 50}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);

  std::string text = "[";
  // The numbers run 0 to 255 over and over, so element 71 must be 71 (71 % 256).
  for (int i = 0; i < 100'000; ++i) text += (i ? "," : "") + std::to_string(i % 256);
  text += "]";
  const Doc d(text);
  size_t refused = 0;
  for (int job = 0; job < 2000 && !HasFailure(); ++job) {
    try {
      const auto bytes = rj::read_bytes(d);
      if (bytes.size() != 100'000 || bytes[71] != 71) ++refused;
    } catch (const rj::ReadError&) {
      ++refused;
    }
    // If 201 reads pass with no signal, the loop stops early and the EXPECT_GT below reports that
    // nothing was exercised.
    if (job == 200 && signals.load() == 0) break;
  }
  // The timer and the old handler are put back before the checks, so no later test runs under
  // SIGALRM.
  itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_GT(signals.load(), 0);
  EXPECT_EQ(refused, 0u);
}
