/*
 * Tests the monitor helpers as plain functions. It covers the id format `name|WxH|x,y` and its
 * model part, and how `monitor_set_from` builds views and finds the cashier's and the primary
 * monitor by position. It also covers how `pick_monitor` chooses a monitor for an output and the
 * exact error texts of `read_outputs`. `read_error` turns the thrown ReadError into its message,
 * and returns "ok" when reading succeeds.
 */
#include <gtest/gtest.h>

#include "customer_display/monitors.h"
#include "json/read.h"

using namespace nuvra::customer_display;
using nuvra::platform::MonitorInfo;
using Json = nlohmann::json;

namespace {

// Builds a MonitorView from a name, size and position.
MonitorView view(std::string name, uint32_t w, uint32_t h, int32_t x, int32_t y) {
  return MonitorView{std::move(name), w, h, x, y};
}

// Returns "ok" when the text reads without error.
std::string read_error(const std::string& text) {
  try {
    read_outputs(nuvra::json::Document(text));
  } catch (const nuvra::json::ReadError& e) {
    return e.what();
  }
  return "ok";
}

}  // namespace

TEST(MonitorId, FormatAndModel) {
  EXPECT_EQ(format_monitor_id(view("Monitor", 1920, 1080, -1920, 0)), "Monitor|1920x1080|-1920,0");
  // `model_of` keeps the text before the second `|`: `a|b|c|d` gives `a|b`; with fewer than two
  // bars, the whole text is kept.
  const std::pair<const char*, const char*> models[] = {
      {"a|b|c|d", "a|b"}, {"a|b", "a|b"}, {"abc", "abc"}, {"", ""}, {"DELL|1920x1080|0,0", "DELL|1920x1080"},
  };
  for (auto [id, model] : models) EXPECT_EQ(model_of(id), model) << id;
}

TEST(MonitorSetFrom, MatchesByPositionWithFallbacks) {
  const MonitorInfo a{"A", 1920, 1080, 0, 0, 1.0};
  const MonitorInfo b{std::nullopt, 1280, 1024, 1920, 0, 1.0};
  const MonitorInfo elsewhere{"Z", 10, 10, 5000, 5000, 1.0};
  const std::vector<MonitorInfo> both{a, b};

  // Current `b`, primary `a`: cashier 1 and primary 0, and the nameless `b` is shown as `Monitor`.
  auto s = monitor_set_from(both, b, a);
  ASSERT_EQ(s.monitors.size(), 2u);
  EXPECT_EQ(s.monitors[1].name, "Monitor");
  EXPECT_EQ(s.cashier_index, 1u);
  EXPECT_EQ(s.primary_index, 0u);

  // Current monitor matches no view: the primary one hosts the cashier.
  s = monitor_set_from(both, elsewhere, b);
  EXPECT_EQ(s.cashier_index, 1u);
  EXPECT_EQ(s.primary_index, 1u);

  // Neither matches: index 0, no primary.
  s = monitor_set_from(both, elsewhere, std::nullopt);
  EXPECT_EQ(s.cashier_index, 0u);
  EXPECT_FALSE(s.primary_index);

  // Failed monitor query: nothing at all, even with current and primary.
  s = monitor_set_from(nuvra::err("no"), a, a);
  EXPECT_TRUE(s.monitors.empty());
  EXPECT_FALSE(s.cashier_index);
  EXPECT_FALSE(s.primary_index);

  // Mirrored displays: the lower index wins.
  const MonitorInfo mirror{"M", 800, 600, 0, 0, 1.0};
  s = monitor_set_from(std::vector<MonitorInfo>{a, mirror}, mirror, mirror);
  EXPECT_EQ(s.cashier_index, 0u);
  EXPECT_EQ(s.primary_index, 0u);

  // An empty reported name stays empty.
  s = monitor_set_from(std::vector<MonitorInfo>{MonitorInfo{"", 1, 1, 0, 0, 1.0}}, std::nullopt, std::nullopt);
  EXPECT_EQ(s.monitors[0].name, "");
}

TEST(PickMonitor, Rules) {
  // `same_model` has two monitors of model `P|1024x768` at different positions.
  const std::vector<MonitorView> three{view("A", 1920, 1080, 0, 0), view("B", 1920, 1080, 1920, 0),
                                       view("C", 1280, 1024, 3840, 0)};
  const std::vector<MonitorView> same_model{view("A", 1920, 1080, 0, 0), view("P", 1024, 768, 1920, 0),
                                            view("P", 1024, 768, 2944, 0)};
  struct Case {
    const char* what;
    std::optional<std::string> wanted;
    const std::vector<MonitorView>* monitors;
    std::optional<size_t> cashier;
    std::vector<size_t> used;
    std::optional<size_t> want;
  };
  const std::vector<MonitorView> one{view("A", 1920, 1080, 0, 0)};
  const std::vector<MonitorView> none;
  // The cashier's monitor and used monitors are never picked. With no id, the lowest remaining
  // index is chosen. An exact id is tried first, and if it names the cashier's or a used monitor
  // the result is none, with no model step. Otherwise the model (`C|1280x1024`) decides when
  // exactly one allowed monitor has it. An empty id never matches, and case counts.
  const Case cases[] = {
      {"automatic: lowest allowed", std::nullopt, &three, 0, {}, 1},
      {"automatic skips used", std::nullopt, &three, 0, {1}, 2},
      {"automatic: nothing left", std::nullopt, &three, 0, {1, 2}, std::nullopt},
      {"one monitor is the cashier's", std::nullopt, &one, 0, {}, std::nullopt},
      {"one monitor, wanted by id", "A|1920x1080|0,0", &one, 0, {}, std::nullopt},
      {"no monitors", std::nullopt, &none, std::nullopt, {}, std::nullopt},
      {"exact id", "C|1280x1024|3840,0", &three, 0, {}, 2},
      {"exact id of cashier: nothing, no model step", "A|1920x1080|0,0", &three, 0, {}, std::nullopt},
      {"exact id already used", "B|1920x1080|1920,0", &three, 0, {1}, std::nullopt},
      {"model of a moved monitor", "C|1280x1024|9999,0", &three, 0, {}, 2},
      {"model shared by two allowed: nothing", "P|1024x768|0,5", &same_model, 0, {}, std::nullopt},
      {"model: used one does not count", "P|1024x768|0,5", &same_model, 0, {1}, 2},
      {"empty id never matches", "", &three, 0, {}, std::nullopt},
      {"case counts", "c|1280x1024|3840,0", &three, 0, {}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pick_monitor(c.wanted, *c.monitors, c.cashier, c.used), c.want) << c.what;
}

TEST(OutputReader, ErrorTexts) {
  // Accepted forms: a map with `role` and an optional `monitorId` (null allowed, unknown keys
  // ignored), or a two-element array [role, id]. A role is a string or a one-key map whose value
  // is null; each other shape has its own fixed text.
  const std::pair<const char*, const char*> cases[] = {
      {R"([{"role":"menu"}])", "ok"},
      {R"([{"role":"menu","monitorId":null,"x":[1]}])", "ok"},
      {R"([["customer",null]])", "ok"},
      {R"([{"role":{"menu":null}}])", "ok"},
      {R"([{}])", "missing field `role`"},
      {R"([{"monitorId":5}])", "invalid type: integer `5`, expected a string"},
      {R"([["customer",true]])", "invalid type: boolean `true`, expected a string"},
      {R"([[]])", "invalid length 0, expected struct Output with 2 elements"},
      {R"([["customer"]])", "invalid length 1, expected struct Output with 2 elements"},
      {R"([["customer",null,1]])", "invalid length 3, expected fewer elements in array"},
      {R"([7])", "invalid type: integer `7`, expected struct Output"},
      {R"([{"role":"Customer"}])", "unknown variant `Customer`, expected `customer` or `menu`"},
      {R"([{"role":{}}])", "invalid value: map, expected map with a single key"},
      {R"([{"role":{"menu":null,"customer":null}}])", "invalid value: map, expected map with a single key"},
      {R"([{"role":{"tv":null}}])", "unknown variant `tv`, expected `customer` or `menu`"},
      {R"([{"role":{"menu":0}}])", "invalid type: integer `0`, expected unit"},
      {R"([{"role":7}])", "invalid type: integer `7`, expected string or map"},
      {R"([["tv"]])", "unknown variant `tv`, expected `customer` or `menu`"},
      {R"({"role":"menu"})", "invalid type: map, expected a sequence"},
  };
  for (auto [text, want] : cases) EXPECT_EQ(read_error(text), want) << text;
  // An empty `monitorId` stays an empty string rather than becoming absent.
  const auto outs = read_outputs(nuvra::json::Document(R"([{"role":"menu","monitorId":""},["customer","X|1x1|0,0"]])"));
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0], (Output{Role::kMenu, std::string()}));
  EXPECT_EQ(outs[1], (Output{Role::kCustomer, std::string("X|1x1|0,0")}));
}
