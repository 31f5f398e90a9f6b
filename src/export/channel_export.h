// Exporting channels of an open recording's selected range, each to its own output with its manifest:
// an "MP42" AVI or an H.264 MP4 through the conversion job, or a native clip through the clip writer.
// The command line's `export` and the Convert dialog (for MP4, native clips and all channels at once)
// both run their exports through RunChannelExports, so both write the same files and manifests.
//
// Use: fill an ExportPlan from the recording and the user's choices, make the channels' entries with
// PlanChannelExports, decide about outputs that exist already, then call RunChannelExports on a thread
// that may wait (not the GUI thread). It returns when every channel has ended; each entry then holds
// its status, what it wrote and what went wrong, worded for the user.
//
// Threads: RunChannelExports starts up to nWorkers worker threads, which take the channels in turn.
// The first worker reads through the caller's recording (its cursor moves; nobody else may use the
// recording meanwhile), further workers through readers of their own on the recording's shared index,
// with the same range. A further thread hashes the source files for the manifests meanwhile. Workers share with the calling thread
// only the entries' atomics (progress) and abort events; everything else of an entry is written by
// its worker and read by the caller after RunChannelExports has returned. fnPoll runs on the calling
// thread. No exception leaves these functions: failures are statuses with a reason.
#pragma once

#include "manifest/manifest.h"
#include "output/redaction.h"
#include "platform/events.h"
#include "store/recorder_clock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CRecordFile;
struct CConvertJob;

enum class ExportFormat { Avi, Mp4, Native };

// "avi", "mp4", "native": the names the command line takes and the manifest records.
const char* ExportFormatName(ExportFormat format);
// The output file's extension ("avi", "mp4"); "" for a native clip, which is a folder.
const char* ExportFormatExtension(ExportFormat format);

// How a channel's export ended. The command line exits with the worst of its channels' statuses, so
// the values are its exit codes.
enum ExportStatus : int {
    kExportOk = 0,
    kExportOpen = 3,          // a worker could not read the recording
    kExportSizeChanged = 4,   // the picture size changed; the frames before it are kept
    kExportStream = 5,        // the video stream could not be created or written; nothing is kept
    kExportNoPicture = 6,     // the channel has no picture in the range; nothing was written
    kExportOutput = 7,        // the output or its manifest cannot be created or written
    kExportInterrupted = 130, // stopped on request; what was written so far is complete and kept
};

// What every channel's export shares; fixed before the workers start.
struct ExportPlan {
    std::string recording;      // the data file, as messages name it
    bool wholeTime = true;      // the whole selected range; else [tStart, tEnd]
    int64_t tStart = 0;         // the range exported (the selected range's bounds when wholeTime)
    int64_t tEnd = 0;
    int rate = 0;               // AVI only: 1..25 frames per second; 0: the channel's estimate
    ExportFormat format = ExportFormat::Avi;
    bool captions = true;       // burn the channel and the time into the pictures (AVI, MP4)
    // AVI, MP4: only this part of the pictures (the zoomed part of the view), in picture pixels; unset:
    // the whole picture. The manifest records the part written.
    PixelRect crop;
    std::string programVersion; // for the manifest
    std::string recordingId;    // CRecordFile::GetRecordingIdHex
    // The recorder's clock: with an offset, the captions show the corrected time above the recorded
    // one and the manifest writes the offset and the corrected time beside every recorded time.
    RecorderClock clock;
    // Every message line of an entry begins with this ("quorvin-cli: " on the command line).
    std::string prefix;
    // The recording's bookmarks that meet the range (any channel): each export's manifest carries those
    // of its channel, and an MP4 export marks them as chapters.
    std::vector<ManifestBookmark> bookmarks;
    // AVI, MP4: redaction masks (output/redaction.h), each applied to the channels it names, before the
    // crop and the captions; the manifest lists each with the rectangle as applied and the frames it hid.
    // A native export copies the recorded frames unchanged: with masks it is refused (CheckExportPlan).
    std::vector<RedactionMask> masks;
    // The examiner's key: with one every manifest is signed with it (unset: unsigned manifests).
    std::shared_ptr<const CExaminerKey> signer;
};

// What is wrong with a plan before anything is written, worded for the user; "" when nothing is: a mask
// that CheckMask refuses (named by its place, "mask 2: ..."), or masks on a native export.
std::string CheckExportPlan(const ExportPlan& plan);

// One channel's export. Made by PlanChannelExports; run by a worker; its results are read once
// RunChannelExports has returned. permille, written and abort are shared while it runs.
struct ChannelExport {
    int channel = 0;        // zero-based
    int frames = 0;         // the channel's frames in the range (index table), which weigh its progress
    std::string name;       // the file name, or the native clip's folder name (MakeConvertFileName)
    std::string path;       // where the export goes: folder + name
    CEventSet abort{1};     // event 0 asks the export to stop before its next frame
    std::atomic<int> permille{0};  // progress, 0..1000
    std::atomic<int> written{0};   // frames written so far
    // Results.
    int status = kExportOk;
    std::string out;        // the written output's path and newline, when one was kept
    std::string err;        // what went wrong or was left out, one line each (plan.prefix first)
    int damaged = 0;        // frames left out because they cannot be read or decoded
    int noKeyFrame = 0;     // frames left out with no key frame before them
    int afterDamage = 0;    // frames kept after a damaged frame, before the next key frame
    // What the Convert dialog tells of a single channel in its own words, besides err: the output's
    // or the stream's reason when status is kExportOutput because the output could not be created,
    // or kExportStream (the writer's text: "cannot create the file: No such file or directory");
    // the time of the first key frame at another picture size when status is kExportSizeChanged; why
    // the manifest of a kept output could not be made or written.
    std::string writerWhy;
    int64_t tSizeChanged = 0;
    std::string manifestWhy;
    std::string manifestPath;  // the manifest written beside the output; "" when none was
    ExportManifest manifest;   // as written (complete only when manifestPath is set)
    // Set by the worker when the export is kept: its manifest waits for the sources' hashes.
    bool manifestReady = false;
};

// The settings part of an export's manifest: program version, format, channel, range asked for,
// captions and the recording identifier.
void StartExportManifest(const ExportPlan& plan, int nChannel, ExportManifest& m);
// An AVI or MP4 export's manifest but for its sources and outputs: the settings, the job's results
// (the stream's rate only for the AVI, whose rate is fixed) and the payload hash the job fed. Read the
// job only after it has posted its result.
void DescribeVideoExport(const ExportPlan& plan, int nChannel, const CConvertJob& job, CPayloadHasher& hasher,
                         ExportManifest& m);

// The range's frames of each channel, from the index table (frames of channels 0..15 whose times lie
// in [tStart, tEnd]).
void CountChannelFrames(const CRecordFile& rec, int64_t tStart, int64_t tEnd, int (&frames)[16]);

// The entries of an export into folder: channel nChannel (0..15), or with nChannel -1 every channel
// that has frames in the plan's range, in channel order, each named MakeConvertFileName(channel, tStart,
// tEnd, extension of the format). Empty when nChannel is -1 and no channel has a frame there.
std::vector<std::unique_ptr<ChannelExport>> PlanChannelExports(const CRecordFile& rec, const ExportPlan& plan,
                                                               int nChannel, const std::string& folder);

// The channels' progress together, each weighed by its frames in the range: 0..1000. Any thread.
int CombinedPermille(const std::vector<std::unique_ptr<ChannelExport>>& channels);

// Runs the exports of channels on up to nWorkers threads (at least one) and writes each kept export's
// manifest with the source files' hashes. A plan CheckExportPlan refuses writes nothing: every entry
// ends with kExportOutput and the reason. rec is open with the plan's range selected. An output that
// exists is replaced (the caller has asked). fnPoll, when set, is called on the calling thread about
// every 200 ms while the workers run; when it returns true every export is asked to stop (those not
// started end as interrupted without writing anything). Returns the worst status (the largest value).
int RunChannelExports(CRecordFile& rec, const ExportPlan& plan, std::vector<std::unique_ptr<ChannelExport>>& channels,
                      size_t nWorkers, const std::function<bool()>& fnPoll);
