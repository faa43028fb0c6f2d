#include "text/Search.h"

#include <cstring>

namespace veltamor::text {

int64_t FindFirst(const unsigned char *text, size_t n, const char *pattern, size_t m) {
    if (m > n) return -1;
    if (m == 0) return 0;
    // Markers start with a byte that is rare in text: jump from one occurrence of it to the
    // next. Should it prove common, the rest is left to the general search.
    const auto first = static_cast<unsigned char>(pattern[0]);
    const size_t limit = n - m + 1;  // candidates are [0, limit)
    size_t at = 0;
    for (size_t misses = 0; at < limit && misses < 64 + at / 16; ++misses) {
        const void *hit = std::memchr(text + at, first, limit - at);
        if (hit == nullptr) return -1;
        at = static_cast<size_t>(static_cast<const unsigned char *>(hit) - text);
        if (std::memcmp(text + at, pattern, m) == 0) return static_cast<int64_t>(at);
        ++at;
    }
    if (at >= limit) return -1;
    const void *hit = ::memmem(text + at, n - at, pattern, m);
    return hit == nullptr ? -1 : static_cast<const unsigned char *>(hit) - text;
}

int64_t FindLast(const unsigned char *text, size_t n, const char *pattern, size_t m) {
    if (m > n) return -1;
    if (m == 0) return static_cast<int64_t>(n);
    const auto first = static_cast<unsigned char>(pattern[0]);
    size_t limit = n - m + 1;  // candidates are [0, limit)
    while (limit > 0) {
        const void *hit = ::memrchr(text, first, limit);
        if (hit == nullptr) return -1;
        const size_t at = static_cast<size_t>(static_cast<const unsigned char *>(hit) - text);
        if (std::memcmp(text + at, pattern, m) == 0) return static_cast<int64_t>(at);
        limit = at;
    }
    return -1;
}

StreamSearch::StreamSearch(const char *pattern)
    : pattern_(pattern), length_(std::strlen(pattern)) {}

bool StreamSearch::Feed(const unsigned char *piece, size_t count, unsigned char *released,
                        size_t *releasedCount, size_t *passCount) {
    *releasedCount = 0;
    *passCount = 0;
    if (found_) return true;
    const uint64_t pieceStart = consumed_;
    consumed_ += count;
    releasedAt_ = pieceStart - heldCount_;
    const size_t m = length_;
    if (m == 0) {
        found_ = true;
        offset_ = pieceStart - heldCount_;
        return true;
    }

    // An occurrence that begins in the held-back bytes and goes on into this piece.
    const size_t h = heldCount_;
    for (size_t i = 0; i < h; ++i) {
        const size_t k = h - i;  // pattern bytes already held
        if (std::memcmp(held_ + i, pattern_, k) != 0) continue;
        const size_t need = m - k;
        const size_t compare = need <= count ? need : count;
        if (std::memcmp(piece, pattern_ + k, compare) != 0) continue;
        std::memcpy(released, held_, i);
        *releasedCount = i;
        if (need <= count) {
            found_ = true;
            offset_ = pieceStart - k;
            heldCount_ = 0;
            return true;
        }
        // The piece ends before the pattern could: keep holding.
        std::memmove(held_, held_ + i, k);
        std::memcpy(held_ + k, piece, count);
        heldCount_ = k + count;
        return false;
    }
    std::memcpy(released, held_, h);
    *releasedCount = h;
    heldCount_ = 0;

    const int64_t at = FindFirst(piece, count, pattern_, m);
    if (at >= 0) {
        found_ = true;
        offset_ = pieceStart + static_cast<uint64_t>(at);
        *passCount = static_cast<size_t>(at);
        return true;
    }
    // Hold back the longest end of the piece that begins the pattern.
    size_t tail = m - 1 < count ? m - 1 : count;
    while (tail > 0 && std::memcmp(piece + count - tail, pattern_, tail) != 0) --tail;
    std::memcpy(held_, piece + count - tail, tail);
    heldCount_ = tail;
    *passCount = count - tail;
    return false;
}

size_t StreamSearch::Flush(unsigned char *released) {
    if (found_) return 0;
    const size_t h = heldCount_;
    std::memcpy(released, held_, h);
    heldCount_ = 0;
    return h;
}

}  // namespace veltamor::text
