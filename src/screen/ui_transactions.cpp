// UIController: My Transactions and buy-order cancelling. Filters the list to
// buy orders (and proves it switched), searches it for one item with proof of
// keyboard focus, reads the order rows, and cancels exactly the bot's buy
// order with the two-click Cancel and Confirm, watching the list until the
// row has gone. Whenever a row cannot be proven to be the bot's buy order,
// nothing is clicked. Also the small-text reader and panel screenshots that
// other areas lean on.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "app/console.h"
#include "common/pyval.h"
#include "common/text.h"
#include "screen/text_fold.h"
#include "screen/ui_controller.h"

namespace coinwick {

using namespace ui_constants;

namespace {

constexpr std::array<const char*, 3> SMALL_TEXT_VARIANTS{"max_otsu_inv", "otsu_inv", "gray"};

std::optional<Offset> side_entry(const std::string& side) {
  for (const auto& [name, offset] : TRANS_SIDE_TABS) {
    if (side == name) return offset;
  }
  return std::nullopt;
}

bool contains(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

std::string capitalised(std::string word) {
  if (!word.empty()) word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

std::string without_spaces(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return text;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string py_bool(bool value) { return value ? "True" : "False"; }

// The row sets of one look at the filtered list (see _cancel_filtered_row).
struct RowSets {
  std::vector<const TransactionRow*> matches;  // exact name, confirmed, of the side
  std::vector<const TransactionRow*> unsure;   // the name matched at all, type unconfirmed
  std::vector<const TransactionRow*> other;    // the name matched at all, confirmed other side
  int side_rows = 0;                           // the name matched at all, of the side
  int near_side = 0;                           // of those, names that were not read exactly
  // Rows whose name could not be read at all and that are not confirmed of
  // the other side: any of them may be the order itself.
  int unread = 0;
};

RowSets row_sets(const std::vector<TransactionRow>& rows, const std::string& side) {
  RowSets sets;
  for (const TransactionRow& row : rows) {
    if (row.score <= 0.0) {
      const bool other_side = row.confirmed && row.type != side;
      if (!other_side && text::trim_ascii(row.name).empty()) ++sets.unread;
      continue;
    }
    const bool of_side = row.type == side;
    if (of_side) {
      ++sets.side_rows;
      if (row.score < 1.0) ++sets.near_side;
    }
    if (!row.confirmed) {
      sets.unsure.push_back(&row);
    } else if (!of_side) {
      sets.other.push_back(&row);
    } else if (row.score >= 1.0) {
      // Only a name read exactly may be the bot's order: "Blue Lanterns"
      // scores high for "Blue Lantern" and may be the player's own order.
      sets.matches.push_back(&row);
    }
  }
  return sets;
}

void print_rows(const std::vector<TransactionRow>& rows) {
  for (const TransactionRow& row : rows) {
    print_line(fmt::format("   y={} type={} confirmed={} name={} score={:.2f} ({})", row.y, row.type.value_or("None"),
                           py_bool(row.confirmed), pyval::repr(row.name), row.score, row.type_detail));
  }
}

}  // namespace

// ---- small text, panel screenshots ---------------------------------------------

std::string UIController::_read_small_text(const ScreenRegion& region) {
  const std::optional<ScreenCapture> shot = capture(region, "trans_label");
  if (!shot) return "";
  std::string joined;
  for (const char* variant : SMALL_TEXT_VARIANTS) {
    for (const OcrLine& line : read_text_lines(shot->region, shot->image, variant)) {
      if (!joined.empty()) joined += ' ';
      joined += line.text;
    }
  }
  return normalize(joined);
}

void UIController::_dump_panel(const std::string& tag) {
  const std::optional<ScreenPoint> home = tab_slot("home.png");
  if (!home) return;
  const std::optional<ScreenCapture> shot = capture(ScreenRegion{home->x - 380, home->y - 110, 1000, 760}, tag);
  if (!shot) return;
  if (const auto name = _save_diag(tag, shot->image, 10)) {
    print_line("Saved a screenshot of the panel to data/_diag/" + *name + ".");
  }
}

// ---- search field -----------------------------------------------------------------

std::optional<ScreenPoint> UIController::_find_trans_searchbox() {
  const auto slot = tab_slot("home.png");
  if (!slot) return std::nullopt;
  const int cx = slot->x + TRANS_SEARCH_OFFSET.first, cy = slot->y + TRANS_SEARCH_OFFSET.second;
  return find_element("transsearch.png", TRANS_SEARCH_CONFIDENCE, ScreenRegion{cx - 200, cy - 50, 400, 100}, false);
}

bool UIController::search_transactions(const std::string& item_name, const std::optional<std::string>& side) {
  if (side && !side->empty() && !select_transactions_side(*side)) return false;
  auto box = _find_trans_searchbox();
  if (!box) {
    print_line("Transactions search field not matched; clearing any previous query and looking again.");
    if (clear_transactions_search()) {
      _pause(0.5);
      box = _find_trans_searchbox();
    }
  }
  if (!box) {
    print_line("Transactions search field not found; typing nothing.");
    return false;
  }
  const int x = box->x, y = box->y;
  const std::vector<std::string> candidates = search_query_candidates(item_name);
  const std::string query = candidates.empty() ? item_name : candidates.front();
  if (!safe_click(x, y, 1, 0.15, 0.3, "transactions_search")) return false;
  _pause(0.3);
  const auto again = _find_trans_searchbox();
  if (!again || std::abs(again->x - x) > 6 || std::abs(again->y - y) > 6) {
    print_line("Search field moved or was covered after the click; typing nothing.");
    return false;
  }
  print_line(fmt::format("Filtering transactions for '{}' at ({}, {})", query, x, y));
  if (!type_into_searchbox(query, 0.04, _trans_search_region(x, y))) return false;
  input->press("enter");
  park_mouse();
  _pause(1.2);
  // As the item search does: a query whose punctuation the game did not
  // take lists nothing, its words alone do.
  if (candidates.size() < 2 || !transaction_rows(std::nullopt, side).empty()) return true;
  const std::string& alt = candidates[1];
  print_line(fmt::format("No transactions listed for '{}'; retrying with '{}'.", query, alt));
  if (!clear_transactions_search()) return false;
  if (!safe_click(x, y, 1, 0.15, 0.3, "transactions_search")) return false;
  _pause(0.3);
  if (!type_into_searchbox(alt, 0.04, _trans_search_region(x, y))) return false;
  input->press("enter");
  park_mouse();
  _pause(1.2);
  return true;
}

bool UIController::clear_transactions_search() {
  if (_find_trans_searchbox()) return true;
  if (!is_tab_active("mytrans.png")) return true;
  const auto slot = tab_slot("home.png");
  if (!slot) return false;
  const int x = slot->x + TRANS_SEARCH_OFFSET.first, y = slot->y + TRANS_SEARCH_OFFSET.second;
  const std::vector<std::string> readings = _read_trans_cell(
      ScreenRegion{x - 110, y - 14, 220, 28}, [](const std::string& text) { return normalize(text).size() >= 2; });
  std::string text;
  for (const std::string& reading : readings) {
    if (reading.size() > text.size()) text = reading;
  }
  if (normalize(text).size() < 2) return true;
  print_line(fmt::format("Clearing the transactions search field (holds {}).", pyval::repr(text)));
  if (!safe_click(x, y, 1, 0.15, 0.3, "transactions_search")) return false;
  _pause(0.2);
  if (!field_has_focus(_trans_search_region(x, y))) {
    print_line("REFUSED clearing the transactions search: no caret blinks in it, so it does not have keyboard "
               "focus; no key sent." +
               _mumble_focus_note());
    return false;
  }
  input->hotkey({"ctrl", "a"});
  input->press("backspace");
  _pause(0.4);
  return true;
}

// ---- Buying/Selling side filter -------------------------------------------------------

bool UIController::_side_label_visible(const std::string& side) {
  const auto slot = tab_slot("home.png");
  const auto entry = side_entry(side);
  if (!slot || !entry) return false;
  const std::string text =
      _read_small_text(ScreenRegion{slot->x + entry->first - 22, slot->y + entry->second - 16, 130, 32});
  const std::string word = side == "buy" ? "buying" : "selling";
  return contains(text, word) || contains(text, word.substr(0, 5));
}

std::pair<int, int> UIController::_type_column_counts() {
  const auto slot = tab_slot("home.png");
  if (!slot) return {0, 0};
  const auto& col = TRANS_TYPE_COLUMN;
  const auto shot = capture(ScreenRegion{slot->x + col[0], slot->y + col[1], col[2], col[3]}, "trans_type");
  if (!shot) return {0, 0};
  std::pair<int, int> best{0, 0};
  for (const char* variant : SMALL_TEXT_VARIANTS) {
    std::pair<int, int> counts{0, 0};
    for (const OcrLine& line : read_text_lines(shot->region, shot->image, variant, 6)) {
      for (const OcrWord& word : line.words) {
        const std::string folded = normalize(word.text);
        counts.first += starts_with(folded, "buyin");
        counts.second += starts_with(folded, "sellin");
      }
    }
    if (counts.first + counts.second > best.first + best.second) best = counts;
  }
  return best;
}

bool UIController::select_transactions_side(const std::string& side) {
  const auto slot = tab_slot("home.png");
  const auto entry = side_entry(side);
  if (!slot || !entry) return false;
  const bool buy = side == "buy";
  const std::string label = buy ? "Buying" : "Selling";
  if (!_side_label_visible(side)) {
    print_line(fmt::format("'{}' is not showing under Current Transactions; expanding it.", label));
    if (!safe_click(slot->x + TRANS_GROUP_HEADER.first, slot->y + TRANS_GROUP_HEADER.second, 1, 0.15, 0.3,
                    "transactions_group")) {
      return false;
    }
    _pause(0.8);
    if (!_side_label_visible(side)) {
      print_line(fmt::format("Could not find '{}' under Current Transactions; not touching any order.", label));
      return false;
    }
  }
  print_line(fmt::format("Showing only '{}' transactions", label));
  const std::string word = buy ? "buying" : "selling";
  const std::string other = buy ? "selling" : "buying";
  const std::string other_label = capitalised(other);
  const auto& chip_box = TRANS_FILTER_CHIP;
  std::string chip;
  std::string seen = "nothing";
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!safe_click(slot->x + entry->first, slot->y + entry->second, 1, 0.15, 0.3, "transactions_" + side)) {
      return false;
    }
    const double settle = clock()->monotonic() + TRANS_FILTER_SETTLE;
    while (true) {
      _pause(0.8);
      chip = _read_small_text(
          ScreenRegion{slot->x + chip_box[0], slot->y + chip_box[1], chip_box[2], chip_box[3]});
      if (contains(chip, word) && !contains(chip, other)) {
        print_line(fmt::format("Confirmed: the list's filter shows '{}'.", label));
        return true;
      }
      const auto [buying, selling] = _type_column_counts();
      const int mine = buy ? buying : selling;
      const int theirs = buy ? selling : buying;
      if (mine > 0 && theirs == 0) {
        print_line(fmt::format("Confirmed from the rows: {} '{}' row(s), no '{}' rows.", mine, label, other_label));
        return true;
      }
      if (contains(chip, other) && !contains(chip, word)) {
        seen = fmt::format("the filter still reads '{}'", other_label);
      } else if (theirs > 0) {
        seen = fmt::format("{} '{}' row(s)", theirs, other_label);
      } else {
        seen = "an empty list and an unreadable filter label";
      }
      if (clock()->monotonic() >= settle) break;
    }
  }
  print_line(fmt::format(
      "Could not confirm '{}' after clicking it twice ({}; filter label read as '{}'). The trading post may be "
      "lagging; not touching any order.",
      label, seen, chip));
  _dump_panel("trans_filter_failed");
  return false;
}

// ---- rows -----------------------------------------------------------------------------

std::vector<cv::Mat> UIController::_trans_cell_variants(const RgbImage& img_rgb) {
  std::vector<cv::Mat> channels;
  cv::split(img_rgb, channels);
  cv::Mat maximum = channels.at(0).clone();
  for (std::size_t i = 1; i < channels.size(); ++i) cv::max(maximum, channels[i], maximum);
  cv::Mat gray;
  cv::cvtColor(img_rgb, gray, cv::COLOR_RGB2GRAY);
  std::vector<cv::Mat> out;
  for (const cv::Mat& base : {maximum, gray}) {
    cv::Mat big;
    cv::resize(base, big, cv::Size(), TRANS_CELL_SCALE, TRANS_CELL_SCALE, cv::INTER_CUBIC);
    cv::Mat otsu, fixed;
    cv::threshold(big, otsu, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    cv::threshold(big, fixed, 110, 255, cv::THRESH_BINARY_INV);
    out.push_back(otsu);
    out.push_back(fixed);
  }
  return out;
}

std::vector<std::string> UIController::_read_trans_cell(const ScreenRegion& region, const CellDone& done) {
  if (!ocr_available_) return {};
  const auto shot = capture(region, "trans_cell");
  if (!shot || shot->image.empty()) return {};
  std::vector<std::string> readings;
  for (const cv::Mat& variant : _trans_cell_variants(shot->image)) {
    const std::string reading = text::strip(ocr_engine().text(variant, "--psm 7"));
    if (reading.empty()) continue;
    readings.push_back(reading);
    if (done && done(reading)) break;
  }
  return readings;
}

std::optional<std::string> UIController::_trans_type(const std::string& text) {
  const std::string word = without_spaces(normalize(text));
  if (word.empty()) return std::nullopt;
  if (starts_with(word, "buy") || starts_with(word, "buv")) return "buy";
  if (starts_with(word, "sell") || starts_with(word, "setl") || starts_with(word, "seli")) return "sell";
  const double b = text::similarity_ratio(word, "buying");
  const double s = text::similarity_ratio(word, "selling");
  if (std::max(b, s) < 0.7) return std::nullopt;
  return b > s ? "buy" : "sell";
}

double UIController::_trans_name_score(const std::string& target, const std::string& text) {
  OcrLine line;
  line.text = text;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t begin = text.find_first_not_of(" \t\r\n\f\v", start);
    if (begin == std::string::npos) break;
    std::size_t end = text.find_first_of(" \t\r\n\f\v", begin);
    if (end == std::string::npos) end = text.size();
    line.words.push_back(OcrWord{text.substr(begin, end - begin), 0, 0, 0, 0});
    start = end;
  }
  return _strict_row_score(target, line).score;
}

std::vector<MatchHit> UIController::_trans_cancel_buttons() {
  const auto slot = tab_slot("home.png");
  if (!slot) return {};
  const auto& col = TRANS_CANCEL_COLUMN;
  return find_all_elements("cancel.png", TRANS_CANCEL_CONFIDENCE,
                           ScreenRegion{slot->x + col[0], slot->y + col[1], col[2], col[3]});
}

UIController::TypeVerdict UIController::_trans_type_by_template(const ScreenRegion& region) {
  const auto shot = capture(region, "trans_type");
  if (!shot || shot->image.empty()) return {};
  cv::Mat gray;
  cv::cvtColor(shot->image, gray, cv::COLOR_RGB2GRAY);
  const double scale = matching_.locked_scale.value_or(match_profile_.scale);
  std::array<double, 2> scores{0.0, 0.0};
  for (std::size_t i = 0; i < TRANS_TYPE_TEMPLATES.size(); ++i) {
    const auto templ = _load_template(TRANS_TYPE_TEMPLATES[i].second);
    if (!templ) return {};
    if (const auto match = _match_one(*templ, gray, scale)) scores[i] = match->score;
  }
  TypeVerdict verdict{std::nullopt, scores[0], scores[1]};
  const double high = std::max(scores[0], scores[1]);
  const double low = std::min(scores[0], scores[1]);
  if (high >= TRANS_TYPE_MIN_SCORE && high - low >= TRANS_TYPE_MIN_MARGIN) {
    verdict.type = scores[0] > scores[1] ? "buy" : "sell";
  }
  return verdict;
}

UIController::RowSide UIController::_trans_row_side(const ScreenRegion& region) {
  const TypeVerdict t = _trans_type_by_template(region);
  const std::vector<std::string> readings = _read_trans_cell(region);
  bool voted_buy = false, voted_sell = false;
  for (const std::string& reading : readings) {
    const auto vote = _trans_type(reading);
    voted_buy |= vote == "buy";
    voted_sell |= vote == "sell";
  }
  std::vector<std::string> quoted;
  for (const std::string& reading : readings) quoted.push_back(pyval::repr(reading));
  RowSide side;
  side.detail = fmt::format("template buy {:.2f}/sell {:.2f}, ocr [{}]", t.buy_score, t.sell_score,
                            fmt::join(quoted, ", "));
  if (voted_buy && voted_sell) return side;
  std::optional<std::string> o;
  if (voted_buy) o = "buy";
  if (voted_sell) o = "sell";
  if (t.type && o && *t.type != *o) return side;
  side.type = t.type ? t.type : o;
  side.confirmed = t.type.has_value() && o.has_value();
  return side;
}

std::vector<TransactionRow> UIController::transaction_rows(const std::optional<std::string>& item_name,
                                                           const std::optional<std::string>& side) {
  const auto slot = tab_slot("home.png");
  if (!slot) return {};
  const int sx = slot->x;
  std::optional<std::string> target;
  if (item_name && !item_name->empty()) target = normalize(*item_name);
  auto cell = [&](const Offset& span, int y) {
    return ScreenRegion{sx + span.first, y - TRANS_ROW_HALF_HEIGHT, span.second - span.first,
                        2 * TRANS_ROW_HALF_HEIGHT};
  };
  std::vector<TransactionRow> rows;
  for (const MatchHit& button : _trans_cancel_buttons()) {
    TransactionRow row;
    row.y = button.center.y;
    row.cancel = button.center;
    RowSide kind = _trans_row_side(cell(TRANS_TYPE_CELL, row.y));
    row.type = kind.type;
    row.confirmed = kind.confirmed;
    row.type_detail = std::move(kind.detail);
    if (side && row.confirmed && row.type != side && !target) {
      rows.push_back(std::move(row));
      continue;
    }
    const ScreenRegion name_cell = cell(TRANS_NAME_CELL, row.y);
    if (target) {
      row.readings = _read_trans_cell(
          name_cell, [&](const std::string& text) { return _trans_name_score(*target, text) >= 1.0; });
      bool chosen = false;
      for (const std::string& reading : row.readings) {
        const double score = _trans_name_score(*target, reading);
        if (!chosen || score > row.score || (score == row.score && reading > row.name)) {
          chosen = true;
          row.score = score;
          row.name = reading;
        }
      }
      if (row.score == 0.0 && !row.readings.empty()) {
        // The most frequent reading, the earliest of equally frequent ones.
        std::size_t best_count = 0;
        for (const std::string& reading : row.readings) {
          const auto n = static_cast<std::size_t>(std::count(row.readings.begin(), row.readings.end(), reading));
          if (n > best_count) {
            best_count = n;
            row.name = reading;
          }
        }
      }
    } else {
      row.readings = _read_trans_cell(name_cell, [](const std::string& reading) { return text::to_u32(reading).size() > 2; });
      if (!row.readings.empty()) row.name = row.readings.front();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<TransactionRow> UIController::wait_for_transaction_rows(const std::optional<std::string>& item_name,
                                                                    const std::optional<std::string>& side,
                                                                    double timeout, double poll) {
  const double deadline = clock()->monotonic() + timeout;
  while (true) {
    std::vector<TransactionRow> rows = transaction_rows(item_name, side);
    for (const TransactionRow& row : rows) {
      // A row of unsettled type never ends the wait, however well it reads.
      if (row.score > 0.0 && row.type && row.type == side) return rows;
    }
    if (clock()->monotonic() >= deadline) return rows;
    _pause(poll);
  }
}

// ---- the two-click Cancel and Confirm ------------------------------------------------

ConfirmState UIController::_confirm_state(int x, int y, const std::string& confirm_template) {
  const ScreenRegion box{x - 60, y - 20, 120, 40};
  const auto conf = _match_detail(confirm_template, box);
  const auto canc = _match_detail("cancel.png", box);
  const double cs = conf ? conf->score : 0.0;
  const double ks = canc ? canc->score : 0.0;
  if (cs >= CONFIRM_ARMED_SCORE && cs - ks >= CONFIRM_ARMED_MARGIN) return {"armed", conf->center, cs, ks};
  if (ks >= 0.8 && ks >= cs) return {"plain", canc->center, cs, ks};
  return {std::nullopt, std::nullopt, cs, ks};
}

bool UIController::cancel_order_at(const ScreenPoint& coords, const std::string& confirm_template,
                                   double confirm_timeout, double poll, int attempts) {
  const int x = coords.x, y = coords.y;
  if (!_load_template(confirm_template)) {
    print_line("No confirm.png template; clicking the cancel button twice.");
    if (!safe_click(x, y, 1, 0.15, 0.3, "cancel")) return false;
    _pause(0.8);
    return safe_click(x, y, 1, 0.15, 0.3, "confirm");
  }
  std::optional<ConfirmState> face;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (!safe_click(x, y, 1, 0.15, 0.3, "cancel")) return false;
    const double deadline = clock()->monotonic() + confirm_timeout;
    face.reset();
    while (clock()->monotonic() < deadline) {
      _pause(poll);
      face = _confirm_state(x, y, confirm_template);
      if (face->state == "armed") {
        print_line(fmt::format("Cancel armed (confirm {:.2f} vs cancel {:.2f}); confirming at ({}, {})",
                               face->confirm_score, face->cancel_score, face->center->x, face->center->y));
        _pause(0.2);
        return safe_click(face->center->x, face->center->y, 1, 0.15, 0.3, "confirm");
      }
    }
    if (!face || face->state != "plain" || attempt == attempts) break;
    print_line(fmt::format("Cancel button did not arm (confirm {:.2f}, cancel {:.2f}); clicking it again (attempt "
                           "{}/{}).",
                           face->confirm_score, face->cancel_score, attempt + 1, attempts));
  }
  print_line(fmt::format(
      "Confirm button never appeared at ({}, {}) (confirm {:.2f}, cancel {:.2f}); cancellation not completed.", x, y,
      face ? face->confirm_score : 0.0, face ? face->cancel_score : 0.0));
  return false;
}

// ---- cancelling a buy order -----------------------------------------------------------

void UIController::_dump_transactions(const std::string& label) {
  const auto slot = tab_slot("home.png");
  if (!slot) return;
  const auto& rows = TRANS_ROWS_REGION;
  const auto shot =
      capture(ScreenRegion{slot->x + rows[0], slot->y + rows[1], rows[2] + 40, rows[3]}, "trans_dump");
  if (!shot) return;
  if (const auto name = _save_diag("trans_" + label, shot->image, 5)) {
    print_line("Saved the transactions list to data/_diag/" + *name);
  }
}

bool UIController::_cancel_filtered_row(const std::string& item_name, const std::string& side,
                                        std::int64_t price_copper, std::int64_t expected) {
  cancel_alarm = false;
  const std::string item = pyval::repr(item_name);
  const std::string other_type = side == "buy" ? "sell" : "buy";
  const std::string other_order = side == "buy" ? "listing" : "buy order";
  const std::vector<TransactionRow> rows = wait_for_transaction_rows(item_name, side);
  const RowSets before = row_sets(rows, side);
  if (!before.unsure.empty()) {
    print_line(fmt::format(
        "A {} row's Buying/Selling type could not be confirmed; it might be the {} order, so nothing is cancelled. "
        "Rows read:",
        item, other_type));
    print_rows(rows);
    _dump_transactions("type_unsure");
    return false;
  }
  if (static_cast<std::int64_t>(before.matches.size()) != expected) {
    print_line(fmt::format("Expected {} confirmed {} {} row(s), found {}; not cancelling anything. Rows read:",
                           expected, item, side, before.matches.size()));
    print_rows(rows);
    if (rows.empty()) print_line("   (no Cancel buttons visible - did the search return nothing?)");
    _dump_transactions("nomatch");
    return false;
  }
  const TransactionRow& chosen = *before.matches.front();
  if (!before.other.empty()) {
    print_line(fmt::format("Note: {} also has {} {}(s) on screen; cancelling only the confirmed {} row.", item,
                           before.other.size(), other_order, side));
  }
  print_line(fmt::format("Cancelling {} order for {} at {} (row y={}, read as {}, score {:.2f}, type confirmed: {})",
                         side, item, _copper_text(price_copper), chosen.y, pyval::repr(chosen.name), chosen.score,
                         chosen.type_detail));
  if (!cancel_order_at(chosen.cancel)) {
    _dump_transactions("confirm_failed");
    return false;
  }
  park_mouse();
  // Near-named rows of the side (the player's "Blue Lanterns" beside the
  // bot's "Blue Lantern") stay on the list: the cancel shows as one row fewer
  // than the exact and near rows together. A row whose name was not read may
  // be the order itself, so it counts as standing: only a row positively
  // gone is a done cancel.
  const std::int64_t standing = expected + before.near_side + before.unread;
  const double deadline = clock()->monotonic() + 5.0;
  while (true) {
    _pause(0.8);
    // Without the tab's place the list cannot be read: such a look says
    // nothing about the row.
    const bool readable = tab_slot("home.png").has_value();
    const RowSets look = row_sets(readable ? transaction_rows(item_name, side) : std::vector<TransactionRow>{}, side);
    if (!readable) {
      if (clock()->monotonic() < deadline) continue;
      cancel_alarm = true;
      print_line(fmt::format("Could not read the transactions list after confirming the cancel of {}; the order "
                             "counts as standing. Stopping cancels for this pass.",
                             item));
      _dump_transactions("still_listed");
      return false;
    }
    if (look.other.size() < before.other.size()) {
      cancel_alarm = true;
      print_line(fmt::format(
          "ALARM: a {} {} disappeared together with the cancel ({} before, {} after). Stopping cancels for this "
          "pass.",
          item, other_order, before.other.size(), look.other.size()));
      _dump_transactions("alarm_other_side");
      return false;
    }
    if (look.side_rows + look.unread < standing) {
      print_line(fmt::format("{} {} order cancelled.", item, side));
      return true;
    }
    if (clock()->monotonic() >= deadline) {
      print_line(fmt::format("The {} row is still listed after confirming the cancel.", item));
      _dump_transactions("still_listed");
      return false;
    }
  }
}

bool UIController::cancel_transaction(const std::string& item_name, const std::string& side,
                                      std::int64_t price_copper, std::int64_t same_side_orders, bool all_ours) {
  const std::string item = pyval::repr(item_name);
  if (side != "buy") {
    print_line(fmt::format(
        "Refusing to cancel a {} order for {}: only buy orders are ever cancelled (a listing's 5% fee is lost).",
        pyval::repr(side), item));
    return false;
  }
  if (!(same_side_orders == 1 || (all_ours && same_side_orders > 1))) {
    print_line(fmt::format(
        "The API lists {} {} {} orders and not all are the bot's; they cannot be told apart on screen, so not "
        "cancelling.",
        same_side_orders, item, side));
    return false;
  }
  if (!is_tab_active("mytrans.png")) {
    print_line(fmt::format("My Transactions is not the tab showing; not cancelling {} this pass.", item));
    return false;
  }
  if (!search_transactions(item_name, std::string("buy"))) return false;

  // The query stays in the game's field until cleared, however this ends;
  // after a freeze no input may be sent at all.
  auto clean_up = [&] {
    if (!watch_.tripped) clear_transactions_search();
  };
  bool result = false;
  try {
    if (same_side_orders == 1) {
      result = _cancel_filtered_row(item_name, side, price_copper);
    } else {
      const std::int64_t n = same_side_orders;
      print_line(fmt::format("{} has {} {} orders, all placed by the bot; cancelling all {}.", item, n, side, n));
      result = true;
      for (std::int64_t k = n; k >= 1; --k) {
        if (!_cancel_filtered_row(item_name, side, price_copper, k)) {
          if (k < n) print_line(fmt::format("Stopped with {} of the {} {} orders still standing.", k, n, item));
          result = false;
          break;
        }
      }
    }
  } catch (...) {
    clean_up();
    throw;
  }
  clean_up();
  return result;
}

}  // namespace coinwick
