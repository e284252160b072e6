/*
 * Splits one command line into words without running a shell, following the quoting of either sh
 * or PowerShell. Both splitters walk the line once, collecting characters in word and pushing it
 * at unquoted blanks; only the program variable is replaced, and syntax that a shell would act on
 * ends the walk with an error. The two differ in their escape character, in quotes inside single
 * quotes and in which unquoted characters they refuse, so a change to one usually needs a look at
 * the other.
 */
#include "command_line.hpp"

#include <cctype>

namespace zelvo::gateway {

namespace {

// The hint in brackets is written for the model, which gets this text as its tool result and can
// correct the command.
Error refused(std::string_view what) {
  return Error("command refused: " + std::string(what) +
                   " (commands run without a shell: pass one skill command line from a SKILL.md block)",
               ErrorKind::Invalid);
}

// Length of "$NAME" or "${NAME}" for our variable at s, or 0.
size_t variableAt(std::string_view s) {
  const std::string plain = "$" + std::string(kZelvoBinVariable);
  // The braced form ends at its own brace, so whatever follows can't be part of the name.
  const std::string braced = "${" + std::string(kZelvoBinVariable) + "}";
  if (s.starts_with(braced)) return braced.size();
  if (s.starts_with(plain)) {
    const size_t n = plain.size();
    if (n == s.size()) return n;
    // The plain form must end where the name ends: "$CURRENT_ZELVO_BIN/x" matches, while
    // "$CURRENT_ZELVO_BIN2" is another variable and gives 0, which the callers refuse.
    const unsigned char next = static_cast<unsigned char>(s[n]);
    if (!(std::isalnum(next) || next == '_')) return n;
  }
  return 0;
}

// Takes an unsigned char, since bytes of 0x80 and up would be negative in a signed char and pass
// for control characters. As it is, UTF-8 text goes through.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A control character inside a word could end a line or a field of whatever
// the skill writes it into.
Error controlCharacter(unsigned char c) {
  static const char* hex = "0123456789ABCDEF";
  // The two hex digits are the high and low half of the byte: 0x1B gives "1" and "B".
  return refused(std::string("control character 0x") + hex[c >> 4] + hex[c & 15] + " in an argument");
}

// What both shells would do with these: connect or redirect commands.
Error plumbing(char c) {
  if (c == '|') return refused("pipe \"|\"");
  if (c == ';') return refused("command separator \";\"");
  return refused(std::string("redirection \"") + c + "\"");
}

// Surrounding blank lines are harmless; a line feed inside is a second command.
std::string_view trimLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && (line.front() == '\n' || line.front() == '\r' || line.front() == ' ' || line.front() == '\t')) {
    line.remove_prefix(1);
  }
  return line;
}

// PowerShell's rules for a native command's arguments, as far as a skill line
// needs them: a leading call operator "&", single quotes ('' is a quote),
// double quotes with the backtick as escape, backslashes as they are.
Result<std::vector<std::string>> splitPowerShell(std::string_view line, std::string_view binValue) {
  // Drops the call operator only at the very start and only before a blank. The "&" case in the
  // loop can therefore refuse each one it meets.
  if (line.size() > 1 && line[0] == '&' && (line[1] == ' ' || line[1] == '\t')) line = trimLine(line.substr(1));
  std::vector<std::string> words;
  std::string word;
  // Separate from word being empty, because '' or "" begins a word that has no characters and must
  // still be passed as an argument.
  bool inWord = false;
  size_t i = 0;
  auto variable = [&](size_t at) -> Result<size_t> {
    size_t n = variableAt(line.substr(at));
    if (n == 0) return refused("variable or subexpression \"$\"");
    // The value joins the current word as it is and is not scanned again, so a program path with
    // spaces stays one word.
    word += binValue;
    return n;
  };
  // The character after a backtick: an escape that makes a control character
  // is refused like the character itself.
  auto escaped = [&](char e) -> Result<char> {
    // These letters form PowerShell's special escapes, with `n and `r reported as line breaks.
    // Before other characters the backtick just drops out: `$ gives a plain "$".
    if (std::string_view("0abefnrtv").find(e) != std::string_view::npos) {
      return e == 'n' || e == 'r' ? refused("more than one line") : refused(std::string("escape \"`") + e + "\"");
    }
    return e;
  };
  while (i < line.size()) {
    const char c = line[i];
    switch (c) {
      case ' ':
      case '\t':
        // The clear after the move matters, as a moved-from string may hold anything. Several
        // blanks in a row push nothing, since inWord is already false.
        if (inWord) words.push_back(std::move(word)), word.clear(), inWord = false;
        ++i;
        continue;
      case '\n':
      case '\r':
        return refused("more than one line");
      case '\'': {
        ++i;
        inWord = true;
        bool closed = false;
        while (i < line.size()) {
          if (line[i] == '\'') {
            // A doubled quote stands for one and keeps the string open: 'it''s' gives it's. This
            // has to be tested before the quote is taken as the closing one.
            if (i + 1 < line.size() && line[i + 1] == '\'') {
              word.push_back('\'');
              i += 2;
              continue;
            }
            closed = true;
            ++i;
            break;
          }
          if (line[i] == '\n' || line[i] == '\r') return refused("more than one line");
          if (isControl(static_cast<unsigned char>(line[i]))) return controlCharacter(static_cast<unsigned char>(line[i]));
          word.push_back(line[i++]);
        }
        if (!closed) return refused("unterminated single quote");
        // Only the quoted part ends here, not the word: a'b c'd becomes the single word ab cd.
        continue;
      }
      case '"': {
        ++i;
        inWord = true;
        bool closed = false;
        while (i < line.size()) {
          const char d = line[i];
          if (d == '"') {
            closed = true;
            ++i;
            break;
          }
          if (d == '`' && i + 1 < line.size()) {
            auto e = escaped(line[i + 1]);
            if (!e) return e.error();
            word.push_back(*e);
            i += 2;
            continue;
          }
          // PowerShell expands variables inside double quotes too, so a "$" is either the program
          // variable or refused. In single quotes it is an ordinary character.
          if (d == '$') {
            auto n = variable(i);
            if (!n) return n.error();
            i += *n;
            continue;
          }
          if (d == '\n' || d == '\r') return refused("more than one line");
          if (isControl(static_cast<unsigned char>(d))) return controlCharacter(static_cast<unsigned char>(d));
          word.push_back(d);
          ++i;
        }
        if (!closed) return refused("unterminated double quote");
        continue;
      }
      case '`': {
        if (i + 1 >= line.size()) return refused("trailing backtick");
        auto e = escaped(line[i + 1]);
        if (!e) return e.error();
        if (isControl(static_cast<unsigned char>(*e))) return controlCharacter(static_cast<unsigned char>(*e));
        word.push_back(*e);
        inWord = true;
        i += 2;
        continue;
      }
      case '$': {
        auto n = variable(i);
        if (!n) return n.error();
        inWord = true;
        i += *n;
        continue;
      }
      case '|':
      case ';':
      case '<':
      case '>':
        return plumbing(c);
      case '&':
        return refused("\"&\" (call operator or command list) after the start of the line");
      case '(':
      case ')':
        return refused(std::string("subexpression \"") + c + "\"");
      case '{':
      case '}':
        return refused(std::string("script block \"") + c + "\" (quote the argument)");
      case '@':
        // "@" and "#" are special only at the start of a word; inside one, as in a@b, they are
        // kept.
        if (!inWord) return refused("unquoted \"@\" (quote the argument)");
        break;
      case '#':
        if (!inWord) return refused("unquoted \"#\" (quote the argument)");
        break;
      default:
        if (isControl(static_cast<unsigned char>(c))) return controlCharacter(static_cast<unsigned char>(c));
        break;
    }
    word.push_back(c);
    inWord = true;
    ++i;
  }
  // The last word has no blank after it to push it.
  if (inWord) words.push_back(std::move(word));
  if (words.empty()) return Error("command is empty", ErrorKind::Invalid);
  return words;
}

}  // namespace

Result<std::vector<std::string>> splitCommandLine(std::string_view line, std::string_view binValue, Shell shell) {
  line = trimLine(line);
  // Both shells get the trimmed line, so a line break found later lies between other characters
  // and means a second line.
  if (shell == Shell::PowerShell) return splitPowerShell(line, binValue);
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  size_t i = 0;
  auto variable = [&](size_t at) -> Result<size_t> {
    size_t n = variableAt(line.substr(at));
    if (n == 0) return refused("variable or command substitution \"$\"");
    word += binValue;
    return n;
  };
  while (i < line.size()) {
    const char c = line[i];
    switch (c) {
      case ' ':
      case '\t':
        if (inWord) words.push_back(std::move(word)), word.clear(), inWord = false;
        ++i;
        continue;
      case '\n':
      case '\r':
        return refused("more than one line");
      case '\'': {
        // In sh nothing can be escaped inside single quotes, so the next quote is the closing one
        // and the text between is taken as it stands, once checked for line breaks and control
        // characters.
        size_t end = line.find('\'', i + 1);
        if (end == std::string_view::npos) return refused("unterminated single quote");
        for (size_t k = i + 1; k < end; ++k) {
          if (line[k] == '\n' || line[k] == '\r') return refused("more than one line");
          if (isControl(static_cast<unsigned char>(line[k]))) return controlCharacter(static_cast<unsigned char>(line[k]));
        }
        word.append(line.substr(i + 1, end - i - 1));
        inWord = true;
        i = end + 1;
        continue;
      }
      case '"': {
        ++i;
        inWord = true;
        bool closed = false;
        while (i < line.size()) {
          const char d = line[i];
          if (d == '"') {
            closed = true;
            ++i;
            break;
          }
          if (d == '\\' && i + 1 < line.size()) {
            const char e = line[i + 1];
            // Inside double quotes sh lets the backslash escape only these characters, apart from
            // a line break. Before others it stays in the word: "a\d" keeps all three characters.
            // Only the backslash is consumed then, so the character after it is still checked on
            // the next pass.
            if (e == '"' || e == '\\' || e == '$' || e == '`') {
              word.push_back(e);
              i += 2;
              continue;
            }
            if (e == '\n') return refused("more than one line");
            word.push_back('\\');
            ++i;
            continue;
          }
          if (d == '`') return refused("command substitution \"`\"");
          if (d == '$') {
            auto n = variable(i);
            if (!n) return n.error();
            i += *n;
            continue;
          }
          if (d == '\n' || d == '\r') return refused("more than one line");
          if (isControl(static_cast<unsigned char>(d))) return controlCharacter(static_cast<unsigned char>(d));
          word.push_back(d);
          ++i;
        }
        if (!closed) return refused("unterminated double quote");
        continue;
      }
      case '\\':
        if (i + 1 >= line.size()) return refused("trailing backslash");
        // In sh a backslash before a line break joins two lines; here it counts as a second line.
        if (line[i + 1] == '\n' || line[i + 1] == '\r') return refused("more than one line");
        if (isControl(static_cast<unsigned char>(line[i + 1]))) return controlCharacter(static_cast<unsigned char>(line[i + 1]));
        word.push_back(line[i + 1]);
        inWord = true;
        i += 2;
        continue;
      case '$': {
        auto n = variable(i);
        if (!n) return n.error();
        inWord = true;
        i += *n;
        continue;
      }
      case '|':
      case ';':
      case '<':
      case '>':
        return plumbing(c);
      case '&':
        return refused("\"&\" (background or command list)");
      case '(':
      case ')':
        return refused(std::string("subshell \"") + c + "\"");
      case '`':
        return refused("command substitution \"`\"");
      // A shell could replace such a word with file names, and nothing here does that. Quoted or
      // escaped, the characters are accepted.
      case '*':
      case '?':
      case '[':
        return refused(std::string("unquoted glob character \"") + c + "\" (quote the argument)");
      case '{':
      case '}':
        return refused(std::string("unquoted brace \"") + c + "\" (quote the argument)");
      case '~':
        // sh expands "~" at the start of a word; in the middle, as in a~b, it is an ordinary
        // character.
        if (!inWord) return refused("unquoted \"~\" (use an absolute path)");
        break;
      case '#':
        if (!inWord) return refused("unquoted \"#\" (quote the argument)");
        break;
      default:
        if (isControl(static_cast<unsigned char>(c))) return controlCharacter(static_cast<unsigned char>(c));
        break;
    }
    // Reached by the cases that break, which are the ordinary characters; the others have moved i
    // themselves or returned.
    word.push_back(c);
    inWord = true;
    ++i;
  }
  if (inWord) words.push_back(std::move(word));
  // Only a blank line gets here. A line of just '' gives one empty word instead.
  if (words.empty()) return Error("command is empty", ErrorKind::Invalid);
  return words;
}

}  // namespace zelvo::gateway
