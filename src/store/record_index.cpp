#include "store/record_index.h"

#include "platform/byte_order.h"
#include "platform/localtime.h"
#include "store/record_layout.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <sys/mman.h>

namespace {

using platform::LoadLe16;
using platform::LoadLe32;

using namespace record_layout;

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

// A version-512 index record's calendar time: its day number and hundredths of the day, less the bias.
inline int32_t Time512(const BYTE* p, int64_t tDayZero, int64_t nBiasSeconds)
{
    return static_cast<int32_t>(tDayZero + 86400LL * LoadLe16(p + Index512::kDay) +
                                LoadLe32(p + Index512::kTimeOfDay) / 100 - nBiasSeconds);
}

// What filling a part of the table makes besides its entries.
struct TableRun {
    unsigned int nAdded = 0;  // entries made
    unsigned int nRead = 0;   // records read
    int frames[kRecordChannels] = {};
    int rates[kRecordChannels] = {};
    int64_t firstKey[kRecordChannels];  // slot of the channel's first and latest key frame in the part; -1
    int64_t lastKey[kRecordChannels];
    // The earliest, the latest and the last entry's second, and whether a second went back (the part's
    // CRecordIndex::SecondsSpan).
    int32_t tFirst = INT32_MAX;
    int32_t tLatest = INT32_MIN;
    int32_t tPrev = INT32_MIN;
    bool bBack = false;
    TableRun()
    {
        std::fill(std::begin(firstKey), std::end(firstKey), -1);
        std::fill(std::begin(lastKey), std::end(lastKey), -1);
    }
};

// Fills entries from slot nSlot on from the version-512 records [p, p + nRecords * size), passing over
// empty records, until nWanted entries are made or the records end. A key distance before the part's
// first key frame of a channel is counted as if the channel had none before the part. Everything is kept
// in locals (and the entry is stored whole) so that the loop runs at the speed of the memory: the
// entry's byte fields would otherwise make the compiler reload every member after each store.
void FillEntries512(const BYTE* p, unsigned int nRecords, unsigned int nWanted, IndexEntry* pEntries,
                    unsigned int nSlot, int64_t tDayZero, int64_t nBiasSeconds, TableRun& run)
{
    constexpr const IndexLayout& layout = record_layout::kIndex512;
    TableRun r = run;
    IndexEntry* out = pEntries + nSlot;
    unsigned int i = 0;
    for (; i < nRecords && r.nAdded < nWanted; ++i, p += layout.nRecordSize) {
        const uint32_t seq = LoadLe32(p + layout.nSequence);
        if (seq == 0)
            continue;
        const int nChannel = p[layout.nChannel];
        const int nSub = p[layout.nSubSecond];
        const bool bKey = p[layout.nKeyFlag] == 1;
        const int64_t slot = static_cast<int64_t>(nSlot) + r.nAdded;
        IndexEntry e;
        e.wRecord = seq;
        e.tTime = Time512(p, tDayZero, nBiasSeconds);
        e.byChannel = static_cast<uint8_t>(nChannel);
        e.bySubSecond = static_cast<uint8_t>((nSub & 0x7F) | (bKey ? 0x80 : 0));
        if (nChannel < kRecordChannels) {
            r.frames[nChannel] += 1;
            r.rates[nChannel] = std::max(r.rates[nChannel], nSub);
            if (bKey) {
                if (r.firstKey[nChannel] < 0)
                    r.firstKey[nChannel] = slot;
                r.lastKey[nChannel] = slot;
            }
            e.wKeyDistance = static_cast<uint16_t>(slot - r.lastKey[nChannel]);
        } else {
            e.wKeyDistance = bKey ? 0 : 0xFFFF;
        }
        r.tFirst = std::min(r.tFirst, e.tTime);
        r.tLatest = std::max(r.tLatest, e.tTime);
        r.bBack |= e.tTime < r.tPrev;
        r.tPrev = e.tTime;
        *out++ = e;
        r.nAdded += 1;
    }
    r.nRead = i;
    run = r;
}

}  // namespace

struct CRecordIndex::NodeStore {
    NodePool<PeriodSpan> spans;
    NodePool<DayRecord> days;
    LocalDay lastDay;  // the local day computed last, shared by all channels
    bool bLastDayValid = false;
};

// Reads fixed-size index records through a large buffer: the index is read in big blocks while the
// table builders keep the record-by-record semantics (a record is there only when all its bytes are).
struct CRecordIndex::RecordReader {
    // mapping: the whole file mapped, or empty (the file is then read in blocks with ReadAt).
    RecordReader(const CFile& file, const CFile::Mapping& mapping, size_t recordSize)
        : m_file(file), m_mapping(mapping), m_nRecordSize(recordSize),
          m_nBufferSize((kBufferBytes / recordSize) * recordSize),
          m_buffer(m_mapping.Data() ? nullptr : new BYTE[m_nBufferSize])
    {
    }

    void Seek(int64_t pos) { m_nPos = pos; }
    int64_t Position() const { return m_nPos; }
    // The whole index file in memory, or null when it could not be mapped.
    const BYTE* Mapped() const { return m_mapping.Data(); }
    size_t MappedSize() const { return m_mapping.Size(); }

    // The record at the position, or null when fewer than a record's bytes remain; advances.
    const BYTE* Next()
    {
        // The index mapped whole is read in place: opening a 1,000,000-record index then costs no copy
        // of its 60 MB (the copy was a third of the open's time).
        if (m_mapping.Data()) {
            if (m_nPos < 0 || static_cast<uint64_t>(m_nPos) + m_nRecordSize > m_mapping.Size())
                return nullptr;
            const BYTE* p = m_mapping.Data() + m_nPos;
            m_nPos += static_cast<int64_t>(m_nRecordSize);
            return p;
        }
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
    const CFile::Mapping& m_mapping;
    size_t m_nRecordSize;
    size_t m_nBufferSize;
    std::unique_ptr<BYTE[]> m_buffer;
    int64_t m_nPos = 0;
    int64_t m_nBufStart = 0;
    int64_t m_nBufLen = 0;
};

CRecordIndex::CRecordIndex() : m_pNodes(new NodeStore)
{
    for (int c = 0; c < kRecordChannels; ++c)
        m_nLastKey[c] = -1;
}

CRecordIndex::~CRecordIndex()
{
    FreeTable();
}

BOOL CRecordIndex::Build(const char* pszPath, int& nStatus, std::string& strWhy, BuildSplit split, FileReads reads)
{
    strWhy.clear();
    const std::string dataPath = pszPath ? pszPath : "";

    if (!m_fileData.Open(dataPath)) {
        nStatus = RECORD_NO_DATA_FILE;
        strWhy = dataPath + ": " + m_fileData.GetOpenError();
        return FALSE;
    }
    BYTE dataHeader[FileHeader::kSize] = {};
    m_fileData.Read(dataHeader, sizeof dataHeader);  // a short read leaves zeros, which fail the checks
    const uint32_t dataMagic = LoadLe32(dataHeader + FileHeader::kMagic);
    const uint32_t dataVersion = LoadLe32(dataHeader + FileHeader::kVersion);
    if (!(dataMagic == kDataMagic || (dataMagic == 0 && dataVersion == 512))) {
        m_fileData.Close();
        nStatus = RECORD_BAD_DATA_HEADER;
        return FALSE;
    }
    m_nVersion = (dataVersion == 256 || dataVersion == 512) ? static_cast<int>(dataVersion) : 512;

    const std::string indexPath = IndexPathFor(dataPath);
    if (!m_fileIndex.Open(indexPath)) {
        m_fileData.Close();
        nStatus = RECORD_NO_INDEX_FILE;
        strWhy = indexPath + ": " + m_fileIndex.GetOpenError();
        return FALSE;
    }
    BYTE indexHeader[FileHeader::kSize] = {};
    m_fileIndex.Read(indexHeader, sizeof indexHeader);
    const uint32_t indexMagic = LoadLe32(indexHeader + FileHeader::kMagic);
    if (!(indexMagic == kIndexMagic || (indexMagic == 0 && LoadLe32(indexHeader + FileHeader::kVersion) == 512))) {
        nStatus = RECORD_BAD_INDEX_HEADER;
        m_fileData.Close();
        m_fileIndex.Close();
        return FALSE;
    }
    const int32_t dataPairing = static_cast<int32_t>(LoadLe32(dataHeader + FileHeader::kPairing));
    const int32_t indexPairing = static_cast<int32_t>(LoadLe32(indexHeader + FileHeader::kPairing));
    if (dataPairing != indexPairing ||
        std::memcmp(dataHeader + FileHeader::kIdentifier, indexHeader + FileHeader::kIdentifier,
                    kRecordIdentifierSize) != 0) {
        nStatus = RECORD_HEADERS_DIFFER;
        m_fileData.Close();
        m_fileIndex.Close();
        return FALSE;
    }
    const uint32_t recordCount = LoadLe32(indexHeader + FileHeader::kRecordCount);
    if (indexPairing <= 0 || recordCount == 0) {
        nStatus = RECORD_EMPTY_INDEX;
        m_fileData.Close();
        m_fileIndex.Close();
        return FALSE;
    }
    m_nEntries = recordCount;

    if (m_nVersion == 512)
        TakeBias(indexPath, indexHeader + FileHeader::kIdentifier);

    // The index is mapped whole for the build, and the mapping kept for reading index records.
    auto indexMap = std::make_unique<const CFile::Mapping>(m_fileIndex, CFile::Mapping::Access::Whole);
    const BOOL built =
        (m_nVersion == 256) ? BuildTable256(nStatus, *indexMap) : BuildTable512(nStatus, split, *indexMap);
    if (!built) {
        m_fileData.Close();
        m_fileIndex.Close();
        return FALSE;
    }
    m_nDataLength = m_fileData.GetLength();
    // A file that cannot be mapped is read with positional reads.
    if (reads == FileReads::Mapped) {
        auto dataMap = std::make_unique<const CFile::Mapping>(m_fileData, CFile::Mapping::Access::Sparse);
        if (dataMap->Data())
            m_pDataMap = std::move(dataMap);
        if (indexMap->Data())
            m_pIndexMap = std::move(indexMap);
    }

    m_strDataPath = dataPath;
    m_strIndexPath = indexPath;
    std::memcpy(m_abRecordId, dataHeader + FileHeader::kIdentifier, sizeof m_abRecordId);
    m_nPairing = dataPairing;
    nStatus = RECORD_OK;
    return TRUE;
}

void CRecordIndex::TakeBias(const std::string& indexPath, const BYTE* identifier)
{
    // The side file belongs to this recording when its key is the recording identifier that both
    // headers carry; an all-zero key is accepted as well.
    std::memcpy(m_abKifKey, identifier, sizeof m_abKifKey);
    static const BYTE kZeroKey[kRecordIdentifierSize] = {};

    CFile side;
    BYTE kif[SideFile::kSize];
    const std::string sidePath = SideFilePathFor(indexPath);
    if (side.Open(sidePath) && side.Read(kif, sizeof kif) == sizeof kif) {
        m_strSidePath = sidePath;
        if (std::memcmp(kif + SideFile::kKey, m_abKifKey, sizeof m_abKifKey) == 0 ||
            std::memcmp(kif + SideFile::kKey, kZeroKey, sizeof kZeroKey) == 0) {
            m_nBias = static_cast<int32_t>(LoadLe32(kif + SideFile::kBias));
            m_bSideBias = TRUE;
            return;
        }
    }
    m_nBias = platform::StandardBias();
}

std::string CRecordIndex::GetRecordingIdHex() const
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (BYTE b : m_abRecordId) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

bool CRecordIndex::AllocateTable(unsigned int nCapacity)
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

bool CRecordIndex::GrowTable(unsigned int nCapacity)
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

void CRecordIndex::FreeTable()
{
    std::free(m_pEntries);
    m_pEntries = nullptr;
    m_nCapacity = 0;
}

void CRecordIndex::BeginBuild()
{
    std::memset(m_nFrames, 0, sizeof m_nFrames);
    std::memset(m_nFrameRate, 0, sizeof m_nFrameRate);
    for (int c = 0; c < kRecordChannels; ++c)
        m_nLastKey[c] = -1;
}

inline void CRecordIndex::AddEntry(unsigned int nSlot, uint32_t dwSequence, int32_t tTime, int nChannel, int nSubSecond,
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

BOOL CRecordIndex::BuildTable256(int& nStatus, const CFile::Mapping& indexMap)
{
    constexpr const IndexLayout& layout = kIndex256;
    const int64_t fileRecords = std::max<int64_t>(0, (m_fileIndex.GetLength() - layout.nFirstRecord) /
                                                         static_cast<int64_t>(layout.nRecordSize));
    // The table never needs more entries than the index file can hold records.
    if (!AllocateTable(static_cast<unsigned int>(std::min<int64_t>(m_nEntries, fileRecords)))) {
        nStatus = RECORD_NO_MEMORY;
        return FALSE;
    }
    BeginBuild();

    RecordReader reader(m_fileIndex, indexMap, layout.nRecordSize);
    reader.Seek(layout.nFirstRecord);
    uint64_t n = 0;
    while (const BYTE* p = reader.Next()) {
        const IndexRecord r{p, layout};
        const uint32_t seq = r.Sequence();
        if (seq == 0)
            break;
        n += 1;
        record_counts::Count(m_nFrames, m_nFrameRate, r.Channel(), r.SubSecond());
        if (n > m_nEntries)
            break;
        AddEntry(static_cast<unsigned int>(n - 1), seq, static_cast<int32_t>(LoadLe32(p + Index256::kTime)),
                 r.Channel(), r.SubSecond(), r.IsKey());
    }

    if (n != m_nEntries) {
        nStatus = RECORD_COUNT_MISMATCH;
        FreeTable();
        return FALSE;
    }
    record_counts::NormaliseFrameRates(m_nFrameRate);
    return TRUE;
}

BOOL CRecordIndex::BuildTable512(int& nStatus, BuildSplit split, const CFile::Mapping& indexMap)
{
    constexpr const IndexLayout& layout = kIndex512;
    constexpr size_t kRecordSize = layout.nRecordSize;
    const int64_t fileRecords = std::max<int64_t>(0, (m_fileIndex.GetLength() - layout.nFirstRecord) /
                                                         static_cast<int64_t>(kRecordSize));
    if (!AllocateTable(static_cast<unsigned int>(std::min<int64_t>(m_nEntries, fileRecords)))) {
        nStatus = RECORD_NO_MEMORY;
        return FALSE;
    }
    m_tDayZero =
        platform::MakeLocal(Index512::kDayZeroYear, Index512::kDayZeroMonth, Index512::kDayZeroDay, 0, 0, 0);
    m_nBiasSeconds = 60LL * m_nBias;
    BeginBuild();

    auto add = [&](const BYTE* p, unsigned int slot) {
        const IndexRecord r{p, layout};
        record_counts::Count(m_nFrames, m_nFrameRate, r.Channel(), r.SubSecond());
        AddEntry(slot, r.Sequence(), Time512(p, m_tDayZero, m_nBiasSeconds), r.Channel(), r.SubSecond(), r.IsKey());
    };

    RecordReader reader(m_fileIndex, indexMap, kRecordSize);
    reader.Seek(layout.nFirstRecord);
    unsigned int n = 0;
    // A large index is built in two parts at once, which takes the table's records up to where the
    // header's count is reached (or the file ends); the loop below goes on from there. Measured on two
    // cores with 1,000,000 records (bench_open): the open took 1.6 times a plain read of the index's
    // bytes record by record, 1.0 times in two parts.
    const unsigned int nSlots = m_nCapacity;
    const bool bSplit = split == BuildSplit::Always ? nSlots >= 2
                        : split == BuildSplit::Auto ? nSlots >= kSplitRecords
                                                    : false;
    if (bSplit && reader.Mapped() && static_cast<uint64_t>(layout.nFirstRecord) <= reader.MappedSize()) {
        // The mapping's own length counts: the file may have changed since it was measured.
        const uint64_t nMappedRecords = (reader.MappedSize() - layout.nFirstRecord) / kRecordSize;
        int64_t nConsumed = 0;
        n = BuildHalves512(reader.Mapped() + layout.nFirstRecord,
                           static_cast<unsigned int>(std::min<uint64_t>(nSlots, nMappedRecords)), nConsumed);
        reader.Seek(layout.nFirstRecord + nConsumed * static_cast<int64_t>(kRecordSize));
    }
    // A smaller index mapped in memory is filled in one run by the split build's loop (FillEntries512),
    // which also finds its seconds' span: the 16 pairs of 62,500 records of a bench_folder recorder took
    // 42% of the folder's cycles in the loop below (perf), whose members are reloaded after every store,
    // and 9% more in GetSecondsSpan's walk afterwards. The loop below goes on from where it stopped.
    bool bSpanOfRun = false;
    SecondsSpan runSpan;
    if (!bSplit && split == BuildSplit::Auto && reader.Mapped() &&
        static_cast<uint64_t>(layout.nFirstRecord) <= reader.MappedSize()) {
        const uint64_t nMappedRecords = (reader.MappedSize() - layout.nFirstRecord) / kRecordSize;
        TableRun run;
        FillEntries512(reader.Mapped() + layout.nFirstRecord,
                       static_cast<unsigned int>(std::min<uint64_t>(nSlots, nMappedRecords)), m_nEntries, m_pEntries,
                       0, m_tDayZero, m_nBiasSeconds, run);
        for (int c = 0; c < kRecordChannels; ++c) {
            m_nFrames[c] += run.frames[c];
            m_nFrameRate[c] = std::max(m_nFrameRate[c], run.rates[c]);
            if (run.lastKey[c] >= 0)
                m_nLastKey[c] = run.lastKey[c];
        }
        AddRunToDayMap(0, run.nAdded);
        n = run.nAdded;
        reader.Seek(layout.nFirstRecord + static_cast<int64_t>(run.nRead) * static_cast<int64_t>(kRecordSize));
        bSpanOfRun = true;
        runSpan.tFirst = run.tFirst;
        runSpan.tLast = run.tLatest;
        runSpan.bInOrder = !run.bBack;
    }
    const unsigned int nOfRun = n;
    while (const BYTE* r = reader.Next()) {
        if (IndexRecord{r, layout}.Sequence() == 0) {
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
        const int64_t startPos = reader.Position() - static_cast<int64_t>(kRecordSize);
        const int64_t dataLength = m_fileData.GetLength();
        unsigned int extra = 0;
        if (startPos - static_cast<int64_t>(kRecordSize) >= layout.nFirstRecord) {
            BYTE prevBytes[kRecordSize];
            BYTE curBytes[kRecordSize];
            const IndexRecord prev{prevBytes, layout};
            const IndexRecord cur{curBytes, layout};
            reader.Seek(startPos - static_cast<int64_t>(kRecordSize));
            std::memcpy(prevBytes, reader.Next(), kRecordSize);
            std::memcpy(curBytes, reader.Next(), kRecordSize);
            for (;;) {
                if (!(cur.Sequence() == prev.Sequence() + 1 && static_cast<int64_t>(cur.DataOffset()) < dataLength &&
                      cur.DataOffset() == prev.DataOffset() + prev.Length()))
                    break;
                extra += 1;
                std::memcpy(prevBytes, curBytes, kRecordSize);
                const BYTE* next = reader.Next();
                if (!next)
                    break;
                std::memcpy(curBytes, next, kRecordSize);
            }
        }
        if (extra == 0) {
            n -= 1;  // the surplus record is dropped with everything after it
            // They are counted, so that the user learns that the index holds more than is read.
            reader.Seek(startPos);
            while (const BYTE* rest = reader.Next())
                m_nPassedOver += IndexRecord{rest, layout}.Sequence() != 0 ? 1 : 0;
            break;
        }
        m_nEntries += extra;
        if (!GrowTable(static_cast<unsigned int>(std::min<int64_t>(m_nEntries, fileRecords)))) {
            nStatus = RECORD_NO_MEMORY;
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
        nStatus = RECORD_EMPTY_INDEX;
        FreeTable();
        return FALSE;
    }
    // The run's span is the table's when the loop added nothing after it: GetSecondsSpan then walks no
    // more.
    if (bSpanOfRun && m_nEntries == nOfRun)
        std::call_once(m_spanOnce, [&] { m_span = runSpan; });
    record_counts::NormaliseFrameRates(m_nFrameRate);
    return TRUE;
}

// The split build. The records [0, nRecords) are cut in two at nHalf (nRecords is at most the header's
// count, so neither part reaches it). The calling thread fills the entries of the first part as the plain
// loop does, while a helper thread fills those of the second from slot nHalf on, as if the first part
// held no empty record. When the first part did fill slots 0..nHalf-1, the two are joined: the counts are
// added, and the key distances of the frames before a channel's first key frame in the second part are
// counted again from its latest key frame in the first. Otherwise (an empty record in the first part) the
// second part's work is dropped and the plain loop goes on from nHalf. The day map then takes the entries
// in order, the first part's while the helper still runs. Returns the entries made; nConsumed is the
// number of records read.
unsigned int CRecordIndex::BuildHalves512(const BYTE* pRecords, unsigned int nRecords, int64_t& nConsumed)
{
    constexpr size_t kRecordSize = kIndex512.nRecordSize;
    // The first part also starts the day map, so it is the smaller.
    const unsigned int nHalf = static_cast<unsigned int>(static_cast<uint64_t>(nRecords) * 45 / 100);
    TableRun first;
    TableRun second;
    const auto FillSecond = [&] {
        FillEntries512(pRecords + static_cast<size_t>(nHalf) * kRecordSize, nRecords - nHalf, m_nEntries - nHalf,
                       m_pEntries, nHalf, m_tDayZero, m_nBiasSeconds, second);
    };
    std::thread helper;
    try {
        helper = std::thread(FillSecond);
    } catch (const std::system_error&) {
        nConsumed = 0;  // no thread: the plain loop builds it all
        return 0;
    }
    FillEntries512(pRecords, nHalf, nHalf, m_pEntries, 0, m_tDayZero, m_nBiasSeconds, first);
    const bool bJoined = first.nAdded == nHalf;
    if (bJoined)
        AddRunToDayMap(0, nHalf);
    helper.join();

    for (int c = 0; c < kRecordChannels; ++c) {
        m_nFrames[c] += first.frames[c];
        m_nFrameRate[c] = std::max(m_nFrameRate[c], first.rates[c]);
        if (first.lastKey[c] >= 0)
            m_nLastKey[c] = first.lastKey[c];
    }
    if (!bJoined) {
        // The plain loop goes on with the first part's entries, which it numbered as it does.
        AddRunToDayMap(0, first.nAdded);
        nConsumed = first.nRead;
        return first.nAdded;
    }

    int64_t nFixEnd = nHalf;
    for (int c = 0; c < kRecordChannels; ++c) {
        m_nFrames[c] += second.frames[c];
        m_nFrameRate[c] = std::max(m_nFrameRate[c], second.rates[c]);
        if (m_nLastKey[c] >= 0 && second.frames[c] > 0)
            nFixEnd = std::max<int64_t>(nFixEnd, second.firstKey[c] >= 0 ? second.firstKey[c] : nHalf + second.nAdded);
    }
    for (int64_t slot = nHalf; slot < nFixEnd; ++slot) {
        IndexEntry& e = m_pEntries[slot];
        const int c = e.byChannel;
        if (c < kRecordChannels && m_nLastKey[c] >= 0 && (second.firstKey[c] < 0 || slot < second.firstKey[c]))
            e.wKeyDistance = static_cast<uint16_t>(slot - m_nLastKey[c]);
    }
    for (int c = 0; c < kRecordChannels; ++c)
        if (second.lastKey[c] >= 0)
            m_nLastKey[c] = second.lastKey[c];
    AddRunToDayMap(nHalf, nHalf + second.nAdded);
    nConsumed = static_cast<int64_t>(nHalf) + second.nRead;
    return nHalf + second.nAdded;
}

void CRecordIndex::AddRunToDayMap(unsigned int nFrom, unsigned int nTo)
{
    for (unsigned int slot = nFrom; slot < nTo; ++slot) {
        const IndexEntry& e = m_pEntries[slot];
        if (e.byChannel < kRecordChannels && e.tTime != m_tLast[e.byChannel])
            AddToDayMap(e.tTime, e.byChannel);
    }
}

void CRecordIndex::AddToDayMap(int32_t t, int nChannel)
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

const DayRecord* CRecordIndex::GetDays(int nChannel) const
{
    return (nChannel >= 0 && nChannel < kRecordChannels) ? m_pDays[nChannel] : nullptr;
}

uint32_t CRecordIndex::GetRecordedDays(int nYear, int nMonth) const
{
    uint32_t mask = 0;
    for (int c = 0; c < kRecordChannels; ++c)
        for (const DayRecord* d = m_pDays[c]; d; d = d->pNext)
            if (d->wYear == static_cast<uint16_t>(nYear) && d->byMonth == static_cast<uint8_t>(nMonth))
                mask |= 1u << (d->byDay - 1);
    return mask;
}

uint32_t CRecordIndex::GetDayChannels(int nYear, int nMonth, int nDay) const
{
    uint32_t mask = 0;
    for (int c = 0; c < kRecordChannels; ++c)
        if (GetDayPeriods(c, nYear, nMonth, nDay))
            mask |= 1u << c;
    return mask;
}

const PeriodSpan* CRecordIndex::GetDayPeriods(int nChannel, int nYear, int nMonth, int nDay) const
{
    for (const DayRecord* d = GetDays(nChannel); d; d = d->pNext)
        if (d->wYear == static_cast<uint16_t>(nYear) && d->byMonth == static_cast<uint8_t>(nMonth) &&
            d->byDay == static_cast<uint8_t>(nDay))
            return d->pSpans;
    return nullptr;
}

const char* CRecordIndex::CheckIndexRecord(int nIndex, const BYTE* pIndexRecord, FrameInfo& info,
                                           uint32_t& nDataOffset, uint32_t& nLength) const
{
    const IndexEntry& e = m_pEntries[nIndex];
    const IndexRecord r{pIndexRecord, IndexLayoutOf(m_nVersion)};
    if (r.Sequence() == 0)
        return "its index record is empty";
    if (r.Channel() != e.byChannel)
        return "its index record belongs to another channel";  // not the record the table was built from
    info.nChannel = r.Channel();
    info.tTime = e.tTime;
    nDataOffset = r.DataOffset();
    nLength = r.Length();
    if (nLength > static_cast<uint32_t>(kFrameBufferSize))
        return "its frame record is longer than the reader's frame buffer";
    return "";
}

const char* CRecordIndex::CheckFrameRecord(int nIndex, const BYTE* pIndexRecord, const BYTE* pRecord, uint32_t nLength,
                                           FrameInfo& info, size_t& nHeaderAt) const
{
    const uint32_t length = nLength;
    // Version 512 records may start with a leading block that is passed over unread.
    size_t skip = 0;
    if (m_nVersion != 256 && pIndexRecord[Index512::kLeadingFlag] == Index512::kHasLeadingBlock) {
        skip = LeadingBlockSize(pIndexRecord[Index512::kLeadingCode]);
        if (skip == 0) {
            // The frame header starts with a non-zero word (the low half of the frame size) followed by a
            // zero word (its high half), while the leading block holds no zero word: the header begins
            // one word before the first zero word.
            static const char kNoHeader[] = "no frame header found after its leading block";
            const size_t words = length / 2;
            if (words == 0 || LoadLe16(pRecord) == 0)
                return kNoHeader;
            size_t k = 1;
            while (k < words && LoadLe16(pRecord + 2 * k) != 0)
                ++k;
            if (k == words)
                return kNoHeader;
            skip = 2 * (k - 1);
        }
    }
    if (skip + FrameHeader::kSize > length)
        return "its frame record is too short for a frame header";
    const BYTE* header = pRecord + skip;
    const uint32_t frameSize = LoadLe32(header + FrameHeader::kFrameSize);
    if (frameSize > FrameHeader::kMaxFrameSize || frameSize < FrameHeader::kSizeBesidesPayload)
        return "its frame header declares an impossible frame size";
    // The payload must lie inside the frame record.
    const uint32_t payload = frameSize - FrameHeader::kSizeBesidesPayload;
    if (skip + FrameHeader::kSize + payload > length)
        return "its payload reaches past the end of its frame record";

    info.nWidth = static_cast<int>(LoadLe32(header + FrameHeader::kWidth));
    info.nHeight = static_cast<int>(LoadLe32(header + FrameHeader::kHeight));
    info.nBlocks = static_cast<int>(LoadLe32(header + FrameHeader::kBlocks));
    info.bKeyFrame = LoadLe32(header + FrameHeader::kFrameType) == 1 ? 1 : 0;
    info.nLength = static_cast<int>(payload);
    info.nKeyDistance = m_pEntries[nIndex].wKeyDistance;
    info.nIndex = nIndex;
    info.nSubSecond = IndexRecord{pIndexRecord, IndexLayoutOf(m_nVersion)}.SubSecond();
    nHeaderAt = skip;
    return "";
}

namespace {

// Reads count bytes of file at offset into buffer, whole or not at all: copied out of the file's mapping
// when the mapping vouches for them, else with a positional read (the plain twin, and where a mapping
// cannot vouch). Copied rather than handed out in place: the payload then stays the frame's bytes while
// the decoder reads it later, whatever befalls the file meanwhile, and the copy costs little beside the
// decode. Reading a 4-channel D1 recording frame after frame, each followed by one pass over its payload,
// 42 KB frames took 4.6 us a frame with pread, 2.9 us copied out of the mapping and 1.4 us read in
// place, against 630 us to decode one of them (libjpeg-turbo); 4 KB frames 1.25, 0.30 and 0.09 us.
// bench_open's one reader of 16 channels (48-byte frame records, two cores): 0.81 million frames a second
// with pread, 8.8 million copied out of the mapping.
bool ReadWhole(const CFile& file, const CFile::Mapping* pMap, int64_t offset, BYTE* buffer, size_t count)
{
    if (pMap && offset >= 0 && pMap->CopyAt(static_cast<uint64_t>(offset), buffer, count))
        return true;
    return file.ReadAt(offset, buffer, count) == count;
}

}  // namespace

const char* CRecordIndex::WhyDataUnread(uint64_t nOffset, uint32_t nLength) const
{
    const uint64_t end = nOffset + nLength;
    if (end > static_cast<uint64_t>(m_nDataLength))
        return "its frame record reaches past the end of the data file";
    if (end > static_cast<uint64_t>(m_fileData.GetLength()))
        return "the data file was cut short while it was open";
    return "its frame record cannot be read from the data file";
}

BOOL CRecordIndex::WasCut() const
{
    for (const auto& part : m_parts)
        if (part->WasCut())
            return TRUE;
    return (m_pDataMap && m_pDataMap->WasCut()) || (m_pIndexMap && m_pIndexMap->WasCut());
}

// Reads entry nIndex's index record into pIndexRecord and its frame record into pBuffer, checks them and
// fills info. Returns "" on success, else the reason; info's channel and time are filled once the index
// record has been read.
const char* CRecordIndex::ReadEntry(int nIndex, const std::function<BYTE*(size_t)>& fnBuffer, BYTE** ppRecord,
                                    BYTE* pIndexRecord, FrameInfo& info, size_t& nHeaderAt, size_t& nRecordSize) const
{
    if (!m_parts.empty()) {
        const PartEntry at = PartAt(nIndex);
        const char* why = m_parts[at.nPart]->ReadEntry(static_cast<int>(at.nEntry), fnBuffer, ppRecord, pIndexRecord, info,
                                                       nHeaderAt, nRecordSize);
        if (!*why)
            TakeJoinedInfo(nIndex, info);
        return why;
    }
    const IndexLayout& layout = IndexLayoutOf(m_nVersion);
    if (!ReadWhole(m_fileIndex, m_pIndexMap.get(), layout.PositionOf(m_pEntries[nIndex].wRecord), pIndexRecord,
                   layout.nRecordSize))
        return "its index record cannot be read";
    uint32_t dataOffset = 0, length = 0;
    if (const char* why = CheckIndexRecord(nIndex, pIndexRecord, info, dataOffset, length); *why)
        return why;
    // The mapped reads' order of checks, so that both give a record the same reason: first the data
    // file's end as it was opened. A buffer of one byte at least: an empty record is too short for a
    // frame header, not a lack of memory.
    if (static_cast<uint64_t>(dataOffset) + length > static_cast<uint64_t>(m_nDataLength))
        return "its frame record reaches past the end of the data file";
    BYTE* const pBuffer = fnBuffer(std::max<size_t>(length, 1));
    if (!pBuffer)
        return "there is no memory for its frame record";
    *ppRecord = pBuffer;
    if (!ReadWhole(m_fileData, m_pDataMap.get(), dataOffset, pBuffer, length))
        return WhyDataUnread(dataOffset, length);
    if (const char* why = CheckFrameRecord(nIndex, pIndexRecord, pBuffer, length, info, nHeaderAt); *why)
        return why;
    nRecordSize = length;
    return "";
}

std::unique_ptr<CRecordIndex::Mapped> CRecordIndex::MapFiles(FileReads reads) const
{
    if (!m_parts.empty()) {
        auto mapped = std::make_unique<Mapped>(CFile(), CFile());
        for (const auto& part : m_parts)
            mapped->parts.push_back(part->MapFiles(reads));
        return mapped;
    }
    if (reads == FileReads::Plain)
        return std::make_unique<Mapped>(CFile(), CFile());  // no file open: nothing mapped
    return std::make_unique<Mapped>(m_fileData, m_fileIndex);
}

CRecordIndex::FileReads CRecordIndex::GetFileReads() const
{
    if (!m_parts.empty()) {
        for (const auto& part : m_parts)
            if (part->GetFileReads() == FileReads::Plain)
                return FileReads::Plain;
        return FileReads::Mapped;
    }
    return m_pDataMap && m_pIndexMap ? FileReads::Mapped : FileReads::Plain;
}

void CRecordIndex::TakeJoinedInfo(int nIndex, FrameInfo& info) const
{
    info.nIndex = nIndex;
    info.nKeyDistance = m_pEntries[nIndex].wKeyDistance;
}

void CRecordIndex::PrefetchMappedEntry(const Mapped& mapped, int nIndex) const
{
    if (!m_parts.empty()) {
        if (static_cast<unsigned>(nIndex) >= m_nEntries || mapped.parts.size() != m_parts.size())
            return;
        const PartEntry at = PartAt(nIndex);
        m_parts[at.nPart]->PrefetchMappedEntry(*mapped.parts[at.nPart], static_cast<int>(at.nEntry));
        return;
    }
    if (!mapped.data.Data() || !mapped.index.Data() || static_cast<unsigned>(nIndex) >= m_nEntries)
        return;
    const IndexLayout& layout = IndexLayoutOf(m_nVersion);
    const int64_t at = layout.PositionOf(m_pEntries[nIndex].wRecord);
    if (at < 0 || static_cast<uint64_t>(at) + layout.nRecordSize > mapped.index.Size())
        return;
    const uint32_t dataOffset = IndexRecord{mapped.index.Data() + at, layout}.DataOffset();
    if (dataOffset >= mapped.data.Size())
        return;
    // The record and frame headers (72 bytes) and the first block numbers: three cache lines, which hold
    // a list of up to 28 blocks wherever the record starts in its line (two lines left the block lists of
    // the benchmark's hour, 5 to 40 blocks, missing: 0.031 s against 0.028 s). A leading block puts them
    // further on, where ReadMappedEntry then misses as without this.
    __builtin_prefetch(mapped.data.Data() + dataOffset);
    if (dataOffset + 64 < mapped.data.Size())
        __builtin_prefetch(mapped.data.Data() + dataOffset + 64);
    if (dataOffset + 128 < mapped.data.Size())
        __builtin_prefetch(mapped.data.Data() + dataOffset + 128);
}

const char* CRecordIndex::ReadMappedEntry(const Mapped& mapped, int nIndex, BYTE* pBuffer, const BYTE** ppRecord,
                                          FrameInfo& info, size_t& nHeaderAt) const
{
    if (!m_parts.empty() && mapped.parts.size() == m_parts.size()) {
        const PartEntry at = PartAt(nIndex);
        const char* why = m_parts[at.nPart]->ReadMappedEntry(*mapped.parts[at.nPart], static_cast<int>(at.nEntry), pBuffer,
                                                             ppRecord, info, nHeaderAt);
        if (!*why)
            TakeJoinedInfo(nIndex, info);
        return why;
    }
    if (!mapped.data.Data() || !mapped.index.Data()) {
        BYTE indexRecord[kIndexRecordCapacity];
        BYTE* pRecord = nullptr;
        size_t recordSize = 0;
        const char* why = ReadEntry(
            nIndex, [pBuffer](size_t) { return pBuffer; }, &pRecord, indexRecord, info, nHeaderAt, recordSize);
        *ppRecord = pRecord;
        return why;
    }
    const IndexLayout& layout = IndexLayoutOf(m_nVersion);
    const int64_t at = layout.PositionOf(m_pEntries[nIndex].wRecord);
    if (at < 0 || static_cast<uint64_t>(at) + layout.nRecordSize > mapped.index.Size())
        return "its index record cannot be read";
    const BYTE* const pIndexRecord = mapped.index.Data() + at;
    uint32_t dataOffset = 0, length = 0;
    if (const char* why = CheckIndexRecord(nIndex, pIndexRecord, info, dataOffset, length); *why)
        return why;
    if (static_cast<uint64_t>(dataOffset) + length > mapped.data.Size())
        return "its frame record reaches past the end of the data file";
    // Once the data file was found cut short, its end as it is now bounds what is handed out (a system
    // call per record, only then).
    if (mapped.WasCut() && static_cast<uint64_t>(dataOffset) + length > static_cast<uint64_t>(m_fileData.GetLength()))
        return "the data file was cut short while it was open";
    *ppRecord = mapped.data.Data() + dataOffset;
    return CheckFrameRecord(nIndex, pIndexRecord, *ppRecord, length, info, nHeaderAt);
}

namespace {

// Each part's earliest and latest second (a clock set back may put them anywhere in its table).
struct JoinSpan {
    int32_t tFirst = INT32_MAX;
    int32_t tLast = INT32_MIN;
};

JoinSpan SpanOf(const IndexEntry* pEntries, unsigned int nEntries)
{
    JoinSpan s;
    for (unsigned int j = 0; j < nEntries; ++j) {
        s.tFirst = std::min(s.tFirst, pEntries[j].tTime);
        s.tLast = std::max(s.tLast, pEntries[j].tTime);
    }
    return s;
}



// The key under which two parts' entries may hold the same frame: channel, second and sub-second.
inline uint64_t JoinKeyOf(const IndexEntry& e)
{
    return uint64_t{static_cast<uint32_t>(e.tTime)} << 16 | uint64_t{e.byChannel} << 8 | (e.bySubSecond & 0x7Fu);
}

// A frame record read whole for comparing; false when it cannot be read.
bool ReadRecordWhole(const CRecordIndex& part, int nEntry, std::vector<BYTE>& bytes)
{
    BYTE indexRecord[kIndexRecordCapacity];
    BYTE* pRecord = nullptr;
    FrameInfo info;
    size_t headerAt = 0, size = 0;
    const char* why = part.ReadEntry(
        nEntry,
        [&bytes](size_t n) {
            bytes.resize(n);
            return bytes.data();
        },
        &pRecord, indexRecord, info, headerAt, size);
    if (*why)
        return false;
    bytes.resize(size);
    return true;
}

}  // namespace

std::shared_ptr<CRecordIndex> CRecordIndex::BeginJoin(std::vector<std::shared_ptr<const CRecordIndex>>& parts,
                                                      std::vector<std::shared_ptr<const CRecordIndex>> given,
                                                      std::string& strWhy)
{
    strWhy.clear();
    // A joined index among the parts brings its own parts.
    for (auto& part : given) {
        if (!part)
            continue;
        if (part->m_parts.empty())
            parts.push_back(std::move(part));
        else
            parts.insert(parts.end(), part->m_parts.begin(), part->m_parts.end());
    }
    if (parts.empty()) {
        strWhy = "no recording to join";
        return nullptr;
    }
    for (const auto& part : parts)
        if (part->GetVersion() != parts[0]->GetVersion()) {
            strWhy = "the recordings have index versions " + std::to_string(parts[0]->GetVersion()) + " (" +
                     parts[0]->GetDataPath() + ") and " + std::to_string(part->GetVersion()) + " (" +
                     part->GetDataPath() + "), which one recorder does not write";
            return nullptr;
        }
    std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) {
        const int32_t ta = a->m_nEntries ? a->m_pEntries[0].tTime : INT32_MAX;
        const int32_t tb = b->m_nEntries ? b->m_pEntries[0].tTime : INT32_MAX;
        return ta != tb ? ta < tb : a->m_nPairing < b->m_nPairing;
    });
    uint64_t total = 0;
    for (const auto& part : parts)
        total += part->m_nEntries;
    if (total > static_cast<uint64_t>(INT32_MAX)) {
        strWhy = "the recordings hold more frames than one table can (" + std::to_string(total) + ")";
        return nullptr;
    }

    auto joined = std::make_shared<CRecordIndex>();
    if (total > 0 && !joined->AllocateTable(static_cast<unsigned int>(total))) {
        strWhy = "there is no memory for the joined table of " + std::to_string(total) + " frames";
        return nullptr;
    }
    joined->BeginBuild();
    return joined;
}

void CRecordIndex::EndJoin(std::vector<std::shared_ptr<const CRecordIndex>>& parts)
{
    record_counts::NormaliseFrameRates(m_nFrameRate);
    std::sort(m_conflicts.begin(), m_conflicts.end(),
              [](const Conflict& a, const Conflict& b) { return std::tie(a.nFirst, a.nSecond) < std::tie(b.nFirst, b.nSecond); });
    const CRecordIndex& first = *parts[0];
    m_nVersion = first.m_nVersion;
    m_nBias = first.m_nBias;
    m_strDataPath = first.m_strDataPath;
    m_strIndexPath = first.m_strIndexPath;
    m_strSidePath = first.m_strSidePath;
    m_bSideBias = first.m_bSideBias;
    std::memcpy(m_abRecordId, first.m_abRecordId, sizeof m_abRecordId);
    std::memcpy(m_abKifKey, first.m_abKifKey, sizeof m_abKifKey);
    m_nPairing = first.m_nPairing;
    for (const auto& part : parts)
        m_nPassedOver += part->m_nPassedOver;
    m_parts = std::move(parts);
}

std::shared_ptr<const CRecordIndex> CRecordIndex::JoinPlain(std::vector<std::shared_ptr<const CRecordIndex>> given,
                                                           std::string& strWhy)
{
    std::vector<std::shared_ptr<const CRecordIndex>> parts;
    const std::shared_ptr<CRecordIndex> joined = BeginJoin(parts, std::move(given), strWhy);
    if (!joined)
        return nullptr;

    std::vector<JoinSpan> spans;
    std::vector<std::pair<unsigned int, unsigned int>> ranges;  // each part's entries in the joined table
    unsigned int slot = 0;
    std::vector<BYTE> mine, theirs;
    for (size_t k = 0; k < parts.size(); ++k) {
        const CRecordIndex& part = *parts[k];
        const JoinSpan span = SpanOf(part.m_pEntries, part.m_nEntries);
        // The entries of earlier parts that this part's seconds reach back to: where a repeat may lie.
        std::unordered_multimap<uint64_t, unsigned int> earlier;
        for (size_t before = 0; before < k; ++before) {
            if (spans[before].tLast < span.tFirst)
                continue;
            for (unsigned int i = ranges[before].first; i < ranges[before].second; ++i)
                if (joined->m_pEntries[i].tTime >= span.tFirst && joined->m_pEntries[i].tTime <= span.tLast)
                    earlier.emplace(JoinKeyOf(joined->m_pEntries[i]), i);
        }
        const unsigned int begin = slot;
        for (unsigned int j = 0; j < part.m_nEntries; ++j) {
            const IndexEntry& e = part.m_pEntries[j];
            bool repeat = false;
            std::vector<unsigned int> differing;
            if (!earlier.empty()) {
                const auto [from, to] = earlier.equal_range(JoinKeyOf(e));
                if (from != to && ReadRecordWhole(part, static_cast<int>(j), mine)) {
                    for (auto it = from; it != to && !repeat; ++it) {
                        const PartEntry other = joined->PartAt(static_cast<int>(it->second));
                        if (!ReadRecordWhole(*parts[other.nPart], static_cast<int>(other.nEntry), theirs))
                            continue;
                        if (theirs == mine)
                            repeat = true;
                        else
                            differing.push_back(it->second);
                    }
                }
            }
            if (repeat) {
                joined->m_nRepeats += 1;
                continue;
            }
            for (unsigned int other : differing)
                joined->m_conflicts.push_back({static_cast<int>(other), static_cast<int>(slot)});
            joined->AddEntry(slot, e.wRecord, e.tTime, e.byChannel, e.bySubSecond & 0x7F, (e.bySubSecond & 0x80) != 0);
            record_counts::Count(joined->m_nFrames, joined->m_nFrameRate, e.byChannel, e.bySubSecond & 0x7F);
            joined->AddPartEntry(slot, static_cast<uint32_t>(k), j);
            ++slot;
        }
        spans.push_back(span);
        ranges.emplace_back(begin, slot);
    }
    joined->m_nEntries = slot;
    joined->EndJoin(parts);
    return joined;
}

void CRecordIndex::AddPartEntry(uint32_t nSlot, uint32_t nPart, uint32_t nEntry)
{
    if (!m_partRuns.empty()) {
        const PartRun& last = m_partRuns.back();
        if (last.nPart == nPart && last.nEntry + (nSlot - last.nSlot) == nEntry)
            return;
    }
    m_partRuns.push_back({nSlot, nPart, nEntry});
}

namespace {

// One slice of a joined table: entries [nSlot, nSlot + nCount) copied from a part's entries at pFrom,
// and what copying them found (counts, each channel's first and latest key frame by joined slot).
struct JoinSlice {
    unsigned int nSlot = 0;
    unsigned int nCount = 0;
    const IndexEntry* pFrom = nullptr;
    TableRun run;
};

// Copies a slice's entries into the joined table with their key distances counted from the slice's own
// key frames (a channel's entries before its first key frame in the slice are counted as if the channel
// had none before it, and put right once the slices before are known), and counts its frames. The state
// is kept in locals and each entry stored whole, as FillEntries512 does.
void CopyJoinSlice(IndexEntry* pOut, JoinSlice& slice)
{
    TableRun r;
    const IndexEntry* in = slice.pFrom;
    const auto make = [&r, &slice](IndexEntry e, unsigned int i) {
        const int nChannel = e.byChannel;
        const bool bKey = (e.bySubSecond & 0x80) != 0;
        const int64_t slot = static_cast<int64_t>(slice.nSlot) + i;
        if (nChannel < kRecordChannels) {
            r.frames[nChannel] += 1;
            r.rates[nChannel] = std::max(r.rates[nChannel], e.bySubSecond & 0x7F);
            if (bKey) {
                if (r.firstKey[nChannel] < 0)
                    r.firstKey[nChannel] = slot;
                r.lastKey[nChannel] = slot;
            }
            e.wKeyDistance = static_cast<uint16_t>(slot - r.lastKey[nChannel]);
        } else {
            e.wKeyDistance = bKey ? 0 : 0xFFFF;
        }
        return e;
    };
    IndexEntry* const out = pOut + slice.nSlot;
    // The pair's table is read 1.5 KB ahead: it lies in 4 KB pages, at whose ends the processor's own
    // prefetcher stops, and the loads of it were 45% of the copy's cycles (perf). The three recorders'
    // joins in bench_folder took 3.3 to 3.4 ms so against 3.9 to 4.6 ms without.
    constexpr unsigned int kAhead = 128;
    const unsigned int nPlain = slice.nCount > kAhead ? slice.nCount - kAhead : 0;
    unsigned int i = 0;
    for (; i < nPlain; ++i) {
        if (i % 4 == 0)
            __builtin_prefetch(in + i + kAhead);
        out[i] = make(in[i], i);
    }
    for (; i < slice.nCount; ++i)
        out[i] = make(in[i], i);
    r.nAdded = slice.nCount;
    slice.run = r;
}

// Runs fn(k) for k in [0, nTasks) on nThreads threads, the caller's among them, each thread taking the
// next k not yet taken; first runs callerFirst on the calling thread. fn throws nothing; an exception
// of callerFirst leaves once the helpers are joined. Fewer threads when the system gives none.
template <typename Fn, typename First>
void RunOnThreads(size_t nTasks, unsigned int nThreads, First callerFirst, Fn fn)
{
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < nTasks;)
            fn(k);
    };
    std::vector<std::thread> helpers;
    for (unsigned int t = 1; t < nThreads && t < nTasks; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    std::exception_ptr failed;
    try {
        callerFirst();
    } catch (...) {
        failed = std::current_exception();
    }
    work();
    for (std::thread& t : helpers)
        t.join();
    if (failed)
        std::rethrow_exception(failed);
}

}  // namespace

// Join as JoinPlain does it, in less time. A recorder's backup of 1,000,000 records in 16 file pairs
// took 13 ms to join on one thread, entry by entry (bench_folder's recorders, perf: 26% of the folder's
// cycles, the loop that made each entry, its part, its key distance and the day map), so:
//  - first, on the calling thread, only where the pairs' seconds meet: the entries of earlier pairs of
//    those seconds are looked up (for an in-order pair, found by halving), the repeats taken once and
//    the conflicts listed; that fixes each pair's slice of the joined table and the runs of its parts;
//  - then the slices (at most JoinThreads::nSliceEntries entries, so that two threads share even a
//    single pair) are copied on the threads, each counting its frames and key frames; the threads first
//    touch the pages they write (the table is allocated, not cleared);
//  - meanwhile the calling thread makes the day map from the pairs' own day maps (JoinDayMaps: a few
//    hundred nodes copied for bench_folder's recorders, against a walk of the million entries), or,
//    for pairs whose seconds go back, from their entries as AddEntry gives them;
//  - last, the key distances of each slice's entries before its first key frame of their channel are
//    counted from the slices before (a GOP's worth of entries per slice; a whole slice only for a
//    channel with no key frame in it).
std::shared_ptr<const CRecordIndex> CRecordIndex::Join(std::vector<std::shared_ptr<const CRecordIndex>> given,
                                                      std::string& strWhy, JoinThreads threads)
{
    std::vector<std::shared_ptr<const CRecordIndex>> parts;
    const std::shared_ptr<CRecordIndex> joined = BeginJoin(parts, std::move(given), strWhy);
    if (!joined)
        return nullptr;
    const size_t nParts = parts.size();

    // The repeats and conflicts, and each part's first slot.
    std::vector<SecondsSpan> spans(nParts);
    std::vector<std::vector<unsigned int>> drops(nParts);  // each part's entries taken once, in order
    std::vector<unsigned int> begins(nParts + 1, 0);
    std::vector<BYTE> mine, theirs;
    std::vector<unsigned int> differing;
    struct Earlier {
        unsigned int nSlot;
        uint32_t nPart;
        uint32_t nEntry;
    };
    const auto byTime = [](const IndexEntry& e, int32_t t) { return e.tTime < t; };
    for (size_t k = 0; k < nParts; ++k) {
        const CRecordIndex& part = *parts[k];
        spans[k] = part.GetSecondsSpan();
        const SecondsSpan& span = spans[k];
        // The entries of earlier parts that this part's seconds reach back to, and the seconds they lie
        // in: an entry outside [tNear, tFar] has no repeat.
        std::unordered_multimap<uint64_t, Earlier> earlier;
        int32_t tNear = INT32_MAX, tFar = INT32_MIN;
        for (size_t before = 0; before < k; ++before) {
            if (spans[before].tLast < span.tFirst)
                continue;
            const IndexEntry* const pB = parts[before]->m_pEntries;
            const unsigned int nB = parts[before]->m_nEntries;
            // A part whose seconds never go back has those from span.tFirst on at its end.
            const unsigned int from =
                spans[before].bInOrder ? static_cast<unsigned int>(std::lower_bound(pB, pB + nB, span.tFirst, byTime) - pB)
                                       : 0;
            const std::vector<unsigned int>& dropped = drops[before];
            auto d = std::lower_bound(dropped.begin(), dropped.end(), from);
            for (unsigned int i = from; i < nB; ++i) {
                if (d != dropped.end() && *d == i) {
                    ++d;
                    continue;
                }
                const int32_t t = pB[i].tTime;
                if (t >= span.tFirst && t <= span.tLast) {
                    const unsigned int slot = begins[before] + i - static_cast<unsigned int>(d - dropped.begin());
                    earlier.emplace(JoinKeyOf(pB[i]), Earlier{slot, static_cast<uint32_t>(before), i});
                    tNear = std::min(tNear, t);
                    tFar = std::max(tFar, t);
                }
            }
        }
        std::vector<unsigned int>& dropping = drops[k];
        if (!earlier.empty()) {
            const IndexEntry* const pIn = part.m_pEntries;
            unsigned int jFrom = 0, jTo = part.m_nEntries;
            if (span.bInOrder) {
                jFrom = static_cast<unsigned int>(std::lower_bound(pIn, pIn + jTo, tNear, byTime) - pIn);
                jTo = static_cast<unsigned int>(std::lower_bound(pIn + jFrom, pIn + jTo,
                                                                 static_cast<int64_t>(tFar) + 1,
                                                                 [](const IndexEntry& e, int64_t t) { return e.tTime < t; }) -
                                                pIn);
            }
            for (unsigned int j = jFrom; j < jTo; ++j) {
                const IndexEntry& e = pIn[j];
                if (e.tTime < tNear || e.tTime > tFar)
                    continue;
                bool repeat = false;
                differing.clear();
                const auto [from, to] = earlier.equal_range(JoinKeyOf(e));
                if (from != to && ReadRecordWhole(part, static_cast<int>(j), mine)) {
                    for (auto it = from; it != to && !repeat; ++it) {
                        if (!ReadRecordWhole(*parts[it->second.nPart], static_cast<int>(it->second.nEntry), theirs))
                            continue;
                        if (theirs == mine)
                            repeat = true;
                        else
                            differing.push_back(it->second.nSlot);
                    }
                }
                if (repeat) {
                    dropping.push_back(j);
                    continue;
                }
                const unsigned int slot = begins[k] + j - static_cast<unsigned int>(dropping.size());
                for (unsigned int other : differing)
                    joined->m_conflicts.push_back({static_cast<int>(other), static_cast<int>(slot)});
            }
        }
        joined->m_nRepeats += static_cast<unsigned int>(dropping.size());
        begins[k + 1] = begins[k] + part.m_nEntries - static_cast<unsigned int>(dropping.size());
    }
    joined->m_nEntries = begins[nParts];

    // The runs of parts, and the slices the threads copy.
    const unsigned int nSlice = std::max(1u, threads.nSliceEntries);
    std::vector<JoinSlice> slices;
    for (size_t k = 0; k < nParts; ++k) {
        const unsigned int nEntries = parts[k]->m_nEntries;
        unsigned int j = 0, slot = begins[k];
        const auto addRun = [&](unsigned int jEnd) {
            if (jEnd <= j)
                return;
            joined->m_partRuns.push_back({slot, static_cast<uint32_t>(k), j});
            for (unsigned int at = j; at < jEnd; at += nSlice) {
                JoinSlice s;
                s.nSlot = slot + (at - j);
                s.nCount = std::min(nSlice, jEnd - at);
                s.pFrom = parts[k]->m_pEntries + at;
                slices.push_back(s);
            }
            slot += jEnd - j;
        };
        for (unsigned int d : drops[k]) {
            addRun(d);
            j = d + 1;
        }
        addRun(nEntries);
    }

    const unsigned int nThreads = threads.nThreads ? threads.nThreads : std::max(1u, std::thread::hardware_concurrency());
    IndexEntry* const pOut = joined->m_pEntries;
    RunOnThreads(
        slices.size(), nThreads,
        [&] {
            if (joined->JoinDayMaps(parts))
                return;
            // The day map as AddEntry gives it each kept entry of a new second, its last second read back
            // (it stays where it was when the second has no local day).
            int32_t tLastSecond[kRecordChannels] = {};
            for (const PartRun& run : joined->m_partRuns) {
                const size_t nextSlot = &run + 1 < joined->m_partRuns.data() + joined->m_partRuns.size()
                                            ? (&run + 1)->nSlot
                                            : joined->m_nEntries;
                const IndexEntry* in = parts[run.nPart]->m_pEntries + run.nEntry;
                for (size_t i = 0; i < nextSlot - run.nSlot; ++i) {
                    const int nChannel = in[i].byChannel;
                    if (nChannel < kRecordChannels && in[i].tTime != tLastSecond[nChannel]) {
                        joined->AddToDayMap(in[i].tTime, nChannel);
                        tLastSecond[nChannel] = joined->m_tLast[nChannel];
                    }
                }
            }
        },
        [&](size_t s) { CopyJoinSlice(pOut, slices[s]); });

    // The slices in order: counts added, and the key distances before each slice's first key frame of a
    // channel counted from the channel's latest key frame in the slices before.
    int64_t lastKey[kRecordChannels];
    std::fill(std::begin(lastKey), std::end(lastKey), -1);
    for (const JoinSlice& s : slices) {
        const TableRun& r = s.run;
        int64_t nFixEnd = s.nSlot;
        for (int c = 0; c < kRecordChannels; ++c) {
            joined->m_nFrames[c] += r.frames[c];
            joined->m_nFrameRate[c] = std::max(joined->m_nFrameRate[c], r.rates[c]);
            if (lastKey[c] >= 0 && r.frames[c] > 0)
                nFixEnd = std::max<int64_t>(nFixEnd, r.firstKey[c] >= 0 ? r.firstKey[c] : int64_t{s.nSlot} + s.nCount);
        }
        for (int64_t slot = s.nSlot; slot < nFixEnd; ++slot) {
            IndexEntry& e = pOut[slot];
            const int c = e.byChannel;
            if (c < kRecordChannels && lastKey[c] >= 0 && (r.firstKey[c] < 0 || slot < r.firstKey[c]))
                e.wKeyDistance = static_cast<uint16_t>(slot - lastKey[c]);
        }
        for (int c = 0; c < kRecordChannels; ++c)
            if (r.lastKey[c] >= 0)
                lastKey[c] = r.lastKey[c];
    }
    std::copy(std::begin(lastKey), std::end(lastKey), joined->m_nLastKey);
    joined->EndJoin(parts);
    return joined;
}

bool CRecordIndex::JoinDayMaps(const std::vector<std::shared_ptr<const CRecordIndex>>& parts)
{
    // The joined day map is the parts' day maps one after another when the joined entries' seconds never
    // go back (and are past 0, the day map's start): each day a part made is made the same way, a
    // part's first second of a channel only lengthening, or following with a gap, the joined map's last
    // span when it falls on the same day. An entry taken once repeats a second already in the map, which
    // changes nothing in it.
    for (size_t k = 0; k < parts.size(); ++k) {
        const SecondsSpan& s = parts[k]->GetSecondsSpan();
        if (!s.bInOrder || s.tFirst <= 0 || (k > 0 && s.tFirst < parts[k - 1]->GetSecondsSpan().tLast))
            return false;
    }
    NodeStore& nodes = *m_pNodes;
    const auto copySpans = [&](const PeriodSpan* from, PeriodSpan*& head) {
        PeriodSpan** link = &head;
        PeriodSpan* last = nullptr;
        for (; from; from = from->pNext) {
            PeriodSpan* n = nodes.spans.New();
            n->nSeconds = from->nSeconds;
            n->pNext = nullptr;
            *link = n;
            link = &n->pNext;
            last = n;
        }
        return last;
    };
    for (const auto& part : parts) {
        for (int c = 0; c < kRecordChannels; ++c) {
            const DayRecord* d = part->m_pDays[c];
            if (!d)
                continue;
            DayRecord* last = m_pLastDay[c];
            if (last && last->wYear == d->wYear && last->byMonth == d->byMonth && last->byDay == d->byDay) {
                // The part's first day goes on with the joined map's last: its leading gap (the seconds
                // from the day's start) is the part's first second of the channel.
                const PeriodSpan* sp = d->pSpans;
                int64_t tFirst = d->tDayStart;
                if (sp->nSeconds < 0) {
                    tFirst -= sp->nSeconds;
                    sp = sp->pNext;
                }
                const int64_t gap = tFirst - m_tLast[c];
                if (gap <= 1) {
                    // The same second (0) adds nothing for it; the next (1) lengthens the span.
                    const int64_t n = int64_t{last->pLastSpan->nSeconds} + sp->nSeconds - (gap == 0 ? 1 : 0);
                    last->pLastSpan->nSeconds = static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
                    if (PeriodSpan* tail = copySpans(sp->pNext, last->pLastSpan->pNext))
                        last->pLastSpan = tail;
                } else {
                    PeriodSpan* g = nodes.spans.New();
                    g->nSeconds = static_cast<int32_t>(-std::min<int64_t>(gap - 1, INT32_MAX));
                    g->pNext = nullptr;
                    last->pLastSpan->pNext = g;
                    last->pLastSpan = copySpans(sp, g->pNext);
                }
                d = d->pNext;
            }
            for (; d; d = d->pNext) {
                DayRecord* n = nodes.days.New();
                *n = *d;
                n->pNext = nullptr;
                n->pSpans = nullptr;
                n->pLastSpan = copySpans(d->pSpans, n->pSpans);
                if (m_pLastDay[c])
                    m_pLastDay[c]->pNext = n;
                else
                    m_pDays[c] = n;
                m_pLastDay[c] = n;
            }
            m_pCurrentDay[c] = m_pLastDay[c];
            m_tLast[c] = part->m_tLast[c];
        }
    }
    return true;
}
const CRecordIndex::SecondsSpan& CRecordIndex::GetSecondsSpan() const
{
    std::call_once(m_spanOnce, [this] {
        SecondsSpan s;
        int32_t tPrev = INT32_MIN;
        bool bBack = false;
        for (unsigned int j = 0; j < m_nEntries; ++j) {
            const int32_t t = m_pEntries[j].tTime;
            bBack |= t < tPrev;
            tPrev = t;
            s.tFirst = std::min(s.tFirst, t);
            s.tLast = std::max(s.tLast, t);
        }
        s.bInOrder = !bBack;
        m_span = s;
    });
    return m_span;
}

const CRecordIndex::TableFacts& CRecordIndex::GetTableFacts() const
{
    std::call_once(m_factsOnce, [this] {
        TableFacts facts;
        int rates[kRecordChannels] = {};
        for (unsigned int j = 0; j < m_nEntries; ++j) {
            record_counts::Count(facts.nFrames, rates, m_pEntries[j].byChannel, m_pEntries[j].bySubSecond & 0x7F);
            facts.tLatest = j == 0 ? m_pEntries[j].tTime : std::max(facts.tLatest, m_pEntries[j].tTime);
        }
        std::copy(std::begin(rates), std::end(rates), facts.nLargestSub);
        m_facts = facts;
    });
    return m_facts;
}

void record_counts::NormaliseFrameRates(int (&rates)[kRecordChannels])
{
    for (int& r : rates) {
        if (r >= 24 && r <= 27)
            r = 25;
        else if (r >= 28 && r <= 32)
            r = 30;
    }
}
