// Pads are never reused and a sealed message cannot turn the opener against its owner: a
// sealing never reaches a key's end (or its slice's), both key files are checked before any of
// their bytes is used, key files that cannot seal are refused, and an opening takes its layers
// only in their order (a user's key outside, the master key of the same year inside).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/Core.h"
#include "crypto/KeyHeader.h"
#include "support/AppFixture.h"
#include "support/Reference.h"

namespace {

using testsupport::BigEndianAt;
using testsupport::Bytes;
using testsupport::FileExists;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using veltamor::Outcome;
using veltamor::Stage;

// The header of a key file's bytes, local order.
TypKeyHeader HeaderOf(const Bytes &keyFile) {
    return veltamor::keys::HeaderFromStored(keyFile.data());
}

class KeySafety : public AppFixture {
  protected:
    veltamor::SealRequest Sealing(bool text, const std::string &folder = "") {
        veltamor::SealRequest r;
        r.source = dir / "body";
        r.target = dir / (text ? "body.vlt" : "body.vlb");
        r.user = "dupont";
        r.keyFolder = folder.empty() ? keys : folder;
        r.text = text;
        return r;
    }
    Outcome Open(const std::string &source, bool text) {
        return veltamor::Open({source, dir / "opened", keys, text});
    }
    bool KeysUnchanged(const Bytes &master, const Bytes &user) {
        return ReadFile(masterKey) == master && ReadFile(userKey) == user;
    }
    // A key file of `name` for `year` with the given key bytes and position.
    void WriteKeyOf(const std::string &path, const std::string &name, int year, const Bytes &key,
                    int32_t position = 0) {
        testsupport::KeyFields fields;
        fields.name = name;
        fields.year = year;
        fields.position = position;
        testsupport::WriteKeyFile(path, fields, key);
    }
};

// Bytes each layer of a binary sealing of `n` bytes takes (with its tag).
constexpr size_t MasterUse(size_t n) {
    return n;
}
constexpr size_t UserUse(size_t n) {
    return n + 224 + 32;
}

TEST_F(KeySafety, ASealingMustEndStrictlyBeforeEachKeysEnd) {
    const size_t n = 100;
    testsupport::WriteFile(dir / "body", PatternBytes(n, 1));
    const struct {
        const char *what;
        size_t masterLength, masterPosition, userLength, userPosition;
        Stage refusedAt;  // kNone: the sealing fits
    } cases[] = {
        {"master key would run past its end", 150, 60, kKeyBytes, 0, Stage::kMasterKey},
        {"master key would end at its end", 160, 60, kKeyBytes, 0, Stage::kMasterKey},
        {"master key used up", 150, 150, kKeyBytes, 0, Stage::kMasterKey},
        {"user key would end at its end, checked before the master key is used", kKeyBytes, 0,
         kKeyBytes, kKeyBytes - UserUse(n), Stage::kUserKey},
        {"user key would wrap", kKeyBytes, 0, kKeyBytes, kKeyBytes - 10, Stage::kUserKey},
        {"one byte left over in both keys", 161, 60, kKeyBytes, kKeyBytes - UserUse(n) - 1,
         Stage::kNone},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteKey("Master", 1, c.masterLength, static_cast<int32_t>(c.masterPosition));
        WriteKey("dupont", 2, c.userLength, static_cast<int32_t>(c.userPosition));
        const Bytes master = ReadFile(masterKey), user = ReadFile(userKey);
        const Outcome outcome = veltamor::Seal(Sealing(false));
        if (c.refusedAt == Stage::kNone) {
            ASSERT_TRUE(outcome.ok()) << outcome.code;
            EXPECT_EQ(Position(masterKey), static_cast<int32_t>(c.masterLength - 1));
            EXPECT_EQ(Position(userKey), static_cast<int32_t>(c.userLength - 1));
            EXPECT_EQ(veltamor::RoomOf(HeaderOf(ReadFile(masterKey))).left, 0u);
            continue;
        }
        EXPECT_EQ(outcome.code, kOffsetOutOfRangeErr);
        EXPECT_EQ(outcome.stage, c.refusedAt);
        EXPECT_TRUE(KeysUnchanged(master, user));
        EXPECT_FALSE(FileExists(dir / "body.vlb"));
    }
}

TEST_F(KeySafety, MessagesSealedElsewhereWhoseKeyRangesWrapStillOpen) {
    const Bytes body = PatternBytes(3000, 2);
    // Another installation sealed from near the keys' ends: both layers wrap round.
    WriteKey("Master", 1, kKeyBytes, static_cast<int32_t>(kKeyBytes) - 1000);
    WriteKey("dupont", 2, kKeyBytes, static_cast<int32_t>(kKeyBytes) - 7);
    const Bytes master = ReadFile(masterKey), user = ReadFile(userKey);
    testsupport::WriteFile(dir / "in.vlb", reference::SealedBinary(body, master, user));
    ASSERT_TRUE(Open(dir / "in.vlb", false).ok());
    EXPECT_EQ(ReadFile(dir / "opened"), body);

    const Bytes text = testsupport::ToBytes("Bonjour, \xE0 bient\xF4t.\n");
    testsupport::WriteText(dir / "in.vlt",
                           reference::SealedText(text, "a@x", "", "", master, user));
    ASSERT_TRUE(Open(dir / "in.vlt", true).ok());
    EXPECT_EQ(ReadFile(dir / "opened"), text);
    EXPECT_TRUE(KeysUnchanged(master, user));
}

TEST_F(KeySafety, LayersOutOfTheirOrderAreRefusedWithNothingWritten) {
    const int year = testsupport::CurrentYear();
    WriteKeyOf(KeyPath("martin"), "martin", year, PatternBytes(kKeyBytes, 3));
    const std::string lastYear = keys + "Clefs/Master." + std::to_string(year - 1 - 1900);
    WriteKeyOf(lastYear, "Master", year - 1, PatternBytes(kKeyBytes, 4));
    // dupont has sealed 5000 bytes so far: the bytes from there on are his future pads.
    WriteKey("dupont", 2, kKeyBytes, 5000);
    const Bytes master = ReadFile(masterKey), user = ReadFile(userKey);
    const Bytes martin = ReadFile(KeyPath("martin")), old = ReadFile(lastYear);
    const Bytes zeros(4096, 0);

    const struct {
        const char *what;
        Bytes block;
        Stage refusedAt;
    } cases[] = {
        // An insider holds the master key: an outer layer under it around an inner header that
        // names dupont's key at his unused position would make the opener write out dupont's
        // key stream.
        {"master key outside, a user's key inside",
         reference::SealLayer(master,
                              [&] {
                                  Bytes inner = reference::SealLayer(user, zeros);
                                  return inner;
                              }()),
         Stage::kOuterLayer},
        {"master key in both layers",
         reference::SealLayer(master, reference::SealLayer(master, zeros)), Stage::kOuterLayer},
        {"a user's key in both layers",
         reference::SealLayer(user, reference::SealLayer(martin, zeros)), Stage::kInnerLayer},
        {"inner master key of another year",
         reference::SealLayer(user, reference::SealLayer(old, zeros)), Stage::kInnerLayer},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::WriteFile(dir / "in.vlb", c.block);
        const Outcome binary = Open(dir / "in.vlb", false);
        EXPECT_EQ(binary.code, kBadKeyHeader);
        EXPECT_EQ(binary.stage, c.refusedAt);
        EXPECT_FALSE(FileExists(dir / "opened"));
        // The same block armoured as a sealed text.
        testsupport::WriteText(dir / "in.vlt", reference::Armour(c.block));
        const Outcome text = Open(dir / "in.vlt", true);
        EXPECT_EQ(text.code, kBadKeyHeader);
        EXPECT_EQ(text.stage, c.refusedAt);
        EXPECT_FALSE(FileExists(dir / "opened"));
    }
    EXPECT_TRUE(KeysUnchanged(master, user));
    EXPECT_EQ(ReadFile(KeyPath("martin")), martin);
    EXPECT_EQ(ReadFile(lastYear), old);
}

TEST_F(KeySafety, KeyFilesThatCannotSealAreRefusedBeforeAnyByteIsUsed) {
    testsupport::WriteText(dir / "body", "Bonjour\n");
    const int year = testsupport::CurrentYear();
    // The key file of `name` moved to "real-<name>", a link to it in its place.
    const auto LinkedKey = [&](const std::string &name, const std::string &path) {
        const std::string real = dir / ("real-" + name);
        WriteKeyOf(real, name, year, PatternBytes(kKeyBytes, 1));
        ASSERT_EQ(std::remove(path.c_str()), 0);
        ASSERT_EQ(::symlink(real.c_str(), path.c_str()), 0);
    };
    const struct {
        const char *what;
        std::function<void()> make;
        std::string user;
        int32_t code;
        Stage stage;
    } cases[] = {
        {"the master key as the user's key", [] {}, "Master", kOtherErr, Stage::kUser},
        {"a user key of another version",
         [&] {
             testsupport::KeyFields fields;
             fields.version = 2;
             fields.name = "dupont";
             fields.year = year;
             testsupport::WriteKeyFile(userKey, fields, PatternBytes(kKeyBytes, 2));
         },
         "dupont", kBadKeyHeader, Stage::kUserKey},
        {"a user key whose header names another key",
         [&] { WriteKeyOf(userKey, "martin", year, PatternBytes(kKeyBytes, 2)); }, "dupont",
         kBadKeyHeader, Stage::kUserKey},
        {"a user key of another year under this year's name",
         [&] { WriteKeyOf(userKey, "dupont", year - 1, PatternBytes(kKeyBytes, 2)); }, "dupont",
         kBadKeyHeader, Stage::kUserKey},
        {"a user key reached through a link", [&] { LinkedKey("dupont", userKey); }, "dupont",
         kOtherErr, Stage::kUserKey},
        {"a master key reached through a link", [&] { LinkedKey("Master", masterKey); }, "dupont",
         kOtherErr, Stage::kMasterKey},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(masterKey.c_str());
        std::remove(userKey.c_str());
        WriteKey("Master", 1);
        WriteKey("dupont", 2);
        c.make();
        std::vector<Bytes> before;
        for (const std::string &path :
             {masterKey, userKey, dir / "real-dupont", dir / "real-Master"}) {
            before.push_back(FileExists(path) ? ReadFile(path) : Bytes{});
        }
        veltamor::SealRequest r = Sealing(true);
        r.user = c.user;
        const Outcome outcome = veltamor::Seal(r);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.stage, c.stage);
        EXPECT_FALSE(FileExists(r.target));
        size_t i = 0;
        for (const std::string &path :
             {masterKey, userKey, dir / "real-dupont", dir / "real-Master"}) {
            EXPECT_EQ(FileExists(path) ? ReadFile(path) : Bytes{}, before[i++]) << path;
        }
    }
}

// Seals binary blocks from the key folder `folder` until the user key's slice is used up;
// writes each block's user key position and length to `report`, one pair per line.
[[noreturn]] void SealUntilRefused(const std::string &body, const std::string &folder,
                                   const std::string &target, int report) {
    for (int i = 0;; ++i) {
        veltamor::SealRequest r;
        r.source = body;
        r.target = target + std::to_string(i);
        r.user = "dupont";
        r.keyFolder = folder;
        r.text = false;
        veltamor::SealPlan used;
        const Outcome outcome = veltamor::Seal(r, &used);
        if (!outcome.ok()) ::_exit(outcome.code == kOffsetOutOfRangeErr ? 0 : 1);
        const std::string line = r.target + " " + std::to_string(used.user.header.position) + " " +
                                 std::to_string(used.user.bytes) + "\n";
        if (::write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            ::_exit(2);
        }
    }
}

TEST_F(KeySafety, SlicesSealSideBySideWithoutSharingAByteAndTheWholeKeyOpensThem) {
    const int year = testsupport::CurrentYear();
    WriteKey("dupont", 2, kKeyBytes, 1000);
    std::vector<std::string> made;
    const std::string out = dir / "slices";
    ASSERT_TRUE(veltamor::SplitKey(keys, "dupont", year, 2, out, &made).ok());
    ASSERT_EQ(made.size(), 2u);
    // The key file itself seals no more; each slice holds half of what was left.
    const veltamor::KeyRoom whole = veltamor::RoomOf(HeaderOf(ReadFile(userKey)));
    EXPECT_TRUE(whole.exhausted);
    testsupport::WriteFile(dir / "body", PatternBytes(1000, 5));
    EXPECT_EQ(veltamor::Seal(Sealing(false)).code, kOffsetOutOfRangeErr);
    const uint32_t middle = 1000 + (kKeyBytes - 1000) / 2;
    const uint32_t bounds[2][2] = {{1000, middle}, {middle, kKeyBytes}};
    for (size_t i = 0; i < 2; ++i) {
        const Bytes slice = ReadFile(made[i]);
        const veltamor::KeyRoom room = veltamor::RoomOf(HeaderOf(slice));
        EXPECT_TRUE(room.slice);
        EXPECT_EQ(room.part, i + 1);
        EXPECT_EQ(room.parts, 2u);
        EXPECT_EQ(room.sliceStart, bounds[i][0]);
        EXPECT_EQ(room.sliceEnd, bounds[i][1]);
        EXPECT_EQ(BigEndianAt(slice, 92), static_cast<int32_t>(bounds[i][0]));
        // The whole key, its header aside.
        EXPECT_TRUE(std::equal(slice.begin() + 224, slice.end(), ReadFile(userKey).begin() + 224));
        // Each device has its own master key copy.
        testsupport::WriteFile(out + "/part" + std::to_string(i + 1) + "/Clefs/" +
                                   std::filesystem::path(masterKey).filename().string(),
                               ReadFile(masterKey));
    }
    // Splitting again finds nothing left; the slices are never replaced.
    EXPECT_EQ(veltamor::SplitKey(keys, "dupont", year, 2, dir / "again", &made).code,
              kOffsetOutOfRangeErr);

    // Two devices seal at once, each from its slice, until it is used up.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t sealers[2];
    for (int i = 0; i < 2; ++i) {
        sealers[i] = ::fork();
        ASSERT_GE(sealers[i], 0);
        if (sealers[i] == 0) {
            ::close(report[0]);
            SealUntilRefused(dir / "body", out + "/part" + std::to_string(i + 1),
                             dir / ("sealed" + std::to_string(i) + "-"), report[1]);
        }
    }
    ::close(report[1]);
    std::string lines;
    char chunk[4096];
    for (ssize_t r; (r = ::read(report[0], chunk, sizeof chunk)) > 0;) {
        lines.append(chunk, static_cast<size_t>(r));
    }
    ::close(report[0]);
    for (const pid_t pid : sealers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    // No two blocks share a byte of dupont's key, every block lies inside one slice, and the
    // whole key file opens every block.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    size_t start = 0;
    for (size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
        char file[512];
        unsigned long long position = 0, bytes = 0;
        ASSERT_EQ(std::sscanf(lines.substr(start, end - start).c_str(), "%511s %llu %llu", file,
                              &position, &bytes),
                  3);
        ranges.emplace_back(position, position + bytes);
        EXPECT_TRUE((position >= bounds[0][0] && position + bytes < bounds[0][1]) ||
                    (position >= bounds[1][0] && position + bytes < bounds[1][1]))
            << position;
        ASSERT_TRUE(Open(file, false).ok()) << file;
        EXPECT_EQ(ReadFile(dir / "opened"), ReadFile(dir / "body"));
    }
    EXPECT_GE(ranges.size(), 50u);
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i) EXPECT_LE(ranges[i - 1].second, ranges[i].first);
}

}  // namespace
