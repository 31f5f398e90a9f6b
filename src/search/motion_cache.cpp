#include "search/motion_cache.h"
#include "search/motion_scan.h"

#include "codec/cpu_features.h"
#include "platform/byte_order.h"
#include "platform/file.h"
#include "platform/settings.h"
#include "platform/worker_pool.h"
#include "store/recorded_time.h"

#include <xxhash.h>
#if QUORVIN_WITH_SIMD
#include <xxh_x86dispatch.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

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

namespace {

uint64_t Xxh3(const uint8_t* p, size_t n, bool bVector)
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

uint64_t OfHalves(uint64_t first, uint64_t second, bool bVector)
{
    uint8_t both[16];
    platform::StoreLe64(both, first);
    platform::StoreLe64(both + 8, second);
    return Xxh3(both, sizeof both, bVector);
}

bool VectorChecksum()
{
    return codec::ActiveSimdLevel() != codec::SimdLevel::None;
}

}  // namespace

uint64_t CMotionCache::Checksum(const uint8_t* p, size_t n, bool bVector)
{
    return OfHalves(Xxh3(p, n / 2, bVector), Xxh3(p + n / 2, n - n / 2, bVector), bVector);
}

uint64_t CMotionCache::Checksum(const uint8_t* p, size_t n)
{
    return Checksum(p, n, VectorChecksum());
}

uint64_t CMotionCache::ChecksumOnTwoThreads(const uint8_t* p, size_t n)
{
    const bool bVector = VectorChecksum();
    uint64_t second = 0;
    std::thread helper;
    try {
        helper = std::thread([&] { second = Xxh3(p + n / 2, n - n / 2, bVector); });
    } catch (const std::system_error&) {
        return Checksum(p, n, bVector);
    }
    const uint64_t first = Xxh3(p, n / 2, bVector);
    helper.join();
    return OfHalves(first, second, bVector);
}

bool CMotionCache::Identity(const CRecordReader& rec, std::vector<uint8_t>& header)
{
    header.assign(Header::kSize, 0);
    int64_t dataSize = 0, dataTime = 0, indexSize = 0, indexTime = 0;
    if (!rec.m_bOpen || !rec.GetIndex())
        return false;
    const CRecordIndex& index = *rec.GetIndex();
    if (index.GetPartCount() == 1) {
        if (!StatFile(rec.GetDataPath(), dataSize, dataTime) || !StatFile(rec.GetIndexPath(), indexSize, indexTime))
            return false;
    } else {
        // A recording of several file pairs: the sizes added up, and in place of the times the XXH3 of
        // every pair's sizes and times, so that a change to any pair tells.
        std::vector<int64_t> facts;
        for (int k = 0; k < index.GetPartCount(); ++k) {
            int64_t ds = 0, dt = 0, is = 0, it = 0;
            if (!StatFile(index.GetPart(k).GetDataPath(), ds, dt) || !StatFile(index.GetPart(k).GetIndexPath(), is, it))
                return false;
            dataSize += ds;
            indexSize += is;
            facts.insert(facts.end(), {ds, dt, is, it, index.GetPart(k).GetPairing()});
        }
        dataTime = static_cast<int64_t>(XXH3_64bits(facts.data(), facts.size() * sizeof(int64_t)));
        indexTime = index.GetPartCount();
    }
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
    std::array<std::vector<uint8_t>, kRecordChannels> heads;
    // Each channel's segments apart, so that a channel's walk reads them one after the other (taken in
    // table order, all channels' in one, the walk of the benchmark's hour took 13 ms).
    std::array<std::vector<uint8_t>, kRecordChannels> channelSegments;
    size_t nSegments = 0;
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
        if (nSegments > UINT32_MAX - 256 * 16) {
            *this = CMotionCache();  // segment numbers are 32-bit: a recording this large is searched without
            return false;
        }
        if (!scan.Asked(i))
            continue;  // a frame of no channel
        if (i + 16 < nEntries)
            index.PrefetchMappedEntry(*mapped, i + 16);
        uint8_t head[kHeadSize] = {};
        platform::StoreLe32(head + HeadField::kEntry, static_cast<uint32_t>(i));
        platform::StoreLe32(head + HeadField::kTime, static_cast<uint32_t>(rec.GetEntries()[i].tTime));
        std::vector<uint8_t>& channelHeads = heads[rec.GetEntries()[i].byChannel];
        std::vector<uint8_t>& segments = channelSegments[rec.GetEntries()[i].byChannel];
        FrameInfo info;
        const BYTE* pBlocks = nullptr;
        std::string why = scan.Read(i, info, pBlocks, buffer);
        if (why.empty() && !info.bKeyFrame)
            why = CheckBlockList(pBlocks, info.nBlocks, info.nLength, info.nWidth, info.nHeight);
        if (!why.empty()) {
            head[HeadField::kKind] = kDamaged;
            platform::StoreLe32(head + HeadField::kNumber, idOf(reasonIds, why));
            channelHeads.insert(channelHeads.end(), head, head + kHeadSize);
            continue;
        }
        if (info.bKeyFrame) {
            head[HeadField::kKind] = kKey;
            channelHeads.insert(channelHeads.end(), head, head + kHeadSize);
            continue;
        }
        head[HeadField::kKind] = kChanged;
        head[HeadField::kSubSecond] = static_cast<uint8_t>(info.nSubSecond);
        platform::StoreLe32(head + HeadField::kNumber, idOf(sizeIds, std::make_pair(info.nWidth, info.nHeight)));
        // The number among the channel's segments; made the number among all segments below.
        platform::StoreLe32(head + HeadField::kFirstSegment, static_cast<uint32_t>(segments.size() / kSegmentSize));
        const size_t nBefore = segments.size();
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
        for (int row : touched) {
            uint64_t* r = &rows[static_cast<size_t>(row) * 4];
            const auto byteOf = [&](int k) { return k < 32 ? static_cast<unsigned>(r[k / 8] >> (8 * (k % 8))) & 0xFFu : 0u; };
            // Sixteen columns from the first changed one on, then from the next changed one after them.
            for (int k = 0; k < 32; ++k) {
                if (byteOf(k) == 0)
                    continue;
                uint8_t seg[kSegmentSize];
                platform::StoreLe16(seg + SegmentField::kSpot, static_cast<uint16_t>(row << 5 | k));
                platform::StoreLe16(seg + SegmentField::kBits, static_cast<uint16_t>(byteOf(k) | byteOf(k + 1) << 8));
                segments.insert(segments.end(), seg, seg + kSegmentSize);
                ++k;
            }
            std::fill_n(r, 4, 0);
        }
        nSegments += (segments.size() - nBefore) / kSegmentSize;
        platform::StoreLe16(head + HeadField::kSegments, static_cast<uint16_t>((segments.size() - nBefore) / kSegmentSize));
        channelHeads.insert(channelHeads.end(), head, head + kHeadSize);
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
    for (const std::vector<uint8_t>& h : heads)
        PutLe32(payload, static_cast<uint32_t>(h.size() / kHeadSize));
    size_t nBase = 0;
    for (int c = 0; c < kRecordChannels; ++c) {
        std::vector<uint8_t>& h = heads[static_cast<size_t>(c)];
        for (size_t k = 0; k < h.size(); k += kHeadSize)
            if (h[k + HeadField::kKind] == kChanged)
                platform::StoreLe32(&h[k + HeadField::kFirstSegment],
                                    static_cast<uint32_t>(nBase + platform::LoadLe32(&h[k + HeadField::kFirstSegment])));
        nBase += channelSegments[static_cast<size_t>(c)].size() / kSegmentSize;
        payload.insert(payload.end(), h.begin(), h.end());
    }
    PutLe32(payload, static_cast<uint32_t>(nBase));
    for (const std::vector<uint8_t>& g : channelSegments)
        payload.insert(payload.end(), g.begin(), g.end());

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
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t w = 0, h = 0;
        take32(w);
        take32(h);
        m_sizes.emplace_back(static_cast<int>(w), static_cast<int>(h));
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
    if (!take32(count))
        return false;
    m_nEntries = count;
    uint32_t heads[kRecordChannels];
    size_t nHeads = 0;
    for (uint32_t& n : heads) {
        // Every head names an entry of its own: no more heads than entries.
        if (!take32(n) || n > m_nEntries - nHeads)
            return false;
        nHeads += n;
    }
    if (nHeads > (size - at) / kHeadSize)
        return false;
    for (int c = 0; c < kRecordChannels; ++c) {
        m_nHeads[static_cast<size_t>(c)] = static_cast<int>(heads[c]);
        m_nHeadsAt[static_cast<size_t>(c)] = at;
        at += kHeadSize * size_t{heads[c]};
    }
    uint32_t segments = 0;
    if (!take32(segments) || segments != (size - at) / kSegmentSize || (size - at) % kSegmentSize != 0)
        return false;
    m_nSegmentsAt = at;
    m_nSegments = segments;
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
    if (!data || size < Header::kSize || std::memcmp(data, kMagicText, 8) != 0)
        return damaged("not a motion cache of this program's format");
    if (platform::LoadLe32(data + Header::kFormat) != kFormatVersion)
        return fail("it was made by another version of the program");
    if (std::memcmp(data + Header::kRecordingId, identity.data() + Header::kRecordingId,
                    Header::kDataSize - Header::kRecordingId) != 0)
        return fail("it belongs to another recording");
    if (std::memcmp(data + Header::kDataSize, identity.data() + Header::kDataSize,
                    Header::kPayloadSize - Header::kDataSize) != 0)
        return fail("the recording's files changed since it was made");
    const uint64_t payloadSize = platform::LoadLe64(data + Header::kPayloadSize);
    if (size - Header::kSize != payloadSize)
        return damaged("it is cut short or too long");
    if (ChecksumOnTwoThreads(data + Header::kSize, payloadSize) != platform::LoadLe64(data + Header::kChecksum))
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

int CMotionCache::FirstHead(int nChannel, int nFirst) const
{
    const uint8_t* heads = Heads(nChannel);
    int lo = 0, hi = HeadCount(nChannel);
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (platform::LoadLe32(heads + kHeadSize * static_cast<size_t>(mid) + HeadField::kEntry) < static_cast<uint32_t>(nFirst))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::string CMotionCache::PathFor(const CRecordReader& rec)
{
    std::error_code ec;
    std::string absolute = std::filesystem::absolute(rec.GetDataPath(), ec).lexically_normal().string();
    // A recording of several file pairs: all their paths.
    if (rec.GetIndex())
        for (int k = 1; k < rec.GetIndex()->GetPartCount(); ++k)
            absolute += '\n' + std::filesystem::absolute(rec.GetIndex()->GetPart(k).GetDataPath(), ec).lexically_normal().string();
    char name[96];
    std::snprintf(name, sizeof name, "%s-%d-%016llx.qmc", rec.GetRecordingIdHex().c_str(), rec.GetPairing(),
                  static_cast<unsigned long long>(XXH3_64bits(absolute.data(), absolute.size())));
    return platform::CacheFolder() + "/quorvin/motion/" + name;
}

namespace {

// One asked channel's walk over its heads, round after round: where it is, its events so far, what it
// counted, and its region masks (by picture size). Used by one thread at a time.
struct alignas(64) ChannelWalk {
    int nChannel = 0;
    int nNext = 0;       // the next head
    uint32_t nAfter = 0;  // the table entry after the last head taken: a head before it is passed over
    std::unique_ptr<CEventBuilder> builder;
    int64_t nFrames = 0;
    int64_t nKeyFrames = 0;
    int64_t nDamaged = 0;
    std::vector<MotionDamage> damaged;  // the channel's first kMaxDamageListed
    int nSize = -1;
    const RegionMask* pMask = nullptr;  // for nSize, of the masks of thread nThread
    int nThread = -1;
};

// What a cached search's walks share.
struct CachedScan {
    const CMotionCache& cache;
    const MotionQuery& query;
    const IndexEntry* entries;
    // The part of a recorded instant a sub-second number adds, per channel and number (RecordedMicros
    // without its division per frame).
    std::vector<int64_t> subMicros;
};

// Walks channel w.nChannel's heads from w.nNext while their entries lie before nEnd (which lies inside
// the table), counting and building the channel's events. Compiled twice: plain (the bit counts in the
// compiler's portable routine, which took a quarter of the search) and, in builds with vector kernels,
// for the popcnt instruction; SearchMotionCached picks by the codec's level (every processor with AVX2
// has popcnt), so that QUORVIN_SIMD=none runs the plain twin.
template <bool kPopcnt>
[[gnu::always_inline]] inline void WalkChannelT(const CachedScan& ctx, int nEnd, ChannelWalk& w, RegionMasks& masks)
{
    using Field = CMotionCache::HeadField;
    const CMotionCache& cache = ctx.cache;
    const uint8_t* heads = cache.Heads(w.nChannel);
    const int nHeads = cache.HeadCount(w.nChannel);
    const int64_t* subMicros = &ctx.subMicros[static_cast<size_t>(w.nChannel) * 256];
    // Counted in locals and stored once: the walks of two channels lie side by side and are written
    // by two threads.
    int next = w.nNext;
    uint32_t after = w.nAfter;
    int64_t nFrames = 0, nKeyFrames = 0, nDamaged = 0;
    CEventBuilder& builder = *w.builder;
    // Every counted frame is written here and kept when it moves, then the events are built from the
    // moving ones a batch at a time: whether a frame moves follows no pattern the processor can foresee,
    // and a branch on it missed often enough to cost 7 % of the search (the benchmark's hour from a warm
    // processor cache: 2.8 ms with the branch, 2.6 ms batched).
    struct Moving {
        uint32_t nIndex;
        int32_t nBlocks;
        int64_t t;
    };
    constexpr int kBatch = 256;
    Moving moving[kBatch];
    int nMoving = 0;
    const auto flush = [&] {
        for (int k = 0; k < nMoving; ++k)
            builder.Add(static_cast<int>(moving[k].nIndex), moving[k].t, moving[k].nBlocks);
        nMoving = 0;
    };
    const int nMinBlocks = std::max(1, ctx.query.nMinBlocks);
    const uint8_t* segmentsEnd = cache.SegmentsEnd();
    // The heads and segments this far ahead are fetched into the cache while the frame at hand is
    // counted: the processor's own prefetcher stops at every page's end (the benchmark's hour, its cache
    // read from memory: 4.1 ms without, 2.9 ms 2 KB ahead, the same 8 KB ahead).
    constexpr size_t kAheadBytes = 2048;
    for (; next < nHeads; ++next) {
        const uint8_t* h = heads + CMotionCache::kHeadSize * static_cast<size_t>(next);
        __builtin_prefetch(h + kAheadBytes);
        const uint32_t i = platform::LoadLe32(h + Field::kEntry);
        if (i >= static_cast<uint32_t>(nEnd))
            break;  // this round's end
        if (i < after)
            continue;  // not after the head before it: no cache is made so, and it gives no information
        after = i + 1;
        const uint8_t kind = h[Field::kKind];
        if (kind == CMotionCache::kKey) {
            nFrames += 1;
            nKeyFrames += 1;
            continue;
        }
        if (kind == CMotionCache::kDamaged) {
            nFrames += 1;
            nDamaged += 1;
            const uint32_t id = platform::LoadLe32(h + Field::kNumber);
            if (w.damaged.size() < MotionResult::kMaxDamageListed && id < cache.Reasons().size())
                w.damaged.push_back({static_cast<int>(i), ctx.entries[i].tTime, cache.Reasons()[id]});
            continue;
        }
        if (kind != CMotionCache::kChanged)
            continue;  // a kind no cache is made with: no information
        nFrames += 1;
        int nSegments = 0;
        const uint8_t* seg = cache.SegmentsOf(h, &nSegments);
        if (!seg)
            continue;  // a size or segments the cache does not hold: no motion information
        const uint32_t nSize = platform::LoadLe32(h + Field::kNumber);
        if (static_cast<int>(nSize) != w.nSize) {
            const auto [width, height] = cache.Sizes()[nSize];
            w.pMask = &masks.MaskOf(width, height, ctx.query.regions);
            w.nSize = static_cast<int>(nSize);
        }
        __builtin_prefetch(seg + kAheadBytes);
        const uint16_t* window = w.pMask->window.data();
        int inside = 0;
        if (nSegments <= 8 && static_cast<size_t>(segmentsEnd - seg) >= 8 * CMotionCache::kSegmentSize) {
            // Up to eight segments, all eight counted and those past the frame's (the next frames')
            // dropped: no loop whose end depends on the frame. Its end mispredicted at nearly every
            // frame (1 to 8 segments in the benchmark's): 2.6 ms so, 2.7 ms with the loop.
            const uint32_t keep = (1u << nSegments) - 1;
            for (int k = 0; k < 8; ++k) {
                const uint32_t v = platform::LoadLe32(seg + CMotionCache::kSegmentSize * static_cast<size_t>(k));
                inside += std::popcount((v >> 16) & window[v & CMotionCache::kSpotMask]) & -static_cast<int>((keep >> k) & 1u);
            }
        } else {
            for (int k = 0; k < nSegments; ++k, seg += CMotionCache::kSegmentSize) {
                const uint32_t v = platform::LoadLe32(seg);
                inside += std::popcount((v >> 16) & window[v & CMotionCache::kSpotMask]);
            }
        }
        moving[nMoving] = {i, inside,
                           int64_t{static_cast<int32_t>(platform::LoadLe32(h + Field::kTime))} * 1'000'000 +
                               subMicros[h[Field::kSubSecond]]};
        nMoving += inside >= nMinBlocks;
        if (nMoving == kBatch)
            flush();
    }
    flush();
    w.nNext = next;
    w.nAfter = after;
    w.nFrames += nFrames;
    w.nKeyFrames += nKeyFrames;
    w.nDamaged += nDamaged;
}

void WalkChannelPlain(const CachedScan& ctx, int nEnd, ChannelWalk& w, RegionMasks& masks)
{
    WalkChannelT<false>(ctx, nEnd, w, masks);
}

#if QUORVIN_WITH_SIMD
__attribute__((target("popcnt"))) void WalkChannelPopcnt(const CachedScan& ctx, int nEnd, ChannelWalk& w, RegionMasks& masks)
{
    WalkChannelT<true>(ctx, nEnd, w, masks);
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
    CachedScan ctx{cache, query, range.GetEntries(), std::vector<int64_t>(kRecordChannels * 256)};
    for (int c = 0; c < kRecordChannels; ++c)
        for (int sub = 0; sub < 256; ++sub)
            ctx.subMicros[static_cast<size_t>(c * 256 + sub)] = RecordedMicros(0, sub, clock[static_cast<size_t>(c)]);
    auto* walk = &WalkChannelPlain;
#if QUORVIN_WITH_SIMD
    if (codec::ActiveSimdLevel() == codec::SimdLevel::Avx2)
        walk = &WalkChannelPopcnt;
#endif

    // The entries forward reads pass through, as the search of the files takes them.
    const int first = range.GetRangeFirst();
    const int end = range.GetForwardEnd();
    const int64_t total = end - first;
    std::vector<ChannelWalk> walks;
    for (int c = 0; c < kRecordChannels; ++c)
        if ((query.dwChannels >> c) & 1u) {
            ChannelWalk& w = walks.emplace_back();
            w.nChannel = c;
            w.nNext = cache.FirstHead(c, first);
            w.builder = std::make_unique<CEventBuilder>(c, query);
        }

    // The channels walk on two threads, each channel on one at a time, in rounds of entries (as many as
    // the search of the files takes in a batch of chunks): between rounds, progress and stopping.
    MotionResult result;
    CWorkerPool pool(2);
    // Each thread's region masks (8 KB and 16 KB a picture size), shared by the walks it runs.
    std::vector<RegionMasks> masks(static_cast<size_t>(pool.GetThreadCount()));
    const int64_t kRound = int64_t{std::max(1, nChunkEntries)} * 4 * pool.GetThreadCount();
    for (int64_t from = first; from < end; from += kRound) {
        if (StopOrReport(pProgress, from - first, total)) {
            result.bStopped = true;
            break;
        }
        const int roundEnd = static_cast<int>(std::min<int64_t>(end, from + kRound));
        pool.RunAll(static_cast<int>(walks.size()), [&](int n, int nThread) {
            ChannelWalk& w = walks[static_cast<size_t>(n)];
            // The thread's masks: a mask taken from another thread's is made again for this one.
            if (w.nThread != nThread) {
                w.nThread = nThread;
                w.nSize = -1;
            }
            walk(ctx, roundEnd, w, masks[static_cast<size_t>(nThread)]);
        });
    }
    if (pProgress && pProgress->fnProgress && !result.bStopped)
        pProgress->fnProgress(total, total);
    for (ChannelWalk& w : walks) {
        result.nFrames += w.nFrames;
        result.nKeyFrames += w.nKeyFrames;
        result.nDamaged += w.nDamaged;
        result.damaged.insert(result.damaged.end(), std::make_move_iterator(w.damaged.begin()),
                              std::make_move_iterator(w.damaged.end()));
        w.builder->Close();
        result.events.insert(result.events.end(), w.builder->Events().begin(), w.builder->Events().end());
    }
    // The first damaged frames in table order, as one walk over the table lists them (a frame once,
    // should two channels' heads name it, which no cache is made with).
    std::stable_sort(result.damaged.begin(), result.damaged.end(),
                     [](const MotionDamage& a, const MotionDamage& b) { return a.nIndex < b.nIndex; });
    result.damaged.erase(std::unique(result.damaged.begin(), result.damaged.end(),
                                     [](const MotionDamage& a, const MotionDamage& b) { return a.nIndex == b.nIndex; }),
                         result.damaged.end());
    if (result.damaged.size() > MotionResult::kMaxDamageListed)
        result.damaged.resize(MotionResult::kMaxDamageListed);
    return result;
}
