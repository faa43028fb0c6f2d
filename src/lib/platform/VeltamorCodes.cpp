/*
 * Gives each result code a short printable name and meaning by scanning one fixed table. Codes
 * that share a value have a single row whose name joins both names. A code not in the table gets a
 * fixed fallback text.
 */
#include "platform/VeltamorCodes.h"

namespace {

struct CodeText {
    int32_t code;
    const char *name;
    const char *meaning;
};

// Each value appears once, so a lookup cannot hit a second row carrying only one of a pair of
// shared names.
constexpr CodeText kCodeTexts[] = {
    {kNoErr, "kNoErr", "success"},
    {kOtherErr, "kOtherErr", "file or object failure"},
    {kFileClosed, "kFileClosed", "file not open"},
    {kCRCErr, "kCRCErr", "armour check value does not match"},
    {kPbErr, "kPbErr/kFrameTooShort", "armour missing or damaged, or block too short"},
    {KeyNotFoundErr, "KeyNotFoundErr", "key file not found"},
    {kBadKeyHeader, "kBadKeyHeader", "bad key header"},
    {kMemErr, "kMemErr", "out of memory"},
    {kOffsetOutOfRangeErr, "kOffsetOutOfRangeErr", "key position out of range"},
    {kFrameTooLong, "kFrameTooLong", "block too long"},
    {kAttachmentToBig, "kAttachmentToBig", "attachment too big"},
    {kHdlNil, "kHdlNil/kNonVeltamoredAttachement", "not a sealed attachment"},
    {kEncapsulationFailed, "kEncapsulationFailed/kDEJATRANSITE", "encapsulation failed"},
    {kErrFileCantBeCreated, "kErrFileCantBeCreated", "file cannot be created"},
    {kErrLZOCompress, "kErrLZOCompress", "LZO compression or decompression failed"},
    {kErrLZOInit, "kErrLZOInit", "LZO initialisation failed"},
    {kFormatNonDisponible, "kFormatNonDisponible", "format not available"},
    {kFNFErr, "kFNFErr", "key file missing"},
};

// A linear scan over the table; the first row with a matching value wins, and null when none
// matches.
const CodeText *Find(int32_t code) {
    for (const CodeText &c : kCodeTexts) {
        if (c.code == code) return &c;
    }
    return nullptr;
}

}  // namespace

// Both lookups return static strings. An unknown code gives a fallback text, never null.
const char *VeltamorCodeName(int32_t code) {
    const CodeText *c = Find(code);
    return c ? c->name : "unknown";
}

const char *VeltamorCodeMeaning(int32_t code) {
    const CodeText *c = Find(code);
    return c ? c->meaning : "unknown failure";
}
