/*
 * Builds, once per process, a temporary key folder holding two deterministic key files, and
 * removes it when the process exits. FixtureKeyFolder creates the folder and its Clefs subfolder
 * on the first call, registers the cleanup, and writes both keys through WriteKey on creation or
 * whenever asked. Folder holds the path that the cleanup also reads.
 */
#include "FuzzSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fuzzsupport {

namespace {

void PutBig(unsigned char *at, uint32_t v) {
    at[0] = static_cast<unsigned char>(v >> 24);
    at[1] = static_cast<unsigned char>(v >> 16);
    at[2] = static_cast<unsigned char>(v >> 8);
    at[3] = static_cast<unsigned char>(v);
}

// Writes a zeroed file of 224 + key length bytes, sets the fixed big-endian fields and the name,
// then fills everything from byte 224 with a generator seeded by `seed`, so the same seed always
// gives the same key bytes.
void WriteKey(const std::string &folder, const char *name, uint32_t seed) {
    std::vector<unsigned char> file(224 + kFixtureKeyLength, 0);
    PutBig(&file[0], 1);
    PutBig(&file[4], kFixtureYear);
    const size_t nameLength = std::string(name).size();
    PutBig(&file[44], static_cast<uint32_t>(nameLength));
    for (size_t i = 0; i < nameLength; ++i) file[48 + i] = static_cast<unsigned char>(name[i]);
    PutBig(&file[88], kFixtureKeyLength);
    uint32_t x = seed;
    for (size_t i = 224; i < file.size(); ++i) {
        x = x * 1103515245u + 12345u;
        file[i] = static_cast<unsigned char>(x >> 16);
    }
    // The suffix is the year less 1900: 2024 gives "Master.124", the very names RemoveFixture
    // deletes.
    const std::string path = folder + "Clefs/" + name + "." + std::to_string(kFixtureYear - 1900);
    std::FILE *f = std::fopen(path.c_str(), "wb");
    Require(f != nullptr, "cannot write a fixture key");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
}

std::string &Folder() {
    static std::string folder;
    return folder;
}

void RemoveFixture() {
    const std::string &folder = Folder();
    for (const char *name : {"Clefs/Master.124", "Clefs/user1.124"}) {
        std::remove((folder + name).c_str());
    }
    // rmdir removes only empty folders, so the key files go first, then Clefs before its parent.
    rmdir((folder + "Clefs").c_str());
    rmdir(folder.c_str());
}

}  // namespace

const std::string &FixtureKeyFolder(bool fresh) {
    std::string &folder = Folder();
    if (folder.empty()) {
        char pattern[] = "/tmp/veltamor-fuzz-XXXXXX";
        Require(mkdtemp(pattern) != nullptr, "cannot make the fixture folder");
        folder = std::string(pattern) + "/";
        Require(mkdir((folder + "Clefs").c_str(), 0700) == 0, "cannot make Clefs/");
        std::atexit(RemoveFixture);
        fresh = true;
    }
    if (fresh) {
        WriteKey(folder, "Master", 1);
        WriteKey(folder, "user1", 2);
    }
    return folder;
}

void Require(bool condition, const char *what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz: broken promise: %s\n", what);
        std::abort();
    }
}

}  // namespace fuzzsupport
