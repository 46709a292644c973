// A page's message as the window shell reads it: the sender first, by the
// secret at its very start, then the text with its depth bound, then the
// call and its payload.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bridge_fixture.h"

using namespace nuvra;
using namespace nuvra::testing;

namespace {

const std::string kSecret(64, 'a');
const std::string kOpen = R"({"s":")" + kSecret + R"(",)";

Result<PageMessage> read(const std::string& message) {
  auto text = std::make_shared<const std::string>(message);
  return read_page_message(text, *text);
}

// The answer a signed message gets through the transport, or the refusal
// that comes before it.
std::string answer_to(Bridge& b, const std::string& message) {
  auto call = read(message);
  if (!call) return rejection(call.error());
  auto done = std::make_shared<std::promise<Answer>>();
  auto f = done->get_future();
  handle_page_call(b.app, b.plugins, call->key, CallContext{"main", kStartPage}, std::move(call->payload),
                   Resolver([done](Answer a) { done->set_value(std::move(a)); }));
  if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "<no answer>";
  const Answer a = f.get();
  return a.json;
}

}  // namespace

// Each case pairs a message with whether signed_by should accept it: the exact secret closed by a
// comma, then one wrong or missing character, "s" not first, a space before it, the secret ending
// the object, a longer secret string, and the empty message.
TEST(PageMessage, OnlyTheExactSecretAtTheStartSigns) {
  const std::pair<std::string, bool> cases[] = {
      {kOpen + R"("c":"x"})", true},
      {kOpen, true},
      {R"({"s":")" + std::string(63, 'a') + R"(b","c":"x"})", false},
      {R"({"s":")" + std::string(63, 'a') + R"(","c":"x"})", false},
      {R"({"c":"x","s":")" + kSecret + R"("})", false},
      {R"({ "s":")" + kSecret + R"(","c":"x"})", false},
      {R"({"s":")" + kSecret + R"("})", false},
      {R"({"s":")" + kSecret + "a\",", false},
      {"", false},
  };
  for (const auto& [message, signed_ok] : cases) EXPECT_EQ(signed_by(message, kSecret), signed_ok) << message;
  // An empty secret does not sign a message whose "s" member is also empty and followed by a
  // comma.
  EXPECT_FALSE(signed_by(R"({"s":"",)", ""));
}

TEST(PageMessage, ReadsTheCallOrAnswersWhyNot) {
  // 300000 arrays opened and closed, far past the depth bound the reader keeps, so the expected
  // error reports the column where the bound is reached and not the end of the text.
  const std::string deep = std::string(300'000, '[') + std::string(300'000, ']');
  // Unclosed braces: kOpen is 72 characters and the text up to "a": adds 28, so the first brace is
  // column 101 and opens an object, and the second at column 102 stands where a key string is
  // expected, which ends the read before depth matters.
  const std::string deeper = std::string(3'000'000, '{');
  // In the first case the text through "[" takes 93 columns, so column 94 is the "}" where a value
  // is expected. Failures of the message itself begin with "page call refused", while a bad "b"
  // byte list is worded as an argument error naming no key.
  const std::pair<std::string, std::string> refused[] = {
      {kOpen + R"("c":"print_raw","a":[})", "page call refused: malformed message: expected value at line 1 column 94"},
      {kOpen + R"("c":"plugin:event|emit","a":{"event":"x","payload":)" + deep + "}}",
       "page call refused: malformed message: recursion limit exceeded at line 1 column 250"},
      {kOpen + R"("c":"plugin:event|emit","a":)" + deeper + "}",
       "page call refused: malformed message: key must be a string at line 1 column 102"},
      {kOpen + R"("a":{}})", "page call refused: the message names no command"},
      {kOpen + R"("c":7})", "page call refused: the message names no command"},
      {kOpen + R"("c":"\ud800x"})", "page call refused: lone surrogate `\\ud800` in a string"},
      {kOpen + R"("c":"print_raw","b":[1,256]})",
       "invalid args for command `print_raw`: invalid value: integer `256`, expected u8"},
      {kOpen + R"("c":"print_raw","b":[-1]})",
       "invalid args for command `print_raw`: invalid value: integer `-1`, expected u8"},
      {kOpen + R"("c":"print_raw","b":[1.5]})",
       "invalid args for command `print_raw`: invalid type: floating point `1.5`, expected u8"},
      {kOpen + R"("c":"print_raw","b":[7.0]})",
       "invalid args for command `print_raw`: invalid type: floating point `7.0`, expected u8"},
      {kOpen + R"("c":"print_raw","b":["1"]})",
       "invalid args for command `print_raw`: invalid type: string \"1\", expected u8"},
      {kOpen + R"("c":"print_raw","b":{}})",
       "invalid args for command `print_raw`: invalid type: map, expected a sequence"},
  };
  for (const auto& [message, want] : refused) {
    auto call = read(message);
    // Only the first 120 characters are printed, as some messages are megabytes long.
    ASSERT_FALSE(call) << message.substr(0, 120);
    EXPECT_EQ(call.error(), want) << message.substr(0, 120);
  }

  // With "a" the arguments keep their own text and the payload is not bytes.
  auto call = read(kOpen + R"("c":"get_system_info","a":{"x":[1,2]}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->key, "get_system_info");
  EXPECT_FALSE(call->payload.is_bytes);
  EXPECT_EQ(call->payload.args.root().text(), R"({"x":[1,2]})");
  // Arguments that serialise to nothing are the empty object.
  call = read(kOpen + R"("c":"get_system_info"})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->payload.args.root().text(), "{}");
  // "b" selects the bytes payload; each element must fit a u8, so 255 passes where 256 above was
  // refused.
  call = read(kOpen + R"("c":"print_raw","b":[0,255,16]})");
  ASSERT_TRUE(call);
  EXPECT_TRUE(call->payload.is_bytes);
  EXPECT_EQ(call->payload.bytes, (std::vector<uint8_t>{0, 255, 16}));
  // The last of duplicate members counts, as for every object.
  call = read(kOpen + R"("c":"a","c":"b"})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->key, "b");
}

// What cannot be decoded in an argument is that argument's error, as the
// page reader words it, whichever command or plugin function reads it.
TEST(PageMessage, UndecodableArgumentsAreArgumentErrors) {
  Bridge b;
  // These messages all read; the error comes when the command decodes its argument and names that
  // key. A bad member name is charged to url, the argument open_external reads, and a plugin
  // function is named by its function, join, without its prefix.
  const std::pair<std::string, std::string> cases[] = {
      {kOpen + R"("c":"print_thermal","a":{"request":{"target":["system","C"],"lines":[{"text":"Caf\ud83d"}]}}})",
       "invalid args `request` for command `print_thermal`: lone surrogate `\\ud83d` in a string"},
      {kOpen + R"("c":"print_raw","a":{"target":["system","C"],"data":[1,1e400]}})",
       "invalid args `data` for command `print_raw`: number out of range `1e400`"},
      {kOpen + R"("c":"print_raw","a":{"target":["system","C"],"data":[1,71.0]}})",
       "invalid args `data` for command `print_raw`: invalid type: floating point `71.0`, expected u8"},
      {kOpen + R"("c":"open_external","a":{"\udc00":1,"url":"x"}})",
       "invalid args `url` for command `open_external`: lone surrogate `\\udc00` in a string"},
      {kOpen + R"("c":"plugin:path|join","a":{"paths":["a","\ud800"]}})",
       "invalid args `paths` for command `join`: lone surrogate `\\ud800` in a string"},
      {kOpen + R"("c":"print_raw","b":[1,2]})",
       "invalid args `target` for command `print_raw`: command print_raw expected a value for key target but the IPC "
       "call used a bytes payload"},
  };
  // answer_to wraps refusals and answers alike, so one rejection comparison covers both paths.
  for (const auto& [message, want] : cases) EXPECT_EQ(answer_to(b, message), rejection(want)) << message;
}

// 200 rounds give the four racing threads many chances to interleave.
TEST(PageMessage, ASecondAnswerIsIgnoredFromAnyThread) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> answers{0};
    Resolver r([&](Answer) { answers.fetch_add(1); });
    std::vector<std::thread> threads;
    // Each thread gets its own copy of r, and mutable lets it call that copy; the count of 1 shows
    // the copies share one answered state.
    for (int t = 0; t < 4; ++t) threads.emplace_back([r]() mutable { r(Answer::null()); });
    for (auto& t : threads) t.join();
    ASSERT_EQ(answers.load(), 1) << round;
  }
}
