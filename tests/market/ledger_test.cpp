// The trade ledger read from money_tally.log fixtures.

#include "market/ledger.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace coinwick::test {
namespace {

using market::Ledger;
using market::LedgerLot;
using market::LedgerSale;
using market::read_ledger;

const std::filesystem::path LEDGERS = std::filesystem::path(COINWICK_TEST_DATA) / "ledger";

Ledger ledger_of(const std::string& fixture) {
  std::optional<Ledger> ledger = read_ledger(LEDGERS / fixture);
  EXPECT_TRUE(ledger.has_value()) << fixture;
  return ledger.value_or(Ledger{});
}

struct SaleCase {
  std::string name;
  int64_t units, cost, proceeds, fees, untracked;
  std::optional<double> held_hours = std::nullopt;
};

void expect_sales(const std::vector<LedgerSale>& sales, const std::vector<SaleCase>& want) {
  ASSERT_EQ(sales.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(sales[i].name, want[i].name);
    EXPECT_EQ(sales[i].units, want[i].units);
    EXPECT_EQ(sales[i].cost, want[i].cost);
    EXPECT_EQ(sales[i].proceeds, want[i].proceeds);
    EXPECT_EQ(sales[i].fees, want[i].fees);
    EXPECT_EQ(sales[i].untracked, want[i].untracked);
    ASSERT_EQ(sales[i].held_hours.has_value(), want[i].held_hours.has_value());
    if (want[i].held_hours) {
      EXPECT_DOUBLE_EQ(*sales[i].held_hours, *want[i].held_hours);
    }
  }
}

struct LotCase {
  std::string name;
  std::vector<std::pair<int64_t, int64_t>> lots;  // (units held, unit price)
};

void expect_stock(const market::LedgerStock& stock, const std::vector<LotCase>& want) {
  ASSERT_EQ(stock.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(stock[i].first, want[i].name);
    std::vector<std::pair<int64_t, int64_t>> got;
    for (const LedgerLot& lot : stock[i].second) got.emplace_back(lot.quantity, lot.unit);
    EXPECT_EQ(got, want[i].lots) << want[i].name;
  }
}

TEST(Ledger, ReplaysByCompletionTimeAndMatchesSalesFirstInFirstOut) {
  const Ledger ledger = ledger_of("fifo");
  expect_sales(ledger.sales, {
      // 5 units held 24 h, 2 held 23 h.
      {.name = "Mithril Ore", .units = 7, .cost = 740, .proceeds = 1000, .fees = 115, .untracked = 0,
       .held_hours = (5 * 24.0 + 2 * 23.0) / 7},
      {.name = "Silk Scrap", .units = 3, .cost = 150, .proceeds = 300, .fees = 45, .untracked = 5,
       .held_hours = 48.0},
      {.name = "Glob of Ectoplasm", .units = 0, .cost = 0, .proceeds = 0, .fees = 0, .untracked = 1},
      {.name = "Vial of Blood", .units = 2, .cost = 80, .proceeds = 102, .fees = 18, .untracked = 0,
       .held_hours = 3.0},
      {.name = "Iron Ore", .units = 4, .cost = 42, .proceeds = 68, .fees = 12, .untracked = 0, .held_hours = 3.5},
      // 90 * 0.7 is 62.99999999999999 in double precision.
      {.name = "Linen Scrap", .units = 7, .cost = 35, .proceeds = 62, .fees = 7, .untracked = 3,
       .held_hours = 1.0},
      {.name = "Thick Leather", .units = 1, .cost = 30, .proceeds = 42, .fees = 8, .untracked = 0},
      {.name = "Wool Scrap", .units = 0, .cost = 0, .proceeds = 0, .fees = 0, .untracked = 1},
      {.name = "Cotton Scrap", .units = 0, .cost = 0, .proceeds = 0, .fees = 0, .untracked = 0},
  });
  EXPECT_EQ(ledger.sales[0].when, "2024-03-02T10:00:00Z");
  expect_stock(ledger.stock, {
      {.name = "Mithril Ore", .lots = {{3, 120}}},
      {.name = "Glob of Ectoplasm", .lots = {{1, 1800}}},
      {.name = "Iron Ore", .lots = {{1, 12}}},
      {.name = "Cotton Scrap", .lots = {{2, 7}}},
  });
  EXPECT_EQ(ledger.stock[0].second[0].completed, "2024-03-01T11:00:00Z");
}

TEST(Ledger, MissingFileGivesNoLedgerAndEmptyFilesAnEmptyOne) {
  EXPECT_FALSE(read_ledger(fresh_temp_dir("cw-ledger")).has_value());
  for (const char* fixture : {"empty", "header_only"}) {
    const Ledger ledger = ledger_of(fixture);
    EXPECT_TRUE(ledger.sales.empty()) << fixture;
    EXPECT_TRUE(ledger.stock.empty()) << fixture;
  }
}

// Each file holds one buy of 2 Mithril Ore at 100 and a sale of some of it
// around the damage the case is named after.
struct RepairCase {
  const char* fixture;
  std::vector<SaleCase> sales;
  std::vector<LotCase> stock = {};
};

class LedgerRepair : public testing::TestWithParam<RepairCase> {};

TEST_P(LedgerRepair, ReadsEveryGoodRow) {
  const Ledger ledger = ledger_of(GetParam().fixture);
  expect_sales(ledger.sales, GetParam().sales);
  expect_stock(ledger.stock, GetParam().stock);
}

INSTANTIATE_TEST_SUITE_P(
    Ledger, LedgerRepair,
    testing::Values(
        // An empty file the writer appended to has no header: its first fill stays.
        RepairCase{.fixture = "no_header",
                   .sales = {{.name = "Mithril Ore", .units = 2, .cost = 200, .proceeds = 255, .fees = 45,
                              .untracked = 0, .held_hours = 24.0}}},
        // A name that begins with a double quote must not swallow the lines after it.
        RepairCase{.fixture = "quote_name",
                   .sales = {{.name = "\"Bloodstone Dust", .units = 1, .cost = 100, .proceeds = 127, .fees = 23,
                              .untracked = 0, .held_hours = 24.0}},
                   .stock = {{.name = "Mithril Ore", .lots = {{1, 100}}}}},
        // A line cut short by a crash, then the next append on a line of its own.
        RepairCase{.fixture = "torn_then_append",
                   .sales = {{.name = "Mithril Ore", .units = 2, .cost = 200, .proceeds = 255, .fees = 45,
                              .untracked = 0, .held_hours = 24.0}}},
        // A line that is not UTF-8 is dropped alone.
        RepairCase{.fixture = "invalid_utf8",
                   .sales = {{.name = "Sup\u00e9rieur", .units = 1, .cost = 90, .proceeds = 127, .fees = 23,
                              .untracked = 0, .held_hours = 25.0}},
                   .stock = {{.name = "Mithril Ore", .lots = {{2, 100}}}}},
        RepairCase{.fixture = "crlf",
                   .sales = {{.name = "Mithril Ore", .units = 1, .cost = 100, .proceeds = 127, .fees = 23,
                              .untracked = 0, .held_hours = 24.0}},
                   .stock = {{.name = "Mithril Ore", .lots = {{1, 100}}}}},
        // A negative count (never written, but a hand-edited file may hold
        // one) would grow the lots it is matched against: no row at all.
        RepairCase{.fixture = "negative_quantity",
                   .sales = {{.name = "Mithril Ore", .units = 1, .cost = 100, .proceeds = 127, .fees = 23,
                              .untracked = 0, .held_hours = 24.0}},
                   .stock = {{.name = "Mithril Ore", .lots = {{1, 100}}}}},
        // A fill logged twice under one transaction key counts once.
        RepairCase{.fixture = "duplicate_key",
                   .sales = {{.name = "Mithril Ore", .units = 1, .cost = 100, .proceeds = 127, .fees = 23,
                              .untracked = 0, .held_hours = 24.0}},
                   .stock = {{.name = "Mithril Ore", .lots = {{1, 100}, {3, 110}}}}}),
    [](const auto& info) { return std::string(info.param.fixture); });

TEST(LedgerEpoch, ReadsUtcOffsetsLocalTimesAndRefusesOtherText) {
  EXPECT_EQ(market::epoch("2024-03-01T10:00:00Z"), 1709287200.0);
  EXPECT_EQ(market::epoch("2024-03-01T10:00:00Z"), market::epoch("2024-03-01T10:00:00+00:00"));
  EXPECT_EQ(market::epoch("2024-03-01T12:00:00.5+02:00"), 1709287200.5);

  std::tm local{};
  local.tm_year = 124;
  local.tm_mon = 2;
  local.tm_mday = 1;
  local.tm_hour = 10;
  local.tm_isdst = -1;
  EXPECT_EQ(market::epoch("2024-03-01T10:00:00"), static_cast<double>(std::mktime(&local)));
  local = std::tm{};
  local.tm_year = 124;
  local.tm_mon = 2;
  local.tm_mday = 1;
  local.tm_isdst = -1;
  EXPECT_EQ(market::epoch("2024-03-01"), static_cast<double>(std::mktime(&local)));

  for (const char* bad : {"", "soon", "2024-13-01T00:00:00Z", "2024-03-01T25:00:00Z"}) {
    EXPECT_FALSE(market::epoch(bad).has_value()) << bad;
  }
}

// The ledger of `text` written as money_tally.log.
Ledger ledger_from(const std::string& text) {
  const std::filesystem::path dir = fresh_temp_dir("cw-ledger");
  spit(dir / market::LEDGER_FILE, text);
  std::optional<Ledger> ledger = read_ledger(dir);
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(ledger.has_value());
  return ledger.value_or(Ledger{});
}

const std::string HEADER = "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c\n";
const std::string BUY = "2024-03-01T10:00:00Z\tbuy\t2\tMithril Ore\t100\t200\t0\t-200\tbuy:1\n";

TEST(LedgerTornEnd, ALastLineWithoutItsLineEndIsAWriteThatNeverFinished) {
  const struct {
    const char* name;
    std::string tail;
    int64_t units_sold;
    std::vector<LotCase> stock;
  } cases[] = {
      // Cut after its eighth field by a full disk: it would read as a whole
      // sale without its transaction key.
      {.name = "cut after the net",
       .tail = "2024-03-02T10:00:00Z\tsell\t2\tMithril Ore\t150\t300\t45\t25",
       .units_sold = 0,
       .stock = {{.name = "Mithril Ore", .lots = {{2, 100}}}}},
      {.name = "cut in the key",
       .tail = "2024-03-02T10:00:00Z\tsell\t2\tMithril Ore\t150\t300\t45\t255\tsel",
       .units_sold = 0,
       .stock = {{.name = "Mithril Ore", .lots = {{2, 100}}}}},
      {.name = "whole", .tail = "2024-03-02T10:00:00Z\tsell\t2\tMithril Ore\t150\t300\t45\t255\tsell:2\n",
       .units_sold = 2, .stock = {}},
      {.name = "ended by a lone CR", .tail = "2024-03-02T10:00:00Z\tsell\t2\tMithril Ore\t150\t300\t45\t255\r",
       .units_sold = 2, .stock = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ledger ledger = ledger_from(HEADER + BUY + c.tail);
    int64_t sold = 0;
    for (const LedgerSale& sale : ledger.sales) sold += sale.units;
    EXPECT_EQ(sold, c.units_sold);
    expect_stock(ledger.stock, c.stock);
  }
}

TEST(LedgerFigures, ARowWhoseFiguresDoNotFitIsSkipped) {
  // 3 units at 4e18 copper: their cost does not fit in 64 bits.
  Ledger ledger = ledger_from(HEADER +
                              "2024-03-01T09:00:00Z\tbuy\t3\tMithril Ore\t4000000000000000000\t0\t0\t0\n" + BUY +
                              "2024-03-02T10:00:00Z\tsell\t3\tMithril Ore\t150\t450\t60\t390\tsell:2\n");
  expect_sales(ledger.sales, {{.name = "Mithril Ore", .units = 2, .cost = 200, .proceeds = 260, .fees = 40,
                               .untracked = 1, .held_hours = 24.0}});
  EXPECT_TRUE(ledger.stock.empty());

  // Rows that fit alone but whose figures together would not add up within
  // 64 bits: the first is taken, the one that would overflow is not.
  const std::string big = "\tbuy\t1\tSilk Scrap\t1500000000000000000\t1500000000000000000\t0\t-1500000000000000000\n";
  ledger = ledger_from(HEADER + "2024-03-01T09:00:00Z" + big + "2024-03-01T10:00:00Z" + big + BUY);
  expect_stock(ledger.stock, {{.name = "Silk Scrap", .lots = {{1, 1500000000000000000}}},
                              {.name = "Mithril Ore", .lots = {{2, 100}}}});

  // Figures that come to the bound (2^62) exactly are still taken.
  ledger = ledger_from(HEADER +
                       "2024-03-01T09:00:00Z\tbuy\t1\tSilk Scrap\t2305843009213693952\t2305843009213693952\t0\t"
                       "-2305843009213693951\n");
  expect_stock(ledger.stock, {{.name = "Silk Scrap", .lots = {{1, 2305843009213693952}}}});
}

// Two items may share a name: a row that carries the item's id takes only
// lots of its own item. Rows written before the id was kept match by name.
TEST(LedgerItemIds, ASaleTakesOnlyLotsOfItsOwnItemOrLotsWithoutAnId) {
  const std::string rows =
      "2024-03-01T09:00:00Z\tbuy\t2\tSigil\t100\t200\t0\t-200\tbuy:1\t11\n"
      // Another item of the same name sold by the bot at 10,000.
      "2024-03-01T10:00:00Z\tbuy\t1\tSigil\t9000\t9000\t0\t-9000\tbuy:2\t22\n"
      "2024-03-02T10:00:00Z\tsell\t1\tSigil\t10000\t10000\t1500\t8500\tsell:3\t22\n";
  Ledger ledger = ledger_from(HEADER + rows);
  expect_sales(ledger.sales, {{.name = "Sigil", .units = 1, .cost = 9000, .proceeds = 8500, .fees = 1500,
                               .untracked = 0, .held_hours = 24.0}});
  expect_stock(ledger.stock, {{.name = "Sigil", .lots = {{2, 100}}}});
  EXPECT_EQ(ledger.stock[0].second[0].item_id, 11);

  // An older buy row without an id is matched by name, by a sale with an id
  // or without one; a sale of a third id takes no lot of another id, and a
  // sale without an id takes any lot of the name.
  ledger = ledger_from(HEADER + "2024-03-01T08:00:00Z\tbuy\t1\tSigil\t50\t50\t0\t-50\n" + rows +
                       "2024-03-03T10:00:00Z\tsell\t3\tSigil\t200\t600\t90\t510\tsell:4\t33\n" +
                       "2024-03-04T10:00:00Z\tsell\t2\tSigil\t200\t400\t60\t340\n");
  ASSERT_EQ(ledger.sales.size(), 3u);
  const auto matched = [&](size_t i) { return std::pair(ledger.sales[i].units, ledger.sales[i].cost); };
  using UnitsCost = std::pair<int64_t, int64_t>;
  EXPECT_EQ(matched(0), UnitsCost(1, 50));
  EXPECT_EQ(matched(1), UnitsCost(0, 0));
  EXPECT_EQ(matched(2), UnitsCost(2, 200));
  expect_stock(ledger.stock, {{.name = "Sigil", .lots = {{1, 9000}}}});
}

// The game renamed an item between its buy and its sale: the id still finds
// the lots, and what is left of them goes by the new name.
TEST(LedgerItemIds, ARenamedItemDoesNotStrandItsLots) {
  Ledger ledger = ledger_from(HEADER +
                              "2024-03-01T09:00:00Z\tbuy\t10\tOld Sigil\t1000\t10000\t0\t-10000\tbuy:1\t44\n"
                              "2024-03-01T10:00:00Z\tbuy\t2\tNew Sigil\t1200\t2400\t0\t-2400\tbuy:2\t44\n"
                              "2024-03-02T09:00:00Z\tsell\t10\tNew Sigil\t2000\t20000\t3000\t17000\tsell:3\t44\n");
  expect_sales(ledger.sales, {{.name = "New Sigil", .units = 10, .cost = 10000, .proceeds = 17000, .fees = 3000,
                               .untracked = 0, .held_hours = 24.0}});
  expect_stock(ledger.stock, {{.name = "New Sigil", .lots = {{2, 1200}}}});

  // The old name alone, once its item's lots are sold: nothing in stock.
  ledger = ledger_from(HEADER +
                       "2024-03-01T09:00:00Z\tbuy\t10\tOld Sigil\t1000\t10000\t0\t-10000\tbuy:1\t44\n"
                       "2024-03-02T09:00:00Z\tsell\t10\tNew Sigil\t2000\t20000\t3000\t17000\tsell:3\t44\n");
  ASSERT_EQ(ledger.sales.size(), 1u);
  EXPECT_EQ(ledger.sales[0].proceeds - ledger.sales[0].cost, 7000);
  EXPECT_TRUE(ledger.stock.empty());
}

// A fill whose line was written twice counts once: two lines are one fill
// exactly when their transaction keys are the same text, whether the key is
// the tally's side and record id or any other text.
TEST(LedgerKeys, TwoLinesAreOneFillExactlyWhenTheirKeysAreTheSameText) {
  struct KeyCase {
    std::string first, second;
    bool same;
  };
  const KeyCase cases[] = {
      {"buy:7", "buy:7", true},
      {"sell:123456789012345678", "sell:123456789012345678", true},
      {"buy:7", "sell:7", false},
      {"buy:7", "buy:07", false},
      {"buy:0", "buy:00", false},
      {"buy:7", "buy:8", false},
      {"buy:7", "buy:7 ", false},
      {"buy:7", "buy:+7", false},
      // Past what the numbers hold, and keys of other forms, as text.
      {"buy:12345678901234567890", "buy:12345678901234567890", true},
      {"buy:12345678901234567890", "buy:12345678901234567891", false},
      {"k4", "k4", true},
      {"buy:", "buy:", true},
      {"buy:x", "buy:y", false},
  };
  for (const KeyCase& c : cases) {
    const Ledger ledger = ledger_from(HEADER + "2024-03-01T09:00:00Z\tbuy\t1\tSigil\t100\t100\t0\t-100\t" +
                                      c.first + "\n2024-03-01T09:00:00Z\tbuy\t1\tSigil\t100\t100\t0\t-100\t" +
                                      c.second + "\n");
    ASSERT_EQ(ledger.stock.size(), 1u);
    EXPECT_EQ(ledger.stock[0].second.size(), c.same ? 1u : 2u) << c.first << " / " << c.second;
  }
}

// The tally's keys come mostly in the order of their ids, but not always (a
// fill read late, the history read again): a key met again counts once
// whether it is the latest met, an older one or between two.
TEST(LedgerKeys, AKeyMetAgainOutOfOrderStillCountsOnce) {
  std::string text = HEADER;
  for (const char* key : {"buy:9", "buy:9", "buy:3", "buy:5", "buy:3", "buy:4", "buy:9", "buy:5", "buy:1"}) {
    text += std::string("2024-03-01T09:00:00Z\tbuy\t1\tSigil\t100\t100\t0\t-100\t") + key + "\n";
  }
  const Ledger ledger = ledger_from(text);
  ASSERT_EQ(ledger.stock.size(), 1u);
  EXPECT_EQ(ledger.stock[0].second.size(), 5u);
}

}  // namespace
}  // namespace coinwick::test
