// Drives the bridge probe executable as a developer or script would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

// Writes the input to a file in a fresh temporary directory, runs the probe with that file on
// standard input and splits its output into lines. A nonzero exit status is added as a last line
// so the size checks fail visibly, and a failed mkdtemp yields a single marker line.
std::vector<std::string> run_probe(const std::string& input) {
  char tmpl[] = "/tmp/nuvra-probe-XXXXXX";
  if (!mkdtemp(tmpl)) return {"<mkdtemp failed>"};
  const fs::path in = fs::path(tmpl) / "in.jsonl";
  // The temporary ofstream is closed at the end of this statement, so the file is complete before
  // the probe reads it.
  std::ofstream(in) << input;
  std::vector<std::string> lines;
  if (FILE* f = popen((std::string(NUVRA_BRIDGE_PROBE) + " < " + in.string()).c_str(), "r")) {
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    // pclose returns the wait status, which is 0 only for a normal exit with code 0.
    const int status = pclose(f);
    std::istringstream s(out);
    for (std::string l; std::getline(s, l);) lines.push_back(l);
    if (status != 0) lines.push_back("<exit status " + std::to_string(status) + ">");
  }
  // The directory is removed whether or not popen succeeded.
  fs::remove_all(tmpl);
  return lines;
}

}  // namespace

// The eleven input lines include one blank line, which gets no answer, so ten lines come back.
TEST(BridgeProbe, OneAnswerLinePerRequestLine) {
  const auto lines = run_probe(
      R"({"key":"get_system_info","window":"main","origin":"https://a.b.nuvra.app/x?y#z","args":{}})"
      "\n"
      R"({"key":"get_system_info"})"
      "\n"
      "\n"
      R"({"key":"apply_update","window":"customer","origin":"local"})"
      "\n"
      R"({"key":"plugin:tray|new","window":"main","origin":"local"})"
      "\n"
      R"({"key":"get_system_info","window":"identify-0"})"
      "\n"
      R"({"key":"plugin:path|join","args":{"paths":["a","../b"]}})"
      "\n"
      R"({"key":"plugin:app|name","origin":"http://a.nuvra.app/"})"
      "\n"
      "{not json\n"
      R"({"key":42})"
      "\n"
      R"({"serve":"nuvra://localhost/index.html"})"
      "\n");
  // A line without window or origin still gets system info, and the ACL refusals depend on the
  // window and origin given. The path join resolves "a" and "../b" to "b".
  const std::vector<std::string> expected = {
      R"({"ok":{"arch":"x86_64","family":"unix","os":"linux","shellVersion":"0.3.4"}})",
      R"({"ok":{"arch":"x86_64","family":"unix","os":"linux","shellVersion":"0.3.4"}})",
      R"({"err":"Command apply_update not allowed by ACL"})",
      R"({"err":"plugin tray not found"})",
      R"({"err":"Command get_system_info not allowed by ACL"})",
      R"({"ok":"b"})",
      R"({"err":"Command plugin:app|name not allowed by ACL"})",
  };
  // The three lines after these are the unparsable line, the non-string key and the served page,
  // checked on their own since the JSON error text and the page body are not fixed here.
  ASSERT_EQ(lines.size(), expected.size() + 3) << ::testing::PrintToString(lines);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << i;
  // rfind with position 0 is a starts-with test, used the same way for the policy below.
  EXPECT_EQ(lines[7].rfind(R"({"err":"invalid JSON: )", 0), 0u) << lines[7];
  EXPECT_EQ(lines[8], R"({"err":"`key`, `window` and `origin` must be strings"})");
  // The start page as the local origin serves it.
  const auto served = nlohmann::json::parse(lines[9]);
  EXPECT_EQ(served["key"], "/index.html");
  EXPECT_EQ(served["type"], "text/html");
  EXPECT_EQ(served["csp"].get<std::string>().rfind("default-src 'self'; script-src 'self' 'sha256-", 0), 0u);
  EXPECT_NE(served["body"].get<std::string>().find("<html lang=\"es\""), std::string::npos);
  // The reported size equals the body's length, so the body came through whole.
  EXPECT_EQ(served["bytes"], served["body"].get<std::string>().size());
}

TEST(BridgeProbe, RunsAfterSetup) {
  const auto lines = run_probe(R"({"key":"get_update_status","origin":"https://shop.pos.nuvra.app/"})"
                               "\n"
                               R"({"serve":"nuvra://localhost/identificar.js?x=1"})"
                               "\n"
                               R"({"nothing":1})"
                               "\n");
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  // The probe answers get_update_status from this origin with the same idle status the in-process
  // bridge reports after setup.
  EXPECT_EQ(lines[0], R"({"ok":{"state":"idle","kind":"shell","currentVersion":"0.3.4"}})");
  const auto script = nlohmann::json::parse(lines[1]);
  // The query string is dropped from the key, and a script is served with no policy.
  EXPECT_EQ(script["key"], "/identificar.js");
  EXPECT_TRUE(script["csp"].is_null());
  EXPECT_EQ(lines[2], R"({"err":"unknown request: expected a member `key` or `serve`"})");
}

// The probe reads each line as the window shell reads a page's message: no
// depth of nesting, number or string ends it, and it exits cleanly.
TEST(BridgeProbe, AnswersHostileLinesAndExitsCleanly) {
  // Three million levels of nesting end with an error at column 169 instead of a crash, and the
  // probe goes on to the next line.
  const std::string deep = std::string(3'000'000, '[') + std::string(3'000'000, ']');
  const auto lines = run_probe(
      R"({"key":"plugin:path|join","args":{"paths":)" + deep + "}}\n" +
      R"({"key":"print_raw","args":{"target":["system","C"],"data":[1,1e400]}})" + "\n" +
      R"({"key":"print_thermal","args":{"request":{"target":["system","C"],"lines":[{"text":"\ud800"}]}}})" + "\n" +
      R"({"key":"print_raw","bytes":[1,256]})" + "\n" +
      R"({"key":"open_external","bytes":[1]})" + "\n" +
      R"({"key":"get_system_info","args":{"x":-1e400}})" + "\n");
  // The byte-list error names no key, bytes sent to open_external are charged to url, and
  // get_system_info answers even though its unused argument holds -1e400.
  const std::vector<std::string> expected = {
      R"({"err":"invalid JSON: recursion limit exceeded at line 1 column 169"})",
      R"({"err":"invalid args `data` for command `print_raw`: number out of range `1e400`"})",
      R"({"err":"invalid args `request` for command `print_thermal`: lone surrogate `\\ud800` in a string"})",
      R"({"err":"invalid args for command `print_raw`: invalid value: integer `256`, expected u8"})",
      R"({"err":"invalid args `url` for command `open_external`: command open_external expected a value for key url )"
      R"(but the IPC call used a bytes payload"})",
      R"({"ok":{"arch":"x86_64","family":"unix","os":"linux","shellVersion":"0.3.4"}})",
  };
  // Comparing the whole vector also checks the exit status, since a nonzero status would add a
  // line.
  EXPECT_EQ(lines, expected);
}
