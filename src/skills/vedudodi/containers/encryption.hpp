#pragma once
// Password-protected Office files. They are recognised before any fallback
// runs: scanning encrypted bytes for text only produces noise.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace zelvo::vedudodi {

class CFBReader;

inline constexpr std::string_view kEncryptedDocument = "the document is encrypted and needs a password";

Error encryptedDocumentError(std::string_view context);
// An Office Open XML package encrypted into a compound file
// (EncryptionInfo and EncryptedPackage streams).
bool isEncryptedPackage(const CFBReader& cfb);
// Word: the FIB's fEncrypted flag (Word 6 and later).
bool isEncryptedWordBinary(std::string_view wordDocumentStream);
// PowerPoint: the current-user header token, the encrypted summary stream or
// a user edit (in the PowerPoint Document stream, given) that names a crypt
// session.
bool isEncryptedPowerPoint(const CFBReader& cfb, std::string_view document);
// For the ZIP-based formats: a compound file where a package belongs is
// refused with the encrypted-document error when it holds one, else with
// what the ZIP reader says. Returns no error for anything else.
Status refuseEncryptedPackage(const std::string& path, std::string_view context);

}  // namespace zelvo::vedudodi
