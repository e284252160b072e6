/*
 * Parses, rebuilds and resolves http and https addresses, and encodes or decodes their parts.
 * parseWebUrl splits the text into a WebUrl whose target is dot-free and escaped, so text() gives
 * a normalised address. resolveWebUrl works the other way round: it joins a reference to a parsed
 * base and returns plain text, leaving dots and escapes for parseWebUrl to settle. The functions
 * keep no state, so their order matters only where one's result feeds another.
 */
#include "web_url.hpp"

#include "core/unicode.hpp"

namespace zelvo::gateway {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Spaces and non-ASCII bytes in a path or query become %XX; the rest stays.
std::string escapeTarget(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // '%' is not in this list, so escapes already present stay as they are: "a b%20c" becomes
    // "a%20b%20c", not "a%20b%2520c".
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
        c == '{' || c == '|' || c == '}') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// "/a/b/../c/./d" to "/a/c/d".
std::string removeDots(std::string_view path) {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    // Searching from i + 1 keeps the slash at i as the start of the segment, so segments look like
    // "/a" or "/..".
    size_t next = path.find('/', i + 1);
    std::string_view seg = path.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i);
    if (seg == "/..") {
      // Drops the last kept segment: with "/a/b" in out, "/.." leaves "/a". At the root there is
      // nothing to cut and out stays empty. A final "/.." or "/." still names a directory, hence
      // the added slash: "/a/b/.." gives "/a/".
      size_t cut = out.rfind('/');
      out.resize(cut == std::string::npos ? 0 : cut);
      if (next == std::string_view::npos) out += '/';
    } else if (seg == "/.") {
      if (next == std::string_view::npos) out += '/';
    } else {
      out += seg;
    }
    if (next == std::string_view::npos) break;
    i = next;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

std::string WebUrl::authority() const {
  std::string h = ipv6Literal() ? "[" + host + "]" : host;
  if (port != (tls ? 443 : 80)) h += ":" + std::to_string(port);
  return h;
}

std::string WebUrl::text() const { return std::string(tls ? "https://" : "http://") + authority() + target; }

std::optional<WebUrl> parseWebUrl(std::string_view raw, std::string* why) {
  auto fail = [&](std::string reason) -> std::optional<WebUrl> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  std::string_view url = text::trimSpace(raw);
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7F) return fail("the URL contains control characters");
  }
  WebUrl u;
  std::string lower = text::toLower(url.substr(0, 8));
  if (lower.starts_with("https://")) {
    u.tls = true;
    url.remove_prefix(8);
  } else if (lower.starts_with("http://")) {
    url.remove_prefix(7);
  } else {
    return fail("only http and https URLs can be fetched");
  }
  // A backslash ends the host just as a slash does, matching the conversion to '/' further down.
  size_t end = url.find_first_of("/?#\\");
  std::string_view auth = url.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
  // Looked for in the authority alone, so an '@' in the path or query is accepted.
  if (auth.find('@') != std::string_view::npos) return fail("URLs with a user name or password are not fetched");
  std::string_view portText;
  if (auth.starts_with("[")) {
    size_t close = auth.find(']');
    if (close == std::string_view::npos) return fail("the URL's host is not valid");
    u.host = std::string(auth.substr(1, close - 1));
    std::string_view after = auth.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail("the URL's host is not valid");
      portText = after.substr(1);
    }
    if (size_t zone = u.host.find('%'); zone != std::string::npos) return fail("the URL's host is not valid");
  } else {
    size_t colon = auth.rfind(':');
    u.host = std::string(auth.substr(0, colon));
    if (colon != std::string_view::npos) portText = auth.substr(colon + 1);
  }
  u.host = text::toLower(u.host);
  if (u.host.empty()) return fail("the URL has no host");
  for (unsigned char c : u.host) {
    if (c <= 0x20 || c == '%' || c == '/' || c == '<' || c == '>' || c == '"') return fail("the URL's host is not valid");
  }
  u.port = u.tls ? 443 : 80;
  if (!portText.empty()) {
    int p = 0;
    for (char c : portText) {
      // Testing p before the next digit is added keeps it at 655359 or less, so a long run of
      // digits cannot overflow int.
      if (c < '0' || c > '9' || p > 65535) return fail("the URL's port is not valid");
      p = p * 10 + (c - '0');
    }
    if (p < 1 || p > 65535) return fail("the URL's port is not valid");
    u.port = p;
  }
  std::string target(rest.substr(0, rest.find('#')));
  for (char& c : target) {
    if (c == '\\') c = '/';
  }
  // From here the target starts with '/', which removeDots relies on: "?x=1" becomes "/?x=1".
  if (target.empty() || target[0] == '?') target.insert(0, "/");
  size_t q = target.find('?');
  // Dots are removed from the path alone; a "/../" inside the query is data and must stay.
  u.target = escapeTarget(removeDots(std::string_view(target).substr(0, q)));
  if (q != std::string::npos) u.target += escapeTarget(std::string_view(target).substr(q));
  return u;
}

std::string resolveWebUrl(const WebUrl& base, std::string_view ref) {
  ref = text::trimSpace(ref);
  std::string lower = text::toLower(ref.substr(0, 8));
  if (lower.starts_with("http://") || lower.starts_with("https://")) return std::string(ref);
  if (ref.starts_with("//")) return std::string(base.tls ? "https:" : "http:") + std::string(ref);
  // Any other scheme ("javascript:", "data:", "mailto:") stays as written.
  size_t colon = ref.find(':');
  // A colon counts as a scheme's end only before any '/', '?' or '#': "mailto:x" is returned
  // unchanged, while "a/b:c" is a relative path.
  if (colon != std::string_view::npos && ref.find_first_of("/?#") > colon) return std::string(ref);
  std::string origin = std::string(base.tls ? "https://" : "http://") + base.authority();
  if (ref.empty()) return origin + base.target;
  if (ref[0] == '#') return origin + base.target + std::string(ref);
  if (ref[0] == '/') return origin + std::string(ref);
  std::string_view path = std::string_view(base.target).substr(0, base.target.find('?'));
  if (ref[0] == '?') return origin + std::string(path) + std::string(ref);
  // Keeps the base path up to its last slash: base "/a/b?x=1" with reference "c" gives "/a/c",
  // whereas "?y" above gives "/a/b?y".
  path = path.substr(0, path.rfind('/') + 1);
  return origin + std::string(path) + std::string(ref);
}

std::string percentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // An incomplete or non-hex escape such as "%4" or "%zz" is copied as it is. Decoding is a
    // single pass, so "%2541" yields "%41", and "%2B" yields a '+' that is not turned into a
    // space.
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else if (plusIsSpace && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string formEncode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned so that bytes from 0x80 up give table indexes of 0 to 15; a negative char
  // would index before the table.
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace zelvo::gateway
