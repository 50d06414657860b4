// Stored learning files of valid JSON but another shape than the program
// writes (hand-edited, from another version, damaged into valid text): each
// is kept aside with one warning and its component starts anew, instead of
// failing every session or every learning round.

#include <algorithm>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/files.h"
#include "common/pyval.h"
#include "flip_fixture.h"
#include "policy_fixture.h"
#include "support/file_bytes.h"

namespace coinwick::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

int64_t warnings(const std::vector<std::string>& lines) {
  return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("WARNING: ", 0) == 0; });
}

// A stored policy model of `features` features, as training writes it.
std::string policy_model_text(size_t features) {
  BayesLinear model;
  std::vector<std::vector<double>> X;
  std::vector<double> y;
  for (int k = 0; k < 4; ++k) {
    std::vector<double> row(features);
    for (size_t j = 0; j < features; ++j) row[j] = static_cast<double>((k + 1) * (j + 2) % 7);
    X.push_back(row);
    y.push_back(0.01 * k);
  }
  model.fit(X, y, std::vector<double>(4, 1.0));
  return dump_json(model.to_dict(), JsonStyle::indent1());
}

using StoredPolicyFiles = PolicyFixture;

TEST_F(StoredPolicyFiles, AStateOfAnotherShapeIsKeptAsideAndTheRoundsRunOn) {
  const struct {
    const char* what;
    const char* text;
  } cases[] = {
      {.what = "no mode", .text = R"({"share": 0.4, "events": []})"},
      {.what = "a mode that is no text", .text = R"({"mode": 1})"},
      {.what = "share mode without a share", .text = R"({"mode": "share"})"},
      {.what = "an event without its time", .text = R"({"mode": "shadow", "events": [{"event": "promoted"}]})"},
      {.what = "an event that is no record", .text = R"({"mode": "shadow", "events": [3]})"},
      {.what = "a backtest without its figures", .text = R"({"mode": "shadow", "last_backtest": {"at": 5.0}})"},
      {.what = "a list", .text = "[1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear_policy_files();
    spit(ml_ / "policy_state.json", c.text);
    lines_.clear();
    const auto p = make();
    EXPECT_EQ(slurp(ml_ / "policy_state.json.unreadable"), c.text);
    ASSERT_EQ(warnings(lines()), 1);
    EXPECT_THAT(lines().back(), HasSubstr("WARNING: Policy state file " + (ml_ / "policy_state.json").string()));
    EXPECT_EQ(p->mode(), "shadow");
    EXPECT_EQ(p->state()["events"], Json::array());
    // What every round ends with: the report reads the whole state.
    EXPECT_NO_THROW(p->write_report(std::nullopt, {}, nullptr));
  }
}

TEST_F(StoredPolicyFiles, AModelOfAnotherShapeIsKeptAsideAndThePolicyStartsUnfitted) {
  const std::string fitted = policy_model_text(replay::FEATURE_COUNT);
  Json wrong_cov = parse_json(fitted);
  wrong_cov["cov"].erase(0);
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {.what = "a key missing", .text = R"({"mu": [1.0]})"},
      {.what = "a list", .text = "[1]"},
      {.what = "a covariance smaller than the weights", .text = dump_json(wrong_cov)},
      {.what = "another feature count", .text = policy_model_text(3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear_policy_files();
    spit(ml_ / "policy_model.json", c.text);
    lines_.clear();
    const auto p = make();
    EXPECT_FALSE(p->has_model());
    EXPECT_EQ(slurp(ml_ / "policy_model.json.unreadable"), c.text);
    ASSERT_EQ(warnings(lines()), 1);
    EXPECT_THAT(lines().back(), HasSubstr("WARNING: Policy model file"));
  }
  // The shape training writes is taken as it is.
  clear_policy_files();
  spit(ml_ / "policy_model.json", fitted);
  lines_.clear();
  EXPECT_TRUE(make()->has_model());
  EXPECT_EQ(warnings(lines()), 0);
  EXPECT_TRUE(fs::exists(ml_ / "policy_model.json"));
}

TEST_F(StoredPolicyFiles, JournalAndShadowLinesOfAnotherShapeArePassedOver) {
  constexpr double T = NOW - 10 * 86400.0;
  const auto p = make();
  const std::vector<double> px(replay::FEATURE_COUNT, 0.5);
  flip_model_->record_order("Ore", 1, "buy", 1000, 10, {}, "quick", T, T, std::nullopt, px);
  flip_model_->record_order("Ore", 1, "sell", 1300, 10, {}, "quick", T + 7300);
  {
    std::ofstream out(flip_model_->journal_path, std::ios::app | std::ios::binary);
    out << R"({"name": "Dust", "side": "buy", "price": 10, "qty": 1, "placed_at": "soon", "px": [1]})" << "\n"
        << R"({"name": "Dust", "side": "buy", "price": 10, "qty": 1, "placed_at": 5.0, "px": [1, 2]})" << "\n"
        << R"({"name": "Dust", "side": "buy", "price": "ten", "qty": 1, "placed_at": 5.0})" << "\n"
        << R"({"side": "sell", "price": 10, "qty": 1, "placed_at": 5.0})" << "\n";
  }
  FillRecords fills;
  fills.buy = {FillEntry{"Ore", 1000, T + 5, T + 3600}};
  fills.sell = {FillEntry{"Ore", 1300, T + 7305, T + 20000}};
  std::vector<RealFlip> flips;
  ASSERT_NO_THROW(flips = p->real_samples(fills));
  ASSERT_EQ(flips.size(), 1u);
  EXPECT_EQ(flips[0].px, px);

  FlipPolicyPeer::set_series(*p, {{7, shared(constant_series(200, {}, NOW - 30 * 3600.0))}});
  spit(ml_ / "shadow_log.jsonl",
       "[1]\n"
       R"({"at": 1.0, "chooser": "model", "item_id": "seven", "qty": 5})" "\n"
       R"({"chooser": "model", "item_id": 7, "qty": 5})" "\n"
       R"({"at": "x", "chooser": "model", "item_id": 7, "qty": 5})" "\n"
       "{\"at\": " + pyval::float_text(NOW - 10 * 3600.0) + R"(, "chooser": "model", "item_id": 7, "qty": 1e300})" "\n"
       "{\"at\": " + pyval::float_text(NOW - 10 * 3600.0) + R"(, "chooser": "rules", "item_id": 7, "qty": 5})" "\n");
  ShadowReturns scores;
  ASSERT_NO_THROW(scores = p->evaluate_shadow());
  EXPECT_TRUE(scores.model.empty());
  EXPECT_EQ(scores.rules.size(), 1u);
}

using StoredFlipModel = FlipFixture;

TEST_F(StoredFlipModel, AModelOfAnotherShapeIsKeptAsideAndThePriorStands) {
  const std::string zeros = "[0, 0, 0, 0, 0, 0, 0, 0]";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {.what = "a list", .text = "[1]"},
      {.what = "a fitted side without its means", .text = R"({"buy": {"n": 4, "w": [1, 2], "mu": [], "sd": []}})"},
      {.what = "a fitted side with a zero deviation",
       .text = "{\"sell\": {\"n\": 4, \"w\": " + zeros + ", \"mu\": " + zeros + ", \"sd\": " + zeros + "}}"},
      {.what = "an item adjustment that is no number",
       .text = "{\"item_adj\": {\"buy\": {\"X\": \"big\"}}, \"buy\": {\"n\": 4, \"w\": " + zeros + ", \"mu\": " +
               zeros + ", \"sd\": [1, 1, 1, 1, 1, 1, 1, 1]}}"},
      {.what = "text that does not parse", .text = "{\"buy\": {\"n\": 3, \"w\": [0.1,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_ / "ml");
    fs::create_directories(folder_ / "ml");
    spit(folder_ / "ml" / "flip_model.json", c.text);
    lines_.clear();
    const auto model = make();
    EXPECT_EQ(slurp(folder_ / "ml" / "flip_model.json.unreadable"), c.text);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_THAT(lines_[0], HasSubstr("WARNING: Flip model file " + (folder_ / "ml" / "flip_model.json").string()));
    EXPECT_DOUBLE_EQ(model->predict("X", worked_snapshot(), 5).buy_hours, 16.25);
  }
}

}  // namespace
}  // namespace coinwick::test
