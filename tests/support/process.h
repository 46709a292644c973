#pragma once
// Child processes for tests, started without a shell.
#include <string>
#include <sys/types.h>
#include <vector>

namespace nuvra::test {

// Runs argv[0] (a path, or a name looked up in PATH) to its end; its exit code (or -1), with
// standard output and error collected in `output` when given.
int run_command(const std::vector<std::string>& argv, std::string* output = nullptr);

// Starts argv[0] in the background, output to `log_path` (or /dev/null).
pid_t start_process(const std::vector<std::string>& argv, const std::string& log_path = "");

// SIGTERM, then SIGKILL after `grace_ms`; reaps the child.
void stop_process(pid_t pid, int grace_ms = 3000);

// A fresh directory under /tmp (mode 0755), and its recursive removal.
std::string make_temp_dir(const std::string& prefix);
void remove_tree(const std::string& path);

}  // namespace nuvra::test
