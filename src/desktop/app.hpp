#pragma once
// The application object behind the page: its lifecycle hooks, the delayed
// gateway start, the status and log events, and the two log buffers.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/worker_threads.hpp"
#include "desktop/log_buffer.hpp"
#include "desktop/operation_records.hpp"
#include "desktop/shell.hpp"
#include "picoclaw/config_store.hpp"
#include "picoclaw/daemon_manager.hpp"
#include "picoclaw/desktop_notice.hpp"
#include "settings/zelvo_config.hpp"

namespace zelvo::desktop {

struct AppOptions {
  std::chrono::milliseconds startDelay{2000};
  std::chrono::milliseconds updateCleanupDelay{2000};
  picoclaw::DaemonOptions daemon;  // callbacks are set by the App
  std::unique_ptr<Tray> tray;      // empty: this build has no tray
  // When the document index first brings itself up to date (default 30 s).
  std::optional<std::chrono::milliseconds> docIndexDelay = {};
};

class DocIndexRunner;

// Whether 打开 may hand a file of this name to the system's opener.
bool isOpenableDocument(const std::string& name);

class App {
 public:
  static constexpr size_t kGatewayLogLimit = 2000;
  static constexpr size_t kWeixinAuthLogLimit = 1000;
  // What one chat attachment's reading may take.
  static constexpr size_t kAttachmentMemory = 1u << 30;
  static constexpr std::chrono::seconds kAttachmentTime{120};

  // NewApp: the daemon manager's guardian runs from here on.
  App(app::ZelvoConfig settings, std::optional<picoclaw::PicoclawConfig> gateway, AppOptions options = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Hooks of the shell.
  void startup(DesktopShell* shell);
  void domReady();
  // Some seconds after the page is ready (and the gateway started), what
  // only starting needed is given back.
  void trimAfterStart(std::function<void()> trim);
  void shutdown();
  void onSecondInstanceLaunch(const std::string& data);
  void showMainWindow();
  void exitFromTray();

  // Methods of the page.
  picoclaw::DaemonStatus GetDaemonStatus() const;
  Status StartDaemon();
  Status StopDaemon();
  GatewayLogPayload GetGatewayLogs(int64_t after) const { return gatewayLogs_.page(after); }
  void ClearGatewayLogs() { gatewayLogs_.clear(); }
  GatewayLogPayload GetWeixinAuthLogs(int64_t after) const { return weixinAuthLogs_.page(after); }
  void ClearWeixinAuthLogs() { weixinAuthLogs_.clear(); }
  std::string Greet(const std::string& name) const { return "Hello " + name + ", It's show time!"; }
  bool GetAutoLaunchEnabled() const;
  // The setting in force afterwards, and the error when the change failed.
  std::pair<bool, Status> SetAutoLaunchEnabled(bool enabled);

  // Models, agents, channels, catalogues and documents. One lock serialises
  // everything that reads or changes the gateway documents; it is never held
  // while the gateway reloads or signs in.
  Result<std::vector<ModelListItem>> GetModelList();
  Status CreateModel(const CreateModelInput& in);
  Status UpdateModel(const UpdateModelInput& in);
  Status DeleteModel(const std::string& modelName);
  Result<AgentsOverview> GetAgentsOverview();
  Status UpdateDefaultAgent(const UpdateDefaultAgentInput& in);
  Status UpsertAgentConfig(const UpsertAgentInput& in);
  Result<std::string> AuthWeixin();
  Status CancelWeixinAuth();
  Result<WeixinChannelState> GetWeixinChannelState();
  Result<WeixinChannelState> SetWeixinChannelEnabled(bool enabled);
  Result<PicoChatConnectionInfo> GetPicoChatConnectionInfo();
  Result<std::vector<SkillMetaItem>> GetSkillsList();
  Result<std::vector<SearchEngineItem>> GetSearchEngineList();
  // The agent's scheduled jobs and the heartbeat; the page may turn a job on
  // or off, or delete it (the gateway reads the file at every check).
  Result<ScheduledJobsView> GetScheduledJobs();
  Status SetScheduledJobEnabled(const std::string& id, bool enabled);
  Status DeleteScheduledJob(const std::string& id);
  // tools.mcp's servers with the running gateway's view of them.
  Result<std::vector<McpServerItem>> GetMcpServerList();
  Result<ChatAttachmentExtractResult> ExtractChatAttachmentText(const ChatAttachmentExtractInput& in);
  Result<std::vector<WorklogFileItem>> ListWorklogFiles();
  Result<DocumentText> ReadWorklogMarkdown(const std::string& name);
  // Former versions of a year file or a ledger (newest first), and putting
  // one back (the current text becomes a version in turn).
  Result<std::vector<DocumentVersion>> ListWorklogVersions(const std::string& name);
  Status RestoreWorklogVersion(const std::string& name, const std::string& version);
  Result<std::vector<DocumentVersion>> ListFinanceVersions(const std::string& name);
  Status RestoreFinanceVersion(const std::string& name, const std::string& version);
  // A report of the work log for a period (本周 …): its title and Markdown.
  Result<DocumentText> WorklogReport(const std::string& period);
  Result<std::vector<FinanceFileItem>> ListFinanceMarkdownFiles();
  // The chat's conversations (the gateway's session files, as JSON texts)
  // and the files its tools made (only inside the agent's sandbox).
  Result<std::string> ListChatSessions(const std::string& query);  // "" lists them all
  Result<std::string> GetChatSession(const std::string& id);
  Status RenameChatSession(const std::string& id, const std::string& title);
  Status DeleteChatSession(const std::string& id);
  Result<std::string> ExportChatDocx(const std::string& title, const std::string& markdown);  // base64
  Status OpenChatFile(const std::string& path, bool folder);
  Result<std::string> extractInChild(const std::string& file);
  // The gateway's origins the page may connect to ("http://h:p ws://h:p wss://h:p").
  std::string pageConnectSources();
  Result<std::string> ReadChatFile(const std::string& path);  // {name, size, data (base64)}
  Result<DocumentText> ReadFinanceMarkdown(const std::string& name);

  // The document index (文档搜索): its folders and progress, a run now or
  // none, searching it, and opening or attaching what it found (only inside
  // its folders). While the user chats the run waits.
  Result<DocSearchState> GetDocSearchState();
  Status SetDocSearchFolders(const DocFoldersInput& in);
  Status StartDocIndex();
  Status CancelDocIndex();
  void NoteChatActivity(bool busy);
  Result<DocSearchResults> SearchDocuments(const DocSearchInput& in);
  Status OpenIndexedDocument(const std::string& path, bool folder);
  Result<DocTextForChat> ReadIndexedDocument(const std::string& path);

  // Self-update.
  bool ShouldAutoCheckAppUpdate() const;
  AppUpdateInfo CheckAppUpdate();
  Result<std::string> DownloadAndApplyUpdate(const std::string& version);
  std::string GetPreparedAppUpdateVersion() const;
  // Why the last restart into the prepared update was rolled back, or "".
  std::string GetLastAppUpdateFailure() const;
  Status RestartForAppUpdate();

  // For the window operations.
  Status reloadGatewayForConfigChange(const std::string& reason);
  void appendGatewayLog(std::string_view level, std::string_view line);
  // What the gateway asks to show now: a desktop notification, and an event
  // for the pages; a click opens the window at the conversation.
  void showNotice(const picoclaw::DesktopNotice& notice);
  void appendWeixinAuthLog(std::string_view level, std::string_view line);
  void emitDaemonStatus(const picoclaw::DaemonStatus& status);

  picoclaw::DaemonManager* daemonManager() { return daemon_.get(); }
  app::ZelvoConfig& settings() { return settings_; }
  std::optional<picoclaw::PicoclawConfig>& gatewayConfig() { return gateway_; }

 private:
  void cancelDelayedStart();
  void startDaemonAfterDelay(Context ctx, std::chrono::milliseconds delay);
  void waitDaemonReady();
  void emit(std::string_view event, std::string data);
  Status persistModelMutation(const std::string& formerName, picoclaw::ModelConfig entry, const std::string& apiKey,
                              bool setKey);
  WeixinChannelState weixinStateLocked();
  std::string docIndexDir() const;
  std::vector<std::string> alwaysIndexed() const;
  void startDocIndexRunner(const std::string& executable);
  void offerSearchToAgents();
  Result<std::string> indexedDocument(const std::string& requested);

  app::ZelvoConfig settings_;
  std::optional<picoclaw::PicoclawConfig> gateway_;
  AppOptions options_;
  std::string skillExecutable_;  // as the launcher was given it; "" for our own
  std::atomic<DesktopShell*> shell_{nullptr};  // the "ctx": set by startup
  std::unique_ptr<picoclaw::DaemonManager> daemon_;

  std::mutex updateMu_;  // one update download at a time
  std::atomic<bool> restarting_{false};  // one restart into an update
  std::atomic<bool> quitting_{false};    // ends a download under way
  std::mutex delayedStartMu_;
  std::optional<Context> delayedStart_;

  LogBuffer gatewayLogs_{kGatewayLogLimit};
  LogBuffer weixinAuthLogs_{kWeixinAuthLogLimit};

  mutable std::mutex settingsMu_;
  std::mutex configMu_;
  std::mutex weixinAuthMu_;
  std::optional<Context> weixinAuthStop_;
  Context lifetime_ = Context::withCancel(Context::background());
  WorkerThreads threads_;  // delayed starts, readiness waits, the update clean-up
  std::unique_ptr<DocIndexRunner> docIndex_;
};

}  // namespace zelvo::desktop
