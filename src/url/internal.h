#pragma once
// Helpers shared by the URL parser, IDNA and patterns.
#include <string>
#include <string_view>

namespace nuvra::url::detail {

// The percent-encode sets of the URL Standard, each a superset of the previous
// (except the query/fragment branch).
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo, kComponent, kFormUrlencoded };

bool in_set(unsigned char c, EncodeSet set);
void append_encoded(std::string& out, unsigned char c, EncodeSet set);
void append_encoded(std::string& out, std::string_view s, EncodeSet set);
std::string percent_decode(std::string_view s);

}  // namespace nuvra::url::detail
