#pragma once
// A DataController whose web API and statistics sites are local servers on
// 127.0.0.1, with routes that answer canned bodies and a log of every
// request target (path and query) in arrival order.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "market/data_fixture.h"
#include "support/local_server.h"

namespace coinwick::test {


struct Reply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers = {};
  // Empty: JSON or HTML by the body. A type the server does not compress
  // spares a test of many pages the compression.
  std::string content_type = {};
};

class RulesFixture : public DataFixture {
 protected:
  // The web API of DataFixture plus the three statistics sites on one server.
  std::unique_ptr<DataController> make_sites() {
    DataControllerServices services;
    services.program_folder = folder_;
    services.base_api = api_.url("/v2");
    services.clock = clock_;
    services.print = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
    services.shared_memory = memory_;
    services.gw2tp_base = sites_.base();
    services.gw2bltc_base = sites_.base() + "/";
    services.datawars2_base = sites_.base();
    return std::make_unique<DataController>("config.json", "data", services);
  }

  void route(httplib::Server& server, const std::string& path,
             std::function<Reply(const httplib::Request&)> answer) {
    server.Get(path, [this, answer](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(log_mu_);
        targets_.push_back(req.target);
      }
      const Reply reply = answer(req);
      res.status = reply.status;
      for (const auto& [name, value] : reply.headers) res.set_header(name, value);
      const bool html = reply.body.find('<') != std::string::npos;
      const std::string type = !reply.content_type.empty() ? reply.content_type
                               : html                      ? "text/html; charset=utf-8"
                                                           : "application/json";
      res.set_content(reply.body, type);
    });
  }
  void route(httplib::Server& server, const std::string& path, const std::string& body) {
    route(server, path, [body](const httplib::Request&) { return Reply{200, body}; });
  }
  void api(const std::string& path, const std::string& body) { route(server(), "/v2/" + path, body); }
  void site(const std::string& path, const std::string& body) { route(sites_.server(), path, body); }

  std::vector<std::string> targets() {
    std::lock_guard lock(log_mu_);
    return targets_;
  }
  // The logged targets that begin with `prefix`.
  std::vector<std::string> targets(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& target : targets()) {
      if (target.rfind(prefix, 0) == 0) out.push_back(target);
    }
    return out;
  }
  void clear_targets() {
    std::lock_guard lock(log_mu_);
    targets_.clear();
  }

  LocalServer sites_;
  std::mutex log_mu_;
  std::vector<std::string> targets_;
};

}  // namespace coinwick::test
