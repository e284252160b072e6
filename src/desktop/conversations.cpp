// The chat's conversations as the page lists and opens them, their export,
// and the files the agent's tools made.

#include <algorithm>
#include <chrono>
#include <ctime>

#include "core/clock.hpp"
#include "core/base64.hpp"
#include "core/json_writer.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "desktop/app.hpp"
#include "agent_tools.hpp"
#include "file_sandbox.hpp"
#include "platform/fs.hpp"
#include "platform/open_file.hpp"
#include "session_archive.hpp"
#include "skills/ofdoc/markdown.hpp"
#include "skills/ofdoc/package.hpp"

namespace zelvo::desktop {

namespace {

constexpr uint64_t kChatFileBytes = 64u << 20;  // a file the page may download

long long nowMs() {
  return clock::nowMs();
}

// The match key is written only when there is text for it, so a reader of the JSON must treat it
// as optional.
void writeSummary(json::Writer& w, const gateway::SessionSummary& s) {
  w.beginObject();
  w.key("id").string(s.id).key("title").string(s.title).key("updated").integer(s.updated);
  w.key("messages").integer(static_cast<long long>(s.messages));
  if (!s.match.empty()) w.key("match").string(s.match);
  w.endObject();
}

}  // namespace

// Where the gateway keeps its sessions, and the places its tools may touch.
struct ChatPlaces {
  std::string sessions;
  std::vector<std::string> roots, guarded;
};

// Gathers the paths under the lock and returns them as copies, so callers can go through session
// files without holding it. It takes the mutex itself, so it must not be called with that mutex
// already held.
static Result<ChatPlaces> chatPlaces(std::mutex& mu, const std::optional<picoclaw::PicoclawConfig>& gateway,
                                     const app::ZelvoConfig& settings) {
  std::lock_guard lock(mu);
  if (!gateway) return Error("picoclaw config not initialized");
  std::string workspace;
  if (gateway->config && gateway->config->agents && gateway->config->agents->defaults) {
    workspace = gateway->config->agents->defaults->workspace;
  }
  // With no workspace configured, the gateway's root directory stands in, and the sessions are
  // then looked for in its "sessions" folder.
  if (workspace.empty()) workspace = gateway->rootDir;
  ChatPlaces p;
  p.sessions = path::join(workspace, "sessions");
  p.roots = {workspace};
  // A directory that is not set adds no root; an empty string must not end up in the list as if it
  // were a place.
  for (const auto& d : {settings.workLogDir, settings.financeDataDir}) {
    if (!d.empty()) p.roots.push_back(d);
  }
  // The sessions folder lies inside the workspace, which is itself a root, so it has to be named
  // here to be set apart from the rest.
  p.guarded = {gateway->configPath(), gateway->securityPath(), path::join(gateway->rootDir, ".picoclaw.pid"),
               path::join(gateway->rootDir, "logs"), p.sessions};
  return p;
}

Result<std::string> App::ListChatSessions(const std::string& query) {
  auto places = chatPlaces(configMu_, gateway_, settings_);
  if (!places) return places.error();
  // Both calls give summaries that go through the same writer, so the page gets one array shape
  // whether it lists or searches.
  const auto list = query.empty() ? gateway::listSessions(places->sessions)
                                  : gateway::searchSessions(places->sessions, query);
  json::Writer w("", false);
  w.beginArray();
  for (const auto& s : list) writeSummary(w, s);
  w.endArray();
  return w.take();
}

Result<std::string> App::GetChatSession(const std::string& id) {
  auto places = chatPlaces(configMu_, gateway_, settings_);
  if (!places) return places.error();
  auto r = gateway::readSession(places->sessions, id);
  if (!r) return r.error();
  json::Writer w("", false);
  w.beginObject().key("id").string(r->id).key("title").string(r->title);
  w.key("damaged").integer(static_cast<long long>(r->damaged));
  w.key("messages").beginArray();
  for (const auto& m : r->messages) {
    w.beginObject().key("role").string(m.role).key("content").string(m.content).key("ts").integer(m.ts);
    // Reasoning, images and tool calls are left out when empty, so a plain message carries only
    // role, content and ts.
    if (!m.reasoning.empty()) w.key("reasoning").string(m.reasoning);
    // Only the number of images is sent, not the images themselves, which keeps the reply small.
    if (!m.images.empty()) w.key("images").integer(static_cast<long long>(m.images.size()));
    if (!m.toolCalls.empty()) {
      w.key("tool_calls").beginArray();
      for (const auto& c : m.toolCalls) {
        w.beginObject().key("id").string(c.id).key("name").string(c.name).key("arguments").string(c.arguments);
        // Worked out from the call's name and arguments each time a session is read, so a change
        // to the wording also shows in old conversations.
        w.key("explanation").string(gateway::toolCallExplanation(c.name, c.arguments)).endObject();
      }
      w.endArray();
    }
    if (m.role == "tool") {
      w.key("tool_call_id").string(m.toolCallId).key("failed").boolean(m.failed);
      // A negative duration means there is none to show, and the key is left out. Zero is a real
      // value and is sent.
      if (m.durationMs >= 0) w.key("duration_ms").integer(m.durationMs);
      w.key("files").beginArray();
      for (const auto& f : m.files) {
        // Looked up at the time of the call, not when the tool ran. A file deleted since then
        // stays in the list with exists false, and so does a path that is now a directory.
        const auto facts = fs::linkFacts(f);
        w.beginObject().key("path").string(f).key("size").integer(static_cast<long long>(facts.size));
        w.key("exists").boolean(facts.type == fs::FileFacts::Type::File).endObject();
      }
      w.endArray();
    }
    w.endObject();
  }
  w.endArray().endObject();
  return w.take();
}

Status App::RenameChatSession(const std::string& id, const std::string& title) {
  auto places = chatPlaces(configMu_, gateway_, settings_);
  if (!places) return places.error();
  return gateway::renameSession(places->sessions, id, title, nowMs());
}

Status App::DeleteChatSession(const std::string& id) {
  auto places = chatPlaces(configMu_, gateway_, settings_);
  if (!places) return places.error();
  return gateway::deleteSession(places->sessions, id);
}

Result<std::string> App::ExportChatDocx(const std::string& title, const std::string& markdown) {
  auto doc = ofdoc::parseMarkdownDocument(markdown);
  if (!doc) return doc.error();
  // Sets the document's title and the one in its metadata together, replacing whatever the parser
  // put there. An empty title becomes "对话记录".
  doc->title = doc->meta.title = title.empty() ? "对话记录" : title;
  auto bytes = ofdoc::buildDOCX(*doc, std::time(nullptr));
  if (!bytes) return bytes.error();
  // A DOCX is a zip archive, so its bytes are encoded to travel as text.
  return encodeBase64(*bytes);
}

// The page names a file the agent made; it is checked again here, as the
// agent's own tools check it, so that no other path can be opened or read.
static Result<std::string> chatFile(const ChatPlaces& places, const std::string& requested) {
  // A relative path would depend on the process's working directory, so only absolute ones go on
  // to the sandbox.
  if (requested.empty() || !path::isAbs(requested)) return Error("not a file of this chat: " + requested, ErrorKind::Invalid);
  gateway::FileSandbox sandbox(places.roots, {}, places.guarded);
  auto real = sandbox.resolve(requested);
  // Callers go on with this resolved path, not the requested one, so that the path that was
  // checked is the path that gets used.
  if (!real) return real.error();
  // Directories and missing files end here. Showing a file in its folder therefore also needs the
  // file itself to exist.
  if (!fs::isRegularFile(*real)) return Error("file not found: " + requested, ErrorKind::NotFound);
  return *real;
}

bool isOpenableDocument(const std::string& name) {
  // The same list as the page's (download.ts): documents, never what the
  // system's opener would run (.bat, .lnk, .desktop, .hta, .exe, …).
  static constexpr std::string_view kDocuments[] = {
      "docx", "doc", "xlsx", "xls", "pptx", "ppt", "odt", "ods", "odp", "rtf", "wps", "et", "dps", "pdf", "ofd",
      "txt", "md", "markdown", "csv", "png", "jpg", "jpeg", "gif", "bmp", "webp", "tif", "tiff"};
  // The directory part is dropped first, so that a dot in it is not taken for an extension:
  // "/v1.2/README" has none and is refused.
  const std::string base = path::base(name);
  const size_t dot = base.rfind('.');
  if (dot == std::string::npos) return false;
  // Only the text after the last dot counts, in lower case: "Report.final.PDF" gives "pdf" and
  // passes, "plan.docx.exe" gives "exe" and fails, and "notes." gives an empty extension, which is
  // not in the list.
  const std::string ext = text::toLower(base.substr(dot + 1));
  return std::find(std::begin(kDocuments), std::end(kDocuments), ext) != std::end(kDocuments);
}

Status App::OpenChatFile(const std::string& requested, bool folder) {
  auto places = chatPlaces(configMu_, gateway_, settings_);
  if (!places) return places.error();
  auto file = chatFile(*places, requested);
  if (!file) return file.error();
  // Comes before the document test on purpose: showing a file in its folder does not open it, so
  // this is allowed for every file type that chatFile accepts.
  if (folder) return platform::showInFolder(*file);
  // A program with a document's name is still a program.
  if (!isOpenableDocument(*file) || (platform::kFileModes && (fs::fileMode(*file, 0) & 0111))) {
    return Error("只能直接打开文档（Office、PDF、文本、图片）；其他文件请打开所在文件夹或下载", ErrorKind::Invalid);
  }
  return platform::openWithDefaultApp(*file);
}

Result<std::string> App::ReadChatFile(const std::string& requested) {
  auto places = chatPlaces(configMu_, gateway_, settings_);
  if (!places) return places.error();
  auto file = chatFile(*places, requested);
  if (!file) return file.error();
  uint64_t size = 0;
  // Asks for one byte more than the limit, which bounds how much is held in memory even if the
  // file is far larger or still growing.
  auto bytes = fs::readRegularHead(*file, kChatFileBytes + 1, size);
  if (!bytes) return bytes.error();
  // Exactly 67108864 bytes still pass and one more is refused. The test comes before the encoding,
  // which makes the data a third larger: 64 MiB become about 85 MiB of text.
  if (size > kChatFileBytes) return Error("the file is larger than 64 MiB", ErrorKind::Invalid);
  json::Writer w("", false);
  w.beginObject().key("name").string(path::base(*file)).key("size").integer(static_cast<long long>(size));
  w.key("data").string(encodeBase64(*bytes)).endObject();
  return w.take();
}

}  // namespace zelvo::desktop
