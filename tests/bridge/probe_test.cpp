// Drives the bridge probe executable as a developer or script would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> run_probe(const std::string& input) {
  char tmpl[] = "/tmp/nuvra-probe-XXXXXX";
  if (!mkdtemp(tmpl)) return {"<mkdtemp failed>"};
  const fs::path in = fs::path(tmpl) / "in.jsonl";
  std::ofstream(in) << input;
  std::vector<std::string> lines;
  if (FILE* f = popen((std::string(NUVRA_BRIDGE_PROBE) + " < " + in.string()).c_str(), "r")) {
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    const int status = pclose(f);
    std::istringstream s(out);
    for (std::string l; std::getline(s, l);) lines.push_back(l);
    if (status != 0) lines.push_back("<exit status " + std::to_string(status) + ">");
  }
  fs::remove_all(tmpl);
  return lines;
}

}  // namespace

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
  const std::vector<std::string> expected = {
      R"({"ok":{"arch":"x86_64","family":"unix","os":"linux","shellVersion":"0.3.4"}})",
      R"({"ok":{"arch":"x86_64","family":"unix","os":"linux","shellVersion":"0.3.4"}})",
      R"({"err":"Command apply_update not allowed by ACL"})",
      R"({"err":"plugin tray not found"})",
      R"({"err":"Command get_system_info not allowed by ACL"})",
      R"({"ok":"b"})",
      R"({"err":"Command plugin:app|name not allowed by ACL"})",
  };
  ASSERT_EQ(lines.size(), expected.size() + 3) << ::testing::PrintToString(lines);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << i;
  EXPECT_EQ(lines[7].rfind(R"({"err":"invalid JSON: )", 0), 0u) << lines[7];
  EXPECT_EQ(lines[8], R"({"err":"`key`, `window` and `origin` must be strings"})");
  EXPECT_EQ(lines[9], R"({"err":"unknown request: expected a member `key`"})");
}
