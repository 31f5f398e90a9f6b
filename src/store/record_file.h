// CRecordFile: one recording of the recorder's backup — the data file (.vok), its index (.vkx) and the
// optional side file "ksinfo.kif" with the recorder's time-zone bias. It checks that the files belong
// together, builds the in-memory index table with the per-channel day map and frame-rate estimates,
// keeps the selected time range and reads frame records through a cursor. Recordings are only read.
//
// Threads: no lock. A CRecordFile is used by one thread at a time for everything that changes it: Open,
// Close, SelectRange, SaveRange/RestoreRange and every reader operation (the cursor, m_nStatus,
// GetLastError and the frame buffer belong to the thread that reads). Between those changes the const
// queries (index table, day map, paths, GetFrameInfo) and ReadStoredFrame, which reads the files at fixed
// positions into the caller's buffer, may run on other threads too. The player's thread contract:
// the panel's playback thread reads while playing; the GUI thread touches the recording only once it
// has paused that thread and seen it parked (CVideoPanel::Pause). Parallel work (exports of several
// channels, the check) opens the recording once per worker.
#pragma once

#include "platform/file.h"
#include "platform/types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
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

class CRecordFile {
public:
    CRecordFile();
    ~CRecordFile();
    CRecordFile(const CRecordFile&) = delete;
    CRecordFile& operator=(const CRecordFile&) = delete;

    BOOL Open(const char* pszPath);
    // Why the last Open failed beyond its code in m_nStatus: the file it could not open and what the
    // system said ("/x/rec.vkx: Permission denied"); "" when the code says all (or Open succeeded).
    const std::string& GetOpenFailure() const { return m_strOpenFailure; }
    BOOL Close();

    // Queries of the index table and the day map.
    int32_t GetFirstTime() const;
    int32_t GetRangeStart() const;
    int32_t GetRangeEnd() const;
    int GetFrameCount(int nChannel) const;
    int GetFrameRate(int nChannel) const;
    uint32_t GetRecordedDays(int nYear, int nMonth) const;
    uint32_t GetDayChannels(int nYear, int nMonth, int nDay) const;
    const PeriodSpan* GetDayPeriods(int nChannel, int nYear, int nMonth, int nDay) const;
    BOOL SelectRange(int64_t tFrom, int64_t tTo);
    BOOL SaveRange();
    BOOL RestoreRange();

    // The frame reader. A mask has bit c set for channel c.
    //
    // m_nStatus tells what the last read, peek or seek found, and is set by every one of them (never left
    // over from an earlier one): RECORD_OK after a frame was read, peeked at or found, and after every
    // cursor move (Rewind, SeekToEnd, SeekToTime, SetCursorBefore, SelectRange); RECORD_END_OF_RANGE when
    // a forward read or peek found no further frame; RECORD_START_OF_RANGE when FindPrevFrame found none;
    // RECORD_UNREADABLE_FRAME when a read found its frame but could not read it.
    BOOL PeekNextFrame(uint32_t dwMask, FrameInfo& info);
    // Moves the cursor to the next entry of the mask in the range and reads its frame record. Returns
    // what it found: the frame (info filled, the payload valid until the next read), the end of the range
    // (the cursor stays), or an unreadable frame with its index, time and reason (the cursor stays on its
    // entry, so the next read goes on after it). Sets m_nStatus and GetLastError to match.
    FrameRead ReadFrame(uint32_t dwMask, FrameInfo& info);
    // ReadFrame's payload, or null at the end of the range and for an unreadable frame.
    const BYTE* ReadNextFrame(uint32_t dwMask, FrameInfo& info);
    // Why the last ReadNextFrame returned null, as a phrase for the user ("the frame record lies past the
    // end of the data file"); "" after a read that succeeded or before any read. A static string.
    const char* GetLastError() const { return m_pszLastError; }
    // Reads table entry nIndex as ReadNextFrame would (the same checks, info filled the same way) into
    // pBuffer, which holds kFrameBufferSize bytes, and describes how it is stored: its index record and
    // where its frame record lies in pBuffer. Returns the payload (inside pBuffer), or null with the reason
    // in *ppszWhy (a static string; also for an index outside the table or a closed recording). Moves
    // neither the cursor nor the range and leaves the reader's frame buffer and GetLastError alone; only
    // reads the files, so it may run beside the reader's own thread while the recording stays open.
    const BYTE* ReadStoredFrame(int nIndex, BYTE* pBuffer, FrameInfo& info, StoredFrame& stored,
                                const char** ppszWhy) const;
    BOOL FindPrevFrame(uint32_t dwMask, FrameInfo& info);
    BOOL GetFrameInfo(int nIndex, FrameInfo& info) const;
    BOOL SetCursorBefore(int nDistance, int nIndex);
    BOOL Rewind();
    BOOL SeekToEnd();
    BOOL SeekToTime(int64_t t);

    // Index records beyond the header's record count that were passed over: those that do not continue
    // the index (sequence number and data position) or whose data lies past the end of the data file,
    // and every record after the first such one. 0 while none is open.
    unsigned int GetPassedOverRecords() const;

    // The day list of a channel (null when none), for callers that walk every day.
    const DayRecord* GetDays(int nChannel) const;
    const IndexEntry* GetEntries() const { return m_pEntries; }
    unsigned int GetEntryCount() const { return m_bOpen ? m_nEntries : 0; }

    // Where the open recording came from and what names it; "" (or FALSE, 0) while none is open.
    // The data file as given to Open, and the index file found beside it.
    const std::string& GetDataPath() const { return m_strDataPath; }
    const std::string& GetIndexPath() const { return m_strIndexPath; }
    // The side file "ksinfo.kif" that was found and read beside the index (version 512 only; a file too
    // short to hold a bias counts as none); "" when none was. HasSideFileBias says whether its bias was
    // taken: its key named this recording (or was all zero). Otherwise m_nBias is the PC's standard bias.
    const std::string& GetSidePath() const { return m_strSidePath; }
    BOOL HasSideFileBias() const { return m_bOpen && m_bSideBias; }
    // The recording identifier of both headers (kRecordIdentifierSize bytes) and as 32 lower-case hex
    // digits; the pairing number of both headers.
    const BYTE* GetRecordingId() const { return m_abRecordId; }
    std::string GetRecordingIdHex() const;
    int32_t GetPairing() const { return m_bOpen ? m_nPairing : 0; }

    BOOL m_bOpen;
    int m_nStatus;
    int m_nVersion;
    int m_nBias;
    unsigned int m_nEntries;
    int m_nCursor;
    int m_nRangeFirst;
    int m_nRangeLast;
    int32_t m_tRangeStart;
    int32_t m_tRangeEnd;
    int m_nFrames[kRecordChannels];
    int m_nFrameRate[kRecordChannels];

private:
    struct RecordReader;
    struct NodeStore;

    BOOL BuildTable256();
    BOOL BuildTable512();
    bool AllocateTable(unsigned int nCapacity);
    bool GrowTable(unsigned int nCapacity);
    void FreeTable();
    void TakeBias(const std::string& indexPath, const BYTE* identifier);
    const char* ReadEntry(int nIndex, BYTE* pBuffer, BYTE* pIndexRecord, FrameInfo& info, size_t& nHeaderAt,
                          size_t& nRecordSize) const;
    void BeginBuild();
    void CountFrame(int nChannel, int nSubSecond);
    void AddEntry(unsigned int nSlot, uint32_t dwSequence, int32_t tTime, int nChannel, int nSubSecond, bool bKey);
    void AddToDayMap(int32_t t, int nChannel);
    void FreeDays();
    void NormaliseFrameRates();
    void FillInfo(int nIndex, FrameInfo& info) const;
    bool ChannelInMask(int nIndex, uint32_t dwMask) const;

    CFile m_fileData;
    CFile m_fileIndex;
    IndexEntry* m_pEntries;
    unsigned int m_nCapacity;
    BYTE* m_pFrameBuf;
    BYTE m_abFrameHeader[kFrameHeaderSize];
    BYTE m_abKifKey[kRecordIdentifierSize];
    int64_t m_nLastKey[kRecordChannels];  // table index of each channel's latest key frame; -1 before one

    std::unique_ptr<NodeStore> m_pNodes;  // storage of the day records and spans
    DayRecord* m_pDays[kRecordChannels];
    DayRecord* m_pLastDay[kRecordChannels];  // tail of each day list
    DayRecord* m_pCurrentDay[kRecordChannels];  // day of the channel's latest frame
    int32_t m_tLast[kRecordChannels];

    BOOL m_bRangeSaved;
    int32_t m_tSavedStart;
    int32_t m_tSavedEnd;
    int m_nSavedCursor;
    int m_nSavedStatus;
    const char* m_pszLastError;  // see GetLastError

    // What the open recording came from (see GetDataPath and the others).
    std::string m_strDataPath;
    std::string m_strIndexPath;
    std::string m_strSidePath;
    BOOL m_bSideBias;
    BYTE m_abRecordId[kRecordIdentifierSize];
    int32_t m_nPairing;
    unsigned int m_nPassedOver = 0;  // see GetPassedOverRecords
    std::string m_strOpenFailure;    // see GetOpenFailure
};

// A frame and what is wrong with it, as the user is told: "frame 1234 (2024-05-14 09:00:12): reason"
// (its index number and its local time).
std::string DescribeFrame(int nIndex, int64_t tTime, const std::string& reason);

// The frames a command or an export could not read or decode, each with why, told to the user one per
// line as DescribeFrame words them: the first kShown of them, then how many more there were. Not
// shared between threads.
class CFrameProblems {
public:
    static constexpr int kShown = 10;

    // Notes a frame: its index in the recording's index table, its time and the reason.
    void Add(int nIndex, int64_t tTime, const std::string& reason);
    int GetCount() const { return m_nCount; }
    // The lines, each begun with prefix ("quorvin-cli: ") and ended with a newline; "" when none.
    std::string Lines(const std::string& prefix) const;

private:
    std::vector<std::string> m_shown;
    int m_nCount = 0;
};
