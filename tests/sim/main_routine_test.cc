/*
 * Feeds raw command tails through normalising and then splitting, checks both resulting file
 * names, and pins down a substring search that counts from 1.
 */
#include "app/main_routine.h"

#include <gtest/gtest.h>

#include <string>

namespace verider {
namespace {

using namespace std::string_literals;

TEST(CommandTail, IsNormalisedAndSplitAtTheFirstComma) {
  const struct {
    std::string raw;
    std::string input;
    // Without a comma the default name stands, its case kept; a comma with nothing after it gives
    // an empty name instead.
    std::string output;
  } cases[] = {
      {"\r", "", "Summary.KPX"},
      {"    \r", "", "Summary.KPX"},
      {"report.txt,summ.txt\r", "REPORT.TXT", "SUMM.TXT"},
      {"   report.txt\r", "REPORT.TXT", "Summary.KPX"},
      {"\treport.txt\r", "\tREPORT.TXT", "Summary.KPX"},
      {",out.txt\r", "", "OUT.TXT"},
      {"report.txt,\r", "REPORT.TXT", ""},
      {"a.txt,b.txt,c\r", "A.TXT", "B.TXT,C"},
      {"a.txt , b.txt  \r", "A.TXT ", " B.TXT  "},
      {"r\x82sum\x82.txt\r", "R\x82SUM\x82.TXT", "Summary.KPX"},
      {"ab\0cd\r"s, "AB", "Summary.KPX"},
      {"ab\rcd\r", "AB", "Summary.KPX"},
      {"-x,/y\r", "-X", "/Y"},
      {std::string(126, 'a') + "bbb", std::string(126, 'A'), "Summary.KPX"},
      {"  " + std::string(124, 'a') + "bbb", std::string(124, 'A'), "Summary.KPX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    // Leading spaces count towards the 126 bytes kept: two spaces and 124 letters leave 124, and
    // the b's are dropped.
    const auto [input, output] = split_names(normalise_command_tail(c.raw));
    EXPECT_EQ(input, c.input);
    EXPECT_EQ(output, c.output);
  }
}

TEST(PositionOf, IsOneBasedAndZeroWhenAbsent) {
  EXPECT_EQ(position_of("A,B", ","), 2u);
  EXPECT_EQ(position_of(",", ","), 1u);
  EXPECT_EQ(position_of("AB", ","), 0u);
  // Empty in empty counts as absent, though std::string's find would match at the start.
  EXPECT_EQ(position_of("", ""), 0u);
  EXPECT_EQ(position_of("x S U M M A R Y", "S U M M A R Y"), 3u);
}

}  // namespace
}  // namespace verider
