#pragma once
// The web side of the scripted trading post: the game's web API endpoints
// that DataController reads, served on 127.0.0.1 from the same market model,
// so the real data controller runs against it. `lag` shows the market as it
// was that many seconds ago.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "common/json_io.h"
#include "support/local_server.h"
#include "support/trading_post/market_model.h"

namespace coinwick::test {

class TradingPostWeb {
 public:
  explicit TradingPostWeb(MarketModel& model) : model_(model) {
    auto& s = server_.server();
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      if (!refused_.count(req.path)) return httplib::Server::HandlerResponse::Unhandled;
      res.status = 403;
      res.set_content(R"({"text": "refused"})", "application/json");
      return httplib::Server::HandlerResponse::Handled;
    });
    s.Get("/v2/account/wallet", [this](const httplib::Request&, httplib::Response& res) {
      reply(res, view()["wallet"]);
    });
    s.Get(R"(/v2/commerce/listings/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const Json listings = view()["listings"];
      const std::string id = req.matches[1];
      if (!listings.contains(id)) return not_found(res);
      reply(res, listings[id]);
    });
    s.Get("/v2/commerce/listings", [this](const httplib::Request& req, httplib::Response& res) {
      const Json listings = view()["listings"];
      Json out = Json::array();
      for (const std::string& id : ids_of(req)) {
        if (listings.contains(id)) out.push_back(listings[id]);
      }
      if (out.empty()) return not_found(res);
      reply(res, out);
    });
    s.Get(R"(/v2/commerce/transactions/current/(buys|sells))",
          [this](const httplib::Request& req, httplib::Response& res) {
            res.set_header("X-Page-Total", "1");
            reply(res, view()[req.matches[1] == "buys" ? "current_buys" : "current_sells"]);
          });
    // The transaction history, paged as the web API pages it.
    s.Get(R"(/v2/commerce/transactions/history/(buys|sells))",
          [this](const httplib::Request& req, httplib::Response& res) {
            if (req.matches[1] == "buys") ++history_buy_reads;
            const std::size_t size = req.has_param("page_size") ? std::stoul(req.get_param_value("page_size")) : 50;
            const std::size_t page = req.has_param("page") ? std::stoul(req.get_param_value("page")) : 0;
            // The page straight from the fills where the model serves only
            // the current market (lag shows nothing older there either).
            auto direct = model_.history_page(req.matches[1], page, size);
            const Json all = direct ? Json::array() : view()[req.matches[1] == "buys" ? "history_buys" : "history_sells"];
            const std::size_t records = direct ? direct->second : all.size();
            const std::size_t pages = std::max<std::size_t>(1, (records + size - 1) / size);
            if (static_cast<int>(page) == failing_history_page.load()) {
              res.status = 500;
              res.set_content(R"({"text": "busy"})", "application/json");
              return;
            }
            res.set_header("X-Page-Total", std::to_string(pages));
            Json out = direct ? std::move(direct->first) : Json::array();
            for (std::size_t i = page * size; i < all.size() && i < (page + 1) * size; ++i) out.push_back(all[i]);
            reply(res, out);
          });
    s.Get("/v2/commerce/delivery", [this](const httplib::Request&, httplib::Response& res) {
      reply(res, view()["delivery"]);
    });
    s.Get("/v2/items", [this](const httplib::Request& req, httplib::Response& res) {
      const Json items = view()["items"];
      Json out = Json::array();
      for (const std::string& id : ids_of(req)) {
        if (items.contains(id)) out.push_back(items[id]);
      }
      if (out.empty()) return not_found(res);
      reply(res, out);
    });
    s.Get("/v2/commerce/prices", [this](const httplib::Request& req, httplib::Response& res) {
      const Json listings = view()["listings"];
      Json out = Json::array();
      for (const std::string& id : ids_of(req)) {
        if (!listings.contains(id)) continue;
        const Json& book = listings[id];
        auto top = [](const Json& levels) {
          if (levels.empty()) return Json{{"unit_price", 0}, {"quantity", 0}};
          std::int64_t total = 0;
          for (const Json& level : levels) total += level["quantity"].get<std::int64_t>();
          return Json{{"unit_price", levels[0]["unit_price"]}, {"quantity", total}};
        };
        out.push_back({{"id", std::stoll(id)}, {"buys", top(book["buys"])}, {"sells", top(book["sells"])}});
      }
      reply(res, out);
    });
    s.Get("/v2/characters", [this](const httplib::Request&, httplib::Response& res) {
      Json names = Json::array();
      // The view is held: a range over a part of a temporary would outlive it.
      const Json characters = view()["characters"];
      for (const auto& [name, bag] : characters.items()) names.push_back(name);
      reply(res, names);
    });
    s.Get(R"(/v2/characters/([^/]+)/inventory)", [this](const httplib::Request& req, httplib::Response& res) {
      const Json characters = view()["characters"];
      const std::string name = req.matches[1];
      if (!characters.contains(name)) return not_found(res);
      const Json slots = characters[name].is_array() ? characters[name] : Json::array();
      reply(res, Json{{"bags", Json::array({Json{{"id", 8932}, {"size", 20}, {"inventory", slots}}})}});
    });
    s.Get("/v2/account/inventory", [this](const httplib::Request&, httplib::Response& res) {
      reply(res, view()["shared"]);
    });
  }

  // The root to hand DataController as its base_api.
  std::string base_api() const { return server_.url("/v2"); }
  // The server's root, for the statistics sites it does not serve.
  std::string site_root() const { return server_.url(""); }
  // Answers 403 to a path such as "/v2/account/wallet".
  void refuse(const std::string& path) {
    std::lock_guard lock(mu_);
    refused_.insert(path);
  }
  // Requests for pages of the buy history (a refused path never reaches it).
  std::atomic<int> history_buy_reads{0};
  // This page of either transaction history answers 500 (-1: none).
  std::atomic<int> failing_history_page{-1};
  void unrefuse_all() {
    std::lock_guard lock(mu_);
    refused_.clear();
  }
  // Seconds the web API lags behind the game.
  std::atomic<double> lag{0.0};
  httplib::Server& server() { return server_.server(); }

 private:
  Json view() const { return model_.web_view(lag.load()); }
  // Every answer carries the game's time, as the web API's Date does.
  void reply(httplib::Response& res, const Json& body) const {
    res.set_header("Date", format_utc_time(model_.game_now(), "%a, %d %b %Y %H:%M:%S GMT"));
    // A type the server does not compress (the client reads it as JSON):
    // brotli over a growing history would cost the post more than the bot.
    res.set_content(dump_json(body), "application/json; charset=utf-8");
  }
  static void not_found(httplib::Response& res) {
    res.status = 404;
    res.set_content(R"({"text": "no such id"})", "application/json");
  }
  static std::vector<std::string> ids_of(const httplib::Request& req) {
    std::vector<std::string> ids;
    const std::string joined = req.get_param_value("ids");
    size_t start = 0;
    while (start <= joined.size()) {
      const size_t comma = joined.find(',', start);
      std::string id = joined.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!id.empty()) ids.push_back(id);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return ids;
  }

  MarketModel& model_;
  std::mutex mu_;
  std::set<std::string> refused_;
  LocalServer server_;
};

}  // namespace coinwick::test
