// The web API client of DataController: retries and waits, failures as
// "API Error" lines, stops during a wait, stalled reads, the account key.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <deque>
#include <thread>

#include <gmock/gmock.h>

#include "app/control.h"
#include "app/status_feed.h"
#include "common/errors.h"
#include "market/data_fixture.h"
#include "support/data_controller_peer.h"

namespace coinwick::test {
namespace {

using Peer = DataControllerPeer;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct Canned {
  int status = 200;
  std::string body = "[]";
  std::vector<std::pair<std::string, std::string>> headers{};
};

class DataApi : public DataFixture {
 protected:
  // Answers `path` with the canned replies in turn (the last one repeats).
  void script(const std::string& path, std::vector<Canned> replies) {
    auto queue = std::make_shared<std::deque<Canned>>(replies.begin(), replies.end());
    server().Get(path, [this, queue](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(server_mu_);
      ++requests_;
      authorization_.push_back(req.has_header("Authorization") ? req.get_header_value("Authorization")
                                                               : "-");
      const Canned reply = queue->front();
      if (queue->size() > 1) queue->pop_front();
      res.status = reply.status;
      for (const auto& [name, value] : reply.headers) res.set_header(name, value);
      res.set_content(reply.body, "application/json");
    });
  }
  int requests() {
    std::lock_guard lock(server_mu_);
    return requests_;
  }

  std::mutex server_mu_;
  int requests_ = 0;
  std::vector<std::string> authorization_;
};

TEST_F(DataApi, ServerErrorIsRetriedOnceAfterTwoSeconds) {
  script("/v2/account/wallet", {{503, "{}"}, {200, R"([{"id": 1, "value": 7}])"}});
  auto data = make_keyed();
  EXPECT_EQ(Peer::_call_api(*data, "account/wallet"), Json::parse(R"([{"id": 1, "value": 7}])"));
  EXPECT_THAT(lines(), ElementsAre("API account/wallet: server error 503; retrying in 2s."));
  EXPECT_DOUBLE_EQ(clock_->slept(), 2.0);
  EXPECT_EQ(requests(), 2);
}

TEST_F(DataApi, FailuresBecomeOneApiErrorLineAndNoValue) {
  struct Case {
    Canned reply;
    int requests;
    std::vector<std::string> lines;  // "<url>" stands for the request's URL
  };
  const std::vector<Case> cases = {
      {{503, "{}"},
       2,
       {"API wN: server error 503; retrying in 2s.",
        "API Error (wN): 503 Server Error: Service Unavailable for url: <url>"}},
      {{404, R"({"text": "no such id"})"}, 1, {"API Error (wN): 404 Client Error: Not Found for url: <url>"}},
      {{200, "not json"}, 1, {"API Error (wN): "}},
      {{200, "null"}, 1, {}},
  };
  auto data = make();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string endpoint = "w" + std::to_string(i);
    SCOPED_TRACE(endpoint);
    const int before = requests();
    script("/v2/" + endpoint, {cases[i].reply});
    clear_lines();
    EXPECT_EQ(Peer::_call_api(*data, endpoint), std::nullopt);
    EXPECT_EQ(requests() - before, cases[i].requests);
    const auto got = lines();
    ASSERT_EQ(got.size(), cases[i].lines.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      std::string expected = cases[i].lines[k];
      expected.replace(expected.find("wN"), 2, endpoint);
      if (const auto at = expected.find("<url>"); at != std::string::npos) {
        expected.replace(at, 5, api_.url("/v2/" + endpoint));
      }
      EXPECT_EQ(got[k].substr(0, expected.size()), expected);
    }
  }
}

TEST_F(DataApi, RateLimitWaitFollowsRetryAfterWithinBounds) {
  struct Case {
    std::optional<std::string> retry_after;
    double wait;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"30", 10.0, "10"}, {"0", 1.0, "1"},   {"3.5", 3.5, "4"},
      {"2.5", 2.5, "2"},  {std::nullopt, 5.0, "5"}, {"Wed, 21 Oct 2015 07:28:00 GMT", 5.0, "5"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retry_after.value_or("(none)"));
    const std::string path = "/v2/limited" + std::to_string(round++);
    Canned limited{429, "{}"};
    if (c.retry_after) limited.headers = {{"Retry-After", *c.retry_after}};
    script(path, {limited, {200, "{\"ok\": true}"}});
    auto data = make();
    clear_lines();
    const double before = clock_->slept();
    EXPECT_EQ(Peer::_call_api(*data, path.substr(4)), Json::parse("{\"ok\": true}"));
    EXPECT_DOUBLE_EQ(clock_->slept() - before, c.wait);
    EXPECT_THAT(lines(), ElementsAre("API " + path.substr(4) + ": too many requests; retrying in " +
                                     c.shown + "s."));
  }
  // A second 429 is the answer.
  script("/v2/busy", {{429, "{}", {{"Retry-After", "1"}}}});
  auto data = make();
  clear_lines();
  EXPECT_EQ(Peer::_call_api(*data, "busy"), std::nullopt);
  EXPECT_THAT(lines().back(), HasSubstr("API Error (busy): 429 Client Error: Too Many Requests"));
}

TEST_F(DataApi, StopDuringAWaitPassesThroughWithinATenthOfASecond) {
  script("/v2/account/wallet", {{503, "{}"}});
  StatusFeed feed(clock_);
  RunControl control(clock_, feed, [](std::string_view) {});
  auto data = make(control.interruptible_clock());
  const double start = clock_->monotonic();
  clock_->after(0.55, [&] { control.request_stop("test"); });
  EXPECT_THROW(Peer::_call_api(*data, "account/wallet"), BotStopped);
  EXPECT_LE(clock_->monotonic() - start, 0.55 + 0.1 + 1e-9);
  EXPECT_EQ(requests(), 1);
  EXPECT_THAT(lines(), ElementsAre("API account/wallet: server error 503; retrying in 2s."));
}

TEST_F(DataApi, AStopOnAWorkerThreadEndsTheWaitBetweenTriesWithinASecond) {
  // The bag read's workers wait on a plain clock, which notices no stop: the
  // wait itself must look. Retry-After 30 is held to the longest wait.
  script("/v2/account/bank", {{429, "{}", {{"Retry-After", "30"}}}});
  std::atomic<bool> stop{false};
  stop_requested_ = [&stop] { return stop.load(); };
  auto data = make();
  const double start = clock_->monotonic();
  clock_->after(3.0, [&] { stop.store(true); });
  EXPECT_THROW(Peer::_call_api(*data, "account/bank"), BotStopped);
  EXPECT_LE(clock_->monotonic() - start, 3.0 + 1.0);
  EXPECT_EQ(requests(), 1);
  EXPECT_THAT(lines(), ElementsAre("API account/bank: too many requests; retrying in 10s."));
}

TEST_F(DataApi, StalledReadIsRetriedAsReadTimeout) {
  std::atomic<int> calls{0};
  server().Get("/v2/account/wallet", [&](const httplib::Request&, httplib::Response& res) {
    if (calls++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    res.set_content(R"([{"id": 1, "value": 5}])", "application/json");
  });
  auto data = make_keyed();
  const auto& api = Peer::api(*data);
  const HttpResponse response = Peer::_get(*data, api.base + "/account/wallet", {}, api.headers, 1,
                                           &Peer::_session(*data), "API account/wallet");
  EXPECT_EQ(response.status, 200);
  EXPECT_THAT(lines(), ElementsAre("API account/wallet: ReadTimeout; retrying in 2s."));
  EXPECT_EQ(calls.load(), 2);

  // Without a label the URL names the request; a refused connection is a ConnectionError.
  int closed_port = 0;
  {
    LocalServer gone;
    closed_port = gone.port();
  }
  clear_lines();
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port) + "/x";
  EXPECT_THROW(Peer::_get(*data, url, {}, Peer::api(*data).headers), HttpError);
  EXPECT_THAT(lines(), ElementsAre(url + ": ConnectionError; retrying in 2s."));
}

// A server on 127.0.0.1 that takes connections and never answers; `url`
// names its items path. -1 when it could not be set up.
int silent_listener(std::string& url) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(listener);
    return -1;
  }
  url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/v2/items";
  return listener;
}

TEST_F(DataApi, AStopEndsAStalledRequestWithinASecond) {
  // A server that takes the connection and never answers: without the stop
  // the request would wait for its 20 s time-out, then try again.
  std::string url;
  const int listener = silent_listener(url);
  ASSERT_GE(listener, 0);

  using Steady = std::chrono::steady_clock;
  const Steady::time_point stop_at = Steady::now() + std::chrono::milliseconds(300);
  stop_requested_ = [stop_at] { return Steady::now() >= stop_at; };
  auto data = make_keyed();
  EXPECT_THROW(Peer::_get(*data, url, {}, Peer::api(*data).headers, 0, &Peer::_session(*data), "API items"),
               BotStopped);
  EXPECT_LT(Steady::now() - stop_at, std::chrono::seconds(1));
  EXPECT_THAT(lines(), IsEmpty());
  ::close(listener);
}

TEST_F(DataApi, AStopSignalEndsAStalledRequestAsTheStopKeyDoes) {
  // Ctrl+C and SIGTERM reach run control as an interrupt, not as F7's stop:
  // the request's cancel must read both, or it waits out its time-out and a
  // new try starts after the signal.
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    RunControl& control = RunControl::instance();
    control.reset_run();
    std::string url;
    const int listener = silent_listener(url);
    ASSERT_GE(listener, 0);
    // The signal comes once the request is under way.
    std::thread signaller([listener, signal_number, &control] {
      const int connection = ::accept(listener, nullptr, nullptr);
      control.interrupt(signal_number);
      if (connection >= 0) {
        // Held open until the client lets go (at most 5 s), never answered.
        const timeval most{5, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &most, sizeof most);
        char byte = 0;
        while (::recv(connection, &byte, 1, 0) > 0) {
        }
        ::close(connection);
      }
    });
    stop_requested_ = {};  // run control's own
    auto data = make_keyed();
    // Time-out 2 s: a request that misses the signal ends on it instead.
    EXPECT_THROW(Peer::_get(*data, url, {}, Peer::api(*data).headers, 2, &Peer::_session(*data), "API items"),
                 BotStopped);
    EXPECT_THAT(lines(), IsEmpty());
    ::shutdown(listener, SHUT_RDWR);
    data.reset();
    signaller.join();
    ::close(listener);
    control.reset_run();
  }
}

TEST_F(DataApi, KeyGoesOnlyAsBearerHeaderToTheApi) {
  script("/v2/account", {{200, "{}"}});
  script("/v2/tokeninfo", {{401, R"({"text": "Invalid access token"})"}});
  auto keyed = make_keyed();
  Peer::_call_api(*keyed, "account", {{"v", "latest"}});
  write_config("{}");
  auto anonymous = make();
  EXPECT_EQ(Peer::_call_api(*anonymous, "tokeninfo"), std::nullopt);
  EXPECT_THAT(lines().back(), HasSubstr("API Error (tokeninfo): 401 Client Error: Unauthorized"));
  EXPECT_THAT(authorization_, ElementsAre("Bearer " + kTestKey, "-"));
}

TEST_F(DataApi, AnswerEchoingTheKeyNeverPrintsIt) {
  // A broken proxy or hostile server sends the request's header back in a
  // body that is not JSON; the parse error must not quote it.
  const std::vector<std::string> shapes = {
      "{\"seen\": \"<auth>\", oops",  // breaks right after the key
      "<auth>",                       // not JSON from the first byte
      "[\"<auth>",                    // ends inside the string holding it
      "{\"a\": 1} <auth>",            // trailing text
  };
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const std::string path = "/v2/echo" + std::to_string(i);
    server().Get(path, [shape = shapes[i]](const httplib::Request& req, httplib::Response& res) {
      std::string body = shape;
      body.replace(body.find("<auth>"), 6, req.get_header_value("Authorization"));
      res.set_content(body, "application/json");
    });
  }
  auto data = make_keyed();
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    EXPECT_EQ(Peer::_call_api(*data, "echo" + std::to_string(i)), std::nullopt);
  }
  const auto got = lines();
  ASSERT_EQ(got.size(), shapes.size());
  for (const auto& line : got) EXPECT_THAT(line, HasSubstr("API Error (echo"));
  // The fixture's TearDown checks that no line holds the key.
}

TEST_F(DataApi, ConfigCutInsideTheKeyFailsWithoutQuotingIt) {
  for (const std::string& text : {R"({"api_key": ")" + kTestKey,
                                  R"({"api_key": ")" + kTestKey + R"(" "x": 1})"}) {
    SCOPED_TRACE(text.size());
    write_config(text);
    try {
      make();
      ADD_FAILURE() << "constructed";
    } catch (const JsonParseError& error) {
      EXPECT_EQ(std::string(error.what()).find(kTestKey.substr(0, 6)), std::string::npos) << error.what();
      EXPECT_THAT(error.what(), HasSubstr("line 1 column"));
    }
  }
}

}  // namespace
}  // namespace coinwick::test
