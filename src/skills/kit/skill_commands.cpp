/*
 * Carries out a skill's init command and supplies helpers for command text, options and output.
 * RunInitText parses the options, settles the output path and the executable, has the InitSpec
 * render the text and writes it; RunInit prints the result. ZelvoSkillCommandLines builds the
 * command block with the quoting of the target platform. The functions keep no state between
 * calls, and errors travel back as results, so nothing is printed for a failed init.
 */
#include "skills/kit/skill_commands.hpp"

#include "core/flags.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"
#include "core/libc.hpp"

namespace zelvo::kit {

Result<std::string> ResolveExecutablePath() {
  auto exe = fs::executablePath();
  if (!exe) return wrap(exe.error(), "resolve executable");
  auto real = fs::evalSymlinks(*exe);
  // A failed resolution is not an error, since the path already obtained still names the
  // executable.
  if (!real) return *exe;
  return *real;
}

Result<std::string> ResolveSkillOutputPath(std::string_view skillDir, std::string_view skillPath) {
  std::string_view p = text::trimSpace(skillPath);
  // An explicit path wins over the directory and is used as it stands, without adding a file name.
  if (!p.empty()) return std::string(p);
  std::string_view d = text::trimSpace(skillDir);
  if (!d.empty()) return path::join(d, "SKILL.md");
  return Error("init requires --skill-path or --skilldir", ErrorKind::Invalid);
}

Result<std::string> WriteSkillFile(const std::string& p, std::string_view content) {
  if (auto st = fs::mkdirAll(path::dir(p), 0755); !st) return wrap(st.error(), "create skill directory");
  if (auto st = fs::writeFileAtomic(p, content, 0644); !st) return wrap(st.error(), "write SKILL.md");
  return p;
}

// Backslashes stay as they are, so the separators of a Windows path are not doubled.
std::string QuoteExecutable(std::string_view exe) {
  std::string out = "\"";
  for (char c : exe) {
    if (c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string QuoteExecutableForShell(std::string_view exe) {
  std::string out = "\"";
  for (char c : exe) {
    // These four keep a special meaning inside POSIX double quotes. A directory named $a is
    // written with a backslash before the dollar sign, or the shell would put in a variable's
    // value.
    if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::vector<std::string> ZelvoSkillCommandLines(std::string_view platform, std::string_view variable,
                                                std::string_view exe, std::string_view skill,
                                                const std::vector<std::string>& commands) {
  std::vector<std::string> lines;
  lines.reserve(commands.size() + 1);
  const std::string var(variable);
  const bool windows = platform == "windows";
  const std::string quoted = windows ? QuoteExecutable(exe) : QuoteExecutableForShell(exe);
  // A POSIX assignment allows no spaces around the equals sign; PowerShell does.
  lines.push_back(windows ? "$" + var + " = " + quoted : var + "=" + quoted);
  for (const std::string& c : commands) {
    // PowerShell needs the & to run a path held in a variable. In a POSIX shell the quotes keep a
    // path with spaces in one word.
    std::string line = windows ? "& $" + var : "\"$" + var + "\"";
    // The command is added unquoted, so it may hold several words; quoting its arguments is up to
    // the caller.
    line += " skill " + std::string(skill) + " " + c;
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// Removes the option and its value from args: for "datadir", the list "x --datadir /d y" returns
// "/d" and leaves "x y".
Result<std::string> TakeDirOption(std::vector<std::string>& args, std::string_view name) {
  const std::string one = "-" + std::string(name), two = "-" + one;
  std::string found;
  bool seen = false;
  for (size_t i = 0; i < args.size();) {
    const std::string& a = args[i];
    std::string value;
    size_t taken = 0;
    if (a == one || a == two) {
      if (i + 1 >= args.size()) return Error(one + " needs a directory", ErrorKind::Invalid);
      // The next argument is the value whatever it begins with, even a dash.
      value = args[i + 1];
      taken = 2;
    } else if (a.starts_with(one + "=") || a.starts_with(two + "=")) {
      // Cuts at the first equals sign, so "-datadir=a=b" gives "a=b".
      value = a.substr(a.find('=') + 1);
      taken = 1;
    } else {
      ++i;
      continue;
    }
    // A flag is needed besides the value, because "-datadir=" is a use of the option with an empty
    // value.
    if (seen) return Error(one + " given twice", ErrorKind::Invalid);
    seen = true;
    found = std::move(value);
    // i stays put, since the next argument moves into this place. The reference a must not be used
    // after the erase.
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i + taken));
  }
  return found;
}

void PrintResult(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

Result<std::string> CaptureOutput(const std::function<Status(std::FILE*)>& write) {
  auto dir = fs::makeTempDir("zelvo-out-");
  if (!dir) return wrap(dir.error(), "make a temporary directory for the output");
  const std::string file = path::join(*dir, "out");
  std::FILE* out = platform::openFile(file, "w+b");
  if (!out) {
    (void)fs::removeAll(*dir);
    return Error("cannot make a temporary file for the output", ErrorKind::Invalid);
  }
  const Status st = write(out);
  // Closing flushes what write left in the buffer, so it must come before the file is read.
  // Windows also does not remove a file that is held open.
  std::fclose(out);
  auto text = fs::readFile(file);
  (void)fs::removeAll(*dir);
  // Tested after the directory is removed, so a failed write leaves no temporary files; its error
  // goes before that of the read.
  if (!st) return st.error();
  return text;
}

Result<std::string> RunInitText(const std::vector<std::string>& args, const InitSpec& spec) {
  FlagSet flags("init");
  std::string* skillDir = flags.String("skilldir", "", "Directory where SKILL.md will be written");
  std::string* skillPath = flags.String("skill-path", "", "Exact output path for the generated SKILL.md file");
  bool* asJson = flags.Bool("json", false, "Print JSON output");
  // Stays null for a skill without a directory option, and render then gets an empty data
  // directory.
  std::string* dirValue = nullptr;
  if (!spec.dirOption.empty()) dirValue = flags.String(spec.dirOption, "", spec.dirUsage);
  if (auto st = flags.Parse(args); !st) return st.error();

  // Settled before anything is rendered or written, so a call without an output path leaves the
  // disk untouched.
  auto outPath = ResolveSkillOutputPath(*skillDir, *skillPath);
  if (!outPath) return outPath.error();
  auto exe = ResolveExecutablePath();
  if (!exe) return exe.error();
  std::string dataDir;
  if (dirValue) {
    dataDir = std::string(text::trimSpace(*dirValue));
    if (dataDir.empty()) dataDir = spec.globalDir;
  }
  auto written = WriteSkillFile(*outPath, spec.render(*exe, dataDir));
  if (!written) return written.error();

  if (*asJson) return json::marshal(InitPayload{*written, *exe}) + "\n";
  return *written + "\n";
}

Status RunInit(const std::vector<std::string>& args, const InitSpec& spec, std::FILE* out) {
  auto text = RunInitText(args, spec);
  if (!text) return text.error();
  PrintResult(out, *text);
  return {};
}

}  // namespace zelvo::kit
