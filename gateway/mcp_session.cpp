/*
 * Carries JSON-RPC calls over a Connection and matches answers to the callers waiting for them. A
 * caller registers an id in waiting, sends, and sleeps on cv; the transport's thread passes what
 * it receives to onServerLine, which files an answer under its id in replies and wakes the
 * sleepers. That shared state is guarded by the connection's mu, which must not be held while
 * sending, because the HTTP transport takes it too. The handshake has to succeed before tools are
 * listed or called, and endConnection closes the session.
 */
#include "mcp_session.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/json_writer.hpp"
#include "core/unicode.hpp"
#include "gateway_log.hpp"

#ifndef ZELVO_GATEWAY_VERSION
// Stands in when the build defines no version; handshake reports it to the server.
#define ZELVO_GATEWAY_VERSION "dev"
#endif

namespace zelvo::gateway::mcp {

namespace {

using Clock = std::chrono::steady_clock;

// params must already be valid JSON, as it is inserted unquoted; when it is empty the member is
// left out altogether.
std::string requestLine(int64_t id, std::string_view method, std::string_view params) {
  json::Writer w("", false);
  w.beginObject().key("jsonrpc").string("2.0").key("id").integer(id).key("method").string(method);
  if (!params.empty()) w.key("params").raw(params);
  w.endObject();
  return w.take();
}

// Answers what the server asks of us: only ping is something we do.
void answerServer(Connection& c, const json::Value& msg, std::string_view line) {
  // The caller has checked that an id is present. It is copied as raw text so that a string or a
  // number goes back exactly as the server wrote it.
  const json::Value* id = msg.find("id");
  const std::string rawId(line.substr(id->begin, id->end - id->begin));
  const std::string method = msg.stringAt("method");
  std::string reply = "{\"jsonrpc\":\"2.0\",\"id\":" + rawId;
  if (method == "ping") reply += ",\"result\":{}}";
  else reply += ",\"error\":{\"code\":-32601,\"message\":\"Method not found\"}}";
  (void)c.send(reply);
}

}  // namespace

// Blocks the calling thread until the answer, the server's end, a cancel or the deadline,
// whichever is seen first. Several threads may call it on one connection, since each waits for its
// own id.
Result<std::string> request(Connection& c, std::string_view method, std::string_view params,
                            std::chrono::milliseconds timeout, const std::atomic<bool>* cancel) {
  int64_t id;
  {
    // The id is entered in waiting before anything is sent: a fast answer may arrive before send
    // returns, and onServerLine drops answers whose id is not there.
    std::lock_guard lock(c.mu);
    if (c.ended) return Error("the server has ended" + (c.endedHow.empty() ? "" : " (" + c.endedHow + ")"));
    id = c.nextId++;
    c.waiting.insert(id);
  }
  // Sent without the lock, because httpPost locks mu itself and would deadlock.
  if (auto st = c.send(requestLine(id, method, params)); !st) {
    std::lock_guard lock(c.mu);
    c.waiting.erase(id);
    return Error("send " + std::string(method) + ": " + st.error().message());
  }
  const auto deadline = Clock::now() + timeout;
  std::unique_lock lock(c.mu);
  std::string why;
  while (true) {
    // Replies are looked at before ended, so an answer that came in just before the server went
    // away is still returned.
    if (auto it = c.replies.find(id); it != c.replies.end()) {
      std::string line = std::move(it->second);
      c.replies.erase(it);
      c.waiting.erase(id);
      return line;
    }
    if (c.ended) {
      c.waiting.erase(id);
      return Error("the server ended during " + std::string(method) +
                   (c.endedHow.empty() ? "" : " (" + c.endedHow + ")"));
    }
    if (cancel && cancel->load()) {
      why = "cancelled";
      break;
    }
    if (Clock::now() >= deadline) {
      why = "timed out";
      break;
    }
    // The cancel flag cannot wake us; look at it a few times a second.
    c.cv.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(100)));
  }
  // Once the id is gone, a late answer is dropped instead of staying in replies for good. The lock
  // is released before the cancel notice because send may need it.
  c.waiting.erase(id);
  lock.unlock();
  json::Writer w("", false);
  w.beginObject().key("jsonrpc").string("2.0").key("method").string("notifications/cancelled");
  w.key("params").beginObject().key("requestId").integer(id).key("reason").string(why).endObject().endObject();
  (void)c.send(w.take());
  // The limit is shown in whole seconds, so 120000 ms reads "after 120 s". The error kind lets
  // callers tell a cancel from a timeout without reading the text.
  return Error(std::string(method) + " " + why +
               (why == "timed out" ? " after " + std::to_string(timeout.count() / 1000) + " s" : ""),
               why == "cancelled" ? ErrorKind::Cancelled : ErrorKind::DeadlineExceeded);
}

// An error object takes precedence over a result. The value is returned as a copy because the
// parsed document ends with this function.
Result<json::Value> resultOf(std::string_view line) {
  auto doc = json::parse(line);
  if (!doc) return Error("bad response: " + doc.error().message());
  if (const json::Value* e = doc->find("error"); e && e->type == json::Value::Type::Object) {
    const json::Value* code = e->find("code");
    return Error("MCP error " + (code ? code->text : std::string("?")) + ": " + e->stringAt("message"));
  }
  const json::Value* r = doc->find("result");
  if (!r || r->type != json::Value::Type::Object) return Error("bad response: no result object");
  return *r;
}

// Called from the thread reading the child or from a POST's thread. Standard error is only logged;
// on standard output the members of the message decide what it is.
void onServerLine(Connection& c, const std::string& server, proc::Stream stream, std::string_view line) {
  if (stream == proc::Stream::Stderr) {
    if (!text::trimSpace(line).empty()) glog::info("mcp", "Server output", {{"server", server}, {"line", std::string(line)}});
    return;
  }
  auto msg = json::parse(line);
  if (!msg || msg->type != json::Value::Type::Object) {
    if (!text::trimSpace(line).empty()) glog::warn("mcp", "Server wrote a line that is not JSON-RPC", {{"server", server}});
    return;
  }
  const json::Value* id = msg->find("id");
  // A method marks something the server began: with an id it is a request and gets a reply,
  // without one it is a notification, and only the tool list change is acted on.
  if (msg->find("method")) {
    if (id && !id->isNull()) {
      answerServer(c, *msg, line);
    } else if (msg->stringAt("method") == "notifications/tools/list_changed") {
      std::lock_guard lock(c.mu);
      c.toolsChanged = true;
      c.cv.notify_all();
    }
    return;
  }
  // Our own ids are always integers, so an answer with any other kind of id cannot belong to a
  // request made here.
  if (!id || id->type != json::Value::Type::Number) return;
  const int64_t n = std::atoll(id->text.c_str());
  std::lock_guard lock(c.mu);
  if (!c.waiting.count(n)) return;  // an answer nobody waits for any more
  c.replies[n] = std::string(line);
  c.cv.notify_all();
}

// The initialized notice goes out only after initialize was answered with a result; a refusal or a
// timeout is returned as it is and the notice is not sent.
Status handshake(Connection& c, std::chrono::milliseconds timeout) {
  json::Writer w("", false);
  w.beginObject().key("protocolVersion").string(kProtocol).key("capabilities").beginObject().endObject();
  w.key("clientInfo").beginObject().key("name").string("picoclaw").key("version").string(ZELVO_GATEWAY_VERSION);
  w.endObject().endObject();
  auto init = request(c, "initialize", w.take(), timeout);
  if (!init) return init.error();
  if (auto r = resultOf(*init); !r) return r.error();
  if (auto st = c.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"); !st) return st.error();
  return {};
}

Result<std::vector<McpToolInfo>> listTools(Connection& c, std::string_view server, std::chrono::milliseconds timeout) {
  std::vector<McpToolInfo> tools;
  std::string cursor;
  // The page limit stops a server that keeps handing out cursors from holding us forever; after
  // 100 pages the tools gathered so far are returned.
  for (int page = 0; page < 100; ++page) {
    std::string params;
    if (!cursor.empty()) {
      json::Writer w("", false);
      w.beginObject().key("cursor").string(cursor).endObject();
      params = w.take();
    }
    auto line = request(c, "tools/list", params, timeout);
    if (!line) return line.error();
    auto r = resultOf(*line);
    if (!r) return r.error();
    const json::Value* list = r->find("tools");
    if (!list || list->type != json::Value::Type::Array) return Error("tools/list: no tools array");
    for (const json::Value& t : list->items) {
      McpToolInfo info;
      info.name = t.stringAt("name");
      if (info.name.empty()) continue;
      info.offeredName = mcpOfferedName(server, info.name);
      // Names that only differ in what cannot be offered stay apart.
      for (int n = 2; std::any_of(tools.begin(), tools.end(), [&](const McpToolInfo& t) {
             return t.offeredName == info.offeredName;
           }); ++n) {
        // Each try starts from the plain name again, so the third twin ends in "_3" and not
        // "_2_3". For "_2" the base is cut to 62 bytes, which keeps the whole within 64.
        const std::string suffix = "_" + std::to_string(n);
        std::string base = mcpOfferedName(server, info.name);
        info.offeredName = base.substr(0, std::min(base.size(), 64 - suffix.size())) + suffix;
      }
      info.description = t.stringAt("description");
      if (const json::Value* schema = t.find("inputSchema"); schema && schema->type == json::Value::Type::Object) {
        // begin and end are offsets into the text that was parsed, so they must be applied to this
        // same line. This keeps the schema exactly as the server wrote it.
        info.inputSchema = line->substr(schema->begin, schema->end - schema->begin);
      } else {
        info.inputSchema = R"({"type":"object"})";
      }
      tools.push_back(std::move(info));
    }
    cursor = r->stringAt("nextCursor");
    if (cursor.empty()) break;
  }
  return tools;
}


// The joinable runner tells the two transports apart. For a child this returns only after its
// reading thread has finished, so it must not be called from that thread.
void endConnection(Connection& c, std::thread& runner) {
  if (!runner.joinable()) {
    // HTTP, or a child that never started: POSTs under way end with
    // their server or their time limit.
    c.markEnded("stopped");
    std::unique_lock lock(c.mu);
    c.cv.wait_for(lock, std::chrono::seconds(1), [&] { return c.posting == 0; });
    return;
  }
  // The input is closed from a thread of its own: a write stuck on a server
  // that stopped reading holds it until the kill.
  std::thread closer([&c] { c.input->close(); });
  {
    // ended is set by the runner once the child is gone, so a server that leaves promptly ends
    // this wait early.
    std::unique_lock lock(c.mu);
    c.cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return c.ended; });
  }
  c.life.cancel();
  // The runner is joined first: cancelling life ends the child, which releases a write stuck on it
  // and lets close finish. The closer uses c by reference and so must be joined before returning.
  runner.join();
  closer.join();
}

}  // namespace zelvo::gateway::mcp
