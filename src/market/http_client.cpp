#include "market/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <mutex>
#include <string_view>

#include "common/text.h"

namespace coinwick {

namespace {

constexpr int kMaxRedirects = 10;

void global_init() {
  static std::once_flag once;
  // Never cleaned up: the process ends with _Exit while other threads may
  // still hold handles.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using text::lower_ascii;

// A header line's blanks: the line break and the optional white space around
// a field's name and value.
std::string trim_ascii(std::string_view text) { return std::string(text::trim_ascii(text, " \t\r\n")); }

// Scheme, host and port of a URL, the parts that decide whether the bearer
// token may go along. Empty when the URL does not parse.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool valid = false;
  bool operator==(const Origin& other) const {
    return valid && other.valid && scheme == other.scheme && host == other.host &&
           port == other.port;
  }
};

Origin origin_of(const std::string& url) {
  Origin origin;
  CURLU* handle = curl_url();
  if (handle == nullptr) return origin;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      origin.scheme = lower_ascii(scheme);
      origin.host = lower_ascii(host);
      origin.port = port;
      origin.valid = true;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(handle);
  return origin;
}

struct Transfer {
  HttpResponse response;
  std::size_t max_body = 0;
  bool too_large = false;
  const std::function<bool()>* cancelled = nullptr;
  bool was_cancelled = false;
};

// The longest a cancelled transfer runs on.
constexpr long kCancelPollMs = 100;

// The decoded body: past the limit the transfer ends (a write error).
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (bytes > transfer->max_body - std::min(transfer->max_body, transfer->response.body.size())) {
    transfer->too_large = true;
    return 0;
  }
  transfer->response.body.append(data, bytes);
  return bytes;
}

// The body as received (before decompression): past the limit the transfer
// ends (an abort).
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (received > 0 && static_cast<std::size_t>(received) > transfer->max_body) {
    transfer->too_large = true;
    return 1;
  }
  if (transfer->cancelled && *transfer->cancelled && (*transfer->cancelled)()) {
    transfer->was_cancelled = true;
    return 1;
  }
  return 0;
}

// The transfer itself. With a cancel question it runs through a multi
// handle whose waits last at most kCancelPollMs, so that the question is
// asked also while the server says nothing (the progress callback alone is
// called about once a second then).
CURLcode perform(CURL* h, Transfer& transfer) {
  if (!transfer.cancelled || !*transfer.cancelled) return curl_easy_perform(h);
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return curl_easy_perform(h);
  CURLcode result = CURLE_FAILED_INIT;
  if (curl_multi_add_handle(multi, h) == CURLM_OK) {
    for (;;) {
      if ((*transfer.cancelled)()) {
        transfer.was_cancelled = true;
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) break;
      if (running == 0) {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
          if (message->msg == CURLMSG_DONE && message->easy_handle == h) result = message->data.result;
        }
        break;
      }
      if (curl_multi_poll(multi, nullptr, 0, kCancelPollMs, nullptr) != CURLM_OK) break;
    }
    curl_multi_remove_handle(multi, h);
  }
  curl_multi_cleanup(multi);
  return result;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line starts a new answer (after "100 Continue").
    transfer->response.headers.clear();
    transfer->response.reason.clear();
    const auto first_space = line.find(' ');
    if (first_space != std::string::npos) {
      const auto second_space = line.find(' ', first_space + 1);
      if (second_space != std::string::npos) {
        transfer->response.reason = trim_ascii(line.substr(second_space + 1));
      }
    }
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon != std::string::npos && colon > 0) {
    transfer->response.headers.emplace_back(trim_ascii(line.substr(0, colon)),
                                            trim_ascii(line.substr(colon + 1)));
  }
  return size * count;
}

struct EasyHandle {
  CURL* handle = curl_easy_init();
  curl_slist* header_list = nullptr;
  ~EasyHandle() {
    if (header_list != nullptr) curl_slist_free_all(header_list);
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

[[noreturn]] void throw_failure(CURL* handle, CURLcode code, const char* error_buffer) {
  std::string message = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connect_time = 0;
      curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connect_time);
      throw HttpError(connect_time == 0 ? "ConnectTimeout" : "ReadTimeout", message);
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      throw HttpError("SSLError", message);
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      throw HttpError("ProxyError", message);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_WRITE_ERROR:
    case CURLE_FAILED_INIT:
      throw HttpRequestError(message);
    default:
      // Refused, reset, name not resolved, nothing received, and the rest of
      // the network's ways to give no answer.
      throw HttpError("ConnectionError", message);
  }
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::optional<std::string> HttpResponse::header(const std::string& name) const {
  const std::string wanted = lower_ascii(name);
  for (const auto& [key, value] : headers) {
    if (lower_ascii(key) == wanted) return value;
  }
  return std::nullopt;
}

namespace {
std::string status_error_text(const HttpResponse& response) {
  const char* kind = response.status >= 500 ? "Server Error" : "Client Error";
  return std::to_string(response.status) + " " + kind + ": " + response.reason +
         " for url: " + response.final_url;
}
}  // namespace

HttpStatusError::HttpStatusError(HttpResponse response)
    : std::runtime_error(status_error_text(response)), response_(std::move(response)) {}

struct HttpClient::Impl {
  Options options;
  CURLSH* share = nullptr;
  // libcurl asks for one lock per kind of shared data.
  std::mutex locks[CURL_LOCK_DATA_LAST];

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[data].unlock();
  }

  explicit Impl(Options opts) : options(std::move(opts)) {
    global_init();
    share = curl_share_init();
    if (share == nullptr) return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Impl() {
    if (share != nullptr) curl_share_cleanup(share);
  }

  // One hop: a GET of `url` without following redirects. `redirect_to` gets
  // the next hop's URL when the answer is a redirect to follow.
  HttpResponse fetch(const std::string& url, const HttpRequest& request, bool send_bearer,
                     double total_seconds, std::string& redirect_to) {
    EasyHandle easy;
    if (easy.handle == nullptr) throw HttpRequestError("could not create an HTTP handle");
    CURL* h = easy.handle;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    Transfer transfer;
    transfer.max_body = request.max_body_bytes.value_or(options.max_body_bytes);
    transfer.cancelled = &request.cancelled;

    const double connect_seconds =
        request.timeout_seconds && *request.timeout_seconds > 0 ? *request.timeout_seconds
                                                                : options.connect_timeout_seconds;
    const double stall_seconds =
        request.timeout_seconds && *request.timeout_seconds > 0 ? *request.timeout_seconds
                                                                : options.stalled_read_seconds;

    for (const auto& [name, value] : request.headers) {
      // A caller's own Authorization header obeys the same rule as the token.
      if (!send_bearer && lower_ascii(name) == "authorization") continue;
      easy.header_list = curl_slist_append(easy.header_list, (name + ": " + value).c_str());
    }
    if (send_bearer && request.bearer_token) {
      easy.header_list = curl_slist_append(
          easy.header_list, ("Authorization: Bearer " + *request.bearer_token).c_str());
    }

    curl_easy_setopt(h, CURLOPT_SHARE, share);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A cancelled transfer leaves a host-name lookup still running to finish
    // on its own thread instead of waiting for it: a stop must not wait for a
    // stalled name server.
    curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max(1.0, connect_seconds * 1000.0)));
    // A transfer that moves less than one byte a second for this long is stalled.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max(1.0, std::ceil(stall_seconds))));
    // ... and one that keeps trickling still ends on time.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::clamp(total_seconds * 1000.0, 1.0, 1e9)));
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(std::min<std::size_t>(transfer.max_body, INT64_MAX)));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    if (!options.user_agent.empty()) {
      curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
    }
    if (easy.header_list != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.header_list);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

    const CURLcode code = perform(h, transfer);
    if (transfer.was_cancelled) throw HttpCancelled("the request was cancelled");
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      throw HttpRequestError("the answer was larger than " + std::to_string(transfer.max_body) +
                             " bytes and was abandoned");
    }
    if (code != CURLE_OK) throw_failure(h, code, error_buffer);

    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    transfer.response.final_url = effective != nullptr ? effective : url;
    if (request.follow_redirects && is_redirect(transfer.response.status)) {
      char* location = nullptr;
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
      if (location != nullptr) redirect_to = location;
    }
    return std::move(transfer.response);
  }
};

HttpClient::HttpClient(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
HttpClient::HttpClient() : HttpClient(Options{}) {}
HttpClient::~HttpClient() = default;

HttpResponse HttpClient::get(const HttpRequest& request) {
  if (impl_->share == nullptr) throw HttpRequestError("could not set up the HTTP client");
  const Origin first = origin_of(request.url);
  std::string url = request.url;
  const double total_seconds = request.timeout_seconds && *request.timeout_seconds > 0
                                   ? *request.timeout_seconds
                                   : impl_->options.total_timeout_seconds;
  using SteadyClock = std::chrono::steady_clock;
  const auto start = SteadyClock::now();
  for (int hop = 0;; ++hop) {
    // The token stays with the origin it was meant for: a redirect elsewhere
    // (another host, port or scheme) goes without it.
    const bool send_bearer = hop == 0 || origin_of(url) == first;
    // Redirects share the request's time.
    const double left =
        total_seconds - std::chrono::duration<double>(SteadyClock::now() - start).count();
    if (left <= 0) throw HttpError("ReadTimeout", "the request did not finish within its time-out");
    std::string redirect_to;
    HttpResponse response = impl_->fetch(url, request, send_bearer, left, redirect_to);
    if (redirect_to.empty()) return response;
    if (hop == kMaxRedirects) {
      throw HttpRequestError("Exceeded " + std::to_string(kMaxRedirects) + " redirects.");
    }
    url = std::move(redirect_to);
  }
}

std::string url_encode(const std::string& text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string url_with_query(const std::string& url,
                           const std::vector<std::pair<std::string, std::string>>& params) {
  if (params.empty()) return url;
  std::string out = url;
  char separator = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [name, value] : params) {
    out += separator;
    out += url_encode(name);
    out += '=';
    out += url_encode(value);
    separator = '&';
  }
  return out;
}

}  // namespace coinwick
