#pragma once
// The WeChat channel: long-polls the bot API for users' messages, hands each
// to the gateway as a turn of its own chat, and sends the replies back with
// the user's latest context token; typing shown while the agent works.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "weixin_protocol.hpp"

namespace zelvo::gateway {

struct WeixinChannelSettings {
  std::string baseUrl;  // ending in "/"
  std::string token;
  std::string proxy;
  std::vector<std::string> allowFrom;  // empty: anyone
  std::string stateFile;               // the cursor and context tokens, kept between runs
  std::string statusFile;              // a pause for the application to show; "" for none
};

class WeixinChannel {
 public:
  // A user's message: who sent it, its text, its id.
  using OnMessage = std::function<void(const std::string& user, const std::string& text, const std::string& id)>;

  explicit WeixinChannel(WeixinChannelSettings settings);
  ~WeixinChannel();
  WeixinChannel(const WeixinChannel&) = delete;
  WeixinChannel& operator=(const WeixinChannel&) = delete;

  void start(OnMessage onMessage);
  void stop();
  // Queued, in order, on a thread of the channel's own.
  void reply(const std::string& user, const std::string& text);
  void typing(const std::string& user, bool on);

 private:
  struct Answer;
  Result<json::Value> call(const std::string& name, const std::string& body, std::chrono::milliseconds limit);
  void pollLoop();
  void sendLoop();
  void typingLoop();
  void deliver(const std::string& user, const std::string& text);
  void sendTyping(const std::string& user, int status);
  bool waitStopped(std::chrono::milliseconds d);
  void saveState();
  void sayPaused(long long untilMs, const std::string& reason);

  WeixinChannelSettings settings_;
  OnMessage onMessage_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  weixin::State state_;
  std::deque<std::function<void()>> jobs_;
  std::map<std::string, std::chrono::steady_clock::time_point> typing_;  // user → "typing" last sent
  std::map<std::string, std::pair<std::string, long long>> tickets_;  // user → typing ticket, when fetched
  std::thread poller_, sender_, typer_;
};

}  // namespace zelvo::gateway
