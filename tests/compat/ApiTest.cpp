// The prefixed C API: round trips of every call in a key folder of its own, tags on every
// sealing, refusals that hand nothing out, the codes and the version.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/VeltamorCodes.h"
#include "support/AppFixture.h"
#include "veltamor.h"

namespace {

using testsupport::Bytes;

// Releases with std::free the blocks the C API hands out, so each Owned pointer frees its block
// when it leaves scope, also when an ASSERT ends a test early.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, FreeDeleter>;

// What an opening of a sealed text hands out.
struct OpenedText {
    // These defaults differ from what a successful opening writes (code kOtherErr, length 1,
    // authenticated -1), so a test can see that the call set each out value; the refusal test
    // expects length 0 and authenticated 0.
    int32_t code = kOtherErr;
    Owned<char> text, recipients, params;
    size_t length = 1;
    int authenticated = -1;
};

// Passes raw out pointers to veltamor_open_text and gives each to its Owned member right after the
// call, so the blocks are freed whatever the code; the length and the authenticated flag are
// written straight into the result.
OpenedText OpenText(const std::string &sealed, const std::string &keyFolder) {
    char *text = nullptr, *recipients = nullptr, *params = nullptr;
    OpenedText opened;
    // The sealed text goes in counted, as data() and size(), so the call does not rely on a final
    // NUL.
    opened.code = veltamor_open_text(sealed.data(), sealed.size(), keyFolder.c_str(), &text,
                                     &opened.length, &recipients, &params, &opened.authenticated);
    // Resetting with a null pointer leaves the member empty, which the refusal test compares with
    // nullptr.
    opened.text.reset(text);
    opened.recipients.reset(recipients);
    opened.params.reset(params);
    return opened;
}

// Adds to AppFixture's key folder `keys` and work folder `dir` a sealing helper and the key folder
// written without its final slash.
class Api : public AppFixture {
  protected:
    // Seals `text` for dupont with the recipients "a@x", "b@x", "" and the parameters "#P#".
    std::string SealText(const std::string &text, const std::string &keyFolder) {
        char *sealed = nullptr;
        size_t length = 0;
        // The third recipient is nullptr; the opened recipients list shows it as an empty entry
        // after the last comma, as in "#DESTBEGIN#a@x,b@x,#DESTEND#".
        EXPECT_EQ(veltamor_seal_text(text.data(), text.size(), "dupont", keyFolder.c_str(), "a@x",
                                     "b@x", nullptr, "#P#", &sealed, &length),
                  VELTAMOR_OK);
        Owned<char> owner(sealed);
        // Returning an empty string when nothing was sealed lets the later checks fail on the text
        // instead of building a string from a null pointer.
        if (sealed == nullptr) return "";
        // The counted length must stop at the first NUL: the sealed text is a C string and holds
        // no NUL of its own.
        EXPECT_EQ(length, std::strlen(sealed));
        return std::string(sealed, length);
    }
    // `keys` ends with "/", so dropping its last character gives the same folder without it; tests
    // pass both forms to show either is accepted.
    std::string KeysWithoutSlash() const { return keys.substr(0, keys.size() - 1); }
};

// Each public code must have the internal value, name and meaning; two codes that share a value
// also share one name joined by "/", so both rows of such a pair expect the same name.
TEST(ApiCodes, EveryCodeHasItsValueNameAndMeaning) {
    const struct {
        veltamor_code c;
        int32_t code;
        const char *name;
    } cases[] = {
        {VELTAMOR_OK, kNoErr, "kNoErr"},
        {VELTAMOR_E_OTHER, kOtherErr, "kOtherErr"},
        {VELTAMOR_E_FILE_CLOSED, kFileClosed, "kFileClosed"},
        {VELTAMOR_E_CRC, kCRCErr, "kCRCErr"},
        {VELTAMOR_E_PB, kPbErr, "kPbErr/kFrameTooShort"},
        {VELTAMOR_E_FRAME_TOO_SHORT, kFrameTooShort, "kPbErr/kFrameTooShort"},
        {VELTAMOR_E_KEY_NOT_FOUND, KeyNotFoundErr, "KeyNotFoundErr"},
        {VELTAMOR_E_BAD_KEY_HEADER, kBadKeyHeader, "kBadKeyHeader"},
        {VELTAMOR_E_MEMORY, kMemErr, "kMemErr"},
        {VELTAMOR_E_OFFSET_OUT_OF_RANGE, kOffsetOutOfRangeErr, "kOffsetOutOfRangeErr"},
        {VELTAMOR_E_FRAME_TOO_LONG, kFrameTooLong, "kFrameTooLong"},
        {VELTAMOR_E_ATTACHMENT_TOO_BIG, kAttachmentToBig, "kAttachmentToBig"},
        {VELTAMOR_E_HDL_NIL, kHdlNil, "kHdlNil/kNonVeltamoredAttachement"},
        {VELTAMOR_E_NOT_SEALED_ATTACHMENT, kNonVeltamoredAttachement,
         "kHdlNil/kNonVeltamoredAttachement"},
        {VELTAMOR_E_ENCAPSULATION_FAILED, kEncapsulationFailed,
         "kEncapsulationFailed/kDEJATRANSITE"},
        {VELTAMOR_E_ALREADY_IN_TRANSIT, kDEJATRANSITE, "kEncapsulationFailed/kDEJATRANSITE"},
        {VELTAMOR_E_FILE_CANT_BE_CREATED, kErrFileCantBeCreated, "kErrFileCantBeCreated"},
        {VELTAMOR_E_LZO_COMPRESS, kErrLZOCompress, "kErrLZOCompress"},
        {VELTAMOR_E_LZO_INIT, kErrLZOInit, "kErrLZOInit"},
        {VELTAMOR_E_FORMAT_UNAVAILABLE, kFormatNonDisponible, "kFormatNonDisponible"},
        {VELTAMOR_E_KEY_FILE_MISSING, kFNFErr, "kFNFErr"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<int32_t>(c.c), c.code);
        EXPECT_STREQ(veltamor_code_name(c.c), c.name);
        EXPECT_STREQ(veltamor_code_meaning(c.c), VeltamorCodeMeaning(c.code));
    }
    EXPECT_STREQ(veltamor_code_meaning(VELTAMOR_E_KEY_NOT_FOUND), "key file not found");
    // Values with no code, positive or negative down to INT32_MIN, give "unknown" for the name and
    // the meaning alike.
    for (const int32_t unknown : {1, -17, -42, -44, INT32_MIN}) {
        EXPECT_STREQ(veltamor_code_name(unknown), "unknown");
        EXPECT_STREQ(veltamor_code_meaning(unknown), "unknown");
    }
}

// The version string and the three version numbers joined with dots must each equal the project
// version.
TEST(ApiVersion, IsTheProjectVersion) {
    EXPECT_STREQ(veltamor_version(), VELTAMOR_PROJECT_VERSION);
    EXPECT_STREQ(VELTAMOR_VERSION_STRING, VELTAMOR_PROJECT_VERSION);
    EXPECT_EQ(std::to_string(VELTAMOR_VERSION_MAJOR) + "." +
                  std::to_string(VELTAMOR_VERSION_MINOR) + "." +
                  std::to_string(VELTAMOR_VERSION_PATCH),
              VELTAMOR_PROJECT_VERSION);
}

TEST_F(Api, TextRoundTripsInMemoryWithItsRecipientsAndParameters) {
    // Counted text: a NUL is a byte like another.
    const char raw[] = "Bonjour \xE9t\xE9,\n\0le rendez-vous tient.\n";
    // sizeof raw - 1 drops only the literal's final NUL, so the NUL after the first line and the
    // high bytes 0xE9 stay in the body and must come back as they were.
    const std::string body(raw, sizeof raw - 1);
    // A key folder is the same with or without its final "/".
    for (const std::string &keyFolder : {keys, KeysWithoutSlash()}) {
        SCOPED_TRACE(keyFolder);
        const std::string sealed = SealText(body, keyFolder);
        // The key comments of both layers head it, as in a sealed file.
        EXPECT_EQ(sealed.rfind("$VELTAMOR", 0), 0u) << sealed.substr(0, 80);
        // The key comment that names the user must come before the first blank line.
        EXPECT_LT(sealed.find("dupont."), sealed.find("\n\n"));
        const OpenedText opened = OpenText(sealed, keyFolder);
        ASSERT_EQ(opened.code, VELTAMOR_OK);
        EXPECT_EQ(std::string(opened.text.get(), opened.length), body);
        EXPECT_STREQ(opened.recipients.get(), "#DESTBEGIN#a@x,b@x,#DESTEND#");
        EXPECT_STREQ(opened.params.get(), "#P#");
        EXPECT_EQ(opened.authenticated, 1);
    }
}

TEST_F(Api, SealedTextsGoBothWaysWithTheDrivers) {
    // Sealed here, opened by the memory and file drivers.
    const std::string sealed = SealText("ligne\n", keys);
    char *body = nullptr, *params = nullptr;
    // The memory driver gives the recipients block and the parameters joined in one string,
    // recipients first, then "#P#".
    ASSERT_EQ(decrypterMem3(sealed.c_str(), &body, keys.c_str(), &params), kNoErr);
    Owned<char> bodyOwner(body), paramsOwner(params);
    EXPECT_STREQ(body, "ligne\n");
    EXPECT_STREQ(params, "#DESTBEGIN#a@x,b@x,#DESTEND##P#");
    const std::string file = dir / "mem.vlt";
    testsupport::WriteText(file, sealed);
    int authenticated = 0;
    ASSERT_EQ(veltamor_open_file(file.c_str(), (dir / "mem.txt").c_str(), keys.c_str(), 1,
                                 &authenticated),
              VELTAMOR_OK);
    EXPECT_EQ(testsupport::ReadText(dir / "mem.txt"), "ligne\n");
    EXPECT_EQ(authenticated, 1);

    // Sealed by a driver, without a tag: it opens, not authenticated, without recipients.
    char *legacy = nullptr;
    // Sealed by the driver with empty recipients and parameters: the opening shows two empty
    // recipient entries and an empty parameter string, and authenticated 0 since no tag was made.
    ASSERT_EQ(crypterMem2("autre\n", &legacy, "dupont", keys.c_str(), "", "", ""), kNoErr);
    Owned<char> legacyOwner(legacy);
    // OpenText takes a std::string, so the driver's block is copied up to its NUL.
    const OpenedText opened = OpenText(legacy, keys);
    ASSERT_EQ(opened.code, VELTAMOR_OK);
    EXPECT_STREQ(opened.text.get(), "autre\n");
    EXPECT_STREQ(opened.recipients.get(), "#DESTBEGIN#,,#DESTEND#");
    EXPECT_STREQ(opened.params.get(), "");
    EXPECT_EQ(opened.authenticated, 0);
}

TEST_F(Api, BinaryRoundTripsInMemory) {
    // Size 0 passes a null data pointer, which sealing must accept for an empty block.
    for (const size_t size : {size_t{0}, size_t{1}, size_t{40000}}) {
        SCOPED_TRACE(size);
        const Bytes data = testsupport::PatternBytes(size, 7);
        unsigned char *sealed = nullptr;
        size_t sealedLength = 0;
        ASSERT_EQ(veltamor_seal_binary(size == 0 ? nullptr : data.data(), size, "dupont",
                                       keys.c_str(), &sealed, &sealedLength),
                  VELTAMOR_OK);
        Owned<unsigned char> sealedOwner(sealed);
        // In each case the sealed block is the data plus 448 bytes: 448, 449 and 40448.
        EXPECT_EQ(sealedLength, size + 448);
        const Bytes before(sealed, sealed + sealedLength);
        unsigned char *opened = nullptr;
        size_t openedLength = 1;
        int authenticated = 0;
        ASSERT_EQ(veltamor_open_binary(sealed, sealedLength, keys.c_str(), &opened, &openedLength,
                                       &authenticated),
                  VELTAMOR_OK);
        Owned<unsigned char> openedOwner(opened);
        EXPECT_EQ(Bytes(opened, opened + openedLength), data);
        EXPECT_EQ(authenticated, 1);
        // Opening must not write into the block it reads: the block is compared with the copy
        // taken before the call.
        EXPECT_EQ(Bytes(sealed, sealed + sealedLength), before);  // the sealed block as it was
    }
}

TEST_F(Api, ATamperedSealingIsRefusedAndHandsNothingOut) {
    // A text whose armour check value changed.
    OpenedText text = OpenText(WithBadCheckValue(SealText("secret\n", keys)), keys);
    EXPECT_EQ(text.code, VELTAMOR_E_CRC);
    EXPECT_EQ(text.text, nullptr);
    EXPECT_EQ(text.recipients, nullptr);
    EXPECT_EQ(text.params, nullptr);
    EXPECT_EQ(text.length, 0u);
    EXPECT_EQ(text.authenticated, 0);

    // A binary block with one payload byte changed: its tag no longer holds.
    const Bytes data = testsupport::PatternBytes(1000, 3);
    unsigned char *sealed = nullptr;
    size_t sealedLength = 0;
    ASSERT_EQ(veltamor_seal_binary(data.data(), data.size(), "dupont", keys.c_str(), &sealed,
                                   &sealedLength),
              VELTAMOR_OK);
    Owned<unsigned char> sealedOwner(sealed);
    // Flips the lowest bit of the tenth byte from the end, inside the sealed payload.
    sealed[sealedLength - 10] ^= 0x01;
    // The out values are preset to non-null, non-zero values, so the expectations below show that
    // a refusal writes each of them.
    unsigned char *opened = reinterpret_cast<unsigned char *>(1);
    size_t openedLength = 1;
    int authenticated = 1;
    EXPECT_EQ(veltamor_open_binary(sealed, sealedLength, keys.c_str(), &opened, &openedLength,
                                   &authenticated),
              VELTAMOR_E_CRC);
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(openedLength, 0u);
    EXPECT_EQ(authenticated, 0);
}

TEST_F(Api, RefusalsHandNothingOut) {
    // A non-null marker: a refused call must set it back to nullptr.
    char *sealed = reinterpret_cast<char *>(1);
    size_t length = 1;
    // No key file for the user: nothing sealed.
    EXPECT_EQ(veltamor_seal_text("x", 1, "martin", keys.c_str(), nullptr, nullptr, nullptr, nullptr,
                                 &sealed, &length),
              VELTAMOR_E_KEY_FILE_MISSING);
    // A user with no key file in the folder gives the missing-key-file code and clears the out
    // pointer and length.
    EXPECT_EQ(sealed, nullptr);
    EXPECT_EQ(length, 0u);
    // Each row makes its call as the array is built, in order; every missing argument, null text
    // with length 1 included, must give the plain other-error code.
    const struct {
        const char *what;
        int32_t code;
    } cases[] = {
        {"no user", veltamor_seal_text("x", 1, nullptr, keys.c_str(), nullptr, nullptr, nullptr,
                                       nullptr, &sealed, &length)},
        {"no block", veltamor_seal_text("x", 1, "dupont", keys.c_str(), nullptr, nullptr, nullptr,
                                        nullptr, nullptr, &length)},
        {"no text", veltamor_seal_text(nullptr, 1, "dupont", keys.c_str(), nullptr, nullptr,
                                       nullptr, nullptr, &sealed, &length)},
        {"no length", veltamor_seal_binary(nullptr, 0, "dupont", keys.c_str(),
                                           reinterpret_cast<unsigned char **>(&sealed), nullptr)},
        {"no source", veltamor_seal_file(nullptr, "t", "dupont", keys.c_str(), 1)},
        {"no files", veltamor_pack(nullptr, 1, (dir / "c").c_str(), 0, nullptr, nullptr)},
        {"no container", veltamor_unpack(nullptr, dir.path().c_str())},
        {"no name", veltamor_make_key_file(keys.c_str(), nullptr, 0, 4096)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.code, VELTAMOR_E_OTHER) << c.what;
    }
    // Text with no armour start marker is refused with the problem code.
    EXPECT_EQ(OpenText("no armour here", keys).code, VELTAMOR_E_PB);
}

TEST_F(Api, FilesRoundTripAsTextAndAsBinary) {
    const struct {
        int text;
        std::string content;
    } cases[] = {{1, "Cher ami,\n\xE0 demain.\n"}, {0, std::string("\x00\x01\xFF\n", 4)}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string source = dir / "source", sealed = dir / "sealed", opened = dir / "opened";
        testsupport::WriteText(source, c.content);
        ASSERT_EQ(
            veltamor_seal_file(source.c_str(), sealed.c_str(), "dupont", keys.c_str(), c.text),
            VELTAMOR_OK);
        int authenticated = 0;
        // Opened with the key folder without its slash while it was sealed with it, so both forms
        // reach the same key.
        ASSERT_EQ(veltamor_open_file(sealed.c_str(), opened.c_str(), KeysWithoutSlash().c_str(),
                                     c.text, &authenticated),
                  VELTAMOR_OK);
        EXPECT_EQ(testsupport::ReadText(opened), c.content);
        EXPECT_EQ(authenticated, 1);
    }
}

TEST_F(Api, ContainersRoundTrip) {
    const std::string a = dir / "a.txt", b = dir / "b.bin";
    testsupport::WriteText(a, "premier\n");
    testsupport::WriteFile(b, testsupport::PatternBytes(70000, 5));
    const char *files[] = {a.c_str(), b.c_str()};
    // Each pass, once without and once with LZO compression, has its own container and output
    // folder.
    for (const int lzo : {0, 1}) {
        SCOPED_TRACE(lzo);
        const std::string container = dir / ("c" + std::to_string(lzo));
        const std::string out = dir / ("out" + std::to_string(lzo));
        // The output folder must be new, so the first unpack writes into an empty folder.
        ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
        ASSERT_EQ(veltamor_pack(files, 2, container.c_str(), lzo, "moi", "toi"), VELTAMOR_OK);
        ASSERT_EQ(veltamor_unpack(container.c_str(), out.c_str()), VELTAMOR_OK);
        EXPECT_EQ(testsupport::ReadText(out + "/a.txt"), "premier\n");
        EXPECT_EQ(testsupport::ReadFile(out + "/b.bin"), testsupport::ReadFile(b));
        // Never over a file that stands there.
        EXPECT_EQ(veltamor_unpack(container.c_str(), out.c_str()), VELTAMOR_E_OTHER);
    }
    const char *twice[] = {a.c_str(), a.c_str()};
    // A file listed twice is refused and nothing is packed.
    EXPECT_EQ(veltamor_pack(twice, 2, (dir / "c2").c_str(), 0, nullptr, nullptr), VELTAMOR_E_OTHER);
}

TEST_F(Api, MakesAKeyFileItSealsWithAndNeverReplacesOne) {
    // The folder is given without its slash, while KeyPath and the later sealing use `keys`.
    ASSERT_EQ(veltamor_make_key_file(KeysWithoutSlash().c_str(), "martin", 0, 4096), VELTAMOR_OK);
    const std::string path = KeyPath("martin");
    // The new key file is the 4096 bytes asked for plus 224 more.
    EXPECT_EQ(testsupport::ReadFile(path).size(), 224u + 4096u);
    const Bytes before = testsupport::ReadFile(path);
    // A second make for the same name, with another third argument, is refused and the file stays
    // byte for byte as it was.
    EXPECT_EQ(veltamor_make_key_file(keys.c_str(), "martin", testsupport::CurrentYear(), 4096),
              VELTAMOR_E_OTHER);
    EXPECT_EQ(testsupport::ReadFile(path), before);

    char *sealed = nullptr;
    // The length out pointer may be nullptr; 12 is the byte count of the text, eleven characters
    // and its "\n".
    ASSERT_EQ(veltamor_seal_text("pour martin\n", 12, "martin", keys.c_str(), nullptr, nullptr,
                                 nullptr, nullptr, &sealed, nullptr),
              VELTAMOR_OK);
    Owned<char> owner(sealed);
    const OpenedText opened = OpenText(sealed, keys);
    ASSERT_EQ(opened.code, VELTAMOR_OK);
    // A text sealed with the new key file opens with the same key folder.
    EXPECT_STREQ(opened.text.get(), "pour martin\n");
}

}  // namespace
