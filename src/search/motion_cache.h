// CMotionCache: what a motion search needs of every frame of a recording, made once by reading every
// frame header and block list (as SearchMotion reads them) and kept in a file of the user's cache
// folder, never beside or inside the recording. A search from the cache (SearchMotionCached) reads
// neither the data file nor the index file's records; it gives SearchMotion's result.
//
// Per table entry the cache keeps what it is: a frame of no channel, a frame that cannot be read or
// whose block list is not usable (with why), a key frame, or a changed-block frame with its sub-second
// number, its picture size and its changed blocks as a bit per block, row by row (a block listed twice
// is one bit). The times come from the index table, which opening the recording builds anyway.
//
// The file names the recording it belongs to: its identifier and pairing number, its index version and
// table entries, and the sizes and modification times of its data and index files; Load takes a file
// only when all of these match the open recording and the content's checksum (XXH3) is right, and says
// why not otherwise (a cache is then made again).
//
// File layout (every field little-endian): a header of kHeaderSize bytes (the Header offsets below),
// then the payload of kPayloadSize bytes: the picture sizes (u32 count, then i32 width and height
// each), the reasons (u32 count, then u16 length and the bytes each), the entries (u32 count, then a
// u32 offset each into the records), the records (one per entry, Record below).
//
// Threads: Build, Save and Load on one thread at a time; a built or loaded cache is read-only, and any
// number of searches may read it at once.
#pragma once

#include "platform/file.h"
#include "search/motion_search.h"

#include <algorithm>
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
        static constexpr size_t kChecksum = 80;      // u64: XXH3 64-bit of the payload
        static constexpr size_t kSize = 88;
    };
    static constexpr char kMagicText[9] = "QVMOTION";
    static constexpr uint32_t kFormatVersion = 1;

    // A record: u8 kind, then for kDamaged a u32 reason number, for kChanged a u8 sub-second number, a
    // u32 picture size number and a u16 count of rows, each row a u8 row number and RowWords(size) u64
    // words (bit b of word w: block column 64 w + b). Block numbers are 16-bit (row << 8 | column), so
    // rows and columns stay below 256.
    enum Kind : uint8_t { kNoChannel = 0, kDamaged = 1, kKey = 2, kChanged = 3 };
    static int RowWords(int nWidth)
    {
        // In 64 bits: the width comes from a frame header or the cache file and may be near 2^31.
        return static_cast<int>((std::clamp<int64_t>((int64_t{nWidth} + 15) / 16, 0, 256) + 63) / 64);
    }
    // The fields of a record (one of Record's) by the layout above.
    static uint32_t DamageReason(const uint8_t* r) { return r[1] | r[2] << 8 | r[3] << 16 | uint32_t{r[4]} << 24; }
    struct Changed {
        int nSubSecond;
        uint32_t nSize;        // picture size number
        int nRows;
        const uint8_t* pRows;  // nRows rows of a row number and RowWords(size) words
    };
    static Changed ReadChanged(const uint8_t* r)
    {
        return {r[1], r[2] | r[3] << 8 | r[4] << 16 | uint32_t{r[5]} << 24, r[6] | r[7] << 8, r + 8};
    }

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
    // being platform::CacheFolder() and PATHHASH the XXH3 of the data file's absolute path (two copies
    // of a recording keep their caches apart).
    static std::string PathFor(const CRecordReader& rec);

    // For the search: the record of entry nIndex and the tables (valid while the cache lives). Null
    // unless the record is whole inside the payload, of a known kind and, when changed, of a picture size
    // of the table: a file with a right checksum may still be made by anyone, and the readers of a record
    // then read only what lies inside it. (Checked here, where the search reads the record anyway, rather
    // than over every record when the file is loaded.)
    const uint8_t* Record(int nIndex) const
    {
        if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_nEntries)
            return nullptr;
        const uint8_t* p = m_pPayload + m_nOffsetsAt + 4 * size_t(nIndex);
        const size_t offset = m_nRecordsAt + (p[0] | p[1] << 8 | p[2] << 16 | size_t{p[3]} << 24);
        if (offset >= m_nPayload)
            return nullptr;
        const uint8_t* r = m_pPayload + offset;
        const size_t left = m_nPayload - offset;
        switch (*r) {
        case kNoChannel:
        case kKey:
            return r;
        case kDamaged:
            return left >= 5 ? r : nullptr;
        case kChanged: {
            if (left < 8)
                return nullptr;
            const Changed changed = ReadChanged(r);
            if (changed.nSize >= m_rowBytes.size())
                return nullptr;
            return 8 + size_t(changed.nRows) * m_rowBytes[changed.nSize] <= left ? r : nullptr;
        }
        default:
            return nullptr;
        }
    }
    // The payload's checksum (XXH3 64-bit): with the library's vector build for the processor at hand,
    // unless QUORVIN_SIMD=none or the build has no vector kernels; bVector picks by hand (both give the
    // same value).
    static uint64_t Checksum(const uint8_t* p, size_t n);
    static uint64_t Checksum(const uint8_t* p, size_t n, bool bVector);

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
    std::vector<size_t> m_rowBytes;  // per picture size: a row's bytes, its number and RowWords words
    std::vector<std::string> m_reasons;
    size_t m_nEntries = 0;
    size_t m_nOffsetsAt = 0;  // where the entries' offsets start in the payload
    size_t m_nRecordsAt = 0;  // where the records start
};

// SearchMotion's result from the cache (which must be ready and belong to rec's recording).
MotionResult SearchMotionCached(const CRecordReader& rec, const CMotionCache& cache, const MotionQuery& query,
                                const MotionProgress* pProgress = nullptr, int nChunkEntries = kMotionChunkEntries);
