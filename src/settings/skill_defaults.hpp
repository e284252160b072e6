#pragma once
// What the skills take from the settings when a command line leaves it out:
// the work-log and finance folders and the document index's folders. Below
// both the entry point and the MCP server, which hand skills their commands.

#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "settings/zelvo_config.hpp"

namespace zelvo::app {

using Args = std::vector<std::string>;

// Put "-logdir <work_log_dir>" ("-datadir <finance_data_dir>") in front of the
// arguments unless they carry that option already or the setting is blank.
Result<Args> withDefaultWorklogDir(const Args& args);
Result<Args> withDefaultFinanceDataDir(const Args& args);
// The same with the settings loaded by load (GetOrCreateZelvoConfig by default).
using ConfigLoader = std::function<Result<ZelvoConfig>()>;
Result<Args> withDefaultWorklogDir(const Args& args, const ConfigLoader& load);
Result<Args> withDefaultFinanceDataDir(const Args& args, const ConfigLoader& load);
// "-indexdir <settings folder>/docsearch", the work-log and finance folders
// as "-include" and the gateway's folder as "-exclude", unless -indexdir is
// given.
Result<Args> withDocsearchDefaults(const Args& args);
Result<Args> withDocsearchDefaults(const Args& args, const ConfigLoader& load);

}  // namespace zelvo::app
