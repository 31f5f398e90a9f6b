/*
 * Turns a frame's second and sub-second number into microseconds, and finds each channel's clock
 * in a reader's range. ChannelClocks uses the largest sub-second numbers SelectRange counted, else
 * ChannelClocksPlain walks the range's entries; either way a clock is that largest number plus
 * one.
 */
#include "store/recorded_time.h"

#include <algorithm>

int64_t RecordedMicros(int32_t tTime, int nSubSecond, int nClock)
{
    const int64_t clock = std::max(1, nClock);
    // The key flag is masked off, and the number is clamped below the clock so the instant stays
    // inside its second: sub-second 12 with clock 25 adds 480000 µs.
    const int64_t sub = std::clamp<int64_t>(nSubSecond & 0x7F, 0, clock - 1);
    return static_cast<int64_t>(tTime) * 1'000'000 + sub * 1'000'000 / clock;
}

int ChannelClock(const CRecordReader& rec, int nChannel)
{
    return nChannel >= 0 && nChannel < kRecordChannels ? ChannelClocks(rec)[static_cast<size_t>(nChannel)] : 1;
}

std::array<int, kRecordChannels> ChannelClocks(const CRecordReader& rec)
{
    // SelectRange counted them on its walk: no second walk (the search of the benchmark's hour of 16
    // channels from the cache spent 3 % of its time in it).
    int known[kRecordChannels];
    if (!rec.GetLargestSubSeconds(known))
        return ChannelClocksPlain(rec);
    std::array<int, kRecordChannels> clocks;
    for (int c = 0; c < kRecordChannels; ++c)
        clocks[static_cast<size_t>(c)] = known[c] + 1;
    return clocks;
}

std::array<int, kRecordChannels> ChannelClocksPlain(const CRecordReader& rec)
{
    std::array<int, kRecordChannels> largest;
    largest.fill(-1);
    const IndexEntry* entries = rec.GetEntries();
    if (entries && rec.GetEntryCount() > 0)
        for (int i = rec.GetRangeFirst(); i <= rec.GetRangeLast(); ++i)
            if (entries[i].byChannel < kRecordChannels)
                largest[entries[i].byChannel] = std::max(largest[entries[i].byChannel], entries[i].bySubSecond & 0x7F);
    for (int& c : largest)
        c = c + 1 > 0 ? c + 1 : 1;
    return largest;
}
