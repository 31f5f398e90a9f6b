/*
 * Turns one motion search, its queries and its result, into the two JSON texts a saved search row
 * holds. Channel masks become lists of one-based channel numbers and regions become objects. Each
 * event gets corrected times only when the recorder's clock is corrected. ordered_json keeps keys
 * in the order they are written here, so the stored text reads in this order.
 */
#include "case/case_searches.h"

#include <nlohmann/json.hpp>

CaseSearch MakeCaseSearch(const RecorderClock& clock, const std::vector<MotionQuery>& queries,
                          const MotionResult& result)
{
    using Json = nlohmann::ordered_json;
    Json q = Json::array();
    for (const MotionQuery& m : queries) {
        Json channels = Json::array();
        // Only bits 0 to 15 are looked at: a mask of 0b101 gives [1, 3], and any higher bit is not
        // listed.
        for (int c = 0; c < 16; ++c)
            if ((m.dwChannels >> c) & 1u)
                channels.push_back(c + 1);
        Json regions = Json::array();
        for (const PixelRect& r : m.regions)
            regions.push_back(Json{{"x", r.x}, {"y", r.y}, {"width", r.w}, {"height", r.h}});
        q.push_back(Json{{"channels", channels},
                         {"from", m.tFrom},
                         {"to", m.tTo},
                         {"regions", regions},
                         {"minBlocks", m.nMinBlocks},
                         {"gapMicros", m.nGapMicros},
                         {"minDurationMicros", m.nMinDurationMicros}});
    }
    const Json query{{"recorder", clock.recorder}, {"clockOffsetMillis", clock.nOffsetMs}, {"queries", q},
                     {"stopped", result.bStopped}};
    Json events = Json::array();
    for (const MotionEvent& e : result.events) {
        // Channel is one-based here as in the query lists; the start and end are the recorded
        // times as found.
        Json o{{"channel", e.nChannel + 1},   {"startMicros", e.tStart},        {"endMicros", e.tEnd},
               {"peakBlocks", e.nPeakBlocks}, {"frames", e.nFrames},            {"firstIndex", e.nFirstIndex},
               {"lastIndex", e.nLastIndex}};
        if (clock.IsCorrected()) {
            o["correctedStartMicros"] = clock.CorrectedMicros(e.tStart);
            o["correctedEndMicros"] = clock.CorrectedMicros(e.tEnd);
        }
        events.push_back(std::move(o));
    }
    CaseSearch s;
    // Indent -1 gives a single line. The replace handler substitutes invalid UTF-8 (say, in a
    // recorder name) instead of throwing on it.
    s.queryJson = query.dump(-1, ' ', false, Json::error_handler_t::replace);
    s.eventsJson = events.dump(-1, ' ', false, Json::error_handler_t::replace);
    return s;
}
