#pragma once
// What a flood of connections may cost a loopback server that runs on one
// I/O thread: a bounded number of open connections (the excess is closed at
// once), a few seconds to send a request head, a bounded number of
// connections waiting for one (the oldest gives way to a newcomer, so idle
// sockets cannot lock out a real request), and a pause instead of a busy
// loop when accepting fails (out of descriptors). Accepted sockets are
// close-on-exec.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <list>
#include <memory>

#include "core/net.hpp"

namespace zelvo::net {

class ConnectionGuard {
 public:
  struct Limits {
    size_t open = 256;     // connections being served at once
    size_t waiting = 64;   // of those, connections still owing a request head
    std::chrono::milliseconds head{5000};
  };

  class Waiting;

 private:
  struct State {
    explicit State(Limits l) : limits(l) {}
    Limits limits;
    size_t open = 0;
    std::list<Waiting*> waiting;
  };

 public:
  explicit ConnectionGuard(Limits limits) : state_(std::make_shared<State>(limits)) {}

  std::chrono::milliseconds headTimeout() const { return state_->limits.head; }
  size_t openConnections() const { return state_->open; }

  // Held while a connection waits for its request head; a newcomer closes
  // the socket of the oldest waiter when too many wait.
  class Waiting {
   public:
    Waiting(ConnectionGuard& guard, boost::asio::ip::tcp::socket& socket) : state_(guard.state_), socket_(&socket) {
      auto& list = state_->waiting;
      if (list.size() >= state_->limits.waiting && !list.empty()) {
        Waiting* oldest = list.front();
        list.pop_front();
        oldest->listed_ = false;
        boost::system::error_code ignored;
        oldest->socket_->close(ignored);
      }
      at_ = list.insert(list.end(), this);
    }
    ~Waiting() {
      if (listed_) state_->waiting.erase(at_);
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    std::shared_ptr<State> state_;
    boost::asio::ip::tcp::socket* socket_;
    std::list<Waiting*>::iterator at_;
    bool listed_ = true;
  };

  // Accepts until running() is false or the acceptor closes; each admitted
  // socket is handed to serve(socket), an awaitable spawned on the
  // acceptor's executor.
  template <class Serve>
  boost::asio::awaitable<void> acceptLoop(boost::asio::ip::tcp::acceptor& acceptor, std::function<bool()> running,
                                          Serve serve) {
    namespace asio = boost::asio;
    constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
    setCloseOnExec(acceptor.native_handle());
    asio::steady_timer pause(acceptor.get_executor());
    auto state = state_;
    while (running()) {
      auto [ec, socket] = co_await acceptor.async_accept(tuple);
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) break;
        // The connection stays queued, so accepting again at once would spin.
        pause.expires_after(std::chrono::milliseconds(100));
        co_await pause.async_wait(tuple);
        continue;
      }
      setCloseOnExec(socket.native_handle());
      if (state->open >= state->limits.open) {
        boost::system::error_code ignored;
        socket.close(ignored);
        continue;
      }
      ++state->open;
      asio::co_spawn(acceptor.get_executor(), serve(std::move(socket)), [state](std::exception_ptr) { --state->open; });
    }
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zelvo::net
