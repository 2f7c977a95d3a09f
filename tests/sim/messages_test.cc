#include "runtime/messages.h"

#include <gtest/gtest.h>

namespace verider {
namespace {

TEST(Messages, EveryErrorHasItsTextAndAnyOtherNumberIsUnprintable) {
  const struct {
    uint16_t number;
    const char* text;
  } texts[] = {
      {5, "Illegal function call"},  {7, "Out of memory"},          {14, "Out of string space"},
      {24, "Device timeout"},        {25, "Device fault"},          {27, "Out of paper"},
      {52, "Bad file name or number"}, {53, "File not found"},      {54, "Bad file mode"},
      {55, "File already open"},     {57, "Device I/O error"},      {61, "Disk full"},
      {62, "Input past end of file"}, {64, "Bad file name"},        {67, "Too many files"},
      {68, "Device unavailable"},    {70, "Permission denied"},     {71, "Disk not ready"},
      {72, "Disk-media error"},      {73, "Feature unavailable"},   {75, "Path/File access error"},
      {76, "Path not found"},        {80, "Feature removed"},
      // The run-time's own fatal conditions, above the numbered errors.
      {256, "String space corrupt"}, {257, "DOS memory-arena error"}, {258, "Far heap corrupt"},
  };
  for (const auto& t : texts) EXPECT_EQ(messages::error_text(t.number), t.text) << t.number;
  for (const uint16_t number : {0, 1, 63, 255, 259, 999, 65535}) {
    EXPECT_EQ(messages::error_text(number), "Unprintable error") << number;
  }
}

}  // namespace
}  // namespace verider
