// DataController: units per item in the played character's bags (or every
// character's) and the account's shared slots, read in parallel.

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "common/errors.h"
#include "common/pyval.h"
#include "common/signal_stack.h"
#include "common/text.h"
#include "market/data_controller.h"
#include "market/data_values.h"

namespace coinwick {

using data_values::add_units;
using data_values::name_key;
using data_values::whole_number;

namespace {

constexpr std::size_t kMaxBagWorkers = 8;
constexpr double kSlowReadSeconds = 10;

// The inventory path of a character. The name may come from shared memory,
// which any local program can write, so it must not be able to change the
// path: everything outside the unreserved set is percent-encoded (a "/"
// included), and the dot segments, which encoding leaves as they are, are
// refused.
std::optional<std::string> inventory_path(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return "characters/" + url_encode(name) + "/inventory";
}

}  // namespace

std::optional<ItemCounts> DataController::get_bag_counts(
    const std::optional<std::vector<std::string>>& names, std::optional<double> max_age) {
  const double age = max_age.value_or(BAG_CACHE_SECONDS);
  ItemCounts counts;
  if (bags_.last && services_.clock->monotonic() - bags_.last->first <= age) {
    counts = bags_.last->second;
  } else {
    auto read = _read_all_bags();
    if (!read) return std::nullopt;
    bags_.last = std::make_pair(services_.clock->monotonic(), *read);
    counts = std::move(*read);
  }
  if (!names || names->empty()) return counts;
  std::vector<std::string> wanted;
  for (const auto& name : *names) wanted.push_back(name_key(name));
  ItemCounts filtered;
  for (const auto& [name, units] : counts) {
    if (std::find(wanted.begin(), wanted.end(), name_key(name)) != wanted.end()) {
      filtered.emplace_back(name, units);
    }
  }
  return filtered;
}

std::optional<ItemCounts> DataController::_read_all_bags() { return read_bags(true); }

std::optional<std::vector<std::optional<Json>>> DataController::_call_api_parallel(
    const std::vector<std::optional<std::string>>& endpoints) {
  std::vector<std::optional<Json>> answers(endpoints.size());
  std::vector<std::exception_ptr> errors(endpoints.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> abandoned{false};
  auto work = [&] {
    give_thread_signal_stack();
    for (std::size_t i = next++; i < endpoints.size() && !abandoned && !services_.stop_requested(); i = next++) {
      try {
        if (endpoints[i]) answers[i] = _call_api(*endpoints[i]);
      } catch (...) {
        // Kept for the calling thread, which raises it once every worker is done.
        errors[i] = std::current_exception();
      }
    }
  };
  const std::size_t count = std::min(kMaxBagWorkers, endpoints.size());
  std::vector<std::thread> workers;
  workers.reserve(count);
  std::optional<std::string> start_failure;
  for (std::size_t i = 0; i < count; ++i) {
    try {
      workers.push_back(services_.start_thread ? services_.start_thread(work) : std::thread(work));
    } catch (const std::exception& error) {
      // The workers already started still use this frame: they are told to
      // stop and joined before the read fails.
      start_failure = error.what();
      abandoned = true;
      break;
    }
  }
  for (auto& worker : workers) {
    if (worker.joinable()) worker.join();
  }
  for (const auto& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  // Workers that noticed a stop left their reads undone.
  if (services_.stop_requested()) throw BotStopped("a stop was requested during the inventory read");
  if (start_failure) {
    print("Could not start the inventory readers (" + *start_failure + "); inventory not checked.");
    return std::nullopt;
  }
  return answers;
}

std::optional<ItemCounts> DataController::read_bags(bool may_fall_back) {
  const double start = services_.clock->monotonic();
  const std::optional<std::string> played = current_character();

  std::vector<std::string> characters;
  if (played) {
    characters = {*played};
  } else {
    if (!bags_.characters || services_.clock->monotonic() - bags_.characters->first > CHARACTER_LIST_SECONDS) {
      const auto list = _call_api("characters");
      if (!list || !list->is_array()) {
        print("Could not list characters; inventory not checked.");
        return std::nullopt;
      }
      std::vector<std::string> names;
      for (const auto& name : *list) {
        if (name.is_string()) names.push_back(name.get<std::string>());
      }
      bags_.characters = std::make_pair(services_.clock->monotonic(), std::move(names));
    }
    characters = bags_.characters->second;
    if (!bags_.warned_all_chars) {
      bags_.warned_all_chars = true;
      print("Could not tell which character is being played (the game's MumbleLink, or "
            "\"character_name\" in config.json); reading every character's bags.");
    }
  }

  std::vector<std::optional<std::string>> endpoints;
  for (const auto& name : characters) {
    endpoints.push_back(inventory_path(name));
    if (!endpoints.back()) {
      print("Refusing to ask for the bags of " + pyval::repr(name) +
            ": that is not a character name the web API can be asked about.");
    }
  }
  endpoints.emplace_back("account/inventory");
  const auto read = _call_api_parallel(endpoints);
  if (!read) return std::nullopt;
  const std::vector<std::optional<Json>>& answers = *read;

  std::vector<Json> slots;
  auto take_slots = [&slots](const Json& list) {
    if (!list.is_array()) return;
    for (const auto& slot : list) {
      if (slot.is_object()) slots.push_back(slot);
    }
  };
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const std::string& name = characters[i];
    const std::optional<Json>& answer = answers[i];
    if (!answer) {
      if (played && may_fall_back) {
        print("Could not read the bags of '" + name +
              "' (the character being played); reading every character instead.");
        character_.decided = std::make_pair(services_.clock->monotonic(), std::optional<std::string>());
        Json settings = config;
        settings["character_name"] = nullptr;
        config = std::move(settings);
        return read_bags(false);
      }
      print("Could not read " + name + "'s bags; inventory not checked.");
      return std::nullopt;
    }
    const Json bags = answer->is_object() ? answer->value("bags", Json()) : Json();
    if (!bags.is_array()) continue;
    for (const auto& bag : bags) {
      if (bag.is_object()) take_slots(bag.value("inventory", Json()));
    }
  }
  if (const auto& shared = answers.back()) take_slots(*shared);

  std::vector<int64_t> ids;
  for (const auto& slot : slots) {
    if (const auto id = pyval::as_int(slot.value("id", Json()))) ids.push_back(*id);
  }
  bool names_complete = true;
  const auto names = _item_names(ids, names_complete);
  if (!names_complete) {
    // Counts short of the unnamed items would read as items that left the bags.
    print("Could not look up the names of the items in the bags; inventory not checked.");
    return std::nullopt;
  }

  ItemCounts totals;
  for (const auto& slot : slots) {
    const auto id = pyval::as_int(slot.value("id", Json()));
    if (!id) continue;
    const auto name = names.find(*id);
    if (name == names.end() || !name->second) continue;
    // A count out of the 64-bit range is no count.
    const int64_t count = whole_number(slot.value("count", Json())).value_or(0);
    const int64_t units = count != 0 ? count : 1;
    add_units(totals, *name->second, units);
  }

  const double took = services_.clock->monotonic() - start;
  if (took > kSlowReadSeconds) {
    print("Inventory read took " + std::to_string(pyval::round_half_even_int(took)) + "s (" +
          std::to_string(characters.size()) + " character(s)).");
  }
  return totals;
}

}  // namespace coinwick
