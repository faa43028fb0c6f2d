// Blocks from anyone and scarce memory: LoadStruct never reads past a block nor allocates more
// than the block could hold, keeps the entries read before a fault, and every allocation
// failure gives kMemErr without a crash or a leak.
#include <algorithm>
#include <climits>
#include <functional>

#include "container/ContainerSupport.h"
#include "platform/AllocFault.h"

using namespace containertest;

namespace {

using Hostile = ContainerTest;

// A utility object that remembers the largest block asked of it.
class MeasuringUtils : public TypUtilsUnix {
  public:
    // Records the largest size requested, then allocates as usual, so a test can check that no
    // allocation exceeded the block being read.
    unsigned char *MyNewPtr(uint32_t size) override {
        largest = std::max(largest, size);
        return TypUtilsUnix::MyNewPtr(size);
    }
    uint32_t largest = 0;
};

// Covers a name with non-ASCII text, an entry with an empty name and no data, and a 300-byte
// entry.
const std::vector<File> kFiles = {
    {"un", testsupport::ToBytes("Le château")}, {"", {}}, {"trois.txt", Bytes(300, 'e')}};

TEST_F(Hostile, EveryPrefixOfAValidBlockLoadsTheEntriesItHolds) {
    for (int32_t format : {kformatnoncompresse, kformatLZOcompresse}) {
        auto packer = NewContainer(utils, format);
        packer->SetDestinataire("to,cc,bcc");
        std::vector<size_t> ends;  // where each entry ends in the block
        // With an empty recipient the first entry starts at 84; the 9 characters of "to,cc,bcc"
        // move it to 93. Each entry then adds 52, its name length and its stored length.
        size_t at = 84 + 9;
        for (size_t i = 0; i < kFiles.size(); ++i) {
            TypInfo info = SampleInfo(static_cast<int32_t>(i), 0);
            ASSERT_EQ(Add(utils, *packer, kFiles[i], &info), kNoErr);
            at += 52 + kFiles[i].name.size() + info.storedLength;
            ends.push_back(at);
        }
        const Bytes block = StoredBlock(utils, *packer);
        // One 4-byte int follows the last entry.
        ASSERT_EQ(block.size(), ends.back() + 4);

        for (size_t length = 0; length <= block.size(); ++length) {
            const Bytes prefix(block.begin(), block.begin() + length);
            auto container = NewContainer(utils, kformatnoncompresse);
            const int32_t result =
                container->LoadStruct(prefix.data(), static_cast<int32_t>(length));
            // Prefixes of 72 bytes or fewer load nothing without error. Any prefix reaching the
            // end of the last entry loads fully, even without the trailing 4 bytes; every other
            // prefix gives kPbErr.
            const bool whole = length <= 72 || length >= ends.back();
            EXPECT_EQ(result, whole ? kNoErr : kPbErr) << format << " " << length;
            // Counts the entries whose end lies inside the prefix; an entry that ends exactly at
            // the cut is kept.
            const auto held = length <= 72 ? 0
                                           : std::count_if(ends.begin(), ends.end(),
                                                           [&](size_t e) { return e <= length; });
            ASSERT_EQ(container->GetNbFiles(), held) << format << " " << length;
            // The reader is made in the stored format, yet LZO blocks give back the original data,
            // so unpacking follows the format read from the block.
            for (int32_t i = 0; i < held; ++i) {
                EXPECT_EQ(NameOf(*container, i), kFiles[i].name);
                EXPECT_EQ(DataOf(*container, i), kFiles[i].data);
            }
        }
    }
}

TEST_F(Hostile, OutOfBoundStoredFieldsAreRefused) {
    const Bytes valid = TwoEntryBlock();
    ASSERT_EQ(valid.size(), 210u);
    for (const FieldCase &c : kOutOfBoundFields) {
        Bytes block = valid;
        PutInt(block, c.offset, c.value);
        // A fresh measuring object per case keeps one case's largest allocation from carrying into
        // the next.
        MeasuringUtils measuring;
        measuring.InitCreate(nullptr);
        auto container = NewContainer(measuring, kformatnoncompresse);
        EXPECT_EQ(container->LoadStruct(block.data(), static_cast<int32_t>(block.size())), c.result)
            << c.offset << " " << c.value;
        EXPECT_EQ(container->GetNbFiles(), c.entries) << c.offset << " " << c.value;
        // An allocation may never exceed the length of the block being read.
        EXPECT_LE(measuring.largest, block.size()) << c.offset << " " << c.value;
        if (c.entries > 0) {
            EXPECT_EQ(DataOf(*container, 0), Bytes(5, 'a'));
        }
        char sender[200];
        container->GetExpediteur(sender);
        // The sender is read before any faulty field, so it survives every case.
        EXPECT_STREQ(sender, "Alice");
    }
}

TEST_F(Hostile, SenderFieldWithoutNulIsCut) {
    Bytes block = BlockWriter().Head(1, "", "").Int(0).Int(0).bytes();
    // Bytes 12 to 76 hold the 64-byte sender field; filling all of it with 'A' leaves no NUL, and
    // 63 characters are kept.
    std::fill(block.begin() + 12, block.begin() + 76, 'A');
    ASSERT_EQ(Load(block), kNoErr);
    char sender[200];
    box->GetExpediteur(sender);
    EXPECT_EQ(std::string(sender), std::string(63, 'A'));
}

TEST_F(Hostile, MissingOrNegativeBlockLoadsNothing) {
    const Bytes block = Pack(kformatnoncompresse, kFiles);
    // A null block or a negative length is no error and adds no entries.
    EXPECT_EQ(box->LoadStruct(nullptr, 500), kNoErr);
    EXPECT_EQ(box->LoadStruct(block.data(), -5), kNoErr);
    EXPECT_EQ(box->GetNbFiles(), 0);
}

TEST_F(Hostile, AtMost1000Entries) {
    for (int32_t format : {kformatnoncompresse, kformatLZOcompresse}) {
        auto container = NewContainer(utils, format);
        for (int32_t i = 0; i < knbmaxpj; ++i) {
            ASSERT_EQ(Add(utils, *container, {"f" + std::to_string(i), {'x'}}), kNoErr);
        }
        // Refused, so Add disposes of its block: taking it would free it twice.
        EXPECT_EQ(Add(utils, *container, {"one too many", {'y'}}), kPbErr);
        EXPECT_EQ(container->GetNbFiles(), knbmaxpj);

        // Storing and reloading exactly knbmaxpj entries is accepted; the last name is "f999".
        ASSERT_EQ(Load(StoredBlock(utils, *container)), kNoErr);
        ASSERT_EQ(box->GetNbFiles(), knbmaxpj);
        EXPECT_EQ(NameOf(*box, knbmaxpj - 1), "f999");
        EXPECT_EQ(DataOf(*box, knbmaxpj - 1), Bytes{'x'});
        // box is emptied before the next format reuses it.
        box->Kill();
    }
}

TEST_F(Hostile, SerialisedSizeAboveInt32IsRefused) {
    // Records that claim more than 2 GiB in all: the measuring pass refuses before anything is
    // read from the (small) blocks.
    for (int i = 0; i < 2; ++i) {
        // Two records of 1,200,000,000 bytes add up to 2,400,000,000, above INT32_MAX
        // (2,147,483,647), so GetStruct gives kMemErr and leaves out null.
        const int32_t claimed = 1200000000;
        TypInfo info = SampleInfo(i, claimed);
        unsigned char *block = utils.MyNewPtr(1);
        ASSERT_EQ(box->AddBlock(&info, block, claimed, "grand"), kNoErr);
    }
    unsigned char *out = nullptr;
    int32_t length = 0;
    EXPECT_EQ(box->GetStruct(&out, &length), kMemErr);
    EXPECT_EQ(out, nullptr);
}

// For k = 1, 2, ...: runs `prepare`, then `step` with its k-th allocation failing, until a
// step makes fewer than k allocations (then it must succeed). Every failing step must give
// kMemErr; `check` looks at what a step left, failed or not.
void EveryAllocationFails(const std::function<void()> &prepare,
                          const std::function<int32_t()> &step,
                          const std::function<void(int32_t)> &check) {
    // k grows without limit; the loop ends only when a step makes fewer than k allocations.
    for (uint64_t k = 1;; ++k) {
        prepare();
        veltamor_fault::FailAllocationAt(k);
        const int32_t result = step();
        // An allocation count of at least k is taken to mean the k-th allocation was reached, so
        // it was the one that failed.
        const bool failed = veltamor_fault::AllocationCount() >= k;
        // Failure injection is switched off before check runs, so check's own allocations and
        // disposals work normally.
        veltamor_fault::FailAllocationAt(0);
        check(result);
        if (!failed) {
            EXPECT_EQ(result, kNoErr) << k;
            // Requiring k > 1 proves the step allocated at least once, so at least one failure
            // path was run.
            EXPECT_GT(k, 1u);
            return;
        }
        EXPECT_EQ(result, kMemErr) << k;
    }
}

TEST_F(Hostile, AllocationFailureInAddBlockTakesNothing) {
    const Bytes text = testsupport::ToBytes("Bonjour à tous");
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t format : {kformatnoncompresse, kformatLZOcompresse}) {
        auto container = NewContainer(utils, format);
        unsigned char *block = nullptr;
        // prepare makes a new block each round because a successful AddBlock gives the block to
        // the container. After a failure the caller still owns it, so check confirms its bytes are
        // unchanged and disposes of it.
        EveryAllocationFails(
            [&] {
                block = utils.MyNewPtr(static_cast<uint32_t>(length));
                std::copy(text.begin(), text.end(), block);
            },
            [&] {
                TypInfo info = SampleInfo(0, length);
                return container->AddBlock(&info, block, length, "b");
            },
            [&](int32_t result) {
                if (result == kNoErr) {
                    ASSERT_EQ(container->GetNbFiles(), 1);
                    EXPECT_EQ(NameOf(*container, 0), "b");
                } else {
                    EXPECT_EQ(container->GetNbFiles(), 0);
                    EXPECT_TRUE(std::equal(text.begin(), text.end(), block));
                    utils.MyDisposeptr(&block, static_cast<uint32_t>(length));
                }
            });
    }
}

TEST_F(Hostile, AllocationFailureInGetStructGivesNoBlock) {
    for (const File &file : kFiles) ASSERT_EQ(Add(utils, *box, file), kNoErr);
    unsigned char *out = nullptr;
    int32_t length = 0;
    EveryAllocationFails([] {}, [&] { return box->GetStruct(&out, &length); },
                         [&](int32_t result) {
                             // out must be null exactly when the step failed.
                             EXPECT_EQ(out == nullptr, result != kNoErr);
                             // Disposal runs after every step, so a block from a successful step
                             // is not leaked.
                             utils.MyDisposeptr(&out, static_cast<uint32_t>(length));
                         });
}

TEST_F(Hostile, AllocationFailureInLoadStructKeepsWholeEntries) {
    for (int32_t format : {kformatnoncompresse, kformatLZOcompresse}) {
        const Bytes block = Pack(format, kFiles);
        std::unique_ptr<TypPieceJointe> container;
        EveryAllocationFails(
            [&] { container = NewContainer(utils, kformatnoncompresse); },
            [&] { return container->LoadStruct(block.data(), static_cast<int32_t>(block.size())); },
            [&](int32_t result) {
                const int32_t held = container->GetNbFiles();
                // A failed load may keep some whole entries, in order, but never more than the
                // three stored.
                EXPECT_LE(held, 3);
                if (result == kNoErr) {
                    EXPECT_EQ(held, 3);
                }
                for (int32_t i = 0; i < held; ++i) {
                    EXPECT_EQ(NameOf(*container, i), kFiles[i].name);
                }
            });
    }
}

}  // namespace
