/*
 * Recognises password-protected documents by marks that can be read without the password: stream
 * names in the compound file, a flag in the Word stream, or PowerPoint's user records. The
 * predicates only report; refuseEncryptedPackage turns a hit into an error.
 */
#include "skills/vedudodi/containers/encryption.hpp"

#include "platform/fs.hpp"
#include "skills/vedudodi/containers/bytes.hpp"
#include "skills/vedudodi/containers/cfb_reader.hpp"

namespace zelvo::vedudodi {

Error encryptedDocumentError(std::string_view context) {
  return Error(std::string(context) + ": " + std::string(kEncryptedDocument), ErrorKind::Invalid);
}

bool isEncryptedPackage(const CFBReader& cfb) {
  return cfb.hasStream("EncryptionInfo") && cfb.hasStream("EncryptedPackage");
}

bool isEncryptedWordBinary(std::string_view word) { return word.size() >= 12 && (le16(word, 10) & 0x0100) != 0; }

bool isEncryptedPowerPoint(const CFBReader& cfb, std::string_view doc) {
  if (cfb.hasStream("EncryptedSummary")) return true;
  auto user = cfb.readStream("Current User");
  if (!user || user->size() < 20) return false;
  // CurrentUserAtom: header, size, headerToken, offsetToCurrentEdit.
  if (le32(*user, 12) == 0xF3D1C4DFu) return true;
  const uint32_t editAt = le32(*user, 16);
  // The reads below reach the last of these 40 bytes: 8 of header, then a four-byte field at 0x1C
  // in the body.
  if (editAt > doc.size() || doc.size() - editAt < 8 + 0x20) return false;
  // A UserEditAtom long enough to hold encryptSessionPersistIdRef, and naming one.
  return le16(doc, editAt + 2) == 0x0FF5 && le32(doc, editAt + 4) >= 0x20 && le32(doc, editAt + 8 + 0x1C) != 0;
}

Status refuseEncryptedPackage(const std::string& path, std::string_view context) {
  auto mapped = fs::mapFile(path);
  if (!mapped || !(*mapped)->bytes().starts_with(kCFBSignature)) return {};
  auto cfb = CFBReader::open((*mapped)->bytes());
  // A container that cannot be opened gives no error here. mapped must live until this check is
  // done, as cfb refers to its bytes.
  if (cfb && isEncryptedPackage(*cfb)) return encryptedDocumentError(context);
  return {};
}

}  // namespace zelvo::vedudodi
