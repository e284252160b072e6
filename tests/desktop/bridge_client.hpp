#pragma once
// A page's side of the bridge for the tests: plain HTTP requests and a
// WebSocket that sends calls and collects results and events.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/json_value.hpp"

namespace zelvo::test {

namespace bridge_client {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
}  // namespace bridge_client

struct HttpReply {
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
};

inline HttpReply httpGet(int port, const std::string& target, const std::map<std::string, std::string>& headers = {}) {
  using namespace bridge_client;
  asio::io_context io;
  tcp::socket s(io);
  tcp::resolver r(io);
  asio::connect(s, r.resolve("127.0.0.1", std::to_string(port)));
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  // "+Name" adds a second field of that name instead of replacing ours.
  for (const auto& [k, v] : headers) k.starts_with('+') ? req.insert(k.substr(1), v) : req.set(k, v);
  http::write(s, req);
  beast::flat_buffer b;
  http::response<http::string_body> res;
  http::read(s, b, res);
  HttpReply out{res.result_int(), {}};
  for (const auto& f : res) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.headers[name] = std::string(f.value());
  }
  return out;
}

class BridgePage {
 public:
  // headers: extra handshake headers ("Host" replaces ours).
  BridgePage(int port, const std::map<std::string, std::string>& headers, const std::string& target = "/bridge") {
    using namespace bridge_client;
    tcp::resolver r(io_);
    asio::connect(ws_.next_layer(), r.resolve("127.0.0.1", std::to_string(port)));
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [k, v] : headers) {
        if (k != "Host") req.set(k, v);
      }
    }));
    auto host = headers.find("Host");
    ws_.handshake(response_, host != headers.end() ? host->second : "127.0.0.1:" + std::to_string(port), target,
                  error_);
    ws_.read_message_max(64u << 20);
  }
  bool open() const { return !error_; }
  unsigned status() const { return response_.result_int(); }
  bridge_client::websocket::stream<bridge_client::tcp::socket>& ws() { return ws_; }

  void sendText(const std::string& text) { ws_.write(boost::asio::buffer(text)); }
  // The next frame; null when the connection ended.
  json::Value next() {
    bridge_client::beast::flat_buffer b;
    bridge_client::beast::error_code ec;
    ws_.read(b, ec);
    if (ec) return {};
    auto v = json::parse(bridge_client::beast::buffers_to_string(b.data()));
    return v ? *v : json::Value{};
  }
  // Sends a call and reads until its answer; events on the way are kept.
  json::Value call(const std::string& method, const std::string& argsJson = "[]") {
    const int id = ++lastId_;
    sendText("{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"args\":" + argsJson + "}");
    while (true) {
      json::Value f = next();
      if (f.isNull()) return f;
      if (const json::Value* got = f.find("id"); got && got->text == std::to_string(id)) return f;
      if (f.find("event")) events.push_back(f);
    }
  }
  std::vector<json::Value> events;

 private:
  boost::asio::io_context io_;
  bridge_client::websocket::stream<bridge_client::tcp::socket> ws_{io_};
  bridge_client::websocket::response_type response_;
  bridge_client::beast::error_code error_;
  int lastId_ = 0;
};

}  // namespace zelvo::test
