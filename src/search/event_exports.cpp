/*
 * Turns a motion search's events into export plans, then runs them; both functions borrow the
 * caller's recording range and give it back at the end. PlanEventExports groups the events into
 * clips, or into per-channel reels when bOneFile is set. It selects each clip's range to clamp its
 * plan to what the recording holds and to choose its channel export. RunEventExports selects each
 * clip's range again and hands the export to the caller's run function. Plans must be made first,
 * because RunEventExports skips any export whose channel list is empty.
 */
#include "search/event_exports.h"

#include <algorithm>

std::vector<EventExport> PlanEventExports(CRecordFile& rec, const std::vector<MotionEvent>& events,
                                          const EventExportOptions& options)
{
    std::vector<EventExport> exports;
    // A closed recording or an empty event list gives no exports and leaves the range untouched.
    if (!rec.m_bOpen || events.empty())
        return exports;
    std::vector<MotionReel> reels;
    if (options.bOneFile) {
        reels = MotionReels(events, options.nAroundMicros, &rec);
    } else {
        // Each plain clip becomes a reel with no chapters, so the loop below treats both modes
        // alike and uses fnBookmarks for these clips.
        for (const MotionClip& clip : MotionClips(events, options.nAroundMicros, &rec))
            reels.push_back({clip, {}});
    }
    // Saved once here and restored after the loop, because SelectRange below changes the range for
    // every clip.
    rec.SaveRange();
    for (MotionReel& reel : reels) {
        EventExport e;
        e.clip = reel.clip;
        ExportPlan& plan = e.plan;
        plan.recording = rec.GetDataPath();
        plan.wholeTime = false;
        plan.format = options.format;
        plan.programVersion = options.programVersion;
        plan.recordingId = rec.GetRecordingIdHex();
        plan.prefix = options.prefix;
        plan.clock = options.clock;
        plan.signer = options.signer;
        plan.masks = options.masks;
        // The clip as the recording holds it: a clip widened past the recording's first or last second
        // is named and described by the seconds that can be exported.
        if (rec.SelectRange(reel.clip.tFrom, reel.clip.tTo)) {
            plan.tStart = std::max<int64_t>(reel.clip.tFrom, rec.GetRangeStart());
            plan.tEnd = std::min<int64_t>(reel.clip.tTo, rec.GetRangeEnd());
            if (!reel.chapters.empty())
                plan.bookmarks = std::move(reel.chapters);
            else if (options.fnBookmarks)
                plan.bookmarks = options.fnBookmarks(plan.tStart, plan.tEnd);
            e.channels = PlanChannelExports(rec, plan, reel.clip.nChannel, options.folder);
        } else {
            // When the recording holds nothing of the range, the plan keeps the clip's own
            // instants and gets no channel export, so RunEventExports skips it.
            plan.tStart = reel.clip.tFrom;
            plan.tEnd = reel.clip.tTo;
        }
        exports.push_back(std::move(e));
    }
    rec.RestoreRange();
    return exports;
}

int RunEventExports(CRecordFile& rec, std::vector<EventExport>& exports, const std::function<int(EventExport&)>& run)
{
    int status = kExportOk;
    rec.SaveRange();
    for (EventExport& e : exports) {
        if (e.channels.empty() || !rec.SelectRange(e.clip.tFrom, e.clip.tTo))
            continue;
        const int done = run(e);
        // max keeps the worst status so far, because the larger status is the worse one.
        status = std::max(status, done);
        if (done == kExportInterrupted)
            break;
    }
    rec.RestoreRange();
    return status;
}
