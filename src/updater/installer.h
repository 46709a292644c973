#pragma once
// Installing a release package on Linux.
//
// The installed program is a directory DIR holding bin/nuvra-pos-terminal and
// the marker file nuvra-pos-terminal.install. A release package is a gzip
// tarball of such a directory's contents (paths relative to DIR). It is
// unpacked next to DIR and swapped in with one atomic rename, so an install
// that is interrupted leaves the old version in place and runnable.
#include <cstdint>
#include <span>
#include <string>

#include "common/result.h"

namespace nuvra::updater {

inline constexpr const char* kInstallMarker = "nuvra-pos-terminal.install";
inline constexpr const char* kProgramRelPath = "bin/nuvra-pos-terminal";

// DIR of the running program (two levels above its executable).
std::string installed_dir();

Status install_package(const std::string& version, std::span<const uint8_t> tar_gz);

// Everything a terminal checks of a package before it would swap it in: the
// download bound, then the unpack itself (entry types and names, the unpacked
// size, the program and the marker) into a scratch directory made in
// `scratch_dir` and removed again. The release tools run it on what they pack.
Status check_package(const std::string& version, std::span<const uint8_t> tar_gz, const std::string& scratch_dir);

namespace testing {
void set_installed_dir(std::string dir);
}

}  // namespace nuvra::updater
