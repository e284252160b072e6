/*
 * Runs the channel on three threads. The poller fetches updates, records the cursor and context
 * tokens, saves them and passes new messages to the callback. The sender works through a queue
 * that reply() and typing() fill, and the typer repeats the typing sign for users still marked as
 * busy. The state, queue and typing maps are shared under mu_, which is released before network
 * calls, file writes and callbacks. stopping_ and cv_ end the waits when the channel stops.
 */
#include "weixin_channel.hpp"

#include <algorithm>
#include <chrono>

#include "core/path.hpp"
#include "gateway_log.hpp"
#include "core/json_writer.hpp"
#include "platform/fs.hpp"
#include "platform/random.hpp"
#include "web_client.hpp"

namespace zelvo::gateway {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long long wallMs() {
  // The wall clock, because the pause's end is written to a file and must mean the same to another
  // process; steady_clock values would not.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

uint32_t random32() {
  auto hex = platform::randomHex(4);
  return hex ? static_cast<uint32_t>(std::stoul(*hex, nullptr, 16)) : 0;
}

}  // namespace

WeixinChannel::WeixinChannel(WeixinChannelSettings settings) : settings_(std::move(settings)) {
  // No lock is needed, as no thread runs yet. An unreadable or absent file leaves the default
  // state.
  if (auto text = fs::readFile(settings_.stateFile)) state_ = weixin::decodeState(*text);
}

WeixinChannel::~WeixinChannel() { stop(); }

// Call once: assigning to a thread that is still joinable ends the program, and stopping_ is never
// reset, so a stopped channel cannot be restarted. The callback is stored before the threads
// exist, so they can read it without a lock.
void WeixinChannel::start(OnMessage onMessage) {
  onMessage_ = std::move(onMessage);
  poller_ = std::thread([this] { pollLoop(); });
  sender_ = std::thread([this] { sendLoop(); });
  typer_ = std::thread([this] { typingLoop(); });
}

// Joins the three threads, so it must not be called from onMessage, which runs on poller_ and
// would then wait for itself. A second call returns at once.
void WeixinChannel::stop() {
  {
    std::lock_guard lock(mu_);
    // Set under mu_ so that a waiter cannot test the flag, miss the notification and then sleep
    // its full time. The lock is dropped before joining because the threads need it to finish.
    if (stopping_.exchange(true)) return;
  }
  cv_.notify_all();
  for (std::thread* t : {&poller_, &sender_, &typer_}) {
    if (t->joinable()) t->join();
  }
}

// True when the channel is stopping, false when the time ran out. reply() and typing() notify the
// same cv_, so the predicate is what sends a waiter back to sleep after such a wake-up.
bool WeixinChannel::waitStopped(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [this] { return stopping_.load(); });
}

// Blocks for up to limit, so call it without holding mu_. Success here means only a 2xx status
// with JSON or an empty body; the service's own error code inside the answer is for the caller to
// check.
Result<json::Value> WeixinChannel::call(const std::string& name, const std::string& body,
                                        std::chrono::milliseconds limit) {
  const WebClientSettings client = userServiceClient(settings_.proxy);
  WebRequest r;
  r.method = "POST";
  r.url = settings_.baseUrl + "ilink/bot/" + name;
  r.headers = {{"Content-Type", "application/json"},
               {"iLink-App-Id", "bot"},
               {"iLink-App-ClientVersion", "131329"},
               {"AuthorizationType", "ilink_bot_token"},
               {"X-WECHAT-UIN", weixin::uinHeader(random32())},
               {"Authorization", "Bearer " + settings_.token}};
  r.body = body;
  r.total = limit;
  r.connect = std::min<std::chrono::milliseconds>(limit, 15s);
  r.maxBody = 16u << 20;
  // Lets stop() cut short a long poll instead of waiting it out.
  r.cancel = &stopping_;
  auto res = webRequest(client, r);
  if (!res) return res.error();
  if (res->status < 200 || res->status > 299) {
    return Error(name + ": HTTP " + std::to_string(res->status) + ": " + res->body.substr(0, 200));
  }
  // An empty body counts as success and gives a default value.
  if (res->body.empty()) return json::Value{};
  auto doc = json::parse(res->body);
  if (!doc) return Error(name + ": not JSON: " + res->body.substr(0, 200));
  return *doc;
}

// Encodes under the lock but writes after releasing it, so a slow disk does not hold up the other
// threads. Only pollLoop calls it, so two saves never overlap.
void WeixinChannel::saveState() {
  std::string text;
  {
    std::lock_guard lock(mu_);
    text = weixin::encodeState(state_);
  }
  (void)fs::mkdirAll(path::dir(settings_.stateFile), 0700);
  if (auto st = fs::writeFileAtomic(settings_.stateFile, text, 0600); !st) {
    glog::warn("weixin", "Saving the channel's state failed", {{"error", st.error().message()}});
  }
}

void WeixinChannel::sayPaused(long long untilMs, const std::string& reason) {
  if (settings_.statusFile.empty()) return;
  // Zero means no pause: the file's absence is the signal, so it is removed rather than rewritten.
  if (untilMs == 0) {
    (void)fs::removeFile(settings_.statusFile);
    return;
  }
  json::Writer w("", false);
  w.beginObject().key("paused_until_ms").integer(untilMs).key("reason").string(reason).endObject();
  (void)fs::mkdirAll(path::dir(settings_.statusFile), 0700);
  (void)fs::writeFileAtomic(settings_.statusFile, w.take(), 0600);
}

void WeixinChannel::pollLoop() {
  glog::info("weixin", "WeChat channel started", {{"base_url", settings_.baseUrl}});
  // Clears a pause left behind by an earlier run.
  sayPaused(0, "");
  bool paused = false;
  long long holdMs = 35000;
  int failures = 0;
  while (!stopping_) {
    std::string cursor;
    {
      std::lock_guard lock(mu_);
      cursor = state_.cursor;
    }
    // The client waits 5 s longer than the service holds the request, so a quiet poll ends with an
    // answer and not a timeout: a hold of 35000 ms gives a limit of 40000 ms.
    auto answer = call("getupdates", weixin::getUpdatesBody(cursor), std::chrono::milliseconds(holdMs + 5000));
    // A poll cut off by stop() must not be logged or counted as a failure.
    if (stopping_) break;
    Result<weixin::Updates> updates = answer ? Result<weixin::Updates>(weixin::updatesFrom(*answer))
                                             : Result<weixin::Updates>(answer.error());
    if (updates && updates->status.code == weixin::kSessionExpired) {
      glog::warn("weixin", "WeChat session expired: the channel pauses for an hour; sign in again on the channels page",
                 {{"errmsg", updates->status.message}});
      sayPaused(wallMs() + 3600 * 1000, updates->status.message);
      paused = true;
      if (waitStopped(std::chrono::hours(1))) break;
      continue;
    }
    if (!updates || updates->status.code != 0) {
      const std::string why = !updates ? updates.error().message()
                                       : "ret " + std::to_string(updates->status.code) + ": " + updates->status.message;
      ++failures;
      glog::warn("weixin", "getupdates failed", {{"error", why}, {"failures", std::to_string(failures)}});
      // Three in a row: the service is down, ask less often.
      const bool backOff = failures >= 3;
      // The count starts over after the long wait: the first and second failures wait 2 s, the
      // third 30 s, the fourth 2 s again.
      if (backOff) failures = 0;
      if (waitStopped(backOff ? 30s : 2s)) break;
      continue;
    }
    failures = 0;
    // Reached only after a good poll, so the pause file stays through failed attempts that follow
    // an expired session.
    if (paused) sayPaused(0, "");
    paused = false;
    if (updates->holdMs > 0) holdMs = std::clamp<long long>(updates->holdMs, 1000, 120000);
    std::vector<weixin::Message> taken;
    {
      std::lock_guard lock(mu_);
      // An answer without a cursor keeps the old one; clearing it would lose the place in the
      // stream.
      if (!updates->cursor.empty()) state_.cursor = updates->cursor;
      for (weixin::Message& m : updates->messages) {
        if (m.type == 2 || m.from.empty()) continue;  // our own, or nobody's
        // Checked before anything is stored, so a refused sender leaves no token or id in the
        // state.
        if (!settings_.allowFrom.empty() &&
            std::find(settings_.allowFrom.begin(), settings_.allowFrom.end(), m.from) == settings_.allowFrom.end()) {
          glog::info("weixin", "Message from a sender not in allow_from dropped", {{"from", m.from}});
          continue;
        }
        // Comes before the duplicate check, so even a repeated message refreshes the token that
        // replies need.
        if (!m.contextToken.empty()) state_.contextTokens[m.from] = m.contextToken;
        if (!m.id.empty() && state_.repliedTo[m.from] == m.id) continue;  // seen before a restart
        // One id is kept per user, the latest; a message without an id cannot be recognised as a
        // repeat.
        if (!m.id.empty()) state_.repliedTo[m.from] = m.id;
        taken.push_back(std::move(m));
      }
    }
    // Saved before the turns run: a restart resumes after these, never answering them twice.
    saveState();
    // Runs without mu_, because the callback may call reply() or typing(), which lock it. The next
    // poll waits until these callbacks return.
    for (const weixin::Message& m : taken) {
      if (m.text.empty()) continue;
      glog::info("weixin", "Message received", {{"from", m.from}});
      if (onMessage_) onMessage_(m.from, m.text, m.id);
    }
  }
}

void WeixinChannel::sendLoop() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Checks the queue and not stopping_, so jobs queued before the stop are still taken.
      if (jobs_.empty()) return;  // stopping, nothing left
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void WeixinChannel::reply(const std::string& user, const std::string& text) {
  {
    std::lock_guard lock(mu_);
    // Captures copies, since the job runs after the caller's strings may be gone. The context
    // token is looked up at delivery, so a newer one that arrives meanwhile is used.
    jobs_.push_back([this, user, text] { deliver(user, text); });
  }
  cv_.notify_all();
}

void WeixinChannel::deliver(const std::string& user, const std::string& text) {
  std::string token;
  {
    std::lock_guard lock(mu_);
    auto it = state_.contextTokens.find(user);
    if (it != state_.contextTokens.end()) token = it->second;
  }
  if (token.empty()) {
    glog::warn("weixin", "Reply not sent: no context token for the user", {{"to", user}});
    return;
  }
  for (const std::string& part : weixin::splitReply(text)) {
    // Made once per part, outside the retry loop, so each attempt at the same part carries the
    // same id.
    const std::string clientId = "zelvo-" + platform::randomHex(8).value_or("0");
    bool sent = false;
    std::string why;
    for (int attempt = 0; attempt < 3 && !sent; ++attempt) {
      // Waits 2 s before the second attempt and 4 s before the third. A stop during the wait
      // abandons the rest of the reply.
      if (attempt > 0 && waitStopped(std::chrono::seconds(1 << attempt))) return;
      auto answer = call("sendmessage", weixin::sendMessageBody(user, clientId, part, token), 15s);
      if (!answer) {
        why = answer.error().message();
        continue;
      }
      const weixin::ServiceStatus s = weixin::serviceStatus(*answer);
      sent = s.code == 0;
      if (!sent) why = "ret " + std::to_string(s.code) + ": " + s.message;
    }
    if (!sent) {
      glog::warn("weixin", "Reply not sent", {{"to", user}, {"error", why}});
      // Later parts are dropped too, so the user never gets a reply with a gap in the middle.
      return;
    }
  }
}

void WeixinChannel::typing(const std::string& user, bool on) {
  {
    std::lock_guard lock(mu_);
    if (on) {
      typing_[user] = Clock::now();
      jobs_.push_back([this, user] { sendTyping(user, 1); });
    } else if (typing_.erase(user)) {
      jobs_.push_back([this, user] { sendTyping(user, 2); });
    }
  }
  cv_.notify_all();
}

// Called from both the sender and the typer. Failures are dropped silently: the sign is a courtesy
// and must not disturb replies.
void WeixinChannel::sendTyping(const std::string& user, int status) {
  std::string ticket, token;
  {
    std::lock_guard lock(mu_);
    auto t = tickets_.find(user);
    // A ticket is reused for 24 hours from when it was fetched, then requested anew.
    if (t != tickets_.end() && wallMs() - t->second.second < 24LL * 3600 * 1000) ticket = t->second.first;
    auto c = state_.contextTokens.find(user);
    if (c != state_.contextTokens.end()) token = c->second;
  }
  if (ticket.empty()) {
    auto answer = call("getconfig", weixin::getConfigBody(user, token), 10s);
    if (!answer) return;
    ticket = answer->stringAt("typing_ticket");
    if (ticket.empty()) return;
    // This lock ends with the enclosing block, before the sendtyping request below.
    std::lock_guard lock(mu_);
    tickets_[user] = {ticket, wallMs()};
  }
  (void)call("sendtyping", weixin::sendTypingBody(user, ticket, status), 10s);
}

void WeixinChannel::typingLoop() {
  // While the agent works, "typing" again every 5 s.
  while (!waitStopped(200ms)) {
    std::vector<std::string> due;
    {
      std::lock_guard lock(mu_);
      for (auto& [user, last] : typing_) {
        if (Clock::now() - last < 5s) continue;
        // Marked before sending, so a failed or slow request is not repeated on the next 200 ms
        // tick. The names are copied out because sendTyping takes mu_ itself.
        last = Clock::now();
        due.push_back(user);
      }
    }
    for (const std::string& user : due) sendTyping(user, 1);
  }
}

}  // namespace zelvo::gateway
