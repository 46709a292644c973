#pragma once
#include <string>

namespace nuvra::platform {

// The path the running program was started from, resolved once (the first
// call; start-up makes it early). An installed update replaces the files at
// this path, so a restart execs it to run the new version.
const std::string& program_path();

}  // namespace nuvra::platform
