// Dropping the NULs of a step, in each way this processor has, against the
// bytes with the NULs removed one by one: NULs at every place of a step,
// none, all, in runs across the groups of eight, around the needle and
// around the bytes with a rule of their own.

#include "lines/nul_drop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

namespace verider {
namespace {

using namespace std::string_literals;

struct Dropping {
  const char* name;
  bool (*offered)();
  unsigned (*drop)(const uint8_t* p, uint64_t kept, uint8_t* out);
};

bool always() { return true; }

#if defined(__x86_64__)
bool has_ssse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}
__attribute__((target("ssse3"))) unsigned drop_ssse3(const uint8_t* p, uint64_t kept, uint8_t* out) {
  return pass::drop_nuls_ssse3(p, kept, out);
}
#endif

const Dropping kDroppings[] = {
    {"bytewise", always, pass::drop_nuls_bytewise},
#if defined(__x86_64__)
    {"ssse3", has_ssse3, drop_ssse3},
#endif
#if defined(__aarch64__)
    {"neon", always, pass::drop_nuls_neon},
#endif
};

// Steps of 64 bytes: one NUL at each place, NULs everywhere but there, none,
// all, every mask of NULs in each group of eight, and the patterns of
// reports that hold NULs.
std::vector<std::string> steps() {
  std::vector<std::string> out;
  std::string text = "\xB3 LEEDS   1,234.56 S U M M A R Y\r\n\x1A\xC0 the rest of the step, ";
  text.resize(64, '.');
  for (size_t place = 0; place < 64; ++place) {
    std::string one = text.substr(0, 64);
    one[place] = '\0';
    out.push_back(one);
    std::string all_but(64, '\0');
    all_but[place] = text[place];
    out.push_back(all_but);
  }
  out.push_back(text.substr(0, 64));
  out.push_back(std::string(64, '\0'));
  std::string fourth, second, runs;
  for (size_t i = 0; i < 64; ++i) {
    fourth += i % 4 == 3 ? '\0' : text[i];
    second += i % 2 == 1 ? '\0' : text[i];
    // Runs of 1 to 11 NULs, across the groups of eight.
    runs += (i * 7) % 13 < static_cast<size_t>(1 + i % 11) ? '\0' : text[i];
  }
  out.insert(out.end(), {fourth, second, runs});
  // The needle split by NULs, and NULs right before and after CR, LF, C0h
  // and Ctrl-Z.
  std::string split = "ab S\0 U\0\0 M M\0\0\0 A R\0 Y\0"s + std::string(8, '\0') + "c\0\r\0\n\0\xC0\0\x1A\0d"s;
  split.resize(64, 'z');
  out.push_back(split);
  std::string around = "\0\r\0\n\0\xC0\0\x1A\0\r\n\0\0\x1A\xC0\0"s;
  while (around.size() < 64) around += around;
  out.push_back(around.substr(0, 64));
  // Each group of eight with each mask of NULs.
  for (unsigned mask = 0; mask < 256; ++mask) {
    std::string all_masks = text.substr(0, 64);
    for (unsigned i = 0; i < 64; ++i) {
      if ((((mask + 37 * (i / 8)) % 256) >> (i % 8) & 1) == 0) all_masks[i] = '\0';
    }
    out.push_back(all_masks);
  }
  std::mt19937 random(13);
  for (int round = 0; round < 200; ++round) {
    std::string r(64, 'x');
    for (char& c : r) c = random() % 3 == 0 ? '\0' : static_cast<char>(1 + random() % 255);
    out.push_back(r);
  }
  return out;
}

TEST(NulDrop, EachWayGivesTheBytesWithoutTheirNuls) {
  for (const Dropping& way : kDroppings) {
    if (!way.offered()) {
      std::printf("the %s dropping is not offered by this processor, and not tested here\n", way.name);
      continue;
    }
    SCOPED_TRACE(way.name);
    for (const std::string& step : steps()) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(step.data());
      uint64_t kept = 0;
      for (size_t i = 0; i < 64; ++i) kept |= uint64_t{bytes[i] != 0} << i;
      std::string expected = step;
      expected.erase(std::remove(expected.begin(), expected.end(), '\0'), expected.end());
      // What follows the room a dropping may take is left alone.
      std::array<uint8_t, pass::kDropRoom + 16> out;
      out.fill(0xEE);
      const unsigned count = way.drop(bytes, kept, out.data());
      ASSERT_EQ(count, expected.size());
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), count), expected);
      for (size_t i = pass::kDropRoom; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "wrote at " << i;
    }
  }
}

}  // namespace
}  // namespace verider
