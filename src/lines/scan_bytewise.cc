// The byte-by-byte way: every byte through the line rule's step, a step of
// 64 bytes at a time so that it stops where the vector ways may stop.

#include "lines/pass_steps.h"
#include "lines/scan_kernels.h"

namespace verider::kernels {

namespace {

size_t lines_bytewise(const uint8_t* data, size_t size, size_t from, const LineProbe& probe, size_t longest,
                      LineTrack& track) {
  const auto most = static_cast<int64_t>(longest);
  for (size_t at = from; at < size; at += kPassStep) {
    const size_t end = std::min(at + kPassStep, size);
    LineTrack t = track;
    for (size_t i = at; i < end; ++i) {
      const uint8_t b = data[i];
      // Every first byte of the needle is looked at closely.
      if (b == kCtrlZ || b == probe.stop || b == probe.first) return at;
      const int64_t length = static_cast<int64_t>(i) - t.start;
      switch (line_step(t.state, b)) {
        case LineRole::ends_line:
          if (length > most) return at;
          t.start = static_cast<int64_t>(i) + 1;
          break;
        case LineRole::swallowed: t.start = static_cast<int64_t>(i) + 1; break;
        default:
          if (length + 1 > most) return at;
      }
    }
    track = t;
  }
  return size;
}

size_t plain_bytewise(const uint8_t* data, size_t size, size_t from, uint8_t stop, size_t shorter_than) {
  size_t line_start = from;
  LineState state;
  for (size_t i = from; i < size; ++i) {
    const uint8_t b = data[i];
    if (b == kCtrlZ || b == stop) break;
    const bool after_end = state.ending_cr;
    const LineRole role = line_step(state, b);
    if (role == LineRole::swallowed) {
      line_start = i + 1;
      continue;
    }
    // Only a CR with its LF after it ends a plain line, and only its bytes
    // before it, none a LF or a NUL, are kept.
    const bool plain_byte = role == LineRole::kept && b != kLf && b != kCr;
    if (after_end || !(plain_byte || role == LineRole::ends_line) || i - line_start >= shorter_than) break;
  }
  return line_start;
}

bool always() { return true; }

}  // namespace

constinit const ScanWay kBytewise{"bytewise", always, pass::find_bytewise, lines_bytewise, plain_bytewise};

}  // namespace verider::kernels
