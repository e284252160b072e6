/*
 * Turns a zip package into a folder of plain files in two passes. The first pass walks the entry
 * names and collects files and directories, refusing the whole package on the first bad one. The
 * second empties the target folder and inflates the collected files, so a package refused in the
 * first pass leaves the folder as it was.
 */
#include "desktop/update_unpack.hpp"

#include <map>

#include "core/format.hpp"
#include "core/path.hpp"
#include "desktop/app_update.hpp"
#include "platform/fs.hpp"
#include "skills/vedudodi/containers/zip_archive.hpp"

namespace zelvo::desktop {

Result<std::vector<std::string>> unpackUpdatePackage(const std::string& package, const std::string& extractDir,
                                                     const PackageExpectation& expected) {
  auto zip = vedudodi::ZipArchive::open(package);
  if (!zip) return Error("open update package: " + zip.error().message());
  // Everything is judged from the central directory before anything is written.
  std::vector<std::string> files, dirs;
  // The cleaned name is compared and written to disk, but the archive opens an entry only by its
  // own spelling.
  std::map<std::string, std::string> entryOf;  // cleaned name → the archive's
  uint64_t total = 0;
  for (const std::string& name : zip->names()) {
    if (!isSafeZipEntry(name)) return Error("unsafe zip path " + quote(name));
    const auto kind = zip->kind(name);
    // A link could point anywhere, and a later entry would write through it.
    if (kind.symlink) return Error("unsafe zip path " + quote(name) + ": symbolic link");
    std::string rel = path::clean(name);
    if (kind.directory || name.ends_with('/')) {
      dirs.push_back(rel);
      continue;
    }
    const bool listed = expected.listed.empty() ? rel == expected.executable : expected.listed.count(rel) != 0;
    if (!listed) return Error("package file not in the manifest: " + rel);
    // Opened here just for the declared size; the data is read in the second pass.
    auto stream = zip->openEntry(name);
    if (!stream) return Error("unpack " + quote(name) + ": " + stream.error().message());
    total += (*stream)->size();
    if (total > expected.maxTotal) {
      return Error("update package too large: its files declare more than " + std::to_string(expected.maxTotal >> 20) +
                   " MiB");
    }
    // If two entries clean to the same name, the first is kept, though both count towards the
    // total.
    if (entryOf.emplace(rel, name).second) files.push_back(rel);
  }
  for (const std::string& want : expected.listed.empty() ? std::set<std::string>{expected.executable} : expected.listed) {
    if (!entryOf.count(want)) return Error("package lacks " + want + ", which the manifest lists");
  }
  for (const std::string& d : dirs) {
    for (const std::string& f : files) {
      if (f == d) return Error("unsafe zip path " + quote(f) + ": replaces a directory");
    }
  }

  if (auto st = fs::removeAll(extractDir); !st) return st.error();
  if (auto st = fs::mkdirAll(extractDir, 0755); !st) return st.error();
  std::string buffer(1 << 16, '\0');
  for (const std::string& rel : files) {
    const std::string target = path::join(extractDir, rel);
    // Catches a file "a" that comes after "a/b", whose parent folder was created on an earlier
    // round.
    if (fs::isDir(target)) return Error("unsafe zip path " + quote(rel) + ": replaces a directory");
    if (auto st = fs::mkdirAll(path::dir(target), 0755); !st) return st.error();
    auto stream = zip->openEntry(entryOf[rel]);
    if (!stream) return Error("unpack " + quote(rel) + ": " + stream.error().message());
    const unsigned mode = rel == expected.executable ? 0755 : 0644;
    // Creates the file empty with its mode first, since the loop below only appends and an entry
    // of zero bytes would otherwise leave no file.
    if (auto st = fs::writeFileAtomic(target, "", mode); !st) return st.error();
    while (true) {
      // The stream stops at the declared size and checks the checksum.
      auto n = (*stream)->read(buffer.data(), buffer.size());
      if (!n) return Error("unpack " + quote(rel) + ": " + n.error().message());
      if (*n == 0) break;
      if (auto st = fs::appendFile(target, std::string_view(buffer.data(), *n), mode); !st) return st.error();
    }
  }
  return files;
}

}  // namespace zelvo::desktop
