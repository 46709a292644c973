# Build step: writes the PEM bundle IN as a byte array into the C++ source OUT,
# so the pairing client carries its root authorities inside the program.
file(READ "${IN}" hex HEX)
if(hex STREQUAL "")
  message(FATAL_ERROR "root certificate bundle ${IN} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.
#include \"main/pairing_roots.h\"

namespace nuvra {
namespace {
const unsigned char kRootsPem[] = {
${bytes}
};
}  // namespace

std::string_view pairing_roots_pem() {
  return {reinterpret_cast<const char*>(kRootsPem), sizeof kRootsPem};
}

}  // namespace nuvra
")
file(RENAME "${OUT}.tmp" "${OUT}")
