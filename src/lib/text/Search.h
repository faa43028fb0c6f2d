// Finding markers in text: in a whole block, and in a stream read piece by piece.
#ifndef VELTAMOR_TEXT_SEARCH_H
#define VELTAMOR_TEXT_SEARCH_H

#include <cstddef>
#include <cstdint>

namespace veltamor::text {

// Offset of the first occurrence of `pattern` (m bytes) in text[0, n), or -1. An empty
// pattern is found at 0. Bytes are compared exactly.
int64_t FindFirst(const unsigned char *text, size_t n, const char *pattern, size_t m);
// Offset of the last occurrence, or -1. An empty pattern is found at n.
int64_t FindLast(const unsigned char *text, size_t n, const char *pattern, size_t m);

// The first occurrence of a pattern in a stream fed in pieces of any size.
//
// Feed answers how many bytes of the piece lie surely before the pattern's first occurrence
// (they can be passed on) and holds back the last bytes that might begin it. Once the pattern
// is found, found() is true, offset() is its place in the stream, and Feed passes on nothing
// more. Held-back bytes that turn out not to begin the pattern are given back by the next Feed
// through `released` (see there) or by Flush at the end.
class StreamSearch {
  public:
    // `pattern` must outlive the object and hold at most kMaxPattern bytes.
    static constexpr size_t kMaxPattern = 32;
    explicit StreamSearch(const char *pattern);

    // Looks at the next piece. Before the piece's own bytes, the bytes held back so far that
    // are now known not to begin the pattern are written to `released` (room: kMaxPattern)
    // and counted in *releasedCount; then *passCount bytes of the piece itself may be passed
    // on. Returns true once the pattern has been found.
    bool Feed(const unsigned char *piece, size_t count, unsigned char *released,
              size_t *releasedCount, size_t *passCount);
    // At the end of the stream: the bytes still held back (they did not begin the pattern),
    // written to `released` (room: kMaxPattern); their number. Nothing once found.
    size_t Flush(unsigned char *released);

    // Stream offset of the first byte the last Feed released.
    uint64_t releasedAt() const { return releasedAt_; }
    bool found() const { return found_; }
    // Offset of the pattern's first byte in the stream, once found.
    uint64_t offset() const { return offset_; }

  private:
    const char *pattern_;
    size_t length_;
    unsigned char held_[kMaxPattern] = {};
    size_t heldCount_ = 0;
    uint64_t consumed_ = 0;  // bytes of the stream fed so far
    uint64_t releasedAt_ = 0;
    bool found_ = false;
    uint64_t offset_ = 0;
};

}  // namespace veltamor::text

#endif
