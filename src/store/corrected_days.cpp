#include "store/corrected_days.h"

#include "platform/localtime.h"

#include <algorithm>
#include <utility>

namespace {

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }
int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

// The channel's runs with pictures whose moved start falls in [tFrom, tTo) (calendar seconds of
// corrected time), moved, in order, overlapping ones joined. Runs of the recorded days around the
// corrected day are looked at: an offset of up to a year may move any day onto this one.
std::vector<std::pair<int64_t, int64_t>> MovedRuns(const CRecordIndex& index, int nChannel, int64_t tFrom, int64_t tTo,
                                                   const RecorderClock& clock)
{
    std::vector<std::pair<int64_t, int64_t>> runs;
    const int64_t nOffsetMs = clock.nOffsetMs;
    for (const DayRecord* d = index.GetDays(nChannel); d; d = d->pNext) {
        // A day's runs start inside it; moved, they start inside the day moved (by a second more either
        // way for the rounding).
        if (d->tDayEnd * 1000 + nOffsetMs < (tFrom - 1) * 1000 || d->tDayStart * 1000 + nOffsetMs >= (tTo + 1) * 1000)
            continue;
        int64_t pos = d->tDayStart;
        for (const PeriodSpan* s = d->pSpans; s; s = s->pNext) {
            const int64_t n = s->nSeconds < 0 ? -int64_t{s->nSeconds} : int64_t{s->nSeconds};
            if (s->nSeconds > 0) {
                const int64_t a = FloorDiv(pos * 1000 + nOffsetMs, 1000);
                const int64_t b = CeilDiv((pos + n) * 1000 + nOffsetMs, 1000);
                if (a >= tFrom && a < tTo)
                    runs.emplace_back(a, b);
            }
            pos += n;
        }
    }
    std::sort(runs.begin(), runs.end());
    std::vector<std::pair<int64_t, int64_t>> joined;
    for (const auto& r : runs) {
        if (!joined.empty() && r.first <= joined.back().second)
            joined.back().second = std::max(joined.back().second, r.second);
        else
            joined.push_back(r);
    }
    return joined;
}

// The corrected day's calendar seconds [from, to); false for a day that does not exist.
bool DayBounds(int nYear, int nMonth, int nDay, int64_t& from, int64_t& to)
{
    platform::LocalTm lt;
    from = platform::MakeLocal(nYear, nMonth, nDay);
    if (!platform::BreakLocal(from, lt) || lt.year != nYear || lt.month != nMonth || lt.day != nDay)
        return false;
    to = platform::MakeLocal(nYear, nMonth, nDay + 1);
    return to > from;
}

}  // namespace

std::vector<PeriodSpan> CorrectedDayPeriods(const CRecordIndex& index, int nChannel, int nYear, int nMonth, int nDay,
                                            const RecorderClock& clock)
{
    std::vector<PeriodSpan> chain;
    int64_t from = 0, to = 0;
    if (!DayBounds(nYear, nMonth, nDay, from, to))
        return chain;
    int64_t pos = from;
    for (const auto& [a, b] : MovedRuns(index, nChannel, from, to, clock)) {
        if (a > pos)
            chain.push_back({static_cast<int32_t>(-std::min<int64_t>(a - pos, INT32_MAX)), nullptr});
        chain.push_back({static_cast<int32_t>(std::min<int64_t>(b - a, INT32_MAX)), nullptr});
        pos = b;
    }
    for (size_t k = 0; k + 1 < chain.size(); ++k)
        chain[k].pNext = &chain[k + 1];
    return chain;
}

uint32_t CorrectedDayChannels(const CRecordIndex& index, int nYear, int nMonth, int nDay, const RecorderClock& clock)
{
    int64_t from = 0, to = 0;
    if (!DayBounds(nYear, nMonth, nDay, from, to))
        return 0;
    uint32_t mask = 0;
    for (int c = 0; c < kRecordChannels; ++c)
        if (!MovedRuns(index, c, from, to, clock).empty())
            mask |= 1u << c;
    return mask;
}

uint32_t CorrectedRecordedDays(const CRecordIndex& index, int nYear, int nMonth, const RecorderClock& clock)
{
    uint32_t mask = 0;
    for (int d = 1; d <= 31; ++d)
        if (CorrectedDayChannels(index, nYear, nMonth, d, clock) != 0)
            mask |= 1u << (d - 1);
    return mask;
}
