/*
 * Exports the chosen channels of one recording, each to its own AVI, MP4 or native clip, on a pool
 * of worker threads, and writes a manifest beside each export that is kept. PlanChannelExports
 * picks the channels and names their outputs. RunChannelExports checks the plan and starts a
 * thread that hashes the source files. Workers then take channels from a shared atomic counter and
 * run ExportVideo or ExportNative, each filling its ChannelExport: messages in err, status,
 * progress and the manifest. The calling thread polls for a stop every 200 ms. Only after every
 * worker and the hasher have joined are the manifests completed with the source hashes and
 * written, and the highest channel status is returned.
 */
#include "export/channel_export.h"

#include "app/texts.h"
#include "codec/frame_decoder.h"
#include "export/convert_job.h"
#include "export/export_manifest.h"
#include "export/mp4_writer.h"
#include "export/video_output.h"
#include "platform/localtime.h"
#include "platform/message.h"
#include "store/clip_writer.h"
#include "store/record_file.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

// Avi breaks out of the switch to the final return, so any value the switch does not name also
// yields "avi".
const char* ExportFormatName(ExportFormat format)
{
    switch (format) {
    case ExportFormat::Mp4:
        return "mp4";
    case ExportFormat::Native:
        return "native";
    case ExportFormat::Avi:
        break;
    }
    return "avi";
}

// A native export is a folder, so it gets no extension; Mp4 gives "mp4" and Avi gives "avi".
const char* ExportFormatExtension(ExportFormat format)
{
    return format == ExportFormat::Native ? "" : ExportFormatName(format);
}

// Returns "" when the plan can run. Masks are checked in order and the first that fails is
// reported, numbered from 1: a refused second mask gives "mask 2: " followed by the reason.
std::string CheckExportPlan(const ExportPlan& plan)
{
    if (!plan.masks.empty() && plan.format == ExportFormat::Native)
        return "a native clip copies the recorded frames unchanged and cannot be redacted; export avi or mp4";
    for (size_t i = 0; i < plan.masks.size(); ++i)
        if (const std::string why = CheckMask(plan.masks[i]); !why.empty())
            return "mask " + std::to_string(i + 1) + ": " + why;
    return {};
}

// Fills the fields every format shares. Native clips are not re-encoded, so their captions field
// stays "". The bookmark hash is taken only when the channel has bookmarks.
void StartExportManifest(const ExportPlan& plan, int nChannel, ExportManifest& m)
{
    m.programVersion = plan.programVersion;
    m.format = ExportFormatName(plan.format);
    m.nChannel = nChannel;
    m.tRequestedStart = plan.tStart;
    m.tRequestedEnd = plan.tEnd;
    m.bWholeTime = plan.wholeTime;
    m.captions = plan.format == ExportFormat::Native ? "" : plan.captions ? "burn" : "none";
    m.recordingId = plan.recordingId;
    m.nClockOffsetMs = plan.clock.nOffsetMs;
    m.clockRecorder = plan.clock.IsCorrected() ? plan.clock.recorder : std::string();
    m.bookmarks.clear();
    // Bookmark channel numbers count from 1, so the channel at index 2 takes the bookmarks that
    // list 3.
    for (const ManifestBookmark& b : plan.bookmarks)
        if (std::find(b.channels.begin(), b.channels.end(), nChannel + 1) != b.channels.end())
            m.bookmarks.push_back(b);
    m.bookmarksSha256 = m.bookmarks.empty() ? "" : BookmarksSha256(m.bookmarks);
}

// Completes a video export's manifest in three steps: the plan's fields first, then the fields the
// finished conversion job gathered, then the payload hash from the hasher the job fed while it
// wrote.
void DescribeVideoExport(const ExportPlan& plan, int nChannel, const CConvertJob& job, CPayloadHasher& hasher,
                         ExportManifest& m)
{
    StartExportManifest(plan, nChannel, m);
    FillManifestFromJob(job, plan.format == ExportFormat::Avi, m);
    m.payloadSha256 = hasher.FinishHex();
}

namespace {

// printf into a string.
void Say(std::string& to, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Say(std::string& to, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char line[1024];
    // Output longer than 1023 characters is cut short; vsnprintf always ends the buffer with a
    // terminator.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    to += line;
}

// Removes an export that cannot be kept, and a manifest an earlier export left beside it.
void RemoveOutput(const std::string& path)
{
    std::error_code ec;
    // The error_code overload throws nothing. A file that does not exist is no failure, and other
    // failures are ignored.
    std::filesystem::remove(path, ec);
    std::filesystem::remove(ManifestPathFor(path), ec);
}

// What the export left out and what it kept after damage, told to the user: the left-out frames, each
// with why, then their counts by kind (ch.damaged and ch.noKeyFrame, set by the caller; the rest of
// leftOut lay outside the range), then the kept frames after damage with their count (ch.afterDamage).
void SayFrameFates(ChannelExport& ch, const char* pre, const std::vector<ManifestFrameNote>& leftOut,
                   const std::vector<ManifestFrameNote>& afterDamage)
{
    CFrameProblems left;
    for (const ManifestFrameNote& f : leftOut)
        left.Add(f.nIndex, f.tTime, f.reason);
    ch.err += left.Lines(pre);
    // The frames left out because they lie outside the range are what remains after the counted
    // kinds. For example, 10 notes with 3 damaged and 2 before a key frame leave 5 outside.
    const int nOutside = static_cast<int>(leftOut.size()) - ch.damaged - ch.noKeyFrame;
    if (nOutside > 0)
        Say(ch.err, "%s%d frame%s of the range's span with times outside the range %s left out\n", pre, nOutside,
            nOutside == 1 ? "" : "s", nOutside == 1 ? "was" : "were");
    if (ch.damaged > 0)
        Say(ch.err, "%s%d damaged frame%s could not be read or decoded and %s left out\n", pre, ch.damaged,
            ch.damaged == 1 ? "" : "s", ch.damaged == 1 ? "was" : "were");
    if (ch.noKeyFrame > 0)
        Say(ch.err, "%s%d frame%s before the first key frame %s left out (no key frame before %s)\n", pre,
            ch.noKeyFrame, ch.noKeyFrame == 1 ? "" : "s", ch.noKeyFrame == 1 ? "was" : "were",
            ch.noKeyFrame == 1 ? "it" : "them");
    CFrameProblems after;
    for (const ManifestFrameNote& f : afterDamage)
        after.Add(f.nIndex, f.tTime, "kept after damage");
    ch.err += after.Lines(pre);
    // ch.afterDamage is taken from the list's own count, after the list has been built.
    ch.afterDamage = after.GetCount();
    if (ch.afterDamage > 0)
        Say(ch.err, "%s%d frame%s after a damaged frame %s kept and may show stale blocks until the next key frame\n",
            pre, ch.afterDamage, ch.afterDamage == 1 ? "" : "s", ch.afterDamage == 1 ? "was" : "were");
}

// An AVI or MP4 export of one channel, run on the calling thread (a worker).
void ExportVideo(CRecordReader& rec, const ExportPlan& plan, ChannelExport& ch)
{
    const char* pre = plan.prefix.c_str();
    std::unique_ptr<VideoOutput> output;
    if (plan.format == ExportFormat::Mp4)
        output = std::make_unique<Mp4Writer>();
    else
        output = std::make_unique<AviOutput>();
    // When the output cannot be created, nothing has been read or written; the channel ends with
    // kExportOutput.
    if (!output->Open(ch.path)) {
        Say(ch.err, "%s%s: %s (%s)\n", pre, ch.path.c_str(), get_text(53), output->GetLastError());
        ch.writerWhy = output->GetLastError();
        ch.status = kExportOutput;
        return;
    }
    // A whole-time export starts at the recording's first frame; otherwise reading starts at the
    // plan's start time.
    if (plan.wholeTime)
        rec.Rewind();
    else
        rec.SeekToTime(plan.tStart);

    CFrameDecoder decoder;
    CPayloadHasher hasher;
    CConvertJob job;
    job.m_pRecord = &rec;
    job.m_pDecoder = &decoder;
    job.m_pOutput = output.get();
    job.m_pAbort = &ch.abort;
    job.m_nChannel = ch.channel;
    job.m_bWholeTime = plan.wholeTime ? TRUE : FALSE;
    job.m_tEnd = static_cast<int32_t>(plan.tEnd);
    job.m_nRateSel = plan.rate;
    job.m_bCaptions = plan.captions;
    job.m_nCaptionOffsetMs = plan.clock.nOffsetMs;
    job.m_crop = plan.crop;
    job.m_masks = plan.masks;
    // The manifest's bookmarks of the channel, as chapters where the format keeps them.
    ExportManifest marks;
    StartExportManifest(plan, ch.channel, marks);
    job.m_chapters = marks.bookmarks;
    job.m_pHasher = &hasher;
    // Progress goes to the channel's atomics, which the calling thread reads.
    const ConvertResult result = RunConversion(job, [&ch, &job](int nPermille) {
        ch.written = job.m_nWritten.load(std::memory_order_relaxed);
        ch.permille = nPermille;
    });
    // The last frames may come after the final callback, so the count is read again once the
    // conversion has returned.
    ch.written = job.m_nWritten.load();
    // A stopped export shows how far it came, not a full bar.
    if (result.nCode != CONVERT_ABORTED)
        ch.permille = 1000;

    // The final message closes the file, which writes its index: an aborted export stays playable.
    const bool bComplete = output->Close();
    const int nWritten = job.m_nWritten.load();
    // Damaged frames do not stop the export; the user learns which are missing from the file.
    ch.damaged = job.m_nDamaged.load();
    ch.noKeyFrame = job.m_nNoKeyFrame.load();
    SayFrameFates(ch, pre, job.m_leftOut, job.m_afterDamage);

    bool bKeep = false;
    // Every case with an incomplete file, and any code not named here, breaks with bKeep false and
    // ends as kExportStream. A finished or interrupted run that wrote 0 frames removes the file.
    // For example, DONE with 0 frames gives kExportNoPicture.
    switch (result.nCode) {
    case CONVERT_DONE:
        if (!bComplete)
            break;
        if (nWritten == 0) {
            RemoveOutput(ch.path);
            Say(ch.err, "%schannel %d has no picture in the range; nothing was written\n", pre, ch.channel + 1);
            ch.status = kExportNoPicture;
            return;
        }
        bKeep = true;
        ch.status = kExportOk;
        break;
    case CONVERT_ABORTED:
        if (!bComplete)
            break;
        ch.status = kExportInterrupted;
        if (nWritten == 0) {
            RemoveOutput(ch.path);
            Say(ch.err, "%sinterrupted before the first frame; nothing was written\n", pre);
            return;
        }
        Say(ch.err, "%sinterrupted; %s holds the %d frames written so far\n", pre, ch.path.c_str(), nWritten);
        bKeep = true;
        break;
    case CONVERT_SIZE_CHANGED: {
        if (!bComplete)
            break;
        platform::LocalTm lt;
        platform::BreakLocal(result.tFailTime, lt);
        char message[256];
        // Text 54 takes the hour, minute and second at which the picture size changed.
        std::snprintf(message, sizeof message, get_text(54), lt.hour, lt.minute, lt.second);
        Say(ch.err, "%s%s\n", pre, message);
        ch.status = kExportSizeChanged;
        ch.tSizeChanged = result.tFailTime;
        // With frames written, the file keeps what came before the size change, and the status
        // still reports the change.
        if (nWritten == 0) {
            RemoveOutput(ch.path);
            return;
        }
        bKeep = true;
        break;
    }
    default:
        break;
    }
    if (!bKeep) {
        // The stream could not be created, or the file refused data: what is on disk is no usable video.
        RemoveOutput(ch.path);
        ch.writerWhy = output->GetLastError();
        // When the file refused data, the message names the path. Otherwise text 57 is shown with
        // the writer's reason.
        if (output->WriteFailed())
            Say(ch.err, "%s%s: %s\n", pre, ch.path.c_str(), output->GetLastError());
        else
            Say(ch.err, "%s%s (%s)\n", pre, get_text(57), output->GetLastError());
        ch.status = kExportStream;
        return;
    }
    ch.out = ch.path + "\n";

    ExportManifest& m = ch.manifest;
    DescribeVideoExport(plan, ch.channel, job, hasher, m);
    std::string why;
    // The video file stays when its manifest entry fails. std::max raises the status to at least
    // kExportOutput and never lowers a higher one.
    if (!AddManifestOutput(ch.path, m, &why)) {
        Say(ch.err, "%scannot describe the export in its manifest: %s\n", pre, why.c_str());
        ch.manifestWhy = why;
        ch.status = std::max(ch.status, static_cast<int>(kExportOutput));
        return;
    }
    // manifestReady tells RunChannelExports to add the source hashes and write this manifest after
    // the workers finish.
    ch.manifestReady = true;
}

// A native export of one channel: the frames copied unchanged into a recording of their own, in the
// folder ch.path (files named after the folder), run on the calling thread (a worker).
void ExportNative(const CRecordReader& rec, const ExportPlan& plan, ChannelExport& ch)
{
    const char* pre = plan.prefix.c_str();
    // ch.frames is the count PlanChannelExports took from the index times. At zero, no folder is
    // created.
    if (ch.frames == 0) {
        Say(ch.err, "%schannel %d has no picture in the range; nothing was written\n", pre, ch.channel + 1);
        ch.status = kExportNoPicture;
        return;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    // existed decides the cleanup after a failed copy: the folder is removed only when this call
    // created it.
    const bool existed = fs::is_directory(ch.path, ec);
    if (existed) {
        // Replacing (--yes): the clip's own files go; anything else in the folder stays.
        for (const char* suffix : {".vok", ".vkx"})
            fs::remove(ch.path + "/" + ch.name + suffix, ec);
        fs::remove(ch.path + "/ksinfo.kif", ec);
    } else if (!fs::create_directories(ch.path, ec)) {
        Say(ch.err, "%s%s: %s (%s)\n", pre, ch.path.c_str(), get_text(53), ec.message().c_str());
        ch.writerWhy = ec.message();
        ch.status = kExportOutput;
        return;
    }
    ClipResult clip;
    std::string why;
    if (!WriteClip(rec, ch.channel, plan.tStart, plan.tEnd, ch.path, ch.name, &clip, &why)) {
        if (!existed)
            fs::remove(ch.path, ec);  // only when empty
        std::error_code ignored;
        // A manifest left beside the folder by an earlier export is removed, so it cannot describe
        // a clip that was not written.
        fs::remove(ManifestPathFor(ch.path), ignored);
        if (clip.bNoPicture) {
            // As for the video formats: no picture in the range, nothing written.
            Say(ch.err, "%schannel %d has no picture in the range that can be copied (%s); nothing was written\n", pre,
                ch.channel + 1, why.c_str());
            ch.status = kExportNoPicture;
            return;
        }
        Say(ch.err, "%s%s: %s (%s)\n", pre, ch.path.c_str(), get_text(53), why.c_str());
        ch.writerWhy = why;
        ch.status = kExportOutput;
        return;
    }
    ExportManifest& m = ch.manifest;
    // The left-out indexes, sorted and unique, are skipped when the frames are read again, and
    // they become damagedIndexes.
    std::set<int> leftOut;
    for (const ClipLeftOut& f : clip.leftOut) {
        leftOut.insert(f.nIndex);
        const bool bUnreadable = f.why == ClipLeftOut::Why::Unreadable;
        ch.damaged += bUnreadable ? 1 : 0;
        ch.noKeyFrame += f.why == ClipLeftOut::Why::NoKeyFrame ? 1 : 0;
        // A frame that could not be read gets the prefix "cannot read: " before the reader's
        // reason.
        m.leftOut.push_back(
            ManifestFrameNote{f.nIndex, f.tTime, bUnreadable ? std::string("cannot read: ") + f.pszWhy : f.pszWhy});
    }
    for (const ClipLeftOut& f : clip.afterDamage)
        m.afterDamage.push_back(ManifestFrameNote{f.nIndex, f.tTime, ""});
    SayFrameFates(ch, pre, m.leftOut, m.afterDamage);
    ch.out = ch.path + "\n";
    ch.written = clip.nFrames;
    ch.permille = 1000;

    // The manifest: the copied frames read again from the source for the payload hash and the gaps.
    StartExportManifest(plan, ch.channel, m);
    CPayloadHasher hasher;
    std::vector<BYTE> buffer(kFrameBufferSize);
    const IndexEntry* entries = rec.GetEntries();
    // The i >= 0 test means a negative nFirstIndex runs no iteration. Frames of other channels in
    // the span are skipped.
    for (int i = clip.nFirstIndex; i >= 0 && i <= clip.nLastIndex; ++i) {
        if (entries[i].byChannel != ch.channel || leftOut.count(i))
            continue;
        FrameInfo info;
        StoredFrame stored;
        const char* pszWhy = "";
        // Each kept frame is read again from the source, so the hash covers the same bytes the
        // clip copied.
        const BYTE* payload = rec.ReadStoredFrame(i, buffer.data(), info, stored, &pszWhy);
        if (!payload) {
            // The clip holds it, yet it does not read again: the manifest cannot vouch for the clip.
            Say(ch.err, "%s%s: frame %d cannot be read again for the manifest: %s\n", pre, ch.path.c_str(), i,
                pszWhy);
            ch.manifestWhy = std::string("frame ") + std::to_string(i) + " cannot be read again: " + pszWhy;
            ch.status = kExportOutput;
            return;
        }
        hasher.Add(i, info.tTime, info.nSubSecond, payload, static_cast<size_t>(info.nLength));
        const ManifestFrame frame{i, info.tTime, info.nSubSecond};
        // The first frame opens the manifest. Later frames more than kManifestGapSeconds after the
        // previous kept one add a gap from the earlier time to the later.
        if (m.nFrames == 0)
            m.first = frame;
        else if (frame.tTime - m.last.tTime > kManifestGapSeconds)
            m.gaps.push_back(ManifestGap{m.last.tTime, frame.tTime});
        m.last = frame;
        m.nFrames += 1;
    }
    m.nDamaged = ch.damaged;
    m.nNoKeyFrame = ch.noKeyFrame;
    m.damagedIndexes.assign(leftOut.begin(), leftOut.end());
    m.payloadSha256 = hasher.FinishHex();
    // Each clip file that was written gets an entry in the same manifest; empty paths are skipped.
    for (const std::string* file : {&clip.dataPath, &clip.indexPath, &clip.sidePath}) {
        if (file->empty())
            continue;
        if (!AddManifestOutput(*file, m, &why)) {
            Say(ch.err, "%scannot describe the export in its manifest: %s\n", pre, why.c_str());
            ch.manifestWhy = why;
            ch.status = kExportOutput;
            return;
        }
    }
    ch.manifestReady = true;
}

void ExportChannel(CRecordReader& rec, const ExportPlan& plan, ChannelExport& ch)
{
    if (plan.format == ExportFormat::Native)
        ExportNative(rec, plan, ch);
    else
        ExportVideo(rec, plan, ch);
}

// A worker's own reader of the recording's shared index, with the same range: selecting the first
// reader's range bounds again gives the same frames and the same frame-rate estimates.
bool ReaderForWorker(CRecordReader& reader, const CRecordReader& first, const ExportPlan& plan, std::string& why)
{
    // The worker's reader shares the first reader's index. Selecting the same bounds again gives
    // the same frames.
    reader.Attach(first.GetIndex());
    if (!reader.SelectRange(first.GetRangeStart(), first.GetRangeEnd())) {
        why = plan.prefix + plan.recording + ": the range cannot be selected again\n";
        return false;
    }
    return true;
}

}  // namespace

// Both ends are inclusive, so a frame at exactly tEnd counts. Entries whose channel is
// kRecordChannels or more are not counted.
void CountChannelFrames(const CRecordFile& rec, int64_t tStart, int64_t tEnd, int (&frames)[16])
{
    std::fill(std::begin(frames), std::end(frames), 0);
    const IndexEntry* entries = rec.GetEntries();
    for (unsigned int i = 0; i < rec.GetEntryCount(); ++i)
        if (entries[i].tTime >= tStart && entries[i].tTime <= tEnd && entries[i].byChannel < kRecordChannels)
            frames[entries[i].byChannel] += 1;
}

std::vector<std::unique_ptr<ChannelExport>> PlanChannelExports(const CRecordFile& rec, const ExportPlan& plan,
                                                               int nChannel, const std::string& folder)
{
    int framesIn[kRecordChannels] = {};
    CountChannelFrames(rec, plan.tStart, plan.tEnd, framesIn);
    std::string dir = folder;
    // A folder such as "out" becomes "out/" before the file names are appended.
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    std::vector<std::unique_ptr<ChannelExport>> channels;
    for (int c = 0; c < kRecordChannels; ++c) {
        // With nChannel negative, every channel that has frames is exported. Otherwise only that
        // channel is exported, even with 0 frames, and the export itself then reports that there
        // is no picture.
        if (nChannel < 0 ? framesIn[c] == 0 : c != nChannel)
            continue;
        auto ch = std::make_unique<ChannelExport>();
        ch->channel = c;
        ch->frames = framesIn[c];
        ch->name = MakeConvertFileName(c, plan.tStart, plan.tEnd, ExportFormatExtension(plan.format));
        ch->path = dir + ch->name;
        channels.push_back(std::move(ch));
    }
    return channels;
}

// Each channel weighs by its frame count, at least 1, so channels with no frames still count. For
// example, 900 frames at 500 and 100 frames at 1000 give (450000 + 100000) / 1000 = 550.
int CombinedPermille(const std::vector<std::unique_ptr<ChannelExport>>& channels)
{
    int64_t weighted = 0;
    int64_t total = 0;
    for (const auto& ch : channels) {
        weighted += static_cast<int64_t>(ch->permille.load()) * std::max(ch->frames, 1);
        total += std::max(ch->frames, 1);
    }
    return total > 0 ? static_cast<int>(weighted / total) : 0;
}

int RunChannelExports(CRecordFile& rec, const ExportPlan& plan, std::vector<std::unique_ptr<ChannelExport>>& channels,
                      size_t nWorkers, const std::function<bool()>& fnPoll)
{
    if (channels.empty())
        return kExportOk;
    // A refused plan is reported on every channel, and no thread is started.
    if (const std::string why = CheckExportPlan(plan); !why.empty()) {
        for (const auto& ch : channels) {
            Say(ch->err, "%s%s\n", plan.prefix.c_str(), why.c_str());
            ch->writerWhy = why;
            ch->status = kExportOutput;
        }
        return kExportOutput;
    }
    // There are never more workers than channels and never fewer than one: 8 workers for 3
    // channels become 3, and 0 becomes 1.
    nWorkers = std::clamp<size_t>(nWorkers, 1, channels.size());

    // The source files are hashed for the manifests once, beside the exports.
    std::vector<ManifestFile> sources;
    std::string sourcesWhy;
    bool bSourcesHashed = false;
    // The thread captures these locals by reference. They are read only after it has been joined.
    std::thread sourceHasher([&, paths = SourcePaths(rec)] { bSourcesHashed = DescribeSources(paths, sources, &sourcesWhy); });

    // Workers take the channels in turn; each reads through a reader of its own on the recording's one
    // index (the first through the caller's recording, which nobody else uses meanwhile).
    std::atomic<size_t> nextChannel{0};
    std::atomic<bool> stopRequested{false};
    std::mutex doneLock;
    std::condition_variable doneChanged;
    size_t nWorkersDone = 0;
    const auto Worker = [&](size_t k) {
        CRecordReader own;
        std::string openWhy;
        // Worker 0 reads through the caller's recording. Another worker that cannot select the
        // range still takes channels, and marks each one kExportOpen with the reason.
        const bool bReady = k == 0 || ReaderForWorker(own, rec, plan, openWhy);
        CRecordReader& reader = k == 0 ? static_cast<CRecordReader&>(rec) : own;
        // fetch_add hands each channel index to exactly one worker. A worker stops once the
        // counter passes the channel count.
        for (size_t i; (i = nextChannel.fetch_add(1)) < channels.size();) {
            ChannelExport& ch = *channels[i];
            if (!bReady) {
                ch.err = openWhy;
                ch.status = kExportOpen;
            } else if (stopRequested) {
                Say(ch.err, "%sinterrupted before it started; nothing was written\n", plan.prefix.c_str());
                ch.status = kExportInterrupted;
            } else {
                ExportChannel(reader, plan, ch);
            }
        }
        {
            // The count changes under the lock, so the predicate wait below cannot miss it.
            std::lock_guard<std::mutex> lock(doneLock);
            nWorkersDone += 1;
        }
        doneChanged.notify_all();
    };
    // A worker that cannot be started leaves its share to the others; without any, nothing runs.
    std::vector<std::thread> workers;
    for (size_t k = 0; k < nWorkers; ++k) {
        try {
            // std::thread throws system_error when a thread cannot start. The loop then stops, and
            // the threads already started share all the channels.
            workers.emplace_back(Worker, k);
        } catch (const std::system_error&) {
            break;
        }
    }
    if (workers.empty()) {
        for (const auto& ch : channels) {
            Say(ch->err, "%sno thread could be started for the export; nothing was written\n", plan.prefix.c_str());
            ch->status = kExportOutput;
        }
        nextChannel = channels.size();
    }

    // The wait wakes at least every 200 ms, so fnPoll is asked while the workers run. With no
    // worker started, the loop is skipped.
    for (bool bDone = workers.empty(); !bDone;) {
        {
            std::unique_lock<std::mutex> lock(doneLock);
            bDone = doneChanged.wait_for(lock, std::chrono::milliseconds(200),
                                         [&] { return nWorkersDone == workers.size(); });
        }
        // The first true from fnPoll sets stopRequested and every channel's abort flag, once.
        // Running conversions stop, and the workers start no new channel.
        if (fnPoll && fnPoll() && !stopRequested) {
            stopRequested = true;
            for (const auto& ch : channels)
                ch->abort.Set(0);
        }
    }
    // Every worker has counted itself done by now, so these joins only wait for the threads to
    // return.
    for (std::thread& w : workers)
        w.join();
    sourceHasher.join();

    // The manifests, once the sources are hashed.
    int status = kExportOk;
    // Manifests are written only here, after the source hashes exist. A failed hash or a failed
    // write raises the channel's status to at least kExportOutput.
    for (const auto& ch : channels) {
        if (ch->manifestReady) {
            std::string manifestWhy;
            if (!bSourcesHashed) {
                Say(ch->err, "%scannot hash the recording for the manifest: %s\n", plan.prefix.c_str(),
                    sourcesWhy.c_str());
                ch->manifestWhy = sourcesWhy;
                ch->status = std::max(ch->status, static_cast<int>(kExportOutput));
            } else {
                ch->manifest.sources = sources;
                DescribeParts(rec, ch->manifest);
                const std::string path = ManifestPathFor(ch->path);
                if (WriteManifest(ch->manifest, path, &manifestWhy, plan.signer.get())) {
                    ch->manifestPath = path;
                } else {
                    Say(ch->err, "%scannot write the manifest: %s\n", plan.prefix.c_str(), manifestWhy.c_str());
                    ch->manifestWhy = manifestWhy;
                    ch->status = std::max(ch->status, static_cast<int>(kExportOutput));
                }
            }
        }
        // The result is the highest status of any channel.
        status = std::max(status, ch->status);
    }
    return status;
}
