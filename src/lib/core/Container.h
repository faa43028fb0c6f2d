// Attachment containers as files, for the programs: packing files into a container, unpacking
// a container into a folder, and telling what a container holds.
//
// Every operation streams entry by entry through the container layer: memory holds one entry's
// buffers at most (an LZO entry whole, packed and unpacked), whatever the number or size of the
// files. Containers hold plain text: every file written is made with mode 0600 as a new file
// renamed into place once whole and synced, and a target that is a link, a folder, a FIFO or a
// device is refused.
//
// No operation throws; every failure is an Outcome that names the step, the file and, for a
// refused name, the name.
#ifndef VELTAMOR_CORE_CONTAINER_H
#define VELTAMOR_CORE_CONTAINER_H

#include <cstdint>
#include <string>
#include <vector>

#include "container/Format.h"
#include "core/Core.h"

namespace veltamor {

struct PackRequest {
    std::vector<std::string> files;  // in the order of the entries, each under its base name
    std::string target;              // the container file
    std::string sender;              // at most container::kMaxSender characters
    std::string recipient;           // at most container::kMaxRecipient characters
    bool lzo = false;                // format 2 (LZO1X-1) rather than 1 (stored as they are)
    // Whether a file already at the target is replaced; if not, it is refused (kExists,
    // kOtherErr) before the container is made.
    bool replace = true;
};

// Packs the files into the target. Before the target is made, every file is checked in turn:
// its base name must name a file (kName) and be the only one of that name (kDuplicate), both
// kOtherErr; it must open (kSource, systemError) and fit in an entry (kTooLong,
// kAttachmentToBig: 2147483647 bytes, 32000000 with LZO). Then kTarget, kMemory, kEntry
// (LZO), kSource (a file that cannot be read whole), kTooLong (kFrameTooLong: the container
// would pass 2147483647 bytes) and kWrite leave no target and the old one as it was. A request
// beyond a container's limits is refused first (kRequest, kPbErr). Every record holds zeros
// but for its stored length.
Outcome PackContainer(const PackRequest &request);

// Whether LZO shrinks the file: its first 64 KiB pack smaller by a sixteenth at least (false
// too when it cannot be read). Packing with LZO what does not shrink costs time and memory for
// nothing: compressed or random bytes (images, archives, sealed blocks).
bool CompressesWell(const std::string &path);

struct UnpackRequest {
    std::string source;  // the container file
    std::string folder;  // where the entries go ("" for the current folder)
};

// Writes every entry into the folder as a new file of the entry's name, never replacing one.
//
// Everything is checked before anything is written: the source must open (kSource) and hold a
// container (kContainer, kNonVeltamoredAttachement) whose structure holds from end to end
// (kContainer, kPbErr: entries are skipped, not unpacked, on the way); then, entry by entry,
// the name must name a file in the folder (kName, kPbErr) and be the only one of that name
// (kDuplicate, kPbErr), and nothing may stand at its target (kExists, kOtherErr). A second
// pass writes the entries. When one fails there (kEntry: an LZO entry that does not unpack;
// kTarget, kWrite: its file; kMemory; kSource; kContainer: the source changed), every file
// written so far is removed: nothing is kept. *written (when given) receives how many files
// were written (and, on a failure, removed again).
Outcome UnpackContainer(const UnpackRequest &request, uint32_t *written = nullptr);

// One entry of a container, as DescribeContainer finds it.
struct ContainerEntry {
    std::string name;
    uint64_t storedLength = 0;  // its bytes in the container
    enum class Unpacked {
        kStored,         // stored as it is: unpackedLength is storedLength
        kUnpacked,       // an LZO entry: unpackedLength bytes
        kDoesNotUnpack,  // an LZO entry whose bytes do not unpack
        kNotTried,       // an LZO entry left alone after a lack of memory
    } unpacked = Unpacked::kStored;
    uint64_t unpackedLength = 0;
};

struct ContainerDescription {
    int32_t format = 0;  // as stored: 2 is LZO, anything else is read as stored
    std::string sender;
    std::string recipient;
    std::vector<ContainerEntry> entries;
    // kNoErr, or the last failure of an entry that did not unpack (kErrLZOCompress, kErrLZOInit,
    // kMemErr), as the class's reading gives it.
    int32_t unpacking = kNoErr;
};

// Reads the whole container at `path`, unpacking LZO entries to learn their size (nothing is
// written). Failures: kSource; kContainer (kNonVeltamoredAttachement, kPbErr); kMemory. An
// entry that does not unpack is no failure here: it is described so, and `unpacking` says it.
Outcome DescribeContainer(const std::string &path, ContainerDescription *description);

}  // namespace veltamor

#endif
