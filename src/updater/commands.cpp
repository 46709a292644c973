/*
 * Serves the update commands on top of the state that run_check fills. check_for_update runs an
 * unforced check and returns a snapshot. install_update installs the parked download and then
 * restarts. install_if_available and apply_update check, download and install in one go, and touch
 * the state only when nothing is newer. The cmd_ functions wrap these as Answers.
 */
#include "updater/commands.h"

#include <cstdio>

#include "config/app_config.h"
#include "updater/app_updater.h"
#include "updater/check.h"

namespace nuvra::updater {

namespace {
Answer status_answer(const UpdateStatus& s) { return Answer{true, to_json(s)}; }
}  // namespace

UpdateStatus check_for_update(App& app) {
  run_check(app, false);
  return state_of(app)->snapshot();
}

Status install_update(App& app) {
  auto state = state_of(app);
  const InstallStart start = state->begin_install();
  if (start == InstallStart::kNotReady) return err("not_ready");
  publish(app);
  if (start == InstallStart::kWebBundle) {
    // Only the page of window main is reloaded; the phase stays "installing".
    if (app.shell().has_window(config::kMainWindow))
      (void)app.shell().evaluate_script(config::kMainWindow, "window.location.reload()");
    return ok_status();
  }
  // Any start other than these two installs the download that run_check parked.
  auto parked = state->take_download();
  // A state that allowed the install but has no parked bytes is recorded as not ready.
  if (!parked) {
    state->fail_not_ready();
    publish(app);
    return err("not_ready");
  }
  auto updater = AppUpdater::build(settings_of(app), {}, std::chrono::seconds(8));
  // A failed build becomes the install's error, so it reaches state->fail just as an install
  // failure does.
  Status installed = updater.ok() ? updater->install(parked->release, parked->bytes) : Status(err(updater.error()));
  parked.reset();  // the parked download is gone after every attempt
  if (!installed.ok()) {
    state->fail(installed.error());
    publish(app);
    return installed;
  }
  app.shell().restart();  // does not return
  return ok_status();
}

Result<bool> install_if_available(App& app, const std::string& url) {
  auto found = check_manifest(app, url);
  if (!found.ok()) return err(found.error());
  if (!found.value()) {
    // Only a "nothing newer" result is recorded in the state; an install here bypasses the state
    // machine.
    state_of(app)->begin_and_record_none();
    return false;
  }
  Release release = std::move(*found.value());
  release.download_timeout = std::chrono::seconds(300);
  auto updater = AppUpdater::build(settings_of(app), {}, std::chrono::seconds(8));
  if (!updater.ok()) return err(updater.error());
  if (Status s = updater->download_and_install(release); !s.ok()) return err(s.error());
  return true;
}

bool apply_update(App& app) {
  const std::string url = manifest_url();
  auto outcome = install_if_available(app, url);
  if (!outcome.ok()) {
    std::fprintf(stderr, "No se pudo actualizar desde %s: %s\n", url.c_str(), outcome.error().c_str());
    return false;
  }
  // Restart does not return after an install, so false comes back only when nothing was installed
  // or the attempt failed.
  if (outcome.value()) app.shell().restart();
  return false;
}

Answer cmd_get_update_status(App& app, const Payload&) {
  auto state = state_of(app);
  if (!state)
    return Answer::reject(
        "state not managed for field `state` on command `get_update_status`. You must call `.manage()` before using "
        "this command");
  return status_answer(state->snapshot());
}

Answer cmd_check_for_update(App& app, const Payload&) { return status_answer(check_for_update(app)); }

Answer cmd_install_update(App& app, const Payload&) { return answer_of(install_update(app)); }

Answer cmd_apply_update(App& app, const Payload&) {
  apply_update(app);
  // The answer is false whatever apply_update did; failures reach only stderr.
  return Answer::success(Json(false));
}

}  // namespace nuvra::updater
