// The 文档搜索 page: the folders of the document index, its progress, and
// searching, opening and attaching what it found.

#include <algorithm>
#include <chrono>

#include "core/log.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "desktop/app.hpp"
#include "desktop/doc_index_runner.hpp"
#include "platform/fs.hpp"
#include "platform/open_file.hpp"
#include "core/os.hpp"
#include "skills/docsearch/docsearch.hpp"

namespace zelvo::desktop {

namespace {

std::string trim(std::string_view s) { return std::string(text::trimSpace(s)); }



}  // namespace

std::string App::docIndexDir() const {
  std::lock_guard lock(settingsMu_);
  return app::docsearchIndexDir(settings_);
}

// Folders that belong to the index without being chosen: the work-log and finance directories of
// the settings. They are made absolute and cleaned, because indexedDocument compares them with a
// cleaned absolute path. A blank setting is left out, and one that can't be made absolute is kept
// as trimmed.
std::vector<std::string> App::alwaysIndexed() const {
  std::lock_guard lock(settingsMu_);
  std::vector<std::string> out;
  for (const std::string* d : {&settings_.workLogDir, &settings_.financeDataDir}) {
    if (!text::isBlank(*d)) out.push_back(path::clean(fs::absPath(trim(*d)).value_or(trim(*d))));
  }
  return out;
}

// Fixes the child's arguments as the settings stand at this call; the runner keeps its own copy of
// them for all its runs.
void App::startDocIndexRunner(const std::string& executable) {
  DocIndexRunner::Setup setup;
  setup.executable = executable;
  setup.globalArgs = {"-indexdir", docIndexDir()};
  for (const std::string& d : alwaysIndexed()) setup.globalArgs.insert(setup.globalArgs.end(), {"-include", d});
  if (gateway_ && !gateway_->rootDir.empty()) setup.globalArgs.insert(setup.globalArgs.end(), {"-exclude", gateway_->rootDir});
  const std::string dir = docIndexDir();
  // Nothing is read before the user turns the index on.
  setup.enabled = [dir] { return fs::exists(path::join(dir, "folders.json")); };
  // Has to be set before the runner is built, since its constructor starts the thread that reads
  // the delay.
  if (options_.docIndexDelay) setup.firstRunDelay = *options_.docIndexDelay;
  docIndex_ = std::make_unique<DocIndexRunner>(std::move(setup));
  if (daemon_) daemon_->setReadOnlyDirs(docsearch::loadFolders(dir).value_or(std::vector<std::string>{}));
}

// Puts together three sources: the stored folder list, a snapshot of the runner and the index
// database. A list or database that can't be read fails the call, while a failed run is only
// reported in the error field.
Result<DocSearchState> App::GetDocSearchState() {
  const std::string dir = docIndexDir();
  DocSearchState st;
  st.agreed = fs::exists(path::join(dir, "folders.json"));
  auto folders = docsearch::loadFolders(dir);
  if (!folders) return folders.error();
  for (const std::string& f : *folders) st.folders.push_back({f, fs::isDir(f)});
  for (const std::string& s : fs::userDocumentFolders()) {
    // A folder counts as chosen only when the strings are equal; another spelling of the same path
    // is still suggested.
    if (std::find(folders->begin(), folders->end(), s) == folders->end()) st.suggested.push_back(s);
  }
  st.alwaysIncluded = alwaysIndexed();
  if (docIndex_) {
    const DocIndexRunner::Snapshot run = docIndex_->snapshot();
    st.running = run.running;
    st.paused = run.paused;
    // runOnce keeps the last progress when the child ends, so scanning has to be masked with
    // running. done and total go on showing the finished run.
    st.scanning = run.running && run.progress.scanning;
    st.done = run.progress.done;
    st.total = run.progress.total;
    st.current = run.progress.current;
    st.error = run.error;
  }
  // Before the first index exists the counts keep their initial values, and that is no error.
  if (fs::exists(path::join(dir, "index.db"))) {
    auto index = docsearch::DocIndex::open(dir);
    if (!index) return index.error();
    auto facts = (*index)->status();
    if (!facts) return facts.error();
    st.documents = facts->documents;
    st.failed = facts->failed;
    st.bytes = facts->bytes;
    // localTimeText takes nanoseconds: 1,700,000,000,000 ms becomes 1.7e18 ns, which still fits a
    // signed 64-bit integer. Zero leaves the field unset.
    if (facts->lastRunMs) st.lastIndexed = docsearch::localTimeText(facts->lastRunMs * 1'000'000, 16);
    for (auto& f : facts->failures) st.failures.push_back({f.path, f.error});
  }
  return st;
}

// Checks the whole list before saving, so one bad entry leaves the stored folders as they were.
// After saving, the order is agents, daemon, index run and last the gateway reload. Blank entries
// are skipped.
Status App::SetDocSearchFolders(const DocFoldersInput& in) {
  std::vector<std::string> folders;
  for (const std::string& raw : in.folders) {
    const std::string t = trim(raw);
    if (t.empty()) continue;
    if (!path::isAbs(t)) return Error("请填写完整路径: " + t, ErrorKind::Invalid);
    const std::string dir = path::clean(t);
    if (!fs::isDir(dir)) return Error("文件夹不存在: " + dir, ErrorKind::Invalid);
    // The gateway's own files are never documents.
    if (gateway_ && path::within(dir, path::clean(gateway_->rootDir))) {
      // Reached for the root and folders inside it. A parent of the root passes, and the runner
      // gets the root as -exclude.
      return Error("不能索引助手自己的数据文件夹: " + dir, ErrorKind::Invalid);
    }
    // Compared after cleaning, so spellings that clean to the same path are stored once, in the
    // order given.
    if (std::find(folders.begin(), folders.end(), dir) == folders.end()) folders.push_back(dir);
  }
  const std::string dir = docIndexDir();
  // Has to be read before saveFolders; afterwards turning the index on looks the same as changing
  // its folders.
  const bool turningOn = !fs::exists(path::join(dir, "folders.json"));
  if (auto st = docsearch::saveFolders(dir, folders); !st) return st;
  if (turningOn) offerSearchToAgents();
  if (daemon_) daemon_->setReadOnlyDirs(folders);
  if (docIndex_) docIndex_->runNow();
  // The agent reads the folders from its next start on.
  if (daemon_ && daemon_->Status().state == picoclaw::DaemonState::Running) {
    // The folders are already saved here, so an error from this call concerns the reload alone.
    return reloadGatewayForConfigChange("文档搜索的文件夹已更改");
  }
  return {};
}

// Agents that name their skills learn of the search once the user turns the
// index on (those without a list see every skill already).
void App::offerSearchToAgents() {
  std::lock_guard lock(configMu_);
  if (!gateway_ || !gateway_->config || !gateway_->config->agents || !gateway_->config->agents->list) return;
  bool changed = false;
  for (auto& agent : *gateway_->config->agents->list) {
    // An empty list must stay empty: adding one name would turn "every skill" into that skill
    // alone.
    if (agent.skills.empty() || std::find(agent.skills.begin(), agent.skills.end(), "docsearch") != agent.skills.end()) {
      continue;
    }
    agent.skills.push_back("docsearch");
    changed = true;
  }
  if (!changed) return;
  if (auto st = gateway_->SaveConfig(); !st) log::line("document search: add the skill to the agents: " + st.error().message());
}

// Only files the request; the run's outcome shows up in GetDocSearchState. The check repeats the
// runner's enabled test, without which the request would be dropped in silence.
Status App::StartDocIndex() {
  if (!fs::exists(path::join(docIndexDir(), "folders.json"))) {
    return Error("请先选择要索引的文件夹", ErrorKind::Invalid);
  }
  if (!docIndex_) return Error("文档索引不可用", ErrorKind::Unsupported);
  docIndex_->runNow();
  return {};
}

Status App::CancelDocIndex() {
  if (docIndex_) docIndex_->cancel();
  return {};
}

void App::NoteChatActivity(bool busy) {
  if (docIndex_) docIndex_->setChatBusy(busy);
}

Result<DocSearchResults> App::SearchDocuments(const DocSearchInput& in) {
  const auto started = std::chrono::steady_clock::now();
  const std::string dir = docIndexDir();
  if (!fs::exists(path::join(dir, "index.db"))) return DocSearchResults{};
  docsearch::SearchOptions o;
  o.query = in.query;
  if (!text::isBlank(in.format)) o.formats.push_back(trim(in.format));
  // Both bounds become the start of the given day, and a blank one stays unset. The loop variable
  // does not disturb text::isBlank, since name lookup before :: ignores variables.
  for (auto [text, field] : {std::pair{&in.after, &o.afterNs}, std::pair{&in.before, &o.beforeNs}}) {
    if (text::isBlank(*text)) continue;
    auto ns = docsearch::dayStart(*text);
    if (!ns) return ns.error();
    *field = *ns;
  }
  // Out-of-range limits fall back to 50 instead of being clamped: 200 stays 200, but 201, 0 and -1
  // all give 50. The test comes before the cast, so a wide value is never narrowed.
  o.limit = in.limit > 0 && in.limit <= 200 ? static_cast<int>(in.limit) : 50;
  auto index = docsearch::DocIndex::open(dir);
  if (!index) return index.error();
  auto hits = (*index)->search(o);
  if (!hits) return hits.error();
  DocSearchResults out;
  for (const auto& h : *hits) {
    DocSearchHit item{h.path, path::base(h.path), h.format, docsearch::localTimeText(h.modifiedNs, 16), h.size, {}};
    for (const auto& part : h.snippet) item.snippet.push_back({part.text, part.hit});
    out.results.push_back(std::move(item));
  }
  out.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  return out;
}

// The gate for opening and reading a document. Callers must go on with the returned path, not the
// requested one, because the checks were made on the cleaned form.
Result<std::string> App::indexedDocument(const std::string& requested) {
  const std::string p = path::clean(trim(requested));
  if (!path::isAbs(p)) return Error("not a document of the index: " + requested, ErrorKind::Invalid);
  // If the list can't be loaded, only the always-indexed folders count as roots.
  std::vector<std::string> roots = docsearch::loadFolders(docIndexDir()).value_or(std::vector<std::string>{});
  for (const std::string& d : alwaysIndexed()) roots.push_back(d);
  // The page may open only what the index covers, and only a document.
  const bool inside = std::any_of(roots.begin(), roots.end(), [&](const std::string& r) { return path::within(p, r); });
  if (!inside) return Error("只能打开已索引文件夹中的文档: " + p, ErrorKind::Invalid);
  // The extension in lower case without its dot: Report.PDF gives pdf, a.tar.gz gives gz, and a
  // name without a dot gives an empty string.
  const std::string ext = [&] {
    const std::string b = path::base(p);
    const size_t dot = b.rfind('.');
    return dot == std::string::npos ? std::string() : text::toLower(b.substr(dot + 1));
  }();
  if (!docsearch::indexedFormat(ext)) return Error("不是可索引的文档: " + p, ErrorKind::Invalid);
  if (!fs::isRegularFile(p)) return Error("文件已不存在: " + p, ErrorKind::NotFound);
  return p;
}

Status App::OpenIndexedDocument(const std::string& requested, bool folder) {
  auto p = indexedDocument(requested);
  if (!p) return p.error();
  if (folder) return platform::showInFolder(*p);
  // One execute bit is enough to refuse: 0755 & 0111 is 0111, while 0644 & 0111 is 0. It comes
  // after the folder case, so such a file can still be shown in its folder.
  if (platform::kFileModes && (fs::fileMode(*p, 0) & 0111)) return Error("不能直接打开可执行文件", ErrorKind::Invalid);
  return platform::openWithDefaultApp(*p);
}

Result<DocTextForChat> App::ReadIndexedDocument(const std::string& requested) {
  auto p = indexedDocument(requested);
  if (!p) return p.error();
  // Holds the whole file name in lower case, not just the extension, which is why the tests below
  // use ends_with.
  std::string ext = text::toLower(path::base(*p));
  std::string content;
  if (ext.ends_with(".md") || ext.ends_with(".txt") || ext.ends_with(".csv") || ext.ends_with(".markdown")) {
    uint64_t size = 0;
    // The limit is 4 << 20 = 4,194,304 bytes. A cut there may split a character, which toValidUTF8
    // then has to repair.
    auto bytes = fs::readRegularHead(*p, 4u << 20, size);
    if (!bytes) return bytes.error();
    content = text::toValidUTF8(*bytes);
  } else {
    // Read by the same child as a chat attachment: a hostile file ends
    // that child, not the application.
    auto r = extractInChild(*p);
    if (!r) return r.error();
    content = std::move(*r);
  }
  // Trimmed before the test, so a document of nothing but white space counts as having no text.
  content = trim(content);
  if (content.empty()) return Error("文档中没有可读的文字: " + path::base(*p), ErrorKind::Invalid);
  return DocTextForChat{path::base(*p), std::move(content)};
}

}  // namespace zelvo::desktop
