/*
 * Reads the frames of a recording through a shared CRecordIndex, which owns the entry table and
 * does the file reading. Attach takes the table, version, bias and per-channel counts from the
 * index and selects the whole table as the range. SelectRange narrows the range to a time span and
 * recounts frames and rates. A cursor holds the position of the last entry passed, with -1 meaning
 * before the first entry; Rewind, SeekToTime and the SetCursor calls move it, and ReadFrame moves
 * it forward to the next entry whose channel is in a mask before reading that record into a
 * growable buffer. SaveRange and RestoreRange keep one earlier selection.
 */
#include "store/record_reader.h"

#include "store/record_layout.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace record_layout;

namespace {

// Path getters return this by reference when the reader is closed, so the reference they hand out
// stays valid.
const std::string kNoPath;

}  // namespace

// The cursor starts at -1, so the first forward read looks at entry 0.
CRecordReader::CRecordReader()
    : m_bOpen(FALSE), m_nStatus(0), m_nVersion(0), m_nBias(0), m_nEntries(0), m_nCursor(-1), m_nRangeFirst(0),
      m_nRangeLast(0), m_tRangeStart(0), m_tRangeEnd(0), m_pEntries(nullptr),
      m_bRangeSaved(FALSE), m_tSavedStart(0), m_tSavedEnd(0), m_nSavedCursor(0), m_nSavedStatus(0), m_pszLastError("")
{
    std::memset(m_nFrames, 0, sizeof m_nFrames);
    std::memset(m_nFrameRate, 0, sizeof m_nFrameRate);
    std::memset(m_abFrameHeader, 0, sizeof m_abFrameHeader);
}

CRecordReader::CRecordReader(std::shared_ptr<const CRecordIndex> index) : CRecordReader()
{
    Attach(std::move(index));
}

CRecordReader::~CRecordReader() = default;

// Rounds the request up to a multiple of 16 KiB, capped at kFrameBufferSize, and never shrinks the
// buffer. For example, 20000 bytes gives (20000 + 16383) / 16384 = 2 steps, which is 32768 bytes.
// Returns nullptr when the allocation fails.
BYTE* CRecordReader::GrowFrameBuffer(size_t nBytes)
{
    if (nBytes > m_frameBuf.size()) {
        // In steps of 16 KiB: a channel's records grow a few times at most.
        constexpr size_t kStep = 16 << 10;
        try {
            m_frameBuf.resize(std::min<size_t>((nBytes + kStep - 1) / kStep * kStep, kFrameBufferSize));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return m_frameBuf.data();
}

void CRecordReader::Attach(std::shared_ptr<const CRecordIndex> index)
{
    m_pIndex = std::move(index);
    // The reader is open only with an index that has at least one entry. Every access to
    // m_pEntries[0] and m_pEntries[m_nEntries - 1] below depends on this.
    m_bOpen = m_pIndex && m_pIndex->GetEntryCount() > 0 ? TRUE : FALSE;
    m_pEntries = m_bOpen ? m_pIndex->GetEntries() : nullptr;
    m_nEntries = m_bOpen ? m_pIndex->GetEntryCount() : 0;
    m_nVersion = m_bOpen ? m_pIndex->GetVersion() : 0;
    m_nBias = m_bOpen ? m_pIndex->GetBias() : 0;
    std::memset(m_nFrames, 0, sizeof m_nFrames);
    std::memset(m_nFrameRate, 0, sizeof m_nFrameRate);
    if (m_bOpen) {
        std::copy(std::begin(m_pIndex->GetFrames()), std::end(m_pIndex->GetFrames()), m_nFrames);
        std::copy(std::begin(m_pIndex->GetFrameRates()), std::end(m_pIndex->GetFrameRates()), m_nFrameRate);
    }
    m_tRangeStart = m_bOpen ? m_pEntries[0].tTime : 0;
    m_tRangeEnd = m_bOpen ? m_pEntries[m_nEntries - 1].tTime : 0;
    m_nRangeFirst = 0;
    m_nRangeLast = m_bOpen ? static_cast<int>(m_nEntries - 1) : 0;
    // -1 means no cached forward end, so GetForwardEnd falls back to a scan until SelectRange
    // computes one.
    m_nForwardEnd = -1;
    m_bLargestSubKnown = false;
    m_nCursor = -1;
    m_bRangeSaved = FALSE;
    m_pszLastError = "";
    // An empty or null index leaves the reader closed with its earlier status unchanged.
    if (m_bOpen)
        m_nStatus = RECORD_OK;
}

unsigned int CRecordReader::GetPassedOverRecords() const
{
    return m_bOpen ? m_pIndex->GetPassedOverRecords() : 0;
}

const std::string& CRecordReader::GetDataPath() const
{
    return m_bOpen ? m_pIndex->GetDataPath() : kNoPath;
}

const std::string& CRecordReader::GetIndexPath() const
{
    return m_bOpen ? m_pIndex->GetIndexPath() : kNoPath;
}

const std::string& CRecordReader::GetSidePath() const
{
    return m_bOpen ? m_pIndex->GetSidePath() : kNoPath;
}

BOOL CRecordReader::HasSideFileBias() const
{
    return m_bOpen && m_pIndex->HasSideFileBias();
}

const BYTE* CRecordReader::GetRecordingId() const
{
    // A static array of zeros, so the pointer returned while closed stays valid.
    static const BYTE kNone[kRecordIdentifierSize] = {};
    return m_bOpen ? m_pIndex->GetRecordingId() : kNone;
}

std::string CRecordReader::GetRecordingIdHex() const
{
    return m_bOpen ? m_pIndex->GetRecordingIdHex() : std::string();
}

int32_t CRecordReader::GetPairing() const
{
    return m_bOpen ? m_pIndex->GetPairing() : 0;
}

const DayRecord* CRecordReader::GetDays(int nChannel) const
{
    return m_bOpen ? m_pIndex->GetDays(nChannel) : nullptr;
}

uint32_t CRecordReader::GetRecordedDays(int nYear, int nMonth) const
{
    return m_bOpen ? m_pIndex->GetRecordedDays(nYear, nMonth) : 0;
}

uint32_t CRecordReader::GetDayChannels(int nYear, int nMonth, int nDay) const
{
    return m_bOpen ? m_pIndex->GetDayChannels(nYear, nMonth, nDay) : 0;
}

const PeriodSpan* CRecordReader::GetDayPeriods(int nChannel, int nYear, int nMonth, int nDay) const
{
    return m_bOpen ? m_pIndex->GetDayPeriods(nChannel, nYear, nMonth, nDay) : nullptr;
}

int32_t CRecordReader::GetFirstTime() const
{
    return m_bOpen ? m_pEntries[0].tTime : 0;
}

int32_t CRecordReader::GetRangeStart() const
{
    return m_bOpen ? m_tRangeStart : 0;
}

int32_t CRecordReader::GetRangeEnd() const
{
    return m_bOpen ? m_tRangeEnd : 0;
}

int CRecordReader::GetFrameCount(int nChannel) const
{
    return (m_bOpen && nChannel >= 0 && nChannel < kRecordChannels) ? m_nFrames[nChannel] : 0;
}

int CRecordReader::GetFrameRate(int nChannel) const
{
    return (m_bOpen && nChannel >= 0 && nChannel < kRecordChannels) ? m_nFrameRate[nChannel] : 0;
}

BOOL CRecordReader::SelectRange(int64_t tFrom, int64_t tTo)
{
    // The whole table, when no entry is later than the last: what the walk would count is the table's.
    if (m_bOpen && tFrom <= m_pEntries[0].tTime && tTo >= m_pEntries[m_nEntries - 1].tTime) {
        // Facts precomputed by the index over the whole table. They stand in for a walk over every
        // entry.
        const CRecordIndex::TableFacts& facts = m_pIndex->GetTableFacts();
        if (facts.tLatest <= m_pEntries[m_nEntries - 1].tTime) {
            m_tRangeStart = m_pEntries[0].tTime;
            m_tRangeEnd = m_pEntries[m_nEntries - 1].tTime;
            m_nCursor = -1;
            m_nRangeFirst = 0;
            m_nRangeLast = static_cast<int>(m_nEntries - 1);
            std::copy(std::begin(facts.nFrames), std::end(facts.nFrames), m_nFrames);
            // The largest sub-second numbers go into both arrays. Only m_nFrameRate is then
            // normalised into rates, and m_nLargestSub keeps the raw values.
            std::copy(std::begin(facts.nLargestSub), std::end(facts.nLargestSub), m_nFrameRate);
            std::copy(std::begin(facts.nLargestSub), std::end(facts.nLargestSub), m_nLargestSub);
            m_bLargestSubKnown = true;
            record_counts::NormaliseFrameRates(m_nFrameRate);
            // Every entry lies inside the range, so forward reads run to the table's end.
            m_nForwardEnd = static_cast<int>(m_nEntries);
            m_nStatus = RECORD_OK;
            return TRUE;
        }
    }
    return SelectRangeWalk(tFrom, tTo);
}

// Clamps the span to the first and last entries' times. It returns FALSE when tFrom > tTo or when
// the span misses the table. The walk counts from the first entry at or after tFrom and stops at
// the first entry later than tTo. Example: with times 100, 105, 110 and a span of 90..107, it
// counts entries 0 and 1, and the range becomes 100..105.
BOOL CRecordReader::SelectRangeWalk(int64_t tFrom, int64_t tTo)
{
    if (!m_bOpen || tFrom > tTo)
        return FALSE;
    tFrom = std::max<int64_t>(tFrom, m_pEntries[0].tTime);
    tTo = std::min<int64_t>(tTo, m_pEntries[m_nEntries - 1].tTime);
    if (tFrom > tTo)
        return FALSE;

    unsigned int i = 0;
    while (m_pEntries[i].tTime < tFrom)  // stops at the last entry at the latest, whose time is >= tTo
        ++i;

    m_tRangeStart = m_pEntries[i].tTime;
    m_tRangeEnd = static_cast<int32_t>(tTo);
    // One before the range's first entry, so the next forward read returns entry i.
    m_nCursor = static_cast<int>(i) - 1;
    m_nRangeFirst = static_cast<int>(i);

    std::memset(m_nFrames, 0, sizeof m_nFrames);
    std::memset(m_nFrameRate, 0, sizeof m_nFrameRate);
    auto count = [this](const IndexEntry& e) {
        // The low seven bits are the sub-second number; the top bit is the key flag, which
        // FillInfo reads.
        record_counts::Count(m_nFrames, m_nFrameRate, e.byChannel, e.bySubSecond & 0x7F);
    };
    count(m_pEntries[i]);
    unsigned int last = i;
    int32_t tLatest = m_pEntries[i].tTime;
    for (unsigned int j = i + 1; j < m_nEntries && m_pEntries[j].tTime <= tTo; ++j) {
        count(m_pEntries[j]);
        // Entries need not be in time order, so the latest time seen is tracked apart from the
        // last entry counted.
        tLatest = std::max(tLatest, m_pEntries[j].tTime);
        last = j;
    }
    // With more than one entry counted, the end moves to the last counted entry's time, which can
    // be below tTo.
    if (last != i)
        m_tRangeEnd = m_pEntries[last].tTime;

    // The counts' largest sub-second numbers before they are taken as rates: the channels' clocks.
    std::copy(std::begin(m_nFrameRate), std::end(m_nFrameRate), m_nLargestSub);
    m_bLargestSubKnown = true;
    record_counts::NormaliseFrameRates(m_nFrameRate);
    m_nRangeLast = static_cast<int>(last);
    // No entry of the range is later than its end: forward reads pass through all of it and stop at the
    // entry after it, which is later than tTo (or the table's end). Otherwise the walk decides.
    m_nForwardEnd = tLatest <= m_tRangeEnd ? static_cast<int>(last) + 1 : -1;
    m_nStatus = RECORD_OK;
    return TRUE;
}

// Stores only the times, cursor and status; RestoreRange rebuilds the counts by selecting again. A
// new save overwrites the earlier one.
BOOL CRecordReader::SaveRange()
{
    if (!m_bOpen)
        return FALSE;
    m_tSavedStart = m_tRangeStart;
    m_tSavedEnd = m_tRangeEnd;
    m_nSavedCursor = m_nCursor;
    m_nSavedStatus = m_nStatus;
    m_bRangeSaved = TRUE;
    return TRUE;
}

BOOL CRecordReader::RestoreRange()
{
    if (!m_bOpen || !m_bRangeSaved)
        return FALSE;
    // Reselecting recomputes the counts and resets the cursor, so the saved cursor and status must
    // be applied after it.
    SelectRange(m_tSavedStart, m_tSavedEnd);
    m_nCursor = m_nSavedCursor;
    m_nStatus = m_nSavedStatus;
    m_bRangeSaved = FALSE;
    return TRUE;
}

int CRecordReader::GetForwardEnd() const
{
    return m_bOpen && m_nForwardEnd >= 0 ? m_nForwardEnd : GetForwardEndPlain();
}

bool CRecordReader::GetLargestSubSeconds(int (&largest)[kRecordChannels]) const
{
    if (!m_bOpen || !m_bLargestSubKnown)
        return false;
    std::copy(std::begin(m_nLargestSub), std::end(m_nLargestSub), largest);
    return true;
}

// Scans from the range's first entry while entries are not later than the range end. Example: with
// times 100, 105, 110, a first entry of 0 and an end of 105, the result is 2.
int CRecordReader::GetForwardEndPlain() const
{
    if (!m_bOpen)
        return 0;
    int end = std::max(m_nRangeFirst, 0);
    while (static_cast<unsigned int>(end) < m_nEntries && m_pEntries[end].tTime <= m_tRangeEnd)
        ++end;
    return end;
}

bool CRecordReader::ChannelInMask(int nIndex, uint32_t dwMask) const
{
    const unsigned c = m_pEntries[nIndex].byChannel;
    // Bit c of the mask selects channel c, so a mask of 0x5 picks channels 0 and 2. Channel values
    // of 16 or more never match.
    return c < kRecordChannels && ((dwMask >> c) & 1u) != 0;
}

void CRecordReader::FillInfo(int nIndex, FrameInfo& info) const
{
    const IndexEntry& e = m_pEntries[nIndex];
    info.nChannel = e.byChannel;
    info.bKeyFrame = (e.bySubSecond & 0x80) ? 1 : 0;
    info.tTime = e.tTime;
    info.nKeyDistance = e.wKeyDistance;
    info.nIndex = nIndex;
}

// Leaves the cursor where it is. It looks from the entry after the cursor and gives up at the
// first entry later than the range end.
BOOL CRecordReader::PeekNextFrame(uint32_t dwMask, FrameInfo& info)
{
    if (m_bOpen) {
        for (int64_t j = std::max(m_nCursor + 1, 0); j < static_cast<int64_t>(m_nEntries); ++j) {
            if (m_pEntries[j].tTime > m_tRangeEnd)
                break;
            if (ChannelInMask(static_cast<int>(j), dwMask)) {
                FillInfo(static_cast<int>(j), info);
                m_nStatus = RECORD_OK;
                return TRUE;
            }
        }
    }
    m_nStatus = RECORD_END_OF_RANGE;
    return FALSE;
}

// Needs a cursor other than -1, and looks back from the entry before the cursor without moving it.
// It stops at the first entry earlier than the range start.
BOOL CRecordReader::FindPrevFrame(uint32_t dwMask, FrameInfo& info)
{
    if (m_bOpen && m_nCursor != -1) {
        for (int64_t j = std::min<int64_t>(m_nCursor - 1, static_cast<int64_t>(m_nEntries) - 1); j >= 0; --j) {
            if (m_pEntries[j].tTime < m_tRangeStart)
                break;
            if (ChannelInMask(static_cast<int>(j), dwMask)) {
                FillInfo(static_cast<int>(j), info);
                m_nStatus = RECORD_OK;
                return TRUE;
            }
        }
    }
    m_nStatus = RECORD_START_OF_RANGE;
    return FALSE;
}

BOOL CRecordReader::GetFrameInfo(int nIndex, FrameInfo& info) const
{
    if (!m_bOpen || static_cast<unsigned int>(nIndex) >= m_nEntries)
        return FALSE;
    FillInfo(nIndex, info);
    return TRUE;
}

BOOL CRecordReader::SetCursorBefore(int nDistance, int nIndex)
{
    // The next forward read starts nDistance entries before nIndex, clamped to entry 0. Example:
    // nIndex 10 and nDistance 3 give a cursor of 6, so the next read returns entry 7 or later. The
    // range start is not enforced here.
    m_nCursor = (nIndex < nDistance ? 0 : nIndex - nDistance) - 1;
    m_nStatus = RECORD_OK;
    return TRUE;
}

BOOL CRecordReader::SetCursorAt(int nIndex)
{
    // The next forward read looks at nIndex + 1; a negative index restarts at entry 0.
    m_nCursor = nIndex < 0 ? -1 : nIndex;
    m_nStatus = RECORD_OK;
    return TRUE;
}

BOOL CRecordReader::Rewind()
{
    m_nCursor = m_nRangeFirst - 1;
    m_nStatus = RECORD_OK;
    return TRUE;
}

BOOL CRecordReader::SeekToEnd()
{
    // Puts the cursor on the range's last entry, so the next forward read ends the range.
    m_nCursor = m_nRangeLast;
    m_nStatus = RECORD_OK;
    return TRUE;
}

BOOL CRecordReader::SeekToTime(int64_t t)
{
    if (t < m_tRangeStart) {
        Rewind();
    } else if (t > m_tRangeEnd) {
        SeekToEnd();
    } else {
        // The next forward read returns the first entry from the range's start whose time is not
        // earlier than t.
        int64_t j = std::max(m_nRangeFirst, 0);
        while (j < static_cast<int64_t>(m_nEntries) && m_pEntries[j].tTime < t)
            ++j;
        m_nCursor = static_cast<int>(j) - 1;
        m_nStatus = RECORD_OK;
    }
    return TRUE;
}

FrameRead CRecordReader::ReadFrame(uint32_t dwMask, FrameInfo& info)
{
    // Returned as it stands on every failure before the record is read.
    FrameRead result;
    if (!m_bOpen) {
        m_pszLastError = "the recording is not open";
        m_nStatus = RECORD_END_OF_RANGE;
        return result;
    }

    // Advance to the next frame of the mask inside the range.
    for (;;) {
        // The max with 0 makes a cursor below -1 restart at entry 0.
        m_nCursor = std::max(m_nCursor + 1, 0);
        if (static_cast<unsigned int>(m_nCursor) >= m_nEntries || m_pEntries[m_nCursor].tTime > m_tRangeEnd) {
            // Steps back so the cursor stays on the last entry in the range and a repeated call
            // fails the same way.
            m_nCursor -= 1;
            m_nStatus = RECORD_END_OF_RANGE;
            m_pszLastError = "no further frame in the range";
            return result;
        }
        if (ChannelInMask(m_nCursor, dwMask))
            break;
    }
    // From here on a failure leaves the cursor on this frame, so the next read goes on after it.
    result.nIndex = m_nCursor;
    result.tTime = m_pEntries[m_nCursor].tTime;
    BYTE recordBytes[kLargestRecordSize];
    size_t headerAt = 0, recordSize = 0;
    BYTE* pRecord = nullptr;
    // ReadEntry returns an empty message on success. It grows the frame buffer through the lambda
    // and reports where the frame header starts in the record.
    m_pszLastError = m_pIndex->ReadEntry(
        m_nCursor, [this](size_t nBytes) { return GrowFrameBuffer(nBytes); }, &pRecord, recordBytes, info, headerAt,
        recordSize);
    if (*m_pszLastError) {
        m_nStatus = RECORD_UNREADABLE_FRAME;
        result.kind = ReadKind::Unreadable;
        result.pszWhy = m_pszLastError;
        return result;
    }
    // Keeps a copy of the frame header, which follows any leading block at headerAt.
    std::memcpy(m_abFrameHeader, pRecord + headerAt, FrameHeader::kSize);
    m_nStatus = RECORD_OK;
    result.kind = ReadKind::Frame;
    result.pPayload = pRecord + headerAt + FrameHeader::kSize;
    return result;
}

// Gives the payload alone, so failures show only as the pointer ResultRead leaves in pPayload.
const BYTE* CRecordReader::ReadNextFrame(uint32_t dwMask, FrameInfo& info)
{
    return ReadFrame(dwMask, info).pPayload;
}

// Does not touch the cursor, range or status. The record is read straight into the caller's
// buffer, and the lambda ignores the requested size, so that buffer must hold the whole record.
// ppszWhy receives an empty message on success.
const BYTE* CRecordReader::ReadStoredFrame(int nIndex, BYTE* pBuffer, FrameInfo& info, StoredFrame& stored,
                                         const char** ppszWhy) const
{
    const char* why = "the recording is not open";
    if (m_bOpen) {
        why = "the frame is not in the index table";
        if (nIndex >= 0 && static_cast<unsigned int>(nIndex) < m_nEntries)
        {
            BYTE* pRecord = nullptr;
            why = m_pIndex->ReadEntry(
                nIndex, [pBuffer](size_t) { return pBuffer; }, &pRecord, stored.abIndexRecord, info, stored.nHeaderAt,
                stored.nRecordSize);
        }
    }
    if (ppszWhy)
        *ppszWhy = why;
    if (*why)
        return nullptr;
    // Tells the caller how many bytes of abIndexRecord belong to this version's record.
    stored.nIndexRecordSize = IndexLayoutOf(m_nVersion).nRecordSize;
    return pBuffer + stored.nHeaderAt + FrameHeader::kSize;
}

