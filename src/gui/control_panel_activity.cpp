// The control panel's activity and profit: the status queue between the
// feed's listener and the window, the drain that empties it into the
// activity log every DRAIN_MS, and the profit section with the session's
// earnings.

#include <algorithm>

#include "gui/control_panel.h"
#include "gui/settings_gui.h"
#include "market/ledger_tail.h"

namespace coinwick::gui {

namespace fs = std::filesystem;
using tk::Value;

// ------------------------------------------------------------ decision tables

int lines_to_trim(int end_line, int limit) { return std::max(0, end_line - limit); }

std::vector<ProfitCell> profit_grid(const std::vector<ProfitRow>& rows) {
  std::vector<ProfitCell> out;
  int cell = 0;
  for (const auto& row : rows) {
    ProfitCell c{.label = row.label, .text = {}, .colour = {}};
    if (const auto* text = std::get_if<std::string>(&row.value)) {
      c.text = *text;
      c.colour = "text";
      c.span = true;
    } else {
      const std::int64_t amount = std::get<std::int64_t>(row.value);
      c.text = coins(amount, true);
      c.colour = amount > 0 ? "ok" : amount < 0 ? "red" : "text";
    }
    // A spanning row always starts a grid row.
    if (c.span && cell % 2 == 1) ++cell;
    c.row = cell / 2;
    c.pair = cell % 2;
    cell += c.span ? 2 : 1;
    out.push_back(std::move(c));
  }
  return out;
}

std::optional<std::int64_t> session_profit(double start, const LedgerReader& read_ledger, const fs::path& data_dir) {
  std::optional<LedgerView> ledger;
  try {
    const fs::path dir = data_dir.empty() ? settings::config_path().parent_path() / "data" : data_dir;
    ledger = read_ledger(dir);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!ledger) return std::nullopt;
  return earned_since(*ledger, start);
}

LedgerReader trade_ledger_reader() {
  // What was read is kept, so each call reads only what the tally appended
  // since. The panel's reading thread and the settings window share it.
  struct Kept {
    std::mutex mu;
    fs::path dir;
    std::optional<market::LedgerTail> tail;
  };
  auto kept = std::make_shared<Kept>();
  return [kept](const fs::path& data_dir) -> std::optional<LedgerView> {
    std::lock_guard lock(kept->mu);
    if (!kept->tail || kept->dir != data_dir) {
      kept->tail.emplace(data_dir);
      kept->dir = data_dir;
    }
    market::LedgerTail& tail = *kept->tail;
    if (!tail.update()) return std::nullopt;
    LedgerView view;
    view.sales.reserve(tail.sales().size());
    for (const auto& s : tail.sales()) {
      view.sales.push_back({.when = s.when, .units = s.units, .proceeds = s.proceeds, .cost = s.cost});
    }
    for (auto& [name, lots] : tail.stock()) {
      std::vector<LedgerLotRow> rows;
      for (const auto& lot : lots) rows.push_back({.quantity = lot.quantity, .unit_price = lot.unit});
      view.stock.emplace_back(std::move(name), std::move(rows));
    }
    return view;
  };
}

// ------------------------------------------------------------ status queue

void LineQueue::put(const StatusItem& item) {
  std::lock_guard<std::mutex> lock(mu_);
  items_.push_back(item);
}

std::optional<StatusItem> LineQueue::take() {
  std::lock_guard<std::mutex> lock(mu_);
  if (items_.empty()) return std::nullopt;
  StatusItem item = std::move(items_.front());
  items_.pop_front();
  return item;
}

// ------------------------------------------------------------ activity log and drain

void ControlPanel::add_line(const StatusItem& item) {
  tk_({log_, "configure", "-state", "normal"});
  tk_({log_, "insert", "end", format_local_time(item.time, "%H:%M  "), "time"});
  tk_({log_, "insert", "end", item.text + "\n"});
  const std::string end = tk_({log_, "index", "end-1c"}).text();
  const int end_line = std::stoi(end.substr(0, end.find('.')));
  if (const int excess = lines_to_trim(end_line); excess > 0) {
    tk_({log_, "delete", "1.0", std::to_string(excess + 1) + ".0"});
  }
  tk_({log_, "configure", "-state", "disabled"});
  tk_({log_, "see", "end"});
}

void ControlPanel::drain() {
  while (auto item = lines_->take()) add_line(*item);
  follow_config();
  if (auto figures = profit_.take()) show_profit(*figures);
  // A stop signal (the system shutting down, the terminal closed, Ctrl+C)
  // closes the panel as its close box does; the session, told by the
  // signal itself, stops first.
  if (!state_.closing && options_.control->interrupted()) {
    state_.closing = true;
    if (running()) {
      status("Stop signal: stopping the bot, then closing.");
    } else if (options_.print) {
      options_.print(options_.signal_line ? options_.signal_line() : "--- Closing: a stop signal arrived ---");
    }
  }
  HotkeyWatcher& hotkeys = *options_.hotkeys;
  if (hotkeys.start_requested()) {
    hotkeys.clear_start_request();
    if (!running() && !state_.closing) do_start();
  }
  const bool is_running = show_state();
  if (state_.closing && !is_running) {
    tk_.try_call({"destroy", root_});
    return;
  }
  tk_.after(DRAIN_MS, [this] { drain(); }, root_);
}

// ------------------------------------------------------------ profit section

void ControlPanel::refresh_profit() { profit_.request(state_.session_start); }

void ControlPanel::settle_profit() {
  profit_.wait_idle();
  if (auto figures = profit_.take()) show_profit(*figures);
}

void ControlPanel::show_profit(const ProfitFigures& figures) {
  shown_profit_ = figures;
  if (settings_window_) settings_window_->show_profit(figures);
  for (const auto& child : tk_({"winfo", "children", profit_rows_}).items()) tk_({"destroy", child});
  if (!figures.rows) {
    const std::string l = label(profit_rows_, {"-text", "No trades recorded yet.", "-bg", T.deep, "-fg", T.text,
                                               "-font", f_small_, "-anchor", "w"});
    tk_({"pack", l, "-fill", "x", "-pady", Value::list({4, 0})});
  } else {
    tk_({"grid", "columnconfigure", profit_rows_, 1, "-weight", 1});
    tk_({"grid", "columnconfigure", profit_rows_, 3, "-weight", 1});
    for (const ProfitCell& c : profit_grid(*figures.rows)) {
      const std::string name = label(profit_rows_, {"-text", c.label, "-bg", T.deep, "-fg", T.muted, "-font",
                                                    f_small_, "-anchor", "w"});
      tk_({"grid", name, "-row", c.row, "-column", 2 * c.pair, "-sticky", "w", "-pady", Value::list({2, 0}), "-padx",
           Value::list({0, 6})});
      const std::string value = label(profit_rows_, {"-text", c.text, "-bg", T.deep, "-fg", T.at(c.colour), "-font",
                                                     f_small_, "-anchor", "e"});
      const int right = !c.span && c.pair == 0 ? 14 : 0;
      tk_({"grid", value, "-row", c.row, "-column", 2 * c.pair + 1, "-columnspan", c.span ? 3 : 1, "-sticky", "e",
           "-pady", Value::list({2, 0}), "-padx", Value::list({0, right})});
    }
  }
  const auto& earned = figures.earned;
  tk_({earned_lbl_, "configure", "-text", "Earned this session: " + (earned ? coins(*earned, true) : "-"), "-fg",
       earned && *earned > 0 ? T.ok : T.text});
}

void ControlPanel::profit_tick() {
  refresh_profit();
  if (!state_.closing) tk_.after(REFRESH_PROFIT_MS, [this] { profit_tick(); }, root_);
}

}  // namespace coinwick::gui
