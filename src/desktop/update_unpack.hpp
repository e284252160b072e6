#pragma once
// Unpacking a downloaded update package, refusing anything that could write
// outside the extraction folder or turn into something else than a file.

#include <string>
#include <vector>

#include "core/error.hpp"

namespace zelvo::desktop {

// Empties extractDir and unpacks package into it; the files written, as
// paths relative to extractDir ("zelvo", "libzelvo_pdf.so").
Result<std::vector<std::string>> unpackUpdatePackage(const std::string& package, const std::string& extractDir);

}  // namespace zelvo::desktop
