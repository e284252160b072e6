// Legacy Word (.doc, Word 97 and later, and Word 6/95): the FIB, the piece
// table and its text pieces, with outside converters, strings and a raw scan
// as fallbacks.


#include <algorithm>
#include <map>
#include <optional>

#include "core/unicode.hpp"
#include "platform/fs.hpp"
#include "skills/vedudodi/containers/bytes.hpp"
#include "skills/vedudodi/containers/cfb_reader.hpp"
#include "skills/vedudodi/containers/encryption.hpp"
#include "skills/vedudodi/raw_text.hpp"
#include "skills/vedudodi/readers.hpp"
#include "skills/vedudodi/readers/docx_numbering.hpp"

namespace zelvo::vedudodi {

namespace {

constexpr const char* kFormattingWarning =
    "legacy .doc formatting could not be reconstructed exactly; output uses markdown-compatible plain text";

struct Fib {
  uint16_t lid = 0, flags = 0, chs = 0, chsTables = 0;
  uint32_t fcMin = 0, fcMac = 0, fcClx = 0, lcbClx = 0;
};


std::vector<std::string> encodingsForCharset(uint16_t chs) {
  switch (chs) {
    case 128: return {"SHIFT_JIS"};
    case 129: case 130: return {"CP949", "EUC-KR"};
    case 134: return {"GB18030", "GBK", "GB2312"};
    case 136: return {"BIG5"};
    case 161: return {"WINDOWS-1253"};
    case 162: return {"WINDOWS-1254"};
    case 163: return {"WINDOWS-1258"};
    case 177: return {"WINDOWS-1255"};
    case 178: return {"WINDOWS-1256"};
    case 186: return {"WINDOWS-1257"};
    case 204: return {"WINDOWS-1251"};
    case 222: return {"WINDOWS-874"};
    case 238: return {"WINDOWS-1250"};
    default: return {};
  }
}

std::vector<std::string> encodingsForLid(uint16_t lid) {
  switch (lid) {
    case 1025: return {"WINDOWS-1256"};
    case 1028: case 3076: case 5124: return {"BIG5"};
    case 1029: return {"WINDOWS-1250"};
    case 1032: return {"WINDOWS-1253"};
    case 1037: return {"WINDOWS-1255"};
    case 1041: return {"SHIFT_JIS"};
    case 1042: return {"CP949", "EUC-KR"};
    case 1049: return {"WINDOWS-1251"};
    case 1054: return {"WINDOWS-874"};
    case 1055: return {"WINDOWS-1254"};
    case 1066: return {"WINDOWS-1258"};
    case 2052: case 4100: return {"GB18030", "GBK", "GB2312"};
    default: return {};
  }
}

std::vector<std::string> preferredEncodings(const Fib& fib) {
  std::vector<std::string> out;
  for (auto list : {encodingsForCharset(fib.chs), encodingsForCharset(fib.chsTables), encodingsForLid(fib.lid)}) {
    for (auto& e : list) {
      bool have = false;
      for (auto& o : out) have = have || text::equalFold(o, e);
      if (!have) out.push_back(e);
    }
  }
  return out;
}

using text::decodeCodePage;

TextCandidate pickBestDecoded(const std::vector<TextCandidate>& candidates) {
  TextCandidate best;
  long bestScore = kScoreFloor;
  bool found = false;
  for (const auto& c : candidates) {
    std::string cleaned = cleanupDOCText(c.text);
    if (text::isBlank(cleaned)) continue;
    long score = textQualityScore(cleaned);
    if (cleaned.find("\xEF\xBF\xBD") != std::string::npos) score -= 100;
    if (!found || score > bestScore) {
      bestScore = score;
      best = c;
      found = true;
    }
  }
  return best;
}

std::string decodeCompressedPiece(std::string_view bytes, const Fib& fib, Warnings& warnings) {
  bool high = false;
  for (char c : bytes) high = high || static_cast<unsigned char>(c) >= 0x80;
  if (!high) return std::string(bytes);
  std::vector<TextCandidate> candidates{{"windows-1252", decodeWindows1252(bytes)}};
  const auto preferred = preferredEncodings(fib);
  for (const auto& enc : preferred) {
    auto t = decodeCodePage(bytes, enc);
    if (!t) {
      appendUniqueWarning(warnings, "iconv " + enc + " failed: " + t.error().message());
    } else if (!text::isBlank(*t)) {
      // The document names this code page and the bytes are valid in it.
      // Scoring alone would often prefer the Windows-1252 reading, because
      // two accented Latin letters outscore the one ideograph they encode.
      if (cleanupDOCText(*t).find("\xEF\xBF\xBD") == std::string::npos) return *t;
      candidates.push_back({enc, std::move(*t)});
    }
  }
  TextCandidate best = pickBestDecoded(candidates);
  if (best.source.empty()) best = candidates[0];
  if (best.source == "windows-1252" && !preferred.empty()) {
    appendUniqueWarning(warnings, "compressed .doc text fell back to windows-1252 decoding");
  }
  return best.text;
}

// ---- List labels (Word 97 and later) ----
// The lists (PlfLst and the LVLs after it), the list instances a paragraph
// names by its ilfo (PlfLfo), and each paragraph's ilfo and ilvl from its
// PAPX or its style; counted and labelled as Word shows them.

constexpr size_t kFibFcLcb = 154;  // FibRgFcLcb97: pairs of fc and lcb
enum : size_t { kStshf = 2, kPlcfBtePapx = 26, kPlfLst = 146, kPlfLfo = 148 };

// fc and lcb of entry `index`, or {0, 0} when the FIB is too short.
std::pair<uint32_t, uint32_t> fibPair(std::string_view word, size_t index) {
  const size_t at = kFibFcLcb + index * 4;
  if (at + 8 > word.size() || le16(word, 152) * 2u <= index) return {0, 0};
  return {le32(word, at), le32(word, at + 4)};
}

std::string_view slice(std::string_view d, std::pair<uint32_t, uint32_t> fcLcb) {
  if (fcLcb.first > d.size() || fcLcb.second > d.size() - fcLcb.first) return {};
  return d.substr(fcLcb.first, fcLcb.second);
}

std::string formatOfNfc(uint8_t nfc) {
  switch (nfc) {
    case 0: return "decimal";
    case 1: return "upperRoman";
    case 2: return "lowerRoman";
    case 3: return "upperLetter";
    case 4: return "lowerLetter";
    case 5: return "ordinal";
    case 10: return "ideographDigital";
    case 11: return "japaneseCounting";
    case 14: case 19: return "decimalFullWidth";
    case 18: return "decimalEnclosedCircle";
    case 22: return "decimalZero";
    case 23: return "bullet";
    case 26: return "decimalEnclosedFullstop";
    case 27: return "decimalEnclosedParen";
    case 28: return "decimalEnclosedCircleChinese";
    case 29: return "ideographEnclosedCircle";
    case 30: return "ideographTraditional";
    case 31: return "ideographZodiac";
    case 33: return "taiwaneseCounting";
    case 34: return "ideographLegalTraditional";
    case 35: return "taiwaneseCountingThousand";
    case 36: return "taiwaneseDigital";
    case 37: return "chineseCounting";
    case 38: return "chineseLegalSimplified";
    case 39: return "chineseCountingThousand";
    case 255: return "none";
    default: return "decimal";
  }
}

// An LVL at `at`: its LVLF, paragraph and character properties, then the
// number text, where characters 0–8 stand for the numbers of levels 1–9.
std::optional<ListLevel> readLvl(std::string_view t, size_t& at) {
  if (at > t.size() || t.size() - at < 30) return std::nullopt;
  ListLevel l;
  l.hasFormat = true;
  l.start = static_cast<int32_t>(le32(t, at));
  l.format = formatOfNfc(static_cast<uint8_t>(t[at + 4]));
  const auto flags = static_cast<uint8_t>(t[at + 5]);
  l.legal = (flags & 0x04) != 0;
  if (flags & 0x08) l.restart = static_cast<uint8_t>(t[at + 26]);  // fNoRestart: ilvlRestartLim
  const size_t skip = 28u + static_cast<uint8_t>(t[at + 24]) + static_cast<uint8_t>(t[at + 25]);
  if (t.size() - at < skip + 2) return std::nullopt;
  at += skip;
  const size_t cch = le16(t, at);
  at += 2;
  if (t.size() - at < cch * 2) return std::nullopt;
  std::string pattern, units;
  for (size_t i = 0; i < cch; ++i) {
    const uint16_t c = le16(t, at + 2 * i);
    if (c < 9) {
      pattern += text::decodeUTF16LE(units);
      units.clear();
      pattern += '%';
      pattern += static_cast<char>('1' + c);
    } else {
      units.append(t.substr(at + 2 * i, 2));
    }
  }
  pattern += text::decodeUTF16LE(units);
  at += cch * 2;
  l.text = std::move(pattern);
  return l;
}

void readLists(std::string_view word, std::string_view table, DocxNumbering& numbering) {
  const std::string_view lst = slice(table, fibPair(word, kPlfLst));
  if (lst.size() >= 2) {
    const size_t count = std::min<size_t>(le16(lst, 0), (lst.size() - 2) / 28);
    size_t lvlAt = fibPair(word, kPlfLst).first + 2 + count * 28;  // the LVLs follow the LSTFs
    for (size_t i = 0; i < count; ++i) {
      const size_t at = 2 + i * 28;
      const int levels = (static_cast<uint8_t>(lst[at + 26]) & 1) ? 1 : 9;  // fSimpleList
      std::map<int, ListLevel> defs;
      for (int k = 0; k < levels; ++k) {
        auto l = readLvl(table, lvlAt);
        if (!l) return;
        defs[k] = std::move(*l);
      }
      numbering.addList(std::to_string(le32(lst, at)), std::move(defs));
    }
  }
  const auto [fcLfo, lcbLfo] = fibPair(word, kPlfLfo);
  const std::string_view lfo = slice(table, {fcLfo, lcbLfo});
  if (lfo.size() < 4) return;
  const size_t count = std::min<size_t>(le32(lfo, 0), (lfo.size() - 4) / 16);
  size_t dataAt = fcLfo + 4 + count * 16;  // then one LFOData per LFO
  for (size_t i = 0; i < count; ++i) {
    const size_t at = 4 + i * 16;
    const std::string list = std::to_string(le32(lfo, at));
    const int overrides = static_cast<uint8_t>(lfo[at + 12]);
    std::map<int, int> starts;
    std::map<int, ListLevel> levels;
    bool whole = dataAt <= table.size() && table.size() - dataAt >= 4;
    if (whole) dataAt += 4;  // cp
    for (int k = 0; whole && k < overrides; ++k) {
      if (table.size() - dataAt < 8) {
        whole = false;
        break;
      }
      const auto startAt = static_cast<int32_t>(le32(table, dataAt));
      const uint32_t flags = le32(table, dataAt + 4);
      dataAt += 8;
      const int lvl = static_cast<int>(flags & 0xF);
      if (flags & 0x10) starts[lvl] = startAt;
      if (flags & 0x20) {
        auto l = readLvl(table, dataAt);
        if (!l) {
          whole = false;
          break;
        }
        levels[lvl] = std::move(*l);
      }
    }
    numbering.addInstance(std::to_string(i + 1), list, std::move(starts), std::move(levels));
    if (!whole) dataAt = table.size();  // later LFOs keep their list, without overrides
  }
}

struct ListProps {
  std::optional<int> ilfo, ilvl;
};

// sprmPIlvl and sprmPIlfo out of a grpprl; other properties skipped by size.
ListProps listSprms(std::string_view g) {
  ListProps p;
  size_t i = 0;
  while (i + 2 <= g.size()) {
    const uint16_t sprm = le16(g, i);
    i += 2;
    size_t len = 0;
    switch (sprm >> 13) {
      case 0: case 1: len = 1; break;
      case 2: case 4: case 5: len = 2; break;
      case 3: len = 4; break;
      case 7: len = 3; break;
      default:  // variable: a size byte first (two for sprmTDefTable)
        if (sprm == 0xD608) {
          if (i + 2 > g.size() || le16(g, i) == 0) return p;
          len = le16(g, i) + 1u;
        } else {
          if (i >= g.size() || (sprm == 0xC615 && static_cast<uint8_t>(g[i]) == 255)) return p;
          len = 1u + static_cast<uint8_t>(g[i]);
        }
    }
    if (len > g.size() - i) return p;
    if (sprm == 0x260A) p.ilvl = static_cast<uint8_t>(g[i]);
    if (sprm == 0x460B) p.ilfo = static_cast<int16_t>(le16(g, i));
    i += len;
  }
  return p;
}

struct StyleLists {
  std::map<uint16_t, std::pair<uint16_t, ListProps>> styles;  // istd → base, own list properties

  ListProps resolve(uint16_t istd, ListProps direct) const {
    for (int depth = 0; depth < 16 && (!direct.ilfo || !direct.ilvl); ++depth) {
      auto it = styles.find(istd);
      if (it == styles.end()) break;
      if (!direct.ilfo) direct.ilfo = it->second.second.ilfo;
      if (!direct.ilvl) direct.ilvl = it->second.second.ilvl;
      if (it->second.first == 0x0FFF || it->second.first == istd) break;
      istd = it->second.first;
    }
    return direct;
  }
};

// Paragraph styles with list properties (STSH: STDs with their UPX).
StyleLists readStyleLists(std::string_view word, std::string_view table) {
  StyleLists out;
  const std::string_view stsh = slice(table, fibPair(word, kStshf));
  if (stsh.size() < 6) return out;
  const size_t cbStshi = le16(stsh, 0);
  if (cbStshi < 4 || stsh.size() - 2 < cbStshi) return out;
  const size_t cstd = le16(stsh, 2), cbBase = le16(stsh, 4);
  size_t at = 2 + cbStshi;
  for (size_t istd = 0; istd < cstd && at + 2 <= stsh.size(); ++istd) {
    const size_t cbStd = le16(stsh, at);
    at += 2;
    if (cbStd > stsh.size() - at) break;
    const std::string_view def = stsh.substr(at, cbStd);
    at += cbStd;
    if (cbStd < cbBase + 2 || cbBase < 10) continue;
    if ((le16(def, 2) & 0xF) != 1) continue;  // paragraph styles only
    const auto base = static_cast<uint16_t>(le16(def, 2) >> 4);
    size_t p = cbBase;
    p += 2 + 2 * static_cast<size_t>(le16(def, p)) + 2;  // the name, NUL-terminated
    p += p & 1;
    if (p + 2 > def.size()) continue;
    const size_t cbUpx = le16(def, p);
    p += 2;
    if (cbUpx < 2 || cbUpx > def.size() - p) continue;
    out.styles[static_cast<uint16_t>(istd)] = {base, listSprms(def.substr(p + 2, cbUpx - 2))};
  }
  return out;
}

struct ParagraphRun {
  uint32_t fcStart = 0, fcEnd = 0;
  uint16_t istd = 0;
  ListProps list;
};

// Every paragraph's PAPX, from the FKP pages the PlcBtePapx names.
std::vector<ParagraphRun> readParagraphRuns(std::string_view word, std::string_view table) {
  std::vector<ParagraphRun> runs;
  const std::string_view plc = slice(table, fibPair(word, kPlcfBtePapx));
  if (plc.size() < 12) return runs;
  const size_t n = (plc.size() - 4) / 8;
  for (size_t k = 0; k < n; ++k) {
    const uint64_t page = static_cast<uint64_t>(le32(plc, 4 * (n + 1) + 4 * k) & 0x3FFFFF) * 512;
    if (page + 512 > word.size()) continue;
    const std::string_view fkp = word.substr(page, 512);
    const size_t crun = static_cast<uint8_t>(fkp[511]);
    if (4 * (crun + 1) + 13 * crun > 511) continue;
    for (size_t i = 0; i < crun; ++i) {
      ParagraphRun r;
      r.fcStart = le32(fkp, 4 * i);
      r.fcEnd = le32(fkp, 4 * (i + 1));
      const size_t offset = 2u * static_cast<uint8_t>(fkp[4 * (crun + 1) + 13 * i]);
      if (offset > 0 && offset < 511) {
        const size_t cb = static_cast<uint8_t>(fkp[offset]);
        const size_t start = cb ? offset + 1 : offset + 2;
        const size_t len = cb ? 2 * cb - 1 : (offset + 1 < 511 ? 2u * static_cast<uint8_t>(fkp[offset + 1]) : 0);
        if (len >= 2 && start + len <= 511) {
          r.istd = le16(fkp, start);
          r.list = listSprms(fkp.substr(start + 2, len - 2));
        }
      }
      runs.push_back(r);
    }
  }
  std::sort(runs.begin(), runs.end(), [](const ParagraphRun& a, const ParagraphRun& b) { return a.fcStart < b.fcStart; });
  return runs;
}

// Puts each list paragraph's label in front of it. `marks` holds the file
// offset of every paragraph and cell mark of `text`, in order.
std::string labelParagraphs(std::string text, const std::vector<uint32_t>& marks, std::string_view word,
                            std::string_view table) {
  if (marks.empty() || fibPair(word, kPlfLfo).second < 4) return text;
  size_t inText = 0;
  for (char c : text) inText += c == '\r' || c == '\x07';
  if (inText != marks.size()) return text;  // a decoder merged a mark: leave the text as it is
  DocxNumbering numbering;
  readLists(word, table, numbering);
  const std::vector<ParagraphRun> runs = readParagraphRuns(word, table);
  if (runs.empty()) return text;
  const StyleLists styles = readStyleLists(word, table);
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  size_t from = 0;
  for (uint32_t fc : marks) {
    const size_t end = text.find_first_of("\r\x07", from);
    const std::string_view paragraph = std::string_view(text).substr(from, end - from);
    auto run = std::upper_bound(runs.begin(), runs.end(), fc, [](uint32_t f, const ParagraphRun& r) { return f < r.fcStart; });
    if (run != runs.begin() && fc < (--run)->fcEnd) {
      const ListProps p = styles.resolve(run->istd, run->list);
      if (p.ilfo && *p.ilfo > 0) {
        // An empty numbered paragraph still takes its number, as in Word.
        const DocxNumbering::Item item = numbering.next(std::to_string(*p.ilfo), p.ilvl.value_or(0), "");
        // Plain text: lines start flush, so the level shows in the label alone.
        if (item.isList && !text::isBlank(paragraph)) out += item.marker;
      }
    }
    out.append(text, from, end + 1 - from);
    from = end + 1;
  }
  out.append(text, from, std::string::npos);
  return out;
}

// The PlcPcd inside a CLX: property blocks skipped, the piece table's marker,
// length and shape checked.
Result<std::string_view> locatePieceTable(std::string_view clx) {
  size_t i = 0;
  std::string_view plc;
  while (true) {
    if (i < clx.size() && clx[i] == 1) {
      if (clx.size() - i < 3) return Error("truncated CLX property block", ErrorKind::Invalid);
      i += 3 + le16(clx, i + 1);
      continue;
    }
    if (clx.size() - std::min(i, clx.size()) >= 5 && clx[i] == 2) {
      uint32_t len = le32(clx, i + 1);
      if (len < 4 || len > clx.size() - i - 5) return Error("truncated CLX piece table", ErrorKind::Invalid);
      plc = clx.substr(i + 5, len);
      break;
    }
    return Error("CLX piece table marker not found", ErrorKind::Invalid);
  }
  if (plc.size() < 4 || (plc.size() - 4) % 12 != 0) return Error("invalid PlcPcd length", ErrorKind::Invalid);
  return plc;
}

Result<std::string> decodePieceTable(std::string_view word, std::string_view table, const Fib& fib, Warnings& warnings) {
  if (fib.fcClx > table.size() || fib.lcbClx > table.size() - fib.fcClx) {
    return Error("piece table offset is outside the table stream", ErrorKind::Invalid);
  }
  auto located = locatePieceTable(table.substr(fib.fcClx, fib.lcbClx));
  if (!located) return located.error();
  const std::string_view plc = *located;
  const size_t n = (plc.size() - 4) / 12;
  std::string text;
  std::vector<uint32_t> marks;  // file offsets of the paragraph and cell marks
  Warnings pieceWarnings;
  for (size_t k = 0; k < n; ++k) {
    uint32_t cp = le32(plc, 4 * k), next = le32(plc, 4 * (k + 1));
    if (next < cp) return Error("piece table character positions are out of order", ErrorKind::Invalid);
    if (next == cp) continue;
    uint32_t fc = le32(plc, 4 * (n + 1) + 8 * k + 2);
    const bool compressed = (fc & 0x40000000u) != 0;
    uint64_t count = next - cp;
    uint64_t offset = compressed ? (fc & 0x3FFFFFFFu) / 2 : (fc & 0x3FFFFFFFu);
    uint64_t bytes = compressed ? count : count * 2;
    if (offset > word.size() || bytes > word.size() - offset) {
      return Error("piece " + std::to_string(k) + " points outside the WordDocument stream", ErrorKind::Invalid);
    }
    std::string_view piece = word.substr(offset, bytes);
    const size_t unit = compressed ? 1 : 2;
    for (size_t j = 0; j < piece.size(); j += unit) {
      const unsigned c = unit == 1 ? static_cast<unsigned char>(piece[j]) : le16(piece, j);
      if (c == 0x0D || c == 0x07) marks.push_back(static_cast<uint32_t>(offset + j));
    }
    if (compressed) {
      text += decodeCompressedPiece(piece, fib, pieceWarnings);
    } else {
      text::appendUTF16LE(text, piece);
    }
  }
  appendUniqueWarnings(warnings, pieceWarnings);
  return cleanupDOCText(labelParagraphs(std::move(text), marks, word, table));
}

// The ICU code page of 8-bit Word 6/95 text, from the document's language.
std::string codePageForLanguage(uint16_t lid) {
  switch (lid) {
    case 0x0404: case 0x0C04: case 0x1404: return "windows-950";
    case 0x0804: case 0x1004: return "GB18030";
    case 0x0C1A: case 0x1C1A: return "windows-1251";  // Serbian, Bosnian in Cyrillic
    default: break;
  }
  switch (lid & 0x3FF) {
    case 0x04: return "GB18030";
    case 0x11: return "windows-932";
    case 0x12: return "windows-949";
    case 0x02: case 0x19: case 0x22: case 0x23: case 0x2F: case 0x3F: case 0x40: case 0x44: case 0x50:
      return "windows-1251";
    case 0x05: case 0x0E: case 0x15: case 0x18: case 0x1A: case 0x1B: case 0x1C: case 0x24: return "windows-1250";
    case 0x08: return "windows-1253";
    case 0x1F: case 0x2C: case 0x43: return "windows-1254";
    case 0x0D: return "windows-1255";
    case 0x01: case 0x20: case 0x29: return "windows-1256";
    case 0x25: case 0x26: case 0x27: return "windows-1257";
    case 0x2A: return "windows-1258";
    case 0x1E: return "windows-874";
    default: return "windows-1252";
  }
}

// Word 6.0 and Word 95 (nFib 101–105): no table stream; the piece table of a
// complex file lies in the WordDocument stream, every piece holds 8-bit text.
Result<std::string> word6Text(std::string_view word) {
  if (word.size() < 0x168) return Error("WordDocument stream is too small to contain FIB", ErrorKind::Invalid);
  const uint16_t lid = le16(word, 6), flags = le16(word, 10);
  const uint32_t fcMin = le32(word, 24), fcMac = le32(word, 28);
  const uint32_t fcClx = le32(word, 0x160), lcbClx = le32(word, 0x164);
  std::string bytes;
  if ((flags & 0x0004) && lcbClx > 0) {
    if (fcClx > word.size() || lcbClx > word.size() - fcClx) {
      return Error("piece table offset is outside the WordDocument stream", ErrorKind::Invalid);
    }
    auto located = locatePieceTable(word.substr(fcClx, lcbClx));
    if (!located) return located.error();
    const std::string_view plc = *located;
    const size_t n = (plc.size() - 4) / 12;
    for (size_t k = 0; k < n; ++k) {
      const uint32_t cp = le32(plc, 4 * k), next = le32(plc, 4 * (k + 1));
      if (next < cp) return Error("piece table character positions are out of order", ErrorKind::Invalid);
      const uint32_t fc = le32(plc, 4 * (n + 1) + 8 * k + 2);
      const uint64_t count = next - cp;
      if (fc > word.size() || count > word.size() - fc) {
        return Error("piece " + std::to_string(k) + " points outside the WordDocument stream", ErrorKind::Invalid);
      }
      bytes.append(word.substr(fc, count));
    }
  } else {
    if (!(fcMin < fcMac && fcMac <= word.size())) return Error("text range is outside the WordDocument stream", ErrorKind::Invalid);
    bytes.assign(word.substr(fcMin, fcMac - fcMin));
  }
  // Decoded as a whole: a double-byte character may straddle two pieces.
  auto text = text::decodeCodePage(bytes, codePageForLanguage(lid), true);
  return cleanupDOCText(text ? *text : decodeWindows1252(bytes));
}

}  // namespace

namespace {

// The text of an opened compound file's WordDocument stream.
Result<std::string> wordBinaryText(const CFBReader& cfb, const Result<std::string_view>& word, Warnings& warnings) {
  if (!word) return wrap(word.error(), "read WordDocument stream");
  if (word->size() >= 4 && le16(*word, 2) >= 101 && le16(*word, 2) <= 105) {
    auto t = word6Text(*word);
    if (!t) return t.error();
    if (text::isBlank(*t)) return Error("no readable text found in WordDocument stream", ErrorKind::Invalid);
    return t;
  }
  if (word->size() < 426) return Error("WordDocument stream is too small to contain FIB", ErrorKind::Invalid);
  Fib fib{le16(*word, 6),  le16(*word, 10), le16(*word, 20),  le16(*word, 22),
          le32(*word, 24), le32(*word, 28), le32(*word, 418), le32(*word, 422)};
  const std::string tableName = (fib.flags & 0x0200) ? "1Table" : "0Table";
  std::string tableStorage;
  auto table = cfb.readStreamView(tableName, tableStorage);
  if (!table) return wrap(table.error(), "read " + tableName + " stream");
  if (fib.lcbClx > 0) {
    auto t = decodePieceTable(*word, *table, fib, warnings);
    if (t && !text::isBlank(*t)) return t;
    if (!t) appendUniqueWarning(warnings, "piece table parse failed: " + t.error().message());
  }
  if (fib.fcMin < fib.fcMac && fib.fcMac <= word->size()) {
    std::string_view seg = word->substr(fib.fcMin, fib.fcMac - fib.fcMin);
    std::vector<TextCandidate> candidates;
    if (seg.size() >= 2) candidates.push_back({"utf16le", text::decodeUTF16LE(seg)});
    Warnings segWarnings;
    std::string compressed = decodeCompressedPiece(seg, fib, segWarnings);
    if (!text::isBlank(compressed)) candidates.push_back({"compressed", compressed});
    appendUniqueWarnings(warnings, segWarnings);
    TextCandidate best = pickBestDecoded(candidates);
    std::string t = best.source.empty() ? "" : cleanupDOCText(best.text);
    if (!text::isBlank(t)) return t;
  }
  return Error("no readable text found in WordDocument stream", ErrorKind::Invalid);
}

}  // namespace

Result<std::string> extractDOCFromWordBinary(std::string_view bytes, Warnings& warnings) {
  auto cfb = CFBReader::open(bytes);
  if (!cfb) return cfb.error();
  std::string storage;
  auto word = cfb->readStreamView("WordDocument", storage);
  return wordBinaryText(*cfb, word, warnings);
}

Result<ReaderOutput> extractDOC(const std::string& filePath) {
  auto mapped = fs::mapFile(filePath);
  if (!mapped) return wrap(mapped.error(), "read .doc");
  const std::string_view bytes = (*mapped)->bytes();
  Warnings warnings;
  if (bytes.starts_with(kCFBSignature)) {
    auto cfb = CFBReader::open(bytes);
    Result<std::string> t = cfb ? Result<std::string>(std::string()) : Result<std::string>(cfb.error());
    Warnings own;
    if (cfb) {
      std::string storage;
      auto word = cfb->readStreamView("WordDocument", storage);
      if (isEncryptedPackage(*cfb) || (word && isEncryptedWordBinary(*word))) return encryptedDocumentError("open .doc");
      t = wordBinaryText(*cfb, word, own);
    }
    appendUniqueWarnings(warnings, own);
    if (t && !text::isBlank(*t)) {
      appendUniqueWarning(warnings, kFormattingWarning);
      return ReaderOutput{*t, "doc-word-binary", warnings};
    }
    if (!t) appendUniqueWarning(warnings, "built-in .doc parser failed: " + t.error().message());
  }
  for (const char* program : {"antiword", "catdoc"}) {
    OptionalRun r = runOptionalExtractor(program, {filePath});
    if (r.error) appendUniqueWarning(warnings, std::string(program) + " failed: " + r.error->message());
    if (!text::isBlank(r.text)) return ReaderOutput{r.text, std::string("doc-") + program, warnings};
  }
  std::vector<TextCandidate> candidates;
  for (const auto& [opts, source] : {std::pair<std::vector<std::string>, std::string>{{"-el"}, "doc-strings-utf16le"},
                                     {{"-n", "4"}, "doc-strings-ascii"}}) {
    std::vector<std::string> args = opts;
    args.push_back(filePath);
    OptionalRun r = runOptionalExtractor("strings", args);
    if (r.error) {
      std::string joined;
      for (const auto& o : opts) joined += (joined.empty() ? "" : " ") + o;
      appendUniqueWarning(warnings, "strings " + joined + " failed: " + r.error->message());
    }
    if (!text::isBlank(r.text)) candidates.push_back({source, r.text});
  }
  std::string raw = scanRawDOCText(bytes);
  std::vector<TextCandidate> withRaw = candidates;
  if (!text::isBlank(raw)) withRaw.push_back({"doc-raw-scan", raw});
  TextCandidate best = pickBestTextCandidate(candidates);
  if (best.text.empty()) best = pickBestTextCandidate(withRaw);
  if (best.text.empty()) return Error("no readable text found in .doc file", ErrorKind::Invalid);
  appendUniqueWarning(warnings, kFormattingWarning);
  return ReaderOutput{best.text, best.source, warnings};
}

}  // namespace zelvo::vedudodi
