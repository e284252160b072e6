// Legacy Word (.doc, Word 97 and later, and Word 6/95): the FIB, the piece
// table and its text pieces, with outside converters, strings and a raw scan
// as fallbacks.


#include "skills/vedudodi/containers/bytes.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"
#include "skills/vedudodi/containers/cfb_reader.hpp"
#include "skills/vedudodi/containers/encryption.hpp"
#include "skills/vedudodi/raw_text.hpp"
#include "skills/vedudodi/readers.hpp"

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
    text += compressed ? decodeCompressedPiece(piece, fib, pieceWarnings) : text::decodeUTF16LE(piece);
  }
  appendUniqueWarnings(warnings, pieceWarnings);
  return cleanupDOCText(text);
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
Result<std::string> wordBinaryText(const CFBReader& cfb, Result<std::string>& word, Warnings& warnings) {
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
  auto table = cfb.readStream(tableName);
  if (!table) return wrap(table.error(), "read " + tableName + " stream");
  if (fib.lcbClx > 0) {
    auto t = decodePieceTable(*word, *table, fib, warnings);
    if (t && !text::isBlank(*t)) return t;
    if (!t) appendUniqueWarning(warnings, "piece table parse failed: " + t.error().message());
  }
  if (fib.fcMin < fib.fcMac && fib.fcMac <= word->size()) {
    std::string_view seg = std::string_view(*word).substr(fib.fcMin, fib.fcMac - fib.fcMin);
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
  auto word = cfb->readStream("WordDocument");
  return wordBinaryText(*cfb, word, warnings);
}

Result<ReaderOutput> extractDOC(const std::string& filePath) {
  auto bytes = fs::readFile(filePath);
  if (!bytes) return wrap(bytes.error(), "read .doc");
  Warnings warnings;
  if (std::string_view(*bytes).starts_with(kCFBSignature)) {
    auto cfb = CFBReader::open(*bytes);
    Result<std::string> t = cfb ? Result<std::string>(std::string()) : Result<std::string>(cfb.error());
    Warnings own;
    if (cfb) {
      auto word = cfb->readStream("WordDocument");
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
  std::string raw = scanRawDOCText(*bytes);
  std::vector<TextCandidate> withRaw = candidates;
  if (!text::isBlank(raw)) withRaw.push_back({"doc-raw-scan", raw});
  TextCandidate best = pickBestTextCandidate(candidates);
  if (best.text.empty()) best = pickBestTextCandidate(withRaw);
  if (best.text.empty()) return Error("no readable text found in .doc file", ErrorKind::Invalid);
  appendUniqueWarning(warnings, kFormattingWarning);
  return ReaderOutput{best.text, best.source, warnings};
}

}  // namespace zelvo::vedudodi
