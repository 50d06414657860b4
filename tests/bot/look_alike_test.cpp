// An item whose name is a letter off the booked one's ("Blue Lanterns" beside
// "Blue Lantern") on the scripted trading post's drawn results: the buy and
// sell roads open, order and list only the booked item, whichever rows the
// list shows and however its row is misread.

#include <algorithm>

#include <fmt/format.h>

#include "bot_fixture.h"
#include "common/text.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {

constexpr std::int64_t LANTERN = 30;
constexpr std::int64_t LANTERNS = 31;

struct LookAlikeCase {
  const char* what;
  std::optional<std::vector<std::string>> shown = std::nullopt;  // none: what the search finds
  std::map<std::string, std::string> misreads = {};
  bool right_item = false;  // the booked item is ordered or listed
};

const std::vector<LookAlikeCase>& look_alike_cases() {
  static const std::vector<LookAlikeCase> cases{
      {.what = "only the near-named row shown", .shown = std::vector<std::string>{"Blue Lanterns"}},
      {.what = "the right row a letter off", .misreads = {{"Blue Lantern", "Blue Lanfern"}}, .right_item = true},
      {.what = "the right row misread rn as m", .misreads = {{"Blue Lantern", "Blue Lantem"}}, .right_item = true},
      {.what = "both rows read right", .right_item = true},
  };
  return cases;
}

class LookAlikeTest : public BotTest {
 protected:
  void SetUp() override {
    BotTest::SetUp();
    model.add_item({.id = LANTERN, .name = "Blue Lantern", .bids = {{2000, 50}}, .asks = {{5000, 80}}});
    model.add_item({.id = LANTERNS, .name = "Blue Lanterns", .bids = {{2030, 50}}, .asks = {{5100, 80}}});
  }
  void make(const LookAlikeCase& c) {
    std::filesystem::remove(folder / "data" / "bot_state.json");
    lines.clear();
    build(R"({"min_buy_headroom_gold": 0})");
    DataControllerPeer::name_to_id(*bot->data)["blue lantern"] = LANTERN;
    DataControllerPeer::name_to_id(*bot->data)["blue lanterns"] = LANTERNS;
    ui->drawn_results = true;
    ui->shown_rows = c.shown;
    ui->misreads = c.misreads;
  }
  std::size_t orders_of(std::int64_t item, const std::string& side) const {
    const auto orders = model.orders();
    return static_cast<std::size_t>(std::count_if(orders.begin(), orders.end(), [&](const TpOrder& o) {
      return o.item_id == item && o.side == side;
    }));
  }
};

TEST_F(LookAlikeTest, TheBuyRoadNeverOrdersTheNearNamedItem) {
  for (const LookAlikeCase& c : look_alike_cases()) {
    SCOPED_TRACE(c.what);
    make(c);
    const std::size_t right_before = orders_of(LANTERN, "buy");
    const BuyResult result = bot->search_and_buy_item("Blue Lantern");
    EXPECT_EQ(orders_of(LANTERNS, "buy"), 0u);
    // The other item's dialog is never even opened.
    EXPECT_EQ(std::count(ui->dialogs_opened.begin(), ui->dialogs_opened.end(), LANTERNS), 0);
    EXPECT_EQ(result == BuyResult::bought, c.right_item);
    EXPECT_EQ(orders_of(LANTERN, "buy"), right_before + (c.right_item ? 1 : 0));
    EXPECT_EQ(bot->state->has_active_order("Blue Lantern"), c.right_item);
    for (const TpOrder& order : model.orders()) model.cancel_after(0, order.id);
    clock->advance(1);
  }
}

TEST_F(LookAlikeTest, TheSellRoadNeverListsThePlayersNearNamedUnits) {
  for (const LookAlikeCase& c : look_alike_cases()) {
    SCOPED_TRACE(c.what);
    make(c);
    // The bot's 20 lanterns (unless only the other row shows: then they are
    // gone from the bags), the player's 30 of the other item.
    model.take_from_bags(LANTERN, model.units_in_bags(LANTERN));
    if (!c.shown) model.put_in_bags(LANTERN, 20);
    model.take_from_bags(LANTERNS, model.units_in_bags(LANTERNS));
    model.put_in_bags(LANTERNS, 30);
    book_fills({{.item = "Blue Lantern", .units = 20, .unit = 2001}});
    bot->state->add_collected("Blue Lantern", 20);
    bot->refresh_gold(true);
    const std::size_t right_before = orders_of(LANTERN, "sell");
    bot->run_sell_cycle();
    EXPECT_EQ(orders_of(LANTERNS, "sell"), 0u);
    EXPECT_EQ(model.units_in_bags(LANTERNS), 30);
    EXPECT_EQ(std::count(ui->dialogs_opened.begin(), ui->dialogs_opened.end(), LANTERNS), 0);
    EXPECT_EQ(orders_of(LANTERN, "sell"), right_before + (c.right_item ? 1 : 0));
    for (const TpOrder& order : model.orders()) model.cancel_after(0, order.id);
    clock->advance(1);
  }
}

// The booked Minor Sigil of Force beside its twin Major Sigil of Force, and
// Bolt, each read every time as `read` on the buy and the sell road. A
// reading that is the name under OCR's known confusions is the booked item;
// one as near to the twin's name is refused, and both roads say why, never
// that the item is missing.
constexpr std::int64_t MINOR = 40;
constexpr std::int64_t MAJOR = 41;
constexpr std::int64_t BOLT = 42;

struct ConfusionCase {
  const char* item;
  const char* read;
  bool right_item;
};

const std::vector<ConfusionCase>& confusion_cases() {
  static const std::vector<ConfusionCase> cases{
      {"Blue Lantern", "Blue Lantem", true},
      {"Bolt", "B0lt", true},
      {"Minor Sigil of Force", "Min0r Sigil 0f F0rce", true},
      {"Minor Sigil of Force", "Mlnor Sigil of Force", true},
      {"Minor Sigil of Force", "Manor Sigil of Force", false},
  };
  return cases;
}

class ConfusionTest : public LookAlikeTest {
 protected:
  void SetUp() override {
    LookAlikeTest::SetUp();
    model.add_item({.id = MINOR, .name = "Minor Sigil of Force", .bids = {{2000, 50}}, .asks = {{5000, 80}}});
    model.add_item({.id = MAJOR, .name = "Major Sigil of Force", .bids = {{2030, 50}}, .asks = {{5100, 80}}});
    model.add_item({.id = BOLT, .name = "Bolt", .bids = {{2000, 50}}, .asks = {{5000, 80}}});
  }
  void make(const ConfusionCase& c) {
    LookAlikeTest::make({.what = c.read, .misreads = {{c.item, c.read}}});
    DataControllerPeer::name_to_id(*bot->data)["minor sigil of force"] = MINOR;
    DataControllerPeer::name_to_id(*bot->data)["major sigil of force"] = MAJOR;
    DataControllerPeer::name_to_id(*bot->data)["bolt"] = BOLT;
  }
  std::int64_t id_of(const std::string& item) const { return model.item_named(item)->id; }
  std::string refusal(const char* road, const ConfusionCase& c) const {
    return fmt::format("'{}' was not {}: its row {}reads '{}', which could be 'Major Sigil of Force', another item "
                       "the bot knows; trying it again later.",
                       c.item, road, std::string(road) == "listed" ? "in the sell list " : "", c.read);
  }
  // The other item's name is spelt as the bot knows it, which may be folded.
  bool printed(const std::string& text) const {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return text::lower_ascii(l).find(text::lower_ascii(text)) != std::string::npos; });
  }
};

TEST_F(ConfusionTest, TheBuyRoadBuysAKnownConfusionAndNamesATwinsReading) {
  for (const ConfusionCase& c : confusion_cases()) {
    SCOPED_TRACE(c.read);
    make(c);
    const std::int64_t id = id_of(c.item);
    const std::size_t before = orders_of(id, "buy");
    const BuyResult result = bot->search_and_buy_item(c.item);
    EXPECT_EQ(result == BuyResult::bought, c.right_item);
    EXPECT_EQ(orders_of(id, "buy"), before + (c.right_item ? 1 : 0));
    EXPECT_EQ(orders_of(MAJOR, "buy"), 0u);
    if (!c.right_item) {
      // Refused as the twin's, and retried later as an item that did not open.
      EXPECT_EQ(result, BuyResult::no_match);
      EXPECT_TRUE(printed(refusal("bought", c))) << ::testing::PrintToString(lines);
      EXPECT_FALSE(printed("did not show in the results"));
      EXPECT_FALSE(printed("not available on the trading post"));
      EXPECT_FALSE(bot->state->is_invalid(c.item));
    }
    for (const TpOrder& order : model.orders()) model.cancel_after(0, order.id);
    clock->advance(1);
  }
}

TEST_F(ConfusionTest, TheSellRoadListsAKnownConfusionAndNamesATwinsReading) {
  for (const ConfusionCase& c : confusion_cases()) {
    SCOPED_TRACE(c.read);
    make(c);
    const std::int64_t id = id_of(c.item);
    // The bot's 20 units in the bags, the player's 30 of the twin.
    model.take_from_bags(id, model.units_in_bags(id));
    model.put_in_bags(id, 20);
    model.take_from_bags(MAJOR, model.units_in_bags(MAJOR));
    model.put_in_bags(MAJOR, 30);
    book_fills({{.item = c.item, .units = 20, .unit = 2001}});
    bot->state->add_collected(c.item, 20);
    bot->refresh_gold(true);
    const std::size_t before = orders_of(id, "sell");
    bot->run_sell_cycle();
    EXPECT_EQ(orders_of(id, "sell"), before + (c.right_item ? 1 : 0));
    EXPECT_EQ(orders_of(MAJOR, "sell"), 0u);
    EXPECT_EQ(model.units_in_bags(MAJOR), 30);
    EXPECT_FALSE(printed("not in the bags"));
    if (!c.right_item) {
      EXPECT_TRUE(printed(refusal("listed", c)));
      EXPECT_EQ(model.units_in_bags(id), 20);
    }
    for (const TpOrder& order : model.orders()) model.cancel_after(0, order.id);
    clock->advance(1);
  }
}

}  // namespace
}  // namespace coinwick::test
