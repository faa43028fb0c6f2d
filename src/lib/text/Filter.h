// Conversion between local text (Windows-1252 with the platform's line end) and the sealed
// character set (CR line ends; fifteen French letters and signs under fixed byte values, and
// the right single quotation mark as an apostrophe).
//
// All functions work on plain bytes, sixteen at a time where they can, and take runs of any
// length, so that a stream can be converted piece by piece.
#ifndef VELTAMOR_TEXT_FILTER_H
#define VELTAMOR_TEXT_FILTER_H

#include <cstddef>
#include <cstdint>

namespace veltamor::text {

// The sealed character set has CR (0x0D) as its line end.
constexpr unsigned char kSealedLineEnd = 0x0D;

// Local text to the sealed character set, in place: LF becomes CR, the table's letters their
// sealed values; every other byte (CR included) stays.
void SealCharacters(unsigned char *bytes, size_t count);

// Sealed text back to local text for a one-byte line end: out[i] is in[i] converted, CR
// becoming `lineEnd`. `in` and `out` may be the same bytes.
void OpenCharacters(const unsigned char *in, unsigned char *out, size_t count,
                    unsigned char lineEnd);

// Number of CR bytes in the text: each grows into a line end of more than one byte.
uint64_t CountSealedLineEnds(const unsigned char *bytes, size_t count);

// Sealed text back to local text for a line end of `lineEndLength` bytes (one or more):
// writes count + (lineEndLength - 1) x CRs bytes at `out` and returns their number.
size_t OpenCharactersWithLineEnd(const unsigned char *in, size_t count, unsigned char *out,
                                 const char *lineEnd, size_t lineEndLength);

}  // namespace veltamor::text

#endif
