#include "market/http_client.h"

#include <dlfcn.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "common/subprocess.h"
#include "support/local_server.h"

// A name server that does not answer, for the stop during a lookup: the
// test binary's own getaddrinfo stands in for the system's for one name.
namespace {

constexpr const char* kStalledHost = "stalled-lookup.example";

struct StalledLookup {
  std::mutex mu;
  std::condition_variable changed;
  bool released = false;
  int inside = 0;
  std::atomic<bool> entered{false};
};

StalledLookup& stalled() {
  static auto* lookup = new StalledLookup();  // never destroyed: a resolver thread may outlive the test
  return *lookup;
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  if (node != nullptr && std::strcmp(node, kStalledHost) == 0) {
    StalledLookup& s = stalled();
    std::unique_lock lock(s.mu);
    ++s.inside;
    s.entered.store(true);
    s.changed.notify_all();
    // Bounded, so that a broken client fails the test instead of hanging it.
    s.changed.wait_for(lock, std::chrono::seconds(15), [&] { return s.released; });
    --s.inside;
    s.changed.notify_all();
    return EAI_AGAIN;
  }
  using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return real(node, service, hints, res);
}

namespace coinwick::test {
namespace {


TEST(HttpClient, ReusesOneConnectionOverHttp11) {
  LocalServer server;
  std::mutex mu;
  std::set<int> client_ports;
  std::set<std::string> versions;
  server.server().Get("/ping", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    client_ports.insert(req.remote_port);
    versions.insert(req.version);
    res.set_content("pong", "text/plain");
  });
  HttpClient client;
  for (int i = 0; i < 3; ++i) {
    const HttpResponse response = client.get({server.url("/ping")});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "pong");
  }
  EXPECT_EQ(client_ports.size(), 1u) << "each call opened its own connection";
  EXPECT_EQ(versions, std::set<std::string>{"HTTP/1.1"});
}

TEST(HttpClient, AnyStatusIsAnAnswerWithReasonAndHeaders) {
  LocalServer server;
  server.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_header("X-Page-Total", "3");
    res.set_content("{}", "application/json");
  });
  HttpClient client;
  const HttpResponse response = client.get({server.url("/missing?a=1")});
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.reason, "Not Found");
  EXPECT_EQ(response.header("x-page-total"), "3");
  EXPECT_EQ(response.header("X-Absent"), std::nullopt);
  EXPECT_EQ(response.final_url, server.url("/missing?a=1"));

  const HttpStatusError error(response);
  EXPECT_STREQ(error.what(),
               ("404 Client Error: Not Found for url: " + server.url("/missing?a=1")).c_str());
  HttpResponse failed = response;
  failed.status = 503;
  failed.reason = "Service Unavailable";
  EXPECT_STREQ(HttpStatusError(failed).what(),
               ("503 Server Error: Service Unavailable for url: " + server.url("/missing?a=1"))
                   .c_str());
}

TEST(HttpClient, BearerTokenStaysWithItsOrigin) {
  LocalServer api;
  LocalServer other;
  std::mutex mu;
  std::vector<std::string> seen;  // "<path> <Authorization or ->"
  auto record = [&](const char* tag) {
    return [&, tag](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      seen.push_back(std::string(tag) + " " +
                     (req.has_header("Authorization") ? req.get_header_value("Authorization")
                                                      : "-"));
      res.set_content("ok", "text/plain");
    };
  };
  api.server().Get("/v2/direct", record("direct"));
  api.server().Get("/v2/same", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(api.url("/v2/direct"));
  });
  api.server().Get("/v2/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url("/landing"));
  });
  other.server().Get("/landing", record("landing"));
  other.server().Get("/back", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(api.url("/v2/direct"));
  });
  api.server().Get("/v2/round", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url("/back"));
  });

  HttpClient client;
  HttpRequest request{api.url("/v2/direct")};
  request.bearer_token = "SECRET-KEY";
  client.get(request);
  request.url = api.url("/v2/same");
  client.get(request);
  request.url = api.url("/v2/away");
  const HttpResponse away = client.get(request);
  EXPECT_EQ(away.final_url, other.url("/landing"));
  request.url = api.url("/v2/round");
  client.get(request);
  // A caller's own Authorization header obeys the same rule.
  HttpRequest manual{api.url("/v2/away")};
  manual.headers = {{"Authorization", "Bearer MANUAL"}};
  client.get(manual);

  EXPECT_EQ(seen, (std::vector<std::string>{
                      "direct Bearer SECRET-KEY",
                      "direct Bearer SECRET-KEY",
                      "landing -",
                      "direct Bearer SECRET-KEY",
                      "landing -",
                  }));
}

TEST(HttpClient, RedirectsCanBeLeftUnfollowedAndLoopsEnd) {
  LocalServer server;
  server.server().Get("/loop", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server.url("/loop"));
  });
  HttpClient client;
  HttpRequest request{server.url("/loop")};
  request.follow_redirects = false;
  EXPECT_EQ(client.get(request).status, 302);
  request.follow_redirects = true;
  EXPECT_THROW(client.get(request), HttpRequestError);
}

TEST(HttpClient, TransportFailuresCarryTheirKindAndNeverTheToken) {
  HttpClient::Options options;
  options.stalled_read_seconds = 1.0;
  HttpClient client(options);

  int closed_port = 0;
  {
    LocalServer gone;
    closed_port = gone.port();
  }
  HttpRequest refused{"http://127.0.0.1:" + std::to_string(closed_port) + "/v2/x"};
  refused.bearer_token = "SECRET-KEY";
  try {
    client.get(refused);
    FAIL() << "no error";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), "ConnectionError");
    EXPECT_EQ(std::string(error.what()).find("SECRET-KEY"), std::string::npos);
  }

  LocalServer slow;
  slow.server().Get("/stall", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    res.set_content("late", "text/plain");
  });
  HttpRequest stalled{slow.url("/stall")};
  stalled.bearer_token = "SECRET-KEY";
  const auto start = std::chrono::steady_clock::now();
  try {
    client.get(stalled);
    FAIL() << "no error";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), "ReadTimeout");
    EXPECT_EQ(std::string(error.what()).find("SECRET-KEY"), std::string::npos);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));

  EXPECT_THROW(client.get({"ftp://127.0.0.1/file"}), HttpRequestError);
  EXPECT_THROW(client.get({"not a url"}), HttpRequestError);
}

TEST(HttpClient, TrickledAnswerEndsAtTheRequestsTimeOut) {
  // One byte every 0.2 s never counts as stalled; without a bound on the
  // whole transfer the call would take 10 s.
  LocalServer slow;
  slow.server().Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(50, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return sink.write("x", 1);
    });
  });
  HttpClient client;
  HttpRequest request{slow.url("/trickle")};
  request.timeout_seconds = 1.0;
  const auto start = std::chrono::steady_clock::now();
  try {
    client.get(request);
    ADD_FAILURE() << "the trickle was read to its end";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), "ReadTimeout");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

TEST(HttpClient, BodiesPastTheLimitAreRefused) {
  LocalServer hostile;
  // An answer without end.
  hostile.server().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      static const std::string block(65536, 'x');
      return sink.write(block.data(), block.size());
    });
  });
  // 64 MB of zeros squeezed into a small gzip answer.
  const std::string bomb =
      run_process({"/bin/sh", "-c", "head -c 67108864 /dev/zero | gzip -1 -c"}, {}, 60).out;
  ASSERT_LT(bomb.size(), 1u << 20);
  hostile.server().Get("/bomb", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(bomb, "application/json");
  });
  // An honest answer that says up front it is too large.
  hostile.server().Get("/declared", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(3 << 20, 'y'), "text/plain");
  });
  hostile.server().Get("/fits", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1 << 20, 'z'), "text/plain");
  });

  HttpClient::Options options;
  options.max_body_bytes = 2 << 20;
  HttpClient client(options);
  for (const char* path : {"/endless", "/bomb", "/declared"}) {
    SCOPED_TRACE(path);
    try {
      client.get({hostile.url(path)});
      ADD_FAILURE() << "no limit";
    } catch (const HttpRequestError& error) {
      EXPECT_STREQ(error.what(), "the answer was larger than 2097152 bytes and was abandoned");
    }
  }
  EXPECT_EQ(client.get({hostile.url("/fits")}).body.size(), 1u << 20);
  // The limit of one request replaces the client's.
  HttpRequest small{hostile.url("/fits")};
  small.max_body_bytes = 1000;
  EXPECT_THROW(client.get(small), HttpRequestError);
}

TEST(HttpClient, ServesConcurrentCallers) {
  LocalServer server;
  std::atomic<int> calls{0};
  server.server().Get(R"(/n/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    res.set_content(req.matches[1].str(), "text/plain");
  });
  HttpClient client;
  std::vector<std::thread> threads;
  std::vector<std::string> bodies(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < 5; ++j) {
        bodies[i] = client.get({server.url("/n/" + std::to_string(i))}).body;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 40);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bodies[i], std::to_string(i));
}

TEST(UrlEncode, KeepsOnlyTheUnreservedSet) {
  EXPECT_EQ(url_encode("Abc-0._~"), "Abc-0._~");
  EXPECT_EQ(url_encode("a b/c?d&e=f,g"), "a%20b%2Fc%3Fd%26e%3Df%2Cg");
  EXPECT_EQ(url_encode("Zoë"), "Zo%C3%AB");
  EXPECT_EQ(url_with_query("http://h/p", {}), "http://h/p");
  EXPECT_EQ(url_with_query("http://h/p", {{"page_size", "200"}, {"ids", "1,2"}}),
            "http://h/p?page_size=200&ids=1%2C2");
}

TEST(HttpClientLookup, AStopDuringAStalledNameLookupEndsTheRequestAtOnce) {
  StalledLookup& s = stalled();
  HttpClient client;
  HttpRequest request{.url = std::string("http://") + kStalledHost + ":8/x"};
  request.cancelled = [&s] { return s.entered.load(); };
  EXPECT_THROW(client.get(request), HttpCancelled);
  {
    std::lock_guard lock(s.mu);
    // Returned while the lookup is still stuck: nothing waited for it.
    EXPECT_EQ(s.inside, 1);
    s.released = true;
  }
  s.changed.notify_all();
  std::unique_lock lock(s.mu);
  s.changed.wait_for(lock, std::chrono::seconds(15), [&] { return s.inside == 0; });
}

}  // namespace
}  // namespace coinwick::test
