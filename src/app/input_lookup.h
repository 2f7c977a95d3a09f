#pragma once
// The input test: the DOS directory search that tells whether the report
// exists, for the typed name converted into a full DOS path.

#include <string>
#include <string_view>

#include "platform/dos.h"

namespace verider {

/// The name of the first normal file matching `name` (a plain name or a
/// pattern), or the empty string. Raises what the conversion raises.
std::string first_match(Dos& dos, std::string_view name);

}  // namespace verider
