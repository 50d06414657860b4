// The store core: the default table, loading, saving, get and set.

#include "state/state_controller.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/errors.h"
#include "common/files.h"
#include "common/json_io.h"
#include "state/state_values.h"

namespace coinwick {

namespace {

// Builds the reprice totals from the per-order counts of buy orders, for
// files written before the totals were kept.
Json totals_from_counts(const Json& counts) {
  Json totals = Json::object();
  for (const auto& [key, count] : counts.items()) {
    if (key.rfind("buy:", 0) != 0) continue;
    totals[key.substr(4)] = count;
  }
  return totals;
}

}  // namespace

std::string side_key(const std::string& side, const std::string& name) {
  return side + ":" + name;
}

Json StateController::default_state() {
  Json s = Json::object();
  s["active_tab"] = nullptr;
  s["searchbox_coords"] = nullptr;
  s["searchbox_offset"] = nullptr;
  s["rotation"] = Json::array();
  s["rotation_scraped_at"] = nullptr;
  s["verified_items"] = Json::array();
  s["invalid_items"] = Json::array();
  s["pending_sells"] = Json::array();
  s["collected_items"] = Json::object();
  s["inventory_synced_at"] = nullptr;
  s["bot_orders"] = Json::array();
  s["buy_costs"] = Json::object();
  s["reprice_counts"] = Json::object();
  s["reprice_totals"] = Json::object();
  s["pending_sell_attempts"] = Json::object();
  s["active_orders"] = Json::array();
  s["active_orders_added_at"] = Json::object();
  s["active_orders_synced_at"] = nullptr;
  s["last_item"] = nullptr;
  Json tally = Json::object();
  tally["spent"] = 0;
  tally["earned"] = 0;
  s["money_tally"] = std::move(tally);
  s["tally_watch"] = Json::array();
  s["tally_seen_ids"] = Json::array();
  s["tally_start"] = nullptr;
  s["tally_backfilled"] = false;
  s["open_listing_fees"] = 0;
  s["last_take_all"] = nullptr;
  s["recent_take_alls"] = Json::array();
  s["item_cooldowns"] = Json::object();
  s["tab_ends"] = nullptr;
  s["success_spots"] = Json::array();
  s["blacklist"] = Json::object();
  s["bid_since"] = Json::object();
  s["order_tiers"] = Json::object();
  s["collected_at"] = Json::object();
  s["pending_relists"] = Json::object();
  s["bag_check"] = nullptr;
  s["coin_moved_at"] = nullptr;
  return s;
}

StateController::StateController(std::filesystem::path data_dir, std::shared_ptr<Clock> clock,
                                 const std::string& filename, LinePrinter print)
    : path_(std::move(data_dir) / filename),
      clock_(std::move(clock)),
      print_(print ? std::move(print) : LinePrinter(print_line)),
      state_(default_state()),
      seen_file_(path_) {
  seen_.assign(state_.at(TALLY_SEEN_IDS_KEY));
  state_[TALLY_SEEN_IDS_KEY] = nullptr;
  load();
}

const Json& StateController::state() const {
  state_copy_ = state_;
  state_copy_[TALLY_SEEN_IDS_KEY] = seen_.to_json();
  state_copy_.erase(TALLY_SEEN_FILE_KEY);
  return state_copy_;
}

const Json& StateController::load() {
  seen_text_.reset();
  seen_place_ = SeenPlace{};
  state_.erase(TALLY_SEEN_FILE_KEY);
  std::error_code ec;
  auto status = std::filesystem::symlink_status(path_, ec);
  if (status.type() == std::filesystem::file_type::not_found) return state();

  // A read that fails (no free descriptors, an I/O error, no permission)
  // says nothing about the content: the file stays where it is and the load
  // fails, since starting on empty state would make the next save drop the
  // bot's orders and tally for good.
  std::string bytes;
  try {
    bytes = read_file_or_throw(path_);
  } catch (const IoError& e) {
    throw IoError(fmt::format("could not read {} ({}); it was left as it is and nothing was loaded",
                              path_.string(), e.what()));
  }

  Json loaded;
  try {
    loaded = parse_json(bytes);
    if (!loaded.is_object()) {
      throw ParseError(fmt::format("the file holds a JSON {}, not an object", loaded.type_name()));
    }
  } catch (const std::exception& e) {
    // A file we cannot read still holds the bot's orders, tally and relists:
    // keep it out of the way of the next save instead of overwriting it.
    std::string line =
        fmt::format("WARNING: could not read {} ({}); starting with fresh state.", path_.string(),
                    e.what());
    if (auto moved = move_aside_unreadable(path_)) {
      line += fmt::format(" The unreadable file was moved to {}.", moved->string());
      // Its older seen keys go with it: the next save starts a file anew.
      if (std::filesystem::exists(seen_file_.path(), ec)) (void)move_aside_unreadable(seen_file_.path());
    } else {
      line += " It could not be moved aside, so the next save will replace it.";
    }
    print_(line);
    return state();
  }

  // The older seen keys first, from their own file: the list begins with them.
  Json seen = Json::array();
  const auto listed = loaded.find(TALLY_SEEN_IDS_KEY);
  const auto mark_value = loaded.find(TALLY_SEEN_FILE_KEY);
  const std::optional<SeenFileMark> mark =
      mark_value == loaded.end() ? std::nullopt : SeenFileMark::from_json(*mark_value);
  if (mark_value != loaded.end() && (listed == loaded.end() || listed->is_array())) {
    SeenKeysFile::Read read;
    try {
      read = seen_file_.read(mark);
    } catch (const IoError& e) {
      throw IoError(fmt::format("could not read {} ({}); it was left as it is and nothing was loaded",
                                seen_file_.path().string(), e.what()));
    }
    if (read.whole) {
      print_(fmt::format("WARNING: {} does not hold the seen transaction keys {} says it does; each of the {} it "
                         "holds counts as seen.",
                         seen_file_.path().string(), path_.string(), read.elements.size()));
    }
    seen_place_.listed = read.elements.size();
    seen_place_.saved = mark;
    seen_place_.mark = mark;
    // A file read whole is not what the mark says: the next save keeps
    // every key in the state file.
    seen_place_.matches = !read.whole;
    seen = std::move(read.elements);
  } else if (mark_value != loaded.end()) {
    seen_place_.saved = mark;
    seen_place_.mark = mark;
    seen_place_.matches = false;
  }
  if (listed != loaded.end()) {
    if (listed->is_array()) {
      auto& elements = seen.get_ref<Json::array_t&>();
      elements.insert(elements.end(), listed->begin(), listed->end());
    } else if (seen.empty()) {
      seen = *listed;
    }
  }
  if (listed != loaded.end() || !seen.empty()) seen_.assign(seen);

  for (const auto& [key, value] : loaded.items()) {
    auto it = state_.find(key);
    if (key == TALLY_SEEN_IDS_KEY || key == TALLY_SEEN_FILE_KEY) {
      continue;
    } else if (it != state_.end()) {
      *it = value;
    } else if ((key == PENDING_PLACEMENTS_KEY || key == TALLY_SEEN_AT_KEY || key == UNBOOKED_BUYS_KEY) &&
               value.is_array() && !value.empty()) {
      // Present only while a placement waits to be booked, after every
      // key of the table.
      state_[key] = value;
    } else if (key == TALLY_READ_AT_KEY && value.is_number()) {
      // Saved with the claims of the read it dates: a placement missed
      // before it need not wait for another read after a restart.
      state_[key] = value;
    }
  }

  Json& totals = state_["reprice_totals"];
  const Json& counts = state_["reprice_counts"];
  bool totals_empty = totals.is_null() || (totals.is_object() && totals.empty());
  if (totals_empty && counts.is_object() && !counts.empty()) {
    totals = totals_from_counts(counts);
    unsaved_ = true;
  }
  return state();
}

void StateController::save() {
  // Until the file is written, what memory holds is ahead of it.
  unsaved_ = true;
  if (held_saves_ > 0) return;
  std::error_code ec;
  auto folder = path_.parent_path();
  if (!folder.empty()) {
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      throw IoError(fmt::format("could not create the folder {} ({})", folder.string(),
                                ec.message()));
    }
  }
  place_seen_keys();
  const JsonStyle style = JsonStyle::indent2_ascii();
  const std::size_t from = seen_place_.listed;
  const std::string text = dump_json_object(state_, style, [&](const std::string& key) -> const std::string* {
    for (std::size_t i = 0; i < RENDER_KEPT_KEYS.size(); ++i) {
      if (key != RENDER_KEPT_KEYS[i]) continue;
      const Json& value = state_.at(key);
      std::optional<RenderedMember>& kept = member_text_[i];
      if (kept && state_values::same_value(kept->value, value)) {
        ++render_counts_.reused;
      } else {
        kept = RenderedMember{value, dump_json_member(value, style)};
        ++render_counts_.rendered;
      }
      return &kept->text;
    }
    if (key != TALLY_SEEN_IDS_KEY) return nullptr;
    if (!seen_text_ || seen_text_->version != seen_.version() || seen_text_->from != from) {
      seen_text_ = RenderedSeen{dump_json_member(seen_.to_json(from), style), seen_.version(), from};
    }
    return &seen_text_->text;
  });
  atomic_write(path_, text);
  seen_place_.saved = seen_place_.mark;
  unsaved_ = false;
}

void StateController::place_seen_keys() {
  SeenPlace& place = seen_place_;
  if (!place.matches) {
    place.mark.reset();
    place.listed = 0;
    place.matches = true;
  }
  const std::size_t size = seen_.size();
  try {
    // The state file on disk has the file as it stands (its trimmed keys
    // at most fewer).
    const bool saved_as_is = place.mark && place.saved && place.saved->lines == place.mark->lines &&
                             place.saved->bytes == place.mark->bytes;
    if (saved_as_is && place.mark->skip >= TALLY_SEEN_IN_STATE && 2 * place.mark->skip >= place.mark->lines) {
      // Half the file is keys trimmed since: it is written again without them.
      place.mark = seen_file_.rewrite(seen_.to_json(0, place.listed));
    } else if (size - place.listed > 2 * TALLY_SEEN_IN_STATE && (place.mark || !place.saved)) {
      const std::size_t upto = size - TALLY_SEEN_IN_STATE;
      place.mark = place.mark ? seen_file_.append(*place.mark, seen_.to_json(place.listed, upto))
                              : seen_file_.rewrite(seen_.to_json(0, upto));
      place.listed = upto;
    }
  } catch (const IoError& e) {
    // Nothing moved: this save keeps the keys in the state file.
    print_(fmt::format("Could not write {} ({}); the seen transaction keys stay in {}.", seen_file_.path().string(),
                       e.what(), path_.string()));
  }
  if (place.mark) {
    state_[TALLY_SEEN_FILE_KEY] = place.mark->to_json();
  } else {
    state_.erase(TALLY_SEEN_FILE_KEY);
  }
}

void StateController::drop_seen_front(std::size_t count) {
  seen_.drop_front(count);
  const std::size_t from_file = std::min(count, seen_place_.listed);
  seen_place_.listed -= from_file;
  if (seen_place_.mark) seen_place_.mark->skip += from_file;
}

void StateController::in_one_save(const std::function<void()>& steps) {
  ++held_saves_;
  try {
    steps();
  } catch (...) {
    if (--held_saves_ == 0 && unsaved_) save();
    throw;
  }
  if (--held_saves_ == 0 && unsaved_) save();
}

Json StateController::get(const std::string& key, const Json& default_value) const {
  if (key == TALLY_SEEN_IDS_KEY) return seen_.to_json();
  auto it = state_.find(key);
  if (it == state_.end()) return default_value;
  return *it;
}

void StateController::set(const std::string& key, Json value) {
  // Every save rewrites the whole file with two fsyncs, and callers store
  // what they already hold many times a cycle: an unchanged value writes
  // nothing, unless something else in memory still waits for its save.
  if (key == TALLY_SEEN_IDS_KEY) {
    if (!unsaved_ && state_values::same_value(seen_.to_json(), value)) return;
    seen_.assign(value);
    seen_place_.matches = false;
    save();
    return;
  }
  auto it = state_.find(key);
  if (it != state_.end() && !unsaved_ && state_values::same_value(*it, value)) return;
  state_[key] = std::move(value);
  save();
}

Json& StateController::array_at(const std::string& key) {
  Json& value = state_[key];
  if (!value.is_array()) value = Json::array();
  return value;
}

Json& StateController::object_at(const std::string& key) {
  Json& value = state_[key];
  if (!value.is_object()) value = Json::object();
  return value;
}

const Json& StateController::array_view(const std::string& key) const {
  static const Json empty = Json::array();
  auto it = state_.find(key);
  if (it == state_.end() || !it->is_array()) return empty;
  return *it;
}

const Json& StateController::object_view(const std::string& key) const {
  static const Json empty = Json::object();
  auto it = state_.find(key);
  if (it == state_.end() || !it->is_object()) return empty;
  return *it;
}

}  // namespace coinwick
