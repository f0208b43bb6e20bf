#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orlune {

// The online search's bounds: the query trimmed of Unicode white space, or nothing when it
// then has fewer than 2 or more than 100 code points (such a query costs no request).
std::optional<std::string> searchableQuery(std::string_view query);

}  // namespace orlune
