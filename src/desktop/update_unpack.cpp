#include "desktop/update_unpack.hpp"

#include "core/format.hpp"
#include "core/path.hpp"
#include "desktop/app_update.hpp"
#include "platform/fs.hpp"
#include "skills/vedudodi/containers/zip_archive.hpp"

namespace zelvo::desktop {

Result<std::vector<std::string>> unpackUpdatePackage(const std::string& package, const std::string& extractDir) {
  if (auto st = fs::removeAll(extractDir); !st) return st.error();
  if (auto st = fs::mkdirAll(extractDir, 0755); !st) return st.error();
  auto zip = vedudodi::ZipArchive::open(package);
  if (!zip) return Error("open update package: " + zip.error().message());
  std::vector<std::string> files;
  for (const std::string& name : zip->names()) {
    if (!isSafeZipEntry(name)) return Error("unsafe zip path " + quote(name));
    const auto kind = zip->kind(name);
    // A link could point anywhere, and a later entry would write through it.
    if (kind.symlink) return Error("unsafe zip path " + quote(name) + ": symbolic link");
    std::string rel = name;
    while (rel.ends_with('/')) rel.pop_back();
    const std::string target = path::join(extractDir, rel);
    if (kind.directory) {
      if (fs::exists(target) && !fs::isDir(target)) return Error("unsafe zip path " + quote(name) + ": replaces a file");
      if (auto st = fs::mkdirAll(target, 0755); !st) return st.error();
      continue;
    }
    if (fs::isDir(target)) return Error("unsafe zip path " + quote(name) + ": replaces a directory");
    if (auto st = fs::mkdirAll(path::dir(target), 0755); !st) return st.error();
    auto data = zip->read(name);
    if (!data) return Error("unpack " + quote(name) + ": " + data.error().message());
    // The archive's permission bits, without set-id bits; plain files otherwise.
    const unsigned mode = kind.mode ? (kind.mode & 0777) : 0644;
    if (auto st = fs::writeFileAtomic(target, *data, mode); !st) return st.error();
    files.push_back(rel);
  }
  return files;
}

}  // namespace zelvo::desktop
