/*
 * Holds the updater's shared status. A Machine of phase, versions, check time and error sits
 * behind one mutex, reached only through with(); a parked downloaded release sits behind another.
 * A check runs begin_check, then record_found or record_none. A true result from record_found
 * means a download should start, after which mark_ready, fail or restore_phase settles the phase,
 * and begin_install moves Ready to Installing. snapshot copies the status for to_json, and publish
 * sends it to every page.
 */
#include "updater/state.h"

#include <cstdio>

namespace nuvra::updater {

const char* phase_text(Phase p) {
  switch (p) {
    case Phase::kIdle: return "idle";
    case Phase::kChecking: return "checking";
    case Phase::kUpToDate: return "up-to-date";
    case Phase::kDownloading: return "downloading";
    case Phase::kReady: return "ready";
    case Phase::kInstalling: return "installing";
    case Phase::kError: return "error";
  }
  // Reached only for a value outside the enumerators.
  return "idle";
}

// Every kind other than kShell is reported as "web-bundle".
const char* kind_text(UpdateKind k) { return k == UpdateKind::kShell ? "shell" : "web-bundle"; }

bool is_busy(Phase p) { return p == Phase::kChecking || p == Phase::kDownloading || p == Phase::kInstalling; }

namespace {

void write_string(std::string& out, const std::string& s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

std::string to_json(const UpdateStatus& s) {
  std::string out = "{\"state\":";
  write_string(out, phase_text(s.state));
  out += ",\"kind\":";
  write_string(out, kind_text(s.kind));
  out += ",\"currentVersion\":";
  write_string(out, s.current_version);
  if (s.available_version) {
    out += ",\"availableVersion\":";
    write_string(out, *s.available_version);
  }
  if (s.checked_at) {
    out += ",\"checkedAt\":";
    write_string(out, *s.checked_at);
  }
  if (s.error) {
    out += ",\"error\":";
    write_string(out, *s.error);
  }
  out += '}';
  return out;
}

// Negative inputs are clamped to the epoch. Worked example for 0: days 0, z 719468, era 4, doe
// 135080, yoe 369, doy 306, mp 10, day 1, month 1, year 369 + 1600 + 1 = 1970, giving
// "1970-01-01T00:00:00Z".
std::string iso_from_seconds(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const int64_t days = seconds / 86400;
  const int64_t sod = seconds % 86400;
  // Civil date from a day number, in 400-year eras starting on 1 March.
  const int64_t z = days + 719468;
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = doy < 306 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(sod / 3600),
                static_cast<long long>((sod % 3600) / 60), static_cast<long long>(sod % 60));
  return buf;
}

std::string now_iso(const Clocks& clocks) {
  const auto since = clocks.system().time_since_epoch();
  // A system clock set before the epoch yields the epoch; otherwise fractional seconds are floored
  // away.
  return iso_from_seconds(std::chrono::duration_cast<std::chrono::seconds>(since).count() < 0
                              ? 0
                              : std::chrono::floor<std::chrono::seconds>(since).count());
}

// Every answer clears the error and stamps checked_at. If nothing was found, the phase goes to
// UpToDate and the available version is dropped. If the same version was already Ready before this
// check, the phase stays Ready and no new download is asked for. Otherwise the version is
// recorded, the phase becomes Downloading, and true is returned.
bool Machine::checked(const std::optional<std::string>& found, const std::string& now) {
  auto& s = update_status;
  s.checked_at = now;
  s.error.reset();
  if (!found) {
    s.state = Phase::kUpToDate;
    s.available_version.reset();
    s.kind = UpdateKind::kShell;
    return false;
  }
  if (prev_state == Phase::kReady && s.available_version && *s.available_version == *found) {
    s.state = Phase::kReady;
    return false;
  }
  s.kind = UpdateKind::kShell;
  s.available_version = *found;
  s.state = Phase::kDownloading;
  return true;
}

UpdateState::UpdateState(std::string current_version, Clocks clocks) : clocks_(std::move(clocks)) {
  machine_.update_status.current_version = std::move(current_version);
}

bool UpdateState::begin_check(bool force) {
  // The clock is read before the lock is taken, so an injected clock never runs under machine_mu_.
  const auto now = clocks_.monotonic();
  return with([&](Machine& m) {
    if (is_busy(m.update_status.state)) return false;
    // Without force, a check within 60 s of the last one is refused: last at 100 s, now 130 s is
    // refused, now 160 s is allowed. A clock reading earlier than the last check is also refused.
    if (!force && m.last_check && now >= *m.last_check && now - *m.last_check < std::chrono::seconds(60)) return false;
    if (!force && m.last_check && now < *m.last_check) return false;  // no time has passed
    m.last_check = now;
    // The phase is saved so that restore_phase can undo an abandoned check.
    m.prev_state = m.update_status.state;
    m.update_status.state = Phase::kChecking;
    return true;
  });
}

bool UpdateState::record_found(const std::string& version) {
  const std::string now = now_iso(clocks_);
  return with([&](Machine& m) { return m.checked(version, now); });
}

bool UpdateState::record_none() {
  const std::string now = now_iso(clocks_);
  // The result of checked is discarded, and record_none always returns false.
  with([&](Machine& m) { return m.checked(std::nullopt, now); });
  return false;
}

void UpdateState::begin_and_record_none() {
  const auto mono = clocks_.monotonic();
  const std::string now = now_iso(clocks_);
  // Checking is entered only when the phase is not busy, but checked runs either way, so a busy
  // phase is also overwritten with UpToDate.
  with([&](Machine& m) {
    if (!is_busy(m.update_status.state)) {
      m.last_check = mono;
      m.prev_state = m.update_status.state;
      m.update_status.state = Phase::kChecking;
    }
    return m.checked(std::nullopt, now);
  });
}

void UpdateState::restore_phase() {
  with([](Machine& m) {
    // Returning to Ready keeps the available version; any other outcome becomes UpToDate or Idle
    // and forgets it.
    if (m.prev_state == Phase::kReady) {
      m.update_status.state = Phase::kReady;
    } else {
      m.update_status.state = m.prev_state == Phase::kUpToDate ? Phase::kUpToDate : Phase::kIdle;
      m.update_status.available_version.reset();
    }
    return 0;
  });
}

void UpdateState::fail_signature(const std::string& verifier_error) {
  fail("La firma no verificó: " + verifier_error);
}

// The kind and checked_at are left as they were; only the error, the phase and the available
// version change.
void UpdateState::fail(const std::string& updater_error) {
  with([&](Machine& m) {
    m.update_status.error = updater_error;
    m.update_status.state = Phase::kError;
    m.update_status.available_version.reset();
    return 0;
  });
}

void UpdateState::fail_not_ready() { fail("not_ready"); }

bool UpdateState::wants_soon() {
  return with([](Machine& m) {
    const auto& s = m.update_status;
    // True until the first check completes, and afterwards only while idle with no error.
    return !s.checked_at || (s.state == Phase::kIdle && !s.error);
  });
}

void UpdateState::mark_ready() {
  with([](Machine& m) {
    m.update_status.kind = UpdateKind::kShell;
    m.update_status.state = Phase::kReady;
    return 0;
  });
}

InstallStart UpdateState::begin_install() {
  return with([](Machine& m) {
    // Only the Ready phase may move to Installing; the returned value selects the installer from
    // the kind.
    if (m.update_status.state != Phase::kReady) return InstallStart::kNotReady;
    m.update_status.state = Phase::kInstalling;
    return m.update_status.kind == UpdateKind::kShell ? InstallStart::kShell : InstallStart::kWebBundle;
  });
}

void UpdateState::park_download(Release release, std::vector<uint8_t> bytes) {
  // The old parked download is moved into previous and destroyed when the function returns, after
  // the lock is released.
  std::optional<Parked> previous;
  {
    std::lock_guard lock(pending_mu_);
    previous.swap(pending_);
    pending_ = Parked{std::move(release), std::move(bytes)};
  }
}

std::optional<UpdateState::Parked> UpdateState::take_download() {
  std::lock_guard lock(pending_mu_);
  std::optional<Parked> out;
  out.swap(pending_);
  return out;
}

void UpdateState::clear_download() {
  // dropped is declared before the lock, so it is destroyed after the lock, and freeing the bytes
  // happens outside pending_mu_.
  std::optional<Parked> dropped;
  std::lock_guard lock(pending_mu_);
  dropped.swap(pending_);
}

bool UpdateState::has_download() {
  std::lock_guard lock(pending_mu_);
  return pending_.has_value();
}

UpdateStatus UpdateState::snapshot() {
  return with([](Machine& m) { return m.update_status; });
}

void UpdateState::set_kind_for_tests(UpdateKind k) {
  with([&](Machine& m) {
    m.update_status.kind = k;
    return 0;
  });
}

void publish(App& app) {
  // Nothing is sent when the app holds no UpdateState. The snapshot's lock is already released
  // before the emission.
  auto state = app.state().try_get<UpdateState>();
  if (!state) return;
  try {
    app.shell().emit_all("shell:update-status", to_json(state->snapshot()));
  } catch (...) {
    // A failed emission is dropped.
  }
}

}  // namespace nuvra::updater
