// Threads sealing and opening at once, each on its own files with its own key folder, through
// the C drivers (text and binary, files and memory), the prefixed C API (text in memory) and
// the attachment container: every round trip gives back its bytes. Built with ThreadSanitizer
// as well (VELTAMOR_TSAN), where any state the library shared between the threads would be a
// reported race.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compat/TypPieceJointe.h"
#include "compat/TypUtilsUnix.h"
#include "support/TestSupport.h"
#include "veltamor.h"

namespace {

using testsupport::Bytes;

constexpr int kThreads = 4;
constexpr int kRounds = 3;
// Room for every sealing of the test: a key file seals each of its bytes once only.
constexpr size_t kKeyBytes = 12 << 20;

// Local text of about `length` bytes: lines of accented letters, different for every seed.
std::string LocalText(size_t length, int seed) {
    std::string text;
    for (int line = 0; text.size() < length; ++line) {
        text += "Ligne " + std::to_string(seed) + "." + std::to_string(line) +
                " : l'\xE9t\xE9 \xE0 la ch\xE2teau, \xE7"
                "a va tr\xE8s bien.\n";
    }
    return text;
}

// One thread's work: its own folder and key files, made in the test's thread; Run() in its
// own thread notes what went wrong, which the test's thread checks.
class Worker {
  public:
    explicit Worker(int index) : index_(index), keys_(dir_ / "keys/") {
        ::mkdir(keys_.c_str(), 0700);
        ::mkdir((keys_ + "Clefs").c_str(), 0700);
        const std::string year = testsupport::CurrentYearText();
        const struct {
            const char *name;
            uint32_t seed;
        } files[] = {{"Master", 1}, {"dupont", 2}};
        for (const auto &file : files) {
            testsupport::KeyFields fields;
            fields.name = file.name;
            fields.year = testsupport::CurrentYear();
            testsupport::WriteKeyFile(keys_ + "Clefs/" + file.name + "." + year, fields,
                                      testsupport::PatternBytes(kKeyBytes, file.seed + 10 * index));
        }
    }

    void Run() {
        for (int round = 0; round < kRounds; ++round) {
            const int seed = 100 * index_ + round;
            // Text over 256 KiB and binary data over twice that: several pieces of the streams.
            const std::string text = LocalText(270000 + 1000 * seed, seed);
            const Bytes data = testsupport::PatternBytes(530000 + 77 * seed, seed);
            TextFile(text);
            BinaryFile(data);
            TextInMemory(text);
            BinaryInMemory(data);
            Container(text, data);
        }
    }

    const std::vector<std::string> &failures() const { return failures_; }
    int index() const { return index_; }

  private:
    void Expect(bool holds, const char *what) {
        if (!holds) failures_.push_back(what);
    }

    void TextFile(const std::string &text) {
        const std::string mail = dir_ / "mail.txt", sealed = dir_ / "mail.vlt";
        testsupport::WriteText(mail, text);
        Expect(crypter3(mail.c_str(), sealed.c_str(), "dupont", keys_.c_str(), "a", "b", "c", 0) ==
                   kNoErr,
               "crypter3");
        Expect(decrypter2(sealed.c_str(), keys_.c_str(), 0) == kNoErr, "decrypter2");
        Expect(testsupport::ReadText(sealed + ".txt") == text, "text file round trip");
    }

    void BinaryFile(const Bytes &data) {
        const std::string photo = dir_ / "photo", sealed = dir_ / "photo.vlb";
        testsupport::WriteFile(photo, data);
        Expect(crypterbinaire2(photo.c_str(), sealed.c_str(), "dupont", keys_.c_str(), 0) == kNoErr,
               "crypterbinaire2");
        std::remove(photo.c_str());
        Expect(decrypterbinaire(sealed.c_str(), keys_.c_str(), 0) == kNoErr, "decrypterbinaire");
        Expect(testsupport::ReadFile(photo) == data, "binary file round trip");
    }

    void TextInMemory(const std::string &text) {
        char *sealed = nullptr, *body = nullptr, *params = nullptr;
        Expect(crypterMem3(text.c_str(), &sealed, "dupont", keys_.c_str(), "a", "b", "c", "#P#") ==
                   kNoErr,
               "crypterMem3");
        Expect(sealed != nullptr && decrypterMem3(sealed, &body, keys_.c_str(), &params) == kNoErr,
               "decrypterMem3");
        Expect(body != nullptr && body == text, "text in memory round trip");
        Expect(params != nullptr && std::strcmp(params, "#DESTBEGIN#a,b,c#DESTEND##P#") == 0,
               "parameters in memory round trip");
        for (char *block : {sealed, body, params}) std::free(block);
        TextThroughTheApi(text);
    }

    // The same through the prefixed calls, with a tag.
    void TextThroughTheApi(const std::string &text) {
        char *sealed = nullptr, *body = nullptr;
        size_t sealedLength = 0, bodyLength = 0;
        int authenticated = 0;
        Expect(veltamor_seal_text(text.data(), text.size(), "dupont", keys_.c_str(), "a", nullptr,
                                  nullptr, nullptr, &sealed, &sealedLength) == VELTAMOR_OK,
               "veltamor_seal_text");
        Expect(sealed != nullptr &&
                   veltamor_open_text(sealed, sealedLength, keys_.c_str(), &body, &bodyLength,
                                      nullptr, nullptr, &authenticated) == VELTAMOR_OK,
               "veltamor_open_text");
        Expect(body != nullptr && std::string(body, bodyLength) == text && authenticated == 1,
               "text through the API round trip");
        std::free(sealed);
        std::free(body);
    }

    void BinaryInMemory(const Bytes &data) {
        Bytes input = data;
        unsigned char *sealed = nullptr, *opened = nullptr;
        unsigned long sealedLength = 0, openedLength = 0;
        Expect(crypterbinaireMem2(input.data(), input.size(), &sealed, &sealedLength, "dupont",
                                  keys_.c_str(), 0) == kNoErr &&
                   sealedLength == data.size() + 448,
               "crypterbinaireMem2");
        Expect(sealed != nullptr && decrypterbinaireMem2(sealed, sealedLength, &opened,
                                                         &openedLength, keys_.c_str(), 0) == kNoErr,
               "decrypterbinaireMem2");
        Expect(opened != nullptr && Bytes(opened, opened + openedLength) == data,
               "binary in memory round trip");
        std::free(sealed);
        std::free(opened);
    }

    // Both inputs packed into one LZO container and loaded back.
    void Container(const std::string &text, const Bytes &data) {
        TypUtilsUnix utils;
        utils.InitCreate(nullptr);
        const Bytes entries[] = {testsupport::ToBytes(text), data};
        auto packer = std::make_unique<TypPieceJointe>();
        packer->InitCreate2(&utils, kformatLZOcompresse);
        for (const Bytes &entry : entries) {
            unsigned char *block = utils.MyNewPtr(static_cast<uint32_t>(entry.size()));
            std::memcpy(block, entry.data(), entry.size());
            TypInfo info{};
            Expect(packer->AddBlock(&info, block, static_cast<int32_t>(entry.size()), "entry") ==
                       kNoErr,
                   "AddBlock");
        }
        unsigned char *stored = nullptr;
        int32_t storedLength = 0;
        Expect(packer->GetStruct(&stored, &storedLength) == kNoErr, "GetStruct");
        packer->Kill();
        auto loader = std::make_unique<TypPieceJointe>();
        loader->InitCreate(&utils);
        Expect(loader->LoadStruct(stored, storedLength) == kNoErr && loader->GetNbFiles() == 2,
               "LoadStruct");
        for (int32_t i = 0; i < loader->GetNbFiles(); ++i) {
            unsigned char *bytes = nullptr;
            int32_t length = 0;
            loader->GetDataN(i, &bytes, &length);
            Expect(Bytes(bytes, bytes + length) == entries[i], "container round trip");
        }
        loader->Kill();
        utils.MyDisposeptr(&stored, static_cast<uint32_t>(storedLength));
    }

    int index_;
    testsupport::TempDir dir_;
    std::string keys_;
    std::vector<std::string> failures_;
};

TEST(Threads, SealAndOpenDifferentFilesAtOnce) {
    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < kThreads; ++i) workers.push_back(std::make_unique<Worker>(i));
    // The threads wait for one another, so that their work overlaps.
    std::promise<void> start;
    const std::shared_future<void> started = start.get_future().share();
    std::vector<std::thread> threads;
    for (const auto &worker : workers) {
        threads.emplace_back([&worker, started] {
            started.wait();
            worker->Run();
        });
    }
    start.set_value();
    for (std::thread &thread : threads) thread.join();
    for (const auto &worker : workers) {
        EXPECT_TRUE(worker->failures().empty())
            << "thread " << worker->index() << ": " << worker->failures().front() << " and "
            << worker->failures().size() - 1 << " more";
    }
}

}  // namespace
