// The streaming writer and reader against the class: the writer's bytes are GetStruct's, and
// the reader takes from a file what LoadStruct takes from the same block, valid or not. Then the
// core's container files: what they refuse before writing, and nothing kept after a failure.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "container/ContainerSupport.h"
#include "container/Reader.h"
#include "container/Writer.h"
#include "core/Container.h"
#include "platform/AllocFault.h"

using namespace containertest;

namespace {

namespace box = veltamor::container;

using testsupport::CollectingSink;

// The head a container gets: a format code, a sender and a recipient. ByClass and ByWriter both
// take it, so both builders see the same inputs.
struct Head {
    int32_t format;
    std::string sender;
    std::string recipient;
};

// Entries that cover a text with accents, an entry with an empty name and no data, 3000 patterned
// bytes, and 70000 zero bytes.
const std::vector<File> kFiles = {{"lettre.txt", testsupport::ToBytes("Chère Anne, à bientôt.\n")},
                                  {"", {}},
                                  {"bruit.bin", testsupport::PatternBytes(3000, 7)},
                                  {"z", Bytes(70000, 0)}};

// Three small entries, the second nameless and empty. ByLoadStruct and ByReader read them back in
// both formats.
const std::vector<File> kSmallFiles = {
    {"un", testsupport::ToBytes("Le château")}, {"", {}}, {"trois.txt", Bytes(300, 'e')}};

// A container fixture with a temporary folder. Every builder or reader that needs a file writes it
// there through Put.
class Stream : public ContainerTest {
  protected:
    // Writes `bytes` to a file of the folder and gives its path.
    std::string Put(const std::string &name, const Bytes &bytes) {
        testsupport::WriteFile(dir / name, bytes);
        return dir / name;
    }

    // The container the class makes of `files`, entry i with the record SampleInfo(i).
    Bytes ByClass(const Head &head, const std::vector<File> &files) {
        // The record's stored length passed as 0 here does not matter: Add overwrites it with the
        // data length before AddBlock.
        auto packer = NewContainer(utils, head.format);
        packer->SetExpediteur(head.sender.c_str());
        packer->SetDestinataire(head.recipient.c_str());
        for (size_t i = 0; i < files.size(); ++i) {
            TypInfo info = SampleInfo(static_cast<int32_t>(i), 0);
            EXPECT_EQ(Add(utils, *packer, files[i], &info), kNoErr);
        }
        // GetStruct's block is copied out and disposed of, so the result is plain bytes to
        // compare.
        return StoredBlock(utils, *packer);
    }

    // The container the writer makes of the same files, read from files of the folder.
    Bytes ByWriter(const Head &head, const std::vector<File> &files) {
        CollectingSink sink;
        box::Writer writer(sink);
        // The writer is told the entry count before any entry. WriterRefusesWhatNoReaderTakes
        // shows that Finish and WriteEntry hold it to that count.
        EXPECT_EQ(writer.WriteHead(head.format, head.sender, head.recipient,
                                   static_cast<int32_t>(files.size())),
                  kNoErr);
        for (size_t i = 0; i < files.size(); ++i) {
            veltamor::InputFile in;
            // Each entry reaches the writer through the same file "entry", rewritten on each pass.
            // The previous InputFile goes out of scope at the end of each pass.
            EXPECT_EQ(in.Open(Put("entry", files[i].data)), kNoErr);
            // The record carries the stored length 12345, unlike ByClass. The test comparing both
            // outputs byte for byte expects the writer to put the real stored length in its place.
            EXPECT_EQ(
                writer.WriteEntry(SampleInfo(static_cast<int32_t>(i), 12345), files[i].name, in),
                kNoErr);
        }
        EXPECT_EQ(writer.Finish(), kNoErr);
        // The writer's own byte count must agree with what reached the sink.
        EXPECT_EQ(writer.written(), sink.got.size());
        return sink.got;
    }

    testsupport::TempDir dir;
};

// What a reading gives: the result code, the head's texts and every entry loaded.
struct Loaded {
    struct Entry {
        std::string name;
        Bytes record;  // the record as the reading gives it, stored length unpacked
        Bytes data;
        bool operator==(const Entry &o) const {
            return name == o.name && record == o.record && data == o.data;
        }
    };
    // Starts as kNoErr, so a reading that never fails compares equal to a successful LoadStruct.
    int32_t result = kNoErr;
    std::string sender;
    std::string recipient;
    std::vector<Entry> entries;
    bool operator==(const Loaded &o) const {
        return result == o.result && sender == o.sender && recipient == o.recipient &&
               entries == o.entries;
    }
};

// Used by gtest to print a mismatch. It gives the recipient's length rather than its text, since
// the cases use recipients of up to 10000 characters.
std::ostream &operator<<(std::ostream &out, const Loaded &l) {
    out << "result " << l.result << ", sender '" << l.sender << "', recipient of "
        << l.recipient.size() << ", entries:";
    for (const auto &e : l.entries) out << " '" << e.name << "' (" << e.data.size() << ")";
    return out;
}

// The record as raw struct bytes, so a comparison also covers the gap fields that SampleInfo sets
// non-zero.
Bytes RecordBytes(const TypInfo &info) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&info);
    return Bytes(bytes, bytes + sizeof info);
}

// A fresh container loads the block. Entries are then collected up to GetNbFiles even when
// LoadStruct failed, so entries kept before a failure are compared too.
Loaded ByLoadStruct(TypUtils &utils, const Bytes &block) {
    auto container = NewContainer(utils, kformatnoncompresse);
    Loaded l;
    l.result = container->LoadStruct(block.data(), static_cast<int32_t>(block.size()));
    // GetExpediteur copies into a caller buffer. The writer refuses senders of 64 characters or
    // more, so 200 bytes covers the accepted senders.
    char sender[200];
    container->GetExpediteur(sender);
    l.sender = sender;
    l.recipient = container->Destinataire();
    for (int32_t i = 0; i < container->GetNbFiles(); ++i) {
        TypInfo info{};
        EXPECT_EQ(container->GetInfoN(i, &info), kNoErr);
        l.entries.push_back({NameOf(*container, i), RecordBytes(info), DataOf(*container, i)});
    }
    return l;
}

// Reads the file as LoadStruct reads a block: an entry that does not unpack stays packed and
// gives the result unless a later failure replaces it; a lack of memory ends the reading.
Loaded ByReader(const std::string &path) {
    veltamor::InputFile in;
    EXPECT_EQ(in.Open(path), kNoErr);
    box::Reader reader(in);
    Loaded l;
    l.result = reader.ReadHead();
    l.sender = reader.sender();
    l.recipient = reader.recipient();
    while (reader.NextEntry()) {
        // A copy, so its stored length can be rewritten below without touching the reader's own
        // record.
        TypInfo record = reader.record();
        CollectingSink sink;
        const int32_t read = reader.ReadData(sink);
        // On a failed unpack the entry keeps its packed bytes, storedLength of them taken from
        // packedBytes(), the way LoadStruct keeps an entry that does not unpack.
        if (read != kNoErr) {
            l.result = read;
            sink.got.assign(reader.packedBytes(), reader.packedBytes() + record.storedLength);
        }
        // The stored length becomes the count of bytes kept, whether unpacked data or packed
        // bytes, to match the record GetInfoN gives after LoadStruct.
        record.storedLength = static_cast<int32_t>(sink.got.size());
        l.entries.push_back({reader.name(), RecordBytes(record), sink.got});
        // A lack of memory or a reader status ends the reading. Other entry failures let later
        // entries be read, and a later failure replaces the result.
        if (read == kMemErr || reader.status() != kNoErr) break;
    }
    // A failure of the reader itself outranks any entry result.
    if (reader.status() != kNoErr) l.result = reader.status();
    return l;
}

TEST_F(Stream, WriterGivesTheClassBytes) {
    // 63 characters is the longest sender the writer accepts; 64 is refused below.
    const std::string sender63(63, 's');
    const struct {
        const char *what;
        Head head;
        std::vector<File> files;
    } cases[] = {
        {"empty container", {0, "", ""}, {}},
        {"empty entries", {0, "alice@exemple.fr", "bob"}, {{"vide", {}}, {"", {}}}},
        {"several entries", {0, "Zoé", "to,cc,bcc"}, kFiles},
        {"sender of 63 characters", {0, sender63, std::string(9999, 'r')}, {kFiles[0]}},
    };
    for (const auto &c : cases) {
        // Each case in the stored format, the LZO format and the format value 7. In each, the
        // writer's bytes must equal GetStruct's.
        for (int32_t format : {kformatnoncompresse, kformatLZOcompresse, 7}) {
            Head head = c.head;
            head.format = format;
            EXPECT_EQ(ByWriter(head, c.files), ByClass(head, c.files)) << c.what << " " << format;
        }
    }
}

// Each refusal must leave the sink untouched and the writer still usable for a valid head.
TEST_F(Stream, WriterRefusesWhatNoReaderTakes) {
    CollectingSink sink;
    box::Writer writer(sink);
    veltamor::InputFile one;
    ASSERT_EQ(one.Open(Put("one", {1})), kNoErr);
    EXPECT_EQ(writer.WriteEntry({}, "a", one), kPbErr);  // no head yet
    const struct {
        std::string sender;
        std::string recipient;
        int32_t entries;
    } heads[] = {{std::string(64, 's'), "", 1},
                 {"", std::string(10000, 'r'), 1},
                 {std::string("a\0b", 3), "", 1},
                 {"", "", -1},
                 {"", "", knbmaxpj + 1}};
    // Every head is refused: a sender of 64, a recipient of 10000, a sender with an embedded zero
    // byte, a negative count, and one more than knbmaxpj.
    for (const auto &h : heads) {
        EXPECT_EQ(writer.WriteHead(2, h.sender, h.recipient, h.entries), kPbErr) << h.entries;
    }
    EXPECT_TRUE(sink.got.empty());

    // After five refused heads a valid one is still taken, so a refusal leaves the writer
    // unchanged.
    ASSERT_EQ(writer.WriteHead(kformatLZOcompresse, "", "", 1), kNoErr);
    EXPECT_EQ(writer.Finish(), kPbErr);  // the announced entry is missing
    // An LZO entry must unpack within 32000000 bytes; the size alone decides (sparse file).
    const std::string large = Put("large", {});
    // The file gets a size one byte past kLZOMacDataSize without any data written.
    ASSERT_EQ(::truncate(large.c_str(), kLZOMacDataSize + 1), 0);
    veltamor::InputFile in;
    ASSERT_EQ(in.Open(large), kNoErr);
    EXPECT_EQ(writer.WriteEntry({}, "large", in), kAttachmentToBig);
    // A name with an embedded zero byte is refused, like the sender above.
    EXPECT_EQ(writer.WriteEntry({}, std::string("a\0b", 3), one), kPbErr);
    const size_t head = sink.got.size();
    // Signature 8, format 4, sender field 64, recipient length 4 and count 4 make 84 bytes when
    // the recipient is empty. Any byte of a refused entry would show past that.
    EXPECT_EQ(head, 88u - 4);  // nothing of the refused entries
    EXPECT_EQ(writer.WriteEntry({}, "one", one), kNoErr);
    EXPECT_EQ(writer.WriteEntry({}, "two", one), kPbErr);  // one more than announced
    EXPECT_EQ(writer.Finish(), kNoErr);
    // The finished block loads with just the one accepted entry.
    EXPECT_EQ(ByLoadStruct(utils, sink.got).entries.size(), 1u);
}

TEST_F(Stream, ReaderTakesWhatLoadStructTakes) {
    // The first entry's packed bytes start at 84 + 52 + 3; their end marker is damaged.
    Bytes badLzo = ByClass({kformatLZOcompresse, "", ""},
                           {{"bad", Bytes(300, 'a')}, {"bon", testsupport::ToBytes("ok")}});
    // Each record, with its name length, is 52 bytes, and its stored length sits at record offset
    // 40, so at 84 + 40 = 124. The packed data starts at 139, and the flipped byte is the third
    // from its end.
    badLzo[139 + testsupport::BigEndianAt(badLzo, 124) - 3] ^= 0xFF;
    // The smallest block with one entry: a head in format 1, count 1, a 3-byte entry and the end
    // marker 0. The signature cases put it after filler.
    const Bytes small = BlockWriter().Head(1, "", "").Int(1).Entry("f", Bytes(3, 1)).Int(0).bytes();
    auto recipient = [](size_t length) {
        return BlockWriter()
            .Head(1, "Zoé", std::string(length, 'd'))
            .Int(1)
            .Entry("f", {1, 2})
            .Int(0)
            .bytes();
    };
    const struct {
        const char *what;
        Bytes block;
        int32_t result;
        size_t entries;
    } cases[] = {
        {"stored", ByClass({kformatnoncompresse, "Zoé", "to"}, kSmallFiles), kNoErr, 3},
        {"packed", ByClass({kformatLZOcompresse, "Zoé", "to"}, kSmallFiles), kNoErr, 3},
        {"corrupt LZO entry, then a good one", badLzo, kErrLZOCompress, 2},
        {"recipient of 9999", recipient(9999), kNoErr, 1},
        {"recipient of 10000", recipient(10000), kNoErr, 0},
        {"signature at 64", BlockWriter().Fill(64, 'V').Raw(small).bytes(), kNoErr, 1},
        {"signature at 65", BlockWriter().Fill(65, 'V').Raw(small).bytes(), kNoErr, 0},
    };
    // Each case first pins LoadStruct's result and entry count to the table, then requires
    // ByReader to give exactly what LoadStruct gave.
    for (const auto &c : cases) {
        const Loaded expected = ByLoadStruct(utils, c.block);
        EXPECT_EQ(expected.result, c.result) << c.what;
        EXPECT_EQ(expected.entries.size(), c.entries) << c.what;
        EXPECT_EQ(ByReader(Put("block", c.block)), expected) << c.what;
    }
    // Hostile counts and lengths.
    for (const FieldCase &c : kOutOfBoundFields) {
        Bytes block = TwoEntryBlock();
        PutInt(block, c.offset, c.value);
        const Loaded expected = ByLoadStruct(utils, block);
        EXPECT_EQ(expected.result, c.result) << c.offset << " " << c.value;
        EXPECT_EQ(ByReader(Put("block", block)), expected) << c.offset << " " << c.value;
    }
    // Every prefix of a valid container, in both formats.
    for (const auto &c : {cases[0], cases[1]}) {
        // Every length from 0 to the whole block. ASSERT ends the test at the first length where
        // the two readings differ.
        for (size_t length = 0; length <= c.block.size(); ++length) {
            const Bytes prefix(c.block.begin(), c.block.begin() + length);
            ASSERT_EQ(ByReader(Put("block", prefix)), ByLoadStruct(utils, prefix))
                << c.what << " " << length;
        }
    }
}

TEST_F(Stream, EveryAllocationFailureGivesMemErr) {
    // The two non-empty small files, about 310 bytes of data in all.
    const std::vector<File> files = {kSmallFiles[0], kSmallFiles[2]};
    for (int32_t format : {kformatnoncompresse, kformatLZOcompresse}) {
        const Head head{format, "", ""};
        const Bytes block = ByClass(head, files);
        const std::string path = Put("block", block);
        const std::string sources[] = {Put("0", files[0].data), Put("1", files[1].data)};
        // k-th allocation failing, for k = 1, 2, ... until a run makes fewer than k.
        for (uint64_t k = 1;; ++k) {
            CollectingSink sink;
            veltamor_fault::FailAllocationAt(k);
            int32_t status = kNoErr;
            {
                box::Writer writer(sink);
                status = writer.WriteHead(format, "", "", 2);
                for (size_t i = 0; i < 2 && status == kNoErr; ++i) {
                    veltamor::InputFile in;
                    status = in.Open(sources[i]);
                    if (status == kNoErr)
                        status = writer.WriteEntry(SampleInfo(i, 0), files[i].name, in);
                }
                if (status == kNoErr) status = writer.Finish();
            }
            // The reading uses the class-made block on disk, not the sink, so a writer failure
            // cannot change what is read.
            veltamor::InputFile in;
            EXPECT_EQ(in.Open(path), kNoErr);
            box::Reader reader(in);
            Bytes data;
            int32_t read = reader.ReadHead();
            while (read == kNoErr && reader.NextEntry()) {
                CollectingSink entry;
                read = reader.ReadData(entry);
                data.insert(data.end(), entry.got.begin(), entry.got.end());
            }
            if (read == kNoErr) read = reader.status();
            // The pass failed if it reached its k-th allocation. The count must be read before
            // FailAllocationAt(0) resets the fault.
            const bool failed = veltamor_fault::AllocationCount() >= k;
            veltamor_fault::FailAllocationAt(0);
            if (!failed) {
                EXPECT_EQ(status, kNoErr);
                EXPECT_EQ(sink.got, block);
                EXPECT_EQ(read, kNoErr);
                EXPECT_EQ(data, testsupport::ToBytes("Le château" + std::string(300, 'e')));
                // The clean pass must come after at least four failing ones. This checks that
                // writing and reading allocate more than four times in all.
                EXPECT_GT(k, 4u) << format;
                break;
            }
            // Only one allocation fails, so exactly one side reports kMemErr and the other
            // succeeds.
            EXPECT_TRUE(status == kMemErr || read == kMemErr) << format << " " << k;
            EXPECT_TRUE(status == kNoErr || read == kNoErr) << format << " " << k;
        }
    }
}

// ---- The core's container files ----

// The names in a folder.
std::vector<std::string> Listing(const std::string &folder) {
    // Sorted, so a listing compares the same whatever order the directory gives.
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

int ModeOf(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The permission bits together with set-user-id, set-group-id and sticky, so 0600 means
    // exactly owner read and write.
    return static_cast<int>(st.st_mode & 07777);
}

TEST_F(Stream, CoreWritesFilesForTheOwnerOnly) {
    const mode_t umask = ::umask(0);  // what the files allow is the core's choice alone
    veltamor::PackRequest request;
    request.files = {Put("lettre.txt", kFiles[0].data), Put("bruit.bin", kFiles[2].data)};
    // The target already exists with other content. Packing must replace it and still leave mode
    // 0600.
    request.target = Put("block.vpj", testsupport::ToBytes("an older container"));
    for (bool lzo : {false, true}) {
        request.lzo = lzo;
        ASSERT_TRUE(veltamor::PackContainer(request).ok());
        EXPECT_EQ(ModeOf(request.target), 0600);
        const std::string folder = dir / (lzo ? "lzo" : "stored");
        // A separate folder per format, so the two unpackings cannot meet.
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        uint32_t written = 0;
        ASSERT_TRUE(veltamor::UnpackContainer({request.target, folder}, &written).ok());
        // Both files of the request were written.
        EXPECT_EQ(written, 2u);
        EXPECT_EQ(testsupport::ReadFile(folder + "/bruit.bin"), kFiles[2].data);
        EXPECT_EQ(ModeOf(folder + "/lettre.txt"), 0600);
    }
    ::umask(umask);
}

TEST_F(Stream, CorePackingRefusesFilesNoEntryHolds) {
    // Sparse files: only their size is looked at.
    auto sparse = [&](const std::string &name, off_t size) {
        const std::string path = Put(name, {});
        EXPECT_EQ(::truncate(path.c_str(), size), 0);
        return path;
    };
    const std::string lzoLimit = sparse("lzo", kLZOMacDataSize + 1);
    // One byte past INT32_MAX, the largest length a record holds, so both formats refuse it.
    const std::string entryLimit = sparse("entry", off_t{INT32_MAX} + 1);
    // Each file alone fits, but 1100000000 × 2 = 2200000000 exceeds 2147483647. Packing must
    // refuse the pair as a whole, reporting the target with length 0.
    const std::string half = sparse("half", 1100000000);
    const std::string other = sparse("other", 1100000000);
    const std::string target = dir / "block.vpj";
    const struct {
        std::vector<std::string> files;
        bool lzo;
        int32_t code;
        std::string path;
        uint64_t length;
    } cases[] = {
        {{lzoLimit}, true, kAttachmentToBig, lzoLimit, kLZOMacDataSize},
        {{entryLimit}, true, kAttachmentToBig, entryLimit, INT32_MAX},
        {{entryLimit}, false, kAttachmentToBig, entryLimit, INT32_MAX},
        {{half, other}, false, kFrameTooLong, target, 0},
    };
    for (const auto &c : cases) {
        veltamor::PackRequest request;
        request.files = c.files;
        request.target = target;
        request.lzo = c.lzo;
        const veltamor::Outcome outcome = veltamor::PackContainer(request);
        EXPECT_EQ(outcome.code, c.code) << c.files[0];
        EXPECT_EQ(outcome.stage, veltamor::Stage::kTooLong);
        EXPECT_EQ(outcome.path, c.path);
        EXPECT_EQ(outcome.length, c.length);
        // Refusals happen before the target is created.
        EXPECT_FALSE(testsupport::FileExists(target));
    }
}

TEST_F(Stream, CoreUnpackingKeepsNothingAfterAFailure) {
    // The second entry's packed bytes are damaged: the first is written, then removed.
    Bytes block =
        ByClass({kformatLZOcompresse, "", ""}, {{"a", Bytes(300, 'a')}, {"b", Bytes(300, 'b')}});
    // Entry 1 starts after the 84-byte head, entry 0's 52-byte record, the one-byte name "a" and
    // entry 0's stored length read at 124.
    const size_t second = 84 + 52 + 1 + testsupport::BigEndianAt(block, 124);
    // Its packed data starts after its own 52-byte record and one-byte name. The flipped byte is
    // the third from the end of that data.
    block[second + 52 + 1 + testsupport::BigEndianAt(block, second + 40) - 3] ^= 0xFF;
    const std::string out = dir / "out";
    ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
    // Set to 9 so that the later check of 1 shows the core wrote the count.
    uint32_t written = 9;
    const veltamor::Outcome outcome =
        veltamor::UnpackContainer({Put("block", block), out}, &written);
    EXPECT_EQ(outcome.code, kErrLZOCompress);
    EXPECT_EQ(outcome.stage, veltamor::Stage::kEntry);
    // One entry was written before the failure. The empty folder below shows that it was then
    // removed.
    EXPECT_EQ(written, 1u);
    EXPECT_TRUE(Listing(out).empty());
}

}  // namespace
