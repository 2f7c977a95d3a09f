// The line rule's step and its masks against the worked table of CR and LF
// cases, and every way of passing over lines against a look at each byte by
// the rule's step: on the table's cases at every place of a step, and on
// random stretches full of the bytes with rules of their own and of
// near-misses of the needle, at every start and with short longest lines.

#include "lines/line_pass.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "every_way.h"
#include "lines/line_rule.h"

namespace verider {
namespace {

using namespace std::string_literals;

const std::string kNeedle = "S U M M A R Y";
constexpr uint8_t kStop = 0xC0;

std::string describe(const LineTrack& t) {
  return "start " + std::to_string(t.start) + (t.state.ending_cr ? " ending CR" : "") +
         (t.state.kept_lf ? " kept LF" : "") + (t.state.any_lf ? " LF" : "");
}

// The states a byte can leave: a byte with no rule, a CR that ended a line,
// a LF kept in a line, a LF swallowed.
const LineState kStates[] = {{}, {true, false, false}, {false, true, true}, {false, false, true}};

// CR and LF cases with the role of each byte after a byte with no rule:
// k kept, d dropped, e ends the line, s swallowed. The first is the table
// of the rule's comment.
const struct {
  std::string bytes;
  std::string roles;
} kRuleCases[] = {
    {"a\r\n\n\rb\r\r\n\r\n\n\r", "keskkkeeseskk"},
    {"A\r\nB\r\n", "keskes"},
    {"A\rB\r", "keke"},
    {"A\r\r\nB", "keesk"},
    {"A\nB\n", "kkkk"},
    {"A\n\rB\r\n", "kkkkes"},
    {"A\n\n\rB\rC", "kkkkkek"},
    {"A\n\0\rB"s, "kkdek"},
    {"\r\n\r\n\r", "esese"},
    {"\n\r\n\r\n\r", "kkkkkk"},
    {"\r\0\n"s, "edk"},
    {"\r\r\r\n\n", "eeesk"},
    {"\0\0\r\n\0"s, "ddesd"},
};

char letter(LineRole role) {
  switch (role) {
    case LineRole::kept: return 'k';
    case LineRole::dropped: return 'd';
    case LineRole::ends_line: return 'e';
    case LineRole::swallowed: return 's';
  }
  return '?';
}

// The roles line_step gives the bytes from `state` on.
std::string roles_by_step(const std::string& bytes, LineState state) {
  std::string out;
  for (const char b : bytes) out += letter(line_step(state, static_cast<uint8_t>(b)));
  return out;
}

TEST(LineRule, GivesEachByteOfTheTableItsRole) {
  for (const auto& c : kRuleCases) {
    SCOPED_TRACE(c.roles);
    EXPECT_EQ(roles_by_step(c.bytes, {}), c.roles);
  }
  // What the byte before leaves decides a LF and a CR right after it.
  EXPECT_EQ(roles_by_step("\n\r", {true, false, false}), "se");
  EXPECT_EQ(roles_by_step("\r\n", {false, true, true}), "kk");
  EXPECT_EQ(roles_by_step("\r\n", {false, false, true}), "es");
}

TEST(LineRule, MasksGiveTheRolesOfTheStepAtEveryPlaceOfABlock) {
  for (const auto& c : kRuleCases) {
    for (const LineState& before : kStates) {
      // The case at every place of a block of 64 and across into the next.
      for (size_t place = 0; place <= 70; ++place) {
        SCOPED_TRACE(c.roles + " at " + std::to_string(place));
        const std::string bytes = std::string(place, 'x') + c.bytes + std::string(80, 'y');
        LineState by_step = before;
        LineState by_masks = before;
        for (size_t block = 0; block < bytes.size(); block += 64) {
          const auto count = static_cast<unsigned>(std::min<size_t>(64, bytes.size() - block));
          uint64_t crs = 0, lfs = 0, ends = 0, swallowed = 0;
          for (unsigned i = 0; i < count; ++i) {
            const auto b = static_cast<uint8_t>(bytes[block + i]);
            if (b == kCr) crs |= uint64_t{1} << i;
            if (b == kLf) lfs |= uint64_t{1} << i;
            const LineRole role = line_step(by_step, b);
            if (role == LineRole::ends_line) ends |= uint64_t{1} << i;
            if (role == LineRole::swallowed) swallowed |= uint64_t{1} << i;
          }
          const LineMasks masks = line_masks(crs, lfs, by_masks);
          ASSERT_EQ(masks.ends, ends) << "block " << block;
          ASSERT_EQ(masks.swallowed, swallowed) << "block " << block;
          by_masks = line_state_after(masks, lfs, count);
          ASSERT_EQ(by_masks, by_step) << "block " << block;
        }
      }
    }
  }
}

class LinePass : public testing::EveryWay {};

// Whether the needle stands at data[at] with NULs between its bytes not
// counting, or runs past the end of the data first.
bool needle_may_stand(const std::string& data, size_t at) {
  size_t matched = 0;
  for (size_t i = at; i < data.size(); ++i) {
    if (data[i] == '\0') continue;
    if (data[i] != kNeedle[matched]) return false;
    if (++matched == kNeedle.size()) return true;
  }
  return true;
}

// The line structure before each byte of data from `from` on, and the places
// where a pass must stop: the stop byte, Ctrl-Z, where the needle may begin,
// where a line ends or goes on past `longest` bytes.
struct Reference {
  std::vector<LineTrack> before;  // before[i]: the track at data[i]; before[size]: at the end
  std::vector<bool> stops;
};

Reference reference(const std::string& data, size_t from, size_t longest, LineTrack t) {
  Reference r;
  r.before.resize(data.size() + 1);
  r.stops.resize(data.size());
  const auto most = static_cast<int64_t>(longest);
  for (size_t i = from; i < data.size(); ++i) {
    r.before[i] = t;
    const auto b = static_cast<uint8_t>(data[i]);
    const int64_t length = static_cast<int64_t>(i) - t.start;
    const LineRole role = line_step(t.state, b);
    const bool ends = role == LineRole::ends_line;
    const bool swallowed = role == LineRole::swallowed;
    r.stops[i] = b == kStop || b == 0x1A || (b == 'S' && needle_may_stand(data, i)) || (ends && length > most) ||
                 (!ends && !swallowed && length + 1 > most);
    if (ends || swallowed) t.start = static_cast<int64_t>(i) + 1;
  }
  r.before[data.size()] = t;
  return r;
}

// Random stretches: plain text with CR LF line ends, and every few bytes
// something with a rule of its own.
std::string random_stretch(std::mt19937& random, size_t size) {
  const std::string pieces[] = {
      "\r\n",        "\r\n",          "\r\n",          "\r",         "\n",
      "\n\r",        "\r\r\n",        "\r\n\r\n",      "\n\n\r",     "\0"s,
      "\0\0\0\0"s,   "\x1A",          "\xC0",          kNeedle,      "S U M\0 M A\0R Y"s,
      "S U M M A R", "S-U-M-M-A-R-Y", "S U M M A R X", "SSSS U M",   "\xD3 \xCD \xD9",
      "\r\n\0"s,     "\n\0\r"s,       "\r\0\n"s,       "@Z\x80\x9A",
  };
  std::string out;
  while (out.size() < size) {
    const uint32_t pick = random() % 40;
    if (pick < 12) {
      out += pieces[random() % std::size(pieces)];
    } else if (pick < 14) {
      out += std::string(random() % 300, static_cast<char>('a' + random() % 26));
    } else {
      out += std::string(1 + random() % 12, "abcSMY xyz"[random() % 10]);
    }
  }
  out.resize(size);
  return out;
}

// Passes over data from `from` as the scan does, the track there `start`:
// after each stop the pass goes on a step later, from the track there. Each
// stop must be at a step, pass no byte where a look at each byte stops, and
// keep the track.
void expect_pass_as_reference(const ScanWay& way, const std::string& data, size_t longest, const LineTrack& start,
                              size_t from = 0) {
  const LineProbe probe(kNeedle, kStop);
  const Reference r = reference(data, from, longest, start);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  size_t at = from;
  LineTrack track = start;
  while (at < data.size()) {
    SCOPED_TRACE("from " + std::to_string(at) + " of " + std::to_string(data.size()) + ", longest " +
                 std::to_string(longest));
    const size_t stopped = way.pass_lines(bytes, data.size(), at, probe, longest, track);
    ASSERT_TRUE(stopped == data.size() || (stopped - at) % 64 == 0) << stopped;
    for (size_t i = at; i < stopped; ++i) ASSERT_FALSE(r.stops[i]) << "passed the byte at " << i;
    ASSERT_TRUE(track == r.before[stopped])
        << describe(track) << " at " << stopped << " where " << describe(r.before[stopped]);
    at = std::min(stopped + 64, data.size());
    track = r.before[at];
  }
}

TEST_P(LinePass, KeepsTheTrackOfTheRuleOnEveryCaseOfTheTable) {
  for (const auto& c : kRuleCases) {
    for (const LineState& before : kStates) {
      for (size_t place = 0; place <= 70; ++place) {
        const std::string bytes = std::string(place, 'x') + c.bytes + std::string(70, 'y');
        // Ended at every byte of the case, so that the track is seen there.
        for (size_t end = place; end <= place + c.bytes.size() + 1; ++end) {
          SCOPED_TRACE(c.roles + " at " + std::to_string(place) + " to " + std::to_string(end));
          expect_pass_as_reference(way(), bytes.substr(0, end), 32766, LineTrack{0, before});
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

TEST_P(LinePass, StopsWhereALookAtEachByteMustAndKeepsTheLines) {
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    const std::string data = random_stretch(random, 1 + random() % 1500);
    const size_t from = random() % std::min<size_t>(data.size(), 100);
    const size_t longest = std::vector<size_t>{32766, 200, 70, 63}[random() % 4];
    // At a line's start, after a CR that ended one or a LF swallowed
    // after it, or inside a line, after a LF kept in it or another byte.
    const auto here = static_cast<int64_t>(from);
    const int64_t inside = here - 1 - static_cast<int64_t>(random() % 5);
    const LineTrack starts[] = {{here, {}},
                                {here, {true, false, false}},
                                {here, {false, false, true}},
                                {inside, {}},
                                {inside, {false, true, true}}};
    const LineTrack start = starts[random() % std::size(starts)];
    SCOPED_TRACE("round " + std::to_string(round));
    expect_pass_as_reference(way(), data, longest, start, from);
  }
}

TEST_P(LinePass, FindsThePlainLinesThatALookAtEachLineFinds) {
  std::mt19937 random(5);
  for (int round = 0; round < 400; ++round) {
    // Mostly plain lines, then now and then one that is not.
    std::string data;
    const size_t size = random() % 1400;
    while (data.size() < size) {
      const uint32_t pick = random() % 60;
      if (pick == 0) {
        data += std::vector<std::string>{"\r", "\n", "\0"s, "\x1A", "\xC0", "\n\r", "\r\r\n"}[random() % 7];
      } else {
        data += std::string(random() % (pick < 3 ? 700 : 90), static_cast<char>('A' + random() % 26)) + "\r\n";
      }
    }
    data.resize(size);
    const size_t shorter_than = std::vector<size_t>{32767, 512, 100, 64}[random() % 4];
    const size_t from = data.empty() ? 0 : random() % std::min<size_t>(data.size(), 70);
    // The lines from `from`, each checked whole.
    size_t expected = from;
    for (size_t at = from;;) {
      const size_t cr = data.find_first_of(std::string("\r\n\0\x1A\xC0", 5), at);
      if (cr == std::string::npos || data[cr] != '\r' || cr + 1 >= data.size() || data[cr + 1] != '\n' ||
          cr - at >= shorter_than) {
        break;
      }
      at = expected = cr + 2;
    }
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(way().pass_plain(reinterpret_cast<const uint8_t*>(data.data()), data.size(), from, kStop, shorter_than),
              expected);
  }

}


// Plain lines of `width` bytes, `bytes` in all, with a NUL after every
// `nul_every` - 1 bytes (none for 0).
std::string plain_lines(size_t bytes, size_t width, size_t nul_every) {
  std::string out;
  while (out.size() < bytes) {
    for (size_t i = 0; i < width; ++i) out += nul_every != 0 && out.size() % nul_every == nul_every - 1 ? '\0' : 'q';
    out += "\r\n";
  }
  out.resize(bytes);
  return out;
}

TEST_P(LinePass, QuickStepsKeepTheTrackOfTheRuleOnEveryCaseOfTheTable) {
  // Each case at every place of the first two steps, so that quick steps
  // run over it: followed by plain lines, where they settle the track as
  // they end, or by the needle a step or two on in the same line, where the
  // track they leave is the line's.
  for (const auto& c : kRuleCases) {
    for (const LineState& before : kStates) {
      for (size_t place = 0; place <= 130; ++place) {
        for (const size_t gap : {0u, 70u, 140u}) {
          const std::string bytes = std::string(place, 'x') + c.bytes + std::string(gap, 'z') +
                                    (gap == 0 ? "" : kNeedle) + plain_lines(330, 21, 0);
          for (const size_t end : {place + c.bytes.size(), place + c.bytes.size() + 1, place + 200, bytes.size()}) {
            for (const size_t longest : {32766u, 100u}) {
              SCOPED_TRACE(c.roles + " at " + std::to_string(place) + ", the needle " + std::to_string(gap) +
                           " bytes on, to " + std::to_string(end) + ", longest " + std::to_string(longest));
              expect_pass_as_reference(way(), bytes.substr(0, end), longest, LineTrack{0, before});
            }
          }
        }
      }
    }
  }
}

TEST_P(LinePass, FindsTheNeedleSplitByNulsAtEveryPlaceOfAStep) {
  // The needle with NULs between its bytes: after its first, second or last
  // byte, in runs of one to three (two and more leave the byte after a place
  // unknown to the quick steps), so many that it reaches past the next step,
  // and near-misses split so. Each at every place of two steps, among lines
  // with NULs and without.
  const std::string needles[] = {
      "S\0 U M M A R Y"s,       "S \0U M M A R Y"s,        "S\0\0 U M M A R Y"s,   "S\0\0\0 U M M A R Y"s,
      "S\0 \0\0U M M A R Y"s,   "S U M M A R \0Y"s,        "\0S U M M A R Y"s,     "S U M M A R Y",
      "S U M" + std::string(70, '\0') + " M A R Y", "S\0 U\0 M\0 M\0 A\0 R\0 X"s, "S\0 U\0 M\0\r\n"s,
      "S\0\0\0\0\0 X"s,           "S\0U\0S\0 \0U\0\0M M A R Y"s,
  };
  for (const std::string& needle : needles) {
    for (const size_t nul_every : {0u, 4u, 2u}) {
      for (size_t place = 0; place <= 140; ++place) {
        // Lines after it, or the data ending in the steps after it.
        for (const size_t after : {400u, 0u, 30u, 70u}) {
          SCOPED_TRACE("needle of " + std::to_string(needle.size()) + " bytes at " + std::to_string(place) +
                       ", a NUL in every " + std::to_string(nul_every) + ", " + std::to_string(after) +
                       " bytes after it");
          const std::string head = plain_lines(place, 25, nul_every);
          const std::string data = head + needle + plain_lines(after, 33, nul_every);
          expect_pass_as_reference(way(), data, 32766, LineTrack{0, {}});
        }
      }
    }
  }
}

TEST_P(LinePass, StopsWhereALookAtEachByteMustAmongNuls) {
  // Long stretches with NULs in every few bytes, as reports that hold them
  // have, and now and then a byte with a rule of its own, the needle or a
  // near-miss, split by NULs or not.
  const std::string pieces[] = {
      "\r\n", "\r", "\n", "\n\r", "\r\r\n", "\x1A", "\xC0", kNeedle, "S\0 U\0 M\0 M A\0R Y"s, "S\0 U\0 M\0 X"s,
      "S U M M A R", std::string(90, '\0'), "\0\r\0\n\0"s,
  };
  std::mt19937 random(17);
  for (int round = 0; round < 150; ++round) {
    const size_t nul_every = 2 + random() % 5;
    std::string data;
    const size_t size = 200 + random() % 3000;
    while (data.size() < size) {
      if (random() % 30 == 0) {
        data += pieces[random() % std::size(pieces)];
      } else {
        data += plain_lines(1 + random() % 120, 1 + random() % 90, nul_every);
      }
    }
    const size_t longest = std::vector<size_t>{32766, 300, 70}[random() % 3];
    SCOPED_TRACE("round " + std::to_string(round) + ", longest " + std::to_string(longest));
    expect_pass_as_reference(way(), data, longest, LineTrack{0, kStates[random() % std::size(kStates)]});
  }
}

VERIDER_FOR_EVERY_WAY(LinePass);

}  // namespace
}  // namespace verider
