// CRecordIndex: what opening a recording builds once and every reader of it shares: the files (data,
// index, side file) checked to belong together, the in-memory index table with the per-channel day map
// and the whole recording's frame counts and frame-rate estimates, and the reading of one frame record
// by its table index at fixed file positions. It is built by Build and never changes afterwards.
//
// Reading a frame record: both files are mapped read-only for as long as the index lives (the index
// file as the open reads it, the data file page by page as frames are read), and a record is copied
// out of the mapping into the reader's buffer: no system call per frame. Each file is read with
// positional reads instead (the plain twin, FileReads::Plain, which gives the same frames, infos and
// reasons) where it cannot be mapped, and for the bytes its mapping cannot vouch for (CFile::Mapping::
// CopyAt: outside the mapping, in its last page, or once the file was cut short). Reads are bounded by
// the file's size as it is now: a record past the end of the data file is refused, and a record that
// lay inside it at the open but no longer does is refused as cut short.
//
// A data file cut short while it is mapped (truncated by someone) never ends the program: the process
// catches the SIGBUS that touching a page past the file's end raises and reads zeros there (see
// CFile::Mapping). The records are copied, and the copy vouched for, before anything looks at them: a
// frame read across the cut is unreadable ("the data file was cut short while it was open"), and one
// that lies wholly before it reads as before. A payload that a reader hands out is its copy, never the
// mapping, so it stays the frame's bytes while the decoder reads it later.
//
// Threads: once Build has returned, every const member may be called from any number of threads at
// once: nothing is written any more, the mappings are only read (each reader copies into a buffer of its
// own), and the files are read with positional reads (no shared file offset). Readers (CRecordReader,
// store/record_reader.h) hold it by a shared pointer, so it lives (and its files stay mapped) as long as
// its last reader. Build runs on the calling thread, before the index is shared; for a large
// version-512 index it builds the second half of the table on a helper thread of its own meanwhile and
// joins it before returning.
//
// Also the types every part of the store shares: result codes, FrameInfo, the table entry, the day map's
// records, a stored frame and what one read found.
#pragma once

#include "platform/file.h"
#include "platform/types.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Result codes kept in m_nStatus.
enum : int {
    RECORD_OK = 0,
    RECORD_NO_DATA_FILE = 1,
    RECORD_NO_INDEX_FILE = 2,
    RECORD_BAD_DATA_HEADER = 3,
    RECORD_BAD_INDEX_HEADER = 4,
    RECORD_HEADERS_DIFFER = 5,
    RECORD_NO_MEMORY = 6,
    RECORD_COUNT_MISMATCH = 7,
    RECORD_EMPTY_INDEX = 8,
    RECORD_END_OF_RANGE = 0x1001,
    RECORD_START_OF_RANGE = 0x1002,
    // The last read found its frame but could not read it (GetLastError says why).
    RECORD_UNREADABLE_FRAME = 0x1003,
};

constexpr int kRecordChannels = 16;
// The largest frame record the reader takes (leading block, frame header and payload).
constexpr int kFrameBufferSize = 131072;
// The frame header that comes before each payload in the data file.
constexpr size_t kFrameHeaderSize = 40;
// The recording identifier that both file headers carry and the side file's key repeats.
constexpr size_t kRecordIdentifierSize = 16;
// The header that starts both the data file and the index file.
constexpr size_t kRecordHeaderSize = 32;
// Room for the largest index record of any version.
constexpr size_t kIndexRecordCapacity = 64;

// The description of one frame that the reader fills. Fields an operation does not fill keep their
// previous values.
struct FrameInfo {
    int nChannel = 0;
    int nWidth = 0;
    int nHeight = 0;
    int nLength = 0;      // payload length: frame size - 32
    int32_t tTime = 0;    // calendar time
    int nBlocks = 0;
    int bKeyFrame = 0;
    int nKeyDistance = 0;
    int nIndex = 0;
    int nSubSecond = 0;
};

// What one read of a channel's frames found: a frame, the end of the range, or a frame that cannot be
// read, with the reason.
enum class ReadKind { Frame, End, Unreadable };
struct FrameRead {
    ReadKind kind = ReadKind::End;
    const BYTE* pPayload = nullptr;  // Frame: the payload, valid until the reader's next read
    int nIndex = -1;                 // Frame, Unreadable: the frame's index in the index table
    int32_t tTime = 0;               // Frame, Unreadable: its time from the index table
    const char* pszWhy = "";         // Unreadable: why, as a phrase for the user (a static string)

    bool IsFrame() const { return kind == ReadKind::Frame; }
    bool IsEnd() const { return kind == ReadKind::End; }
    bool IsUnreadable() const { return kind == ReadKind::Unreadable; }
};

// One entry of the index table per valid index record, in file order.
#pragma pack(push, 1)
struct IndexEntry {
    // The index record's sequence number. Kept whole (not only its low 16 bits) so that the reader
    // finds the right record again in indexes of more than 65,535 records.
    uint32_t wRecord;
    int32_t tTime;
    uint8_t byChannel;
    uint8_t bySubSecond;  // bits 0..6: sub-second number; bit 7: key frame
    uint16_t wKeyDistance;
};
#pragma pack(pop)
static_assert(sizeof(IndexEntry) == 12, "the index table stays compact");

// A frame as it is stored, for copying it unchanged (CRecordFile::ReadStoredFrame, the clip writer).
struct StoredFrame {
    BYTE abIndexRecord[kIndexRecordCapacity];  // the frame's index record as in the index file
    size_t nIndexRecordSize = 0;               // its size (the version's record size)
    size_t nHeaderAt = 0;     // where the frame header starts in the buffer (the leading block's size)
    size_t nRecordSize = 0;   // the frame record's size, leading block included (the index's length)
};

// A run of seconds of one channel on one day: positive = seconds with frames, negative = without.
struct PeriodSpan {
    int32_t nSeconds;
    PeriodSpan* pNext;
};

struct DayRecord {
    uint16_t wYear;
    uint8_t byMonth;
    uint8_t byDay;
    PeriodSpan* pSpans;
    DayRecord* pNext;
    // Where new spans are appended, and the local day's interval [start, end) that maps a time to this
    // record without breaking it into local fields again.
    PeriodSpan* pLastSpan;
    int64_t tDayStart;
    int64_t tDayEnd;
};

// A channel's frame count and largest sub-second number, kept as a recording or a range is counted.
namespace record_counts {
inline void Count(int (&frames)[kRecordChannels], int (&rates)[kRecordChannels], int nChannel, int nSubSecond)
{
    // A channel byte above 15 names no channel: the record keeps its table entry, but no per-channel
    // figure is kept for it.
    if (nChannel >= kRecordChannels)
        return;
    frames[nChannel] += 1;
    rates[nChannel] = rates[nChannel] > nSubSecond ? rates[nChannel] : nSubSecond;
}
// The largest sub-second numbers near the common rates are taken as those rates.
void NormaliseFrameRates(int (&rates)[kRecordChannels]);
}  // namespace record_counts

class CRecordIndex {
public:
    CRecordIndex();
    ~CRecordIndex();
    CRecordIndex(const CRecordIndex&) = delete;
    CRecordIndex& operator=(const CRecordIndex&) = delete;

    // How the table of a version-512 index is built: in two halves at once (the second on a helper
    // thread, joined to the first afterwards), or record by record on the calling thread. Both give the
    // same index. Auto splits an index of kSplitRecords records or more that can be mapped in memory and
    // fills a smaller one in one run of the halves' loop on the calling thread (its seconds' span found
    // on the way, for GetSecondsSpan); Always splits any such index of two records or more (tests);
    // Never builds it record by record.
    enum class BuildSplit { Auto, Always, Never };
    static constexpr unsigned int kSplitRecords = 1u << 16;

    // Opens the data file pszPath and the index beside it (and the side file), checks their headers and
    // builds the table and the day map. FALSE with the open result code (RECORD_NO_DATA_FILE ..
    // RECORD_EMPTY_INDEX) in nStatus and, for a file that could not be opened, the file and what the
    // system said in strWhy. Called once, before the index is shared.
    //
    // How frame and index records are read afterwards: through mappings of both files (Mapped: the
    // program's way), or with positional reads alone (Plain: the twin the mapped reads are tested
    // against). The table is built the same way for both.
    enum class FileReads { Mapped, Plain };
    BOOL Build(const char* pszPath, int& nStatus, std::string& strWhy, BuildSplit split = BuildSplit::Auto,
               FileReads reads = FileReads::Mapped);

    // Reads table entry nIndex (which must lie in the table): its index record into pIndexRecord
    // (kIndexRecordCapacity bytes) and its frame record into the buffer that fnBuffer gives for the
    // record's size (at most kFrameBufferSize; null: no memory), checks them and fills info. Returns "" on
    // success, else the reason, a static phrase; info's channel and time are filled once the index record
    // has been read; *ppRecord points at the record read. The records are copied out of the mappings (or
    // read with positional reads, see above) before they are checked, so what the buffers hold is the
    // file's bytes even when the data file is cut short meanwhile. Any thread, any number at once.
    const char* ReadEntry(int nIndex, const std::function<BYTE*(size_t)>& fnBuffer, BYTE** ppRecord,
                          BYTE* pIndexRecord, FrameInfo& info, size_t& nHeaderAt, size_t& nRecordSize) const;

    // Which way records are read: Mapped when both files are mapped, else Plain.
    FileReads GetFileReads() const;
    // True once a mapping of the files met a cut (a file cut short while it was open): from then on the
    // records are read with positional reads.
    BOOL WasCut() const;

    // Both files mapped read-only, for scans that look at the frame headers and block lists of many
    // frames (store/block_lists.h): no copy and no system call per frame. A mapping is empty (Data()
    // null) when its file cannot be mapped; ReadMappedEntry then reads that entry with ReadEntry.
    struct Mapped {
        Mapped(const CFile& data, const CFile& index)
            : data(data, CFile::Mapping::Access::Sparse), index(index, CFile::Mapping::Access::Sparse) {}
        CFile::Mapping data;
        CFile::Mapping index;
        // A joined index (Join): data and index map nothing, and each part's files are mapped here.
        std::vector<std::unique_ptr<Mapped>> parts;
        // True once a file was found cut short: what the scan read in place since may be zeros.
        bool WasCut() const
        {
            for (const auto& part : parts)
                if (part->WasCut())
                    return true;
            return data.WasCut() || index.WasCut();
        }
    };
    // reads Plain: neither file mapped, so that ReadMappedEntry reads every entry with ReadEntry (for
    // a scan made again after a mapping was cut).
    std::unique_ptr<Mapped> MapFiles(FileReads reads = FileReads::Mapped) const;
    // ReadEntry on the mapped files (the same checks, info filled the same way, the same reasons):
    // *ppRecord points at the frame record inside the mapping, or inside pBuffer (kFrameBufferSize
    // bytes) when a file is not mapped. Any thread, any number at once. The record is read in place, not
    // copied: a file cut short meanwhile makes zeros of it, never a crash. Once the mapping was cut, a
    // record past the data file's end as it is now is refused as cut short; a caller that must know
    // whether the bytes it used were the file's checks mapped.WasCut() after using them.
    const char* ReadMappedEntry(const Mapped& mapped, int nIndex, BYTE* pBuffer, const BYTE** ppRecord, FrameInfo& info,
                                size_t& nHeaderAt) const;
    // Asks the processor to fetch the start of entry nIndex's frame record (its frame header and what
    // follows it, where the block list lies) into the cache, for a ReadMappedEntry of it a little later:
    // a scan reads one frame every few kilobytes of the data file, each a miss in the cache and the TLB
    // that the hardware's own prefetcher does not foresee. Changes nothing and reads nothing that
    // ReadMappedEntry would not; an entry outside the files is passed over.
    void PrefetchMappedEntry(const Mapped& mapped, int nIndex) const;

    int GetVersion() const { return m_nVersion; }
    int GetBias() const { return m_nBias; }
    unsigned int GetEntryCount() const { return m_nEntries; }
    const IndexEntry* GetEntries() const { return m_pEntries; }
    // The whole recording's frames and frame-rate estimate per channel.
    const int (&GetFrames() const)[kRecordChannels] { return m_nFrames; }
    const int (&GetFrameRates() const)[kRecordChannels] { return m_nFrameRate; }
    // What a walk over the whole table finds: each channel's entries and largest sub-second number
    // (without the key flag), as record_counts::Count counts them, and the latest time of any entry.
    // Walked at the first call and kept (the table does not change once built); any thread may call, a
    // second caller waiting for the first's walk. CRecordReader::SelectRange of the whole recording takes
    // its counts from here rather than walking the table again: every search of the whole recording
    // selects it, and the walk of the benchmark's 345,600 entries was a tenth of a search from the motion
    // cache.
    struct TableFacts {
        int nFrames[kRecordChannels] = {};
        int nLargestSub[kRecordChannels] = {};
        int32_t tLatest = 0;
    };
    const TableFacts& GetTableFacts() const;
    // The earliest and the latest second of the table's entries, and whether their seconds never go back
    // (a clock never set back): what Join needs of each part. Found by Build's one-run fill where it
    // fills the whole table (see BuildSplit), else walked at the first call and kept, as GetTableFacts;
    // OpenRecorderGroups asks it of each file right after its Build, on the thread that built it, while
    // the table is still in that core's cache (the walk over a table of 62,500 entries cold was a fifth
    // of joining 16 of them).
    struct SecondsSpan {
        int32_t tFirst = INT32_MAX;  // INT32_MAX and INT32_MIN for an empty table
        int32_t tLast = INT32_MIN;
        bool bInOrder = true;
    };
    const SecondsSpan& GetSecondsSpan() const;
    const DayRecord* GetDays(int nChannel) const;
    uint32_t GetRecordedDays(int nYear, int nMonth) const;
    uint32_t GetDayChannels(int nYear, int nMonth, int nDay) const;
    const PeriodSpan* GetDayPeriods(int nChannel, int nYear, int nMonth, int nDay) const;
    unsigned int GetPassedOverRecords() const { return m_nPassedOver; }
    const std::string& GetDataPath() const { return m_strDataPath; }
    const std::string& GetIndexPath() const { return m_strIndexPath; }
    const std::string& GetSidePath() const { return m_strSidePath; }
    BOOL HasSideFileBias() const { return m_bSideBias; }
    const BYTE* GetRecordingId() const { return m_abRecordId; }
    std::string GetRecordingIdHex() const;
    int32_t GetPairing() const { return m_nPairing; }

    // A recorder's backup in several file pairs as one recording. parts: indexes built by Build (each
    // read only, shared), of one index version. Their tables follow one another in order of their first
    // entry's time (equal: by pairing number); an entry of a part that another part before it holds
    // already (the same channel, second and sub-second, and the same frame record, byte for byte) is
    // taken once, while two such entries whose frame records differ are both kept and listed as a
    // conflict. The joined index reads each entry from its part's files; its entries, counts, day map
    // and key distances are those of the joined table, so every reader, search and export walks it as one
    // recording. Its identity (identifier, pairing, paths, bias) is its first part's; GetPart names the
    // others. Null with why when there is no part, the versions differ, or there is no memory.
    // Reads the frame records of the entries where parts overlap in time (to compare them); any thread.
    // The table is copied, and its key distances and counts made, on nThreads threads (0: one per
    // core), the caller's among them, each taking the next slice of at most nSliceEntries entries of one
    // part; the day map is made meanwhile on the calling thread. GetPartOf and GetPartEntry of a joined
    // index look the entry up among its runs of parts (a halving: one run per part, and one more after
    // each repeat taken once).
    struct JoinThreads {
        unsigned int nThreads = 0;
        unsigned int nSliceEntries = 1u << 16;
    };
    static std::shared_ptr<const CRecordIndex> Join(std::vector<std::shared_ptr<const CRecordIndex>> parts,
                                                    std::string& strWhy, JoinThreads threads);
    static std::shared_ptr<const CRecordIndex> Join(std::vector<std::shared_ptr<const CRecordIndex>> parts,
                                                    std::string& strWhy)
    {
        return Join(std::move(parts), strWhy, JoinThreads{});
    }
    // The plain twin of Join: the same index (table, parts, counts, day map, conflicts, repeats), each
    // entry looked up in the earlier parts and added through AddEntry, as the joined table was first made.
    static std::shared_ptr<const CRecordIndex> JoinPlain(std::vector<std::shared_ptr<const CRecordIndex>> parts,
                                                         std::string& strWhy);
    // Two entries of one channel, second and sub-second in different parts whose frames differ: both are
    // in the table (nFirst before nSecond); neither is the truth the program picks.
    struct Conflict {
        int nFirst = 0;
        int nSecond = 0;
        bool operator==(const Conflict&) const = default;
    };
    // The file pairs of the recording: 1 and the index itself unless it was joined.
    int GetPartCount() const { return m_parts.empty() ? 1 : static_cast<int>(m_parts.size()); }
    const CRecordIndex& GetPart(int k) const { return m_parts.empty() ? *this : *m_parts[static_cast<size_t>(k)]; }
    // The part that holds entry nIndex (which must lie in the table) and its entry there.
    int GetPartOf(int nIndex) const { return m_parts.empty() ? 0 : static_cast<int>(PartAt(nIndex).nPart); }
    int GetPartEntry(int nIndex) const { return m_parts.empty() ? nIndex : static_cast<int>(PartAt(nIndex).nEntry); }
    const std::vector<Conflict>& GetConflicts() const { return m_conflicts; }
    // Entries of later parts taken once because an earlier part holds the same frame.
    unsigned int GetRepeatsTakenOnce() const { return m_nRepeats; }

private:
    struct RecordReader;
    struct NodeStore;
    struct PartEntry {
        uint32_t nEntry;
        uint32_t nPart;
    };
    // A joined index's entries [nSlot, the next run's nSlot) are part nPart's entries from nEntry on.
    // Kept by runs rather than entry by entry: a recorder's 1,000,000 entries in 16 pairs are 16 runs
    // (a repeat taken once ends one), where a list of parts by entry was 8 MB written at every join.
    struct PartRun {
        uint32_t nSlot;
        uint32_t nPart;
        uint32_t nEntry;
    };
    PartEntry PartAt(int nIndex) const
    {
        const uint32_t slot = static_cast<uint32_t>(nIndex);
        const auto it = std::upper_bound(m_partRuns.begin(), m_partRuns.end(), slot,
                                         [](uint32_t s, const PartRun& r) { return s < r.nSlot; }) - 1;
        return {it->nEntry + (slot - it->nSlot), it->nPart};
    }
    // JoinPlain's way of listing entry nSlot as part nPart's entry nEntry: a new run unless it goes on
    // with the last.
    void AddPartEntry(uint32_t nSlot, uint32_t nPart, uint32_t nEntry);
    // The joined day map made from the parts' own day maps (Join), when every part's seconds never go
    // back and each part starts at or after the second its predecessor ends with; false (nothing made)
    // otherwise.
    bool JoinDayMaps(const std::vector<std::shared_ptr<const CRecordIndex>>& parts);
    // What Join and JoinPlain share: the parts taken from given (a joined index's own parts in its place),
    // checked and put in order, and the joined index made with room for all their entries (null with
    // why otherwise); and, once its table is made, its counts finished, its conflicts in order and its
    // identity taken from the first part, which it then holds with the others.
    static std::shared_ptr<CRecordIndex> BeginJoin(std::vector<std::shared_ptr<const CRecordIndex>>& parts,
                                                   std::vector<std::shared_ptr<const CRecordIndex>> given,
                                                   std::string& strWhy);
    void EndJoin(std::vector<std::shared_ptr<const CRecordIndex>>& parts);
    // Entry i of a joined index read from its part, as ReadEntry and ReadMappedEntry give it there, with
    // the joined table's index and key distance in info.
    void TakeJoinedInfo(int nIndex, FrameInfo& info) const;

    BOOL BuildTable256(int& nStatus, const CFile::Mapping& indexMap);
    BOOL BuildTable512(int& nStatus, BuildSplit split, const CFile::Mapping& indexMap);
    // The split build's two halves over the mapped index records [0, nRecords) (see BuildTable512).
    unsigned int BuildHalves512(const BYTE* pRecords, unsigned int nRecords, int64_t& nConsumed);
    // The day map takes the table's entries [nFrom, nTo) in order.
    void AddRunToDayMap(unsigned int nFrom, unsigned int nTo);
    bool AllocateTable(unsigned int nCapacity);
    bool GrowTable(unsigned int nCapacity);
    void FreeTable();
    void TakeBias(const std::string& indexPath, const BYTE* identifier);
    void BeginBuild();
    void AddEntry(unsigned int nSlot, uint32_t dwSequence, int32_t tTime, int nChannel, int nSubSecond, bool bKey);
    void AddToDayMap(int32_t t, int nChannel);
    // The two halves of reading an entry, shared by ReadEntry and ReadMappedEntry. CheckIndexRecord takes
    // entry nIndex's index record (as read from the file): fills info's channel and time and where its
    // frame record lies. CheckFrameRecord takes that frame record (length bytes): finds the frame header
    // after any leading block, checks it and fills the rest of info.
    const char* CheckIndexRecord(int nIndex, const BYTE* pIndexRecord, FrameInfo& info, uint32_t& nDataOffset,
                                 uint32_t& nLength) const;
    const char* CheckFrameRecord(int nIndex, const BYTE* pIndexRecord, const BYTE* pRecord, uint32_t nLength,
                                 FrameInfo& info, size_t& nHeaderAt) const;
    // Why the nLength bytes of the data file at nOffset could not be read: past the file's end as it
    // was opened, past its end as it is now (cut short), or neither (the system could not read them).
    const char* WhyDataUnread(uint64_t nOffset, uint32_t nLength) const;

    CFile m_fileData;
    CFile m_fileIndex;
    // The files mapped for reading records (null: read with positional reads), from the end of Build
    // until the index goes; only read.
    std::unique_ptr<const CFile::Mapping> m_pDataMap;
    std::unique_ptr<const CFile::Mapping> m_pIndexMap;
    int64_t m_nDataLength = 0;  // the data file's size at the open
    int m_nVersion = 0;
    int m_nBias = 0;
    unsigned int m_nEntries = 0;
    IndexEntry* m_pEntries = nullptr;
    unsigned int m_nCapacity = 0;
    int m_nFrames[kRecordChannels] = {};
    int m_nFrameRate[kRecordChannels] = {};
    mutable std::once_flag m_factsOnce;  // GetTableFacts' walk, once
    mutable TableFacts m_facts;
    mutable std::once_flag m_spanOnce;  // GetSecondsSpan's walk, once
    mutable SecondsSpan m_span;
    // A joined index: its parts, and for each entry its part and its entry there (by runs, see PartRun).
    std::vector<std::shared_ptr<const CRecordIndex>> m_parts;
    std::vector<PartRun> m_partRuns;
    std::vector<Conflict> m_conflicts;
    unsigned int m_nRepeats = 0;
    BYTE m_abKifKey[kRecordIdentifierSize] = {};
    int64_t m_nLastKey[kRecordChannels];  // while building: table index of each channel's latest key frame

    std::unique_ptr<NodeStore> m_pNodes;  // storage of the day records and spans
    DayRecord* m_pDays[kRecordChannels] = {};
    DayRecord* m_pLastDay[kRecordChannels] = {};     // while building: tail of each day list
    DayRecord* m_pCurrentDay[kRecordChannels] = {};  // while building: day of the channel's latest frame
    int32_t m_tLast[kRecordChannels] = {};
    // While building a version-512 table: the calendar time of day 0, and the bias in seconds.
    int64_t m_tDayZero = 0;
    int64_t m_nBiasSeconds = 0;

    std::string m_strDataPath;
    std::string m_strIndexPath;
    std::string m_strSidePath;
    BOOL m_bSideBias = FALSE;
    BYTE m_abRecordId[kRecordIdentifierSize] = {};
    int32_t m_nPairing = 0;
    unsigned int m_nPassedOver = 0;
};
