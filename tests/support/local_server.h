#pragma once
// A cpp-httplib server on 127.0.0.1 with an ephemeral port, running on its
// own thread for the life of the object.

#include <chrono>
#include <string>
#include <thread>

#include <httplib.h>

namespace coinwick::test {

class LocalServer {
 public:
  LocalServer() {
    // Without it the reply header and body wait on each other (Nagle).
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LocalServer() {
    server_.stop();
    thread_.join();
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  httplib::Server& server() { return server_; }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace coinwick::test
