#pragma once
// Unpacking a downloaded update package, refusing anything that could write
// outside the extraction folder or turn into something else than a file,
// and anything the manifest does not list, before a byte is inflated.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace zelvo::desktop {

struct PackageExpectation {
  std::string executable;        // its name in the package ("zelvo", "zelvo.exe")
  std::set<std::string> listed;  // the manifest's files; none: the executable alone
  uint64_t maxTotal = 1ull << 30;  // bytes of all entries together, as declared
};

// Empties extractDir and unpacks package into it; the files written, as
// paths relative to extractDir ("zelvo", "libzelvo_pdf.so"). Names, kinds
// and declared sizes are checked against expected first (every listed file
// must be there, nothing else may be); entries are then inflated piece by
// piece, each bounded by its declared size. Modes are ours: the executable
// 0755, everything else 0644, whatever the archive says.
Result<std::vector<std::string>> unpackUpdatePackage(const std::string& package, const std::string& extractDir,
                                                     const PackageExpectation& expected);

}  // namespace zelvo::desktop
