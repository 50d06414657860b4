// The one gate every road that places a new buy order passes before it sizes
// the order: the item source and the player's lists, the blacklist, the
// order budget, the filters that keep the bot off thin markets, the gold
// reserve, and the portfolio's item and type limits, at the cost of the
// order the road is about to place. Roads may be stricter; none is looser.

#include <fmt/format.h>

#include <algorithm>

#include "bot/bot_controller.h"
#include "common/text.h"
#include "screen/ui_controller.h"
#include "market/data_controller.h"
#include "state/state_controller.h"

namespace coinwick {

namespace {

std::string money_text(std::int64_t copper) { return UIController::_copper_text(copper); }

}  // namespace

void BotController::_note_listed_items(const std::vector<std::string>& loaded) {
  if (data->item_source() != "lists") {
    gate_.listed.reset();
    return;
  }
  std::set<std::string> listed;
  for (const std::string& name : loaded) listed.insert(text::lower(name));
  gate_.listed = std::move(listed);
}

bool BotController::_on_item_lists(const std::string& name) {
  if (!gate_.listed) {
    // No buy cycle has read the lists yet: the list files as written.
    std::set<std::string> listed;
    for (const std::string& entry : data->read_item_lists()) listed.insert(text::lower(text::strip(entry)));
    gate_.listed = std::move(listed);
  }
  return gate_.listed->count(text::lower(name)) > 0;
}

std::optional<std::string> BotController::_buy_gate(const std::string& name, bool item_only,
                                                    const MarketSnapshot* snap, std::optional<std::int64_t> cost,
                                                    bool screened) {
  if (state->is_invalid(name)) return std::string("it is not sold on the trading post");
  if (state->is_blacklisted(name)) return std::string("it is blacklisted");
  if (data->item_source() == "lists" && !_on_item_lists(name)) return std::string("it is not on your item lists");
  const std::int64_t budget = data->order_budget_for(name).first;
  if (budget <= 0) return std::string("its order budget is 0");
  if (cost && *cost > budget) {
    return fmt::format("the order's {} is more than its {} order budget", money_text(*cost), money_text(budget));
  }
  if (!screened) {
    // A book that cannot be read is not known to be deep enough.
    MarketSnapshots read;
    if (!snap) {
      read = data->market_snapshots({name});
      snap = read.find(name);
    }
    if (!snap) return std::string("its market depth could not be read");
    if (auto thin = _thin_market(*snap)) return thin;
  }
  if (item_only) return std::nullopt;
  // The order itself is cut to the gold above the reserve where it is placed.
  if (!spending_ceiling()) return std::string("no gold is spendable above the reserve");
  if (!portfolio_.exposure) portfolio_.exposure = _portfolio_exposure();
  return _portfolio_block(name, cost);
}

MarketSnapshot BotController::_book_without_own(const MarketSnapshot& snap, std::int64_t units) {
  MarketSnapshot out = snap;
  out.demand = std::max<std::int64_t>(0, snap.demand - std::max<std::int64_t>(0, units));
  return out;
}

std::optional<std::string> BotController::_thin_market(const MarketSnapshot& snap) {
  const TurnoverSettings limits = data->turnover_settings();
  if (snap.bid <= 0 || snap.ask <= 0) return std::string("no buyers or sellers to price it against");
  if (static_cast<double>(snap.demand) < limits.min_demand) {
    return fmt::format("{} unit(s) bid, under the {:g} minimum", snap.demand, limits.min_demand);
  }
  if (static_cast<double>(snap.supply) < limits.min_supply) {
    return fmt::format("{} unit(s) listed, under the {:g} minimum", snap.supply, limits.min_supply);
  }
  const double ratio =
      static_cast<double>(snap.demand) / static_cast<double>(std::max<std::int64_t>(snap.supply, 1));
  if (ratio > limits.max_imbalance || ratio < 1.0 / limits.max_imbalance) {
    return fmt::format("bids and listings out of balance ({:.1f}:1, limit {:g})", ratio, limits.max_imbalance);
  }
  return std::nullopt;
}

}  // namespace coinwick
