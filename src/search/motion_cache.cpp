#include "search/motion_cache.h"
#include "search/motion_scan.h"

#include "codec/cpu_features.h"
#include "platform/byte_order.h"
#include "platform/file.h"
#include "platform/settings.h"
#include "store/recorded_time.h"

#include <xxhash.h>
#if QUORVIN_WITH_SIMD
#include <xxh_x86dispatch.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace motion_detail;

namespace {

void PutLe32(std::vector<uint8_t>& v, uint32_t x)
{
    uint8_t b[4];
    platform::StoreLe32(b, x);
    v.insert(v.end(), b, b + 4);
}

void PutLe16(std::vector<uint8_t>& v, uint16_t x)
{
    uint8_t b[2];
    platform::StoreLe16(b, x);
    v.insert(v.end(), b, b + 2);
}

void PutLe64(std::vector<uint8_t>& v, uint64_t x)
{
    uint8_t b[8];
    platform::StoreLe64(b, x);
    v.insert(v.end(), b, b + 8);
}

bool StatFile(const std::string& path, int64_t& size, int64_t& mtime)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    size = st.st_size;
    mtime = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    return true;
}

}  // namespace

uint64_t CMotionCache::Checksum(const uint8_t* p, size_t n, bool bVector)
{
#if QUORVIN_WITH_SIMD
    // The library's build for the processor at hand (AVX2 where it has it): the 21 MB of the
    // benchmark's cache took 1.08 ms with the portable build and 0.57 ms so, the same value.
    if (bVector)
        return XXH3_64bits_dispatch(p, n);
#else
    (void)bVector;
#endif
    return XXH3_64bits(p, n);
}

uint64_t CMotionCache::Checksum(const uint8_t* p, size_t n)
{
    return Checksum(p, n, codec::ActiveSimdLevel() != codec::SimdLevel::None);
}

bool CMotionCache::Identity(const CRecordReader& rec, std::vector<uint8_t>& header)
{
    header.assign(Header::kSize, 0);
    int64_t dataSize = 0, dataTime = 0, indexSize = 0, indexTime = 0;
    if (!rec.m_bOpen || !rec.GetIndex() || !StatFile(rec.GetDataPath(), dataSize, dataTime) ||
        !StatFile(rec.GetIndexPath(), indexSize, indexTime))
        return false;
    std::memcpy(header.data() + Header::kMagic, kMagicText, 8);
    platform::StoreLe32(header.data() + Header::kFormat, kFormatVersion);
    std::memcpy(header.data() + Header::kRecordingId, rec.GetRecordingId(), kRecordIdentifierSize);
    platform::StoreLe32(header.data() + Header::kPairing, static_cast<uint32_t>(rec.GetPairing()));
    platform::StoreLe32(header.data() + Header::kIndexVersion, static_cast<uint32_t>(rec.m_nVersion));
    platform::StoreLe32(header.data() + Header::kEntries, rec.GetEntryCount());
    platform::StoreLe64(header.data() + Header::kDataSize, static_cast<uint64_t>(dataSize));
    platform::StoreLe64(header.data() + Header::kDataTime, static_cast<uint64_t>(dataTime));
    platform::StoreLe64(header.data() + Header::kIndexSize, static_cast<uint64_t>(indexSize));
    platform::StoreLe64(header.data() + Header::kIndexTime, static_cast<uint64_t>(indexTime));
    return true;
}

bool CMotionCache::Build(const CRecordReader& rec, const MotionProgress* pProgress)
{
    // The frames are read in place from mappings of the files. A file cut short while it was mapped
    // turns what lay past its new end into zeros, which are no block lists: the cache is then made
    // again with positional reads, which see the files as they are now (and names them so, its size
    // and time being those of the file as it is now).
    bool bCut = false;
    if (!BuildFrom(rec, pProgress, CRecordIndex::FileReads::Mapped, bCut))
        return false;
    return !bCut || BuildFrom(rec, pProgress, CRecordIndex::FileReads::Plain, bCut);
}

bool CMotionCache::BuildFrom(const CRecordReader& rec, const MotionProgress* pProgress, CRecordIndex::FileReads reads,
                             bool& bCut)
{
    *this = CMotionCache();
    bCut = false;
    std::vector<uint8_t> header;
    if (!Identity(rec, header))
        return false;
    const CRecordIndex& index = *rec.GetIndex();
    const std::unique_ptr<CRecordIndex::Mapped> mapped = index.MapFiles(reads);
    const CMappedScan scan{index, *mapped, rec.GetEntries(), 0xFFFFu};
    const int nEntries = static_cast<int>(rec.GetEntryCount());

    std::map<std::pair<int, int>, uint32_t> sizeIds;
    std::map<std::string, uint32_t> reasonIds;
    std::vector<uint32_t> offsets(static_cast<size_t>(nEntries), 0);
    std::vector<uint8_t> records;
    std::vector<BYTE> buffer;
    // The bits of the frame at hand, a row of up to 256 columns (4 words) per row, and its rows.
    std::vector<uint64_t> rows(256 * 4, 0);
    std::vector<int> touched;
    const auto idOf = [](auto& ids, const auto& key) {
        const auto [it, added] = ids.try_emplace(key, static_cast<uint32_t>(ids.size()));
        return it->second;
    };
    constexpr int kProgressEvery = 1 << 16;
    for (int i = 0; i < nEntries; ++i) {
        if (pProgress && i % kProgressEvery == 0) {
            if (pProgress->pStop && pProgress->pStop->load(std::memory_order_relaxed)) {
                *this = CMotionCache();
                return false;
            }
            if (pProgress->fnProgress)
                pProgress->fnProgress(i, nEntries);
        }
        if (records.size() > UINT32_MAX - 65536) {
            *this = CMotionCache();  // the offsets are 32-bit: a recording this large is searched without
            return false;
        }
        offsets[static_cast<size_t>(i)] = static_cast<uint32_t>(records.size());
        if (!scan.Asked(i)) {
            records.push_back(kNoChannel);
            continue;
        }
        if (i + 16 < nEntries)
            index.PrefetchMappedEntry(*mapped, i + 16);
        FrameInfo info;
        const BYTE* pBlocks = nullptr;
        std::string why = scan.Read(i, info, pBlocks, buffer);
        if (why.empty() && !info.bKeyFrame)
            why = CheckBlockList(pBlocks, info.nBlocks, info.nLength, info.nWidth, info.nHeight);
        if (!why.empty()) {
            records.push_back(kDamaged);
            PutLe32(records, idOf(reasonIds, why));
            continue;
        }
        if (info.bKeyFrame) {
            records.push_back(kKey);
            continue;
        }
        records.push_back(kChanged);
        records.push_back(static_cast<uint8_t>(info.nSubSecond));
        PutLe32(records, idOf(sizeIds, std::make_pair(info.nWidth, info.nHeight)));
        const int words = RowWords(info.nWidth);
        touched.clear();
        for (int k = 0; k < info.nBlocks; ++k) {
            const unsigned block = platform::LoadLe16(pBlocks + 2 * k);
            const unsigned row = block >> 8, column = block & 0xFF;
            uint64_t* r = &rows[row * 4];
            if (r[0] == 0 && r[1] == 0 && r[2] == 0 && r[3] == 0)
                touched.push_back(static_cast<int>(row));
            r[column / 64] |= uint64_t{1} << (column % 64);
        }
        std::sort(touched.begin(), touched.end());
        PutLe16(records, static_cast<uint16_t>(touched.size()));
        for (int row : touched) {
            records.push_back(static_cast<uint8_t>(row));
            for (int w = 0; w < words; ++w)
                PutLe64(records, rows[static_cast<size_t>(row) * 4 + static_cast<size_t>(w)]);
            std::fill_n(&rows[static_cast<size_t>(row) * 4], 4, 0);
        }
    }
    if (pProgress && pProgress->fnProgress)
        pProgress->fnProgress(nEntries, nEntries);

    std::vector<uint8_t> payload;
    PutLe32(payload, static_cast<uint32_t>(sizeIds.size()));
    std::vector<std::pair<int, int>> sizes(sizeIds.size());
    for (const auto& [size, id] : sizeIds)
        sizes[id] = size;
    for (const auto& [w, h] : sizes) {
        PutLe32(payload, static_cast<uint32_t>(w));
        PutLe32(payload, static_cast<uint32_t>(h));
    }
    std::vector<std::string> reasons(reasonIds.size());
    for (const auto& [text, id] : reasonIds)
        reasons[id] = text;
    PutLe32(payload, static_cast<uint32_t>(reasons.size()));
    for (const std::string& text : reasons) {
        const size_t n = std::min<size_t>(text.size(), UINT16_MAX);
        PutLe16(payload, static_cast<uint16_t>(n));
        payload.insert(payload.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    }
    PutLe32(payload, static_cast<uint32_t>(nEntries));
    for (uint32_t offset : offsets)
        PutLe32(payload, offset);
    payload.insert(payload.end(), records.begin(), records.end());

    platform::StoreLe64(header.data() + Header::kPayloadSize, payload.size());
    platform::StoreLe64(header.data() + Header::kChecksum, Checksum(payload.data(), payload.size()));
    bCut = mapped->WasCut();
    m_header = std::move(header);
    m_built = std::move(payload);
    m_pPayload = m_built.data();
    m_nPayload = m_built.size();
    return Parse();
}

bool CMotionCache::Parse()
{
    const uint8_t* p = m_pPayload;
    const size_t size = m_nPayload;
    size_t at = 0;
    const auto take32 = [&](uint32_t& v) {
        if (size - at < 4)
            return false;
        v = platform::LoadLe32(p + at);
        at += 4;
        return true;
    };
    uint32_t count = 0;
    if (!take32(count) || count > (size - at) / 8)
        return false;
    m_sizes.clear();
    m_rowBytes.clear();
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t w = 0, h = 0;
        take32(w);
        take32(h);
        m_sizes.emplace_back(static_cast<int>(w), static_cast<int>(h));
        m_rowBytes.push_back(1 + 8 * static_cast<size_t>(RowWords(static_cast<int>(w))));
    }
    if (!take32(count))
        return false;
    m_reasons.clear();
    for (uint32_t k = 0; k < count; ++k) {
        if (size - at < 2)
            return false;
        const size_t n = platform::LoadLe16(p + at);
        at += 2;
        if (size - at < n)
            return false;
        m_reasons.emplace_back(reinterpret_cast<const char*>(p + at), n);
        at += n;
    }
    if (!take32(count) || count > (size - at) / 4)
        return false;
    m_nEntries = count;
    m_nOffsetsAt = at;
    m_nRecordsAt = at + 4 * size_t{count};
    return true;
}

bool CMotionCache::Save(const std::string& path, std::string* pWhy) const
{
    const auto fail = [&](const std::string& why) {
        if (pWhy)
            *pWhy = why;
        return false;
    };
    if (!IsReady())
        return fail("the cache is empty");
    std::string why;
    if (!WriteFileWhole(path, {{m_header.data(), m_header.size()}, {m_pPayload, m_nPayload}}, why))
        return fail(why);
    return true;
}

bool CMotionCache::Load(const std::string& path, const CRecordReader& rec, std::string* pWhy, bool* pDamaged)
{
    *this = CMotionCache();
    if (pDamaged)
        *pDamaged = false;
    const auto fail = [&](const std::string& why) {
        *this = CMotionCache();
        if (pWhy)
            *pWhy = why;
        return false;
    };
    // What no cache this program wrote looks like (another program's file, or one damaged on the disk).
    const auto damaged = [&](const std::string& why) {
        if (pDamaged)
            *pDamaged = true;
        return fail(why);
    };
    std::vector<uint8_t> identity;
    if (!Identity(rec, identity))
        return fail("the recording's files cannot be examined");
    // Mapped rather than read: the payload is used where it lies (reading 21 MB into a buffer of its
    // own, which is first cleared, took as long as the search from it).
    auto file = std::make_unique<CFile>();
    if (!file->Open(path))
        return fail(!std::filesystem::exists(path) ? "no cache yet" : path + ": " + file->GetOpenError());
    auto mapped = std::make_unique<CFile::Mapping>(*file);
    const uint8_t* data = mapped->Data();
    const size_t size = mapped->Size();
    if (!data || size < Header::kSize || std::memcmp(data, kMagicText, 8) != 0 ||
        platform::LoadLe32(data + Header::kFormat) != kFormatVersion)
        return damaged("not a motion cache of this program's format");
    if (std::memcmp(data + Header::kRecordingId, identity.data() + Header::kRecordingId,
                    Header::kDataSize - Header::kRecordingId) != 0)
        return fail("it belongs to another recording");
    if (std::memcmp(data + Header::kDataSize, identity.data() + Header::kDataSize,
                    Header::kPayloadSize - Header::kDataSize) != 0)
        return fail("the recording's files changed since it was made");
    const uint64_t payloadSize = platform::LoadLe64(data + Header::kPayloadSize);
    if (size - Header::kSize != payloadSize)
        return damaged("it is cut short or too long");
    if (Checksum(data + Header::kSize, payloadSize) != platform::LoadLe64(data + Header::kChecksum))
        return damaged("its checksum does not match");
    m_header.assign(data, data + Header::kSize);
    m_pFile = std::move(file);
    m_pMapped = std::move(mapped);
    m_pPayload = data + Header::kSize;
    m_nPayload = static_cast<size_t>(payloadSize);
    if (!Parse() || m_nEntries != rec.GetEntryCount())
        return damaged("its tables do not fit it");
    return true;
}

bool CMotionCache::LoadOrBuild(const std::string& path, const CRecordReader& rec, const MotionProgress* pProgress,
                              std::string* pNotice, const std::function<void()>& fnBuilding)
{
    std::string notice;
    const auto done = [&](bool bReady) {
        if (pNotice)
            *pNotice = notice;
        return bReady;
    };
    std::string why;
    bool bDamaged = false;
    if (!path.empty() && Load(path, rec, &why, &bDamaged))
        return done(true);
    bool bPutAside = false;
    if (bDamaged) {
        // Never written over in silence: the damaged file goes aside, and the notice says where.
        std::string aside, whyNot;
        bPutAside = PutAside(path, aside, whyNot);
        if (bPutAside)
            notice = "the motion cache " + path + " was damaged (" + why + "); it was put aside as " + aside +
                     " and is made again";
        else
            notice = "the motion cache " + path + " is damaged (" + why + ") and cannot be put aside (" + whyNot +
                     "); it is made again for this session only";
    }
    if (fnBuilding)
        fnBuilding();
    if (!Build(rec, pProgress))
        return done(false);
    // A damaged file that stayed where it was is not written over; neither is a path of "".
    const bool bKeep = !path.empty() && (!bDamaged || bPutAside);
    if (bKeep && !Save(path, &why))
        notice += std::string(notice.empty() ? "" : "; ") + "the motion cache cannot be kept: " + why;
    return done(true);
}

std::string CMotionCache::PathFor(const CRecordReader& rec)
{
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(rec.GetDataPath(), ec).lexically_normal().string();
    char name[96];
    std::snprintf(name, sizeof name, "%s-%d-%016llx.qmc", rec.GetRecordingIdHex().c_str(), rec.GetPairing(),
                  static_cast<unsigned long long>(XXH3_64bits(absolute.data(), absolute.size())));
    return platform::CacheFolder() + "/quorvin/motion/" + name;
}

namespace {

// A scanning thread's region masks (by picture size) and the one of the size number at hand.
struct CachedScratch {
    RegionMasks masks;
    int nSize = -1;
    int nWords = 1;
    const RegionMask* pMask = nullptr;
};

// What a cached search's chunks share.
struct CachedScan {
    const CMotionCache& cache;
    const MotionQuery& query;
    const IndexEntry* entries;
    uint32_t dwChannels;
    // The part of a recorded instant a sub-second number adds, per channel and number (RecordedMicros
    // without its division per frame).
    std::vector<int64_t> subMicros;
};

// Scans the entries [nFrom, nTo) from the cache. Compiled twice: plain (the bit counts in the
// compiler's portable routine, which took a quarter of the search) and, in builds with vector kernels,
// for the popcnt instruction; SearchMotionCached picks by the codec's level (every processor with AVX2
// has popcnt), so that QUORVIN_SIMD=none runs the plain twin.
template <bool kPopcnt>
[[gnu::always_inline]] inline void ScanCachedChunkT(const CachedScan& ctx, int nFrom, int nTo, CachedScratch& s, ChunkScan& out)
{
    const CMotionCache& cache = ctx.cache;
    // Room for every entry at once rather than growing (the benchmark's hour: 5.0 ms so, 4.7 ms this way).
    out.moving.reserve(static_cast<size_t>(nTo - nFrom));
    for (int i = nFrom; i < nTo; ++i) {
        const unsigned c = ctx.entries[i].byChannel;
        if (c >= kRecordChannels || !((ctx.dwChannels >> c) & 1u))
            continue;
        const uint8_t* r = cache.Record(i);
        if (!r || *r == CMotionCache::kNoChannel)
            continue;  // a record that does not fit its cache: the frame gives no information
        out.nFrames += 1;
        if (*r == CMotionCache::kKey) {
            out.nKeyFrames += 1;
            continue;
        }
        if (*r == CMotionCache::kDamaged) {
            const uint32_t id = CMotionCache::DamageReason(r);
            out.nDamaged += 1;
            if (out.damaged.size() < MotionResult::kMaxDamageListed && id < cache.Reasons().size())
                out.damaged.push_back({i, ctx.entries[i].tTime, cache.Reasons()[id]});
            continue;
        }
        const CMotionCache::Changed changed = CMotionCache::ReadChanged(r);
        const uint32_t sizeId = changed.nSize;
        if (sizeId >= cache.Sizes().size())
            continue;
        if (static_cast<int>(sizeId) != s.nSize) {
            const auto [w, h] = cache.Sizes()[sizeId];
            s.pMask = &s.masks.MaskOf(w, h, ctx.query.regions);
            s.nSize = static_cast<int>(sizeId);
            s.nWords = CMotionCache::RowWords(w);
        }
        // The rows: a row number and nWords words of bits each.
        int inside = 0;
        const uint8_t* row = changed.pRows;
        for (int k = 0; k < changed.nRows; ++k, row += 1 + 8 * s.nWords)
            for (int x = 0; x < s.nWords; ++x)
                inside += std::popcount(platform::LoadLe64(row + 1 + 8 * x) & s.pMask->inside[size_t{row[0]} * 4 + x]);
        if (inside >= ctx.query.nMinBlocks && inside > 0)
            out.moving.push_back({i, static_cast<int>(c), inside,
                                  int64_t{ctx.entries[i].tTime} * 1'000'000 + ctx.subMicros[c * 256 + changed.nSubSecond]});
    }
}

void ScanCachedChunkPlain(const CachedScan& ctx, int nFrom, int nTo, CachedScratch& s, ChunkScan& out)
{
    ScanCachedChunkT<false>(ctx, nFrom, nTo, s, out);
}

#if QUORVIN_WITH_SIMD
__attribute__((target("popcnt"))) void ScanCachedChunkPopcnt(const CachedScan& ctx, int nFrom, int nTo,
                                                             CachedScratch& s, ChunkScan& out)
{
    ScanCachedChunkT<true>(ctx, nFrom, nTo, s, out);
}
#endif

}  // namespace

MotionResult SearchMotionCached(const CRecordReader& rec, const CMotionCache& cache, const MotionQuery& query,
                                const MotionProgress* pProgress, int nChunkEntries)
{
    CRecordReader range;
    if (!cache.IsReady() || cache.GetEntryCount() != rec.GetEntryCount() || !SelectQueryRange(rec, query, range))
        return MotionResult();
    const std::array<int, kRecordChannels> clock = ChannelClocks(range);
    CachedScan ctx{cache, query, range.GetEntries(), query.dwChannels & 0xFFFFu,
                   std::vector<int64_t>(kRecordChannels * 256)};
    for (int c = 0; c < kRecordChannels; ++c)
        for (int sub = 0; sub < 256; ++sub)
            ctx.subMicros[static_cast<size_t>(c * 256 + sub)] = RecordedMicros(0, sub, clock[static_cast<size_t>(c)]);
    std::vector<CachedScratch> scratch(2);
    auto* scanChunk = &ScanCachedChunkPlain;
#if QUORVIN_WITH_SIMD
    if (codec::ActiveSimdLevel() == codec::SimdLevel::Avx2)
        scanChunk = &ScanCachedChunkPopcnt;
#endif
    return RunChunks(range, query, pProgress, nChunkEntries, [&](int nFrom, int nTo, int nThread, ChunkScan& out) {
        scanChunk(ctx, nFrom, nTo, scratch[static_cast<size_t>(nThread)], out);
    });
}
