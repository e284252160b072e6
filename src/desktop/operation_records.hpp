/*
 * Gives each record a list of the JSON keys it uses, for the generic code in core/json_record.hpp
 * to work from. A record is plain data plus two static members: kJsonName, a name for the record,
 * and jsonFields(), a tuple that pairs each key with a pointer to a member. The tuple is the only
 * link between C++ and JSON names, so a new member needs an entry there too, and a renamed key
 * changes what the page sees. Records that hold other records come after them, because the nested
 * type must be complete. Bools and integers have initialisers, so a default-made record holds no
 * indeterminate values.
 */
#pragma once
// The JSON shapes of the page's configuration and document operations.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace zelvo::desktop {

using json::field;
using json::Omit;

// The api_key field alone carries Omit::Empty here; the other fields have no such mark, so an
// empty provider or api_base is treated differently from an empty key.
struct ModelListItem {
  std::string modelName, provider, model, apiBase, apiKey;
  bool enabled = false;
  static constexpr std::string_view kJsonName = "ModelListItem";
  static constexpr auto jsonFields() {
    // Member pointers name a place in the type, not in an object, so one constexpr tuple serves
    // every instance and the function can be static.
    return std::make_tuple(field("model_name", &ModelListItem::modelName), field("provider", &ModelListItem::provider),
                           field("model", &ModelListItem::model), field("api_base", &ModelListItem::apiBase),
                           field("api_key", &ModelListItem::apiKey, Omit::Empty),
                           field("enabled", &ModelListItem::enabled));
  }
};

// Input for making a model entry from a template. It has no base address member, unlike
// UpdateModelInput, which carries one.
struct CreateModelInput {
  std::string templateName, modelName, templateModel, apiKey;
  static constexpr std::string_view kJsonName = "CreateModelInput";
  static constexpr auto jsonFields() {
    // The key is "template", but the member is templateName because template is a reserved word in
    // C++.
    return std::make_tuple(field("template", &CreateModelInput::templateName),
                           field("model_name", &CreateModelInput::modelName),
                           field("template_model", &CreateModelInput::templateModel),
                           field("api_key", &CreateModelInput::apiKey));
  }
};

// Carries two names so that one request can express a rename: original_model_name "a" with
// model_name "b" says which entry is meant and what it is to be called. No field is marked
// Omit::Empty.
struct UpdateModelInput {
  std::string originalModelName, modelName, model, apiBase, apiKey;
  static constexpr std::string_view kJsonName = "UpdateModelInput";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("original_model_name", &UpdateModelInput::originalModelName),
                           field("model_name", &UpdateModelInput::modelName), field("model", &UpdateModelInput::model),
                           field("api_base", &UpdateModelInput::apiBase), field("api_key", &UpdateModelInput::apiKey));
  }
};

// Serves both as an element of AgentsOverview::list and as its defaults entry, so a change to
// these fields shows in both places.
struct AgentListItem {
  std::string id, name, workspace, worklogDir, modelName;
  std::vector<std::string> skills;
  bool isDefault = false;
  static constexpr std::string_view kJsonName = "AgentListItem";
  static constexpr auto jsonFields() {
    // Only id and worklog_dir are marked Omit::Empty, which lets the record describe an agent that
    // has neither; skills has no mark, so an empty list is not singled out.
    return std::make_tuple(field("id", &AgentListItem::id, Omit::Empty), field("name", &AgentListItem::name),
                           field("workspace", &AgentListItem::workspace),
                           field("worklog_dir", &AgentListItem::worklogDir, Omit::Empty),
                           field("model_name", &AgentListItem::modelName), field("skills", &AgentListItem::skills),
                           field("is_default", &AgentListItem::isDefault));
  }
};

// Keeps the defaults apart from the list, so a reader need not search the list for them. Both
// members use AgentListItem, whose own jsonFields() describes the nested objects.
struct AgentsOverview {
  AgentListItem defaults;
  std::vector<AgentListItem> list;
  static constexpr std::string_view kJsonName = "AgentsOverview";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("defaults", &AgentsOverview::defaults), field("list", &AgentsOverview::list));
  }
};

// Has no id or name, since there is one set of defaults and nothing to select. The skills list
// travels as a whole, not as additions and removals.
struct UpdateDefaultAgentInput {
  std::string workspace, modelName;
  std::vector<std::string> skills;
  static constexpr std::string_view kJsonName = "UpdateDefaultAgentInput";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("workspace", &UpdateDefaultAgentInput::workspace),
                           field("model_name", &UpdateDefaultAgentInput::modelName),
                           field("skills", &UpdateDefaultAgentInput::skills));
  }
};

// Holds both original_id and id so a single shape can describe a new agent as well as an existing
// one whose id changes, for example original_id "a" with id "b".
struct UpsertAgentInput {
  std::string originalId, id, name, workspace, modelName;
  std::vector<std::string> skills;
  static constexpr std::string_view kJsonName = "UpsertAgentInput";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("original_id", &UpsertAgentInput::originalId), field("id", &UpsertAgentInput::id),
                           field("name", &UpsertAgentInput::name), field("workspace", &UpsertAgentInput::workspace),
                           field("model_name", &UpsertAgentInput::modelName), field("skills", &UpsertAgentInput::skills));
  }
};

// Some members start with real values rather than blanks, so a default-made record already names
// the channel "weixin" and the agent "pico", with every flag false and no pause.
struct WeixinChannelState {
  std::string id = "weixin", name = "微信 (WeChat)";
  // Three separate flags: the record can express a channel that is configured but not enabled, or
  // one that is enabled with no token present.
  bool enabled = false, configured = false, tokenPresent = false;
  std::string agentName = "pico";
  bool agentEnabled = false;
  int64_t pausedUntil = 0;  // ms: the channel's WeChat session expired; sign in again
  static constexpr std::string_view kJsonName = "WeixinChannelState";
  static constexpr auto jsonFields() {
    // Only paused_until is marked Omit::Empty; its initial 0 stands for no pause, so a reader
    // should treat an absent key and 0 alike.
    return std::make_tuple(field("id", &WeixinChannelState::id), field("name", &WeixinChannelState::name),
                           field("enabled", &WeixinChannelState::enabled),
                           field("configured", &WeixinChannelState::configured),
                           field("token_present", &WeixinChannelState::tokenPresent),
                           field("agent_name", &WeixinChannelState::agentName),
                           field("agent_enabled", &WeixinChannelState::agentEnabled),
                           field("paused_until", &WeixinChannelState::pausedUntil, Omit::Empty));
  }
};

// What a page needs to open the chat socket, with the address given both in parts (host, port,
// path) and as whole URLs for the secure and plain schemes. Nothing here keeps the two forms in
// step, so whoever changes a part must also rebuild wssUrl and wsUrl.
struct PicoChatConnectionInfo {
  bool enabled = false, configured = false, tokenPresent = false;
  std::string token, host;
  int64_t port = 0;
  // Only path has a starting value; the two URLs after it begin empty, and port begins at 0 until
  // it is filled in.
  std::string path = "/pico/ws", wssUrl, wsUrl;
  static constexpr std::string_view kJsonName = "PicoChatConnectionInfo";
  static constexpr auto jsonFields() {
    // The token is marked Omit::Empty while token_present is not, so the presence of a token can
    // be told from the flag without relying on the token key being there.
    return std::make_tuple(field("enabled", &PicoChatConnectionInfo::enabled),
                           field("configured", &PicoChatConnectionInfo::configured),
                           field("token_present", &PicoChatConnectionInfo::tokenPresent),
                           field("token", &PicoChatConnectionInfo::token, Omit::Empty),
                           field("host", &PicoChatConnectionInfo::host), field("port", &PicoChatConnectionInfo::port),
                           field("path", &PicoChatConnectionInfo::path), field("wss_url", &PicoChatConnectionInfo::wssUrl),
                           field("ws_url", &PicoChatConnectionInfo::wsUrl));
  }
};

// Carries name and label as separate strings, and is_builtin to tell the two origins of a skill
// apart without looking at its id.
struct SkillMetaItem {
  std::string id, name, description, license, label;
  bool isBuiltin = false;
  static constexpr std::string_view kJsonName = "SkillMetaItem";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("id", &SkillMetaItem::id), field("name", &SkillMetaItem::name),
                           field("description", &SkillMetaItem::description), field("license", &SkillMetaItem::license),
                           field("label", &SkillMetaItem::label), field("is_builtin", &SkillMetaItem::isBuiltin));
  }
};

// enabled and inUse are independent: several engines can be enabled in a list while a different
// flag marks the one in use.
struct SearchEngineItem {
  std::string id, name, description, label;
  bool enabled = false;
  bool inUse = false;  // the engine the gateway's web_search uses now
  static constexpr std::string_view kJsonName = "SearchEngineItem";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("id", &SearchEngineItem::id), field("name", &SearchEngineItem::name),
                           field("description", &SearchEngineItem::description), field("label", &SearchEngineItem::label),
                           field("enabled", &SearchEngineItem::enabled), field("in_use", &SearchEngineItem::inUse));
  }
};

// Declared before McpServerItem because that record holds a vector of these.
struct McpToolItem {
  std::string name, description;
  static constexpr std::string_view kJsonName = "McpToolItem";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("name", &McpToolItem::name), field("description", &McpToolItem::description));
  }
};

// A configured MCP server, and what the running gateway made of it.
struct McpServerItem {
  // name, enabled, transport and command describe the configuration, while state, label, error and
  // tools describe the outcome, so a server can be enabled and still have the state "failed".
  std::string name;
  bool enabled = false;
  std::string transport;  // "stdio", or the configured type
  std::string command;    // the program and its arguments, or the URL
  // Code should compare this fixed word, not label, which is wording for display and may change
  // without notice to the logic.
  std::string state;      // "running", "restarting", "failed", "starting", "off"
  std::string label;      // the state in words
  std::string error;
  std::vector<McpToolItem> tools;
  static constexpr std::string_view kJsonName = "McpServerItem";
  static constexpr auto jsonFields() {
    // error and tools have no Omit::Empty mark, so a server without an error or tools is described
    // by an empty string and an empty list.
    return std::make_tuple(field("name", &McpServerItem::name), field("enabled", &McpServerItem::enabled),
                           field("transport", &McpServerItem::transport), field("command", &McpServerItem::command),
                           field("state", &McpServerItem::state), field("label", &McpServerItem::label),
                           field("error", &McpServerItem::error), field("tools", &McpServerItem::tools));
  }
};

// Carries a file inside the JSON message itself, as text. For example a data URL such as
// "data:text/plain;base64,aGk=" holds the two bytes "hi". contentType is sent separately, so it
// need not agree with the type written in the URL.
struct ChatAttachmentExtractInput {
  std::string filename, contentType, dataUrl;
  static constexpr std::string_view kJsonName = "ChatAttachmentExtractInput";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("filename", &ChatAttachmentExtractInput::filename),
                           field("content_type", &ChatAttachmentExtractInput::contentType),
                           field("data_url", &ChatAttachmentExtractInput::dataUrl));
  }
};

// A record with one member rather than a bare string, so the result stays a JSON object and
// further keys can be added without changing its kind.
struct ChatAttachmentExtractResult {
  std::string content;
  static constexpr std::string_view kJsonName = "ChatAttachmentExtractResult";
  static constexpr auto jsonFields() { return std::make_tuple(field("content", &ChatAttachmentExtractResult::content)); }
};

// year is a number beside the name, so files can be grouped or sorted by year without taking the
// name apart; it is 0 until set.
struct WorklogFileItem {
  std::string name;
  int64_t year = 0;
  static constexpr std::string_view kJsonName = "WorklogFileItem";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("name", &WorklogFileItem::name), field("year", &WorklogFileItem::year));
  }
};

// A former version of a year file or a ledger, kept when a tool of the
// agent replaced or edited it; version is its name in the .history folder.
struct DocumentVersion {
  // The time has zero-padded parts from the largest unit to the smallest, so comparing two of
  // these strings as text also orders them by time: "2026-12-15 09:00:00" comes before "2026-12-15
  // 13:05:01".
  std::string version, time;  // time: "2026-12-15 13:05:01"
  int64_t size = 0;
  static constexpr std::string_view kJsonName = "DocumentVersion";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("version", &DocumentVersion::version), field("time", &DocumentVersion::time),
                           field("size", &DocumentVersion::size));
  }
};

// One shape shared by two kinds of document, so a field added for one also appears in the other.
struct DocumentText {  // WorklogDocument and FinanceDocument
  std::string name, content;
  // The JSON name is "Document", not the C++ type name; the other records in this header use their
  // type name here.
  static constexpr std::string_view kJsonName = "Document";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("name", &DocumentText::name), field("content", &DocumentText::content));
  }
};

// Lists a file without its content, which travels in DocumentText. name identifies the file and
// title is for display.
struct FinanceFileItem {
  std::string name, title;
  static constexpr std::string_view kJsonName = "FinanceFileItem";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("name", &FinanceFileItem::name), field("title", &FinanceFileItem::title));
  }
};

// Also carries failure: error sits next to the versions, so hasUpdate being false alone does not
// show that the check succeeded.
struct AppUpdateInfo {
  std::string currentVersion, latestVersion;
  bool hasUpdate = false;
  std::string downloadUrl, sha256, error;
  static constexpr std::string_view kJsonName = "AppUpdateInfo";
  static constexpr auto jsonFields() {
    // The versions and has_update have no mark, while download_url, sha256 and error are marked
    // Omit::Empty, so a reader must expect those three to be absent.
    return std::make_tuple(field("current_version", &AppUpdateInfo::currentVersion),
                           field("latest_version", &AppUpdateInfo::latestVersion),
                           field("has_update", &AppUpdateInfo::hasUpdate),
                           field("download_url", &AppUpdateInfo::downloadUrl, Omit::Empty),
                           field("sha256", &AppUpdateInfo::sha256, Omit::Empty),
                           field("error", &AppUpdateInfo::error, Omit::Empty));
  }
};

// A scheduled job as the page lists it; times in ms (0: none) and in words.
struct ScheduledJobItem {
  // Filled by App::GetScheduledJobs from one stored job. Each time is given twice, as a number for
  // sorting and comparing and as text for display, and both are made from the same stored value.
  std::string id, name;
  bool enabled = false;
  std::string schedule;  // "每周五 17:00", "每 2 小时", "12月18日 09:00 一次"
  std::string message;
  // Set only for jobs whose payload channel is "pico"; for other channels it stays empty, because
  // their target is not a conversation of the page.
  std::string sessionId;  // the conversation it runs in
  // 0 for a disabled job even when the file still stores a next run, which also places it at the
  // end of the list.
  int64_t nextRunMs = 0;
  std::string nextRun;
  // Unlike nextRunMs, this is kept for a disabled job, so its history stays visible.
  int64_t lastRunMs = 0;
  std::string lastRun, lastStatus, lastError;
  static constexpr std::string_view kJsonName = "ScheduledJobItem";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("id", &ScheduledJobItem::id), field("name", &ScheduledJobItem::name),
                           field("enabled", &ScheduledJobItem::enabled), field("schedule", &ScheduledJobItem::schedule),
                           field("message", &ScheduledJobItem::message),
                           field("session_id", &ScheduledJobItem::sessionId),
                           field("next_run_ms", &ScheduledJobItem::nextRunMs), field("next_run", &ScheduledJobItem::nextRun),
                           field("last_run_ms", &ScheduledJobItem::lastRunMs), field("last_run", &ScheduledJobItem::lastRun),
                           field("last_status", &ScheduledJobItem::lastStatus),
                           field("last_error", &ScheduledJobItem::lastError));
  }
};

// The jobs come with the switches for cron and the heartbeat, since an enabled job in the list
// does not by itself show that cron is on.
struct ScheduledJobsView {
  std::vector<ScheduledJobItem> jobs;
  bool cronEnabled = false;
  std::string problem;  // why the jobs file was set aside, when it was
  bool heartbeatEnabled = false;
  // Stays 0 when the configuration has no heartbeat section, so read it together with
  // heartbeatEnabled.
  int64_t heartbeatMinutes = 0;
  int64_t heartbeatTasks = 0;  // task lines in HEARTBEAT.md
  static constexpr std::string_view kJsonName = "ScheduledJobsView";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("jobs", &ScheduledJobsView::jobs), field("cron_enabled", &ScheduledJobsView::cronEnabled),
                           field("problem", &ScheduledJobsView::problem),
                           field("heartbeat_enabled", &ScheduledJobsView::heartbeatEnabled),
                           field("heartbeat_minutes", &ScheduledJobsView::heartbeatMinutes),
                           field("heartbeat_tasks", &ScheduledJobsView::heartbeatTasks));
  }
};

// The document index as the 文档搜索 page shows it.
struct DocFolderItem {
  std::string path;
  bool exists = false;
  static constexpr std::string_view kJsonName = "DocFolderItem";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("path", &DocFolderItem::path), field("exists", &DocFolderItem::exists));
  }
};

// One file that could not be indexed with its reason; DocSearchState::failures lists these.
struct DocFailureItem {
  std::string path, error;
  static constexpr std::string_view kJsonName = "DocFailureItem";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("path", &DocFailureItem::path), field("error", &DocFailureItem::error));
  }
};

// A snapshot that mixes the user's choice (agreed, folders), progress (the flags, done, total,
// current) and the index's totals, so one message is enough to draw the page.
struct DocSearchState {
  bool agreed = false;  // the user turned the index on (chose folders once)
  std::vector<DocFolderItem> folders;
  std::vector<std::string> suggested;  // Documents and Desktop, when not chosen
  std::vector<std::string> alwaysIncluded;  // the work log and the ledgers
  // Separate flags rather than one state, so combinations such as running and paused together can
  // be expressed.
  bool running = false, paused = false, scanning = false;
  // total can be 0, as it is in a fresh record, so a percentage taken from done / total must allow
  // for that.
  int64_t done = 0, total = 0;
  std::string current;
  // failed is a count of its own and not derived from failures, so the two must be filled
  // together.
  int64_t documents = 0, failed = 0, bytes = 0;
  std::string lastIndexed, error;
  std::vector<DocFailureItem> failures;
  static constexpr std::string_view kJsonName = "DocSearchState";
  static constexpr auto jsonFields() {
    return std::make_tuple(
        field("agreed", &DocSearchState::agreed), field("folders", &DocSearchState::folders),
        field("suggested", &DocSearchState::suggested), field("always_included", &DocSearchState::alwaysIncluded),
        field("running", &DocSearchState::running), field("paused", &DocSearchState::paused),
        field("scanning", &DocSearchState::scanning), field("done", &DocSearchState::done),
        field("total", &DocSearchState::total), field("current", &DocSearchState::current),
        field("documents", &DocSearchState::documents), field("failed", &DocSearchState::failed),
        field("bytes", &DocSearchState::bytes), field("last_indexed", &DocSearchState::lastIndexed),
        field("error", &DocSearchState::error), field("failures", &DocSearchState::failures));
  }
};

// Holds the list of folders as a whole; an empty list is a value it can carry.
struct DocFoldersInput {
  std::vector<std::string> folders;
  static constexpr std::string_view kJsonName = "DocFoldersInput";
  static constexpr auto jsonFields() { return std::make_tuple(field("folders", &DocFoldersInput::folders)); }
};

// The filters are strings and empty by default, and limit is 0 by default, so a record with only a
// query set is complete as far as its type goes.
struct DocSearchInput {
  std::string query, format, after, before;
  int64_t limit = 0;
  static constexpr std::string_view kJsonName = "DocSearchInput";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("query", &DocSearchInput::query), field("format", &DocSearchInput::format),
                           field("after", &DocSearchInput::after), field("before", &DocSearchInput::before),
                           field("limit", &DocSearchInput::limit));
  }
};

// A run of snippet text that is either a hit or not. "the red car" with a hit on "red" can be
// written as {"the ", false}, {"red", true}, {" car", false}; joined in order, the parts give the
// text back, so their order matters and spaces must be kept.
struct DocSnippetPart {
  std::string text;
  bool hit = false;
  static constexpr std::string_view kJsonName = "DocSnippetPart";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("text", &DocSnippetPart::text), field("hit", &DocSnippetPart::hit));
  }
};

// Gives path and name separately, so a result can show a short name and still identify its file
// when two names are equal.
struct DocSearchHit {
  std::string path, name, format, modified;
  int64_t size = 0;
  std::vector<DocSnippetPart> snippet;
  static constexpr std::string_view kJsonName = "DocSearchHit";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("path", &DocSearchHit::path), field("name", &DocSearchHit::name),
                           field("format", &DocSearchHit::format), field("modified", &DocSearchHit::modified),
                           field("size", &DocSearchHit::size), field("snippet", &DocSearchHit::snippet));
  }
};

// Wraps the hits in an object so that the time taken can travel with them; no hits is an empty
// list, not an error.
struct DocSearchResults {
  std::vector<DocSearchHit> results;
  int64_t milliseconds = 0;
  static constexpr std::string_view kJsonName = "DocSearchResults";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("results", &DocSearchResults::results),
                           field("milliseconds", &DocSearchResults::milliseconds));
  }
};

// A document's text for the chat, as an attachment carries it.
struct DocTextForChat {
  // The same two members as DocumentText, but a type of its own with its own JSON name, so either
  // shape can change without the other.
  std::string name, content;
  static constexpr std::string_view kJsonName = "DocTextForChat";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("name", &DocTextForChat::name), field("content", &DocTextForChat::content));
  }
};

}  // namespace zelvo::desktop
