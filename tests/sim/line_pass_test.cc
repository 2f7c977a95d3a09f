// Every way of passing over lines against a look at each byte by the line
// rules, on random stretches full of the bytes with rules of their own and
// of near-misses of the needle, at every start and with short longest lines.

#include "lines/line_pass.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace verider {
namespace {

using namespace std::string_literals;

const std::string kNeedle = "S U M M A R Y";
constexpr uint8_t kStop = 0xC0;

std::string way_name(PassWay way) {
  switch (way) {
    case PassWay::bytewise:
      return "bytewise";
    case PassWay::sse2:
      return "sse2";
    case PassWay::avx2:
      return "avx2";
    case PassWay::avx512:
      return "avx512";
  }
  return "?";
}

bool same(const LineTrack& a, const LineTrack& b) {
  return a.start == b.start && a.ending_cr == b.ending_cr && a.kept_lf == b.kept_lf && a.any_lf == b.any_lf;
}

std::string describe(const LineTrack& t) {
  return "start " + std::to_string(t.start) + (t.ending_cr ? " ending CR" : "") + (t.kept_lf ? " kept LF" : "") +
         (t.any_lf ? " LF" : "");
}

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
    const bool ends = b == 0x0D && !t.kept_lf;
    const bool swallowed = b == 0x0A && t.ending_cr;
    r.stops[i] = b == kStop || b == 0x1A || (b == 'S' && needle_may_stand(data, i)) || (ends && length > most) ||
                 (!ends && !swallowed && length + 1 > most);
    if (ends || swallowed) t.start = static_cast<int64_t>(i) + 1;
    t.kept_lf = b == 0x0A && !t.ending_cr;
    t.ending_cr = ends;
    t.any_lf = b == 0x0A;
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

TEST(LinePass, EveryWayStopsWhereALookAtEachByteMustAndKeepsTheLines) {
  const LineProbe probe(kNeedle, kStop);
  std::mt19937 random(11);
  for (const PassWay way : pass_ways()) {
    SCOPED_TRACE(way_name(way));
    for (int round = 0; round < 300; ++round) {
      const std::string data = random_stretch(random, 1 + random() % 1500);
      const size_t from = random() % std::min<size_t>(data.size(), 100);
      const size_t longest = std::vector<size_t>{32766, 200, 70, 63}[random() % 4];
      // At a line's start, after a CR that ended one or a LF swallowed
      // after it, or inside a line, after a LF kept in it or another byte.
      const auto here = static_cast<int64_t>(from);
      const int64_t inside = here - 1 - static_cast<int64_t>(random() % 5);
      const LineTrack starts[] = {
          {here}, {here, true}, {here, false, false, true}, {inside}, {inside, false, true, true}};
      const LineTrack start = starts[random() % std::size(starts)];
      const Reference r = reference(data, from, longest, start);
      const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
      size_t at = from;
      LineTrack track = start;
      while (at < data.size()) {
        SCOPED_TRACE("round " + std::to_string(round) + ", from " + std::to_string(at) + " of " +
                     std::to_string(data.size()) + ", longest " + std::to_string(longest));
        const size_t stopped = pass_lines(bytes, data.size(), at, probe, longest, track, way);
        ASSERT_TRUE(stopped == data.size() || (stopped - at) % 64 == 0) << stopped;
        for (size_t i = at; i < stopped; ++i) ASSERT_FALSE(r.stops[i]) << "passed the byte at " << i;
        ASSERT_TRUE(same(track, r.before[stopped]))
            << describe(track) << " at " << stopped << " where " << describe(r.before[stopped]);
        at = std::min(stopped + 64, data.size());
        track = r.before[at];
      }
    }
  }
}

TEST(LinePass, EveryWayFindsThePlainLinesThatALookAtEachLineFinds) {
  std::mt19937 random(5);
  for (const PassWay way : pass_ways()) {
    SCOPED_TRACE(way_name(way));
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
      EXPECT_EQ(pass_plain(reinterpret_cast<const uint8_t*>(data.data()), data.size(), from, kStop, shorter_than, way),
                expected);
    }
  }
}

}  // namespace
}  // namespace verider
