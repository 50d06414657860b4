#pragma once
// The bot's standing-order upkeep and money tally on the scripted trading
// post: items whose flips pay and one whose flip does not, the item-id cache
// the web side needs, a screen whose search opens any item the market has,
// and a controller whose portfolio answers are scripted.

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bot_fixture.h"
#include "learning/flip_model.h"
#include "support/bot_controller_peer.h"

namespace coinwick::test {

// Search and open act on the market model: every item it holds is found.
class UpkeepUi : public TradingPostUi {
 public:
  using TradingPostUi::TradingPostUi;
  bool type_and_search(const std::string&, const std::string& text, double = 0.8, bool = true, int = 3) override {
    calls.push_back("type_and_search " + text);
    return true;
  }
  bool open_item_from_results(const std::string& item_name, const ScreenRegion&, int = 3) override {
    calls.push_back("open_item_from_results " + item_name);
    return model.item_named(item_name).has_value();
  }
  // What the order dialog's total reads after a placement (0: unreadable);
  // none: the unit price times the quantity, as the game shows it.
  std::optional<std::int64_t> dialog_total;
  // Placements after this many are refused (none: no limit).
  std::optional<std::int64_t> placements_allowed;
  // None of the dialog's figures could be read after a placement.
  bool dialog_unread = false;
  // Runs after each placement the game took (the player trading meanwhile).
  std::function<void()> after_placement;
  bool place_buy_order_at(const BuyAtRequest& request) override {
    if (placements_allowed && placements >= *placements_allowed) return false;
    const bool placed = TradingPostUi::place_buy_order_at(request);
    if (placed && dialog_total) last_order_total = *dialog_total;
    if (placed && dialog_unread) last_order_unit = last_order_quantity = last_order_total = 0;
    if (placed && after_placement) after_placement();
    return placed;
  }
};

// Portfolio answers a test sets: tiers, the gold in play and what each item
// holds of it.
class UpkeepBot : public BotController {
 public:
  using BotController::BotController;
  std::map<std::string, std::string> tiers;
  std::int64_t gold_in_play = 10'000'000;
  // Copper each item holds in stock and orders, and the items' types.
  std::map<std::string, std::int64_t> held;
  std::map<std::string, std::string> kinds;
  // Hours the oldest unsold units of each item have waited.
  std::map<std::string, double> oldest;
  std::string tier_of(const std::string& name) override {
    const auto it = tiers.find(name);
    return it == tiers.end() ? "explore" : it->second;
  }
  PortfolioExposure _portfolio_exposure() override {
    PortfolioExposure exposure;
    exposure.total = gold_in_play;
    exposure.item = held;
    exposure.kinds = kinds;
    exposure.oldest = oldest;
    for (const auto& [name, copper] : held) {
      if (const auto kind = kinds.find(name); kind != kinds.end()) exposure.type[kind->second] += copper;
    }
    return exposure;
  }
  // When each set-aside was made ("kind:name"): the refund collection after
  // a cancel waits, so the time left is measured from that moment.
  std::map<std::string, double> set_aside_at;
  void _set_aside(const std::string& kind, const std::string& name, double seconds) override {
    set_aside_at[kind + ":" + name] = clock()->now();
    BotController::_set_aside(kind, name, seconds);
  }
};

class UpkeepTest : public BotTest {
 protected:
  static constexpr std::int64_t SILK = 19748;
  static constexpr std::int64_t ECTO = 19721;
  static constexpr std::int64_t DUST = 24277;
  static constexpr std::int64_t ORE = 19700;

  void SetUp() override {
    BotTest::SetUp();
    // Silk, Ecto and Dust pay at a bid of about 1000 against an ask of 2000;
    // Mithril Ore (150 / 180) does not.
    model.add_item({.id = SILK, .name = "Silk Scrap", .bids = {{1000, 5000}}, .asks = {{2000, 5000}}});
    model.add_item({.id = ECTO, .name = "Glob of Ectoplasm", .bids = {{1000, 5000}}, .asks = {{2000, 5000}}});
    model.add_item({.id = DUST, .name = "Pile of Crystalline Dust", .bids = {{1000, 5000}}, .asks = {{2000, 5000}}});
    std::ofstream(folder / "data" / "item_ids.json")
        << R"({"silk scrap": 19748, "glob of ectoplasm": 19721, "pile of crystalline dust": 24277,
               "mithril ore": 19700})";
  }

  void build_upkeep(const std::string& config = R"({"market_volume": {"enabled": false}})") { build(config); }

  // A table row starts afresh: no state file, none of the bot's orders
  // standing and their refunds taken, at a wallet of `wallet` copper.
  void start_row(std::int64_t wallet) {
    std::filesystem::remove(folder / "data" / "bot_state.json");
    for (const TpOrder& order : model.orders()) model.cancel_after(0, order.id);
    clock->advance(1);
    model.take_all();
    model.set_wallet(wallet);
  }

  std::unique_ptr<BotController> make_bot(BotServices services) override {
    return std::make_unique<UpkeepBot>(std::move(services));
  }
  std::shared_ptr<TradingPostUi> make_ui(const UIController::Options& options) override {
    return std::make_shared<UpkeepUi>(plat, clock, options, model);
  }
  UpkeepBot& upkeep() { return static_cast<UpkeepBot&>(*bot); }

  // Seconds an item was set aside for, counted from the moment it was set
  // aside (none: it never was).
  std::optional<double> set_aside_for(const std::string& kind, const std::string& name) {
    const std::string key = kind + ":" + name;
    const auto at = upkeep().set_aside_at.find(key);
    const Json map = BotControllerPeer::_cooldowns(*bot);
    if (at == upkeep().set_aside_at.end() || !map.contains(key)) return std::nullopt;
    return map[key]["until"].get<double>() - at->second;
  }

  // A buy order the bot placed `age` seconds ago, standing in the game.
  std::int64_t bot_buy(std::int64_t item_id, const std::string& name, std::int64_t price, std::int64_t quantity) {
    const std::int64_t id = model.place_order(item_id, "buy", price, quantity);
    bot->state->add_bot_order(name, "buy", static_cast<double>(price), static_cast<double>(quantity));
    bot->state->add_active_order(name);
    return id;
  }

  // Orders of the account on an item: (price, quantity).
  std::vector<std::pair<std::int64_t, std::int64_t>> account_buys(std::int64_t item_id) const {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const TpOrder& order : model.orders()) {
      if (order.item_id == item_id && order.side == "buy") out.emplace_back(order.price, order.quantity);
    }
    return out;
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> tracked_buys(const std::string& name) const {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const BotOrder& order : bot->state->get_bot_orders()) {
      if (order.name == name && order.side == "buy") out.emplace_back(order.price, order.quantity);
    }
    return out;
  }
  // The journal's end lines, as (name, price).
  std::vector<std::pair<std::string, std::int64_t>> journal_ends() const {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const Json& line : bot->model->_read_journal()) {
      if (line.value("event", "") == "end") out.emplace_back(line.value("name", ""), line.value("price", std::int64_t{0}));
    }
    return out;
  }
  std::optional<PendingRelist> relist_of(const std::string& name) const {
    for (const PendingRelist& r : bot->state->get_pending_relists()) {
      if (r.name == name) return r;
    }
    return std::nullopt;
  }
  UpkeepUi& screen() { return static_cast<UpkeepUi&>(*ui); }

  // One fill of the bot's in the money tally log.
  struct TallyFill {
    std::string side;
    std::int64_t qty = 1;
    std::string item;
    std::int64_t unit = 0;
    std::int64_t fees = 0;
    double ago = 0;  // seconds before now
  };
  void write_tally(const std::vector<TallyFill>& fills) {
    std::ofstream out(folder / "data" / "money_tally.log");
    out << "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c\n";
    for (const TallyFill& f : fills) {
      const std::int64_t total = f.qty * f.unit;
      out << format_utc_time(clock->now() - f.ago, "%Y-%m-%dT%H:%M:%S+00:00") << '\t' << f.side << '\t' << f.qty
          << '\t' << f.item << '\t' << f.unit << '\t' << total << '\t' << f.fees << '\t'
          << (f.side == "buy" ? -total : total - f.fees) << '\n';
    }
  }
  // Silk Scrap sold well this week: two bought two hours ago and sold an
  // hour ago, each for 500 copper of profit; the top-earner road works on it.
  // `more`: other fills in the same log.
  void write_silk_sales(std::int64_t unsold = 0, const std::vector<TallyFill>& more = {}) {
    std::vector<TallyFill> fills{{.side = "buy", .item = "Silk Scrap", .unit = 1000, .ago = 7200},
                                 {.side = "buy", .item = "Silk Scrap", .unit = 1000, .ago = 7200},
                                 {.side = "sell", .item = "Silk Scrap", .unit = 1765, .fees = 265, .ago = 3600},
                                 {.side = "sell", .item = "Silk Scrap", .unit = 1765, .fees = 265, .ago = 3600}};
    // Units bought since and not sold yet.
    if (unsold != 0) fills.push_back({.side = "buy", .qty = unsold, .item = "Silk Scrap", .unit = 1000, .ago = 1800});
    fills.insert(fills.end(), more.begin(), more.end());
    write_tally(fills);
  }
};

}  // namespace coinwick::test
