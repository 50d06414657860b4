// DataController: item sourcing. Candidate items from the gw2tp search
// page, the user's item-list files and gw2bltc search links, list names
// resolved to item ids, and the item rotation that the buy cycle walks.

#include <algorithm>
#include <cmath>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "common/errors.h"
#include "common/files.h"
#include "common/pyval.h"
#include "common/text.h"
#include "market/data_controller.h"
#include "market/data_values.h"
#include "market/html_links.h"
#include "state/state_controller.h"

namespace coinwick {

using data_values::int_setting;
using data_values::join_ids;
using data_values::name_key;

namespace {

// The most liquid-search pages one scrape reads (50 items a page).
constexpr int64_t kMaxLiquidPages = 20;

std::string without_final_slash(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// A value as text: strings as they are, anything else as its JSON.
std::string value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_float()) return pyval::float_text(value.get<double>());
  return dump_json(value);
}

bool is_line_break(char32_t c) {
  switch (c) {
    case U'\n': case U'\r': case U'\v': case U'\f': case U'\x1c': case U'\x1d': case U'\x1e':
    case U'\x85': case U'\u2028': case U'\u2029':
      return true;
    default:
      return false;
  }
}

// Lines split at every line break: LF, CR LF, CR and the other Unicode ones.
std::vector<std::string> split_all_lines(const std::string& utf8) {
  const std::u32string points = text::to_u32(utf8);
  std::vector<std::string> lines;
  std::u32string current;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const char32_t c = points[i];
    if (!is_line_break(c)) {
      current += c;
      continue;
    }
    lines.push_back(text::to_utf8(current));
    current.clear();
    if (c == U'\r' && i + 1 < points.size() && points[i + 1] == U'\n') ++i;
  }
  if (!current.empty()) lines.push_back(text::to_utf8(current));
  return lines;
}

std::string first_code_points(const std::string& utf8, std::size_t count) {
  const std::u32string points = text::to_u32(utf8);
  return text::to_utf8(points.substr(0, std::min(count, points.size())));
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

using text::join;

// Links, hrefs and addresses come from downloaded pages and the user's own
// files, so they are scanned by hand: a regular-expression engine recurses
// once per character that "\d+" or "\S*" runs over, and a long enough text
// overflows the stack.

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The run of digits at `at` as an item id; none without a digit there or
// when the run is too long for one.
std::optional<int64_t> id_at(std::string_view href, size_t at) {
  size_t end = at;
  while (end < href.size() && is_digit(href[end])) ++end;
  if (end == at) return std::nullopt;
  return pyval::parse_int(href.substr(at, end - at));
}

// GW2TP_ITEM_HREF at the start of `href`: "/item/" and the id's digits.
std::optional<int64_t> gw2tp_href_item_id(std::string_view href) {
  constexpr std::string_view PATH = "/item/";
  if (!href.starts_with(PATH)) return std::nullopt;
  return id_at(href, PATH.size());
}

// BLTC_ITEM_HREF at the start of `href`: "/", two small letters (the site's
// language), "/item/" and the id's digits.
std::optional<int64_t> bltc_href_item_id(std::string_view href) {
  constexpr std::string_view PATH = "/item/";
  if (href.size() < 3 || href[0] != '/' || href[1] < 'a' || href[1] > 'z' || href[2] < 'a' || href[2] > 'z') {
    return std::nullopt;
  }
  if (href.substr(3, PATH.size()) != PATH) return std::nullopt;
  return id_at(href, 3 + PATH.size());
}

}  // namespace

const HeaderList DataController::GW2TP_HEADERS = {
    {"User-Agent",
     "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/91.0.4472.124 Safari/537.36"}};

const std::string DataController::LISTS_README =
    "# Your own item lists for the bot.\n"
    "#\n"
    "# Put one or more .txt files in this folder, one item name per line,\n"
    "# exactly as the trading post shows it (English). Lines starting with #\n"
    "# are ignored. Then choose 'Item source' in the bot's settings:\n"
    "#   gw2tp - the bot finds items on gw2tp.com itself (default)\n"
    "#   lists - the bot trades ONLY the items in these files\n"
    "#   both  - these items are added to what the bot finds\n"
    "# The bot's profit and safety rules apply to every item either way:\n"
    "# an item that would not make the minimum return is skipped.\n"
    "#\n"
    "# A line can also be a gw2bltc.com search link: set the filters you\n"
    "# want on gw2bltc.com/en/tp/search, copy the address from the browser\n"
    "# and paste it as a line. The bot reads the items on its first pages\n"
    "# (\"gw2bltc pages\" in the settings, 25 items a page).\n"
    "#\n"
    "# Example (remove the # to use):\n"
    "# Mystic Coin\n"
    "# Glob of Ectoplasm\n"
    "# https://www.gw2bltc.com/en/tp/search?profit-pct-min=10&sold-day-min=20&bought-day-min=20&sort=profit\n";

// ---- the gw2tp scrape -----------------------------------------------------------

std::string DataController::gw2tp_search() const {
  return without_final_slash(services_.gw2tp_base) + "/search";
}

std::vector<std::string> DataController::fetch_profitable_items_from_gw2tp() {
  sourcing_.scraped_ids.clear();
  std::vector<std::string> items;
  _scrape_gw2tp(items, 6, {{"sort", "spread"}, {"buymin", "50"}, {"supplymin", "1000"}, {"demandmin", "1000"}});

  Json liquid = Json::object();
  if (const auto it = config.find("liquid_scrape"); it != config.end()) {
    if (it->is_object()) {
      liquid = *it;
    } else if (pyval::truthy(*it)) {
      _setting_fallback("liquid_scrape", *it, "its defaults");
    }
  }
  const bool enabled = !liquid.contains("enabled") || pyval::truthy(liquid["enabled"]);
  if (enabled) {
    int64_t pages = 3;
    if (const auto it = liquid.find("pages"); it != liquid.end()) {
      if (const auto value = int_setting(*it)) {
        pages = *value;
      } else {
        _setting_fallback("liquid_scrape.pages", *it, "3");
      }
    }
    // A hand-edited huge count would scrape without end.
    if (pages > kMaxLiquidPages) {
      if (settings_.warned.insert("liquid_scrape.pages (bound)").second) {
        print("Setting liquid_scrape.pages = " + std::to_string(pages) + " is more than " +
              std::to_string(kMaxLiquidPages) + "; reading " + std::to_string(kMaxLiquidPages) + " pages.");
      }
      pages = kMaxLiquidPages;
    }
    // The filters go to the site as text; one that is no number at all
    // would only make the site ignore it.
    auto filter = [&](const char* key, const char* fallback) -> std::string {
      const auto it = liquid.find(key);
      if (it == liquid.end()) return fallback;
      const Json& value = *it;
      if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
      if (value.is_number_float()) return pyval::float_text(value.get<double>());
      if (value.is_string() && pyval::parse_float(value.get<std::string>())) return value.get<std::string>();
      _setting_fallback(std::string("liquid_scrape.") + key, value, fallback);
      return fallback;
    };
    const QueryParams params = {{"sort", "spread"},
                                {"buymin", filter("buymin", "50")},
                                {"supplymin", filter("supplymin", "5000")},
                                {"demandmin", filter("demandmin", "5000")}};
    _scrape_gw2tp(items, pages, params, "liquid page");
  }

  items = _canonicalize_scraped_names(items);
  if (!ids_.name_to_id.empty()) _save_name_ids();
  return items;
}

void DataController::_scrape_gw2tp(std::vector<std::string>& items, int64_t pages,
                                   const QueryParams& params, const std::string& label) {
  for (int64_t n = 1; n <= pages; ++n) {
    const std::string page = label + " " + std::to_string(n);
    try {
      QueryParams query = params;
      if (n > 1) query.emplace_back("page", std::to_string(n));
      const HttpResponse response =
          _get(gw2tp_search(), query, GW2TP_HEADERS, 30, nullptr, "gw2tp " + page);
      int added = 0;
      for (const auto& link : market::select_links(response.body, "//a[starts-with(@href, '/item/')]")) {
        const std::string name = link.joined_text();
        if (name.empty()) continue;
        _remember_scraped_id(name, link.href.value_or(""));
        if (std::find(items.begin(), items.end(), name) == items.end()) {
          items.push_back(name);
          ++added;
        }
      }
      print("Fetched " + page + " (+" + std::to_string(added) + " items)");
      services_.clock->sleep(sourcing_.rng.uniform(0.5, 1.5));
    } catch (const std::exception& error) {
      print("Error fetching " + page + ": " + error.what());
    }
  }
}

void DataController::_remember_scraped_id(const std::string& item_name, const std::string& href) {
  // The label is the site's text, not the item's name, and the address may
  // be wrong or hostile: neither goes into the caches until the web API has
  // named the id.
  const auto id = gw2tp_href_item_id(href);
  if (!id) return;
  sourcing_.scraped_ids[item_name] = *id;
}

std::vector<std::string> DataController::_canonicalize_scraped_names(const std::vector<std::string>& items) {
  std::vector<std::optional<int64_t>> label_ids;
  std::vector<int64_t> ids;
  for (const auto& label : items) {
    const auto it = sourcing_.scraped_ids.find(label);
    label_ids.push_back(it != sourcing_.scraped_ids.end() ? std::optional(it->second) : std::nullopt);
    if (label_ids.back()) ids.push_back(*label_ids.back());
  }
  // The names as the web API gives them; an id it could not name (a failed
  // read, an id it does not know) stays unresolved and is asked again at the
  // next scrape.
  bool complete = true;
  const auto real = _item_names(ids, complete);

  std::vector<std::string> result;
  int unresolved = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& label = items[i];
    const auto& id = label_ids[i];
    std::optional<std::string> canonical;
    if (id) {
      const auto found = real.find(*id);
      if (found != real.end() && found->second && !found->second->empty()) canonical = *found->second;
    } else if (usable_item_name(label) && _cached_item_id(label)) {
      // No id in the link, but the name is one the cache already knows.
      canonical = label;
    }
    if (!canonical) {
      ++unresolved;
      continue;
    }
    if (*canonical != label) {
      print("gw2tp label '" + label + "' is item " + std::to_string(*id) + " '" + *canonical +
            "'; using the real name.");
    }
    if (id) _claim_name(*canonical, *id);
    if (std::find(result.begin(), result.end(), *canonical) == result.end()) result.push_back(*canonical);
  }
  if (unresolved > 0) {
    print("gw2tp: " + std::to_string(unresolved) +
          " item(s) could not be named by the game's web API; they are left out until the next scrape.");
  }
  sourcing_.scraped_ids.clear();
  return result;
}

// ---- user item lists and the item source ----------------------------------------

bool DataController::is_bltc_link(const std::string& text) {
  // BLTC_LINK, scanned by hand with letter case ignored.
  const std::string link = text::lower_ascii(text);
  size_t at = 0;
  const auto take = [&](std::string_view part) {
    if (link.compare(at, part.size(), part) != 0) return false;
    at += part.size();
    return true;
  };
  if (!take("http")) return false;
  take("s");
  if (!take("://")) return false;
  take("www.");
  if (!take(std::string(BLTC_HOST) + "/")) return false;
  if (at + 2 > link.size() || link[at] < 'a' || link[at] > 'z' || link[at + 1] < 'a' || link[at + 1] > 'z') {
    return false;
  }
  at += 2;
  if (!take("/tp/search")) return false;
  if (at == link.size()) return true;
  if (!take("?")) return false;
  // The query: anything but white space, up to the end.
  return link.find_first_of(" \t\n\v\f\r", at) == std::string::npos;
}

std::string DataController::dw2_item_names_url() const {
  return without_final_slash(services_.datawars2_base) + "/gw2/v1/items/json";
}

std::string DataController::item_source() {
  std::string source = "gw2tp";
  if (const auto it = config.find("item_source"); it != config.end() && pyval::truthy(*it)) {
    source = text::lower(text::strip(value_text(*it)));
  }
  if (std::find(ITEM_SOURCES.begin(), ITEM_SOURCES.end(), source) == ITEM_SOURCES.end()) {
    print("Unknown item_source " + pyval::repr(source) + "; using gw2tp.");
    source = "gw2tp";
  }
  if (source == "gw2tp" && !item_list_links().empty()) return "both";
  return source;
}

std::vector<std::string> DataController::item_list_links() {
  const auto it = config.find("gw2bltc_lists");
  if (it == config.end() || !pyval::truthy(*it)) return {};
  std::vector<Json> values;
  if (it->is_string()) {
    values.push_back(*it);
  } else if (it->is_array()) {
    values.assign(it->begin(), it->end());
  } else {
    _setting_fallback("gw2bltc_lists", *it, "no links");
    return {};
  }
  std::vector<std::string> links;
  for (const auto& value : values) {
    std::string link = text::strip(value_text(value));
    if (!link.empty()) links.push_back(std::move(link));
  }
  return links;
}

std::filesystem::path DataController::lists_dir() const { return services_.program_folder / "lists"; }

std::vector<std::string> DataController::read_item_lists() {
  const std::filesystem::path folder = lists_dir();
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    try {
      std::filesystem::create_directories(folder);
      atomic_write(folder / "README.txt", LISTS_README);
    } catch (const std::exception& error) {
      print("Could not create the lists folder " + folder.string() + ": " + error.what());
    }
    return {};
  }

  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_directory(ec)) continue;
    const std::string file = entry.path().filename().string();
    const std::string lower = text::lower(file);
    if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".txt") != 0) continue;
    if (lower == "readme.txt") continue;
    files.push_back(file);
  }
  // Byte order of UTF-8 is code-point order: "Zinc.txt" before "apple.txt".
  std::sort(files.begin(), files.end());

  std::vector<std::string> names;
  std::set<std::string> seen;
  std::vector<std::string> links;
  for (const auto& file : files) {
    std::string content;
    try {
      content = read_file_or_throw(folder / file);
      if (starts_with(content, "\xEF\xBB\xBF")) content.erase(0, 3);
      if (text::to_utf8(text::to_u32(content)) != content) throw ParseError("the text is not valid UTF-8");
    } catch (const std::exception& error) {
      print("Could not read the list " + file + ": " + error.what());
      continue;
    }
    for (const auto& raw : split_all_lines(content)) {
      const std::string line = text::strip(raw);
      if (is_bltc_link(line)) {
        links.push_back(line);
        continue;
      }
      const std::string lower = text::lower(line);
      if (starts_with(lower, "http://") || starts_with(lower, "https://") || starts_with(lower, "www.")) {
        print(file + ": only " + std::string(BLTC_HOST) +
              " search links can be used as lists; skipped " + first_code_points(line, 80));
        continue;
      }
      const std::string name = text::strip(line.substr(0, line.find('#')));
      if (name.empty()) continue;
      if (!usable_item_name(name)) {
        print(file + ": skipped a line that is not an item name: " + pyval::repr(first_code_points(name, 80)));
        continue;
      }
      if (!seen.insert(text::lower(name)).second) continue;
      names.push_back(name);
    }
  }
  sourcing_.list_links = std::move(links);
  return names;
}

std::vector<std::string> DataController::resolve_list_names(const std::vector<std::string>& names) {
  auto known = [&](const std::string& name) -> std::optional<int64_t> {
    if (ids_.name_to_id.count(name_key(name)) || ids_.name_to_id.count(name_key(market::fold_punctuation(name)))) {
      return get_item_id_by_name(name);
    }
    return std::nullopt;
  };
  auto folded_key = [](const std::string& name) { return name_key(market::fold_punctuation(name)); };
  auto first_ten = [](const std::vector<std::string>& list) {
    return join(std::vector<std::string>(list.begin(), list.begin() + std::min<std::size_t>(10, list.size())),
                ", ");
  };
  // Why a list name is left out: the game's item `id` is `game`.
  auto named_otherwise = [](const std::string& name, int64_t id, const std::optional<std::string>& game) {
    return fmt::format("{} (the game's item {} is {})", name, id, game ? pyval::repr(*game) : "unknown");
  };

  // A cached id is checked as a new one is: an entry that the web API names
  // as another item (saved by an older version, or edited by hand) would
  // price and trade that item under the list's name. It is dropped, and the
  // name is looked up again.
  {
    std::vector<int64_t> cached;
    for (const auto& name : names) {
      if (const auto id = _cached_item_id(name)) cached.push_back(*id);
    }
    bool read_all = true;
    const auto game = _item_names(cached, read_all);
    std::vector<std::string> dropped;
    for (const auto& name : names) {
      const auto id = _cached_item_id(name);
      if (!id) continue;
      const auto found = game.find(*id);
      if (found == game.end() || !found->second || found->second->empty()) continue;
      if (folded_key(*found->second) == folded_key(name)) continue;
      for (const std::string& key : {name_key(name), folded_key(name)}) {
        if (const auto it = ids_.name_to_id.find(key); it != ids_.name_to_id.end() && it->second == *id) {
          ids_.name_to_id.erase(it);
        }
      }
      dropped.push_back(named_otherwise(name, *id, found->second));
    }
    if (!dropped.empty()) {
      print("Cached item ids dropped because the game names their item otherwise: " + first_ten(dropped) +
            (dropped.size() > 10 ? "..." : ""));
    }
  }

  bool any_missing = false;
  for (const auto& name : names) {
    if (!known(name)) {
      any_missing = true;
      break;
    }
  }

  std::map<std::string, std::set<int64_t>> table;
  if (any_missing) {
    Json answer;
    try {
      const HttpResponse response =
          _get(dw2_item_names_url(), {{"fields", "id,name"}}, {}, 60, nullptr, "DataWars2 item names");
      answer = parse_json(response.body);
    } catch (const std::exception& error) {
      print(std::string("Could not download item names to look up the list items (") + error.what() + ").");
    }
    if (answer.is_array()) {
      for (const auto& record : answer) {
        if (!record.is_object()) continue;
        const auto name = record.find("name");
        const auto id = record.find("id");
        if (name == record.end() || name->is_null() || id == record.end()) continue;
        const auto number = int_setting(*id);
        if (!number || id->is_boolean()) continue;
        table[folded_key(value_text(*name))].insert(*number);
      }
    }
  }

  // The statistics site's id for a name is taken only when the game's web
  // API gives that id the same name: a wrong row in the site's table would
  // otherwise price and trade another item under the list's name.
  std::map<std::string, int64_t> offered;
  for (const auto& name : names) {
    if (known(name)) continue;
    const auto entry = table.find(folded_key(name));
    if (entry != table.end() && entry->second.size() == 1) offered.emplace(name, *entry->second.begin());
  }
  std::unordered_map<int64_t, std::optional<std::string>> offered_names;
  bool offered_complete = true;
  if (!offered.empty()) {
    std::vector<int64_t> offered_ids;
    for (const auto& [name, id] : offered) offered_ids.push_back(id);
    offered_names = _item_names(offered_ids, offered_complete);
  }

  std::vector<std::string> result;
  std::vector<std::string> not_found;
  std::vector<std::string> shared;
  std::vector<std::string> misnamed;
  std::vector<std::string> unchecked;
  for (const auto& name : names) {
    if (known(name)) {
      result.push_back(name);
      continue;
    }
    const auto entry = table.find(folded_key(name));
    if (entry == table.end()) {
      not_found.push_back(name);
    } else if (entry->second.size() > 1) {
      shared.push_back(name);
    } else {
      const int64_t id = offered.at(name);
      const auto game = offered_names.find(id);
      const bool named = game != offered_names.end() && game->second && !game->second->empty();
      if (named && folded_key(*game->second) == folded_key(name)) {
        ids_.name_to_id[name_key(name)] = id;
        result.push_back(name);
      } else if (named || offered_complete) {
        misnamed.push_back(named_otherwise(name, id, named ? game->second : std::nullopt));
      } else {
        unchecked.push_back(name);
      }
    }
  }
  if (any_missing) _save_name_ids();
  if (!not_found.empty()) {
    print("List items not found as item names (check the spelling): " + first_ten(not_found) +
          (not_found.size() > 10 ? "..." : ""));
  }
  if (!shared.empty()) print("List items left out because two items share the name: " + first_ten(shared));
  if (!misnamed.empty()) {
    print("List items left out because the game names their item otherwise: " + first_ten(misnamed) +
          (misnamed.size() > 10 ? "..." : ""));
  }
  if (!unchecked.empty()) {
    print("List items left out until the game's item names can be read: " + first_ten(unchecked) +
          (unchecked.size() > 10 ? "..." : ""));
  }

  // The books, the tally and the delivery box know an item by the name the
  // web API gives it; a list name spelled otherwise ("alpha dust") would be
  // booked under a name no fill or delivered unit ever carries. An item the
  // web API has no name for keeps the list's spelling.
  std::vector<int64_t> ids;
  for (const auto& name : result) {
    if (const auto id = get_item_id_by_name(name)) ids.push_back(*id);
  }
  if (ids.empty()) return result;
  bool complete = true;
  const auto game_names = _item_names(ids, complete);
  std::vector<std::string> spelled;
  std::vector<std::string> unread;
  std::vector<std::string> renamed;
  std::set<std::string> taken;
  for (const auto& name : result) {
    const auto id = get_item_id_by_name(name);
    if (id && !complete && !items_.names.count(*id)) {
      unread.push_back(name);
      continue;
    }
    const auto found = id ? game_names.find(*id) : game_names.end();
    std::string game = found != game_names.end() && found->second && !found->second->empty() ? *found->second : name;
    // The game's spelling of the list's item, never another item's name.
    if (folded_key(game) != folded_key(name)) {
      renamed.push_back(named_otherwise(name, *id, game));
      continue;
    }
    if (!taken.insert(text::lower(game)).second) continue;
    spelled.push_back(std::move(game));
  }
  if (!unread.empty()) {
    print("List items left out until the game's item names can be read: " + first_ten(unread) +
          (unread.size() > 10 ? "..." : ""));
  }
  if (!renamed.empty()) {
    print("List items left out because the game names their item otherwise: " + first_ten(renamed) +
          (renamed.size() > 10 ? "..." : ""));
  }
  return spelled;
}

// ---- the item rotation --------------------------------------------------------

std::vector<std::string> DataController::load_or_fetch_rotation(StateController& state, double max_age_hours,
                                                                 bool force_refresh) {
  const std::string mode = item_source();
  if (mode == "gw2tp") return _gw2tp_rotation(state, max_age_hours, force_refresh);
  if (mode == "lists") {
    if (force_refresh) {
      print("Every item on your lists has been looked at this cycle.");
      return {};
    }
    std::vector<std::string> items = _list_rotation(state);
    if (items.empty()) {
      print("Item source is 'lists' but no usable item names are in " + lists_dir().string() +
            "; nothing to trade.");
      // A rotation stored from another source is not the lists.
      state.set_rotation({});
      return {};
    }
    state.set_rotation(items);
    _write_file("rotation.txt", join(items, "\n"));
    print("Item list: " + std::to_string(items.size()) + " item(s) from your list files.");
    return items;
  }

  std::vector<std::string> items = _gw2tp_rotation(state, max_age_hours, force_refresh);
  const std::set<std::string> snapshot = get_buy_list_items();
  std::vector<std::string> extra;
  for (const auto& name : _list_rotation(state)) {
    if (snapshot.count(name) || std::find(items.begin(), items.end(), name) != items.end()) continue;
    extra.push_back(name);
  }
  if (extra.empty()) return items;
  items.insert(items.end(), extra.begin(), extra.end());
  state.set_rotation(items);
  std::set<std::string> listed = snapshot;
  listed.insert(items.begin(), items.end());
  _write_file("rotation.txt", join(std::vector<std::string>(listed.begin(), listed.end()), "\n"));
  print("Added " + std::to_string(extra.size()) + " item(s) from your list files to the item list.");
  return items;
}

std::vector<std::string> DataController::_gw2tp_rotation(StateController& state, double max_age_hours,
                                                         bool force_refresh) {
  const std::vector<std::string> saved = state.get_rotation();
  const std::optional<double> age = state.rotation_age_hours();
  if (!saved.empty() && !force_refresh && (!age || *age < max_age_hours)) {
    const std::string shown = age ? fmt::format("{:.1f}h old", *age) : "unknown age";
    print("Reusing saved rotation of " + std::to_string(saved.size()) + " items (" + shown + ").");
    return saved;
  }
  print("Scraping a fresh item rotation from gw2tp...");
  const std::vector<std::string> scraped = fetch_profitable_items_from_gw2tp();
  if (scraped.empty()) {
    if (!saved.empty()) {
      print("Scrape returned nothing; falling back to the saved rotation.");
      return saved;
    }
    print("Scrape returned nothing and no saved rotation exists.");
    return {};
  }
  std::vector<std::string> items;
  for (const auto& name : scraped) {
    if (!state.is_invalid(name) && !state.is_blacklisted(name)) items.push_back(name);
  }
  state.set_rotation(items);
  _write_file("rotation.txt", join(items, "\n"));
  print("Saved a rotation of " + std::to_string(items.size()) + " items.");
  return items;
}

std::vector<std::string> DataController::_list_rotation(StateController& state) {
  sourcing_.list_links.clear();
  std::vector<std::string> names = resolve_list_names(read_item_lists());
  std::set<std::string> seen;
  for (const auto& name : names) seen.insert(text::lower(name));

  std::vector<std::string> links;
  std::vector<std::string> given = sourcing_.list_links;
  for (auto& link : item_list_links()) given.push_back(std::move(link));
  for (const auto& link : given) {
    if (std::find(links.begin(), links.end(), link) == links.end()) links.push_back(link);
  }
  for (const auto& link : links) {
    for (const auto& name : fetch_gw2bltc_list(link)) {
      if (!seen.insert(text::lower(name)).second) continue;
      names.push_back(name);
    }
  }
  std::vector<std::string> usable;
  for (const auto& name : names) {
    if (!state.is_invalid(name) && !state.is_blacklisted(name)) usable.push_back(name);
  }
  return usable;
}

std::set<std::string> DataController::get_buy_list_items() {
  std::set<std::string> items;
  for (const auto& line : _read_file("rotation.txt")) {
    if (!line.empty()) items.insert(line);
  }
  return items;
}

// ---- gw2bltc lists ----------------------------------------------------------

std::string DataController::_bltc_base_link(const std::string& url, const std::string& site_base) {
  // The first "gw2bltc.com/" with a language ("/", two letters, "/"; letter
  // case ignored) reads in English.
  std::string link = url;
  const std::string host = std::string(BLTC_HOST) + "/";
  const std::string lowered = text::lower_ascii(url);
  for (size_t at = lowered.find(host); at != std::string::npos; at = lowered.find(host, at + 1)) {
    const size_t language = at + host.size();
    if (language + 3 <= link.size() && is_letter(link[language]) && is_letter(link[language + 1]) &&
        link[language + 2] == '/') {
      link.replace(at, host.size() + 3, host + "en/");
      break;
    }
  }
  // Every page number ("?page=3" or "&page=3", with the "&" after it) goes;
  // the separator before it stays.
  std::string without_pages;
  without_pages.reserve(link.size());
  for (size_t i = 0; i < link.size();) {
    if ((link[i] == '?' || link[i] == '&') && link.compare(i + 1, 5, "page=") == 0) {
      size_t end = i + 6;
      while (end < link.size() && is_digit(link[end])) ++end;
      if (end > i + 6) {
        without_pages += link[i];
        i = end < link.size() && link[end] == '&' ? end + 1 : end;
        continue;
      }
    }
    without_pages += link[i++];
  }
  link = std::move(without_pages);
  while (!link.empty() && (link.back() == '?' || link.back() == '&')) link.pop_back();
  // The link names the search; the configured address (https) says where the
  // site is read, so a link pasted as http:// still goes over TLS.
  const std::size_t scheme = link.find("://");
  const std::size_t path = link.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return without_final_slash(site_base) + (path == std::string::npos ? "" : link.substr(path));
}

std::vector<std::string> DataController::fetch_gw2bltc_list(const std::string& url,
                                                            std::optional<int64_t> pages) {
  if (url.empty() || !is_bltc_link(url)) {
    print("Not a " + std::string(BLTC_HOST) + " search link, skipped: " + url);
    return {};
  }
  int64_t count = BLTC_PAGES_DEFAULT;
  if (pages) {
    count = *pages;
  } else if (const auto it = config.find("gw2bltc_pages"); it != config.end()) {
    count = int_setting(*it).value_or(BLTC_PAGES_DEFAULT);
  }
  count = std::clamp<int64_t>(count, 1, 20);
  // The first "?ipg=" or "&ipg=" with digits sets the page size.
  for (size_t at = url.find("ipg="); at != std::string::npos; at = url.find("ipg=", at + 1)) {
    if (at == 0 || (url[at - 1] != '?' && url[at - 1] != '&')) continue;
    size_t end = at + 4;
    while (end < url.size() && is_digit(url[end])) ++end;
    if (end == at + 4) continue;
    const auto size = pyval::parse_int(std::string_view(url).substr(at + 4, end - at - 4));
    if (!size || *size >= 100) count = 1;
    break;
  }

  const auto key = std::make_pair(url, count);
  const double now = services_.clock->now();
  if (const auto cached = sourcing_.bltc_pages.find(key);
      cached != sourcing_.bltc_pages.end() && now - cached->second.first < BLTC_CACHE_SECONDS) {
    return cached->second.second;
  }

  const std::string base = _bltc_base_link(url, services_.gw2bltc_base);
  std::vector<int64_t> ids;
  std::map<int64_t, std::string> labels;
  for (int64_t n = 1; n <= count; ++n) {
    const std::string separator = base.find('?') != std::string::npos ? "&" : "?";
    const std::string page_url = n == 1 ? base : base + separator + "page=" + std::to_string(n);
    std::vector<market::HtmlLink> links;
    try {
      const HttpResponse response =
          _get(page_url, {}, GW2TP_HEADERS, 30, nullptr, "gw2bltc list page " + std::to_string(n));
      links = market::select_links(response.body, "//a[contains(@href, '/item/')]");
    } catch (const std::exception& error) {
      print("Could not read gw2bltc list page " + std::to_string(n) + ": " + error.what());
      break;
    }
    int fresh = 0;
    for (const auto& link : links) {
      const auto id = bltc_href_item_id(link.href.value_or(""));
      if (!id || labels.count(*id)) continue;
      ids.push_back(*id);
      labels[*id] = link.trimmed_pieces_text();
      ++fresh;
    }
    // No new item: the site has run out of results or repeats a page.
    if (fresh == 0) break;
    services_.clock->sleep(sourcing_.rng.uniform(0.5, 1.5));
  }

  // Only the web API names the items: a link's text is the site's label,
  // and an id the web API could not name is left out (and asked for again
  // at the next read, as nothing is kept).
  std::unordered_map<int64_t, std::string> names;
  if (!ids.empty()) names = resolve_tradeable_names(ids);
  std::vector<std::string> result;
  for (const int64_t id : ids) {
    const auto found = names.find(id);
    if (found != names.end() && !found->second.empty()) result.push_back(found->second);
  }
  print("gw2bltc list: " + std::to_string(result.size()) + " item(s) from " + base);
  if (!result.empty()) sourcing_.bltc_pages[key] = {services_.clock->now(), result};
  return result;
}

}  // namespace coinwick
