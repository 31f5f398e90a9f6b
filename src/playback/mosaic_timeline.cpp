/*
 * Builds the mosaic's time line: for each source, a track of its channel's frame instants in
 * microseconds (shifted by the source's offset) paired with their table indexes and kept in time
 * order. Build fills m_sources, m_channels and m_tracks as parallel vectors whose position is the
 * tile number, and m_tFirst and m_tLast span every track; the queries below read only what the
 * last Build left. Lookups binary-search a track: the latest frame at or before a time, the
 * instant there, the count in a span, and the next instant of any track. UnionOfPeriods merges
 * several period chains into one.
 */
#include "playback/mosaic_timeline.h"

#include "store/recorded_time.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

// Each chain starts at second 0; a positive nSeconds is a run with frames, a negative one a gap.
// Example: chains (+10, -5, +3) and (-12, +4) give runs [0,10), [15,18) and [12,16), which merge
// to +10, -2, +6.
std::vector<PeriodSpan> UnionOfPeriods(const std::vector<const PeriodSpan*>& chains)
{
    std::vector<std::pair<int64_t, int64_t>> runs;  // [start, end) seconds with frames
    for (const PeriodSpan* chain : chains) {
        int64_t at = 0;
        for (const PeriodSpan* s = chain; s; s = s->pNext) {
            const int64_t n = std::llabs(static_cast<int64_t>(s->nSeconds));
            if (s->nSeconds > 0)
                runs.emplace_back(at, at + n);
            at += n;
        }
    }
    std::sort(runs.begin(), runs.end());
    std::vector<PeriodSpan> out;
    int64_t at = 0;
    for (size_t i = 0; i < runs.size();) {
        int64_t start = runs[i].first, end = runs[i].second;
        // A run that starts at or before the current end joins it, so [0,10) and [10,12) become
        // one span of 12.
        for (++i; i < runs.size() && runs[i].first <= end; ++i)
            end = std::max(end, runs[i].second);
        // The space since the last run becomes a negative span.
        if (start > at)
            out.push_back({static_cast<int32_t>(-(start - at)), nullptr});
        out.push_back({static_cast<int32_t>(end - start), nullptr});
        at = end;
    }
    // Linked only after every push_back, since a push_back may move the elements; the links point
    // into the vector's own buffer.
    for (size_t i = 0; i + 1 < out.size(); ++i)
        out[i].pNext = &out[i + 1];
    return out;
}

// Bit c of dwChannels selects channel c, in channel order, with no offset.
void CMosaicTimeline::Build(const CRecordReader& rec, uint32_t dwChannels)
{
    std::vector<MosaicSource> sources;
    for (int c = 0; c < kRecordChannels; ++c)
        if (dwChannels & (1u << c))
            sources.push_back(MosaicSource{&rec, c, 0});
    Build(sources);
}

void CMosaicTimeline::Build(const std::vector<MosaicSource>& sources)
{
    m_sources.clear();
    m_channels.clear();
    m_tracks.clear();
    // With no usable source both stay 0.
    m_tFirst = m_tLast = 0;
    bool bAny = false;
    for (const MosaicSource& source : sources) {
        if (!source.pRecord)
            continue;
        const CRecordReader& rec = *source.pRecord;
        const IndexEntry* entries = rec.GetEntries();
        const int c = source.nChannel;
        // A skipped source gets no track, so tile numbers count only the sources kept.
        if (!entries || rec.GetEntryCount() == 0 || c < 0 || c >= kRecordChannels)
            continue;
        const int clock = ChannelClock(rec, c);
        // Milliseconds to microseconds: an offset of 1500 adds 1,500,000.
        const int64_t shift = source.nOffsetMs * 1000;
        Track t;
        // The range is inclusive at both ends.
        for (int i = rec.GetRangeFirst(); i <= rec.GetRangeLast(); ++i) {
            if (entries[i].byChannel != c)
                continue;
            t.instants.push_back(RecordedMicros(entries[i].tTime, entries[i].bySubSecond, clock) + shift);
            t.indexes.push_back(i);
        }
        if (t.instants.empty())
            continue;
        // Times of a damaged index may run backward: the track is put in time order, keeping the table
        // order among equal instants.
        if (!std::is_sorted(t.instants.begin(), t.instants.end())) {
            // Sorting a permutation keeps each instant with its index: instants 5, 3, 3 with
            // indexes 10, 11, 12 become 3 (11), 3 (12), 5 (10).
            std::vector<size_t> order(t.instants.size());
            std::iota(order.begin(), order.end(), size_t(0));
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return t.instants[a] < t.instants[b]; });
            Track sorted;
            for (size_t k : order) {
                sorted.instants.push_back(t.instants[k]);
                sorted.indexes.push_back(t.indexes[k]);
            }
            t = std::move(sorted);
        }
        m_tFirst = bAny ? std::min(m_tFirst, t.instants.front()) : t.instants.front();
        m_tLast = bAny ? std::max(m_tLast, t.instants.back()) : t.instants.back();
        bAny = true;
        m_sources.push_back(source);
        m_channels.push_back(c);
        m_tracks.push_back(std::move(t));
    }
}

// With several sources on one channel number, only the first one's track is found.
const CMosaicTimeline::Track* CMosaicTimeline::TrackOf(int nChannel) const
{
    const auto it = std::find(m_channels.begin(), m_channels.end(), nChannel);
    return it == m_channels.end() ? nullptr : &m_tracks[static_cast<size_t>(it - m_channels.begin())];
}

int CMosaicTimeline::TileLatestAtOrBefore(int nTile, int64_t t) const
{
    if (nTile < 0 || static_cast<size_t>(nTile) >= m_tracks.size())
        return -1;
    const Track& track = m_tracks[static_cast<size_t>(nTile)];
    // upper_bound finds the first instant after t, so the one before it is the latest at or before
    // t; with instants 100, 200, 200, 300 and t = 200 that is the second 200, the later in table
    // order.
    const auto it = std::upper_bound(track.instants.begin(), track.instants.end(), t);
    if (it == track.instants.begin())
        return -1;
    return track.indexes[static_cast<size_t>(it - track.instants.begin()) - 1];
}

int CMosaicTimeline::LatestAtOrBefore(int nChannel, int64_t t) const
{
    const Track* track = TrackOf(nChannel);
    if (!track)
        return -1;
    const auto it = std::upper_bound(track->instants.begin(), track->instants.end(), t);
    if (it == track->instants.begin())
        return -1;
    return track->indexes[static_cast<size_t>(it - track->instants.begin()) - 1];
}

// 0 when the channel has no track or no instant at or before t.
int64_t CMosaicTimeline::InstantAtOrBefore(int nChannel, int64_t t) const
{
    const Track* track = TrackOf(nChannel);
    if (!track)
        return 0;
    const auto it = std::upper_bound(track->instants.begin(), track->instants.end(), t);
    return it == track->instants.begin() ? 0 : *(it - 1);
}

// Counts instants in (tAfter, tUpTo]: instants 1, 2, 3 with tAfter 1 and tUpTo 3 give 2.
int CMosaicTimeline::CountBetween(int nChannel, int64_t tAfter, int64_t tUpTo) const
{
    const Track* track = TrackOf(nChannel);
    if (!track || tUpTo <= tAfter)
        return 0;
    const auto from = std::upper_bound(track->instants.begin(), track->instants.end(), tAfter);
    const auto to = std::upper_bound(track->instants.begin(), track->instants.end(), tUpTo);
    return static_cast<int>(to - from);
}

// Forward takes the smallest instant after t over all tracks, backward the largest before t
// (lower_bound stops at the first not below t); tNext is left unchanged when none is found.
bool CMosaicTimeline::NextInstant(int64_t t, bool bForward, int64_t& tNext) const
{
    bool bFound = false;
    for (const Track& track : m_tracks) {
        if (bForward) {
            const auto it = std::upper_bound(track.instants.begin(), track.instants.end(), t);
            if (it != track.instants.end() && (!bFound || *it < tNext)) {
                tNext = *it;
                bFound = true;
            }
        } else {
            const auto it = std::lower_bound(track.instants.begin(), track.instants.end(), t);
            if (it != track.instants.begin() && (!bFound || *(it - 1) > tNext)) {
                tNext = *(it - 1);
                bFound = true;
            }
        }
    }
    return bFound;
}
