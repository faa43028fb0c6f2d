// The armour object over the text subsystem's streaming armour.
#include "compat/TypBinASCII.h"

#include <cstring>

#include "compat/TypUtils.h"

namespace {

// Copies decoded bytes into a block reserved at their final size.
class BlockSink : public veltamor::ByteSink {
  public:
    explicit BlockSink(unsigned char *block) : at_(block) {}
    int32_t Take(unsigned char *bytes, size_t count) override {
        std::memcpy(at_, bytes, count);
        at_ += count;
        return kNoErr;
    }

  private:
    unsigned char *at_;
};

}  // namespace

// Keeps `utils` without owning it (Kill leaves it alone); until it is set, both conversions refuse
// with kOtherErr.
int32_t TypBinASCII::InitCreate(TypUtils *utils) {
    utils_ = utils;
    return kNoErr;
}

int32_t TypBinASCII::Kill() {
    return kNoErr;
}

int32_t TypBinASCII::BinToASCII(const unsigned char *data, uint32_t length, unsigned char **out,
                                uint32_t *outLength) {
    // The out-parameters are put in their failure state before any other check, so every later
    // failure leaves them null and 0.
    if (out == nullptr || outLength == nullptr) return kOtherErr;
    *out = nullptr;
    *outLength = 0;
    if (utils_ == nullptr || (data == nullptr && length > 0)) return kOtherErr;

    // The zeroed array stays NUL-terminated: a line end longer than kMaxLineEnd is cut to that
    // length.
    char eol[veltamor::armour::kMaxLineEnd + 1] = {};
    std::strncpy(eol, utils_->GetEOLCar(), veltamor::armour::kMaxLineEnd);
    veltamor::armour::Encoder encoder(length, eol);
    const uint64_t t = encoder.armouredLength();
    // MyNewPtr takes a 32-bit size, so a longer armour is refused as kMemErr.
    if (t > UINT32_MAX) return kMemErr;
    // The block comes filled with spaces, which is what the fill at the end is.
    unsigned char *block = utils_->MyNewPtr(static_cast<uint32_t>(t));
    if (block == nullptr) return kMemErr;
    size_t at = encoder.Put(data, length, block);
    at += encoder.Finish(block + at);
    // Put and Finish return the bytes they wrote; the encoder's fill after them is set to spaces.
    std::memset(block + at, ' ', static_cast<size_t>(encoder.fill()));
    *out = block;
    *outLength = static_cast<uint32_t>(t);
    return kNoErr;
}

int32_t TypBinASCII::ASCIIToBin(const unsigned char *text, uint32_t length, unsigned char **out,
                                uint32_t *outLength) {
    if (out == nullptr || outLength == nullptr) return kOtherErr;
    *out = nullptr;
    *outLength = 0;
    if (utils_ == nullptr) return kOtherErr;
    // A null text with valid out-parameters gives kPbErr, unlike the kOtherErr of a missing
    // utility object.
    if (text == nullptr) return kPbErr;
    // The byte count is checked against the text before its block is reserved.
    uint64_t l = 0;
    const int32_t measured = veltamor::armour::MeasureArmour(text, length, &l);
    if (measured != kNoErr) return measured;
    // Three bytes beyond the measured length; the release below passes the same size.
    unsigned char *block = utils_->MyNewPtr(static_cast<uint32_t>(l) + 3);
    if (block == nullptr) return kMemErr;
    BlockSink sink(block);
    veltamor::armour::Decoder decoder(sink);
    decoder.Feed(text, length);
    const int32_t status = decoder.Finish();
    // A CRC mismatch still hands out the decoded block and its length, returning kCRCErr; any
    // other failure releases the block.
    if (status != kNoErr && status != kCRCErr) {
        utils_->MyDisposeptr(&block, static_cast<uint32_t>(l) + 3);
        return status;
    }
    *out = block;
    *outLength = static_cast<uint32_t>(l);
    return status;
}
