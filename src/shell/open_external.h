#pragma once
#include <string>

#include "common/result.h"
#include "platform/app.h"

namespace nuvra::shell {

// Opens an https link with the system's default browser, outside the shell.
// Only absolute https URLs with a host pass; the opener receives the parsed
// URL's serialisation, not the page's text.
Status open_external(App& app, const std::string& url);

}  // namespace nuvra::shell
