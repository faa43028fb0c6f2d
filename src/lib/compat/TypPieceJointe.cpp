// The attachment container: building entries, serialising them into a stored block and
// reading a stored block back, with LZO1X-1 compression in format 2.
#include "compat/TypPieceJointe.h"

#include <cstring>
#include <initializer_list>

#include "container/Lzo.h"
#include "platform/SecureBuffer.h"

namespace {

namespace format = veltamor::container;
namespace lzo = veltamor::container::lzo;

constexpr int32_t kSignatureLength = format::kSignatureLength;

// Copies at most `fieldSize` - 1 characters of `text` into `field` and ends it with a NUL.
void CopyText(const char *text, char *field, size_t fieldSize) {
    const size_t n = text == nullptr ? 0 : strnlen(text, fieldSize - 1);
    if (n > 0) std::memcpy(field, text, n);
    field[n] = '\0';
}

// Compresses `length` bytes of `data` with LZO1X-1 into a new block, through a work area of
// its own (wiped when it goes): containers packed in several threads share nothing.
int32_t Compress(TypUtils &utils, const unsigned char *data, int32_t length, unsigned char **packed,
                 int32_t *packedLength) {
    if (!lzo::Ready()) return kErrLZOInit;
    const uint64_t capacity = lzo::PackedCapacity(static_cast<uint64_t>(length));
    if (capacity > UINT32_MAX) return kMemErr;
    veltamor::SecureBuffer work = veltamor::SecureBuffer::Allocate(lzo::kCompressWork);
    if (!work.ok()) return kMemErr;
    unsigned char *out = utils.MyNewPtr(static_cast<uint32_t>(capacity));
    if (out == nullptr) return kMemErr;
    size_t outLength = 0;
    const int32_t rc =
        lzo::Compress(data, static_cast<size_t>(length), out, &outLength, work.data());
    if (rc != kNoErr || outLength > INT32_MAX) {
        utils.MyDisposeptr(&out, static_cast<uint32_t>(capacity));
        return rc != kNoErr ? rc : kMemErr;
    }
    // The entry keeps a block of the packed length only: the worst-case block goes back at
    // once, and its pages serve the next entry rather than staying mostly unused.
    unsigned char *exact = utils.MyNewPtr(static_cast<uint32_t>(outLength));
    if (exact != nullptr) utils.MyBlockMove(out, exact, static_cast<uint32_t>(outLength));
    utils.MyDisposeptr(&out, static_cast<uint32_t>(capacity));
    if (exact == nullptr) return kMemErr;
    *packed = exact;
    *packedLength = static_cast<int32_t>(outLength);
    return kNoErr;
}

}  // namespace

// Reads a stored block front to back through MyExtractFromPtr; a read that does not fit
// wholly in what is left of the block reads nothing and fails.
class TypPieceJointe::Cursor {
  public:
    Cursor(TypUtils &utils, const unsigned char *block, int32_t length, int32_t position)
        : utils_(utils), block_(block), length_(length), position_(position) {}

    bool Read(void *destination, int32_t count) {
        const int32_t before = position_;
        utils_.MyExtractFromPtr(block_, length_, static_cast<unsigned char *>(destination), count,
                                &position_);
        return position_ - before == count;
    }

    bool ReadInt(int32_t *value) {
        int32_t stored = 0;
        if (!Read(&stored, sizeof stored)) return false;
        utils_.swaplong(&stored);
        *value = stored;
        return true;
    }

    // True when a field of `count` bytes lies wholly in what is left of the block.
    bool Holds(int32_t count) const { return count >= 0 && count <= length_ - position_; }
    // The bytes at the reading position.
    const unsigned char *At() const { return block_ + position_; }
    bool Skip(int32_t count) { return Read(nullptr, count); }

    // Reads a field of `count` bytes into a new block of count + `extra` bytes. kPbErr when
    // the count is negative or runs past the block (nothing is allocated then), kMemErr when
    // the block cannot be obtained.
    int32_t ReadNew(int32_t count, int32_t extra, unsigned char **out) {
        if (!Holds(count)) return kPbErr;
        unsigned char *block = utils_.MyNewPtr(static_cast<uint32_t>(count) + extra);
        if (block == nullptr) return kMemErr;
        Read(block, count);
        *out = block;
        return kNoErr;
    }

  private:
    TypUtils &utils_;
    const unsigned char *block_;
    int32_t length_;
    int32_t position_;
};

int32_t TypPieceJointe::InitCreate(TypUtils *utils) {
    if (count_ > 0) Kill();
    utils_ = utils;
    format_ = kformatnoncompresse;
    std::memset(expediteur_, 0, sizeof expediteur_);
    count_ = 0;
    return kNoErr;
}

int32_t TypPieceJointe::InitCreate2(TypUtils *utils, int32_t format) {
    const int32_t result = InitCreate(utils);
    if (result == kNoErr) format_ = format;
    return result;
}

TypPieceJointe::~TypPieceJointe() {
    if (count_ > 0 && utils_ != nullptr) TypPieceJointe::Kill();
}

void TypPieceJointe::SetExpediteur(const char *text) {
    // The whole field is stored: what follows the NUL stays zero.
    std::memset(expediteur_, 0, sizeof expediteur_);
    CopyText(text, expediteur_, sizeof expediteur_);
}

void TypPieceJointe::GetExpediteur(char *buffer) {
    std::strcpy(buffer, expediteur_);
}

void TypPieceJointe::SetDestinataire(const char *text) {
    CopyText(text, destinataire_, sizeof destinataire_);
}

int32_t TypPieceJointe::AddBlock(TypInfo *info, unsigned char *data, int32_t length,
                                 const char *name) {
    if (utils_ == nullptr) return kOtherErr;
    if (count_ >= knbmaxpj) return kPbErr;
    if (info == nullptr || name == nullptr || length < 0 || (data == nullptr && length > 0)) {
        return kPbErr;
    }
    const bool packed = format_ == kformatLZOcompresse;
    // Stored as is, the record's length says how many data bytes GetStruct writes.
    if (!packed && info->storedLength != length) return kPbErr;
    const size_t nameLength = std::strlen(name);
    if (nameLength >= INT32_MAX) return kPbErr;

    unsigned char *nameBlock = utils_->MyNewPtr(static_cast<uint32_t>(nameLength) + 1);
    if (nameBlock == nullptr) return kMemErr;
    std::memcpy(nameBlock, name, nameLength + 1);

    unsigned char *entryData = data;
    int32_t entryLength = length;
    if (packed) {
        const int32_t result = Compress(*utils_, data, length, &entryData, &entryLength);
        if (result != kNoErr) {
            utils_->MyDisposeptr(&nameBlock, static_cast<uint32_t>(nameLength) + 1);
            return result;
        }
        info->storedLength = entryLength;
        if (data != nullptr) utils_->MyDisposeptr(&data, static_cast<uint32_t>(length));
    }
    infos_[count_] = *info;
    names_[count_] = nameBlock;
    data_[count_] = entryData;
    lengths_[count_] = entryLength;
    ++count_;
    return kNoErr;
}

bool TypPieceJointe::Serialise(unsigned char *destination, int32_t *position, int32_t write) {
    bool fits = true;
    auto append = [&](const void *source, int64_t count) {
        if (!fits || count > INT32_MAX - *position) {
            fits = false;
            return;
        }
        utils_->MyAppendToPtr(static_cast<const unsigned char *>(source),
                              static_cast<int32_t>(count), destination, position, write);
    };
    auto appendInt = [&](int32_t value) {
        utils_->swaplong(&value);
        append(&value, sizeof value);
    };

    append(format::kSignature, kSignatureLength);
    appendInt(format_);
    append(expediteur_, sizeof expediteur_);
    const auto recipientLength = static_cast<int32_t>(strnlen(destinataire_, kLenMaxDestinataire));
    appendInt(recipientLength);
    append(destinataire_, recipientLength);
    appendInt(count_);
    for (int32_t i = 0; i < count_; ++i) {
        unsigned char buffer[ksizeofTypInfo];
        format::StoreRecord(infos_[i], buffer);
        append(buffer, sizeof buffer);
        const auto nameLength =
            static_cast<int32_t>(std::strlen(reinterpret_cast<char *>(names_[i])));
        appendInt(nameLength);
        append(names_[i], nameLength);
        append(data_[i], infos_[i].storedLength);
    }
    appendInt(0);
    return fits;
}

int32_t TypPieceJointe::GetStruct(unsigned char **block, int32_t *length) {
    *block = nullptr;
    if (utils_ == nullptr) return kOtherErr;
    int32_t total = 0;
    if (!Serialise(nullptr, &total, 0)) return kMemErr;
    unsigned char *out = utils_->MyNewPtr(static_cast<uint32_t>(total));
    if (out == nullptr) return kMemErr;
    int32_t position = 0;
    Serialise(out, &position, 1);
    *block = out;
    *length = position;
    return kNoErr;
}

int32_t TypPieceJointe::LoadStruct(const unsigned char *block, int32_t length) {
    if (utils_ == nullptr) return kOtherErr;
    if (count_ > 0) Kill();
    if (block == nullptr || length < 0) return kNoErr;
    const int32_t at = format::FindSignature(block, static_cast<uint64_t>(length));
    if (at < 0) return kNoErr;

    Cursor in(*utils_, block, length, at + kSignatureLength);
    if (!in.ReadInt(&format_)) return kPbErr;
    if (!in.Read(expediteur_, sizeof expediteur_)) return kPbErr;
    expediteur_[sizeof expediteur_ - 1] = '\0';
    int32_t recipientLength = 0;
    if (!in.ReadInt(&recipientLength)) return kPbErr;
    if (recipientLength > kLenMaxDestinataire) return kNoErr;
    if (recipientLength < 0 || !in.Read(destinataire_, recipientLength)) return kPbErr;
    destinataire_[recipientLength] = '\0';
    int32_t entries = 0;
    if (!in.ReadInt(&entries)) return kPbErr;
    if (entries < 0 || entries > knbmaxpj) return kPbErr;
    return LoadEntries(in, entries);
}

int32_t TypPieceJointe::LoadEntries(Cursor &in, int32_t entries) {
    int32_t result = kNoErr;
    WorkArea work;
    for (int32_t i = 0; i < entries; ++i) {
        unsigned char buffer[ksizeofTypInfo];
        int32_t nameLength = 0;
        if (!in.Read(buffer, sizeof buffer) || !in.ReadInt(&nameLength)) {
            result = kPbErr;
            break;
        }
        TypInfo info = format::LoadRecord(buffer);

        unsigned char *name = nullptr;
        int32_t step = in.ReadNew(nameLength, 1, &name);
        if (step != kNoErr) {
            result = step;
            break;
        }
        name[nameLength] = '\0';
        if (!in.Holds(info.storedLength)) {
            utils_->MyDisposeptr(&name, static_cast<uint32_t>(nameLength) + 1);
            result = kPbErr;
            break;
        }
        // A packed entry is unpacked straight from the block; only an entry that stays
        // packed gets a copy of its stored bytes.
        unsigned char *data = nullptr;
        int32_t dataLength = info.storedLength;
        int32_t unpacked = kNoErr;
        if (format_ == kformatLZOcompresse) {
            unpacked = Unpack(in.At(), info.storedLength, &work, &data, &dataLength);
        }
        if (data != nullptr) {
            in.Skip(info.storedLength);
        } else if ((step = in.ReadNew(info.storedLength, 0, &data)) != kNoErr) {
            utils_->MyDisposeptr(&name, static_cast<uint32_t>(nameLength) + 1);
            result = step;
            break;
        }
        info.storedLength = dataLength;
        infos_[i] = info;
        names_[i] = name;
        data_[i] = data;
        lengths_[i] = dataLength;
        count_ = i + 1;

        // An entry that does not unpack stays packed; the next one is still tried, and the
        // failure is what the reading reports unless a later one replaces it.
        if (unpacked == kNoErr) continue;
        result = unpacked;
        if (unpacked == kMemErr) break;
    }
    utils_->MyDisposeptr(&work.block, work.capacity);
    return result;
}

int32_t TypPieceJointe::Unpack(const unsigned char *packed, int32_t packedLength, WorkArea *work,
                               unsigned char **unpacked, int32_t *unpackedLength) {
    // The work block grows only when an entry needs more than it holds.
    auto block = [this, work](uint64_t capacity, size_t *size) -> unsigned char * {
        if (work->capacity < capacity) {
            utils_->MyDisposeptr(&work->block, work->capacity);
            work->capacity = 0;
            work->block = utils_->MyNewPtr(static_cast<uint32_t>(capacity));
            if (work->block == nullptr) return nullptr;
            work->capacity = static_cast<uint32_t>(capacity);
        }
        *size = work->capacity;
        return work->block;
    };
    const unsigned char *plain = nullptr;
    size_t length = 0;
    const int32_t result =
        lzo::Unpack(packed, static_cast<size_t>(packedLength), block, &plain, &length);
    if (result != kNoErr) return result;
    unsigned char *out = utils_->MyNewPtr(static_cast<uint32_t>(length));
    if (out == nullptr) return kMemErr;
    utils_->MyBlockMove(plain, out, static_cast<uint32_t>(length));
    *unpacked = out;
    *unpackedLength = static_cast<int32_t>(length);
    return kNoErr;
}

int32_t TypPieceJointe::Kill() {
    for (int32_t i = 0; i < count_; ++i) {
        utils_->MyDisposeptr(&names_[i], 0);
        if (data_[i] != nullptr)
            utils_->MyDisposeptr(&data_[i], static_cast<uint32_t>(lengths_[i]));
    }
    count_ = 0;
    return kNoErr;
}

int32_t TypPieceJointe::GetNbFiles() {
    return count_;
}

int32_t TypPieceJointe::GetDataN(int32_t index, unsigned char **data, int32_t *length) {
    if (!IsEntry(index)) return kOtherErr;
    *data = data_[index];
    *length = lengths_[index];
    return kNoErr;
}

int32_t TypPieceJointe::GetNameN(int32_t index, const char **name) const {
    if (!IsEntry(index)) return kOtherErr;
    *name = reinterpret_cast<const char *>(names_[index]);
    return kNoErr;
}

int32_t TypPieceJointe::GetInfoN(int32_t index, TypInfo *info) const {
    if (!IsEntry(index)) return kOtherErr;
    *info = infos_[index];
    return kNoErr;
}

void TypPieceJointe::InternalFillInfoFromBuffer(const unsigned char *buffer, TypInfo *info) {
    TypInfo record{};
    auto *bytes = reinterpret_cast<unsigned char *>(&record);
    for (const format::FieldPlace &f : format::kRecordFields) {
        utils_->MyBlockMove(buffer + f.offset, bytes + f.offset, f.size);
    }
    *info = record;
}

void TypPieceJointe::InternalFillBufferFromInfo(const TypInfo *info, unsigned char *buffer) {
    std::memset(buffer, 0, ksizeofTypInfo);
    const auto *bytes = reinterpret_cast<const unsigned char *>(info);
    for (const format::FieldPlace &f : format::kRecordFields) {
        utils_->MyBlockMove(bytes + f.offset, buffer + f.offset, f.size);
    }
}

void TypPieceJointe::SwapInfoBlock(TypInfo *info) {
    for (int16_t *field : {&info->field1, &info->field2, &info->field3, &info->field5,
                           &info->field6, &info->field7}) {
        utils_->swapshort(field);
    }
    for (int32_t *field : {&info->field4, &info->field8, &info->field9, &info->field10,
                           &info->field11, &info->field12, &info->storedLength, &info->field14}) {
        utils_->swaplong(field);
    }
}
