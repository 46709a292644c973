/*
 * Exercises the updater's state machine and the helpers around it: status JSON, ISO dates, the
 * next-check delay, version ordering, manifest evaluation and URL placeholders. The UpdateState
 * tests drive calls in the order a real check takes: begin_check, then record_found or
 * record_none, then a download outcome (park_download, mark_ready, clear_download, restore_phase
 * or a fail call), and read the result through snapshot. Time is injected through Clocks, so
 * throttling and timestamps are checked by moving FakeClocks by hand rather than by sleeping.
 */
#include <gtest/gtest.h>

#include "updater/app_updater.h"
#include "updater/check.h"
#include "common/semver.h"
#include "updater/state.h"

using namespace nuvra::updater;
using namespace std::chrono_literals;

namespace {

// The monotonic and wall clocks are held as plain fields; a test advances or rewinds time by
// assigning to them between calls.
struct FakeClocks {
  std::chrono::steady_clock::time_point mono{std::chrono::hours(1000)};
  std::chrono::system_clock::time_point sys{std::chrono::seconds(951782400)};  // 2000-02-29T00:00:00Z

  // The lambdas capture this, so the returned Clocks read the live fields and must not outlive
  // this FakeClocks.
  Clocks clocks() {
    return Clocks{[this] { return mono; }, [this] { return sys; }};
  }
};

Phase phase(UpdateState& s) { return s.snapshot().state; }

}  // namespace

TEST(UpdateStatusJson, KeysInRecordOrderAbsentOnesLeftOut) {
  UpdateState s("0.3.4");
  // Keys come in a fixed order, and absent optional fields are left out entirely rather than
  // written as null.
  EXPECT_EQ(to_json(s.snapshot()), R"({"state":"idle","kind":"shell","currentVersion":"0.3.4"})");
  UpdateStatus full{Phase::kError, UpdateKind::kWebBundle, "0.3.4", "1.0.0", "2000-01-01T00:00:00Z",
                    "a \"b\" \\ \n\x01 ñ"};
  EXPECT_EQ(to_json(full),
            "{\"state\":\"error\",\"kind\":\"web-bundle\",\"currentVersion\":\"0.3.4\",\"availableVersion\":\"1.0.0\","
            "\"checkedAt\":\"2000-01-01T00:00:00Z\",\"error\":\"a \\\"b\\\" \\\\ \\n\\u0001 ñ\"}");
  // An empty error string is still present, so the key is written whenever the optional holds a
  // value, even an empty one.
  full.error = "";
  EXPECT_NE(to_json(full).find("\"error\":\"\""), std::string::npos);
}

TEST(NowIso, CivilDates) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-5, "1970-01-01T00:00:00Z"},
      {951782399, "2000-02-28T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1797379200, "2026-12-16T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
  };
  // Negative seconds clamp to the epoch rather than producing a date before 1970.
  for (auto [secs, want] : cases) EXPECT_EQ(iso_from_seconds(secs), want) << secs;
}

TEST(NextCheckDelay, SpreadFromNanoseconds) {
  // The cases fit 14400 plus the nanoseconds modulo 1000 times 1.2, rounded down: 999 gives 14400
  // + 1198 = 15598, 7001 gives 14401, and 123456000 gives 14400.
  const std::pair<int64_t, int64_t> cases[] = {{0, 14400}, {999, 15598}, {500, 15000}, {123456000, 14400},
                                               {7001, 14401}};
  for (auto [ns, want] : cases) {
    Clocks c;
    c.system = [ns = ns] { return std::chrono::system_clock::time_point(std::chrono::nanoseconds(1700000000000000000 + ns)); };
    EXPECT_EQ(next_check_delay(c), want) << ns;
  }
  Clocks before;
  before.system = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(-10)); };
  // A wall clock before the epoch yields the bare 14400 rather than a spread.
  EXPECT_EQ(next_check_delay(before), 14400);
}

TEST(UpdateStateMachine, BeginCheckThrottleAndBusy) {
  FakeClocks fc;
  UpdateState s("0.3.4", fc.clocks());
  EXPECT_TRUE(s.begin_check(false));
  EXPECT_EQ(phase(s), Phase::kChecking);
  EXPECT_FALSE(s.begin_check(true));  // busy
  s.record_none();
  // Non-forced checks are throttled to one per 60 s of monotonic time, counted from the last check
  // that began.
  fc.mono += 59s;
  EXPECT_FALSE(s.begin_check(false));  // throttled although the check ended
  EXPECT_EQ(phase(s), Phase::kUpToDate);
  EXPECT_TRUE(s.begin_check(true));  // forced: allowed, restarts the 60 s
  s.record_none();
  fc.mono += 30s;
  EXPECT_FALSE(s.begin_check(false));
  fc.mono += 30s;
  EXPECT_TRUE(s.begin_check(false));
  s.record_none();
  // Rewinding the monotonic clock must not let a check through early.
  fc.mono -= 10min;  // a monotonic reading before last_check counts as no time passed
  EXPECT_FALSE(s.begin_check(false));
}

TEST(UpdateStateMachine, CheckFromErrorKeepsTheErrorUntilAnAnswer) {
  FakeClocks fc;
  UpdateState s("0.3.4", fc.clocks());
  ASSERT_TRUE(s.begin_check(true));
  ASSERT_TRUE(s.record_found("1.0.0"));
  s.fail_signature("The signature verification failed");
  auto st = s.snapshot();
  EXPECT_EQ(st.state, Phase::kError);
  EXPECT_EQ(st.error, "La firma no verificó: The signature verification failed");
  EXPECT_FALSE(st.available_version);
  // A new check from the error phase keeps the old error visible until the check gets an answer.
  ASSERT_TRUE(s.begin_check(true));
  EXPECT_EQ(s.snapshot().error, "La firma no verificó: The signature verification failed");
  // The same version found again from "error" downloads again.
  EXPECT_TRUE(s.record_found("1.0.0"));
  // Finding the version again, even the same one, is an answer, so it clears the error and starts
  // a new download.
  EXPECT_FALSE(s.snapshot().error);
  // A transport failure from "error" goes back to idle, error kept.
  s.fail("x");
  ASSERT_TRUE(s.begin_check(true));
  s.restore_phase();
  st = s.snapshot();
  EXPECT_EQ(st.state, Phase::kIdle);
  EXPECT_EQ(st.error, "x");
  EXPECT_FALSE(s.wants_soon());  // a check ended with an answer before
}

TEST(UpdateStateMachine, ReadyParkedAndOfferedAgain) {
  FakeClocks fc;
  UpdateState s("0.3.4", fc.clocks());
  ASSERT_TRUE(s.begin_check(true));
  ASSERT_TRUE(s.record_found("1.2.0"));
  EXPECT_EQ(phase(s), Phase::kDownloading);
  s.park_download(Release{"1.2.0", "u", "sig", {}}, {1, 2, 3});
  s.mark_ready();
  EXPECT_EQ(phase(s), Phase::kReady);
  ASSERT_TRUE(s.begin_check(true));
  // The version already parked as ready is not downloaded again: record_found returns false and
  // the phase stays ready, while checked_at still takes the fake wall time.
  EXPECT_FALSE(s.record_found("1.2.0"));
  EXPECT_EQ(phase(s), Phase::kReady);
  EXPECT_EQ(s.snapshot().checked_at, "2000-02-29T00:00:00Z");
  // A newer one whose download fails in transport: back to ready, newer version shown, slot empty.
  ASSERT_TRUE(s.begin_check(true));
  ASSERT_TRUE(s.record_found("1.3.0"));
  s.clear_download();
  // After a failed download, restore_phase returns to the phase the check started from (ready
  // here) but keeps the newer version it saw.
  s.restore_phase();
  auto st = s.snapshot();
  EXPECT_EQ(st.state, Phase::kReady);
  EXPECT_EQ(st.available_version, "1.3.0");
  EXPECT_FALSE(s.has_download());
  // record_none from ready: up-to-date without a version.
  ASSERT_TRUE(s.begin_check(true));
  s.record_none();
  st = s.snapshot();
  EXPECT_EQ(st.state, Phase::kUpToDate);
  EXPECT_FALSE(st.available_version);
}

TEST(UpdateStateMachine, BeginAndRecordNoneWhileDownloading) {
  FakeClocks fc;
  UpdateState s("0.3.4", fc.clocks());
  ASSERT_TRUE(s.begin_check(true));
  ASSERT_TRUE(s.record_found("2.0.0"));
  fc.mono += 10s;
  // The pending download's check is ended as up to date without touching the throttle timestamp,
  // so 61 s after the check began a non-forced check passes.
  s.begin_and_record_none();
  EXPECT_EQ(phase(s), Phase::kUpToDate);
  // last_check unchanged: 50 s later a non-forced check is allowed.
  fc.mono += 51s;
  // mark_ready succeeds from up-to-date and shows no version, since record_none cleared it.
  s.mark_ready();
  auto st = s.snapshot();
  EXPECT_EQ(st.state, Phase::kReady);
  EXPECT_FALSE(st.available_version);
  EXPECT_TRUE(s.begin_check(false));
}

TEST(UpdateStateMachine, InstallStartAndNotReady) {
  UpdateState s("0.3.4");
  // Installing is only allowed from ready; from idle or error the state reports kNotReady, and
  // fail_not_ready records the fixed error "not_ready".
  EXPECT_EQ(s.begin_install(), InstallStart::kNotReady);
  s.fail_not_ready();
  auto st = s.snapshot();
  EXPECT_EQ(st.state, Phase::kError);
  EXPECT_EQ(st.error, "not_ready");
  EXPECT_EQ(s.begin_install(), InstallStart::kNotReady);
  s.mark_ready();
  EXPECT_EQ(s.begin_install(), InstallStart::kShell);
  EXPECT_EQ(phase(s), Phase::kInstalling);
  // A second install request while one is running is refused the same way.
  EXPECT_EQ(s.begin_install(), InstallStart::kNotReady);
}

TEST(UpdateStateMachine, WantsSoon) {
  UpdateState s("0.3.4");
  // wants_soon is true until some check has produced an answer, and stays true when a download
  // fails after a check that began from idle.
  EXPECT_TRUE(s.wants_soon());  // no answer yet
  ASSERT_TRUE(s.begin_check(true));
  s.record_none();
  EXPECT_FALSE(s.wants_soon());
  ASSERT_TRUE(s.begin_check(true));
  ASSERT_TRUE(s.record_found("9.0.0"));
  s.restore_phase();  // from up-to-date
  EXPECT_FALSE(s.wants_soon());
  UpdateState t("0.3.4");
  ASSERT_TRUE(t.begin_check(true));
  ASSERT_TRUE(t.record_found("9.0.0"));
  t.restore_phase();  // download failed after starting from idle
  EXPECT_TRUE(t.wants_soon());
}

TEST(Semver, BuildMetadataBreaksTiesForReleases) {
  auto v = [](const char* t) { return nuvra::parse_semver(t).value(); };
  EXPECT_TRUE(nuvra::compare_total(v("0.3.4"), v("0.3.5-rc.1")) < 0);
  // Unlike plain semver precedence, build metadata orders the versions here; bare 1.0.0 sorts
  // before one with metadata, and numeric identifiers compare as numbers, so 2 < 10.
  EXPECT_TRUE(nuvra::compare_total(v("1.0.0"), v("1.0.0+build")) < 0);
  EXPECT_TRUE(nuvra::compare_total(v("1.0.0+2"), v("1.0.0+10")) < 0);
  EXPECT_TRUE(nuvra::compare_total(v("1.0.0+a"), v("1.0.0+a")) == 0);
}

TEST(Manifest, PlatformKeysVersionsAndErrors) {
  const nuvra::SemVer current = nuvra::parse_semver("0.3.4").value();
  auto eval = [&](const std::string& body) { return AppUpdater::evaluate_manifest(body, current); };
  const std::string entry = R"({"url":"https://x/a.tar.gz","signature":"S"})";
  const std::string entry2 = R"({"url":"https://x/b.tar.gz","signature":"T"})";

  // A leading "v" is stripped from the version.
  auto r = eval(R"({"version":"v1.2.0","platforms":{"linux-x86_64":)" + entry + "}}");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r.value());
  EXPECT_EQ(r.value()->version, "1.2.0");
  EXPECT_EQ(r.value()->url, "https://x/a.tar.gz");

  // When both platform keys are present, the tarball entry wins.
  r = eval(R"({"version":"1.2.0","platforms":{"linux-x86_64":)" + entry + R"(,"linux-x86_64-tarball":)" + entry2 + "}}");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value()->url, "https://x/b.tar.gz");

  // The flat form takes the version from "name" and needs no platforms object.
  r = eval(R"({"name":"0.3.5-rc.1","url":"https://x/c","signature":"U","pub_date":"2026-12-01T10:00:00Z"})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()->url, "https://x/c");

  // An equal or older version is not an error but an empty result.
  for (const char* same : {"0.3.4", "0.3.3"}) {
    r = eval(std::string(R"({"version":")") + same + R"(","platforms":{"linux-x86_64":)" + entry + "}}");
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r.value()) << same;
  }

  const std::pair<std::string, std::string> errors[] = {
      {R"({"version":"0.3.4","platforms":{"darwin-x86_64":)" + entry + "}}",
       "None of the fallback platforms `[\"linux-x86_64-tarball\", \"linux-x86_64\"]` were found in the response "
       "`platforms` object"},
      {R"({"version":"1.0.0","signature":"S"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://x/"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://x/","signature":"S","pub_date":"yesterday"})",
       "invalid value for `pub_date`: the date is not YYYY-MM-DD"},
      {R"({"url":"https://x/","signature":"S"})", "missing field `version`"},
  };
  for (const auto& [body, want] : errors) {
    r = eval(body);
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_EQ(r.error(), want);
  }
  EXPECT_FALSE(eval("<html>").ok());
}

TEST(Manifest, Placeholders) {
  EXPECT_EQ(AppUpdater::fill_placeholders("https://h/desktop/pos/{{target}}/latest.json", "0.3.4"),
            "https://h/desktop/pos/linux/latest.json");
  // Percent-encoded braces are replaced like literal ones, and the current version is
  // percent-encoded, so "+" becomes %2B and the space %20.
  EXPECT_EQ(AppUpdater::fill_placeholders("https://h/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/{{bundle_type}}?v={{current_version}}",
                                          "1.0.0+a b"),
            "https://h/linux/x86_64/tarball?v=1.0.0%2Ba%20b");
}
