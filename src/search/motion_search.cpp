#include "search/motion_search.h"

#include "platform/byte_order.h"
#include "playback/pacing.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace {

constexpr int kBlockSize = 16;

// The events of one channel, fed its motion frames in file order.
class CEventBuilder {
public:
    CEventBuilder(int nChannel, const MotionQuery& query) : m_nChannel(nChannel), m_query(query) {}

    void Add(int nIndex, int64_t t, int nBlocks)
    {
        if (m_bOpen && (t - m_event.tEnd < m_query.nGapMicros && m_event.tEnd - t < m_query.nGapMicros)) {
            // Times that run backward (a clock set back) stay in the event they come close to.
            m_event.tStart = std::min(m_event.tStart, t);
            m_event.tEnd = std::max(m_event.tEnd, t);
            m_event.nPeakBlocks = std::max(m_event.nPeakBlocks, nBlocks);
            m_event.nFrames += 1;
            m_event.nLastIndex = nIndex;
            return;
        }
        Close();
        m_bOpen = true;
        m_event = MotionEvent{m_nChannel, t, t, nBlocks, 1, nIndex, nIndex};
    }

    // Ends the open event; it is kept when it lasts long enough.
    void Close()
    {
        if (m_bOpen && m_event.tEnd - m_event.tStart >= m_query.nMinDurationMicros)
            m_events.push_back(m_event);
        m_bOpen = false;
    }

    std::vector<MotionEvent>& Events() { return m_events; }

private:
    const int m_nChannel;
    const MotionQuery& m_query;
    bool m_bOpen = false;
    MotionEvent m_event;
    std::vector<MotionEvent> m_events;
};

// A reader of the recording with the query's range selected; false when the range holds no entry.
bool SelectQueryRange(const CRecordReader& rec, const MotionQuery& query, CRecordReader& range)
{
    range.Attach(rec.GetIndex());
    const int64_t from = std::clamp<int64_t>(query.tFrom, INT32_MIN, INT32_MAX);
    const int64_t to = std::clamp<int64_t>(query.tTo, INT32_MIN, INT32_MAX);
    return range.m_bOpen && range.SelectRange(from, to);
}

void AddDamage(MotionResult& result, int nIndex, int32_t tTime, std::string why)
{
    result.nDamaged += 1;
    if (result.damaged.size() < MotionResult::kMaxDamageListed)
        result.damaged.push_back({nIndex, tTime, std::move(why)});
}

void Gather(MotionResult& result, std::vector<CEventBuilder>& builders)
{
    for (CEventBuilder& b : builders) {
        b.Close();
        result.events.insert(result.events.end(), b.Events().begin(), b.Events().end());
    }
}

// The blocks of one picture size inside the query's regions, and which of them the current frame has
// counted already (a stamp per block: the frame's serial number).
struct BlockMask {
    int nBlocksX = 0;
    int nBlocksY = 0;
    std::vector<uint8_t> inside;
    std::vector<uint32_t> stamp;
};

// Inside: the block's part in the picture and the region share a pixel.
bool BlockInRegion(int bx, int by, int nWidth, int nHeight, const MotionRegion& r)
{
    const int64_t x0 = int64_t{bx} * kBlockSize, y0 = int64_t{by} * kBlockSize;
    const int64_t x1 = std::min<int64_t>(x0 + kBlockSize, nWidth), y1 = std::min<int64_t>(y0 + kBlockSize, nHeight);
    const int64_t rx1 = int64_t{r.x} + r.w, ry1 = int64_t{r.y} + r.h;
    return std::max<int64_t>(x0, r.x) < std::min(x1, rx1) && std::max<int64_t>(y0, r.y) < std::min(y1, ry1);
}

bool BlockInRegions(int bx, int by, int nWidth, int nHeight, const std::vector<MotionRegion>& regions)
{
    if (regions.empty())
        return true;
    for (const MotionRegion& r : regions)
        if (BlockInRegion(bx, by, nWidth, nHeight, r))
            return true;
    return false;
}

}  // namespace

std::string CheckBlockList(const BYTE* pBlocks, int nBlocks, int nLength, int nWidth, int nHeight)
{
    char text[96];
    if (nBlocks < 0) {
        std::snprintf(text, sizeof text, "negative block count %d", nBlocks);
        return text;
    }
    if (int64_t{nBlocks} * 2 > nLength)
        return "block list longer than the payload";
    if (nWidth <= 0 || nHeight <= 0 || int64_t{nWidth} * nHeight > INT_MAX) {
        std::snprintf(text, sizeof text, "the picture size %d x %d has no blocks", nWidth, nHeight);
        return text;
    }
    const int blocksX = (nWidth + kBlockSize - 1) / kBlockSize;
    const int blocksY = (nHeight + kBlockSize - 1) / kBlockSize;
    if (nBlocks > blocksX * blocksY) {
        std::snprintf(text, sizeof text, "%d blocks, more than the picture's %d", nBlocks, blocksX * blocksY);
        return text;
    }
    for (int i = 0; i < nBlocks; ++i) {
        const unsigned block = platform::LoadLe16(pBlocks + 2 * i);
        if (static_cast<int>(block & 0xFF) >= blocksX || static_cast<int>(block >> 8) >= blocksY) {
            std::snprintf(text, sizeof text, "block 0x%04X outside the %d x %d block grid", block, blocksX, blocksY);
            return text;
        }
    }
    return "";
}

MotionResult SearchMotionPlain(const CRecordReader& rec, const MotionQuery& query)
{
    MotionResult result;
    std::vector<CEventBuilder> builders;
    for (int c = 0; c < kRecordChannels; ++c) {
        if (!((query.dwChannels >> c) & 1u))
            continue;
        CRecordReader reader;
        if (!SelectQueryRange(rec, query, reader))
            return result;
        const int clock = ChannelClock(reader, c);
        builders.emplace_back(c, query);
        FrameInfo info;
        for (FrameRead read = reader.ReadFrame(1u << c, info); !read.IsEnd(); read = reader.ReadFrame(1u << c, info)) {
            result.nFrames += 1;
            if (read.IsUnreadable()) {
                AddDamage(result, read.nIndex, read.tTime, read.pszWhy);
                continue;
            }
            if (info.bKeyFrame) {
                result.nKeyFrames += 1;
                continue;
            }
            const std::string why = CheckBlockList(read.pPayload, info.nBlocks, info.nLength, info.nWidth, info.nHeight);
            if (!why.empty()) {
                AddDamage(result, read.nIndex, read.tTime, why);
                continue;
            }
            std::set<unsigned> inside;
            for (int i = 0; i < info.nBlocks; ++i) {
                const unsigned block = platform::LoadLe16(read.pPayload + 2 * i);
                if (BlockInRegions(static_cast<int>(block & 0xFF), static_cast<int>(block >> 8), info.nWidth, info.nHeight,
                                   query.regions))
                    inside.insert(block);
            }
            if (static_cast<int>(inside.size()) >= query.nMinBlocks && !inside.empty())
                builders.back().Add(read.nIndex, RecordedMicros(info.tTime, info.nSubSecond, clock),
                                    static_cast<int>(inside.size()));
        }
    }
    Gather(result, builders);
    std::sort(result.damaged.begin(), result.damaged.end(),
              [](const MotionDamage& a, const MotionDamage& b) { return a.nIndex < b.nIndex; });
    return result;
}

MotionResult SearchMotion(const CRecordReader& rec, const MotionQuery& query, const MotionProgress* pProgress)
{
    MotionResult result;
    CRecordReader range;
    if (!SelectQueryRange(rec, query, range))
        return result;
    const CRecordIndex& index = *rec.GetIndex();
    const std::unique_ptr<CRecordIndex::Mapped> mapped = index.MapFiles();
    // Only for entries whose files could not be mapped.
    std::vector<BYTE> buffer(kFrameBufferSize);

    std::array<int, kRecordChannels> builderOf{};
    std::array<int, kRecordChannels> clock{};
    std::vector<CEventBuilder> builders;
    for (int c = 0; c < kRecordChannels; ++c) {
        builderOf[static_cast<size_t>(c)] = -1;
        if ((query.dwChannels >> c) & 1u) {
            builderOf[static_cast<size_t>(c)] = static_cast<int>(builders.size());
            builders.emplace_back(c, query);
            clock[static_cast<size_t>(c)] = ChannelClock(range, c);
        }
    }

    // The region masks by picture size: a recording has one or two sizes, a damaged one any number.
    std::map<std::pair<int, int>, BlockMask> masks;
    BlockMask* mask = nullptr;
    int maskW = -1, maskH = -1;
    uint32_t serial = 0;

    const IndexEntry* entries = range.GetEntries();
    const int first = range.GetRangeFirst();
    const int64_t total = int64_t{range.GetRangeLast()} - first + 1;
    const int32_t tEnd = range.GetRangeEnd();
    constexpr int kProgressEvery = 1 << 16;
    // The entries a reader's forward reads pass through: from the range's first while their time stays
    // at or before the range's end.
    for (int i = first; static_cast<unsigned>(i) < range.GetEntryCount() && entries[i].tTime <= tEnd; ++i) {
        if (pProgress && (i - first) % kProgressEvery == 0) {
            if (pProgress->pStop && pProgress->pStop->load(std::memory_order_relaxed)) {
                result.bStopped = true;
                break;
            }
            if (pProgress->fnProgress)
                pProgress->fnProgress(i - first, total);
        }
        const unsigned c = entries[i].byChannel;
        if (c >= kRecordChannels || builderOf[c] < 0)
            continue;
        result.nFrames += 1;
        FrameInfo info;
        const BYTE* pRecord = nullptr;
        size_t headerAt = 0;
        if (const char* why = index.ReadMappedEntry(*mapped, i, buffer.data(), &pRecord, info, headerAt); *why) {
            AddDamage(result, i, entries[i].tTime, why);
            continue;
        }
        if (info.bKeyFrame) {
            result.nKeyFrames += 1;
            continue;
        }
        const BYTE* pBlocks = pRecord + headerAt + kFrameHeaderSize;
        if (std::string why = CheckBlockList(pBlocks, info.nBlocks, info.nLength, info.nWidth, info.nHeight);
            !why.empty()) {
            AddDamage(result, i, entries[i].tTime, std::move(why));
            continue;
        }
        if (info.nWidth != maskW || info.nHeight != maskH) {
            maskW = info.nWidth;
            maskH = info.nHeight;
            auto [it, added] = masks.try_emplace({maskW, maskH});
            mask = &it->second;
            if (added) {
                mask->nBlocksX = (maskW + kBlockSize - 1) / kBlockSize;
                mask->nBlocksY = (maskH + kBlockSize - 1) / kBlockSize;
                const size_t blocks = static_cast<size_t>(mask->nBlocksX) * static_cast<size_t>(mask->nBlocksY);
                mask->inside.resize(blocks);
                mask->stamp.assign(blocks, 0);
                for (int by = 0; by < mask->nBlocksY; ++by)
                    for (int bx = 0; bx < mask->nBlocksX; ++bx)
                        mask->inside[static_cast<size_t>(by) * mask->nBlocksX + bx] =
                            BlockInRegions(bx, by, maskW, maskH, query.regions) ? 1 : 0;
            }
        }
        // A new serial per frame; on wrapping around, every stamp is cleared.
        if (++serial == 0) {
            for (auto& [size, m] : masks)
                std::fill(m.stamp.begin(), m.stamp.end(), 0u);
            serial = 1;
        }
        int inside = 0;
        for (int k = 0; k < info.nBlocks; ++k) {
            const unsigned block = platform::LoadLe16(pBlocks + 2 * k);
            const size_t at = static_cast<size_t>(block >> 8) * mask->nBlocksX + (block & 0xFF);
            if (mask->inside[at] && mask->stamp[at] != serial) {
                mask->stamp[at] = serial;
                ++inside;
            }
        }
        if (inside >= query.nMinBlocks && inside > 0)
            builders[static_cast<size_t>(builderOf[c])].Add(
                i, RecordedMicros(info.tTime, info.nSubSecond, clock[c]), inside);
    }
    if (pProgress && pProgress->fnProgress && !result.bStopped)
        pProgress->fnProgress(total, total);
    Gather(result, builders);
    return result;
}
