// The model catalogue: entries in picoclaw.json, their keys in .security.yml.

#include <algorithm>

#include "core/format.hpp"
#include "core/unicode.hpp"
#include "desktop/app.hpp"
#include "desktop/operations.hpp"
#include "picoclaw/model_keys.hpp"

namespace zelvo::desktop {

using picoclaw::ModelConfig;

namespace {

std::string trim(std::string_view s) { return std::string(text::trimSpace(s)); }

const Error kNoConfig("picoclaw config not initialized");

}  // namespace

// Takes what follows the last slash: "a/b/c" gives "c". With nothing after it, as in "a/", the
// whole trimmed id is used, so only a blank id gives an empty name.
std::string modelNameFromModelID(std::string_view id) {
  std::string t = trim(id);
  if (t.empty()) return {};
  size_t slash = t.rfind('/');
  std::string last = slash == std::string::npos ? t : trim(t.substr(slash + 1));
  return last.empty() ? t : last;
}

// Templates match whatever their case and outer spaces. The first group stores the provider in a
// field of its own and leaves the model id whole; the others leave provider empty and put the
// namespace in front of the model, where modelRequiresAPIBase looks for it.
Result<ModelConfig> buildPresetModelConfig(std::string_view templateName, std::string_view modelName,
                                           std::string_view templateModel) {
  const std::string tpl = text::toLower(text::trimSpace(templateName));
  const std::string name = trim(modelName), tm = trim(templateModel);
  ModelConfig m;
  if (tpl == "minimax" || tpl == "kimi") {
    if (tm.empty()) return Error(tpl + " 模型不能为空");
    // An id such as "x/m1" is listed as "m1", while model keeps "x/m1".
    m.modelName = modelNameFromModelID(tm);
    m.provider = tpl;
    m.model = tm;
  } else if (tpl == "deepseek") {
    if (tm.empty()) return Error("deepseek 模型不能为空");
    m.modelName = tm;
    m.model = "deepseek/" + tm;
  } else if (tpl == "brenlow") {
    if (name.empty()) return Error("MODEL_NAME 不能为空");
    m.modelName = "Brenlow-" + name;
    m.model = "openai/" + name;
    m.apiBase = picoclaw::buildEndpoints().modelServiceBaseUrl;
  } else {
    return Error("不支持的模型模板 " + quote(templateName));
  }
  return m;
}

// An explicit provider wins. Otherwise the part before the first slash decides, so "openai/x" is
// judged by "openai"; an id without a slash is judged by an empty namespace.
bool modelRequiresAPIBase(std::string_view modelId, std::string_view provider) {
  std::string ns = trim(provider);
  if (ns.empty()) {
    std::string id = trim(modelId);
    if (size_t slash = id.find('/'); slash != std::string::npos) ns = trim(id.substr(0, slash));
  }
  return !picoclaw::isWellKnownNamespace(ns);
}

// Shows the last four characters of the first stored key: "sk-abcdef" becomes "****cdef". An empty
// result means that no key is stored.
std::string maskModelAPIKey(const picoclaw::Security* security, std::string_view modelKey) {
  if (!security) return {};
  auto it = security->modelList.find(trim(modelKey));
  if (it == security->modelList.end() || it->second.apiKeys.empty()) return {};
  std::string key = trim(it->second.apiKeys.front());
  if (key.empty()) return {};
  // A key this short would be shown in full by its last four characters.
  if (text::runeCount(key) <= 4) return "****";
  size_t cut = key.size();
  // Steps back over four whole UTF-8 characters: bytes of the form 10xxxxxx continue a character
  // and are passed over. For "abcdefé" cut goes from 8 to 6, 5, 4 and 3, leaving "defé", so no
  // character is split.
  for (int n = 0; n < 4; ++n) {
    do {
      --cut;
    } while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80);
  }
  return "****" + key.substr(cut);
}

// Moves stored keys to the names their entries have after a deletion. A key's name is worked out
// from the list and a position in it, so taking out one entry can rename those of others.
void renumberModelKeys(const std::vector<ModelConfig>& before, const std::vector<ModelConfig>& after,
                       std::map<std::string, picoclaw::ModelSecureConfig>& keys) {
  // Entries are matched by their position among the survivors: the lists
  // differ only by the entries taken out.
  std::vector<std::string> oldKeys, newKeys;
  size_t j = 0;
  std::vector<std::string> removed;
  for (size_t i = 0; i < before.size(); ++i) {
    // after must keep the order of before; otherwise j stops advancing and surviving entries are
    // taken for removed ones.
    if (j < after.size() && trim(before[i].modelName) == trim(after[j].modelName)) {
      oldKeys.push_back(picoclaw::modelSecurityKeyAt(before, i));
      newKeys.push_back(picoclaw::modelSecurityKeyAt(after, j));
      ++j;
    } else {
      removed.push_back(picoclaw::modelSecurityKeyAt(before, i));
    }
  }
  // Values are collected here first because old and new names overlap. If entries named k0, k1 and
  // k2 lose the first, k1 becomes k0 and k2 becomes k1; renaming in place could overwrite a key
  // still to be moved.
  std::map<std::string, picoclaw::ModelSecureConfig> moved;
  for (size_t k = 0; k < oldKeys.size(); ++k) {
    if (oldKeys[k] == newKeys[k]) continue;
    if (auto it = keys.find(oldKeys[k]); it != keys.end()) moved[newKeys[k]] = it->second;
  }
  // All the old names go before the new ones are written. A survivor without a stored key thus
  // finds nothing under its new name, instead of a key left by another entry.
  for (const auto& r : removed) keys.erase(r);
  for (size_t k = 0; k < oldKeys.size(); ++k) {
    if (oldKeys[k] != newKeys[k]) keys.erase(oldKeys[k]);
  }
  for (auto& [key, value] : moved) keys[key] = std::move(value);
}

// A missing config is an error, while a config without a model list is just an empty result. Keys
// leave only in masked form.
Result<std::vector<ModelListItem>> App::GetModelList() {
  std::lock_guard lock(configMu_);
  if (!gateway_ || !gateway_->config) return kNoConfig;
  std::vector<ModelListItem> out;
  if (!gateway_->config->modelList) return out;
  const auto& list = *gateway_->config->modelList;
  for (size_t i = 0; i < list.size(); ++i) {
    const ModelConfig& m = list[i];
    out.push_back({trim(m.modelName), trim(m.provider), trim(m.model), trim(m.apiBase),
                   maskModelAPIKey(gateway_->security.get(), picoclaw::modelSecurityKeyAt(list, i)), m.enabled});
  }
  return out;
}

// Shared end of creating and updating: an empty formerName appends, any other replaces the entry
// of that name. The checks come before the list is touched, so a refused entry changes nothing.
Status App::persistModelMutation(const std::string& formerName, ModelConfig entry, const std::string& apiKey,
                                 bool setKey) {
  {
    std::lock_guard lock(configMu_);
    if (!gateway_ || !gateway_->config) return kNoConfig;
    entry.modelName = trim(entry.modelName);
    entry.provider = trim(entry.provider);
    entry.model = trim(entry.model);
    entry.apiBase = trim(entry.apiBase);
    if (entry.modelName.empty()) return Error("model_name 不能为空");
    if (entry.model.empty()) return Error("model 不能为空");
    if (entry.apiBase.empty() && modelRequiresAPIBase(entry.model, entry.provider)) return Error("api_base 不能为空");
    auto& cfg = *gateway_->config;
    if (!cfg.modelList) cfg.modelList.emplace();
    auto& list = *cfg.modelList;
    std::optional<size_t> at;
    std::string oldKey;
    if (!formerName.empty()) {
      for (size_t i = 0; i < list.size(); ++i) {
        if (trim(list[i].modelName) == formerName) {
          at = i;
          break;
        }
      }
      if (!at) return Error("未找到模型 " + quote(formerName));
      // Must be read before the list changes, since the new entry may yield another key name.
      oldKey = picoclaw::modelSecurityKeyAt(list, *at);
    }
    for (size_t i = 0; i < list.size(); ++i) {
      // The entry being replaced may keep its own name.
      if (at && i == *at) continue;
      if (trim(list[i].modelName) == entry.modelName) return Error("model_name " + quote(entry.modelName) + " already exists");
    }
    if (at) {
      list[*at] = std::move(entry);
    } else {
      list.push_back(std::move(entry));
      at = list.size() - 1;
    }
    const std::string newKey = picoclaw::modelSecurityKeyAt(list, *at);
    if (auto st = gateway_->SaveConfig(); !st) return st;
    if (!gateway_->security) gateway_->security = std::make_shared<picoclaw::Security>();
    auto& keys = gateway_->security->modelList;
    // A rename carries the stored key along. The record is copied out first, because erasing ends
    // the iterator's life.
    if (!oldKey.empty() && oldKey != newKey) {
      if (auto it = keys.find(oldKey); it != keys.end()) {
        auto record = it->second;
        keys.erase(it);
        keys[newKey] = std::move(record);
      }
    }
    // With setKey false the stored key is left as it is; with it true, one new key takes the place
    // of the whole record.
    if (setKey) keys[newKey] = picoclaw::ModelSecureConfig{{apiKey}};
    if (auto st = gateway_->SaveSecurity(); !st) return st;
  }
  // The reload runs after the block has released configMu_.
  return reloadGatewayForConfigChange("模型配置已更新");
}

// The config is checked first, so a missing one is reported ahead of any fault in the input. The
// lock is let go again because persistModelMutation takes it itself.
Status App::CreateModel(const CreateModelInput& in) {
  {
    std::lock_guard lock(configMu_);
    if (!gateway_ || !gateway_->config) return kNoConfig;
  }
  auto entry = buildPresetModelConfig(in.templateName, in.modelName, in.templateModel);
  if (!entry) return entry.error();
  const std::string key = trim(in.apiKey);
  if (key.empty()) return Error("api_key 不能为空");
  return persistModelMutation("", std::move(*entry), key, true);
}

// An empty apiKey in the input means that the stored key stays.
Status App::UpdateModel(const UpdateModelInput& in) {
  const std::string original = trim(in.originalModelName), name = trim(in.modelName), model = trim(in.model),
                    base = trim(in.apiBase), key = trim(in.apiKey);
  ModelConfig entry;
  {
    std::lock_guard lock(configMu_);
    if (!gateway_ || !gateway_->config) return kNoConfig;
    if (original.empty()) return Error("original model_name is required");
    if (name.empty()) return Error("model_name 不能为空");
    if (model.empty()) return Error("model 不能为空");
    if (base.empty() && modelRequiresAPIBase(model, "")) return Error("api_base 不能为空");
    const auto* list = gateway_->config->modelList ? &*gateway_->config->modelList : nullptr;
    const ModelConfig* found = nullptr;
    for (size_t i = 0; list && i < list->size(); ++i) {
      if (trim((*list)[i].modelName) == original) {
        found = &(*list)[i];
        break;
      }
    }
    if (!found) return Error("未找到模型 " + quote(original));
    // Starts from a copy of the stored entry, so fields the input does not carry, such as enabled,
    // survive the update. The list may change once the lock is released, so persistModelMutation
    // looks the name up again.
    entry = *found;
  }
  entry.modelName = name;
  entry.model = model;
  entry.apiBase = base;
  return persistModelMutation(original, std::move(entry), key, !key.empty());
}

Status App::DeleteModel(const std::string& modelName) {
  const std::string name = trim(modelName);
  {
    std::lock_guard lock(configMu_);
    if (!gateway_ || !gateway_->config) return kNoConfig;
    if (name.empty()) return Error("model_name 不能为空");
    auto& cfg = *gateway_->config;
    // The full old list is kept, because the old key names can only be worked out from it.
    std::vector<ModelConfig> before = cfg.modelList.value_or(std::vector<ModelConfig>{});
    std::vector<ModelConfig> after;
    bool removed = false;
    // Takes out every entry of that name, not just the first.
    for (const auto& m : before) {
      if (trim(m.modelName) == name) {
        removed = true;
      } else {
        after.push_back(m);
      }
    }
    if (!removed) return Error("未找到模型 " + quote(name));
    cfg.modelList = after;
    if (auto st = gateway_->SaveConfig(); !st) return st;
    // Later entries of the same kind move down one ordinal: their stored keys
    // move with them, so each still finds its own.
    if (gateway_->security) renumberModelKeys(before, after, gateway_->security->modelList);
    if (auto st = gateway_->SaveSecurity(); !st) return st;
  }
  return reloadGatewayForConfigChange("模型配置已删除");
}

}  // namespace zelvo::desktop
