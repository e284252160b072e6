/*
 * Finds, loads and saves the settings file and derives the folders around it. The loader starts
 * from defaults for a root, reads the file over them or writes them out, then creates the folders.
 */
#include "settings/zelvo_config.hpp"

#include "core/path.hpp"
#include "platform/fs.hpp"

namespace zelvo::app {

std::string getZelvoRootDir() {
  if (auto exe = fs::executablePath()) {
    auto real = fs::evalSymlinks(*exe);
    // If the links cannot be resolved, the unresolved executable path still serves.
    return path::dir(real ? *real : *exe);
  }
  if (auto cwd = fs::currentDir()) return *cwd;
  return "./";
}

std::string getZelvoConfigPath() { return path::join(getZelvoRootDir(), "zelvo.json"); }

ZelvoConfig defaultZelvoConfig(const std::string& root) {
  ZelvoConfig c;
  c.picoclawRootPath = path::join(root, "picoclaw");
  c.workLogDir = path::join(root, "我的日志");
  c.financeDataDir = path::join(root, "财务数据");
  c.autoLaunch = false;
  c.configPath = path::join(root, "zelvo.json");
  return c;
}

std::string docsearchIndexDir(const ZelvoConfig& cfg) {
  // An empty configPath means a record not made by the loader, so the default location is used:
  // "/z/zelvo.json" gives "/z/docsearch".
  const std::string file = cfg.configPath.empty() ? getZelvoConfigPath() : cfg.configPath;
  return path::join(path::dir(file), "docsearch");
}

Status ZelvoConfig::SaveConfig() const {
  const std::string target = configPath.empty() ? getZelvoConfigPath() : configPath;
  return fs::writeFileAtomic(target, json::marshal(*this), 0644);
}

Result<ZelvoConfig> getOrCreateZelvoConfigAt(const std::string& root) {
  // configPath is not among the JSON fields, so it has to be set here.
  ZelvoConfig cfg = defaultZelvoConfig(root);
  auto data = fs::readFile(cfg.configPath);
  if (!data) {
    if (auto st = cfg.SaveConfig(); !st) return st.error();
  } else if (auto st = json::unmarshal(*data, cfg); !st) {
    // A file that does not parse is reported and left as it is, not replaced by defaults.
    return st.error();
  }
  for (const std::string* dir : {&cfg.picoclawRootPath, &cfg.workLogDir, &cfg.financeDataDir}) {
    if (auto st = fs::mkdirAll(*dir, 0755); !st) return st.error();
  }
  return cfg;
}

Result<ZelvoConfig> GetOrCreateZelvoConfig() { return getOrCreateZelvoConfigAt(getZelvoRootDir()); }

}  // namespace zelvo::app
