// A frame's recorded instant and the channels' clocks, read from the index table alone.
//
// A frame's recorded instant is its second plus its sub-second number divided by the channel's clock
// (the largest sub-second number the channel uses in the range, plus one): how paced play times its
// frames, how the MP4 export times its pictures, how the motion search, the activity strip, the
// thumbnails and the mosaic's timeline place a frame in time.
//
// Threads: free functions; the reader's range and index table are only read (see record_reader.h for
// which reader calls may run beside them).
#pragma once

#include "store/record_reader.h"

#include <array>
#include <cstdint>

// A recorded instant in microseconds since the epoch.
int64_t RecordedMicros(int32_t tTime, int nSubSecond, int nClock);

// The channel's clock in the reader's range: the largest sub-second number its entries use there, plus
// one; 1 when it has none. Reads the index table only.
int ChannelClock(const CRecordReader& rec, int nChannel);
// ChannelClock of every channel: from what SelectRange counted, else in one pass over the range
// (ChannelClocksPlain, which always walks; both give the same clocks).
std::array<int, kRecordChannels> ChannelClocks(const CRecordReader& rec);
std::array<int, kRecordChannels> ChannelClocksPlain(const CRecordReader& rec);
