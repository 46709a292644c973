#pragma once
// The one shared update state: the state machine behind one lock and the
// parked download behind another. The two are never held together, and
// neither is held across a wait or while an event is emitted.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"
#include "updater/release.h"

namespace nuvra::updater {

enum class Phase : uint8_t { kIdle, kChecking, kUpToDate, kDownloading, kReady, kInstalling, kError };
enum class UpdateKind : uint8_t { kShell, kWebBundle };

const char* phase_text(Phase p);
const char* kind_text(UpdateKind k);
bool is_busy(Phase p);

struct UpdateStatus {
  Phase state = Phase::kIdle;
  UpdateKind kind = UpdateKind::kShell;
  std::string current_version;
  std::optional<std::string> available_version;
  std::optional<std::string> checked_at;
  std::optional<std::string> error;
  bool operator==(const UpdateStatus&) const = default;
};

// Compact JSON, keys in record order, absent fields left out.
std::string to_json(const UpdateStatus& s);

// Clocks, injectable for tests.
struct Clocks {
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
  std::function<std::chrono::system_clock::time_point()> system = [] { return std::chrono::system_clock::now(); };
};

std::string iso_from_seconds(int64_t seconds_since_epoch);
std::string now_iso(const Clocks& clocks);

struct Machine {
  UpdateStatus update_status;
  std::optional<std::chrono::steady_clock::time_point> last_check;
  Phase prev_state = Phase::kIdle;

  // A check ended with an answer; true when a download must start.
  bool checked(const std::optional<std::string>& found, const std::string& now);
};

enum class InstallStart { kNotReady, kShell, kWebBundle };

class UpdateState {
 public:
  explicit UpdateState(std::string current_version, Clocks clocks = {});

  bool begin_check(bool force);
  bool record_found(const std::string& version);
  bool record_none();
  void begin_and_record_none();
  void restore_phase();
  void fail_signature(const std::string& verifier_error);
  void fail(const std::string& updater_error);
  void fail_not_ready();
  bool wants_soon();
  void mark_ready();
  InstallStart begin_install();

  struct Parked {
    Release release;
    std::vector<uint8_t> bytes;
  };
  void park_download(Release release, std::vector<uint8_t> bytes);
  std::optional<Parked> take_download();
  void clear_download();
  bool has_download();

  UpdateStatus snapshot();

  // Test hook: the kind that only the status writer knows.
  void set_kind_for_tests(UpdateKind k);

 private:
  template <class F>
  auto with(F&& change) {
    std::lock_guard lock(machine_mu_);
    return change(machine_);
  }

  Clocks clocks_;
  std::mutex machine_mu_;
  Machine machine_;
  std::mutex pending_mu_;
  std::optional<Parked> pending_;
};

// Sends the current status to every page as "shell:update-status".
void publish(App& app);

}  // namespace nuvra::updater
