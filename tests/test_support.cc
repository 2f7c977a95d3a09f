/*
 * Builds a failure message, framed by CRLFs, that gives the site as a segment:offset address.
 */
#include "test_support.h"

#include <cstdio>

#include "app/main_routine.h"

namespace verider::testing {

std::string failure_report(std::string_view text, uint16_t site) {
  char location[16];
  // Pads with zeros, so site 0x2F prints as 002F.
  std::snprintf(location, sizeof location, "%04X:%04X", kCodeSegment, site);
  return "\r\n" + std::string(text) + " in module VERIDER  at address " + location + "\r\n";
}

}  // namespace verider::testing
