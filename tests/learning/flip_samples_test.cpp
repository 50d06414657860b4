// Training rows: relist chains, matching fills, censoring and the cut-offs.

#include <cmath>
#include <functional>

#include <gmock/gmock.h>

#include "learning/flip_fixture.h"
#include "common/files.h"
#include "support/file_bytes.h"

namespace coinwick::test {
namespace {

constexpr double T0 = 1'799'000'000.0;  // well before NOW, within history_days

class FlipSamples : public FlipFixture {
 protected:
  void SetUp() override { model_ = make(); }

  // An order line for 5 units of the worked snapshot.
  void order(const std::string& side, int64_t price, double placed, std::optional<double> first = std::nullopt,
             const std::string& name = "Ore") {
    model_->record_order(name, 1, side, static_cast<double>(price), 5, worked_snapshot(), "quick", placed,
                         first ? first : placed);
  }
  static FillEntry fill(int64_t price, double created, double purchased, const std::string& name = "Ore") {
    return {name, price, created, purchased};
  }
  // The duration, in seconds, that a row's target stands for.
  static double seconds(const FillSample& row, const std::string& side) {
    const double prior = side == "buy" ? 16.25 : 34.535714285714285;
    return std::exp(row.y) * prior * 3600.0;
  }

  std::unique_ptr<FlipModel> model_;
};

TEST_F(FlipSamples, NoJournalGivesTwoEmptyLists) {
  const TrainingSamples s = model_->samples(FillRecords{}, NOW);
  EXPECT_TRUE(s.buy.empty());
  EXPECT_TRUE(s.sell.empty());
}

TEST_F(FlipSamples, AFillWithinTheMatchWindowEndsTheChain) {
  struct Case {
    double created_offset, purchased_offset;
    bool censored;
    std::optional<double> duration;  // when filled
  };
  const std::vector<Case> cases = {
      {.created_offset = 10, .purchased_offset = 7200, .censored = false, .duration = 7200},
      {.created_offset = 900, .purchased_offset = 7200, .censored = false, .duration = 7200},
      {.created_offset = -900, .purchased_offset = 7200, .censored = false, .duration = 7200},
      {.created_offset = 901, .purchased_offset = 7200, .censored = true, .duration = std::nullopt},
      // Under a minute counts as a minute.
      {.created_offset = 10, .purchased_offset = 30, .censored = false, .duration = 60},
      // Purchased before the start too.
      {.created_offset = 10, .purchased_offset = -500, .censored = false, .duration = 60},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(model_->journal_path);
    order("buy", 101, T0);
    FillRecords fills;
    fills.buy.push_back(fill(101, T0 + c.created_offset, T0 + c.purchased_offset));
    fills.buy.push_back(fill(999, T0, T0 + 10));  // another price: another order
    const TrainingSamples s = model_->samples(fills, NOW);
    ASSERT_EQ(s.buy.size(), 1u) << c.created_offset;
    EXPECT_EQ(s.buy[0].censored, c.censored) << c.created_offset;
    EXPECT_DOUBLE_EQ(s.buy[0].start, T0);
    if (c.duration) {
      EXPECT_NEAR(s.buy[0].y, std::log(*c.duration / 3600.0 / 16.25), 1e-12) << c.created_offset;
    }
  }
  EXPECT_EQ(model_->samples(FillRecords{}, NOW).buy[0].name, "Ore");
}

// Fills are read back only to where the read began: an order placed at or
// before it would train as never filled.
TEST_F(FlipSamples, OrdersPlacedBeforeTheFillReadBeganAreLeftOut) {
  order("buy", 101, T0);
  order("buy", 102, T0 + 3600);
  FillRecords fills;
  fills.since = T0;
  fills.buy = {fill(102, T0 + 3600, T0 + 7200)};
  const TrainingSamples s = model_->samples(fills, NOW);
  ASSERT_EQ(s.buy.size(), 1u);
  EXPECT_DOUBLE_EQ(s.buy[0].start, T0 + 3600);
  EXPECT_FALSE(s.buy[0].censored);
  fills.since.reset();
  EXPECT_EQ(model_->samples(fills, NOW).buy.size(), 2u);
}

// After a game rename the journal's older lines carry the old name; where a
// line holds the item id, fills and open orders are found by the id.
TEST_F(FlipSamples, OrdersMatchFillsByItemIdWhereTheJournalHasOne) {
  const struct {
    const char* name;
    std::string fill_name;
    std::optional<int64_t> fill_id;
    bool filled;
  } cases[] = {
      {.name = "renamed, same id", .fill_name = "Ore (old)", .fill_id = 1, .filled = true},
      {.name = "same name, another id", .fill_name = "Ore", .fill_id = 2, .filled = false},
      {.name = "no id on the fill: by name", .fill_name = "Ore", .fill_id = std::nullopt, .filled = true},
      {.name = "renamed, no id on the fill", .fill_name = "Ore (old)", .fill_id = std::nullopt, .filled = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(model_->journal_path);
    order("buy", 101, T0);  // item 1
    FillRecords fills;
    fills.buy = {fill(101, T0 + 10, T0 + 7200, c.fill_name)};
    fills.buy[0].item_id = c.fill_id;
    const TrainingSamples s = model_->samples(fills, NOW);
    ASSERT_EQ(s.buy.size(), 1u);
    EXPECT_EQ(!s.buy[0].censored, c.filled);
  }
  // An open order found by its id keeps an unfilled order open to now.
  std::filesystem::remove(model_->journal_path);
  order("buy", 101, T0);
  FillRecords open;
  open.open = OpenOrders{.buy = {OpenEntry{"Ore (old)", 101, 1}}, .sell = {}};
  const TrainingSamples s = model_->samples(open, NOW);
  ASSERT_EQ(s.buy.size(), 1u);
  EXPECT_NEAR(seconds(s.buy[0], "buy"), NOW - T0, 1.0);
}

// A history read only in part (a later page failed, or the page bound) holds
// the newest fills: an order placed before where it is whole would train as
// never filled. Such orders are left out, and the training says so.
TEST_F(FlipSamples, OrdersBeforeWhereAPartReadIsWholeAreLeftOut) {
  order("sell", 200, T0);  // its sale lies in the part that was not read
  order("buy", 101, T0 + 86400);
  FillRecords fills;
  fills.buy = {fill(101, T0 + 86400, T0 + 90000), fill(5, T0 + 30000, T0 + 40000, "Gem")};
  fills.sell = {fill(7, T0 + 45000, T0 + 50000, "Dust")};
  {
    const TrainingSamples whole = model_->samples(fills, NOW);
    EXPECT_EQ(whole.buy.size(), 1u);
    ASSERT_EQ(whole.sell.size(), 1u);
    EXPECT_TRUE(whole.sell[0].censored);
  }
  fills.complete = false;
  EXPECT_EQ(fills_whole_since(fills), T0 + 50000);
  const TrainingSamples part = model_->samples(fills, NOW);
  ASSERT_EQ(part.buy.size(), 1u);
  EXPECT_FALSE(part.buy[0].censored);
  EXPECT_TRUE(part.sell.empty());

  lines_.clear();
  model_->train(fills, NOW);
  EXPECT_THAT(lines_, testing::Contains("Flip model: the trade history was read only back to " +
                                        format_utc_time(T0 + 50000, "%Y-%m-%d %H:%M:%S") +
                                        " UTC; training on the orders placed after it."));

  // A part read without a single fill judges nothing: the last model stays.
  const std::optional<std::string> before = read_file(model_->model_path);
  FillRecords nothing;
  nothing.complete = false;
  lines_.clear();
  model_->train(nothing, NOW);
  EXPECT_THAT(lines_, testing::ElementsAre("Flip model: the trade history could not be read whole and holds no fill; "
                                           "keeping the last model."));
  EXPECT_EQ(read_file(model_->model_path), before);
}

TEST_F(FlipSamples, ReplacementsJoinTheirChainByChainTime) {
  // Head at T0; a re-placement 600 s later whose chain began 5 s after the
  // head's: one chain, timed from T0, filled through the re-placement's price.
  order("buy", 101, T0);
  order("buy", 105, T0 + 600, T0 + 5);
  // Re-placement whose chain time is 300 s away: a chain of its own.
  order("buy", 110, T0 + 5000, T0 + 300);
  // Placed within a second of its own chain time: a first placement.
  order("buy", 120, T0 + 9000, T0 + 8999.5);
  FillRecords fills;
  fills.buy.push_back(fill(105, T0 + 650, T0 + 4000));
  const TrainingSamples s = model_->samples(fills, NOW);
  ASSERT_EQ(s.buy.size(), 3u);
  EXPECT_FALSE(s.buy[0].censored);
  EXPECT_NEAR(seconds(s.buy[0], "buy"), 4000, 1e-6);
  EXPECT_DOUBLE_EQ(s.buy[1].start, T0 + 300);
  EXPECT_DOUBLE_EQ(s.buy[2].start, T0 + 8999.5);
}

TEST_F(FlipSamples, AReplacementJoinsOnlyTheLatestChainOfItsItem) {
  order("buy", 101, T0);
  order("buy", 102, T0 + 400);  // a second first placement: its own chain
  // Its chain time matches the first chain's, but only the latest one counts.
  order("buy", 103, T0 + 1000, T0);
  const TrainingSamples s = model_->samples(FillRecords{}, NOW);
  ASSERT_EQ(s.buy.size(), 3u);
  EXPECT_DOUBLE_EQ(s.buy[2].start, T0);
}

// The training takes only the lines of its history window: a chain begun
// before it gives no row, nor do its re-placements inside it, and the older
// lines are not walked, also after a line is written out of order.
TEST_F(FlipSamples, ChainsBegunBeforeTheHistoryWindowAreLeftOutUnwalked) {
  const double day = 86400.0;
  for (int i = 0; i < 40; ++i) order("buy", 50 + i, NOW - 300 * day + i * day, std::nullopt, "Old");
  order("buy", 101, NOW - 90 * day);
  order("buy", 102, NOW - 80 * day, NOW - 90 * day);  // continues the chain begun before the window
  order("buy", 103, NOW - 84 * day, std::nullopt, "Dust");
  order("buy", 104, NOW - 5 * day, NOW - 84 * day, "Dust");
  order("buy", 105, NOW - 10 * day, std::nullopt, "Gem");
  using Row = std::pair<std::string, double>;
  const auto rows_of = [&](const TrainingSamples& s) {
    std::vector<Row> rows;
    for (const FillSample& row : s.buy) rows.emplace_back(row.name, row.start);
    return rows;
  };
  TrainingSamples s = model_->samples(FillRecords{}, NOW);
  EXPECT_THAT(rows_of(s), testing::ElementsAre(Row{"Dust", NOW - 84 * day}, Row{"Gem", NOW - 10 * day}));
  EXPECT_EQ(s.lines_walked, 4u);
  // Written after, placed before the window and inside it.
  order("buy", 106, NOW - 95 * day, std::nullopt, "Late");
  order("buy", 107, NOW - 20 * day, std::nullopt, "Late");
  s = model_->samples(FillRecords{}, NOW);
  EXPECT_THAT(rows_of(s),
              testing::ElementsAre(Row{"Dust", NOW - 84 * day}, Row{"Late", NOW - 20 * day}, Row{"Gem", NOW - 10 * day}));
  EXPECT_EQ(s.lines_walked, 5u);
}

TEST_F(FlipSamples, UnfilledChainsAreCensoredWhereTheyWereLastKnownOpen) {
  struct Case {
    const char* what;
    std::string side;
    double placed_back;                 // hours before NOW
    std::optional<double> end_offset;   // seconds after the placing
    bool open;
    double want_seconds;                // from the start
  };
  const std::vector<Case> cases = {
      {.what = "sell runs to now",
       .side = "sell", .placed_back = 5, .end_offset = std::nullopt, .open = false, .want_seconds = 5 * 3600},
      {.what = "end 30 s before the placing stops it",
       .side = "buy", .placed_back = 5, .end_offset = -30, .open = false, .want_seconds = -30},
      {.what = "end 61 s before the placing is no stop",
       .side = "buy", .placed_back = 5, .end_offset = -61, .open = false, .want_seconds = 5 * 3600},
      {.what = "end later on",
       .side = "buy", .placed_back = 5, .end_offset = 3600, .open = false, .want_seconds = 3600},
      {.what = "open order runs to now",
       .side = "buy", .placed_back = 30, .end_offset = std::nullopt, .open = true, .want_seconds = 30 * 3600},
      {.what = "neither, placed 30 h back: censor_hours",
       .side = "buy", .placed_back = 30, .end_offset = std::nullopt, .open = false, .want_seconds = 24 * 3600},
      {.what = "neither, placed 2 h back: now",
       .side = "buy", .placed_back = 2, .end_offset = std::nullopt, .open = false, .want_seconds = 2 * 3600},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(model_->journal_path);
    const double placed = NOW - c.placed_back * 3600;
    order(c.side, 101, placed);
    if (c.end_offset) model_->record_end("Ore", c.side, 101, "cancelled", placed + *c.end_offset);
    FillRecords fills;
    fills.open = OpenOrders{};
    if (c.open) fills.open->buy.push_back({"Ore", 101});
    fills.open->buy.push_back({"Ore", 555});
    const TrainingSamples s = model_->samples(fills, NOW);
    const auto& rows = c.side == "buy" ? s.buy : s.sell;
    ASSERT_EQ(rows.size(), 1u) << c.what;
    EXPECT_TRUE(rows[0].censored) << c.what;
    // Under a minute (or negative) counts as a minute.
    EXPECT_NEAR(seconds(rows[0], c.side), std::max(c.want_seconds, 60.0), 1e-5) << c.what;
  }
}

// An unfilled order stops at the earliest end of its item, side and price
// from a minute before its placing on, if that came by the reference time,
// however many ends the journal holds of that key and in whatever order
// they were written; an end at the reference time itself counts, even past
// the censoring hours.
TEST_F(FlipSamples, TheEarliestEndSinceThePlacingStopsAnUnfilledOrder) {
  const double old = NOW - 30 * 3600;  // past the 24 censoring hours
  const double placed = NOW - 5 * 3600;
  order("buy", 103, old, std::nullopt, "Dust");
  model_->record_end("Ore", "buy", 101, "cancelled", placed - 3 * 86400.0);
  order("buy", 101, placed);
  model_->record_end("Ore", "buy", 101, "cancelled", NOW + 600);
  model_->record_end("Ore", "buy", 101, "cancelled", placed + 7200);
  model_->record_end("Ore", "buy", 101, "cancelled", placed + 3600);
  model_->record_end("Ore", "buy", 101, "cancelled", placed - 61);
  model_->record_end("Ore", "buy", 102, "cancelled", placed + 60);
  model_->record_end("Dust", "buy", 103, "cancelled", old + 26 * 3600);
  FillRecords fills;
  fills.open = OpenOrders{};
  struct Case {
    double at;                         // the reference time
    double dust_seconds, ore_seconds;  // from the placing
  };
  // Both ends of the last case come at its reference time.
  static_assert(NOW - 30 * 3600 + 26 * 3600 == NOW - 5 * 3600 + 3600);
  for (const Case c : {Case{NOW, 26 * 3600, 3600}, Case{placed + 3599, 24 * 3600, 3599},
                       Case{placed + 3600, 26 * 3600, 3600}}) {
    const TrainingSamples s = model_->samples(fills, c.at);
    ASSERT_EQ(s.buy.size(), 2u) << c.at - placed;
    EXPECT_TRUE(s.buy[0].censored && s.buy[1].censored);
    EXPECT_EQ(s.buy[0].name, "Dust");
    EXPECT_NEAR(seconds(s.buy[0], "buy"), c.dust_seconds, 1e-5) << c.at - placed;
    EXPECT_NEAR(seconds(s.buy[1], "buy"), c.ore_seconds, 1e-5) << c.at - placed;
  }
}

TEST_F(FlipSamples, TheReferenceTimeCutsOrdersEndsAndFills) {
  order("buy", 101, NOW);                      // placed at T: left out
  order("buy", 102, NOW - 3600);
  model_->record_end("Ore", "buy", 102, "cancelled", NOW);  // an end at T counts
  order("buy", 103, NOW - 7200, std::nullopt, "Dust");
  order("buy", 104, NOW - 200 * 86400.0, std::nullopt, "Old");  // beyond history_days
  FillRecords fills;
  fills.buy.push_back(fill(103, NOW - 7200, NOW, "Dust"));  // purchased at T counts
  fills.buy.push_back(fill(104, NOW - 200 * 86400.0, NOW - 100, "Old"));
  const TrainingSamples s = model_->samples(fills, NOW);
  ASSERT_EQ(s.buy.size(), 2u);  // in the order of their placing
  EXPECT_EQ(s.buy[0].name, "Dust");
  EXPECT_FALSE(s.buy[0].censored);
  EXPECT_NEAR(seconds(s.buy[0], "buy"), 7200, 1e-6);
  EXPECT_EQ(s.buy[1].name, "Ore");
  EXPECT_TRUE(s.buy[1].censored);
  EXPECT_NEAR(seconds(s.buy[1], "buy"), 3600, 1e-6);
}

TEST_F(FlipSamples, BeforeCensorsUnfilledBuyChainsAtItself) {
  const double before = NOW - 40 * 3600;
  // Neither open nor ended, and placed longer ago than the 24 h a lone buy
  // is otherwise given: still censored at `before`, not at its 24 h mark.
  order("buy", 101, before - 30 * 3600);
  order("buy", 102, before);  // placed at the cut-off: left out
  FillRecords fills;
  fills.buy.push_back(fill(101, before - 30 * 3600, before + 60));  // purchased after the cut-off
  const TrainingSamples s = model_->samples(fills, NOW, before);
  ASSERT_EQ(s.buy.size(), 1u);
  EXPECT_TRUE(s.buy[0].censored);
  EXPECT_NEAR(seconds(s.buy[0], "buy"), 30 * 3600, 1e-6);
}

TEST_F(FlipSamples, OddLinesAreLeftOutInsteadOfStoppingTheTraining) {
  order("buy", 101, T0);
  std::string bytes = slurp(model_->journal_path);
  bytes += "{\"name\": \"Odd\", \"side\": \"buy\", \"price\": 5, \"qty\": 1, \"placed_at\": 5.0, \"snap\": 7}\n";
  bytes += "{\"name\": \"Odd\", \"side\": \"buy\", \"price\": \"x\", \"qty\": 1, \"placed_at\": 5.0, \"snap\": {}}\n";
  bytes += "{\"side\": \"sell\", \"price\": 5, \"qty\": 1, \"placed_at\": 5.0, \"snap\": {}}\n";
  bytes += "{\"event\": \"end\", \"name\": 3}\n";
  spit(model_->journal_path, bytes);
  // A feature the policy could not compute is written as NaN; the line
  // still counts.
  model_->record_order("Nan", 1, "sell", 10, 1, worked_snapshot(), "quick", T0, std::nullopt, "model",
                       std::vector<double>{std::nan(""), 1.0});
  const TrainingSamples s = model_->samples(FillRecords{}, NOW);
  EXPECT_EQ(s.buy.size(), 1u);
  ASSERT_EQ(s.sell.size(), 1u);
  EXPECT_EQ(s.sell[0].name, "Nan");
  EXPECT_EQ(s.sell[0].snap.volume->sell_sold_7d, 42);
}

TEST_F(FlipSamples, RepeatedMembersReadAsWritten) {
  // Hand-edited lines: the last of a repeated member counts, and a repeated
  // "snap" adds to what the first one gave.
  spit(model_->journal_path,
       "{\"name\": \"A\", \"name\": \"B\", \"side\": \"buy\", \"price\": 10, \"qty\": 1, "
       "\"placed_at\": 1799000000.0, \"snap\": {\"bid\": 5, \"ask\": 7}, \"snap\": {\"ask\": 9}}\n");
  const TrainingSamples s = model_->samples(FillRecords{}, NOW);
  ASSERT_EQ(s.buy.size(), 1u);
  EXPECT_EQ(s.buy[0].name, "B");
  EXPECT_EQ(s.buy[0].snap.bid, 5);
  EXPECT_EQ(s.buy[0].snap.ask, 9);
}

// The training keeps each line in plain numbers: a row's snapshot is every
// member as the line held it, a volume only where one was given.
TEST_F(FlipSamples, ARowsSnapshotIsTheLinesAsWritten) {
  spit(model_->journal_path,
       "{\"name\": \"A\", \"side\": \"buy\", \"price\": 10, \"qty\": 1, \"placed_at\": 1799000000.0, \"snap\": "
       "{\"bid\": 5, \"ask\": 7, \"demand\": 11, \"supply\": 13, \"buy_sold_1d\": 1.5, \"sell_sold_1d\": 2.5, "
       "\"buy_sold_7d\": 3.5, \"sell_sold_7d\": 4.5}}\n"
       "{\"name\": \"B\", \"side\": \"buy\", \"price\": 10, \"qty\": 1, \"placed_at\": 1799000001.0, \"snap\": "
       "{\"bid\": 6, \"sell_sold_1d\": 0, \"buy_sold_7d\": null}}\n"
       "{\"name\": \"C\", \"side\": \"buy\", \"price\": 10, \"qty\": 1, \"placed_at\": 1799000002.0, \"snap\": {}}\n");
  const TrainingSamples s = model_->samples(FillRecords{}, NOW);
  ASSERT_EQ(s.buy.size(), 3u);
  const MarketSnapshot& a = s.buy[0].snap;
  EXPECT_EQ(s.buy[0].name, "A");
  EXPECT_EQ(std::vector<int64_t>({a.bid, a.ask, a.demand, a.supply}), std::vector<int64_t>({5, 7, 11, 13}));
  ASSERT_TRUE(a.volume);
  EXPECT_EQ(a.volume->buy_sold_1d, 1.5);
  EXPECT_EQ(a.volume->sell_sold_1d, 2.5);
  EXPECT_EQ(a.volume->buy_sold_7d, 3.5);
  EXPECT_EQ(a.volume->sell_sold_7d, 4.5);
  EXPECT_EQ(a.volume->buy_listed_1d, std::nullopt);
  const MarketSnapshot& b = s.buy[1].snap;
  EXPECT_EQ(std::vector<int64_t>({b.bid, b.ask, b.demand, b.supply}), std::vector<int64_t>({6, 0, 0, 0}));
  ASSERT_TRUE(b.volume);
  EXPECT_EQ(b.volume->buy_sold_1d, std::nullopt);
  EXPECT_EQ(b.volume->sell_sold_1d, 0.0);
  EXPECT_EQ(b.volume->buy_sold_7d, std::nullopt);
  EXPECT_EQ(b.volume->sell_sold_7d, std::nullopt);
  EXPECT_FALSE(s.buy[2].snap.volume);
}

// The training keeps what it read of the journal and reads only what was
// appended since; whatever happens to the file, its rows are a fresh
// model's, which reads the journal whole.
TEST_F(FlipSamples, KeptJournalLinesGiveWhatAWholeReadGives) {
  const auto same_rows = [](const std::vector<FillSample>& a, const std::vector<FillSample>& b) {
    if (a.size() != b.size()) return testing::AssertionFailure() << a.size() << " rows against " << b.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].name != b[i].name || a[i].x != b[i].x || a[i].y != b[i].y || a[i].censored != b[i].censored ||
          a[i].start != b[i].start || a[i].qty != b[i].qty || a[i].snap.bid != b[i].snap.bid) {
        return testing::AssertionFailure() << "row " << i << ": " << a[i].name << " against " << b[i].name;
      }
    }
    return testing::AssertionSuccess();
  };
  FillRecords fills;
  fills.buy.push_back(fill(101, T0, T0 + 7200));
  fills.sell.push_back(fill(150, T0 + 4000, T0 + 9000));
  const std::string torn = "{\"name\": \"Torn\", \"side\": \"buy\", \"price\": 7, \"qty\": 1";
  struct Step {
    std::string what;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"the first lines",
       [&] {
         order("buy", 101, T0);
         order("buy", 201, T0 + 50, std::nullopt, "Dust");
       }},
      {"an end and a sale",
       [&] {
         model_->record_end("Dust", "buy", 201, "cancelled", T0 + 3600);
         order("sell", 150, T0 + 4000);
       }},
      {"an order placed before the last one", [&] { order("buy", 105, T0 - 600, std::nullopt, "Gem"); }},
      {"lines after the earlier reference time",
       [&] {
         model_->record_end("Gem", "buy", 105, "cancelled", T0 + 3 * 86400.0);
         order("buy", 301, T0 + 3 * 86400.0, std::nullopt, "Late");
       }},
      {"a torn last line", [&] { spit(model_->journal_path, slurp(model_->journal_path) + torn); }},
      {"the torn line completed",
       [&] {
         spit(model_->journal_path, slurp(model_->journal_path) + ", \"placed_at\": 1799004000.0, \"snap\": {}}\n");
       }},
      {"rewritten shorter",
       [&] {
         const std::string bytes = slurp(model_->journal_path);
         spit(model_->journal_path, bytes.substr(0, bytes.find('\n') + 1));
       }},
      {"rewritten in place at the same length",
       [&] {
         std::string bytes = slurp(model_->journal_path);
         bytes.replace(bytes.find("\"sell_sold_7d\": 42"), 18, "\"sell_sold_7d\": 43");
         spit(model_->journal_path, bytes);
       }},
      {"removed", [&] { std::filesystem::remove(model_->journal_path); }},
      {"written anew", [&] { order("buy", 201, T0 + 60, std::nullopt, "Dust"); }},
  };
  for (const Step& step : steps) {
    step.change();
    // Now, and two days in, when the Gem order has outlived censor_hours but
    // not its end, and the Late one is not placed yet.
    for (const double t : {NOW, T0 + 2 * 86400.0}) {
      const TrainingSamples kept = model_->samples(fills, t);
      const TrainingSamples whole = make()->samples(fills, t);
      EXPECT_TRUE(same_rows(kept.buy, whole.buy)) << step.what << " at " << t - T0;
      EXPECT_TRUE(same_rows(kept.sell, whole.sell)) << step.what << " at " << t - T0;
    }
  }
  EXPECT_EQ(model_->samples(fills, NOW).buy.size(), 1u);
}

// The rows follow the placing times, also of a line written after a later
// one, and lines at or after the reference time do not count.
TEST_F(FlipSamples, AKeptLineTakesItsPlaceByTime) {
  order("buy", 101, T0);
  order("buy", 201, T0 + 50, std::nullopt, "Dust");
  ASSERT_EQ(model_->samples(FillRecords{}, NOW).buy.size(), 2u);
  order("buy", 105, T0 - 600, std::nullopt, "Gem");
  order("buy", 106, T0 + 25, std::nullopt, "Orb");
  // Lasts 2 days, past censor_hours, up to its end after the reference time.
  model_->record_end("Gem", "buy", 105, "cancelled", T0 + 3 * 86400.0);
  order("buy", 301, T0 + 2 * 86400.0, std::nullopt, "Late");
  const TrainingSamples s = model_->samples(FillRecords{}, T0 + 2 * 86400.0);
  std::vector<std::string> names;
  for (const FillSample& row : s.buy) names.push_back(row.name);
  EXPECT_THAT(names, testing::ElementsAre("Gem", "Ore", "Orb", "Dust"));
  EXPECT_NEAR(seconds(s.buy[0], "buy"), 24 * 3600, 1e-6);
}

}  // namespace
}  // namespace coinwick::test
