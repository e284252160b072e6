#pragma once
// Cleaning of the work items given to add, set, delete and bulk-add.

#include <string>
#include <vector>

#include "core/error.hpp"

namespace zelvo::worklog {

// Trimmed, blank ones skipped, each decoded from standard base64 and checked
// to be UTF-8.
Result<std::vector<std::string>> decodeBase64Items(const std::vector<std::string>& values);
// Trimmed, blank ones dropped, order kept; none left is an error.
Result<std::vector<std::string>> cleanItems(const std::vector<std::string>& values);
// The plain items followed by the decoded base64 items, cleaned.
Result<std::vector<std::string>> cleanCommandItems(const std::vector<std::string>& plain,
                                                   const std::vector<std::string>& base64);

}  // namespace zelvo::worklog
