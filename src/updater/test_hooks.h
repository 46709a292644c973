#pragma once
// Test-build hooks of the updater. In the shipped
// program (NUVRA_TEST_BUILD off) they do nothing and read nothing.
#include <string>

namespace nuvra::updater::testing {

// The running version: DIR/share/nuvra-test-version of the installed
// directory when present, else `compiled`. Lets a test release of the same
// binary report a version of its own.
std::string running_version(const std::string& compiled);

// Called by the installer while it unpacks: with NUVRA_TEST_INSTALL_PAUSE_MS
// set, reports "[updater] unpacking pid N" on standard output and sleeps, so
// that a test can kill the process in the middle of an installation.
void pause_while_unpacking();

}  // namespace nuvra::updater::testing
