#include "runtime/messages.h"

#include <algorithm>
#include <array>
#include <utility>

namespace verider::messages {

namespace {

constexpr std::array<std::pair<uint16_t, std::string_view>, 26> kErrorTexts{{
    {5, "Illegal function call"},
    {7, "Out of memory"},
    {14, "Out of string space"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {27, "Out of paper"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {57, "Device I/O error"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {73, "Feature unavailable"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {80, "Feature removed"},
    {256, "String space corrupt"},
    {257, "DOS memory-arena error"},
    {258, "Far heap corrupt"},
}};

}  // namespace

std::string_view error_text(uint16_t number) {
  const auto* it = std::find_if(kErrorTexts.begin(), kErrorTexts.end(),
                                [number](const auto& entry) { return entry.first == number; });
  return it == kErrorTexts.end() ? std::string_view{"Unprintable error"} : it->second;
}

}  // namespace verider::messages
