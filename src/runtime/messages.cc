/*
 * Finds the text of a run-time error by a linear search of a constant table, with a fixed fallback
 * for numbers the table lacks.
 */
#include "runtime/messages.h"

#include <algorithm>
#include <array>
#include <utility>

#include "runtime/errors.h"

namespace verider::messages {

namespace {

// The size must equal the number of rows. More rows than that do not compile; fewer leave entries
// of number 0 with empty text, and error_text(0) would then return that instead of the fallback.
constexpr std::array<std::pair<uint16_t, std::string_view>, 26> kErrorTexts{{
    {err::kIllegalFunctionCall, "Illegal function call"},
    {err::kOutOfMemory, "Out of memory"},
    {err::kOutOfStringSpace, "Out of string space"},
    {err::kDeviceTimeout, "Device timeout"},
    {err::kDeviceFault, "Device fault"},
    {err::kOutOfPaper, "Out of paper"},
    {err::kBadFileNameOrNumber, "Bad file name or number"},
    {err::kFileNotFound, "File not found"},
    {err::kBadFileMode, "Bad file mode"},
    {err::kFileAlreadyOpen, "File already open"},
    {err::kDeviceIoError, "Device I/O error"},
    {err::kDiskFull, "Disk full"},
    {err::kInputPastEnd, "Input past end of file"},
    {err::kBadFileName, "Bad file name"},
    {err::kTooManyFiles, "Too many files"},
    {err::kDeviceUnavailable, "Device unavailable"},
    {err::kPermissionDenied, "Permission denied"},
    {err::kDiskNotReady, "Disk not ready"},
    {err::kDiskMediaError, "Disk-media error"},
    {err::kFeatureUnavailable, "Feature unavailable"},
    {err::kPathFileAccessError, "Path/File access error"},
    {err::kPathNotFound, "Path not found"},
    {err::kFeatureRemoved, "Feature removed"},
    {err::kStringSpaceCorrupt, "String space corrupt"},
    {err::kDosMemoryArenaError, "DOS memory-arena error"},
    {err::kFarHeapCorrupt, "Far heap corrupt"},
}};

}  // namespace

// The views refer to string literals, so a result stays valid for the whole run. Number 6, for
// example, has no row and gives the fallback.
std::string_view error_text(uint16_t number) {
  const auto* it = std::find_if(kErrorTexts.begin(), kErrorTexts.end(),
                                [number](const auto& entry) { return entry.first == number; });
  return it == kErrorTexts.end() ? std::string_view{"Unprintable error"} : it->second;
}

}  // namespace verider::messages
