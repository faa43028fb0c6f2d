// An independent reading of the sealed formats for the tests, written from the format's rules
// in the plainest way (whole buffers, byte by byte): what a sealing must write, given the key
// files as they were before it, and what an opening must give back.
#ifndef VELTAMOR_TESTS_SUPPORT_REFERENCE_H
#define VELTAMOR_TESTS_SUPPORT_REFERENCE_H

#include <string>

#include "support/TestSupport.h"

namespace reference {

using testsupport::Bytes;

// One layer sealed with a key file (its whole bytes before the sealing): the key file's header
// with the position where the sealing starts and the counter raised by one, then the data
// exclusive-or the key stream from the stored position on (the key a ring).
Bytes SealLayer(const Bytes &keyFile, const Bytes &data);
// The key file after that sealing: position advanced, counter raised.
Bytes KeyFileAfter(const Bytes &keyFile, size_t sealed);
// The payload of a block opened with the key file its header names.
Bytes OpenLayer(const Bytes &keyFile, const Bytes &block);

// The armour of `block` with "\n" line ends, fill spaces included.
std::string Armour(const Bytes &block);
// "$VELTAMOR initial, clef v1 <name>.<year - 1900> MID <counter>\n" of a key file.
std::string KeyComment(const Bytes &keyFile);

// Local text to the sealed character set and back ("\n" line ends).
Bytes ToSealedText(const Bytes &local);
Bytes ToLocalText(const Bytes &sealed);

// An outer block with its tag: the record "VTAG", format 1 and the Poly1305 tag (keyed with
// the 32 user key bytes that follow the block's payload in `user`, the key file the block was
// sealed with) over the block with the tag's 16 bytes zeroed, at offsets 192, 196 and 200.
Bytes Tagged(const Bytes &outer, const Bytes &user);

// The sealed text file that sealing `body` with To, Cc and Bcc must give, the key files being
// `master` and `user` before the sealing; with a tag when `tagged`.
std::string SealedText(const Bytes &body, const std::string &to, const std::string &cc,
                       const std::string &bcc, const Bytes &master, const Bytes &user,
                       bool tagged = false);
// The sealed binary file of `data`.
Bytes SealedBinary(const Bytes &data, const Bytes &master, const Bytes &user, bool tagged = false);

}  // namespace reference

#endif
