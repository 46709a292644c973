/*
 * Passes a link to the system opener only when it parses as https with a non-empty host; every
 * rejection and opener failure starts with one Spanish message.
 */
#include "shell/open_external.h"

#include "url/url.h"

namespace nuvra::shell {

Status open_external(App& app, const std::string& url) {
  const char* kCannotOpen = "No se pudo abrir el enlace";
  auto parsed = url::parse(url);
  if (!parsed.ok()) return err(kCannotOpen);
  if (parsed->scheme != "https" || !parsed->host || parsed->host->empty()) return err(kCannotOpen);
  auto opened = app.shell().open_with_system(parsed->href());
  if (!opened.ok()) return err(std::string(kCannotOpen) + ": " + opened.error());
  return ok_status();
}

}  // namespace nuvra::shell
