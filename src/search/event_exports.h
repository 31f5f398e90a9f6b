// The export of events found by a motion search, planned and run one way for quorvin-cli motion
// --export and the player's Find window: each event's clip (its instants widened by the seconds around,
// clips of a channel that meet made one; MotionClips), or with bOneFile each channel's events as one
// stretch with a chapter per event (MotionReels), becomes an ExportPlan over the clip's range as the
// recording holds it (clamped to the recording) with its channel's export (PlanChannelExports). A clip's
// manifest carries the recording's bookmarks of its range, a reel's its chapters.
//
// Use: PlanEventExports, decide about outputs that exist already (drop those channels), then
// RunEventExports on a thread that may wait (not the GUI thread), which selects each clip's range in
// turn, runs it, and gives the recording's range back.
//
// Threads: both use the caller's recording (its range and cursor): nobody else may use it meanwhile.
// No exception leaves them.
#pragma once

#include "export/channel_export.h"
#include "search/motion_search.h"
#include "store/record_file.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct EventExportOptions {
    int64_t nAroundMicros = 0;          // seconds around each event, in microseconds
    ExportFormat format = ExportFormat::Avi;
    bool bOneFile = false;              // a channel's events as one export with a chapter each
    std::string folder;                 // where the outputs go
    std::string programVersion;         // for the manifests
    std::string prefix;                 // the messages' prefix ("quorvin-cli: " on the command line)
    RecorderClock clock;                // the recorder's clock, for the captions and manifests
    // The recording's bookmarks of a range (any channel) for a clip's manifest; unset: none.
    std::function<std::vector<ManifestBookmark>(int64_t tFrom, int64_t tTo)> fnBookmarks;
    std::shared_ptr<const CExaminerKey> signer;  // signs the manifests when set (ExportPlan::signer)
    // Redaction masks every clip's plan carries (ExportPlan::masks: each applied to the channel it names;
    // a native clip with masks is refused, its entry saying why).
    std::vector<RedactionMask> masks;
};

struct EventExport {
    MotionClip clip;  // as MotionClips or MotionReels gave it
    ExportPlan plan;  // over the clip's range as the recording holds it
    // The clip's channel, or none when the recording holds nothing of the clip's range.
    std::vector<std::unique_ptr<ChannelExport>> channels;
};

// The exports of events (in the order a search gives them) from rec; the recording's range is left as
// it was.
std::vector<EventExport> PlanEventExports(CRecordFile& rec, const std::vector<MotionEvent>& events,
                                          const EventExportOptions& options);

// Runs each export that has a channel left, in order, with its range selected: run(export) does the
// work (RunChannelExports, or a caller's wrapper of it with its own progress and messages) and returns
// a status; a status of kExportInterrupted ends the run. The recording's range is given back. Returns
// the worst status (kExportOk when nothing ran).
int RunEventExports(CRecordFile& rec, std::vector<EventExport>& exports, const std::function<int(EventExport&)>& run);
