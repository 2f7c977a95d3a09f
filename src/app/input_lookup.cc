/*
 * Searches DOS once, with attribute 0, for the converted name; a path ending in a separator gets
 * *.* appended, and a non-critical failure gives an empty name.
 */
#include "app/input_lookup.h"

#include "files/full_path.h"
#include "platform/dos_names.h"
#include "runtime/critical_error.h"

namespace verider {

std::string first_match(Dos& dos, std::string_view name) {
  FindRecord record;
  std::string path = full_path_conversion(dos, name).path;
  if (is_path_separator(path.back())) path += "*.*";
  const DosResult<void> found = dos.find_first(path, 0, record);
  if (!found) {
    raise_if_critical(dos, found.failure());
    return {};
  }
  return record.name();
}

}  // namespace verider
