#include "store/record_file.h"

#include "platform/localtime.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>

namespace {

constexpr uint32_t kDataMagic = 0x4B444244;   // "DBDK"
constexpr uint32_t kIndexMagic = 0x4B444249;  // "IBDK"
constexpr int64_t kFirstRecord256 = 1080;
constexpr int64_t kFirstRecord512 = 1116;
constexpr size_t kRecordSize256 = 40;
constexpr size_t kRecordSize512 = 60;
constexpr size_t kFrameHeaderSize = 40;
constexpr uint32_t kMaxFrameSize = 65535;

inline uint32_t Get32(const BYTE* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline uint16_t Get16(const BYTE* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The index file's path: the data file's path with its last three characters replaced by "vkx".
std::string IndexPathFor(const std::string& dataPath)
{
    size_t keep = dataPath.size() >= 3 ? dataPath.size() - 3 : 0;
    return dataPath.substr(0, keep) + "vkx";
}

// The side file beside the index: the index path cut after its last '/', then "ksinfo.kif".
std::string SideFilePathFor(const std::string& indexPath)
{
    size_t slash = indexPath.rfind('/');
    return (slash == std::string::npos ? std::string() : indexPath.substr(0, slash + 1)) + "ksinfo.kif";
}

// Nodes handed out from blocks that are freed together, so that the day map of a long recording costs
// one allocation per few thousand nodes.
template <typename T>
class NodePool {
public:
    T* New()
    {
        if (m_blocks.empty() || m_used == kBlock) {
            m_blocks.emplace_back(new T[kBlock]);
            m_used = 0;
        }
        return &m_blocks.back()[m_used++];
    }
    void Clear()
    {
        m_blocks.clear();
        m_used = 0;
    }

private:
    static constexpr size_t kBlock = 4096;
    std::vector<std::unique_ptr<T[]>> m_blocks;
    size_t m_used = 0;
};

// The local day [start, end) that holds a time, with its date.
struct LocalDay {
    int64_t start = 0;
    int64_t end = 0;
    int year = 0;
    int month = 0;
    int day = 0;
};

bool LocalDayOf(int64_t t, LocalDay& out)
{
    platform::LocalTm lt;
    if (!platform::BreakLocal(t, lt))
        return false;
    out.year = lt.year;
    out.month = lt.month;
    out.day = lt.day;
    out.start = platform::MakeLocal(lt.year, lt.month, lt.day, 0, 0, 0);
    out.end = platform::MakeLocal(lt.year, lt.month, lt.day + 1, 0, 0, 0);
    return true;
}

}  // namespace

struct CRecordFile::NodeStore {
    NodePool<PeriodSpan> spans;
    NodePool<DayRecord> days;
    LocalDay lastDay;  // the local day computed last, shared by all channels
    bool bLastDayValid = false;
};

// Reads fixed-size index records through a large buffer: the index is read in big blocks while the
// table builders keep the record-by-record semantics (a record is there only when all its bytes are).
struct CRecordFile::RecordReader {
    RecordReader(const CFile& file, size_t recordSize)
        : m_file(file), m_nRecordSize(recordSize), m_nBufferSize((kBufferBytes / recordSize) * recordSize),
          m_buffer(new BYTE[m_nBufferSize])
    {
    }

    void Seek(int64_t pos) { m_nPos = pos; }
    int64_t Position() const { return m_nPos; }

    // The record at the position, or null when fewer than a record's bytes remain; advances.
    const BYTE* Next()
    {
        if (m_nPos < m_nBufStart || m_nPos + static_cast<int64_t>(m_nRecordSize) > m_nBufStart + m_nBufLen) {
            m_nBufStart = m_nPos;
            m_nBufLen = static_cast<int64_t>(m_file.ReadAt(m_nPos, m_buffer.get(), m_nBufferSize));
            if (m_nBufLen < static_cast<int64_t>(m_nRecordSize))
                return nullptr;
        }
        const BYTE* p = m_buffer.get() + (m_nPos - m_nBufStart);
        m_nPos += static_cast<int64_t>(m_nRecordSize);
        return p;
    }

private:
    static constexpr size_t kBufferBytes = 1 << 18;
    const CFile& m_file;
    size_t m_nRecordSize;
    size_t m_nBufferSize;
    std::unique_ptr<BYTE[]> m_buffer;
    int64_t m_nPos = 0;
    int64_t m_nBufStart = 0;
    int64_t m_nBufLen = 0;
};

CRecordFile::CRecordFile()
    : m_bOpen(FALSE), m_nStatus(0), m_nVersion(0), m_nBias(0), m_nEntries(0), m_nCursor(-1), m_nRangeFirst(0),
      m_nRangeLast(0), m_tRangeStart(0), m_tRangeEnd(0), m_pEntries(nullptr), m_nCapacity(0),
      m_pFrameBuf(new BYTE[kFrameBufferSize]), m_pNodes(new NodeStore), m_bRangeSaved(FALSE), m_tSavedStart(0),
      m_tSavedEnd(0), m_nSavedCursor(0), m_nSavedStatus(0)
{
    std::memset(m_nFrames, 0, sizeof m_nFrames);
    std::memset(m_nFrameRate, 0, sizeof m_nFrameRate);
    std::memset(m_abFrameHeader, 0, sizeof m_abFrameHeader);
    std::memset(m_abKifKey, 0, sizeof m_abKifKey);
    for (int c = 0; c < kRecordChannels; ++c) {
        m_pDays[c] = m_pLastDay[c] = m_pCurrentDay[c] = nullptr;
        m_tLast[c] = 0;
        m_nLastKey[c] = -1;
    }
}

CRecordFile::~CRecordFile()
{
    Close();
    delete[] m_pFrameBuf;
}

BOOL CRecordFile::Open(const char* pszPath)
{
    Close();
    const std::string dataPath = pszPath ? pszPath : "";

    if (!m_fileData.Open(dataPath)) {
        m_nStatus = RECORD_NO_DATA_FILE;
        return FALSE;
    }
    BYTE dataHeader[32] = {};
    m_fileData.Read(dataHeader, sizeof dataHeader);  // a short read leaves zeros, which fail the checks
    const uint32_t dataMagic = Get32(dataHeader);
    const uint32_t dataVersion = Get32(dataHeader + 4);
    if (!(dataMagic == kDataMagic || (dataMagic == 0 && dataVersion == 512))) {
        m_fileData.Close();
        m_nStatus = RECORD_BAD_DATA_HEADER;
        return FALSE;
    }
    m_nVersion = (dataVersion == 256 || dataVersion == 512) ? static_cast<int>(dataVersion) : 512;

    const std::string indexPath = IndexPathFor(dataPath);
    if (!m_fileIndex.Open(indexPath)) {
        m_fileData.Close();
        m_nStatus = RECORD_NO_INDEX_FILE;
        return FALSE;
    }
    BYTE indexHeader[32] = {};
    m_fileIndex.Read(indexHeader, sizeof indexHeader);
    const uint32_t indexMagic = Get32(indexHeader);
    if (!(indexMagic == kIndexMagic || (indexMagic == 0 && Get32(indexHeader + 4) == 512))) {
        m_nStatus = RECORD_BAD_INDEX_HEADER;
        m_fileData.Close();
        m_fileIndex.Close();
        return FALSE;
    }
    const int32_t dataPairing = static_cast<int32_t>(Get32(dataHeader + 24));
    const int32_t indexPairing = static_cast<int32_t>(Get32(indexHeader + 24));
    if (dataPairing != indexPairing || std::memcmp(dataHeader + 8, indexHeader + 8, 16) != 0) {
        m_nStatus = RECORD_HEADERS_DIFFER;
        m_fileData.Close();
        m_fileIndex.Close();
        return FALSE;
    }
    const uint32_t recordCount = Get32(indexHeader + 28);
    if (indexPairing <= 0 || recordCount == 0) {
        m_nStatus = RECORD_EMPTY_INDEX;
        m_fileData.Close();
        m_fileIndex.Close();
        return FALSE;
    }
    m_nEntries = recordCount;

    if (m_nVersion == 512)
        TakeBias(indexPath, indexHeader + 8);

    const BOOL built = (m_nVersion == 256) ? BuildTable256() : BuildTable512();
    if (!built) {
        m_fileData.Close();
        m_fileIndex.Close();
        Close();
        return FALSE;
    }

    m_tRangeStart = m_pEntries[0].tTime;
    m_tRangeEnd = m_pEntries[m_nEntries - 1].tTime;
    m_nRangeFirst = 0;
    m_nRangeLast = static_cast<int>(m_nEntries - 1);
    m_nCursor = -1;
    m_bOpen = TRUE;
    m_nStatus = RECORD_OK;
    return TRUE;
}

BOOL CRecordFile::Close()
{
    if (m_bOpen) {
        m_bOpen = FALSE;
        m_fileData.Close();
        m_fileIndex.Close();
    }
    FreeTable();
    FreeDays();
    return TRUE;
}

void CRecordFile::TakeBias(const std::string& indexPath, const BYTE* identifier)
{
    // The side file belongs to this recording when its key is the recording identifier that both
    // headers carry; an all-zero key is accepted as well.
    std::memcpy(m_abKifKey, identifier, sizeof m_abKifKey);
    static const BYTE kZeroKey[16] = {};

    CFile side;
    BYTE kif[68];
    if (side.Open(SideFilePathFor(indexPath)) && side.Read(kif, sizeof kif) == sizeof kif &&
        (std::memcmp(kif, m_abKifKey, 16) == 0 || std::memcmp(kif, kZeroKey, 16) == 0)) {
        m_nBias = static_cast<int32_t>(Get32(kif + 52));
        return;
    }
    m_nBias = platform::StandardBias();
}

bool CRecordFile::AllocateTable(unsigned int nCapacity)
{
    FreeTable();
    const size_t n = std::max(1u, nCapacity);
    const size_t bytes = n * sizeof(IndexEntry);
    // A large table is aligned to 2 MiB and asks for huge pages: filling it then costs a few page
    // faults instead of thousands.
    constexpr size_t kHuge = 2u << 20;
    void* p = nullptr;
    if (bytes >= kHuge) {
        if (posix_memalign(&p, kHuge, bytes) != 0)
            p = nullptr;
        else
            madvise(p, bytes & ~(kHuge - 1), MADV_HUGEPAGE);
    } else {
        p = std::malloc(bytes);
    }
    m_pEntries = static_cast<IndexEntry*>(p);
    m_nCapacity = m_pEntries ? static_cast<unsigned int>(n) : 0;
    return m_pEntries != nullptr;
}

bool CRecordFile::GrowTable(unsigned int nCapacity)
{
    if (nCapacity <= m_nCapacity)
        return true;
    void* p = std::realloc(m_pEntries, static_cast<size_t>(nCapacity) * sizeof(IndexEntry));
    if (!p)
        return false;
    m_pEntries = static_cast<IndexEntry*>(p);
    m_nCapacity = nCapacity;
    return true;
}

void CRecordFile::FreeTable()
{
    std::free(m_pEntries);
    m_pEntries = nullptr;
    m_nCapacity = 0;
}

void CRecordFile::BeginBuild()
{
    std::memset(m_nFrames, 0, sizeof m_nFrames);
    std::memset(m_nFrameRate, 0, sizeof m_nFrameRate);
    for (int c = 0; c < kRecordChannels; ++c)
        m_nLastKey[c] = -1;
}

inline void CRecordFile::CountFrame(int nChannel, int nSubSecond)
{
    // A channel byte above 15 names no channel: the record keeps its table entry, but no per-channel
    // figure is kept for it.
    if (nChannel >= kRecordChannels)
        return;
    m_nFrames[nChannel] += 1;
    m_nFrameRate[nChannel] = std::max(m_nFrameRate[nChannel], nSubSecond);
}

inline void CRecordFile::AddEntry(unsigned int nSlot, uint32_t dwSequence, int32_t tTime, int nChannel, int nSubSecond,
                           bool bKey)
{
    IndexEntry& e = m_pEntries[nSlot];
    e.wRecord = dwSequence;
    e.tTime = tTime;
    e.byChannel = static_cast<uint8_t>(nChannel);
    e.bySubSecond = static_cast<uint8_t>((nSubSecond & 0x7F) | (bKey ? 0x80 : 0));

    // The key distance is the number of entries since the channel's latest key frame, counted in 16
    // bits; before any key frame of the channel it is the entry's index + 1.
    if (nChannel < kRecordChannels) {
        if (bKey)
            m_nLastKey[nChannel] = static_cast<int64_t>(nSlot);
        e.wKeyDistance = static_cast<uint16_t>(static_cast<int64_t>(nSlot) - m_nLastKey[nChannel]);
        if (tTime != m_tLast[nChannel])  // a second with several frames counts once
            AddToDayMap(tTime, nChannel);
    } else {
        e.wKeyDistance = bKey ? 0 : 0xFFFF;
    }
}

BOOL CRecordFile::BuildTable256()
{
    const int64_t fileRecords = std::max<int64_t>(0, (m_fileIndex.GetLength() - kFirstRecord256) /
                                                         static_cast<int64_t>(kRecordSize256));
    // The table never needs more entries than the index file can hold records.
    if (!AllocateTable(static_cast<unsigned int>(std::min<int64_t>(m_nEntries, fileRecords)))) {
        m_nStatus = RECORD_NO_MEMORY;
        return FALSE;
    }
    BeginBuild();

    RecordReader reader(m_fileIndex, kRecordSize256);
    reader.Seek(kFirstRecord256);
    uint64_t n = 0;
    while (const BYTE* r = reader.Next()) {
        const uint32_t seq = Get32(r);
        if (seq == 0)
            break;
        n += 1;
        CountFrame(r[16], r[17]);
        if (n > m_nEntries)
            break;
        AddEntry(static_cast<unsigned int>(n - 1), seq, static_cast<int32_t>(Get32(r + 12)), r[16], r[17], r[34] == 1);
    }

    if (n != m_nEntries) {
        m_nStatus = RECORD_COUNT_MISMATCH;
        FreeTable();
        return FALSE;
    }
    NormaliseFrameRates();
    return TRUE;
}

BOOL CRecordFile::BuildTable512()
{
    const int64_t fileRecords = std::max<int64_t>(0, (m_fileIndex.GetLength() - kFirstRecord512) /
                                                         static_cast<int64_t>(kRecordSize512));
    if (!AllocateTable(static_cast<unsigned int>(std::min<int64_t>(m_nEntries, fileRecords)))) {
        m_nStatus = RECORD_NO_MEMORY;
        return FALSE;
    }
    const int64_t base = platform::MakeLocal(1974, 10, 1, 0, 0, 0);
    const int64_t biasSeconds = 60LL * m_nBias;
    BeginBuild();

    auto add = [&](const BYTE* r, unsigned int slot) {
        const int64_t t = base + 86400LL * Get16(r + 4) + Get32(r + 8) / 100 - biasSeconds;
        CountFrame(r[7], r[51]);
        AddEntry(slot, Get32(r), static_cast<int32_t>(t), r[7], r[51], r[50] == 1);
    };

    RecordReader reader(m_fileIndex, kRecordSize512);
    reader.Seek(kFirstRecord512);
    unsigned int n = 0;
    while (const BYTE* r = reader.Next()) {
        if (Get32(r) == 0) {
            if (n == m_nEntries)
                break;
            continue;  // empty records inside the index are passed over
        }
        n += 1;
        if (n <= m_nEntries) {
            add(r, n - 1);
            continue;
        }

        // More records than the header announces: take those that continue the previous record in both
        // sequence number and data position.
        const int64_t startPos = reader.Position() - static_cast<int64_t>(kRecordSize512);
        const int64_t dataLength = m_fileData.GetLength();
        unsigned int extra = 0;
        if (startPos - static_cast<int64_t>(kRecordSize512) >= kFirstRecord512) {
            BYTE prev[kRecordSize512];
            BYTE cur[kRecordSize512];
            reader.Seek(startPos - static_cast<int64_t>(kRecordSize512));
            std::memcpy(prev, reader.Next(), kRecordSize512);
            std::memcpy(cur, reader.Next(), kRecordSize512);
            for (;;) {
                const uint32_t prevOffset = Get32(prev + 40);
                const uint32_t curOffset = Get32(cur + 40);
                if (!(Get32(cur) == Get32(prev) + 1 && static_cast<int64_t>(curOffset) < dataLength &&
                      curOffset == prevOffset + Get32(prev + 44)))
                    break;
                extra += 1;
                std::memcpy(prev, cur, kRecordSize512);
                const BYTE* next = reader.Next();
                if (!next)
                    break;
                std::memcpy(cur, next, kRecordSize512);
            }
        }
        if (extra == 0) {
            n -= 1;  // the surplus record is dropped with everything after it
            break;
        }
        m_nEntries += extra;
        if (!GrowTable(static_cast<unsigned int>(std::min<int64_t>(m_nEntries, fileRecords)))) {
            m_nStatus = RECORD_NO_MEMORY;
            FreeTable();
            return FALSE;
        }
        reader.Seek(startPos);
        add(reader.Next(), n - 1);
    }

    if (n < m_nEntries)
        m_nEntries = n;
    if (m_nEntries == 0) {
        // No valid record at all: there is nothing to open.
        m_nStatus = RECORD_EMPTY_INDEX;
        FreeTable();
        return FALSE;
    }
    NormaliseFrameRates();
    return TRUE;
}

void CRecordFile::NormaliseFrameRates()
{
    for (int c = 0; c < kRecordChannels; ++c) {
        int& r = m_nFrameRate[c];
        if (r >= 24 && r <= 27)
            r = 25;
        else if (r >= 28 && r <= 32)
            r = 30;
    }
}

void CRecordFile::AddToDayMap(int32_t t, int nChannel)
{
    if (t == m_tLast[nChannel])
        return;

    // Find the channel's day record for the local date of t. Times of one local day map to the same
    // record, so the date is worked out only when t leaves the day seen last.
    DayRecord* day = m_pCurrentDay[nChannel];
    if (!day || t < day->tDayStart || t >= day->tDayEnd) {
        NodeStore& nodes = *m_pNodes;
        if (!nodes.bLastDayValid || t < nodes.lastDay.start || t >= nodes.lastDay.end) {
            LocalDay ld;
            if (!LocalDayOf(t, ld))
                return;  // a time the C library cannot break down has no day
            nodes.lastDay = ld;
            nodes.bLastDayValid = true;
        }
        const LocalDay& ld = nodes.lastDay;
        day = nullptr;
        for (DayRecord* d = m_pDays[nChannel]; d; d = d->pNext) {
            if (d->wYear == static_cast<uint16_t>(ld.year) && d->byMonth == ld.month && d->byDay == ld.day) {
                day = d;
                break;
            }
        }
        if (!day) {
            day = nodes.days.New();
            day->wYear = static_cast<uint16_t>(ld.year);
            day->byMonth = static_cast<uint8_t>(ld.month);
            day->byDay = static_cast<uint8_t>(ld.day);
            day->pNext = nullptr;
            day->tDayStart = ld.start;
            day->tDayEnd = ld.end;
            const int64_t d = static_cast<int64_t>(t) - ld.start;
            PeriodSpan* last = nodes.spans.New();
            last->nSeconds = 1;
            last->pNext = nullptr;
            if (d > 0) {
                PeriodSpan* gap = nodes.spans.New();
                gap->nSeconds = static_cast<int32_t>(-std::min<int64_t>(d, INT32_MAX));
                gap->pNext = last;
                day->pSpans = gap;
            } else {
                day->pSpans = last;
            }
            day->pLastSpan = last;
            if (m_pLastDay[nChannel])
                m_pLastDay[nChannel]->pNext = day;
            else
                m_pDays[nChannel] = day;
            m_pLastDay[nChannel] = day;
            m_pCurrentDay[nChannel] = day;
            m_tLast[nChannel] = t;
            return;
        }
        m_pCurrentDay[nChannel] = day;
    }

    // A known day: a frame at most one second after the channel's latest (or earlier than it) lengthens
    // the last span; a later one first adds the gap.
    const int64_t d = static_cast<int64_t>(t) - m_tLast[nChannel];
    if (d <= 1) {
        if (day->pLastSpan->nSeconds < INT32_MAX)
            day->pLastSpan->nSeconds += 1;
    } else {
        PeriodSpan* gap = m_pNodes->spans.New();
        PeriodSpan* run = m_pNodes->spans.New();
        gap->nSeconds = static_cast<int32_t>(-std::min<int64_t>(d - 1, INT32_MAX));
        gap->pNext = run;
        run->nSeconds = 1;
        run->pNext = nullptr;
        day->pLastSpan->pNext = gap;
        day->pLastSpan = run;
    }
    m_tLast[nChannel] = t;
}

void CRecordFile::FreeDays()
{
    for (int c = 0; c < kRecordChannels; ++c) {
        m_pDays[c] = m_pLastDay[c] = m_pCurrentDay[c] = nullptr;
        m_tLast[c] = 0;
    }
    m_pNodes->spans.Clear();
    m_pNodes->days.Clear();
    m_pNodes->bLastDayValid = false;
}

int32_t CRecordFile::GetFirstTime() const
{
    return m_bOpen ? m_pEntries[0].tTime : 0;
}

int32_t CRecordFile::GetRangeStart() const
{
    return m_bOpen ? m_tRangeStart : 0;
}

int32_t CRecordFile::GetRangeEnd() const
{
    return m_bOpen ? m_tRangeEnd : 0;
}

int CRecordFile::GetFrameCount(int nChannel) const
{
    return (m_bOpen && nChannel >= 0 && nChannel < kRecordChannels) ? m_nFrames[nChannel] : 0;
}

int CRecordFile::GetFrameRate(int nChannel) const
{
    return (m_bOpen && nChannel >= 0 && nChannel < kRecordChannels) ? m_nFrameRate[nChannel] : 0;
}

const DayRecord* CRecordFile::GetDays(int nChannel) const
{
    return (nChannel >= 0 && nChannel < kRecordChannels) ? m_pDays[nChannel] : nullptr;
}

uint32_t CRecordFile::GetRecordedDays(int nYear, int nMonth) const
{
    uint32_t mask = 0;
    for (int c = 0; c < kRecordChannels; ++c)
        for (const DayRecord* d = m_pDays[c]; d; d = d->pNext)
            if (d->wYear == static_cast<uint16_t>(nYear) && d->byMonth == static_cast<uint8_t>(nMonth))
                mask |= 1u << (d->byDay - 1);
    return mask;
}

uint32_t CRecordFile::GetDayChannels(int nYear, int nMonth, int nDay) const
{
    uint32_t mask = 0;
    for (int c = 0; c < kRecordChannels; ++c)
        if (GetDayPeriods(c, nYear, nMonth, nDay))
            mask |= 1u << c;
    return mask;
}

const PeriodSpan* CRecordFile::GetDayPeriods(int nChannel, int nYear, int nMonth, int nDay) const
{
    for (const DayRecord* d = GetDays(nChannel); d; d = d->pNext)
        if (d->wYear == static_cast<uint16_t>(nYear) && d->byMonth == static_cast<uint8_t>(nMonth) &&
            d->byDay == static_cast<uint8_t>(nDay))
            return d->pSpans;
    return nullptr;
}

BOOL CRecordFile::SelectRange(int64_t tFrom, int64_t tTo)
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
    m_nCursor = static_cast<int>(i) - 1;
    m_nRangeFirst = static_cast<int>(i);

    std::memset(m_nFrames, 0, sizeof m_nFrames);
    std::memset(m_nFrameRate, 0, sizeof m_nFrameRate);
    auto count = [this](const IndexEntry& e) { CountFrame(e.byChannel, e.bySubSecond & 0x7F); };
    count(m_pEntries[i]);
    unsigned int last = i;
    for (unsigned int j = i + 1; j < m_nEntries && m_pEntries[j].tTime <= tTo; ++j) {
        count(m_pEntries[j]);
        last = j;
    }
    if (last != i)
        m_tRangeEnd = m_pEntries[last].tTime;

    NormaliseFrameRates();
    m_nRangeLast = static_cast<int>(last);
    return TRUE;
}

BOOL CRecordFile::SaveRange()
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

BOOL CRecordFile::RestoreRange()
{
    if (!m_bOpen || !m_bRangeSaved)
        return FALSE;
    SelectRange(m_tSavedStart, m_tSavedEnd);
    m_nCursor = m_nSavedCursor;
    m_nStatus = m_nSavedStatus;
    m_bRangeSaved = FALSE;
    return TRUE;
}

bool CRecordFile::ChannelInMask(int nIndex, uint32_t dwMask) const
{
    const unsigned c = m_pEntries[nIndex].byChannel;
    return c < kRecordChannels && ((dwMask >> c) & 1u) != 0;
}

void CRecordFile::FillInfo(int nIndex, FrameInfo& info) const
{
    const IndexEntry& e = m_pEntries[nIndex];
    info.nChannel = e.byChannel;
    info.bKeyFrame = (e.bySubSecond & 0x80) ? 1 : 0;
    info.tTime = e.tTime;
    info.nKeyDistance = e.wKeyDistance;
    info.nIndex = nIndex;
}

BOOL CRecordFile::PeekNextFrame(uint32_t dwMask, FrameInfo& info)
{
    if (m_bOpen) {
        for (int64_t j = std::max(m_nCursor + 1, 0); j < static_cast<int64_t>(m_nEntries); ++j) {
            if (m_pEntries[j].tTime > m_tRangeEnd)
                break;
            if (ChannelInMask(static_cast<int>(j), dwMask)) {
                FillInfo(static_cast<int>(j), info);
                return TRUE;
            }
        }
    }
    m_nStatus = RECORD_END_OF_RANGE;
    return FALSE;
}

BOOL CRecordFile::FindPrevFrame(uint32_t dwMask, FrameInfo& info)
{
    if (m_bOpen && m_nCursor != -1) {
        for (int64_t j = std::min<int64_t>(m_nCursor - 1, static_cast<int64_t>(m_nEntries) - 1); j >= 0; --j) {
            if (m_pEntries[j].tTime < m_tRangeStart)
                break;
            if (ChannelInMask(static_cast<int>(j), dwMask)) {
                FillInfo(static_cast<int>(j), info);
                return TRUE;
            }
        }
    }
    m_nStatus = RECORD_START_OF_RANGE;
    return FALSE;
}

BOOL CRecordFile::GetFrameInfo(int nIndex, FrameInfo& info) const
{
    if (!m_bOpen || static_cast<unsigned int>(nIndex) >= m_nEntries)
        return FALSE;
    FillInfo(nIndex, info);
    return TRUE;
}

BOOL CRecordFile::SetCursorBefore(int nDistance, int nIndex)
{
    m_nCursor = (nIndex < nDistance ? 0 : nIndex - nDistance) - 1;
    return TRUE;
}

BOOL CRecordFile::Rewind()
{
    m_nCursor = m_nRangeFirst - 1;
    return TRUE;
}

BOOL CRecordFile::SeekToEnd()
{
    m_nCursor = m_nRangeLast;
    return TRUE;
}

BOOL CRecordFile::SeekToTime(int64_t t)
{
    if (t < m_tRangeStart) {
        Rewind();
    } else if (t > m_tRangeEnd) {
        SeekToEnd();
    } else {
        int64_t j = std::max(m_nRangeFirst, 0);
        while (j < static_cast<int64_t>(m_nEntries) && m_pEntries[j].tTime < t)
            ++j;
        m_nCursor = static_cast<int>(j) - 1;
    }
    return TRUE;
}

const BYTE* CRecordFile::ReadNextFrame(uint32_t dwMask, FrameInfo& info)
{
    if (!m_bOpen)
        return nullptr;

    // Advance to the next frame of the mask inside the range.
    for (;;) {
        m_nCursor = std::max(m_nCursor + 1, 0);
        if (static_cast<unsigned int>(m_nCursor) >= m_nEntries || m_pEntries[m_nCursor].tTime > m_tRangeEnd) {
            m_nCursor -= 1;
            m_nStatus = RECORD_END_OF_RANGE;
            return nullptr;
        }
        if (ChannelInMask(m_nCursor, dwMask))
            break;
    }
    // From here on a failure leaves the cursor on this frame, so the next read goes on after it.
    const IndexEntry& e = m_pEntries[m_nCursor];
    const bool v256 = m_nVersion == 256;
    const size_t recordSize = v256 ? kRecordSize256 : kRecordSize512;
    const int64_t recordPos = (v256 ? 1040 : 1056) + static_cast<int64_t>(recordSize) * e.wRecord;
    BYTE r[kRecordSize512];
    if (m_fileIndex.ReadAt(recordPos, r, recordSize) != recordSize || Get32(r) == 0)
        return nullptr;
    const int channel = v256 ? r[16] : r[7];
    if (channel != e.byChannel)
        return nullptr;  // not the record the table was built from
    info.nChannel = channel;
    info.tTime = e.tTime;

    const uint32_t dataOffset = Get32(r + (v256 ? 4 : 40));
    const uint32_t length = Get32(r + (v256 ? 8 : 44));
    if (length > static_cast<uint32_t>(kFrameBufferSize) ||
        m_fileData.ReadAt(dataOffset, m_pFrameBuf, length) != length)
        return nullptr;

    // Version 512 records may start with a leading block that is passed over unread.
    size_t skip = 0;
    if (!v256 && r[37] == 16) {
        switch (r[53]) {
        case 1:
        case 2:
            skip = 300;
            break;
        case 3:
        case 4:
            skip = 1200;
            break;
        case 5:
        case 7:
            skip = 2400;
            break;
        default: {
            // The frame header starts with a non-zero word (the frame size) followed by a zero word,
            // while the leading block holds no zero word: the header begins one word before the first
            // zero word.
            const size_t words = length / 2;
            if (words == 0 || Get16(m_pFrameBuf) == 0)
                return nullptr;
            size_t k = 1;
            while (k < words && Get16(m_pFrameBuf + 2 * k) != 0)
                ++k;
            if (k == words)
                return nullptr;
            skip = 2 * (k - 1);
            break;
        }
        }
    }
    if (skip + kFrameHeaderSize > length)
        return nullptr;
    std::memcpy(m_abFrameHeader, m_pFrameBuf + skip, kFrameHeaderSize);
    const uint32_t frameSize = Get32(m_abFrameHeader);
    // The payload (frame size - 32 bytes) must lie inside the frame record.
    if (frameSize > kMaxFrameSize || frameSize < 32 || skip + kFrameHeaderSize + (frameSize - 32) > length)
        return nullptr;

    info.nWidth = static_cast<int>(Get32(m_abFrameHeader + 28));
    info.nHeight = static_cast<int>(Get32(m_abFrameHeader + 32));
    info.nBlocks = static_cast<int>(Get32(m_abFrameHeader + 16));
    info.bKeyFrame = Get32(m_abFrameHeader + 12) == 1 ? 1 : 0;
    info.nLength = static_cast<int>(frameSize - 32);
    info.nKeyDistance = e.wKeyDistance;
    info.nIndex = m_nCursor;
    info.nSubSecond = v256 ? r[17] : r[51];
    return m_pFrameBuf + skip + kFrameHeaderSize;
}
