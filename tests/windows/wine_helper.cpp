// Two stand-ins for the Windows self-update test under Wine:
//   wine_helper.exe trust CERT.pem   trusts a test certificate (the user's
//                                    root store of the Wine prefix)
//   zelvo.exe (a renamed copy)       "the new version": records that it
//                                    started, in new-version-started beside it;
//                                    --version fails when fail-version is beside it

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"trust") {
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream pem;
    pem << in.rdbuf();
    const std::string text = pem.str();
    DWORD size = 0;
    if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr)) {
      std::fprintf(stderr, "not a PEM certificate\n");
      return 1;
    }
    std::string der(size, '\0');
    CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER,
                         reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
    if (!CertAddEncodedCertificateToSystemStoreW(L"ROOT", reinterpret_cast<const BYTE*>(der.data()), size)) {
      std::fprintf(stderr, "adding the certificate failed: %lu\n", GetLastError());
      return 1;
    }
    return 0;
  }
  wchar_t exe[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  const std::wstring self(exe, n), dir = self.substr(0, self.find_last_of(L"\\/") + 1);
  if (argc == 2 && std::wstring(argv[1]) == L"--version") {
    if (GetFileAttributesW((dir + L"fail-version").c_str()) != INVALID_FILE_ATTRIBUTES) return 3;
    std::printf("zelvo (test stand-in)\n");
    return 0;
  }
  const std::wstring marker = dir + L"new-version-started";
  std::ofstream(marker.c_str()) << "started\n";
  return 0;
}
