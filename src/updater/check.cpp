/*
 * Runs update checks and repeats them in the background. run_check takes one check through the
 * shared UpdateState: begin_check gates it, check_manifest asks the server through a one-endpoint
 * AppUpdater, and a newer release is downloaded, verified and parked for install, with publish
 * after each state change. watch starts a WatchLoop whose timer reruns a forced run_check after
 * 1800 s or after next_check_delay.
 */
#include "updater/check.h"

#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include <cstdio>
#include <memory>
#include <mutex>

#include "config/app_config.h"
#include "nuvra/build_settings.h"
#include "updater/app_updater.h"
#include "url/url.h"

namespace nuvra::updater {

namespace {
std::mutex g_base_mu;
std::string g_base_override;
}  // namespace

namespace testing {
void override_cdn_base(std::string base) {
  std::lock_guard lock(g_base_mu);
  g_base_override = std::move(base);
}
}  // namespace testing

std::string manifest_url() {
  std::string base = build::kUpdateCdnBase;
  if (build::kTestBuild) {
    std::lock_guard lock(g_base_mu);
    if (!g_base_override.empty()) base = g_base_override;
  }
  return base + "/desktop/pos/{{target}}/latest.json";
}

int64_t next_check_delay(const Clocks& clocks) {
  const auto since = clocks.system().time_since_epoch();
  if (since.count() < 0) return 14400;
  const int64_t n = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1000000000;
  // The last three digits of the nanoseconds give 0..999, scaled to 0..1198 s; for example,
  // nanoseconds ending in 500 give 14400 + 600 = 15000 s.
  return 14400 + ((n % 1000) * 1200) / 1000;
}

std::shared_ptr<UpdateState> state_of(App& app) { return app.state().try_get<UpdateState>(); }

UpdaterSettings settings_of(App& app) {
  if (auto registered = app.state().try_get<PluginSettings>()) return updater_settings(registered->value, app.version());
  const auto configured = config::plugin_settings(config::kUpdaterPlugin);
  // The configured value goes through its dump text to become nlohmann JSON; with nothing
  // configured the settings get a null JSON value.
  return updater_settings(configured ? nlohmann::json::parse(configured->dump()) : nlohmann::json(), app.version());
}

Result<std::optional<Release>> check_manifest(App& app, const std::string& url) {
  auto parsed = url::parse(url);
  if (!parsed.ok()) return err("dirección inválida: " + parsed.error());
  // The parsed href, not the raw text, is the only endpoint, with an 8 s check timeout.
  auto updater = AppUpdater::build(settings_of(app), {parsed->href()}, std::chrono::seconds(8));
  if (!updater.ok()) return err(updater.error());
  // What the server sends cannot throw past here: a failure is a text.
  try {
    return updater->check();
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

void run_check(App& app, bool force) {
  const std::string url = manifest_url();
  auto state = state_of(app);
  // With no state registered, or with begin_check refusing this check, the call ends and nothing
  // is published.
  if (!state || !state->begin_check(force)) return;
  publish(app);
  auto found = check_manifest(app, url);
  if (!found.ok()) {
    std::fprintf(stderr, "No se pudo revisar %s: %s\n", url.c_str(), found.error().c_str());
    // A failed check is only logged before restore_phase; no error text reaches the state.
    state->restore_phase();
    publish(app);
    return;
  }
  if (!found.value()) {
    state->record_none();
    state->clear_download();
    publish(app);
    return;
  }
  Release release = std::move(*found.value());
  // When record_found declines the release, nothing is downloaded.
  if (!state->record_found(release.version)) {
    publish(app);
    return;
  }
  state->clear_download();
  publish(app);
  // The download gets 300 s, far above the 8 s allowed for the manifest check.
  release.download_timeout = std::chrono::seconds(300);
  auto updater = AppUpdater::build(settings_of(app), {}, std::chrono::seconds(8));
  if (!updater.ok()) {
    std::fprintf(stderr, "No se pudo bajar la versión nueva: %s\n", updater.error().c_str());
    state->restore_phase();
    publish(app);
    return;
  }
  auto got = updater->download(release);
  if (auto* bytes = std::get_if<std::vector<uint8_t>>(&got)) {
    // The verified bytes are parked with their release for install_update to take later.
    state->park_download(std::move(release), std::move(*bytes));
    state->mark_ready();
    publish(app);
    return;
  }
  const DownloadError& e = std::get<DownloadError>(got);
  // Signature and version-mismatch errors are recorded as failures in the state; any other error
  // is only logged, as a failed check is.
  if (e.klass == DownloadErrorClass::kVerifier) {
    state->fail_signature(e.text);
  } else if (e.klass == DownloadErrorClass::kVersionMismatch) {
    state->fail(e.text);
  } else {
    std::fprintf(stderr, "No se pudo bajar la versión nueva: %s\n", e.text.c_str());
    state->restore_phase();
  }
  publish(app);
}

namespace {

struct WatchLoop : std::enable_shared_from_this<WatchLoop> {
  WatchLoop(App& a, asio::thread_pool& pool) : app(a), timer(pool) {}

  void sleep_then_check(int64_t seconds) {
    timer.expires_after(std::chrono::seconds(seconds));
    // The handler holds a shared_ptr to the loop, which keeps it alive while a wait is pending;
    // the error code is ignored.
    timer.async_wait([self = shared_from_this()](const std::error_code&) { self->pass(); });
  }

  void pass() {
    // The loop must go on whatever one pass meets: nothing may leave it.
    int64_t next = 1800;
    try {
      run_check(app, true);
      auto state = state_of(app);
      // While the state wants_soon, the next check comes after 1800 s instead of the four-hour
      // delay.
      next = state && state->wants_soon() ? 1800 : next_check_delay();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "No se pudo revisar %s: %s\n", manifest_url().c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "No se pudo revisar %s: error desconocido\n", manifest_url().c_str());
    }
    // Rescheduling follows every outcome, exceptions included, so the loop never stops.
    sleep_then_check(next);
  }

  App& app;
  asio::steady_timer timer;
};

}  // namespace

void watch(App& app) {
  auto* pool = static_cast<asio::thread_pool*>(app.runtime().native());
  auto loop = std::make_shared<WatchLoop>(app, *pool);
  app.runtime().spawn([loop] { loop->sleep_then_check(next_check_delay()); });
}

}  // namespace nuvra::updater
