#pragma once
// The formatting verbs that message texts use: %q, %v of a list.

#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

// A double-quoted string with backslash escapes. Printable Unicode (Chinese
// included) stays as is; control and other non-printable characters become
// \a \b \f \n \r \t \v, \xNN, \uNNNN or \UNNNNNNNN; an invalid byte \xNN.
std::string quote(std::string_view s);

// "[a b c]": the items separated by single blanks, in brackets.
std::string formatList(const std::vector<std::string>& items);

}  // namespace zelvo
