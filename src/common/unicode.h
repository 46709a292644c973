#pragma once
// Small Unicode helpers shared by the printing, spooler and gate code.
#include <cstdint>
#include <string>
#include <string_view>

namespace nuvra::unicode {

// True for the code points with the Unicode property White_Space.
bool is_white_space(char32_t c);

// Decodes one UTF-8 scalar at s[i]; advances i. Invalid sequences yield
// U+FFFD and advance by the maximal invalid prefix (as WHATWG/Rust do).
char32_t next_scalar(std::string_view s, size_t& i);

// Appends the UTF-8 encoding of c.
void append_utf8(std::string& out, char32_t c);

// Removes White_Space at both ends (input must be valid UTF-8).
std::string_view trim_white_space(std::string_view s);

// Removes every White_Space scalar.
std::string strip_white_space(std::string_view s);

// Lenient UTF-8 decoding: invalid sequences become U+FFFD.
std::string lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view s);

}  // namespace nuvra::unicode
