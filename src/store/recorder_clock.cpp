#include "store/recorder_clock.h"

#include "platform/localtime.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

namespace {

// Floor division by a positive divisor (the offset and the instant may be negative).
int64_t FloorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

}  // namespace

void RecorderClock::RecordedSeconds(int64_t correctedFrom, int64_t correctedTo, int64_t& from, int64_t& to) const
{
    constexpr int64_t kLow = std::numeric_limits<int64_t>::min(), kHigh = std::numeric_limits<int64_t>::max();
    // Far from the ends: a time in seconds times 1000 must not overflow. Times past the year 10000 are
    // no recorder's and stay as they are.
    constexpr int64_t kFar = int64_t{1} << 40;
    // Recorded second s spans the corrected [s*1000 + off, s*1000 + off + 1000) ms; it meets [F, T+1) s
    // when s*1000 + off + 1000 > F*1000 and s*1000 + off < (T+1)*1000.
    if (correctedFrom == kLow || correctedFrom <= -kFar || correctedFrom >= kFar)
        from = correctedFrom;
    else
        from = FloorDiv(correctedFrom * 1000 - nOffsetMs, 1000);
    if (correctedTo == kHigh || correctedTo <= -kFar || correctedTo >= kFar)
        to = correctedTo;
    else
        to = FloorDiv((correctedTo + 1) * 1000 - nOffsetMs - 1, 1000);
}

std::string FormatClockOffset(int64_t nOffsetMs)
{
    const uint64_t magnitude = nOffsetMs < 0 ? 0 - static_cast<uint64_t>(nOffsetMs) : static_cast<uint64_t>(nOffsetMs);
    char text[48];
    std::snprintf(text, sizeof text, "%c%" PRIu64 ".%03d s", nOffsetMs < 0 ? '-' : '+', magnitude / 1000,
                  static_cast<int>(magnitude % 1000));
    return text;
}

std::string FormatCorrectedLocal(int64_t tRecorded, const RecorderClock& clock)
{
    return platform::FormatLocalMicros(clock.CorrectedMicros(tRecorded * 1'000'000));
}

std::string FormatRecordedAndCorrected(int64_t tRecorded, const RecorderClock& clock)
{
    if (!clock.IsCorrected())
        return platform::FormatLocal(tRecorded);
    return FormatCorrectedLocal(tRecorded, clock) + " (recorded " + platform::FormatLocal(tRecorded) + ")";
}
