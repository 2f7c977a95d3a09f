#pragma once
// Tests run once for each way of scanning built for this kind of processor:
// a test of the fixture EveryWay is given a way's name, runs with the scans
// of the process taking that way, and is skipped, saying why, where the
// processor does not offer it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lines/scan_ways.h"

namespace verider::testing {

/// The names of the ways built for this kind of processor.
inline std::vector<std::string> built_way_names() {
  std::vector<std::string> out;
  for (const ScanWay* way : built_ways()) out.emplace_back(way->name);
  return out;
}

/// The built way of that name.
inline const ScanWay& built_way(const std::string& name) {
  for (const ScanWay* way : built_ways()) {
    if (way->name == name) return *way;
  }
  ADD_FAILURE() << "no way " << name;
  return *built_ways().front();
}

class EveryWay : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!way().offered()) {
      GTEST_SKIP() << "this processor does not offer the " << GetParam() << " way, which is not run here";
    }
    use_way(way());
  }
  void TearDown() override { use_way(before_); }
  const ScanWay& way() const { return built_way(GetParam()); }

 private:
  const ScanWay& before_ = way_in_use();
};

}  // namespace verider::testing

/// Runs the tests of `suite`, a fixture derived from EveryWay, once for each
/// way built, each named after its way.
#define VERIDER_FOR_EVERY_WAY(suite)                                                                        \
  INSTANTIATE_TEST_SUITE_P(Way, suite, ::testing::ValuesIn(::verider::testing::built_way_names()),          \
                           [](const ::testing::TestParamInfo<std::string>& info) { return info.param; })
