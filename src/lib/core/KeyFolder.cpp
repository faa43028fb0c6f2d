// Key files as the programs see them: what is left of them, slices, the listing of a folder.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/Core.h"
#include "crypto/KeyFile.h"
#include "crypto/KeyNames.h"
#include "crypto/KeySlice.h"
#include "platform/Files.h"

namespace veltamor {

// A header is valid when its key length and position are not negative and its position lies from
// the slice's start (0 for a whole key) up to keys::SealingEnd; an invalid header reports nothing
// used, nothing left and exhausted.
KeyRoom RoomOf(const TypKeyHeader &header) {
    KeyRoom room;
    keys::Slice slice;
    room.slice = keys::SliceOf(header, &slice);
    const uint64_t start = room.slice ? slice.start : 0;
    const uint64_t end = keys::SealingEnd(header);
    room.valid = header.keyLength >= 0 && header.position >= 0 &&
                 static_cast<uint64_t>(header.position) >= start &&
                 static_cast<uint64_t>(header.position) <= end;
    if (room.slice) {
        room.sliceStart = slice.start;
        room.sliceEnd = slice.end;
        room.part = slice.part;
        room.parts = slice.parts;
    }
    // Used counts from the slice's start: a slice starting at 1000 with position 1500 gives 500.
    if (room.valid) room.used = static_cast<uint64_t>(header.position) - start;
    room.left = room.valid ? keys::SealingRoom(header) : 0;
    room.exhausted = !room.valid || keys::IsExhausted(header);
    return room;
}

namespace {

Outcome Failure(int32_t code, Stage stage, const std::string &path = "", int systemError = 0) {
    return Outcome::Failure(code, stage, path, systemError);
}

// Makes a folder owner-only when missing.
bool MakeFolder(const std::string &path) {
    // An existing path counts as made, and its mode is left as it is.
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

Outcome SplitKey(const std::string &keyFolder, const std::string &name, int32_t year,
                 unsigned parts, const std::string &outFolder, std::vector<std::string> *made) {
    made->clear();
    const std::string path = KeyFilePath(keyFolder, name, year);
    // The part count must fit 16 bits: 1 to 65535.
    if (parts == 0 || parts > UINT16_MAX) return Failure(kOtherErr, Stage::kRequest, path);
    if (!PathExists(path)) return Failure(kFNFErr, Stage::kUserKey, path);
    const std::string out = keys::KeyFolderPrefix(outFolder);
    std::vector<std::string> targets;
    // Every folder is made and every target checked before SplitIntoSlices runs, so an existing
    // target (reported with EEXIST) stops the split before any slice is written.
    for (unsigned i = 1; i <= parts; ++i) {
        const std::string part = out + "part" + std::to_string(i) + "/";
        const std::string target = KeyFilePath(part, name, year);
        if ((!out.empty() && !MakeFolder(out)) || !MakeFolder(part) ||
            !MakeFolder(part + keys::kKeyFolder)) {
            return Failure(kOtherErr, Stage::kTarget, part, errno);
        }
        if (PathExists(target)) return Failure(kOtherErr, Stage::kTarget, target, EEXIST);
        targets.push_back(target);
    }
    std::vector<keys::Slice> slices;
    const int32_t status = keys::SplitIntoSlices(path, targets, &slices);
    // made lists the targets of the slices that were written, in order, even when the split
    // failed.
    for (size_t i = 0; i < slices.size(); ++i) made->push_back(targets[i]);
    if (status == kNoErr) return {};
    // A failure before any slice, other than memory, is laid on the source key; any other is laid
    // on the target after the last slice written, so two of three slices made names targets[2].
    const bool keyFailed = slices.empty() && status != kMemErr;
    return Failure(status, keyFailed ? Stage::kUserKey : Stage::kTarget,
                   keyFailed ? path : targets[slices.size()]);
}

Outcome ListKeys(const std::string &keyFolder, std::vector<KeyFileInfo> *keys) {
    keys->clear();
    const std::string folder = keys::KeyFolderPrefix(keyFolder) + keys::kKeyFolder;
    DIR *dir = ::opendir(folder.c_str());
    if (dir == nullptr) return Failure(kOtherErr, Stage::kSource, folder, errno);
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string fileName = entry->d_name;
        if (fileName != "." && fileName != "..") names.push_back(fileName);
    }
    ::closedir(dir);
    // Names are sorted first, so the listing's order does not depend on the order the folder
    // gives.
    std::sort(names.begin(), names.end());
    for (const std::string &fileName : names) {
        KeyFileInfo info;
        info.fileName = fileName;
        info.path = folder + fileName;
        struct stat st {};
        // lstat does not follow links, so a link shows as not regular and its header is not read;
        // an entry gone since the listing is skipped.
        if (::lstat(info.path.c_str(), &st) != 0) continue;
        info.regular = S_ISREG(st.st_mode);
        info.size = static_cast<uint64_t>(st.st_size);
        info.mode = st.st_mode & 07777;
        info.owner = st.st_uid;
        if (info.regular && keys::ReadKeyHeader(info.path, &info.header) == kNoErr) {
            info.headerRead = true;
            std::string named;
            // namesItself holds only when the header's version is kVersion and the name built from
            // the header equals the file's name.
            info.namesItself = info.header.version == kVersion &&
                               keys::KeyFileNameFromHeader(info.header, &named) &&
                               named == fileName;
            info.room = RoomOf(info.header);
        }
        keys->push_back(std::move(info));
    }
    return {};
}

}  // namespace veltamor
