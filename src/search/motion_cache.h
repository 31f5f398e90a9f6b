// CMotionCache: what a motion search needs of every frame of a recording, made once by reading every
// frame header and block list (as SearchMotion reads them) and kept in a file of the user's cache
// folder, never beside or inside the recording. A search from the cache (SearchMotionCached) reads
// neither the data file nor the index file's records; it gives SearchMotion's result.
//
// Per channel, for each table entry of the channel in table order, the cache keeps what it is: a frame
// that cannot be read or whose block list is not usable (with why), a key frame, or a changed-block
// frame with its sub-second number, its picture size and its changed blocks as a bit per block, in
// segments of 16 columns (a block listed twice is one bit). Entries of no channel are not kept. Each
// frame's calendar second is the index table's, kept beside it.
//
// Channel by channel rather than in table order: a search walks each asked channel's frames alone,
// building its events as it goes, the channels on two threads. In table order, with the frames of all
// channels taken in turn and their events built afterwards in order, the search of the benchmark's hour
// of 16 channels took 4.8 ms; channel by channel 3.2 ms.
//
// Segments rather than whole rows: changed blocks come in clusters (a person, a car), and a row's 64
// columns took 9 bytes where the cluster's 16 take 4. The benchmark's cache went from 24 to 15 MB, and
// its loading and search, which wait on memory, from 7.4 to 6.0 ms.
//
// The file names the recording it belongs to: its identifier and pairing number, its index version and
// table entries, and the sizes and modification times of its data and index files (of a recording of
// several file pairs, their sizes added up and a hash of every pair's sizes and times); Load takes a file
// only when all of these match the open recording and the content's checksum (XXH3) is right, and says
// why not otherwise (a cache is then made again).
//
// File layout (every field little-endian): a header of kHeaderSize bytes (the Header offsets below),
// then the payload of kPayloadSize bytes: the picture sizes (u32 count, then i32 width and height
// each), the reasons (u32 count, then u16 length and the bytes each), the table's entries (u32), the
// heads of each channel (u32 count for each of the kRecordChannels channels, then the heads of
// channel 0, of channel 1, ..., kHeadSize bytes each: HeadField below), the segments (u32 count, then
// kSegmentSize bytes each: SegmentField below; each changed-block frame's where its head says).
//
// Threads: Build, Save and Load on one thread at a time; a built or loaded cache is read-only, and any
// number of searches may read it at once.
#pragma once

#include "platform/byte_order.h"
#include "platform/file.h"
#include "search/motion_search.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CMotionCache {
public:
    struct Header {
        static constexpr size_t kMagic = 0;          // 8 bytes: kMagicText
        static constexpr size_t kFormat = 8;         // u32: kFormatVersion
        static constexpr size_t kRecordingId = 12;   // kRecordIdentifierSize bytes
        static constexpr size_t kPairing = 28;       // i32
        static constexpr size_t kIndexVersion = 32;  // i32
        static constexpr size_t kEntries = 36;       // u32: the index table's entries
        static constexpr size_t kDataSize = 40;      // i64
        static constexpr size_t kDataTime = 48;      // i64: modification time, nanoseconds since the epoch
        static constexpr size_t kIndexSize = 56;     // i64
        static constexpr size_t kIndexTime = 64;     // i64
        static constexpr size_t kPayloadSize = 72;   // u64
        static constexpr size_t kChecksum = 80;      // u64: Checksum of the payload
        static constexpr size_t kSize = 88;
    };
    static constexpr char kMagicText[9] = "QVMOTION";
    // 1: the frames in table order; 2: channel by channel, in rows of 64 columns, the seconds taken from
    // the table. A file of another format is one made by another version of the program: made again,
    // not taken for damaged.
    static constexpr uint32_t kFormatVersion = 3;

    // A head: the frame's table entry and its calendar second as the table gives it, its kind, and for
    // kChanged its sub-second number, its picture size number and its segments (how many, and the first
    // one's number); for kDamaged the reason number in place of the size number.
    //
    // The second is the table's, kept here so that a search reads the heads and segments only: taken
    // from the table, whose entries of 16 channels lie side by side, it cost a third of the search.
    enum Kind : uint8_t { kDamaged = 1, kKey = 2, kChanged = 3 };
    struct HeadField {
        static constexpr size_t kEntry = 0;       // u32: the table index
        static constexpr size_t kTime = 4;        // i32: the entry's calendar second
        static constexpr size_t kKind = 8;        // u8: Kind
        static constexpr size_t kSubSecond = 9;   // u8
        static constexpr size_t kSegments = 10;   // u16: how many
        static constexpr size_t kNumber = 12;     // u32: picture size number (kChanged), reason number (kDamaged)
        static constexpr size_t kFirstSegment = 16;  // u32: the number of its first segment
    };
    static constexpr size_t kHeadSize = 20;
    // A segment: the changed blocks of columns 8 k to 8 k + 15 of row r, bit b for column 8 k + b. Block
    // numbers are 16-bit (row << 8 | column), so rows and columns stay below 256: k below 32. A frame's
    // segments lie in order of row, then k, and do not overlap; a frame has at most 256 x 16 of them.
    struct SegmentField {
        static constexpr size_t kSpot = 0;  // u16: r << 5 | k (bits 13 to 15 are 0)
        static constexpr size_t kBits = 2;  // u16
    };
    static constexpr size_t kSegmentSize = 4;
    static constexpr uint32_t kSpotMask = 0x1FFF;

    // Reads every entry of rec's recording (its index; not its range or cursor) from the mapped files.
    // Progress and stopping as a search's; false when stopped (the cache is then empty).
    bool Build(const CRecordReader& rec, const MotionProgress* pProgress = nullptr);
    // Writes the cache to path (a temporary file beside it, renamed when whole); false with why.
    bool Save(const std::string& path, std::string* pWhy = nullptr) const;
    // Reads the cache from path when it belongs to rec's recording as it is now; false with why
    // ("no cache yet", "the data file changed", "the checksum does not match", ...), the cache then empty.
    // *pDamaged tells whether the file is one no cache of this program looks like (wrong format, cut
    // short, checksum, tables), rather than missing, unreadable or of the recording as it was.
    bool Load(const std::string& path, const CRecordReader& rec, std::string* pWhy = nullptr, bool* pDamaged = nullptr);
    // Load from path, else Build (calling fnBuilding first) and Save to path (path "" keeps it in memory
    // only). A damaged file is put aside (PutAside) before a new one is saved, never written over; a
    // missing or outdated one is replaced without a word. True when the cache is ready; *pNotice gets what
    // the user should be told ("" when nothing): where a damaged file went, or why the cache is not kept.
    // False when Build was stopped.
    bool LoadOrBuild(const std::string& path, const CRecordReader& rec, const MotionProgress* pProgress = nullptr,
                     std::string* pNotice = nullptr, const std::function<void()>& fnBuilding = {});
    bool IsReady() const { return m_nPayload != 0; }
    // Where the cache of rec's recording lives: CACHE/quorvin/motion/ID-PAIRING-PATHHASH.qmc, CACHE
    // being platform::CacheFolder() and PATHHASH the XXH3 of the data file's absolute path (of every
    // data file's, one a line, for a recording of several file pairs; two copies of a recording keep
    // their caches apart).
    static std::string PathFor(const CRecordReader& rec);

    // For the searches: channel nChannel's heads (HeadCount of them, kHeadSize bytes each, in table
    // order), valid while the cache lives. A file with a right checksum may still be made by anyone:
    // the heads hold whatever it holds, and a reader checks an entry number against the table and a
    // size or reason number against its table before use.
    int HeadCount(int nChannel) const { return m_nHeads[static_cast<size_t>(nChannel)]; }
    const uint8_t* Heads(int nChannel) const { return m_pPayload + m_nHeadsAt[static_cast<size_t>(nChannel)]; }
    // The first of channel nChannel's heads whose entry is nFirst or later (found by halving, the heads
    // being in table order); HeadCount when there is none.
    int FirstHead(int nChannel, int nFirst) const;
    // The segments of a changed-block head (*pCount of them): null unless its size number is in the
    // table and its segments lie whole inside the segments.
    const uint8_t* SegmentsOf(const uint8_t* pHead, int* pCount) const
    {
        if (platform::LoadLe32(pHead + HeadField::kNumber) >= m_sizes.size())
            return nullptr;
        const size_t first = platform::LoadLe32(pHead + HeadField::kFirstSegment);
        const size_t count = platform::LoadLe16(pHead + HeadField::kSegments);
        if (first > m_nSegments || count > m_nSegments - first)
            return nullptr;
        *pCount = static_cast<int>(count);
        return m_pPayload + m_nSegmentsAt + kSegmentSize * first;
    }
    // One past the last segment.
    const uint8_t* SegmentsEnd() const { return m_pPayload + m_nSegmentsAt + kSegmentSize * m_nSegments; }
    // The payload's checksum: the XXH3 64-bit of the XXH3 64-bit values of its two halves (the first
    // n / 2 bytes and the rest), 8 bytes each, little-endian. Two halves so that Load checks them on two
    // threads at once: the benchmark's 15 MB took 1.1 ms on one and 0.9 ms so. Each with the library's
    // vector build for the processor at hand, unless QUORVIN_SIMD=none or the build has no vector kernels;
    // bVector picks by hand. ChecksumOnTwoThreads gives the same value, the halves on two threads (on the
    // caller's alone when the system refuses a thread).
    static uint64_t Checksum(const uint8_t* p, size_t n);
    static uint64_t Checksum(const uint8_t* p, size_t n, bool bVector);
    static uint64_t ChecksumOnTwoThreads(const uint8_t* p, size_t n);

    const std::vector<std::pair<int, int>>& Sizes() const { return m_sizes; }
    const std::vector<std::string>& Reasons() const { return m_reasons; }
    unsigned GetEntryCount() const { return static_cast<unsigned>(m_nEntries); }

private:
    // The identity fields of the header for rec's recording as it is now; false when its files cannot
    // be examined.
    static bool Identity(const CRecordReader& rec, std::vector<uint8_t>& header);
    // Build through the files read as reads says; bCut: a mapping was found cut meanwhile (what was read
    // in place may be zeros).
    bool BuildFrom(const CRecordReader& rec, const MotionProgress* pProgress, CRecordIndex::FileReads reads, bool& bCut);
    // Parses the payload's tables; false when they do not fit it.
    bool Parse();

    std::vector<uint8_t> m_header;
    // The payload: made by Build (m_built), or the file mapped by Load (m_pMapped); m_pPayload and
    // m_nPayload point at whichever holds it.
    std::vector<uint8_t> m_built;
    std::unique_ptr<CFile> m_pFile;
    std::unique_ptr<CFile::Mapping> m_pMapped;
    const uint8_t* m_pPayload = nullptr;
    size_t m_nPayload = 0;
    std::vector<std::pair<int, int>> m_sizes;
    std::vector<std::string> m_reasons;
    size_t m_nEntries = 0;
    std::array<int, kRecordChannels> m_nHeads{};      // each channel's heads
    std::array<size_t, kRecordChannels> m_nHeadsAt{};  // where they start in the payload
    size_t m_nSegmentsAt = 0;  // where the segments start
    size_t m_nSegments = 0;    // how many
};

// SearchMotion's result from the cache (which must be ready and belong to rec's recording).
MotionResult SearchMotionCached(const CRecordReader& rec, const CMotionCache& cache, const MotionQuery& query,
                                const MotionProgress* pProgress = nullptr, int nChunkEntries = kMotionChunkEntries);
