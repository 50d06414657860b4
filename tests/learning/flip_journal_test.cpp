// The order journal: the lines it appends, how it reads them back (torn and
// blank lines skipped) and where the fill history must start.

#include <fstream>

#include <gmock/gmock.h>

#include "learning/flip_fixture.h"
#include "support/file_bytes.h"

namespace coinwick::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class FlipJournal : public FlipFixture {};

TEST_F(FlipJournal, OrderAndEndLinesAreWrittenWholeInMemberOrder) {
  auto model = make();
  model->record_order("Mithril Ore \u00c6", 19700, "buy", 1234.9, 3.0, worked_snapshot(), "quick", 1000.0,
                      std::nullopt, "rules", std::vector<double>{0.123456, 1.0});
  model->record_end("Mithril Ore \u00c6", "buy", 55.7);
  EXPECT_EQ(slurp(model->journal_path),
            "{\"name\": \"Mithril Ore \\u00c6\", \"item_id\": 19700, \"side\": \"buy\", \"price\": 1234, "
            "\"qty\": 3, \"tier\": \"quick\", \"placed_at\": 1000.0, \"first_placed_at\": 1000.0, "
            "\"snap\": {\"bid\": 100, \"ask\": 150, \"demand\": 1000, \"supply\": 300, \"buy_sold_1d\": 10, "
            "\"sell_sold_1d\": 8, \"buy_sold_7d\": 140, \"sell_sold_7d\": 42}, \"chooser\": \"rules\", "
            "\"px\": [0.12346, 1.0]}\n"
            "{\"event\": \"end\", \"name\": \"Mithril Ore \\u00c6\", \"end_side\": \"buy\", \"price\": 55, "
            "\"at\": 1800000000.0, \"reason\": \"cancelled\"}\n");
  EXPECT_THAT(lines_, IsEmpty());
}

TEST_F(FlipJournal, OrderLineDefaultsFollowTheGivenTimes) {
  struct Case {
    const char* what = "";
    std::optional<double> placed_at = std::nullopt, first_placed_at = std::nullopt;
    std::optional<std::string> chooser = std::nullopt;
    std::optional<std::vector<double>> px = std::nullopt;
    double want_placed = 0, want_first = 0;
    bool want_chooser = false, want_px = false;
  };
  const double now = NOW;
  const std::vector<Case> cases = {
      {.what = "no times", .want_placed = now, .want_first = now},
      {.what = "placed only", .placed_at = 1000.0, .want_placed = 1000.0, .want_first = 1000.0},
      {.what = "first only", .first_placed_at = 900.0, .want_placed = now, .want_first = 900.0},
      {.what = "placed 0", .placed_at = 0.0, .want_placed = now, .want_first = now},
      {.what = "both", .placed_at = 1000.0, .first_placed_at = 5.0, .want_placed = 1000.0, .want_first = 5.0},
      {.what = "empty chooser, empty px", .chooser = "", .px = std::vector<double>{}, .want_placed = now,
       .want_first = now, .want_px = true},
      {.what = "model chooser", .chooser = "model", .want_placed = now, .want_first = now, .want_chooser = true},
  };
  auto model = make();
  MarketSnapshot bare;  // no volumes
  bare.item_id = 77;
  bare.bid = 5;
  for (const Case& c : cases) {
    model->record_order("Item", std::nullopt, "sell", 10, 1, bare, "big", c.placed_at, c.first_placed_at, c.chooser,
                        c.px);
    const Json line = model->_journal().back();
    EXPECT_DOUBLE_EQ(line["placed_at"].get<double>(), c.want_placed) << c.what;
    EXPECT_DOUBLE_EQ(line["first_placed_at"].get<double>(), c.want_first) << c.what;
    EXPECT_EQ(line.contains("chooser"), c.want_chooser) << c.what;
    EXPECT_EQ(line.contains("px"), c.want_px) << c.what;
    if (c.want_px) {
      EXPECT_EQ(line["px"], Json::array()) << c.what;
    }
    EXPECT_TRUE(line["item_id"].is_null()) << c.what;
    EXPECT_EQ(dump_json(line["snap"]),
              "{\"bid\": 5, \"ask\": 0, \"demand\": 0, \"supply\": 0, \"buy_sold_1d\": null, "
              "\"sell_sold_1d\": null, \"buy_sold_7d\": null, \"sell_sold_7d\": null}")
        << c.what;
  }
}

TEST_F(FlipJournal, ReadersSkipBlankAndBrokenLinesAndAcceptCrLf) {
  auto model = make();
  EXPECT_THAT(model->_read_journal(), IsEmpty());
  EXPECT_THAT(model->_journal(), IsEmpty());
  spit(model->journal_path,
       "{\"name\": \"A\", \"side\": \"buy\", \"placed_at\": 5.0}\r\n"
       "   \r\n"
       "{broken\r\n"
       "[1, 2]\n"
       "{\"event\": \"end\", \"name\": \"A\", \"end_side\": \"buy\", \"price\": 3, \"at\": 9.0}\r");
  const auto all = model->_read_journal();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]["event"], "end");
  const auto orders = model->_journal();
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0]["name"], "A");
}

TEST_F(FlipJournal, AnAppendAfterATornLineStartsOnAFreshLine) {
  auto model = make();
  model->record_order("First", 1, "buy", 10, 1, worked_snapshot(), "quick");
  // A crash in the middle of a write leaves half a line with no line end.
  {
    std::string bytes = slurp(model->journal_path);
    bytes += "{\"name\": \"Torn\", \"side\": \"bu";
    spit(model->journal_path, bytes);
  }
  model->record_order("Second", 2, "buy", 20, 2, worked_snapshot(), "quick");
  model->record_end("Second", "buy", 20);
  std::vector<std::string> names;
  for (const Json& line : model->_read_journal()) names.push_back(line["name"].get<std::string>());
  EXPECT_THAT(names, ElementsAre("First", "Second", "Second"));
}

TEST_F(FlipJournal, AWriteFailurePrintsOneLineAndReturns) {
  auto model = make();
  std::filesystem::create_directories(model->journal_path);  // not a file: cannot be opened for writing
  model->record_order("Item", 1, "buy", 10, 1, worked_snapshot(), "quick");
  model->record_end("Item", "buy", 10);
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_THAT(lines_[0], HasSubstr("Could not write the order journal: [Errno 21]"));
}

TEST_F(FlipJournal, HistorySinceCoversTheOldestOrderWithinHistoryDays) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    double want;
  };
  const double now = NOW;
  const auto order = [](const std::string& placed) {
    return "{\"name\": \"A\", \"side\": \"buy\", \"placed_at\": " + placed + "}";
  };
  const std::vector<Case> cases = {
      {.what = "no journal", .lines = {}, .want = now - 3600},
      {.what = "oldest 200 days back",
       .lines = {order(std::to_string(now - 200 * 86400.0)), order(std::to_string(now))},
       .want = now - 85 * 86400},
      {.what = "oldest 2 days back",
       .lines = {order(std::to_string(now - 2 * 86400.0))},
       .want = now - 2 * 86400 - 3600},
      {.what = "placed_at null counts as now", .lines = {order("null")}, .want = now - 3600},
      {.what = "placed_at 0 counts as now", .lines = {order("0")}, .want = now - 3600},
      {.what = "end lines never move it",
       .lines = {"{\"event\": \"end\", \"name\": \"A\", \"end_side\": \"buy\", \"price\": 1, \"at\": 5.0}"},
       .want = now - 3600},
  };
  for (const Case& c : cases) {
    auto model = make();
    std::string text;
    for (const auto& line : c.lines) text += line + "\n";
    spit(model->journal_path, text);
    EXPECT_DOUBLE_EQ(model->history_since(now), c.want) << c.what;
    EXPECT_DOUBLE_EQ(model->history_since(), c.want) << c.what << " (clock time)";
  }
}

// The readers that need only recent lines keep what they read and take only
// what was appended since; a journal written anew, or an older cut-off, is
// read whole.
TEST_F(FlipJournal, RecentOrdersFollowAppendsAndNoticeARewrite) {
  const double now = NOW;
  auto model = make();
  const auto order = [](const std::string& name, double placed) {
    return "{\"name\": \"" + name + "\", \"side\": \"buy\", \"placed_at\": " + std::to_string(placed) + "}\n";
  };
  const auto names = [&](double since) {
    std::vector<std::string> out;
    for (const auto& line : model->recent_orders(since)) out.push_back(line->name);
    return out;
  };
  spit(model->journal_path, order("Old", now - 10 * 86400.0) + order("A", now - 3600) +
                                "{\"event\": \"end\", \"name\": \"A\", \"at\": 1.0}\n");
  EXPECT_THAT(names(now - 7 * 86400.0), ElementsAre("A"));
  EXPECT_DOUBLE_EQ(model->history_since(now), now - 10 * 86400.0 - 3600);

  // Appended whole, then a torn line that is read once its end arrives.
  spit(model->journal_path, slurp(model->journal_path) + order("C", now - 120) + "{\"name\": \"B\", \"side\"");
  EXPECT_THAT(names(now - 7 * 86400.0), ElementsAre("A", "C"));
  spit(model->journal_path, slurp(model->journal_path) + ": \"buy\", \"placed_at\": " + std::to_string(now - 60) +
                                "}\n");
  EXPECT_THAT(names(now - 7 * 86400.0), ElementsAre("A", "C", "B"));
  EXPECT_THAT(names(now - 90), ElementsAre("B"));
  // Further back than the kept window: the whole journal.
  EXPECT_THAT(names(now - 30 * 86400.0), ElementsAre("Old", "A", "C", "B"));

  // Written anew with other lines: nothing of the old reading stays.
  spit(model->journal_path, order("D", now - 30));
  EXPECT_THAT(names(now - 7 * 86400.0), ElementsAre("D"));
  EXPECT_DOUBLE_EQ(model->history_since(now), now - 30 - 3600);
}

// The kept lines are parsed once and their texts handed out shared: a line
// read before is the same line on the next call, while the window follows
// appends, the clock and a journal written anew or read by a fresh model.
TEST_F(FlipJournal, RecentOrdersHandOutTheKeptLinesShared) {
  const double now = NOW;
  auto model = make();
  const auto order = [](const std::string& name, double placed) {
    return "{\"name\": \"" + name + "\", \"side\": \"buy\", \"placed_at\": " + std::to_string(placed) + "}\n";
  };
  const auto names = [](const std::vector<std::shared_ptr<const FlipModel::RecentOrder>>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(line->name);
    return out;
  };
  spit(model->journal_path, order("A", now - 6 * 86400.0) + order("B", now - 3600));
  const auto first = model->recent_orders(now - 7 * 86400.0);
  ASSERT_THAT(names(first), ElementsAre("A", "B"));

  spit(model->journal_path, slurp(model->journal_path) + order("C", now - 60));
  const auto second = model->recent_orders(now - 7 * 86400.0);
  ASSERT_THAT(names(second), ElementsAre("A", "B", "C"));
  EXPECT_DOUBLE_EQ(second[0]->placed_at, first[0]->placed_at);
  EXPECT_DOUBLE_EQ(second[1]->placed_at, first[1]->placed_at);
  // A text that many lines carry is held once.
  EXPECT_EQ(second[2]->side, "buy");
  EXPECT_EQ(&second[2]->side.str(), &second[0]->side.str());

  // Three days on, A is past the kept window; B stays the same line.
  clock_->advance(3 * 86400.0);
  const auto aged = model->recent_orders(now - 4 * 86400.0);
  ASSERT_THAT(names(aged), ElementsAre("B", "C"));
  EXPECT_DOUBLE_EQ(aged[0]->placed_at, first[1]->placed_at);
  EXPECT_EQ(&aged[0]->name.str(), &first[1]->name.str());
  EXPECT_THAT(names(model->recent_orders(now - 7 * 86400.0)), ElementsAre("A", "B", "C"));

  // A fresh model on the same journal, and the journal written anew.
  auto fresh = make();
  EXPECT_THAT(names(fresh->recent_orders(now - 4 * 86400.0)), ElementsAre("B", "C"));
  spit(model->journal_path, order("D", now));
  EXPECT_THAT(names(model->recent_orders(now - 4 * 86400.0)), ElementsAre("D"));
  EXPECT_THAT(names(fresh->recent_orders(now - 4 * 86400.0)), ElementsAre("D"));
}

// The kept lines hold what their readers use, taken as the lines give it,
// the same from the kept window and from a whole read further back; a line
// without a text name or side is no order of anyone's.
TEST_F(FlipJournal, RecentOrdersCarryNameSideQuantityAndTime) {
  const double now = NOW;
  auto model = make();
  const auto line = [&](const std::string& members, double ago) {
    return "{" + members + ", \"placed_at\": " + std::to_string(now - ago) + "}\n";
  };
  spit(model->journal_path,
       line("\"name\": \"A\", \"side\": \"buy\", \"qty\": 7, \"price\": 5, \"snap\": {\"bid\": 1}", 600) +
           line("\"name\": \"B\", \"side\": \"sell\", \"qty\": 2.9", 500) +
           line("\"name\": \"C\", \"side\": \"buy\", \"qty\": true", 400) +
           line("\"name\": \"D\", \"side\": \"buy\", \"qty\": \"4\"", 300) +
           line("\"name\": \"E\", \"side\": \"buy\"", 200) + line("\"name\": \"F\", \"side\": 1, \"qty\": 3", 150) +
           line("\"name\": 5, \"side\": \"buy\", \"qty\": 3", 100));
  struct Want {
    std::string name, side;
    std::optional<double> qty;
    double ago;
  };
  const std::vector<Want> want = {{"A", "buy", 7.0, 600}, {"B", "sell", 2.9, 500}, {"C", "buy", 1.0, 400},
                                  {"D", "buy", 4.0, 300}, {"E", "buy", std::nullopt, 200}};
  for (const double since : {now - 86400.0, now - 30 * 86400.0}) {
    const auto got = model->recent_orders(since);
    ASSERT_EQ(got.size(), want.size()) << since;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i]->name, want[i].name) << i;
      EXPECT_EQ(got[i]->side, want[i].side) << i;
      EXPECT_EQ(got[i]->qty, want[i].qty) << i;
      EXPECT_DOUBLE_EQ(got[i]->placed_at, now - want[i].ago) << i;
    }
  }
}

// Every order line is kept for the tally's question "which orders were
// placed near this fill's order": by placing time, lines of the same time
// in file order, each with its texts and figures as the line gives them,
// through appends out of time order and a journal written anew.
TEST_F(FlipJournal, OrdersPlacedInAPeriodComeByPlacingTimeWithTheirFigures) {
  auto model = make();
  const auto line = [](const std::string& name, const std::string& side, int price, const std::string& rest,
                       double placed) {
    return "{\"name\": \"" + name + "\", \"side\": \"" + side + "\", \"price\": " + std::to_string(price) + rest +
           ", \"placed_at\": " + std::to_string(placed) + "}\n";
  };
  const auto text = [](const std::vector<FlipModel::JournalOrder>& orders) {
    std::vector<std::string> out;
    for (const auto& o : orders) {
      out.push_back(fmt::format("{} {} {} x{} id {} at {:.0f}", o.name, o.side, o.price, o.quantity,
                                o.item_id ? std::to_string(*o.item_id) : "-", o.placed_at));
    }
    return out;
  };
  spit(model->journal_path, line("Silk Scrap", "buy", 100, ", \"qty\": 5, \"item_id\": 19748", 300) +
                                line("Mithril Ore", "sell", 90, "", 100) +
                                "{\"event\": \"end\", \"name\": \"Silk Scrap\", \"price\": 100, \"at\": 200}\n" +
                                line("Silk Scrap", "sell", 150, ", \"qty\": 2.7", 300) +
                                "{\"name\": \"No Price\", \"side\": \"buy\", \"placed_at\": 250}\n");
  EXPECT_THAT(text(model->journal_orders_placed(0, 1000)),
              ElementsAre("Mithril Ore sell 90 x1 id - at 100", "Silk Scrap buy 100 x5 id 19748 at 300",
                          "Silk Scrap sell 150 x2 id - at 300"));
  EXPECT_THAT(text(model->journal_orders_placed(100, 299)), ElementsAre("Mithril Ore sell 90 x1 id - at 100"));
  EXPECT_THAT(text(model->journal_orders_placed(101, 300)),
              ElementsAre("Silk Scrap buy 100 x5 id 19748 at 300", "Silk Scrap sell 150 x2 id - at 300"));

  // Appended, one placed before the lines kept and one at a time kept.
  spit(model->journal_path, slurp(model->journal_path) + line("Mithril Ore", "buy", 80, ", \"qty\": 3", 200) +
                                line("Ectoplasm", "buy", 2000, "", 300));
  EXPECT_THAT(text(model->journal_orders_placed(150, 300)),
              ElementsAre("Mithril Ore buy 80 x3 id - at 200", "Silk Scrap buy 100 x5 id 19748 at 300",
                          "Silk Scrap sell 150 x2 id - at 300", "Ectoplasm buy 2000 x1 id - at 300"));

  // Written anew: only the new lines.
  spit(model->journal_path, line("Ectoplasm", "sell", 2500, "", 400));
  EXPECT_THAT(text(model->journal_orders_placed(0, 1000)), ElementsAre("Ectoplasm sell 2500 x1 id - at 400"));
}

// A new session's model takes up the journal's reading where the last one
// saved it and reads only what was appended since: a change further back
// than the last bytes read, which an append-only journal never sees, is not
// read again. Without the saved state, or once the journal was rewritten
// where its last bytes read were, it is read whole.
TEST_F(FlipJournal, ANewSessionReadsTheJournalOnFromWhereTheLastOneSavedIt) {
  const auto line = [](int price, double placed) {
    return "{\"name\": \"Silk Scrap\", \"side\": \"buy\", \"price\": " + std::to_string(price) +
           ", \"qty\": 5, \"placed_at\": " + std::to_string(placed) + ", \"snap\": {\"bid\": 100}}\n";
  };
  std::string text;
  for (int i = 0; i < 60; ++i) text += line(100 + i, NOW - 7200 + i);
  ASSERT_GT(text.size(), 4096u);
  auto model = make();
  spit(model->journal_path, text);
  const auto first_price = [](FlipModel& m) { return m.journal_orders_placed(0, NOW)[0].price; };
  EXPECT_EQ(first_price(*model), 100);

  std::string changed = text;
  changed.replace(changed.find("\"price\": 100,"), 13, "\"price\": 199,");
  std::fstream(model->journal_path, std::ios::in | std::ios::out | std::ios::binary) << changed;
  std::ofstream(model->journal_path, std::ios::app | std::ios::binary) << line(500, NOW - 60);
  auto next = make();
  EXPECT_EQ(first_price(*next), 100);
  EXPECT_EQ(next->journal_orders_placed(0, NOW).size(), 61u);
  EXPECT_EQ(next->journal_orders_placed(NOW - 60, NOW)[0].price, 500);
  EXPECT_DOUBLE_EQ(next->history_since(NOW), NOW - 7200 - 3600);

  std::filesystem::remove(model->journal_path.string() + ".reader");
  EXPECT_EQ(first_price(*make()), 199);

  // Rewritten where the last bytes read were.
  std::string last = changed + line(500, NOW - 60);
  last.replace(last.rfind("\"price\": 500,"), 13, "\"price\": 501,");
  std::fstream(model->journal_path, std::ios::in | std::ios::out | std::ios::binary) << last;
  auto rewritten = make();
  EXPECT_EQ(first_price(*rewritten), 199);
  EXPECT_EQ(rewritten->journal_orders_placed(NOW - 60, NOW)[0].price, 501);
}

// The tally's orders placed near a fill and the recent orders are taken
// from one store of the journal's lines: each line is kept once, in memory
// and in the state saved beside the journal, and each reader takes the lines
// it weighs (the recent orders in file order, the tally's by placing time and
// only those with a price), in this session and the next.
TEST_F(FlipJournal, BothReadersTakeTheirLinesFromOneStoreKeptOnce) {
  const auto line = [](const std::string& name, const std::string& rest, double placed) {
    return "{\"name\": \"" + name + "\", \"side\": \"buy\"" + rest + ", \"placed_at\": " +
           std::to_string(placed) + "}\n";
  };
  // End lines after them, so that the journal's last bytes, which the saved
  // state holds to know the file again, hold none of their names.
  std::string ends;
  while (ends.size() < 5000) ends += "{\"event\": \"end\", \"name\": \"Other\", \"end_side\": \"buy\", \"price\": 1, \"at\": 1.0}\n";
  auto model = make();
  spit(model->journal_path, line("Silk Scrap", ", \"price\": 101, \"qty\": 5", NOW - 100) +
                                line("Silk Scrap", ", \"price\": 102, \"qty\": 3", NOW - 300) +
                                line("No Price", ", \"qty\": \"4\"", NOW - 200) +
                                line("Silk Scrap", ", \"price\": 103", NOW - 150) +
                                line("Zero Time", ", \"price\": 7", 0) + ends);
  const auto check = [&](FlipModel& m, const std::string& what) {
    std::vector<std::string> recent;
    for (const auto& o : m.recent_orders(NOW - 86400.0)) {
      recent.push_back(fmt::format("{} {} {:.0f}", o->name.str(), o->qty ? fmt::format("x{:g}", *o->qty) : "-",
                                   NOW - o->placed_at));
    }
    EXPECT_THAT(recent, ElementsAre("Silk Scrap x5 100", "Silk Scrap x3 300", "No Price x4 200", "Silk Scrap - 150"))
        << what;
    // From a line's own placing time on, that line included.
    std::vector<double> since;
    for (const auto& o : m.recent_orders(NOW - 200)) since.push_back(NOW - o->placed_at);
    EXPECT_THAT(since, ElementsAre(100, 200, 150)) << what;
    std::vector<std::string> placed;
    for (const auto& o : m.journal_orders_placed(0, NOW)) {
      placed.push_back(fmt::format("{} {} x{} {:.0f}", o.name, o.price, o.quantity, NOW - o.placed_at));
    }
    EXPECT_THAT(placed, ElementsAre("Zero Time 7 x1 " + fmt::format("{:.0f}", NOW), "Silk Scrap 102 x3 300",
                                    "Silk Scrap 103 x1 150", "Silk Scrap 101 x5 100"))
        << what;
  };
  check(*model, "as read");
  const std::string saved = slurp(model->journal_path.string() + ".reader");
  const auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = saved.find(text); at != std::string::npos; at = saved.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Silk Scrap"), 1u);
  EXPECT_EQ(count("No Price"), 1u);
  // Changed in place before the bytes the saved state checks: a session
  // that takes the saved lines up reads none of it again.
  std::string changed = slurp(model->journal_path);
  changed.replace(changed.find("\"price\": 101,"), 13, "\"price\": 191,");
  std::fstream(model->journal_path, std::ios::in | std::ios::out | std::ios::binary) << changed;
  auto next = make();
  check(*next, "as saved");
}

}  // namespace
}  // namespace coinwick::test
