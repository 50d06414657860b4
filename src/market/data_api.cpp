// DataController: the web API client (one pooled session, one retry with
// rate-limit waits, "API Error" lines) and item-name folding.

#include <algorithm>
#include <string_view>

#include "app/app_settings.h"
#include "common/errors.h"
#include "common/pyval.h"
#include "common/text.h"
#include "market/data_controller.h"

namespace coinwick {

namespace market {

namespace {
struct Folding {
  char32_t from;
  const char* to;
};
// Applied in this order; every replacement is plain ASCII.
constexpr Folding PUNCT_FOLDING[] = {
    {U'\u2010', "-"},  {U'\u2011', "-"},  {U'\u2012', "-"},   {U'\u2013', "-"},
    {U'\u2014', "-"},  {U'\u2015', "-"},  {U'\u2212', "-"},   {U'\u2043', "-"},
    {U'\u2018', "'"},  {U'\u2019', "'"},  {U'\u201A', "'"},   {U'\u201B', "'"},
    {U'\u2032', "'"},  {U'\u02BC', "'"},  {U'\u00B4', "'"},   {U'\u201C', "\""},
    {U'\u201D', "\""}, {U'\u201E', "\""}, {U'\u2033', "\""},  {U'\u00A0', " "},
    {U'\u2026', "..."},
};
}  // namespace

std::string fold_punctuation(const std::string& text) {
  if (text.empty()) return {};
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text::to_u32(text)) {
    const auto* hit = std::find_if(std::begin(PUNCT_FOLDING), std::end(PUNCT_FOLDING),
                                   [c](const Folding& f) { return f.from == c; });
    if (hit != std::end(PUNCT_FOLDING)) {
      out += hit->to;
    } else if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace market

HttpClient& DataController::_session() {
  std::lock_guard lock(api_.mu);
  if (!api_.client) {
    HttpClient::Options options;
    options.connect_timeout_seconds = API_TIMEOUT;
    options.stalled_read_seconds = API_TIMEOUT;
    api_.client = std::make_unique<HttpClient>(options);
  }
  return *api_.client;
}

namespace {

// The wait after a 429: Retry-After in seconds (5 when missing, empty or not
// a number, e.g. an HTTP date), held within 1 and the rate-limit bound.
double rate_limit_wait(const HttpResponse& response, double longest) {
  double wait = 5.0;
  if (const auto header = response.header("Retry-After"); header && !header->empty()) {
    if (const auto seconds = pyval::parse_float(*header)) wait = *seconds;
  }
  return std::min(std::max(wait, 1.0), longest);
}

// The wait between tries goes in slices this long, so that a stop asked on
// another thread (the bag read's workers sleep on a plain clock) ends it
// within one slice; without a stop the slices add up to the whole wait.
constexpr double STOP_SLICE = 0.25;

}  // namespace

HttpResponse DataController::_get(const std::string& url, const QueryParams& params,
                                  const HeaderList& headers, double timeout, HttpClient* session,
                                  const std::string& what) {
  HttpRequest request;
  request.url = url_with_query(url, params);
  request.headers = headers;
  request.timeout_seconds = timeout > 0 ? timeout : API_TIMEOUT;
  const std::string label = what.empty() ? url : what;
  // A stop ends a request under way and the waits between tries on every
  // thread: the bag read's workers too, whose sleeps are no checkpoints.
  const std::function<bool()>& stopping = services_.stop_requested;
  request.cancelled = stopping;
  const auto stopped = [] { return BotStopped("a stop was requested during a web request"); };

  for (int attempt = 0; attempt <= API_RETRIES; ++attempt) {
    const bool last = attempt == API_RETRIES;
    std::string reason;
    double wait = API_RETRY_WAIT;
    if (stopping()) throw stopped();
    try {
      HttpResponse response;
      if (session != nullptr) {
        response = session->get(request);
      } else {
        HttpClient one_off;
        response = one_off.get(request);
      }
      const long status = response.status;
      if (status == 429 || status >= 500) {
        if (last) throw HttpStatusError(std::move(response));
        if (status == 429) {
          reason = "too many requests";
          wait = rate_limit_wait(response, API_RATE_LIMIT_WAIT);
        } else {
          reason = "server error " + std::to_string(status);
        }
      } else if (status >= 400) {
        throw HttpStatusError(std::move(response));
      } else {
        return response;
      }
    } catch (const HttpCancelled&) {
      throw stopped();
    } catch (const HttpError& failure) {
      if (last) throw;
      reason = failure.kind();
      wait = API_RETRY_WAIT;
    }
    print(label + ": " + reason + "; retrying in " +
          std::to_string(pyval::round_half_even_int(wait)) + "s.");
    for (double left = wait; left > 0; left -= STOP_SLICE) {
      if (stopping()) throw stopped();
      services_.clock->sleep(std::min(STOP_SLICE, left));
    }
  }
  // Not reached: the last try returns or throws.
  throw HttpRequestError("no try was made");
}

std::optional<Json> DataController::_call_api(const std::string& endpoint, const QueryParams& params,
                                              long* error_status) {
  if (error_status != nullptr) *error_status = 0;
  try {
    const HttpResponse response =
        _get(api_.base + "/" + endpoint, params, api_.headers, 0, &_session(), "API " + endpoint);
    Json value = parse_json(response.body);
    if (value.is_null()) return std::nullopt;
    return value;
  } catch (const std::exception& error) {
    if (const auto* status = dynamic_cast<const HttpStatusError*>(&error); status && error_status) {
      *error_status = status->status();
    }
    // An answer that echoes the request may hold the key: no excerpt of it.
    print("API Error (" + endpoint + "): " + app_settings::describe(error));
    return std::nullopt;
  }
}

}  // namespace coinwick
