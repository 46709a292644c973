#pragma once
// Runs a spooler tool by absolute path without a shell: arguments one by
// one, the program's environment plus the given variables, optional bytes on
// standard input, standard output and error collected.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuvra::printer::system {

// The spooler's job tool, for tickets and documents alike.
inline constexpr const char* kLp = "/usr/bin/lp";

struct ToolSpec {
  std::string path;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // set (replacing) in order
  bool feed_stdin = false;      // false: standard input is the null device
  bool capture_stdout = false;  // false: standard output goes to the null device
};

struct ToolRun {
  enum class Stage { kDone, kStart, kWrite, kWait } stage = Stage::kDone;
  int error = 0;        // errno of the failed stage
  int wait_status = 0;  // as waitpid reports it, when kDone
  std::string out;      // raw bytes
  std::string err;      // raw bytes

  bool succeeded() const { return stage == Stage::kDone && wait_status == 0; }
};

// When writing the input fails the run ends at once (stage kWrite): the
// tool is reaped in the background, however long it lingers.
ToolRun run_tool(const ToolSpec& spec, std::span<const uint8_t> input = {});

// "La impresora {queue} no aceptó el {job}", followed by ": " and the tool's
// standard error (decoded leniently, trimmed) when that holds anything.
std::string refusal(const std::string& queue, std::string_view job, const std::string& tool_stderr);

}  // namespace nuvra::printer::system
