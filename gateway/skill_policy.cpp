/*
 * Turns a command line written by the model into an argument list rebuilt from a fixed table, or
 * into a refusal that says why. vetSkillCommand checks the program, the skill and the subcommand
 * in that order, then looks up each option in the row of the chosen subcommand. The kind found
 * there decides whether a value is passed on as written or first resolved through the file
 * sandbox. Resolved write targets are also collected for the caller.
 */
#include "skill_policy.hpp"

#include <algorithm>

#include "command_line.hpp"
#include "core/path.hpp"
#include "platform/fs.hpp"

namespace zelvo::gateway {

namespace {

// How an option's argument is treated: a Flag never takes the next word, a Value passes as
// written, and the two path kinds are replaced by what the sandbox resolves, for reading or for
// writing.
enum class Kind { Flag, Value, ReadPath, WritePath };

struct Option {
  std::string_view name;
  Kind kind;
};

// One allowed form of a command. positional must name an entry of options, because vetSkillCommand
// looks it up there and uses the result directly.
struct Subcommand {
  std::string_view skill;
  std::string_view name;  // "" for a skill without subcommands
  std::vector<Option> options;
  std::string_view positional = {};  // the option a lone argument stands for
};

// Built on the first call and kept for the life of the program, so the pointers vetSkillCommand
// takes into its rows and options stay valid.
const std::vector<Subcommand>& subcommands() {
  static const Option json{"json", Kind::Flag}, date{"date", Kind::Value}, year{"year", Kind::Value},
      month{"month", Kind::Value}, limit{"limit", Kind::Value};
  static const std::vector<Option> items{date, {"item", Kind::Value}, {"item-b64", Kind::Value}, json};
  // Takes base by value, so adding delete-day for one row leaves the shared items list as it is
  // for the others.
  auto with = [](std::vector<Option> base, std::initializer_list<Option> more) {
    base.insert(base.end(), more);
    return base;
  };
  static const std::vector<Option> document{{"path", Kind::ReadPath}, json};
  static const std::vector<Subcommand> all{
      {"worklog", "add", items},
      {"worklog", "set", items},
      {"worklog", "delete", with(items, {{"delete-day", Kind::Flag}})},
      {"worklog", "get", {date, json}},
      {"worklog", "month", {year, month, json}},
      {"worklog", "ensure-year", {year, json}},
      {"worklog", "search", {year, month, {"keyword", Kind::Value}, limit, json}},
      {"worklog", "project-summary", {year, month, {"project", Kind::Value}, limit, json}},
      {"worklog", "bulk-add", {{"file", Kind::ReadPath}, {"stdin", Kind::Flag}, json}},
      {"worklog", "report",
       {{"period", Kind::Value}, {"project", Kind::Value}, {"holidays", Kind::ReadPath}, {"format", Kind::Value},
        {"output", Kind::WritePath}, json}},
      {"ofdoc", "convert", {{"input", Kind::ReadPath}, {"output", Kind::WritePath}, json}},
      {"ofdoc", "check", {{"input", Kind::ReadPath}, json}},
      {"vedudodi", "", document, "path"},
      {"onlytext", "", document, "path"},
      {"financing-ledger", "add",
       {{"company", Kind::Value}, {"borrower", Kind::Value}, {"lender", Kind::Value}, {"amount", Kind::Value},
        {"term", Kind::Value}, {"guarantor", Kind::Value}, json}},
      {"financing-ledger", "query", {{"company", Kind::Value}, json}, "company"},
      {"financing-ledger", "read_from_excel", document, "path"},
      {"financing-ledger", "read-from-excel", document, "path"},
      {"docsearch", "search",
       {{"query", Kind::Value}, {"format", Kind::Value}, {"after", Kind::Value}, {"before", Kind::Value},
        {"folder", Kind::ReadPath}, limit, json},
       "query"},
      {"docsearch", "status", {json}},
  };
  return all;
}

Error refuse(std::string why) { return Error("command refused: " + std::move(why), ErrorKind::Invalid); }

Error movesDataRefused(std::string_view name) {
  return refuse("option -" + std::string(name) + " is not available to the agent: it changes where the skill keeps "
                "its data or instructions");
}

// Options that move a skill's data or rewrite its instructions.
bool movesData(std::string_view name) {
  // No row of the table lists these names, so they would be refused anyway; testing them first
  // gives the model the real reason instead of "unknown option".
  return name == "logdir" || name == "datadir" || name == "skilldir" || name == "skill-path" || name == "indexdir" ||
         name == "include" || name == "exclude";
}

// "-x", "--x", "--x=v" → name and, after "=", the value.
bool splitOption(std::string_view word, std::string_view& name, std::optional<std::string_view>& value) {
  // The length test lets word[1] be read and leaves a lone "-" as an ordinary argument. "--"
  // passes with an empty name, so the option loop has to catch it before calling this.
  if (word.size() < 2 || word[0] != '-') return false;
  std::string_view rest = word.substr(word[1] == '-' ? 2 : 1);
  // Only the first "=" divides: "--item=a=b" gives "item" and "a=b". "--item=" gives an empty
  // value that is present, unlike "--item", which gives none.
  const size_t eq = rest.find('=');
  name = rest.substr(0, eq);
  value = eq == std::string_view::npos ? std::nullopt : std::optional(rest.substr(eq + 1));
  return true;
}

std::string optionWord(std::string_view name) { return "--" + std::string(name); }

// Other spellings pass only as absolute paths that lead to the same file once symlinks are
// followed. A relative name is refused, since its meaning would depend on the working directory.
bool sameProgram(const std::string& word, const std::string& executable) {
  if (word == executable) return true;
  if (!path::isAbs(word)) return false;
  auto a = fs::evalSymlinks(word), b = fs::evalSymlinks(executable);
  return a && b && *a == *b;
}

// The file ofdoc writes when no output is given: beside the input, as .docx.
std::string defaultDocxBeside(const std::string& input) {
  // Only the last extension is replaced: "report.v2.odt" becomes "report.v2.docx", and "report"
  // becomes "report.docx".
  const std::string base = path::base(input);
  const size_t dot = base.rfind('.');
  return path::join(path::dir(input), (dot == std::string::npos ? base : base.substr(0, dot)) + ".docx");
}

}  // namespace

Result<VettedCommand> vetSkillCommand(std::string_view line, const std::string& executable, const FileSandbox& files,
                                      Shell shell) {
  if (executable.empty()) return refuse("no skill program is configured for this gateway");
  auto split = splitCommandLine(line, executable, shell);
  if (!split) return split.error();
  const std::vector<std::string>& words = *split;
  if (!sameProgram(words[0], executable)) {
    return refuse("program \"" + words[0] +
                  "\" is not allowed: only the skill program runs here; start the command with "
                  "\"$CURRENT_ZELVO_BIN\" skill <name> ...");
  }
  if (words.size() < 3 || words[1] != "skill") {
    return refuse("only skill commands run here: \"$CURRENT_ZELVO_BIN\" skill <name> <subcommand> ...");
  }
  const std::string& skill = words[2];
  const auto& table = subcommands();
  if (std::none_of(table.begin(), table.end(), [&](const Subcommand& s) { return s.skill == skill; })) {
    return refuse("unknown skill \"" + skill + "\" (worklog, vedudodi, ofdoc, financing-ledger, docsearch)");
  }
  size_t at = 3;
  const Subcommand* sub = nullptr;
  std::string_view name;
  std::optional<std::string_view> inlineValue;
  if (at < words.size() && splitOption(words[at], name, inlineValue) && movesData(name)) return movesDataRefused(name);
  // Needed most for skills without subcommands: "vedudodi init" would otherwise be accepted with
  // "init" as its path.
  if (at < words.size() && words[at] == "init") {
    return refuse("\"" + skill + " init\" is not available to the agent: it rewrites the skill's instructions");
  }
  for (const auto& s : table) {
    if (s.skill != skill) continue;
    // A row with an empty name matches whatever follows; that word is then read as an option or a
    // lone argument.
    if (s.name.empty() || (at < words.size() && words[at] == s.name)) {
      sub = &s;
      break;
    }
  }
  if (!sub) {
    std::string names;
    for (const auto& s : table) {
      if (s.skill == skill) names += (names.empty() ? "" : ", ") + std::string(s.name);
    }
    return refuse(at < words.size() ? "subcommand \"" + skill + " " + words[at] + "\" is not available to the agent (" +
                                          names + ")"
                                    : "missing subcommand for " + skill + " (" + names + ")");
  }
  // Only a named subcommand has used up a word; otherwise at already stands on the first argument.
  if (!sub->name.empty()) ++at;
  const std::string what = skill + (sub->name.empty() ? "" : " " + std::string(sub->name));

  // The program is the configured executable even when the line named it through a symlink.
  VettedCommand out{executable, {"skill", skill}};
  if (!sub->name.empty()) out.args.emplace_back(sub->name);
  std::vector<std::string> given;
  std::string input, output;
  bool outputGiven = false;
  // Every option except a flag goes through here, whether named or given as a lone argument. Name
  // and value are joined as one word, so a value such as "-5" stays tied to its option.
  auto take = [&](const Option& opt, std::string_view value) -> Status {
    std::string v(value);
    // An empty write path skips the sandbox and counts as not given; an empty read path is still
    // resolved.
    if (opt.kind == Kind::ReadPath || (opt.kind == Kind::WritePath && !v.empty())) {
      auto real = opt.kind == Kind::ReadPath ? files.resolve(v) : files.resolveWritable(v);
      if (!real) return Error("command refused: " + optionWord(opt.name) + ": " + real.error().message(), ErrorKind::Invalid);
      v = *real;
    }
    if (opt.name == "input") input = v;
    // The last --output decides: an empty one after a real one clears outputGiven again, and the
    // default is worked out below.
    if (opt.name == "output") outputGiven = !v.empty(), output = v;
    if (opt.kind == Kind::WritePath && !v.empty()) out.writes.push_back(v);
    given.emplace_back(opt.name);
    out.args.push_back(optionWord(opt.name) + "=" + v);
    return {};
  };
  auto find = [&](std::string_view n) -> const Option* {
    for (const auto& o : sub->options) {
      if (o.name == n) return &o;
    }
    return nullptr;
  };
  for (; at < words.size(); ++at) {
    const std::string& w = words[at];
    if (w == "--") {
      ++at;
      break;
    }
    if (!splitOption(w, name, inlineValue)) break;  // the first lone argument ends the options, as for the skill
    if (movesData(name)) return movesDataRefused(name);
    const Option* opt = find(name);
    if (!opt) return refuse("unknown option \"" + w + "\" for " + what);
    // The next word is left alone, so in "--json a.txt" the file is a lone argument. An inline
    // value such as "--json=false" is kept.
    if (opt->kind == Kind::Flag) {
      out.args.push_back(inlineValue ? optionWord(name) + "=" + std::string(*inlineValue) : optionWord(name));
      given.emplace_back(name);
      continue;
    }
    std::string_view value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (at + 1 < words.size()) {
      // The next word is the value even when it starts with a dash: "--item --json" sets item to
      // "--json".
      value = words[++at];
    } else {
      return refuse("option " + optionWord(name) + " needs a value");
    }
    if (auto st = take(*opt, value); !st) return st.error();
  }
  if (at < words.size()) {
    if (sub->positional.empty()) return refuse("unexpected argument \"" + words[at] + "\" for " + what);
    if (at + 1 < words.size()) return refuse("unexpected argument \"" + words[at + 1] + "\" for " + what);
    // The skill reads a lone argument only when the option is missing.
    if (std::find(given.begin(), given.end(), sub->positional) == given.end()) {
      // Going through take resolves a lone path just like a named one: "vedudodi a.txt" becomes
      // --path= with the resolved file. If the option was already given, the lone word is dropped
      // without an error.
      if (auto st = take(*find(sub->positional), words[at]); !st) return st.error();
    }
  }
  // Without --output the document lands beside its input: that place must be writable too.
  if (!input.empty() && find("output") && !outputGiven) {
    // Of the table's rows only "ofdoc convert" has both input and output. input is already
    // resolved here, so the default lies beside the real file, and passing it explicitly makes the
    // path that was checked the one named in the command.
    auto real = files.resolveWritable(defaultDocxBeside(input));
    if (!real) return Error("command refused: output: " + real.error().message(), ErrorKind::Invalid);
    out.args.push_back("--output=" + *real);
    out.writes.push_back(*real);
  }
  return out;
}

}  // namespace zelvo::gateway
