#pragma once
// The application settings file, zelvo.json beside the executable.

#include <string>
#include <string_view>
#include <tuple>

#include "core/error.hpp"
#include "core/json_record.hpp"

namespace zelvo::app {

struct ZelvoConfig {
  std::string picoclawRootPath;  // gateway root directory
  std::string workLogDir;
  std::string financeDataDir;
  bool autoLaunch = false;
  // A folder of documents that `zelvo mcp` serves besides the work log and
  // the ledgers (empty: none); written only when set.
  std::string documentsDir;
  // Where SaveConfig writes; set by the loader.
  std::string configPath;

  static constexpr std::string_view kJsonName = "ZelvoConfig";
  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("picoclaw_root_path", &ZelvoConfig::picoclawRootPath),
                           json::field("work_log_dir", &ZelvoConfig::workLogDir),
                           json::field("finance_data_dir", &ZelvoConfig::financeDataDir),
                           json::field("auto_launch", &ZelvoConfig::autoLaunch),
                           json::field("documents_dir", &ZelvoConfig::documentsDir, json::Omit::Empty));
  }

  // Writes the record (two-space JSON, no final line break, 0644).
  Status SaveConfig() const;
};

// Directory of the running executable after resolving symbolic links; the
// working directory when the executable is unknown; "./" as the last resort.
std::string getZelvoRootDir();
std::string getZelvoConfigPath();

// Loads the settings (creating the file with defaults when it cannot be read)
// and creates the three directories.
Result<ZelvoConfig> GetOrCreateZelvoConfig();
// The same for an explicit settings root.
Result<ZelvoConfig> getOrCreateZelvoConfigAt(const std::string& root);
ZelvoConfig defaultZelvoConfig(const std::string& root);
// Where the document index lives: "docsearch" beside the settings file.
std::string docsearchIndexDir(const ZelvoConfig& cfg);

}  // namespace zelvo::app
