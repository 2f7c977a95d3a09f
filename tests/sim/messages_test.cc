/*
 * Checks the message lookup against the shared table of texts, then the fallback text.
 */
#include "runtime/messages.h"

#include <gtest/gtest.h>

#include "rule_tables.h"

namespace verider {
namespace {

TEST(Messages, EveryErrorHasItsTextAndAnyOtherNumberIsUnprintable) {
  for (const rules::ErrorText& t : rules::kErrorTexts) EXPECT_EQ(messages::error_text(t.number), t.text) << t.number;
  // The samples include 0 and 65535, the ends of uint16_t.
  for (const uint16_t number : {0, 1, 63, 255, 259, 999, 65535}) {
    EXPECT_EQ(messages::error_text(number), "Unprintable error") << number;
  }
}

}  // namespace
}  // namespace verider
