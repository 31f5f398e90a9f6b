// CRecordReader: one reader of a recording's shared index (CRecordIndex): the selected time range with its
// frame counts and frame-rate estimates, a cursor, and the reading of frame records through it into a
// frame buffer of its own. Any number of readers of one index read channels of it in parallel; the
// index is held once (readers hold it by a shared pointer). CRecordFile (store/record_file.h) is the
// described recording object: one index and one reader, with Open and Close.
//
// Reading a frame copies its record out of the index's mapping of the data file into the reader's frame
// buffer (CRecordIndex::ReadEntry: no system call per frame; positional reads where the file is not
// mapped), and the payload handed out points into that buffer: it stays the frame's bytes until the
// reader's next read, even when the data file is cut short meanwhile, and the JPEG decoder may read it
// later. A frame whose record was read across such a cut is unreadable ("the data file was cut short
// while it was open"); it is never handed out with the zeros found past the file's new end.
//
// Threads: a reader has no lock and is used by one thread at a time (its cursor, range, m_nStatus,
// GetLastError and frame buffer are its own). Different readers of one index may be used on different
// threads at once: the index does not change after it is built, and each reader copies frame records
// out of the index's read-only mappings (or reads them with positional reads) into a buffer of its own.
// The const queries and ReadStoredFrame, which reads into the caller's buffer, may run on another thread
// beside the reader's own as long as nobody attaches, detaches or selects a range meanwhile.
#pragma once

#include "store/record_index.h"

#include <memory>
#include <string>
#include <vector>

// Aligned to a cache line, so that readers used on different threads at once never share one: every
// read writes the cursor and the status. Sixteen readers of bench_open's recording on two threads, made
// one after another: 11.1 to 12.1 ms side by side in memory, 9.5 to 10.0 ms each on lines of its own.
class alignas(64) CRecordReader {
public:
    CRecordReader();
    // A reader of index, with the whole recording selected and the cursor before its first entry.
    explicit CRecordReader(std::shared_ptr<const CRecordIndex> index);
    virtual ~CRecordReader();
    CRecordReader(const CRecordReader&) = delete;
    CRecordReader& operator=(const CRecordReader&) = delete;

    // Reads index from now on (null: none), with the whole recording selected and the cursor before its
    // first entry; m_bOpen tells whether one is attached.
    void Attach(std::shared_ptr<const CRecordIndex> index);
    // The index read, for another reader of the same recording; null while none is attached.
    const std::shared_ptr<const CRecordIndex>& GetIndex() const { return m_pIndex; }

    // Queries of the index table and the day map.
    int32_t GetFirstTime() const;
    int32_t GetRangeStart() const;
    int32_t GetRangeEnd() const;
    // The table indexes of the range's first and last entries.
    int GetRangeFirst() const { return m_nRangeFirst; }
    int GetRangeLast() const { return m_nRangeLast; }
    // One past the last entry that forward reads from the range's start pass through: they stop at the
    // first entry after the range's end time (so an entry later in the table is not read even when its
    // time lies in the range again). For callers that walk the table as the reads do. Known from
    // SelectRange's own walk when no entry of the range is later than its end time (every recording
    // whose clock never ran back); else walked again, as GetForwardEndPlain does.
    int GetForwardEnd() const;
    int GetForwardEndPlain() const;
    // The largest sub-second number (without the key flag) each channel's entries use in the range, as
    // SelectRange counted them; false when they were not counted (the whole recording, as Attach
    // selects it) and must be found by walking the range (ChannelClocks, store/recorded_time.h).
    bool GetLargestSubSeconds(int (&largest)[kRecordChannels]) const;
    int GetFrameCount(int nChannel) const;
    int GetFrameRate(int nChannel) const;
    uint32_t GetRecordedDays(int nYear, int nMonth) const;
    uint32_t GetDayChannels(int nYear, int nMonth, int nDay) const;
    const PeriodSpan* GetDayPeriods(int nChannel, int nYear, int nMonth, int nDay) const;
    // Selects the entries from the first at or after tFrom up to the last before the first later than
    // tTo (both clamped to the recording), counting each channel's frames and largest sub-second number
    // on the way; FALSE when none. The whole recording (no entry later than the table's last) takes the
    // counts the index keeps (CRecordIndex::GetTableFacts); SelectRangeWalk always walks, the twin it is
    // tested against.
    BOOL SelectRange(int64_t tFrom, int64_t tTo);
    BOOL SelectRangeWalk(int64_t tFrom, int64_t tTo);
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
    // Why the last ReadNextFrame returned null, as a phrase for the user ("its frame record reaches past
    // the end of the data file", "the data file was cut short while it was open"); "" after a read that
    // succeeded or before any read. A static string.
    const char* GetLastError() const { return m_pszLastError; }
    // Reads table entry nIndex as ReadNextFrame would (the same checks, info filled the same way) into
    // pBuffer, which holds kFrameBufferSize bytes, and describes how it is stored: its index record and
    // where its frame record lies in pBuffer. Returns the payload (inside pBuffer), or null with the reason
    // in *ppszWhy (a static string; also for an index outside the table or a closed recording). The record
    // is copied into pBuffer as ReadNextFrame copies it into the frame buffer. Moves neither the cursor
    // nor the range and leaves the reader's frame buffer and GetLastError alone; only reads the files, so
    // it may run beside the reader's own thread while the recording stays open.
    const BYTE* ReadStoredFrame(int nIndex, BYTE* pBuffer, FrameInfo& info, StoredFrame& stored,
                                const char** ppszWhy) const;
    BOOL FindPrevFrame(uint32_t dwMask, FrameInfo& info);
    BOOL GetFrameInfo(int nIndex, FrameInfo& info) const;
    BOOL SetCursorBefore(int nDistance, int nIndex);
    // Puts the cursor on entry nIndex, as a read of it leaves it: the next forward read goes on after it.
    BOOL SetCursorAt(int nIndex);
    BOOL Rewind();
    BOOL SeekToEnd();
    BOOL SeekToTime(int64_t t);

    // The day list of a channel (null when none), for callers that walk every day.
    const DayRecord* GetDays(int nChannel) const;
    const IndexEntry* GetEntries() const { return m_pEntries; }
    unsigned int GetEntryCount() const { return m_bOpen ? m_nEntries : 0; }
    // Index records beyond the header's record count that were passed over: those that do not continue
    // the index (sequence number and data position) or whose data lies past the end of the data file,
    // and every record after the first such one. 0 while none is open.
    unsigned int GetPassedOverRecords() const;

    // Where the open recording came from and what names it; "" (or FALSE, 0) while none is open.
    // The data file as given to Open, and the index file found beside it.
    const std::string& GetDataPath() const;
    const std::string& GetIndexPath() const;
    // The side file "ksinfo.kif" that was found and read beside the index (version 512 only; a file too
    // short to hold a bias counts as none); "" when none was. HasSideFileBias says whether its bias was
    // taken: its key named this recording (or was all zero). Otherwise m_nBias is the PC's standard bias.
    const std::string& GetSidePath() const;
    BOOL HasSideFileBias() const;
    // The recording identifier of both headers (kRecordIdentifierSize bytes) and as 32 lower-case hex
    // digits; the pairing number of both headers.
    const BYTE* GetRecordingId() const;
    std::string GetRecordingIdHex() const;
    int32_t GetPairing() const;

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
    // What SelectRange found on its walk: one past the last entry forward reads pass through (-1:
    // unknown, walk), and each channel's largest sub-second number (valid when m_bLargestSubKnown).
    int m_nForwardEnd = -1;
    bool m_bLargestSubKnown = false;
    int m_nLargestSub[kRecordChannels] = {};

    bool ChannelInMask(int nIndex, uint32_t dwMask) const;
    void FillInfo(int nIndex, FrameInfo& info) const;

    std::shared_ptr<const CRecordIndex> m_pIndex;
    const IndexEntry* m_pEntries;  // the index's table, while one is attached
    // The frame buffer: grown to the largest record read so far (at most kFrameBufferSize), so that a
    // reader costs what its channel's records need rather than the largest record possible; it never
    // shrinks, so reading allocates only while records keep growing.
    std::vector<BYTE> m_frameBuf;
    BYTE* GrowFrameBuffer(size_t nBytes);
    BYTE m_abFrameHeader[kFrameHeaderSize];
    BOOL m_bRangeSaved;
    int32_t m_tSavedStart;
    int32_t m_tSavedEnd;
    int m_nSavedCursor;
    int m_nSavedStatus;
    const char* m_pszLastError;  // see GetLastError
};
