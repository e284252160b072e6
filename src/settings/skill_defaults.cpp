/*
 * Completes skill command lines with folders from the settings. Each function first looks for the
 * option in the arguments, loads the settings only if it is absent, and puts the defaults before
 * the caller's arguments, whose order is kept.
 */
#include "settings/skill_defaults.hpp"

#include "core/unicode.hpp"

namespace zelvo::app {

namespace {

// For "logdir" this accepts "-logdir", "--logdir" and both with "=value", but not "-logdirs". It
// looks at every argument, whatever its position.
bool hasOption(const Args& args, std::string_view name) {
  std::string one = "-";
  one += name;
  const std::string two = "-" + one;
  for (const std::string& a : args) {
    if (a == one || a == two || a.starts_with(one + "=") || a.starts_with(two + "=")) return true;
  }
  return false;
}

Result<Args> withDefaultDir(const Args& args, std::string_view option, std::string ZelvoConfig::*setting,
                            const ConfigLoader& load) {
  // Tested before load(), so a command that names its folder works even when the settings cannot
  // be loaded.
  if (hasOption(args, option)) return args;
  auto cfg = load();
  if (!cfg) return wrap(cfg.error(), "load zelvo config");
  // A setting of blanks only counts as unset, and the arguments go back unchanged.
  std::string_view dir = text::trimSpace((*cfg).*setting);
  if (dir.empty()) return args;
  Args out;
  out.reserve(args.size() + 2);
  std::string flag = "-";
  flag += option;
  out.push_back(std::move(flag));
  out.emplace_back(dir);
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

}  // namespace

Result<Args> withDefaultWorklogDir(const Args& args, const ConfigLoader& load) {
  return withDefaultDir(args, "logdir", &ZelvoConfig::workLogDir, load);
}

Result<Args> withDefaultFinanceDataDir(const Args& args, const ConfigLoader& load) {
  return withDefaultDir(args, "datadir", &ZelvoConfig::financeDataDir, load);
}

Result<Args> withDocsearchDefaults(const Args& args, const ConfigLoader& load) {
  // An explicit index folder turns off all the defaults, the -include and -exclude folders too.
  if (hasOption(args, "indexdir")) return args;
  auto cfg = load();
  if (!cfg) return wrap(cfg.error(), "load zelvo config");
  Args out{"-indexdir", docsearchIndexDir(*cfg)};
  // The work log and the ledgers are documents too; the gateway's own files
  // never are.
  for (const std::string* dir : {&cfg->workLogDir, &cfg->financeDataDir}) {
    // The option is repeated for each folder, so two set folders give two -include pairs.
    if (!text::isBlank(*dir)) out.insert(out.end(), {"-include", *dir});
  }
  if (!text::isBlank(cfg->picoclawRootPath)) out.insert(out.end(), {"-exclude", cfg->picoclawRootPath});
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

Result<Args> withDocsearchDefaults(const Args& args) { return withDocsearchDefaults(args, GetOrCreateZelvoConfig); }

Result<Args> withDefaultWorklogDir(const Args& args) { return withDefaultWorklogDir(args, GetOrCreateZelvoConfig); }

Result<Args> withDefaultFinanceDataDir(const Args& args) {
  return withDefaultFinanceDataDir(args, GetOrCreateZelvoConfig);
}

}  // namespace zelvo::app
