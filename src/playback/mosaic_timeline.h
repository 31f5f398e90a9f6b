// CMosaicTimeline: the master clock's view of several channels of one recording: each channel's frames
// in the reader's range by recorded instant (second + sub-second / the channel's clock, as paced play
// counts them), so that the mosaic can ask which frame each tile shows at a master time (the latest at
// or before it) and where the next step of any channel lies.
//
// Built once from the index table (no frame is read); read-only afterwards, so any thread may use a
// built timeline. A channel's frames keep their table order where their instants are equal.
#pragma once

#include "store/record_reader.h"

#include <cstdint>
#include <vector>

// The union of several channels' day periods (chains of PeriodSpan as the day map holds them: runs of
// seconds from the day's start, positive with frames, negative without), as one chain: the seconds in
// which any of them has frames. The spans are linked inside the returned vector (empty: none), which
// the caller keeps while the chain is in use.
std::vector<PeriodSpan> UnionOfPeriods(const std::vector<const PeriodSpan*>& chains);

// One tile's channel: a channel of a recording (its reader's range), and the clock offset of the
// recorder that made it (milliseconds; added to its instants, so that tiles of recorders whose clocks
// disagree show the same moment together).
struct MosaicSource {
    const CRecordReader* pRecord = nullptr;
    int nChannel = 0;
    int64_t nOffsetMs = 0;
};

class CMosaicTimeline {
public:
    // The frames of the channels in dwChannels (bit c for channel c) in the reader's range.
    void Build(const CRecordReader& rec, uint32_t dwChannels);
    // The frames of each source's channel in its reader's range, at its instants moved by its offset;
    // the tiles are the sources with frames, in the order given.
    void Build(const std::vector<MosaicSource>& sources);

    // The tiles' sources (those that have frames in their range), and their channels, in tile order;
    // built from one recording, the channels in channel order.
    const std::vector<MosaicSource>& GetSources() const { return m_sources; }
    const std::vector<int>& GetChannels() const { return m_channels; }
    bool IsEmpty() const { return m_channels.empty(); }
    // The first and last instant of any channel (microseconds); 0 when empty.
    int64_t GetFirst() const { return m_tFirst; }
    int64_t GetLast() const { return m_tLast; }

    // The table index (in its source's recording) of tile nTile's latest frame at or before instant t;
    // -1 when it has none yet (or there is no such tile).
    int TileLatestAtOrBefore(int nTile, int64_t t) const;
    // The same by channel: the first tile of channel nChannel (of a timeline of one recording, its only).
    int LatestAtOrBefore(int nChannel, int64_t t) const;
    // The instant of that frame; meaningful when LatestAtOrBefore is not -1.
    int64_t InstantAtOrBefore(int nChannel, int64_t t) const;
    // How many of channel nChannel's frames lie after instant tAfter and at or before tUpTo.
    int CountBetween(int nChannel, int64_t tAfter, int64_t tUpTo) const;
    // The next instant after t (forward) or the last before t (backward) at which any channel has a
    // frame: one step of the mosaic. False when there is none.
    bool NextInstant(int64_t t, bool bForward, int64_t& tNext) const;

private:
    struct Track {
        std::vector<int64_t> instants;  // ascending
        std::vector<int> indexes;       // table index of each
    };
    const Track* TrackOf(int nChannel) const;

    std::vector<MosaicSource> m_sources;
    std::vector<int> m_channels;  // parallel to m_sources
    std::vector<Track> m_tracks;  // parallel to m_sources
    int64_t m_tFirst = 0;
    int64_t m_tLast = 0;
};
