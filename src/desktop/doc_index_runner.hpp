#pragma once
// The document index kept up to date in the background: `zelvo skill
// docsearch index` run as a child at the lowest priority (a document that
// breaks a reader takes the child down, never the application), paused while
// the user chats, cancelled with the application.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "platform/child.hpp"
#include "skills/docsearch/docsearch.hpp"

namespace zelvo::desktop {

class DocIndexRunner {
 public:
  struct Setup {
    std::string executable;  // zelvo
    std::vector<std::string> globalArgs;  // -indexdir … -include … -exclude …
    std::chrono::milliseconds firstRunDelay{30000};
    std::chrono::milliseconds interval{std::chrono::hours(1)};
    // Whether a run may start at all (the user turned the index on).
    std::function<bool()> enabled;
  };
  struct Snapshot {
    bool running = false, paused = false;
    docsearch::Progress progress;
    std::string error;  // of the last run, "" when it went well
  };

  explicit DocIndexRunner(Setup setup);
  ~DocIndexRunner();
  DocIndexRunner(const DocIndexRunner&) = delete;
  DocIndexRunner& operator=(const DocIndexRunner&) = delete;

  // A run now (after the one under way, if any).
  void runNow();
  // Ends the run under way; the next starts at the usual time or on request.
  void cancel();
  // The user is chatting: the run waits (a few minutes at most) until false.
  void setChatBusy(bool busy);
  Snapshot snapshot() const;

 private:
  void loop();
  void runOnce();

  Setup setup_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool requested_ = false, stopping_ = false, chatBusy_ = false;
  Snapshot state_;
  std::shared_ptr<proc::ChildInput> feed_;
  std::optional<Context> run_;
  Context life_ = Context::withCancel(Context::background());
  std::thread thread_;
};

}  // namespace zelvo::desktop
