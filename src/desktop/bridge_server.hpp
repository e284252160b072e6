#pragma once
// The bridge: how a page reaches the application object. A loopback HTTP
// server with one WebSocket route; a per-run token logs a browser in (it
// gets a session cookie), every route checks Host, the WebSocket also
// Origin. Frames are JSON: calls and their results, events to every page.
// Calls run on worker threads, so a long one never holds up the others.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_value.hpp"

namespace zelvo::desktop {

// The call's arguments (a JSON array) → its result as JSON text.
using BridgeHandler = std::function<Result<std::string>(const json::Value& args)>;
struct BridgeMethod {
  std::string name;
  BridgeHandler handler;
};

struct BridgeAsset {
  std::string_view contentType;
  std::string_view body;
  bool immutable = false;  // a hashed file name: cached for long
};

class BridgeServer {
 public:
  struct Options {
    std::vector<BridgeMethod> methods;
    std::function<void()> onReady;  // a page said it has loaded
    std::function<std::optional<BridgeAsset>(std::string_view path)> asset;
    // Sources besides the bridge that the page may connect to (the gateway),
    // for its Content-Security-Policy; asked at every page load.
    std::function<std::string()> connectSources;
    size_t maxFrame = 16u << 20;
    size_t workers = 8;
    std::string token;  // "" draws a random one
  };
  explicit BridgeServer(Options options);
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Listens on 127.0.0.1 at a port the system picks.
  Status listen();
  int port() const;
  const std::string& token() const;
  // "http://127.0.0.1:PORT/login?token=..."
  std::string loginUrl() const;
  // Serves on a thread of its own until stop.
  void start();
  void stop();
  // To every connected page; data is JSON text. Any thread.
  void emitEvent(std::string_view event, std::string data);
  size_t pageCount() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zelvo::desktop
