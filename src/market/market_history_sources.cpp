// The two outside statistics services: the DataWars2 market-data service
// (bulk item table, hourly history) and the gw2bltc search table.

#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <mutex>

#include <fmt/core.h>

#include "common/errors.h"
#include "common/pyval.h"
#include "common/text.h"
#include "market/http_client.h"
#include "market/market_history.h"

namespace coinwick {

namespace {

// The most gw2bltc pages one read takes (200 items a page).
constexpr int64_t kMaxBltcPages = 50;

// An answer with an error status: the request reached the service, which
// refused it.
class HttpStatusError : public std::runtime_error {
 public:
  explicit HttpStatusError(long status) : std::runtime_error(fmt::format("HTTP status {}", status)) {}
};

HttpResponse get_checked(HttpClient& client, std::string url,
                         std::vector<std::pair<std::string, std::string>> headers) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.follow_redirects = true;
  HttpResponse response = client.get(request);
  if (response.status >= 400) throw HttpStatusError(response.status);
  return response;
}

// int() of the services' ids: whole numbers, fractions cut, digit text.
std::optional<int64_t> to_int(const Json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return value.get<int64_t>();
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<int64_t>(std::trunc(d));
  }
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) return pyval::parse_int(value.get<std::string>());
  return std::nullopt;
}

// The figure `value` of the field `key` is no price or count: `number` is
// what it reads as, none when it reads as no number at all.
[[noreturn]] void throw_not_a_figure(const char* key, const Json& value, std::optional<double> number = {}) {
  const std::string_view fault = number ? market_history::column_fault(*number) : "not a number";
  throw ParseError(fmt::format("DataWars2 field {} is {}: {}", key, fault, pyval::repr(value)));
}

// A figure of the service as it came, 0 where it is missing, null, zero or
// false. Number text is read as the number it holds. A figure that is not
// finite (the reader takes a bare NaN or Infinity), below 0 or past what a
// column holds is no figure.
Json figure_or_zero(const Json& element, const char* key) {
  auto it = element.find(key);
  if (it == element.end() || !pyval::truthy(*it)) return 0;
  if (it->is_boolean()) return 1;
  if (it->is_number()) {
    const std::optional<double> number = pyval::as_float(*it);
    if (!number || !market_history::fits_column(*number)) throw_not_a_figure(key, *it, number);
    return *it;
  }
  std::optional<double> number;
  if (it->is_string()) {
    std::string text = it->get<std::string>();
    if (auto whole = pyval::parse_int(text)) {
      number = static_cast<double>(*whole);
      if (market_history::fits_column(*number)) return *whole;
    } else if (auto real = pyval::parse_float(text)) {
      number = *real;
      if (market_history::fits_column(*real)) return *real;
    }
  }
  throw_not_a_figure(key, *it, number);
}

std::optional<double> optional_number(const Json& element, const char* key, bool zero_when_empty) {
  auto it = element.find(key);
  bool empty = it == element.end() || it->is_null() || (zero_when_empty && it->is_boolean() && !it->get<bool>());
  if (empty) return zero_when_empty ? std::optional<double>(0.0) : std::nullopt;
  std::optional<double> number = pyval::as_float(*it);
  if (!number || !market_history::fits_column(*number)) throw_not_a_figure(key, *it, number);
  return number;
}

// An empty or false answer counts as an empty list; anything else that is
// not a list of objects is an error.
const Json& answer_list(const Json& data, const char* what) {
  static const Json empty = Json::array();
  if (!pyval::truthy(data)) return empty;
  if (!data.is_array()) throw ParseError(fmt::format("{} is not a list", what));
  for (const Json& element : data) {
    if (!element.is_object()) throw ParseError(fmt::format("{} holds an element that is not an object", what));
  }
  return data;
}

// ---- libxml2 helpers ----

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XPathContextFree {
  void operator()(xmlXPathContext* ctx) const { xmlXPathFreeContext(ctx); }
};
struct XPathObjectFree {
  void operator()(xmlXPathObject* obj) const { xmlXPathFreeObject(obj); }
};

// Nodes matched by `expr` (relative to `node` when given), in document order.
std::vector<xmlNode*> xpath_nodes(xmlXPathContext* ctx, const char* expr, xmlNode* node = nullptr) {
  std::unique_ptr<xmlXPathObject, XPathObjectFree> result(
      node ? xmlXPathNodeEval(node, reinterpret_cast<const xmlChar*>(expr), ctx)
           : xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr), ctx));
  std::vector<xmlNode*> out;
  if (!result || result->type != XPATH_NODESET || !result->nodesetval) return out;
  for (int i = 0; i < result->nodesetval->nodeNr; ++i) out.push_back(result->nodesetval->nodeTab[i]);
  return out;
}

void text_pieces(const xmlNode* node, std::vector<std::string>& out) {
  for (const xmlNode* child = node->children; child; child = child->next) {
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
      if (child->content) out.emplace_back(reinterpret_cast<const char*>(child->content));
    } else if (child->type == XML_ELEMENT_NODE) {
      text_pieces(child, out);
    }
  }
}

// The element's text: every piece trimmed, empty pieces dropped, the rest
// joined with `separator`.
std::string element_text(const xmlNode* node, std::string_view separator) {
  std::vector<std::string> pieces;
  text_pieces(node, pieces);
  std::string out;
  bool first = true;
  for (const std::string& piece : pieces) {
    std::string trimmed = text::strip(piece);
    if (trimmed.empty()) continue;
    if (!first) out += separator;
    out += trimmed;
    first = false;
  }
  return out;
}

// The item id of the first "/item/<digits>" in a link.
std::optional<int64_t> item_id_in_href(std::string_view href) {
  static constexpr std::string_view kMarker = "/item/";
  for (size_t pos = href.find(kMarker); pos != std::string_view::npos; pos = href.find(kMarker, pos + 1)) {
    size_t start = pos + kMarker.size();
    size_t end = start;
    while (end < href.size() && href[end] >= '0' && href[end] <= '9') ++end;
    if (end == start) continue;
    int64_t id = 0;
    auto [ptr, ec] = std::from_chars(href.data() + start, href.data() + end, id);
    if (ec != std::errc() || ptr != href.data() + end) return std::nullopt;
    return id;
  }
  return std::nullopt;
}

}  // namespace

// ---- free helpers -------------------------------------------------------------

namespace market_history {

std::string_view column_fault(double value) {
  if (std::isnan(value) || std::isinf(value)) return "not a number";
  if (value < 0.0) return "below 0";
  if (!fits_column(value)) return "out of range";
  return {};
}

std::optional<int64_t> iso_to_epoch(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string text = value.get<std::string>();
  for (size_t pos = text.find('Z'); pos != std::string::npos; pos = text.find('Z', pos + 6)) {
    text.replace(pos, 1, "+00:00");
  }
  // DataWars2 writes UTC; a time without an offset is UTC as well, never the
  // local time of the computer the bot runs on.
  std::optional<double> seconds = parse_iso8601(text, NaiveTime::Utc);
  if (!seconds || !std::isfinite(*seconds) || std::fabs(*seconds) >= 9.2e18) return std::nullopt;
  return static_cast<int64_t>(std::trunc(*seconds));
}

std::optional<int64_t> num(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view cell = *text;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!cell.empty() && blank(cell.front())) cell.remove_prefix(1);
  while (!cell.empty() && blank(cell.back())) cell.remove_suffix(1);
  // Digits in groups: the first of one to three, the rest of three after a
  // comma or a blank; or one run without separators.
  std::string digits;
  size_t group = 0;
  bool grouped = false;
  // One separator throughout: "1,234 567" is two figures side by side (a
  // count and a smaller one after it), not 1,234,567.
  char separator = 0;
  for (size_t i = 0; i < cell.size(); ++i) {
    const char c = cell[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      ++group;
    } else if (c == ',' || c == ' ') {
      if (group == 0 || (grouped && group != 3) || (!grouped && group > 3)) return std::nullopt;
      if (separator != 0 && c != separator) return std::nullopt;
      separator = c;
      grouped = true;
      group = 0;
    } else {
      return std::nullopt;
    }
  }
  if (digits.empty() || (grouped && group != 3)) return std::nullopt;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace market_history

// ---- DataWars2 ----------------------------------------------------------------

std::string MarketHistory::datawars2_url(std::string_view path) const {
  return options_.datawars2_base + std::string(path);
}

std::map<int64_t, ItemActivity> MarketHistory::fetch_activity_all() {
  static const std::string kFields = "id,buy_price,sell_price,1d_buy_sold,1d_sell_sold,1d_buy_listed,1d_sell_listed";
  Json data;
  try {
    HttpResponse response = get_checked(*dw2_bulk_http_, datawars2_url(DW2_ITEMS) + "?fields=" + url_encode(kFields),
                                        {{"User-Agent", std::string(USER_AGENT)}});
    data = parse_json(response.body);
  } catch (const std::exception& e) {
    print_line(fmt::format("Market history: bulk activity unavailable ({}).", e.what()));
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->bulk_state = fmt::format("could not be read ({})", e.what());
    return {};
  }

  std::map<int64_t, ItemActivity> out;
  // One odd figure costs its own row only: the rest of the table still
  // counts, and refusing the whole of it would fetch it again every pass.
  int skipped = 0;
  std::string first_skip;
  for (const Json& element : answer_list(data, "the DataWars2 item table")) {
    auto id_it = element.find("id");
    if (id_it == element.end()) continue;
    std::optional<int64_t> id = to_int(*id_it);
    if (!id) continue;
    ItemActivity activity;
    try {
      activity.buy_price = figure_or_zero(element, "buy_price");
      activity.sell_price = figure_or_zero(element, "sell_price");
      activity.buy_sold = figure_or_zero(element, "1d_buy_sold");
      activity.sell_sold = figure_or_zero(element, "1d_sell_sold");
      activity.buy_listed = figure_or_zero(element, "1d_buy_listed");
      activity.sell_listed = figure_or_zero(element, "1d_sell_listed");
    } catch (const ParseError& e) {
      if (skipped++ == 0) first_skip = fmt::format("item {}: {}", *id, e.what());
      continue;
    }
    out[*id] = std::move(activity);
  }
  if (skipped > 0) {
    print_line(fmt::format("Market history: skipped {} row(s) of the DataWars2 item table with a figure that is no "
                           "price or count ({}).",
                           skipped, first_skip));
  }
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->bulk_state = out.empty() ? "gave no items" : "";
  }
  return out;
}

std::vector<HourlyRow> MarketHistory::fetch_hourly(int64_t item_id, double start_epoch) {
  // UTC hours start on whole multiples of 3600 epoch seconds.
  double hour = std::floor(start_epoch / 3600.0) * 3600.0;
  std::string start = format_utc_time(hour, "%Y-%m-%dT%H:00:00Z");
  std::string url = datawars2_url(DW2_HOURLY) + "?itemID=" + std::to_string(item_id) +
                    "&fields=" + url_encode(std::string(HOURLY_FIELDS)) + "&start=" + url_encode(start);
  HttpResponse response = get_checked(*dw2_http_, url, {{"User-Agent", std::string(USER_AGENT)}});
  Json data = parse_json(response.body);

  std::vector<HourlyRow> rows;
  // A row with an odd figure costs that hour only, never the item's history.
  int skipped = 0;
  std::string first_skip;
  for (const Json& element : answer_list(data, "the DataWars2 hourly history")) {
    auto date = element.find("date");
    std::optional<int64_t> ts = date == element.end() ? std::nullopt : market_history::iso_to_epoch(*date);
    if (!ts) continue;
    HourlyRow row;
    row.item_id = item_id;
    row.ts = *ts;
    try {
      row.values[0] = optional_number(element, "buy_price_avg", false);
      row.values[1] = optional_number(element, "sell_price_avg", false);
      row.values[2] = optional_number(element, "buy_sold", true);
      row.values[3] = optional_number(element, "sell_sold", true);
      row.values[4] = optional_number(element, "buy_listed", true);
      row.values[5] = optional_number(element, "sell_listed", true);
      row.values[6] = optional_number(element, "buy_quantity_avg", false);
      row.values[7] = optional_number(element, "sell_quantity_avg", false);
    } catch (const ParseError& e) {
      if (skipped++ == 0) first_skip = e.what();
      continue;
    }
    rows.push_back(row);
  }
  if (skipped > 0) {
    print_line(fmt::format("Market history: skipped {} hourly row(s) of item {} with a figure that is no price or "
                           "count ({}).",
                           skipped, item_id, first_skip));
  }
  return rows;
}

// ---- gw2bltc --------------------------------------------------------------------

std::map<int64_t, BltcEntry> MarketHistory::fetch_gw2bltc() {
  static std::once_flag xml_init;
  std::call_once(xml_init, [] { xmlInitParser(); });

  auto pages_value = cfg_.find("bltc_pages");
  std::optional<int64_t> pages = pages_value == cfg_.end() ? std::nullopt : to_int(*pages_value);
  if (!pages) {
    throw ParseError(fmt::format("bltc_pages is not a whole number: {}",
                                 pages_value == cfg_.end() ? std::string("None") : pyval::repr(*pages_value)));
  }

  // A hand-edited huge count would read the site without end while it has rows.
  if (*pages > kMaxBltcPages) {
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true)) {
      print_line(fmt::format("bltc_pages {} is more than {}; reading {} pages.", *pages, kMaxBltcPages,
                             kMaxBltcPages));
    }
    pages = kMaxBltcPages;
  }

  std::map<int64_t, BltcEntry> out;
  for (int64_t page = 1; page <= *pages; ++page) {
    std::string url = options_.gw2bltc_base + std::string(BLTC_SEARCH) +
                      fmt::format("?ipg=200&sort=sold-day&page={}", page);
    HttpResponse response;
    try {
      response = get_checked(*bltc_http_, url, {{"User-Agent", "Mozilla/5.0"}});
    } catch (const std::exception& e) {
      print_line(fmt::format("gw2bltc page {} unavailable ({}).", page, e.what()));
      break;
    }

    int taken = 0;
    // A lenient parse that repairs broken markup but invents no tbody: a
    // table written without one yields no rows, as the site's markup is read.
    std::unique_ptr<xmlDoc, DocFree> doc;
    if (!response.body.empty() && response.body.size() <= static_cast<size_t>(INT_MAX)) {
      doc.reset(htmlReadMemory(response.body.data(), static_cast<int>(response.body.size()), url.c_str(), "UTF-8",
                               HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
    }
    if (doc) {
      std::unique_ptr<xmlXPathContext, XPathContextFree> ctx(xmlXPathNewContext(doc.get()));
      if (!ctx) throw std::runtime_error("libxml2 could not make an XPath context");

      std::vector<std::string> headers;
      for (xmlNode* th : xpath_nodes(ctx.get(), "//thead//th")) headers.push_back(text::lower(element_text(th, "")));

      for (xmlNode* tr : xpath_nodes(ctx.get(), "//tbody//tr")) {
        std::vector<xmlNode*> links = xpath_nodes(ctx.get(), ".//a[contains(@href, '/item/')]", tr);
        if (links.empty()) continue;
        xmlChar* href_raw = xmlGetProp(links[0], reinterpret_cast<const xmlChar*>("href"));
        std::string href = href_raw ? reinterpret_cast<const char*>(href_raw) : "";
        xmlFree(href_raw);
        std::optional<int64_t> id = item_id_in_href(href);
        if (!id) continue;

        std::vector<std::string> cells;
        for (xmlNode* td : xpath_nodes(ctx.get(), ".//td", tr)) cells.push_back(element_text(td, " "));

        BltcEntry entry;
        entry.name = element_text(links[0], "");
        for (std::string_view column : BltcEntry::RECOGNISED) {
          auto at = std::find(headers.begin(), headers.end(), column);
          if (at == headers.end()) continue;
          size_t position = static_cast<size_t>(at - headers.begin());
          if (position < cells.size()) entry.values.emplace_back(std::string(column), market_history::num(cells[position]));
        }
        out[*id] = std::move(entry);
        ++taken;
      }
    }

    if (taken == 0) {
      if (page == 1) {
        print_line("gw2bltc: no item rows in the downloaded page (it is probably drawn by JavaScript); using "
                   "DataWars2 only.");
      }
      break;
    }
    clock_->sleep(2.0);
  }
  return out;
}

}  // namespace coinwick
