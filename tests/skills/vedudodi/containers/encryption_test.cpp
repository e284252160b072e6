// Password-protected files of every Office format fail with one clear error,
// and no fallback turns their encrypted bytes into text.

#include <gtest/gtest.h>

#include "skills/vedudodi/containers/cfb_builder.hpp"
#include "skills/vedudodi/spreadsheet/spreadsheet.hpp"
#include "skills/vedudodi/vedudodi.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::vedudodi {
namespace {

// Packs the low byte first whatever the host's byte order, as these binary formats store numbers:
// 0x1234 becomes the bytes 34 12.
std::string le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
// Low half first, so 0xF3D1C4DF is written as DF C4 D1 F3.
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// Readable-looking bytes that a raw scan would happily report.
const std::string kBait = "This sentence would come out of a raw scan of the file.";

std::string cfb(const std::vector<std::pair<std::string, std::string>>& streams) {
  test::CFBBuilder b;
  for (const auto& [name, data] : streams) b.add(name, data);
  return b.build();
}

// Both replacements swap in as many bytes as they remove, so the stream stays 1024 bytes long,
// with the flags word at offset 10 and the bait at 600.
std::string wordStream(uint16_t flags) {
  std::string w(1024, '\0');
  w.replace(0, 2, le16(0xA5EC));
  w.replace(10, 2, le16(flags));
  w.replace(600, kBait.size(), kBait);
  return w;
}

// The length field counts the body alone, not the eight header bytes before it.
std::string pptRecord(uint16_t ver, uint16_t type, const std::string& body) {
  return le16(ver) + le16(type) + le32(static_cast<uint32_t>(body.size())) + body;
}

TEST(Encryption, EveryFormatGivesTheEncryptedError) {
  // One container goes out under six extensions, so the two stream names have to decide, whatever
  // the file is called.
  const std::string package = cfb({{"EncryptionInfo", std::string(200, '\x04')}, {"EncryptedPackage", kBait + kBait}});
  // Current User with the encrypted header token; a user edit naming a crypt session.
  const std::string currentUserToken = pptRecord(0, 0x0FF6, le32(20) + le32(0xF3D1C4DF) + le32(0) + std::string(8, '\0'));
  // 28 zero bytes and a four-byte 7 make a 32-byte body. The plain .ppt in the next test stops
  // after the 28, and that last field is the whole difference.
  const std::string userEdit = pptRecord(0, 0x0FF5, std::string(0x1C, '\0') + le32(7));
  // Carries the ordinary token, so useredit.ppt can only be refused through its user edit. The
  // zero after the token is the edit's offset, which is why userEdit must come first in the
  // document stream.
  const std::string currentUserEdit = pptRecord(0, 0x0FF6, le32(20) + le32(0xE391C05F) + le32(0) + std::string(8, '\0'));
  // The declared length 16 covers two words and twelve zero bytes; a wrong sum would make a reader
  // miss the record that follows.
  const std::string bof = le16(0x0809) + le16(16) + le16(0x0600) + le16(5) + std::string(12, '\0');
  const std::string filePass = le16(0x002F) + le16(6) + le16(0) + le16(0x1234) + le16(0x5678);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"package.docx", package},
      {"package.xlsx", package},
      {"package.pptx", package},
      {"package.doc", package},
      {"package.xls", package},
      {"package.ppt", package},
      {"fib.doc", cfb({{"WordDocument", wordStream(0x0200 | 0x0100)}, {"1Table", std::string(600, '\0')}})},
      {"obfuscated.doc", cfb({{"WordDocument", wordStream(0x0100 | 0x8000)}, {"0Table", std::string(600, '\0')}})},
      {"filepass.xls", cfb({{"Workbook", bof + filePass + kBait + std::string(4096, '\0')}})},
      {"token.ppt", cfb({{"PowerPoint Document", kBait + std::string(600, '\0')}, {"Current User", currentUserToken}})},
      {"summary.ppt", cfb({{"PowerPoint Document", kBait + std::string(600, '\0')}, {"EncryptedSummary", kBait}})},
      {"useredit.ppt", cfb({{"PowerPoint Document", userEdit + kBait + std::string(600, '\0')},
                            {"Current User", currentUserEdit}})},
  };
  zelvo::test::TempDir d;
  for (const auto& [name, bytes] : cases) {
    zelvo::test::writeText(d / name, bytes);
    auto r = extractDocument(d / name);
    // The streamed text reads the result's value, which is fine here because it is evaluated only
    // when extraction wrongly succeeded.
    ASSERT_FALSE(r) << name << " gave " << r->source << ": " << r->markdown;
    // Keeps the dot: "fib.doc" gives ".doc".
    const std::string ext = name.substr(name.rfind('.'));
    EXPECT_EQ(r.error().message(), "open " + ext + ": the document is encrypted and needs a password") << name;
  }
  // The workbook table interface refuses them the same way.
  auto t = ExtractSpreadsheetTables(d / "filepass.xls");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "open .xls: the document is encrypted and needs a password");
}

TEST(Encryption, PlainCompoundFilesAreNotMistakenForEncrypted) {
  zelvo::test::TempDir d;
  // A compound file where a ZIP package belongs, without encryption streams.
  zelvo::test::writeText(d / "odd.docx", cfb({{"Other", kBait}}));
  // With no encryption stream inside, the file has to fall through to the ordinary ZIP error.
  auto r = extractDocument(d / "odd.docx");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "open .docx zip: not a valid zip file");
  // An unencrypted user edit (no crypt session) leaves the .ppt to its readers.
  const std::string userEdit = pptRecord(0, 0x0FF5, std::string(0x1C, '\0'));
  const std::string currentUser = pptRecord(0, 0x0FF6, le32(20) + le32(0xE391C05F) + le32(0) + std::string(8, '\0'));
  zelvo::test::writeText(d / "plain.ppt", cfb({{"PowerPoint Document", userEdit + kBait}, {"Current User", currentUser}}));
  r = extractDocument(d / "plain.ppt");
  ASSERT_TRUE(r) << r.error().message();
  // Finding the bait shows that the text really came out, not merely that no error was raised.
  EXPECT_NE(r->markdown.find(kBait), std::string::npos);
}

}  // namespace
}  // namespace zelvo::vedudodi
