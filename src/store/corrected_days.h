// A recording's days as its recorder's corrected clock has them (store/recorder_clock.h): which days of a
// month hold pictures, which channels a day holds, and a channel's recorded periods over a day, for the
// calendar, the channel selector and the time bar when the recorder's clock has an offset. A day is the
// local calendar day of corrected time; the recordings keep their recorded times.
//
// The periods are the index's own (CRecordIndex::GetDayPeriods: runs with pictures and gaps, as the
// time bar draws them from the day's start) moved by the offset: a run belongs to the day its moved
// start falls on, and keeps its length (a second longer when the offset is not whole seconds, so that
// the moved run still covers every second it meets). Without an offset each function gives exactly
// what the index gives for the same day (GetRecordedDays, GetDayChannels, GetDayPeriods).
//
// Threads: free functions, reentrant; the index is only read.
#pragma once

#include "store/record_index.h"
#include "store/recorder_clock.h"

#include <cstdint>
#include <vector>

// Bit d - 1 set: day d of the month holds a picture of some channel.
uint32_t CorrectedRecordedDays(const CRecordIndex& index, int nYear, int nMonth, const RecorderClock& clock);
// Bit c set: channel c has a period on the day.
uint32_t CorrectedDayChannels(const CRecordIndex& index, int nYear, int nMonth, int nDay, const RecorderClock& clock);
// The channel's periods of the day as a chain (each node's pNext the next one; empty: none). The chain
// points into the vector: keep the vector while the chain is used.
std::vector<PeriodSpan> CorrectedDayPeriods(const CRecordIndex& index, int nChannel, int nYear, int nMonth, int nDay,
                                            const RecorderClock& clock);
