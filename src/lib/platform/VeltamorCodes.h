// Result codes, format numbers and sizes shared by every part of Veltamor.
//
// Every operation returns a signed 32-bit result code: 0 (kNoErr) is success and every
// failure is negative. A code is produced where the failure happens and passed up unchanged.
// Several names share one value on purpose (kPbErr/kFrameTooShort, kHdlNil/
// kNonVeltamoredAttachement, kEncapsulationFailed/kDEJATRANSITE): stored files and callers
// rely on the values, so they stay as they are.
#ifndef VELTAMOR_PLATFORM_VELTAMORCODES_H
#define VELTAMOR_PLATFORM_VELTAMORCODES_H

#include <cstdint>

// Result codes.
constexpr int32_t kNoErr = 0;
constexpr int32_t kOtherErr = -1;
constexpr int32_t kFileClosed = -2;
constexpr int32_t kCRCErr = -3;
constexpr int32_t kPbErr = -4;
constexpr int32_t kFrameTooShort = -4;
constexpr int32_t KeyNotFoundErr = -5;
constexpr int32_t kBadKeyHeader = -6;
constexpr int32_t kMemErr = -7;
constexpr int32_t kOffsetOutOfRangeErr = -8;
constexpr int32_t kFrameTooLong = -9;
constexpr int32_t kAttachmentToBig = -10;
constexpr int32_t kHdlNil = -11;
constexpr int32_t kNonVeltamoredAttachement = -11;
constexpr int32_t kEncapsulationFailed = -12;
constexpr int32_t kDEJATRANSITE = -12;
constexpr int32_t kErrFileCantBeCreated = -13;
constexpr int32_t kErrLZOCompress = -14;
constexpr int32_t kErrLZOInit = -15;
constexpr int32_t kFormatNonDisponible = -16;
constexpr int32_t kFNFErr = -43;

// Version, formats and sizes.
constexpr int32_t kVersion = 1;                // first field of every valid key header
constexpr int32_t kLenMaxID = 32;              // identifier field of the key header
constexpr int32_t kLenMaxName = 40;            // name field of the key header
constexpr int32_t kNbLongReserve = 31;         // reserved 32-bit words closing the key header
constexpr int32_t kformatnoncompresse = 1;     // container entries stored as they are
constexpr int32_t kformatLZOcompresse = 2;     // container entries stored LZO1X-compressed
constexpr int32_t ksizeofTypInfo = 48;         // stored size of a container information record
constexpr int32_t knbmaxpj = 1000;             // entry slots of a container
constexpr int32_t klenmaxdest = 10000;         // recipient field of a container
constexpr int32_t kLZOMacDataSize = 32000000;  // decompression capacity per container entry
constexpr int32_t kveltsizemaxpj = 20000000;   // largest attached file (not enforced)
constexpr int32_t maxfilenamelen = 32;         // defined, unused
constexpr int32_t debug = 0;                   // no diagnostic printing on failure

// Size of the key header at the start of every key file and encrypted block.
constexpr uint32_t kKeyHeaderSize = 224;

// A short readable name for a result code, for messages ("KeyNotFoundErr"). Codes that share
// a value give both names ("kPbErr/kFrameTooShort"). Unknown codes give "unknown".
const char *VeltamorCodeName(int32_t code);

// A few words on what a result code means, for messages ("key file not found").
const char *VeltamorCodeMeaning(int32_t code);

#endif
