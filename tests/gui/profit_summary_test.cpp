#include "gui/profit_summary.h"

#include <gtest/gtest.h>

#include "common/clock.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace coinwick::test {
namespace {

namespace fs = std::filesystem;
using gui::coins;
using gui::LedgerView;
using gui::ProfitRow;

TEST(CoinsTest, GoldSilverCopper) {
  struct Case {
    double copper;
    bool sign;
    std::string want;
  };
  const Case cases[] = {
      {.copper = 0, .sign = false, .want = "0g 0s 0c"},
      {.copper = 0, .sign = true, .want = "+0g 0s 0c"},
      {.copper = 5, .sign = false, .want = "0g 0s 5c"},
      {.copper = 12345, .sign = true, .want = "+1g 23s 45c"},
      {.copper = -12345, .sign = false, .want = "-1g 23s 45c"},
      {.copper = -5, .sign = true, .want = "-0g 0s 5c"},
      {.copper = 1000000, .sign = false, .want = "100g 0s 0c"},
      {.copper = 1234567, .sign = false, .want = "123g 45s 67c"},
      {.copper = 2.5, .sign = false, .want = "0g 0s 2c"},
      {.copper = 1.5, .sign = false, .want = "0g 0s 2c"},
      {.copper = -0.4, .sign = false, .want = "0g 0s 0c"},
      {.copper = -0.4, .sign = true, .want = "+0g 0s 0c"},
      {.copper = 99, .sign = false, .want = "0g 0s 99c"},
      {.copper = 100, .sign = false, .want = "0g 1s 0c"},
      {.copper = 9999, .sign = false, .want = "0g 99s 99c"},
      {.copper = 10000, .sign = false, .want = "1g 0s 0c"},
  };
  for (const auto& c : cases) EXPECT_EQ(coins(c.copper, c.sign), c.want) << c.copper;
  EXPECT_EQ(coins(std::int64_t{-9223372036854775807 - 1}), "-922337203685477g 58s 8c");
}

class ProfitSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fresh_temp_dir("cw_profit"); }
  void TearDown() override { fs::remove_all(dir_); }

  std::optional<std::vector<ProfitRow>> summary(std::optional<LedgerView> ledger) {
    auto reader = [ledger, this](const fs::path& data_dir) {
      EXPECT_EQ(data_dir, dir_);
      return ledger;
    };
    return gui::profit_summary(reader, dir_, clock_);
  }
  void state(const std::string& json) { spit(dir_ / "bot_state.json", json); }

  // 2023-11-14T22:13:20Z
  FakeClock clock_{1'700'000'000.0};
  fs::path dir_;
};

TEST_F(ProfitSummaryTest, NoLedgerIsAbsentNotEmpty) {
  EXPECT_EQ(summary(std::nullopt), std::nullopt);
  auto throwing = [](const fs::path&) -> std::optional<LedgerView> { throw std::runtime_error("bad utf-8"); };
  EXPECT_EQ(gui::profit_summary(throwing, dir_, clock_), std::nullopt);
}

TEST_F(ProfitSummaryTest, EmptyLedgerGivesZeroRows) {
  const std::vector<ProfitRow> want = {
      {"All time", 0}, {"Last 24 hours", 0}, {"Last 7 days", 0}, {"Unsold stock", "0 unit(s), 0g 0s 0c"}};
  EXPECT_EQ(summary(LedgerView{}), want);
  state(R"({"open_listing_fees": 250})");
  auto rows = summary(LedgerView{});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 5u);
  EXPECT_EQ((*rows)[3], (ProfitRow{"Fees on unsold", -250}));
}

TEST_F(ProfitSummaryTest, TimeWindowsAndSkippedSales) {
  LedgerView ledger;
  ledger.sales = {
      {.when = "2023-11-13T22:13:20Z", .units = 1, .proceeds = 500, .cost = 100},       // exactly 86400 s
      {.when = "2023-11-13T22:13:19+00:00", .units = 1, .proceeds = 1100, .cost = 100},  // 86401 s
      {.when = "2023-11-01T00:00:00Z", .units = 2, .proceeds = 10000, .cost = 9000},     // 14 days
      {.when = "2023-11-15T00:00:00Z", .units = 1, .proceeds = 7, .cost = 0},            // after now
      {.when = "2023-11-14T12:00:00Z", .units = 0, .proceeds = 999, .cost = 0},          // no matched buy
      {.when = "not a date", .units = 1, .proceeds = 999, .cost = 0},
      {.when = "2023-02-30T00:00:00Z", .units = 1, .proceeds = 999, .cost = 0},
  };
  ledger.stock = {{"Ectoplasm", {{3, 150}, {2, 1000}}}};
  auto rows = summary(ledger);
  const std::vector<ProfitRow> want = {{"All time", 400 + 1000 + 1000 + 7},
                                       {"Last 24 hours", 400 + 7},
                                       {"Last 7 days", 400 + 1000 + 7},
                                       {"Unsold stock", "5 unit(s), 0g 24s 50c"}};
  EXPECT_EQ(rows, want);
}

TEST_F(ProfitSummaryTest, OpenListingFeesFromTheStateFile) {
  struct Case {
    std::optional<std::string> state;
    std::int64_t fees;
  };
  const Case cases[] = {
      {.state = R"({"open_listing_fees": 250})", .fees = 250},
      {.state = R"({"open_listing_fees": 12.9})", .fees = 12},
      {.state = R"({"open_listing_fees": "40"})", .fees = 40},
      {.state = R"({"open_listing_fees": 0})", .fees = 0},
      {.state = R"({"open_listing_fees": null})", .fees = 0},
      {.state = R"({"other": 1})", .fees = 0},
      {.state = R"({"open_listing_fees": "lots"})", .fees = 0},
      {.state = R"({"open_listing_fees": [1]})", .fees = 0},
      {.state = R"([1, 2])", .fees = 0},
      {.state = "{broken", .fees = 0},
      {.state = std::nullopt, .fees = 0},
  };
  for (const auto& c : cases) {
    fs::remove(dir_ / "bot_state.json");
    if (c.state) state(*c.state);
    EXPECT_EQ(gui::open_listing_fees(dir_), c.fees) << c.state.value_or("(no file)");
    auto rows = summary(LedgerView{});
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), c.fees != 0 ? 5u : 4u);
  }
}

}  // namespace
}  // namespace coinwick::test
