// The ledger kept up to date from what the tally appends: each look reads
// only the new bytes, takes only complete lines, and always gives the ledger
// that a whole read of those lines gives.

#include "market/ledger_tail.h"

#include "common/saved_state.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace coinwick::test {
namespace {

namespace fs = std::filesystem;
using market::Ledger;
using market::LedgerTail;

const std::string HEADER = "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c\n";

class LedgerTailTest : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file() const { return dir_ / market::LEDGER_FILE; }
  void append(const std::string& bytes) {
    std::ofstream out(file(), std::ios::binary | std::ios::app);
    out << bytes;
  }
  // The tail after one more look, beside a whole read of the same file
  // without the last line when that has no line end yet.
  void expect_whole_read(LedgerTail& tail) {
    ASSERT_TRUE(tail.update());
    std::string bytes = slurp(file());
    const auto last_end = bytes.find_last_of("\r\n");
    bytes.resize(last_end == std::string::npos ? 0 : last_end + 1);
    const fs::path whole_dir = fresh_temp_dir("cw-ledger-whole");
    spit(whole_dir / market::LEDGER_FILE, bytes);
    const std::optional<Ledger> whole = market::read_ledger(whole_dir);
    fs::remove_all(whole_dir);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(tail.sales(), whole->sales);
    EXPECT_EQ(tail.stock(), whole->stock);
  }

  // The state a tail saves after its first read of the file as it stands.
  std::string saved_after_a_first_read() {
    StateWriter out("ledger", 1);
    LedgerTail first(dir_);
    EXPECT_TRUE(first.update());
    first.save(out);
    return out.finish();
  }

  fs::path dir_ = fresh_temp_dir("cw-ledger-tail");
};

TEST_F(LedgerTailTest, AppendedLinesAreReadAloneAndATornLastLineWaitsForItsEnd) {
  LedgerTail tail(dir_);
  EXPECT_FALSE(tail.update());

  const std::string first = HEADER +
                            "2024-03-01T10:00:00Z\tbuy\t5\tMithril Ore\t100\t500\t0\t-500\tk1\n"
                            "2024-03-01T11:00:00Z\tbuy\t5\tMithril Ore\t120\t600\t0\t-600\tk2\n";
  append(first);
  expect_whole_read(tail);
  EXPECT_EQ(tail.last_read_bytes(), first.size());
  EXPECT_TRUE(tail.sales().empty());

  const std::string sale = "2024-03-02T10:00:00Z\tsell\t7\tMithril Ore\t170\t1190\t115\t1000\tk3\n";
  append(sale);
  expect_whole_read(tail);
  EXPECT_EQ(tail.last_read_bytes(), sale.size());
  ASSERT_EQ(tail.sales().size(), 1u);
  EXPECT_EQ(tail.sales()[0].cost, 5 * 100 + 2 * 120);

  // A line cut after its eighth field reads as a whole fill with a wrong net
  // and no key; it counts only once its end arrives.
  const std::string torn = "2024-03-03T10:00:00Z\tsell\t3\tMithril Ore\t170\t510\t51\t4";
  append(torn);
  expect_whole_read(tail);
  EXPECT_EQ(tail.sales().size(), 1u);
  const std::string rest = "59\tk4\n";
  append(rest);
  expect_whole_read(tail);
  EXPECT_EQ(tail.last_read_bytes(), torn.size() + rest.size());
  ASSERT_EQ(tail.sales().size(), 2u);
  EXPECT_EQ(tail.sales()[1].proceeds, 459);

  // A key met again (a fill written twice) still counts once, across looks;
  // a fill as late as the latest read is read alone, not the file again.
  const std::string again = "2024-03-03T10:00:00Z\tsell\t3\tMithril Ore\t170\t510\t51\t459\tk4\n";
  append(again);
  expect_whole_read(tail);
  EXPECT_EQ(tail.sales().size(), 2u);
  EXPECT_EQ(tail.last_read_bytes(), again.size());

  // CR LF whose LF comes with the next write.
  append("2024-03-04T10:00:00Z\tbuy\t2\tIron Ore\t10\t20\t0\t-20\tk5\r");
  expect_whole_read(tail);
  append("\n2024-03-04T11:00:00Z\tsell\t1\tIron Ore\t20\t20\t3\t17\tk6\r\n");
  expect_whole_read(tail);
  EXPECT_EQ(tail.sales().size(), 3u);
  ASSERT_EQ(tail.stock().size(), 1u);
  EXPECT_EQ(tail.stock()[0].first, "Iron Ore");

  // Nothing new: nothing read, nothing changed.
  expect_whole_read(tail);
  EXPECT_EQ(tail.last_read_bytes(), 0u);
}

struct AfreshCase {
  std::string name;
  // Changes the file after the first look; the second look reads it all.
  void (*change)(const fs::path& file);
  friend void PrintTo(const AfreshCase& c, std::ostream* os) { *os << c.name; }
};

class LedgerTailAfreshTest : public LedgerTailTest, public ::testing::WithParamInterface<AfreshCase> {};

const std::string BASE = HEADER +
                         "2024-03-01T10:00:00Z\tbuy\t5\tMithril Ore\t100\t500\t0\t-500\n"
                         "2024-03-02T10:00:00Z\tsell\t2\tMithril Ore\t170\t340\t34\t306\n"
                         "2024-03-02T11:00:00Z\tbuy\t4\tSilk Scrap\t50\t200\t0\t-200\n";

// BASE with its first buy at another price, as long in bytes.
std::string costlier_first_buy() {
  std::string text = BASE;
  text.replace(text.find("100\t500\t0\t-500"), 14, "110\t550\t0\t-550");
  return text;
}
const std::string SALE_AFTER = "2024-03-03T10:00:00Z\tsell\t1\tMithril Ore\t180\t180\t18\t162\n";

TEST_P(LedgerTailAfreshTest, IsReadAfreshAndStillMatchesTheWholeRead) {
  LedgerTail tail(dir_);
  append(BASE);
  expect_whole_read(tail);
  GetParam().change(file());
  expect_whole_read(tail);
  EXPECT_GE(tail.last_read_bytes(), fs::file_size(file()));
  EXPECT_FALSE(tail.sales().empty());
}

// The same changes met by a tail taken up from the state another saved
// (the next session's): it too reads the file whole.
TEST_P(LedgerTailAfreshTest, ASavedTailIsReadAfreshToo) {
  append(BASE);
  const std::string saved = saved_after_a_first_read();
  GetParam().change(file());
  std::optional<StateReader> in = StateReader::open(saved, "ledger", 1);
  ASSERT_TRUE(in);
  LedgerTail next(dir_);
  ASSERT_TRUE(next.restore(*in));
  EXPECT_TRUE(in->done());
  expect_whole_read(next);
  EXPECT_GE(next.last_read_bytes(), fs::file_size(file()));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, LedgerTailAfreshTest,
    ::testing::Values(
        // Replayed in time order, it comes before the sale already matched.
        AfreshCase{"an_earlier_fill",
                   [](const fs::path& f) {
                     std::ofstream(f, std::ios::binary | std::ios::app)
                         << "2024-03-01T09:00:00Z\tbuy\t2\tMithril Ore\t90\t180\t0\t-180\n";
                   }},
        AfreshCase{"shrank",
                   [](const fs::path& f) { std::filesystem::resize_file(f, BASE.size() - 52); }},
        AfreshCase{"replaced",
                   [](const fs::path& f) {
                     const fs::path other = f.string() + ".new";
                     spit(other, BASE + "2024-03-03T10:00:00Z\tsell\t3\tMithril Ore\t180\t540\t54\t486\n");
                     fs::rename(other, f);
                   }},
        AfreshCase{"rewritten_in_place",
                   [](const fs::path& f) {
                     std::string text = BASE;
                     text.replace(text.find("Silk Scrap"), 10, "Wool Scrap");
                     spit(f, text + "2024-03-03T10:00:00Z\tsell\t1\tWool Scrap\t60\t60\t6\t54\n");
                   }},
        // The same size and the same last 64 bytes, changed further back:
        // in place (the same inode), and removed and written again (which
        // may get the inode back).
        AfreshCase{"rewritten_in_place_before_its_last_64_bytes",
                   [](const fs::path& f) { spit(f, costlier_first_buy() + SALE_AFTER); }},
        AfreshCase{"removed_and_written_again_with_the_same_last_64_bytes",
                   [](const fs::path& f) {
                     fs::remove(f);
                     spit(f, costlier_first_buy() + SALE_AFTER);
                   }}),
    [](const auto& info) { return info.param.name; });

// Taken up from the state an earlier tail saved, a tail reads only what was
// appended since, and gives what a whole read gives, its sales not yet
// taken included; a state that does not read back leaves it empty.
TEST_F(LedgerTailTest, ASavedTailReadsOnFromWhereItWasSaved) {
  append(BASE);
  const std::string saved = saved_after_a_first_read();
  append(SALE_AFTER);
  LedgerTail next(dir_);
  std::optional<StateReader> in = StateReader::open(saved, "ledger", 1);
  ASSERT_TRUE(in);
  ASSERT_TRUE(next.restore(*in));
  expect_whole_read(next);
  EXPECT_EQ(next.last_read_bytes(), SALE_AFTER.size());
  EXPECT_EQ(next.sales().size(), 2u);

  for (const std::size_t cut : {std::size_t{1}, saved.size() / 2, saved.size() - 1}) {
    std::string part = saved.substr(0, cut);
    std::optional<StateReader> short_in = StateReader::open(part, "ledger", 1);
    EXPECT_FALSE(short_in) << cut;
  }
  std::string changed = saved;
  changed[saved.size() / 2] ^= 1;
  EXPECT_FALSE(StateReader::open(changed, "ledger", 1));
  EXPECT_FALSE(StateReader::open(saved, "ledger", 2));
  // A state that holds another layout than a tail's.
  StateWriter other("ledger", 1);
  other.u64(7);
  const std::string odd = other.finish();
  std::optional<StateReader> odd_in = StateReader::open(odd, "ledger", 1);
  ASSERT_TRUE(odd_in);
  LedgerTail empty(dir_);
  EXPECT_FALSE(empty.restore(*odd_in));
  expect_whole_read(empty);
  EXPECT_EQ(empty.last_read_bytes(), fs::file_size(file()));
}

// Read in parts of any size, the ledger is the whole read's, also when a
// fill in a later part sorts before one replayed from an earlier part.
TEST_F(LedgerTailTest, ALedgerReadInPartsGivesTheWholeRead) {
  append(BASE + SALE_AFTER + "2024-03-02T12:00:00Z\tsell\t1\tSilk Scrap\t60\t60\t6\t54\n" +
         "2024-03-04T10:00:00Z\tsell\t1\tMithril Ore\t190\t190\t19\t171\n");
  for (const std::size_t part : {std::size_t{1}, std::size_t{60}, std::size_t{200}, LedgerTail::READ_PART}) {
    SCOPED_TRACE(part);
    LedgerTail tail(dir_, part);
    expect_whole_read(tail);
    // Read once more from its start where a part held the earlier fill.
    EXPECT_GE(tail.last_read_bytes(), fs::file_size(file()));
    if (part == LedgerTail::READ_PART) {
      EXPECT_EQ(tail.last_read_bytes(), fs::file_size(file()));
    }
  }
}

TEST_F(LedgerTailTest, AFileThatGoesAwayIsForgotten) {
  LedgerTail tail(dir_);
  append(BASE);
  ASSERT_TRUE(tail.update());
  fs::remove(file());
  EXPECT_FALSE(tail.update());
  EXPECT_TRUE(tail.sales().empty());
  append(HEADER);
  expect_whole_read(tail);
  EXPECT_TRUE(tail.sales().empty());
}

// The held buys' profit, asked every cycle: read on from the last look
// while the held buys stay the same, and always the profit of a whole read
// with them in their place by time.
class LedgerProfitWithTest : public LedgerTailTest {
 protected:
  static market::LedgerRow held_buy(std::string completed, std::string name, int64_t units, int64_t unit) {
    market::LedgerRow row;
    row.completed = std::move(completed);
    row.buy = true;
    row.name = std::move(name);
    row.quantity = units;
    row.unit = unit;
    row.net = -units * unit;
    return row;
  }
  // The profit of a whole read of the file with `held` among its fills.
  int64_t whole_profit(const std::vector<market::LedgerRow>& held) {
    const std::optional<Ledger> whole = market::read_ledger(dir_, held);
    EXPECT_TRUE(whole.has_value());
    int64_t profit = 0;
    for (const market::LedgerSale& sale : whole ? whole->sales : std::vector<market::LedgerSale>{}) {
      if (sale.units != 0) profit += sale.proceeds - sale.cost;
    }
    return profit;
  }
};

TEST_F(LedgerProfitWithTest, ReadsOnlyWhatWasAppendedAndGivesTheWholeReadsProfit) {
  market::LedgerProfitWith ledger(dir_);
  // Before every fill; at the very time of a fill of the file (which goes
  // first: its cheaper units are sold first); after every fill read so far.
  const std::vector<market::LedgerRow> held = {
      held_buy("2024-03-03T10:00:00Z", "Mithril Ore", 2, 300),
      held_buy("2024-03-01T09:00:00Z", "Mithril Ore", 1, 90),
      held_buy("2024-03-01T10:00:00Z", "Mithril Ore", 3, 200),
  };
  EXPECT_FALSE(ledger.profit(held).has_value());

  const std::string first = HEADER +
                            "2024-03-01T10:00:00Z\tbuy\t5\tMithril Ore\t100\t500\t0\t-500\tk1\n"
                            "2024-03-02T10:00:00Z\tsell\t7\tMithril Ore\t170\t1190\t119\t1071\tk2\n";
  append(first);
  EXPECT_EQ(ledger.profit(held), whole_profit(held));
  EXPECT_EQ(ledger.last_read_bytes(), first.size());

  // A sale after the last held buy: that buy is replayed before it.
  const std::string later = "2024-03-04T10:00:00Z\tsell\t3\tMithril Ore\t400\t1200\t120\t1080\tk3\n";
  append(later);
  EXPECT_EQ(ledger.profit(held), whole_profit(held));
  EXPECT_EQ(ledger.last_read_bytes(), later.size());
  EXPECT_EQ(*ledger.profit(held), (1071 - (90 + 5 * 100 + 200)) + (1080 - (2 * 200 + 300)));
  EXPECT_EQ(ledger.last_read_bytes(), 0u);

  // Other held buys: the file is read again from its start.
  const std::vector<market::LedgerRow> fewer(held.begin() + 1, held.end());
  EXPECT_EQ(ledger.profit(fewer), whole_profit(fewer));
  EXPECT_EQ(ledger.last_read_bytes(), first.size() + later.size());

  // A fill that sorts before those read sends the read back to the start,
  // with the held buys in their place again.
  const std::string early = "2024-03-01T08:00:00Z\tbuy\t1\tMithril Ore\t10\t10\t0\t-10\tk4\n";
  append(early);
  EXPECT_EQ(ledger.profit(fewer), whole_profit(fewer));
}

}  // namespace
}  // namespace coinwick::test
