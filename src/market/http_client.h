#pragma once
// One pooled HTTP client per service over libcurl: connections, TLS sessions
// and DNS answers are shared between calls (and threads), HTTP/1.1, TLS
// verification on, a connect time-out and a stalled-read time-out. Retries
// and waits belong to the callers, which know their service's rules.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace coinwick {

// A transport failure: no answer at all (refused, timed out, TLS, reset).
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  HttpError(std::string kind, const std::string& message)
      : std::runtime_error(message), kind_(std::move(kind)) {}

  // What went wrong, for retry messages: "ConnectionError" (refused, reset,
  // name not resolved), "ConnectTimeout", "ReadTimeout" (the answer stalled),
  // "SSLError" or "ProxyError"; "HttpError" when not known.
  const std::string& kind() const noexcept { return kind_; }

 private:
  std::string kind_ = "HttpError";
};

// A request that cannot succeed by trying again: a malformed URL, a scheme
// other than http(s), too many redirects, an answer that broke off mid-body
// or was larger than the body limit.
class HttpRequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The request's `cancelled` answered true: the transfer was abandoned.
class HttpCancelled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpResponse {
  long status = 0;
  // The status line's reason phrase ("Not Found"); may be empty.
  std::string reason;
  std::string body;
  // Response headers of the final answer, in order, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  // The URL that answered (after redirects).
  std::string final_url;

  // A header's value by case-insensitive name.
  std::optional<std::string> header(const std::string& name) const;
};

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers{};
  // Sent as "Authorization: Bearer <token>" only while the request stays on
  // the host of `url`; a redirect to another host drops it.
  std::optional<std::string> bearer_token{};
  bool follow_redirects = true;
  // Overrides the client's time-outs for this request when set and above 0:
  // it bounds the connect, a stalled read and the whole transfer (redirects
  // included).
  std::optional<double> timeout_seconds{};
  // Overrides the client's limit on the body's size (received and decoded).
  std::optional<std::size_t> max_body_bytes{};
  // Asked several times a second while the transfer runs, also while it
  // waits for a server that says nothing: true abandons it within a tenth of
  // a second with HttpCancelled. Called on the requesting thread.
  std::function<bool()> cancelled{};
};

class HttpClient {
 public:
  struct Options {
    std::string user_agent;
    double connect_timeout_seconds = 20.0;
    // A transfer that receives nothing for this long is abandoned.
    double stalled_read_seconds = 20.0;
    // No request, redirects included, takes longer than this, however
    // steadily the answer trickles in.
    double total_timeout_seconds = 300.0;
    // An answer whose body is larger than this, as received or once
    // decompressed, is abandoned with HttpRequestError.
    std::size_t max_body_bytes = 128u * 1024 * 1024;
  };

  explicit HttpClient(Options options);
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Performs a GET. Any HTTP status is an answer (no throw); a transport
  // failure throws HttpError, whose text never contains the bearer token; a
  // request that cannot work (bad URL, redirect loop, body cut off) throws
  // HttpRequestError; a cancelled one HttpCancelled. Safe to call from
  // several threads at once.
  HttpResponse get(const HttpRequest& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// An answer of status 400 or above, for callers that treat one as an error.
// Its text reads "<code> Client Error: <reason> for url: <url>" (400-499) or
// "<code> Server Error: ..." (500 and above), the URL being the one that
// answered.
class HttpStatusError : public std::runtime_error {
 public:
  explicit HttpStatusError(HttpResponse response);
  const HttpResponse& response() const noexcept { return response_; }
  long status() const noexcept { return response_.status; }

 private:
  HttpResponse response_;
};

// Percent-encodes everything outside the unreserved set (A-Z a-z 0-9 - . _ ~).
std::string url_encode(const std::string& text);

// `url` followed by "?" and the parameters, each name and value url_encode'd,
// joined by "&" in the given order; `url` unchanged when there are none.
std::string url_with_query(const std::string& url,
                           const std::vector<std::pair<std::string, std::string>>& params);

}  // namespace coinwick
