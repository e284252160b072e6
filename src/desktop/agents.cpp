// Agents: the defaults and the list under agents in picoclaw.json.

#include <algorithm>

#include "core/format.hpp"
#include "core/unicode.hpp"
#include "desktop/app.hpp"
#include "desktop/operations.hpp"

namespace zelvo::desktop {

namespace {

std::string trim(std::string_view s) { return std::string(text::trimSpace(s)); }

// The agents section with a defaults record and a list, in memory only.
picoclaw::AgentsConfig& ensureAgents(picoclaw::Config& cfg) {
  // Each level is created just when it is absent, so existing settings stay, and callers may
  // dereference defaults and list without checking.
  if (!cfg.agents) cfg.agents.emplace();
  if (!cfg.agents->defaults) cfg.agents->defaults.emplace();
  if (!cfg.agents->list) cfg.agents->list.emplace();
  return *cfg.agents;
}

}  // namespace

// Trims each string and drops blanks and repeats, keeping the order of first appearance. The
// comparison is case-sensitive: " a ", "", "b", "a", "A" gives "a", "b", "A".
std::vector<std::string> normalizeStringList(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  for (const auto& s : in) {
    std::string t = trim(s);
    if (!t.empty() && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
  }
  return out;
}

// A non-blank primary wins. Otherwise the fallbacks are cleaned and joined for display, so " x",
// "y", "x" reads "x, y". An empty result means no model is set, and the overview then shows the
// default one.
std::string agentModelName(const picoclaw::AgentConfig& a) {
  if (!a.model) return {};
  std::string primary = trim(a.model->primary);
  if (!primary.empty()) return primary;
  std::string joined;
  for (const auto& f : normalizeStringList(a.model->fallbacks)) joined += (joined.empty() ? "" : ", ") + f;
  return joined;
}

// Builds a trimmed copy under configMu_, so the caller can use the result after the lock is gone.
// Missing sections are created in memory but not saved here.
Result<AgentsOverview> App::GetAgentsOverview() {
  std::lock_guard lock(configMu_);
  if (!gateway_ || !gateway_->config) return Error("picoclaw config not initialized");
  auto& agents = ensureAgents(*gateway_->config);
  const std::string dw = trim(agents.defaults->workspace), dm = trim(agents.defaults->modelName);
  AgentsOverview out;
  out.defaults = AgentListItem{"", "全局默认配置", dw, "", dm, {}, true};
  for (const auto& a : *agents.list) {
    AgentListItem item;
    item.id = trim(a.id);
    item.name = trim(a.name).empty() ? item.id : trim(a.name);
    // A blank workspace shows the default one; the agent's own record stays blank, so it follows
    // later changes of the default.
    item.workspace = trim(a.workspace).empty() ? dw : trim(a.workspace);
    if (text::toLower(item.id) == "zelvo") item.worklogDir = trim(settings_.workLogDir);
    item.modelName = agentModelName(a);
    if (item.modelName.empty()) item.modelName = dm;
    item.skills = a.skills;
    out.list.push_back(std::move(item));
  }
  // Sorts the copies, not the config. Being stable, it keeps names that differ just by case in
  // config order.
  std::stable_sort(out.list.begin(), out.list.end(), [](const AgentListItem& x, const AgentListItem& y) {
    return text::toLower(x.name) < text::toLower(y.name);
  });
  return out;
}

// The inner block releases configMu_ before the reload, which is given up to 20 s, so other users
// of the config don't wait for it. An error from the reload therefore comes after the new values
// have been saved.
Status App::UpdateDefaultAgent(const UpdateDefaultAgentInput& in) {
  {
    std::lock_guard lock(configMu_);
    if (!gateway_ || !gateway_->config) return Error("picoclaw config not initialized");
    auto& agents = ensureAgents(*gateway_->config);
    const std::string ws = trim(in.workspace), model = trim(in.modelName);
    if (ws.empty()) return Error("workspace 不能为空");
    if (model.empty()) return Error("model_name 不能为空");
    // Assigned after both checks, so rejected input changes neither field.
    agents.defaults->workspace = ws;
    agents.defaults->modelName = model;
    if (auto st = gateway_->SaveConfig(); !st) return st;
  }
  return reloadGatewayForConfigChange("默认 Agent 配置已更新");
}

// A blank originalId adds an agent; otherwise the agent with that id is replaced, and a different
// id renames it. As in UpdateDefaultAgent, the lock ends before the reload.
Status App::UpsertAgentConfig(const UpsertAgentInput& in) {
  {
    std::lock_guard lock(configMu_);
    if (!gateway_ || !gateway_->config) return Error("picoclaw config not initialized");
    auto& agents = ensureAgents(*gateway_->config);
    const std::string original = trim(in.originalId), id = trim(in.id), name = trim(in.name),
                      model = trim(in.modelName);
    if (id.empty()) return Error("id 不能为空");
    if (name.empty()) return Error("name 不能为空");
    if (model.empty()) return Error("model_name 不能为空");
    auto& list = *agents.list;
    std::optional<size_t> at;
    if (!original.empty()) {
      for (size_t i = 0; i < list.size(); ++i) {
        if (trim(list[i].id) == original) {
          at = i;
          break;
        }
      }
      if (!at) return Error("未找到 Agent " + quote(original));
    }
    for (size_t i = 0; i < list.size(); ++i) {
      // The record being edited is skipped, or saving it under its unchanged id would be refused
      // as a duplicate.
      if (at && i == *at) continue;
      if (trim(list[i].id) == id) return Error("id " + quote(id) + " already exists");
    }
    picoclaw::AgentConfig record;
    record.id = id;
    record.name = name;
    record.workspace = trim(in.workspace);
    record.skills = normalizeStringList(in.skills);
    // The record is built from the input alone, so the model starts with no fallbacks.
    record.model = picoclaw::AgentModelConfig{model, {}};
    if (at) {
      // Replaced in place, which keeps the agent's position in the list.
      list[*at] = std::move(record);
    } else {
      list.push_back(std::move(record));
    }
    if (auto st = gateway_->SaveConfig(); !st) return st;
  }
  return reloadGatewayForConfigChange("Agent 配置已更新");
}

}  // namespace zelvo::desktop
