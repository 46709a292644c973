#pragma once
#include <string>

namespace nuvra::platform {

// The path the running program was started from, resolved once (the first
// call; start-up makes it early). An installed update replaces the files at
// this path, so a restart execs it to run the new version.
const std::string& program_path();

// Reaps, as they end, the child processes that this process holds from
// before it started: after a restart (an exec of the program) the web
// processes of the old image are still its children, and nobody else waits
// for them. Call at start-up, before the program starts children of its own.
void reap_inherited_children();

}  // namespace nuvra::platform
