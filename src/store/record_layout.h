// The recording's file formats: the two file headers, the index records (one layout per version), the
// frame record with its frame header and optional leading block, the side file and the name rules that
// find the index and the side file from the data file. Every multi-byte field is little-endian and is
// read and written through platform/byte_order.h. The reader (record_file.cpp) and the clip writer
// (clip_writer.cpp) both use these definitions; nothing outside the store includes this header.
#pragma once

#include "platform/byte_order.h"
#include "platform/types.h"
#include "store/record_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace record_layout {

// The 32-byte header that starts both the data file and the index file. The two files belong together
// when both carry the same identifier and the same pairing number.
struct FileHeader {
    static constexpr size_t kMagic = 0;         // u32: kDataMagic or kIndexMagic (or 0, see kVersion)
    static constexpr size_t kVersion = 4;       // u32: 256 or 512, the index record layout; a zero magic
                                                // is accepted with 512 only
    static constexpr size_t kIdentifier = 8;    // kRecordIdentifierSize bytes naming the recording
    static constexpr size_t kPairing = 24;      // i32: the same positive number in both headers
    static constexpr size_t kRecordCount = 28;  // u32, index file only: the number of index records
    static constexpr size_t kSize = kRecordHeaderSize;
};
static_assert(FileHeader::kIdentifier + kRecordIdentifierSize <= FileHeader::kPairing);
inline constexpr uint32_t kDataMagic = 0x4B444244;   // "DBDK"
inline constexpr uint32_t kIndexMagic = 0x4B444249;  // "IBDK"

// The index file holds fixed-size records after its header and the recorder's own tables, one per frame
// record of the data file. Both versions carry the fields below; their places differ. A record's
// sequence number counts from 1 (0 marks an empty record), and the record with number n lies at
// nFirstRecord + (n - 1) * nRecordSize.
struct IndexLayout {
    int64_t nFirstRecord;  // file position of record 1
    size_t nRecordSize;
    size_t nSequence;      // u32
    size_t nDataOffset;    // u32: where the frame record starts in the data file
    size_t nLength;        // u32: the frame record's size
    size_t nChannel;       // u8: 0..15; larger values name no channel
    size_t nSubSecond;     // u8: the frame's number within its second
    size_t nKeyFlag;       // u8: 1 = key frame

    constexpr int64_t PositionOf(uint32_t dwSequence) const
    {
        return nFirstRecord + (static_cast<int64_t>(dwSequence) - 1) * static_cast<int64_t>(nRecordSize);
    }
};

inline constexpr IndexLayout kIndex256 = {.nFirstRecord = 1080, .nRecordSize = 40, .nSequence = 0, .nDataOffset = 4,
                                          .nLength = 8, .nChannel = 16, .nSubSecond = 17, .nKeyFlag = 34};
// The fields only version 256 has.
struct Index256 {
    static constexpr size_t kTime = 12;  // u32: the frame's calendar time
};

inline constexpr IndexLayout kIndex512 = {.nFirstRecord = 1116, .nRecordSize = 60, .nSequence = 0, .nDataOffset = 40,
                                          .nLength = 44, .nChannel = 7, .nSubSecond = 51, .nKeyFlag = 50};
// The fields only version 512 has. Its time is counted in the recorder's zone from day zero: the
// calendar time is local midnight of day zero + 86400 * day + time of day / 100 - 60 * bias, with the
// recorder's bias in minutes (from the side file); the hundredths are dropped.
struct Index512 {
    static constexpr int kDayZeroYear = 1974, kDayZeroMonth = 10, kDayZeroDay = 1;
    static constexpr size_t kDay = 4;           // u16: days since day zero
    static constexpr size_t kTimeOfDay = 8;     // u32: hundredths of a second since the day's start
    static constexpr size_t kLeadingFlag = 37;  // u8: kHasLeadingBlock = the frame record starts with a
                                                // leading block
    static constexpr size_t kLeadingCode = 53;  // u8: the leading block's size code
    static constexpr int kHasLeadingBlock = 16;
};

// The layout of a version (256, else 512).
constexpr const IndexLayout& IndexLayoutOf(int nVersion)
{
    return nVersion == 256 ? kIndex256 : kIndex512;
}

inline constexpr size_t kLargestRecordSize = std::max(kIndex256.nRecordSize, kIndex512.nRecordSize);
static_assert(kLargestRecordSize <= kIndexRecordCapacity, "StoredFrame holds any index record");

constexpr bool FieldsFit(const IndexLayout& l)
{
    return l.nSequence + 4 <= l.nRecordSize && l.nDataOffset + 4 <= l.nRecordSize && l.nLength + 4 <= l.nRecordSize &&
           l.nChannel < l.nRecordSize && l.nSubSecond < l.nRecordSize && l.nKeyFlag < l.nRecordSize;
}
static_assert(FieldsFit(kIndex256) && Index256::kTime + 4 <= kIndex256.nRecordSize);
static_assert(FieldsFit(kIndex512) && Index512::kTimeOfDay + 4 <= kIndex512.nRecordSize &&
              Index512::kLeadingCode < kIndex512.nRecordSize);
static_assert(FileHeader::kSize <= kIndex256.nFirstRecord && FileHeader::kSize <= kIndex512.nFirstRecord);

// One index record read through its version's layout.
struct IndexRecord {
    const BYTE* p;
    const IndexLayout& layout;

    uint32_t Sequence() const { return platform::LoadLe32(p + layout.nSequence); }
    uint32_t DataOffset() const { return platform::LoadLe32(p + layout.nDataOffset); }
    uint32_t Length() const { return platform::LoadLe32(p + layout.nLength); }
    int Channel() const { return p[layout.nChannel]; }
    int SubSecond() const { return p[layout.nSubSecond]; }
    bool IsKey() const { return p[layout.nKeyFlag] == 1; }
};

// A frame record in the data file: an optional leading block (version 512, see LeadingBlockSize), the
// frame header, then the payload.
struct FrameHeader {
    static constexpr size_t kFrameSize = 0;   // u32: payload bytes + kSizeBesidesPayload
    static constexpr size_t kFrameType = 12;  // u32: 1 = key frame
    static constexpr size_t kBlocks = 16;     // u32: changed-block numbers at the start of the payload
    static constexpr size_t kWidth = 28;      // u32
    static constexpr size_t kHeight = 32;     // u32
    static constexpr size_t kSize = kFrameHeaderSize;
    static constexpr uint32_t kSizeBesidesPayload = 32;
    static constexpr uint32_t kMaxFrameSize = 65535;
};
static_assert(FrameHeader::kHeight + 4 <= FrameHeader::kSize);

// The leading block's size for its size code; 0 for the codes whose block is found by a scan.
constexpr size_t LeadingBlockSize(int nCode)
{
    switch (nCode) {
    case 1:
    case 2:
        return 300;
    case 3:
    case 4:
        return 1200;
    case 5:
    case 7:
        return 2400;
    default:
        return 0;
    }
}

// The side file "ksinfo.kif": the recorder's time-zone bias for the recording its key names.
struct SideFile {
    static constexpr size_t kKey = 0;    // kRecordIdentifierSize bytes: the recording identifier, or
                                         // all zero for any recording
    static constexpr size_t kBias = 52;  // i32: minutes
    static constexpr size_t kSize = 68;
};
static_assert(SideFile::kKey + kRecordIdentifierSize <= SideFile::kBias && SideFile::kBias + 4 <= SideFile::kSize);

// The index file's path: the data file's path with its last three characters replaced by "vkx".
inline std::string IndexPathFor(const std::string& dataPath)
{
    size_t keep = dataPath.size() >= 3 ? dataPath.size() - 3 : 0;
    return dataPath.substr(0, keep) + "vkx";
}

// The side file beside the index: the index path cut after its last '/', then "ksinfo.kif".
inline std::string SideFilePathFor(const std::string& indexPath)
{
    size_t slash = indexPath.rfind('/');
    return (slash == std::string::npos ? std::string() : indexPath.substr(0, slash + 1)) + "ksinfo.kif";
}

}  // namespace record_layout
