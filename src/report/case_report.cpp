/*
 * Gathers everything a case holds into a CaseReport and lays it out as one HTML page.
 * GatherCaseReport reads the case's records in a fixed order and resolves recorder names and clock
 * offsets. It decodes the stored search queries and events from JSON, rechecks each export's
 * manifest, and has CPictureTaker cut a JPEG still from the recordings for each bookmarked or
 * found moment, counting one progress step per picture and per export. CaseReportHtml then walks
 * the finished report with CHtml, which accumulates markup and numbers the pictures it hands to an
 * optional PictureSource, falling back to embedded base64 data URLs. Text from the case passes
 * through HtmlEscape before it reaches the page, except strings built here as markup.
 */
#include "report/case_report.h"

#include "case/case_sources.h"
#include "manifest/manifest.h"
#include "manifest/signing.h"
#include "playback/playback_engine.h"
#include "platform/file.h"
#include "platform/localtime.h"
#include "store/record_file.h"
#include "store/recorder_clock.h"
#include "verify/export_verifier.h"

#include <nlohmann/json.hpp>
#include <turbojpeg.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Formats a time_t as UTC with gmtime_r, so the result does not depend on the machine's time zone;
// the 32-byte buffer holds the 23 characters of "YYYY-MM-DD HH:MM:SS UTC" with room to spare.
std::string UtcNow(std::time_t now)
{
    std::tm tm {};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

// A private folder for the snapshots the pictures are made from, removed with everything in it.
struct ScratchFolder {
    // Empty when mkdtemp failed; the picture taker then reports "no folder for the picture"
    // instead of writing anywhere.
    std::string path;
    ScratchFolder()
    {
        // TMPDIR is used only when set and non-empty, otherwise /tmp; mkdtemp replaces the six X
        // characters in place, which is why the pattern lives in a writable std::string.
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvin-report-XXXXXX";
        if (::mkdtemp(pattern.data()))
            path = pattern;
    }
    // Removes the folder and anything left in it, with errors caught in the error_code, so a
    // failed removal never throws from the destructor.
    ~ScratchFolder()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

// A BMP snapshot's pixels as a JPEG (quality 90: a CCTV picture's detail stays, at a tenth of the BMP).
bool BmpToJpeg(const std::string& bmpPath, ReportPicture& out, std::string& why)
{
    // Loads the BMP with TurboJPEG, compresses its RGB pixels with 4:2:0 subsampling and accurate
    // DCT, and copies the result into out.jpeg; on any failure out keeps its pictures as they were
    // and why carries the encoder's error.
    tjhandle handle = tjInitCompress();
    if (!handle) {
        why = "cannot start the JPEG encoder";
        return false;
    }
    int width = 0, height = 0, format = TJPF_RGB;
    // An alignment of 1 asks for rows without padding, and TJPF_RGB asks for the pixels converted
    // to RGB; the loader fills in width and height.
    unsigned char* pixels = tjLoadImage(bmpPath.c_str(), &width, 1, &height, &format, 0);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // A pitch of 0 tells tjCompress2 that each row is width times the pixel size, which matches
    // the 1-byte alignment used when loading.
    const bool ok = pixels && tjCompress2(handle, pixels, width, 0, height, format, &jpeg, &size, TJSAMP_420, 90,
                                          TJFLAG_ACCURATEDCT) == 0;
    if (ok) {
        out.jpeg.assign(reinterpret_cast<const char*>(jpeg), size);
        out.nWidth = width;
        out.nHeight = height;
    } else {
        why = std::string("cannot make the picture's JPEG: ") + tjGetErrorStr2(handle);
    }
    // Both buffers and the handle are released on success and on failure alike.
    tjFree(jpeg);
    tjFree(pixels);
    tjDestroy(handle);
    return ok;
}

// The recorders' recordings that may be read, opened on demand and kept for the pictures.
class CPictureTaker {
public:
    // The recorders' file lists are kept by value, so the taker does not depend on the caller's
    // vector; an empty scratch makes every Take that gets as far as a picture report that there is
    // no folder.
    CPictureTaker(std::vector<CaseRecorderFiles> recorders, std::string scratch)
        : m_recorders(std::move(recorders)), m_scratch(std::move(scratch))
    {
    }

    // The picture channel (zero-based) of recorder shows at recorded instant tUs, captioned.
    ReportPicture Take(int64_t nRecorder, int nChannel, int64_t tUs)
    {
        // Each failure leaves p.jpeg empty and sets p.why prefixed with the caption text, which
        // the HTML then shows as "No picture: ...".
        ReportPicture p;
        const int64_t t = platform::FloorSeconds(tUs);
        // Channels are shown one-based, so zero-based channel 2 reads "channel 3".
        const std::string at = "channel " + std::to_string(nChannel + 1) + " at " + platform::FormatLocal(t);
        CRecordFile* rec = Open(nRecorder, p.why);
        if (!rec) {
            p.why = at + ": " + p.why;
            return p;
        }
        platform::LocalTm lt;
        // The recording is narrowed to the local calendar day holding t, from that day's midnight
        // for 86400 seconds; a failed time breakdown gives -1 and is treated like an empty day.
        const int64_t midnight = platform::BreakLocal(t, lt) ? platform::MakeLocal(lt.year, lt.month, lt.day) : -1;
        if (midnight == -1 || !rec->SelectRange(midnight, midnight + 86400)) {
            p.why = at + ": the recording holds no frame that day";
            return p;
        }
        // A playback engine is built for each picture and not kept; only the opened CRecordFile is
        // reused across calls.
        CPlaybackEngine engine(nullptr);
        engine.SetRecording(rec);
        engine.SelectChannel(nChannel);
        // The engine shows the frame at or before t, which may lie before a gap; the picture of a moment is
        // its first frame in the second it begins (a few steps: a second holds at most 25 frames).
        BOOL bShown = engine.SeekTo(t);
        // Stepping stops once the shown frame's time reaches t, when a step fails, or after 64
        // steps, whichever comes first; after 64 steps the last frame shown is used even if it
        // still lies before t.
        for (int n = 0; bShown && engine.GetInfo().tTime < t && n < 64; ++n)
            bShown = engine.Step(TRUE);
        if (!bShown || !engine.HasPicture()) {
            const std::string failure = engine.GetLastFailure();
            p.why = at + ": no picture" + (failure.empty() ? "" : ": " + failure);
            return p;
        }
        // path starts as the scratch folder and is passed to SaveSnapshot; whatever file it names
        // afterwards is converted and then removed, whether or not the JPEG was made, so the
        // scratch folder does not grow with each picture.
        std::string path = m_scratch, why;
        if (m_scratch.empty() || !engine.SaveSnapshot(path, &why)) {
            p.why = at + ": " + (m_scratch.empty() ? "no folder for the picture" : why);
            return p;
        }
        if (!BmpToJpeg(path, p, why))
            p.why = at + ": " + why;
        std::error_code ec;
        fs::remove(path, ec);
        return p;
    }

private:
    // Each recorder is opened at most once: the first call stores either the open file or the
    // reason it failed in m_open, and later calls return that same result, so a recorder that
    // cannot be read is not retried for every picture.
    CRecordFile* Open(int64_t nRecorder, std::string& why)
    {
        auto found = m_open.find(nRecorder);
        if (found != m_open.end()) {
            why = found->second.why;
            return found->second.rec.get();
        }
        // The entry is created before the attempt, so a failure is cached too; map nodes do not
        // move, so the returned pointer stays valid for the taker's life.
        Opened& o = m_open[nRecorder];
        const auto r = std::find_if(m_recorders.begin(), m_recorders.end(),
                                    [&](const CaseRecorderFiles& f) { return f.recorder.nId == nRecorder; });
        // A recorder missing from the readable list, or one with no data files, cannot give
        // pictures.
        if (r == m_recorders.end() || r->dataFiles.empty()) {
            o.why = "no recording of the recorder can be read now";
        } else {
            auto rec = std::make_unique<CRecordFile>();
            // OpenJoined reads all the recorder's data files as one recording; on failure its
            // status code goes into the reason.
            if (rec->OpenJoined(r->dataFiles))
                o.rec = std::move(rec);
            else
                o.why = "the recording cannot be opened (code " + std::to_string(rec->m_nStatus) + ")";
        }
        why = o.why;
        return o.rec.get();
    }

    // One cached open attempt: rec is null exactly when why holds the reason.
    struct Opened {
        std::unique_ptr<CRecordFile> rec;
        std::string why;
    };
    std::vector<CaseRecorderFiles> m_recorders;
    std::string m_scratch;
    // Keyed by recorder id; it owns the open recordings until the taker is destroyed, which in
    // GatherCaseReport happens before the scratch folder is removed.
    std::map<int64_t, Opened> m_open;
};

// Bit c of the mask stands for channel c + 1, and only the low 16 bits are read; a mask of 0x5
// gives {1, 3}, and 0 gives an empty list.
std::vector<int> ChannelsOf(uint32_t dw)
{
    std::vector<int> v;
    for (int c = 0; c < 16; ++c)
        if ((dw >> c) & 1u)
            v.push_back(c + 1);
    return v;
}

// A number member of o, or fallback.
int64_t NumberOr(const Json& o, const char* key, int64_t fallback)
{
    // Only integer members count: a missing key, a string or a floating-point number all give
    // fallback, as does a non-object such as the discarded value from ParseOrNull.
    if (!o.is_object() || !o.contains(key))
        return fallback;
    const Json& v = o[key];
    return v.is_number_integer() ? v.get<int64_t>() : fallback;
}

std::string TextOr(const Json& o, const char* key, const std::string& fallback = {})
{
    // Works like NumberOr, for strings: anything but a string member gives fallback.
    if (!o.is_object() || !o.contains(key) || !o[key].is_string())
        return fallback;
    return o[key].get<std::string>();
}

// With exceptions turned off, nlohmann returns a discarded value for text that does not parse; it
// is neither object nor array, so every NumberOr, TextOr and is_array check on it takes its
// fallback.
Json ParseOrNull(const std::string& text)
{
    // The case's own JSON, but a damaged case file is no reason to stop the report.
    return Json::parse(text, nullptr, false);
}

// The query of a search in words: "channels 1, 2; regions: 2; at least 4 blocks; from ... to ...".
std::string DescribeQuery(const Json& q)
{
    // Each member of "queries" becomes one clause, and the clauses are joined by "; "; channels
    // default to "-", regions to "the whole picture", minBlocks to 1 and both times to 0.
    if (!q.is_object() || !q.contains("queries") || !q["queries"].is_array())
        return "(the query cannot be read)";
    std::string text;
    for (const Json& m : q["queries"]) {
        std::string channels;
        if (m.contains("channels") && m["channels"].is_array())
            for (const Json& c : m["channels"])
                if (c.is_number_integer())
                    channels += (channels.empty() ? "" : ", ") + std::to_string(c.get<int>());
        const size_t nRegions = m.contains("regions") && m["regions"].is_array() ? m["regions"].size() : 0;
        // For channels [1, 2], two regions and minBlocks 4, the clause reads "channels 1, 2, 2
        // regions, at least 4 changed blocks, " followed by the two local times.
        text += (text.empty() ? "" : "; ") + std::string("channels ") + (channels.empty() ? "-" : channels) + ", " +
                (nRegions ? std::to_string(nRegions) + " region" + (nRegions == 1 ? "" : "s") : "the whole picture") +
                ", at least " + std::to_string(NumberOr(m, "minBlocks", 1)) + " changed blocks, " +
                platform::FormatLocal(NumberOr(m, "from", 0)) + " to " + platform::FormatLocal(NumberOr(m, "to", 0));
    }
    // Only a boolean true "stopped" adds the note.
    if (q.contains("stopped") && q["stopped"].is_boolean() && q["stopped"].get<bool>())
        text += " (stopped before the end)";
    return text;
}

}  // namespace

// Builds the report in the local r and moves it into out only at the end, so out is untouched when
// a read fails or progress stops the work; a stop returns a Refused "stopped" result.
CaseResult GatherCaseReport(CCase& c, const ReportSources& sources, CaseReport& out,
                            const std::function<bool(int, int, const std::string&)>& progress)
{
    CaseReport r;
    r.caseName = c.GetName();
    r.program = sources.program;
    r.examiner = sources.examiner;
    r.fingerprint = sources.fingerprint;
    const std::time_t now = std::time(nullptr);
    r.madeAtUtc = UtcNow(now);
    r.madeAtLocal = platform::FormatLocal(now);

    std::vector<CaseRecorder> recorders;
    std::vector<CaseRecording> recordings;
    std::vector<CaseBookmark> bookmarks;
    std::vector<CaseSearch> searches;
    std::vector<CaseExport> exports;
    // Each read runs only while the previous ones succeeded; the first failing CaseResult is
    // returned as it is.
    CaseResult result = c.GetInfo(r.info);
    if (result)
        result = c.GetRecorders(recorders);
    if (result)
        result = c.GetRecordings(recordings);
    if (result)
        result = c.GetBookmarks(bookmarks);
    if (result)
        result = c.GetSearches(searches);
    if (result)
        result = c.GetExports(exports);
    if (result)
        result = c.GetNotes(r.notes);
    if (result)
        result = c.GetAudit(r.audit);
    if (result)
        result = c.VerifyAudit(r.auditVerdict);
    std::vector<CaseRecorderFiles> files;
    if (result)
        result = ReadCaseRecorderFiles(c, files);
    if (!result)
        return result;

    // byId points into recorders, which does not change after this loop, so the pointers stay
    // valid for the lambdas below.
    std::map<int64_t, const CaseRecorder*> byId;
    for (const CaseRecorder& rec : recorders) {
        byId[rec.nId] = &rec;
        ReportRecorder rr;
        rr.recorder = rec;
        rr.nRecordings = static_cast<int>(std::count_if(
            recordings.begin(), recordings.end(), [&](const CaseRecording& x) { return x.nRecorder == rec.nId; }));
        // How its offset came to be: the last "offset set" entry naming it.
        for (const AuditEntry& e : r.audit) {
            // Every matching entry overwrites the three fields, so with entries in log order the
            // last "offset set" for the recorder wins; details without an integer "recorder"
            // member count as recorder 0.
            if (e.action != "offset set")
                continue;
            const Json d = ParseOrNull(e.details);
            if (NumberOr(d, "recorder", 0) != rec.nId)
                continue;
            rr.offsetSetAt = e.time;
            rr.offsetSetBy = e.user;
            rr.offsetHow = TextOr(d, "how", "not recorded");
        }
        r.recorders.push_back(rr);
    }
    // An id with no recorder reads "(recorder 7)" for id 7 and has offset 0, so bookmarks and
    // searches that name a missing recorder still print.
    const auto recorderName = [&](int64_t id) {
        const auto f = byId.find(id);
        return f == byId.end() ? std::string("(recorder ") + std::to_string(id) + ")" : f->second->name;
    };
    const auto recorderOffset = [&](int64_t id) {
        const auto f = byId.find(id);
        return f == byId.end() ? int64_t{0} : f->second->nOffsetMs;
    };
    for (const CaseRecording& rec : recordings)
        r.recordings.push_back({rec, recorderName(rec.nRecorder)});

    // The work, counted for the progress: one step per picture and per export.
    std::vector<Json> events(searches.size());
    // Two exports, a bookmark on channels 1 and 3, and a search with three events give 2 + 2 + 3 =
    // 7 steps, with each part capped by kMostPicturesPerMoment and kMostEventsPerSearch in the
    // same way the loops below cap their work.
    int nTotal = static_cast<int>(exports.size());
    for (const CaseBookmark& b : bookmarks)
        nTotal += std::min<int>(kMostPicturesPerMoment, static_cast<int>(ChannelsOf(b.dwChannels).size()));
    for (size_t i = 0; i < searches.size(); ++i) {
        events[i] = ParseOrNull(searches[i].eventsJson);
        if (events[i].is_array())
            nTotal += std::min<int>(kMostEventsPerSearch, static_cast<int>(events[i].size()));
    }
    int nDone = 0;
    // progress sees the count before this step (0 for the first), and nDone then advances; a false
    // return stops the gathering, and with no progress function every step goes on.
    const auto step = [&](const std::string& what) { return !progress || progress(nDone++, nTotal, what); };
    const CaseResult stopped = CaseResult::Fail(CaseFailure::Refused, "stopped");

    // Declared before the taker so that it is destroyed after it, once the recordings are closed.
    ScratchFolder scratch;
    CPictureTaker taker(files, scratch.path);
    for (const CaseBookmark& b : bookmarks) {
        ReportMoment m;
        m.title = b.title;
        int64_t nRecorder = b.nRecorder;
        // Recorder id 0 marks a bookmark tied to a recording; if no recording matches, the id
        // stays 0 and its pictures say the recorder cannot be read.
        if (nRecorder == 0) {
            // A bookmark of one recording: its recorder's.
            for (const CaseRecording& rec : recordings)
                if (rec.nId == b.nRecording)
                    nRecorder = rec.nRecorder;
        }
        m.recorderName = recorderName(nRecorder);
        m.nOffsetMs = recorderOffset(nRecorder);
        m.channels = ChannelsOf(b.dwChannels);
        m.tStartUs = b.tStartUs;
        m.tEndUs = b.tEndUs;
        m.note = b.note;
        m.tags = b.tags;
        // At most kMostPicturesPerMoment channels get a picture, in ascending channel order, all
        // taken at the bookmark's start.
        for (size_t k = 0; k < m.channels.size() && k < kMostPicturesPerMoment; ++k) {
            if (!step("bookmark \"" + b.title + "\""))
                return stopped;
            m.pictures.push_back(taker.Take(nRecorder, m.channels[k] - 1, b.tStartUs));
        }
        r.bookmarks.push_back(std::move(m));
    }

    for (size_t i = 0; i < searches.size(); ++i) {
        ReportSearch s;
        s.search = searches[i];
        const Json q = ParseOrNull(searches[i].queryJson);
        // The search names its recorder by name, not id; the id is found by matching names and
        // stays 0 when none matches, in which case each picture says the recorder is not in the
        // case; with duplicate names the last recorder listed is taken.
        s.recorderName = TextOr(q, "recorder", "(not named)");
        s.query = DescribeQuery(q);
        int64_t nRecorder = 0;
        for (const CaseRecorder& rec : recorders)
            if (rec.name == s.recorderName)
                nRecorder = rec.nId;
        // The offset comes from the stored query, not from the recorder's current record.
        const int64_t nOffsetMs = NumberOr(q, "clockOffsetMillis", 0);
        if (events[i].is_array()) {
            for (const Json& e : events[i]) {
                // Events past the limit are counted but not kept, so the page can still say how
                // many there were.
                if (static_cast<int>(s.events.size()) >= kMostEventsPerSearch) {
                    ++s.nEventsLeftOut;
                    continue;
                }
                ReportMoment m;
                const int64_t nChannel = NumberOr(e, "channel", 0);
                m.title = "motion, peak " + std::to_string(NumberOr(e, "peakBlocks", 0)) + " blocks, " +
                          std::to_string(NumberOr(e, "frames", 0)) + " frames";
                m.recorderName = s.recorderName;
                m.nOffsetMs = nOffsetMs;
                m.tStartUs = NumberOr(e, "startMicros", 0);
                m.tEndUs = NumberOr(e, "endMicros", 0);
                // The step comes before the channel check, so an event without a usable channel
                // still uses up the step the total counted for it.
                if (!step("search " + std::to_string(s.search.nId) + ", event " + std::to_string(s.events.size() + 1)))
                    return stopped;
                // A channel outside 1 to 16 leaves the event with no channels and no picture.
                if (nChannel >= 1 && nChannel <= 16) {
                    m.channels = {static_cast<int>(nChannel)};
                    m.pictures.push_back(nRecorder != 0 ? taker.Take(nRecorder, static_cast<int>(nChannel) - 1, m.tStartUs)
                                                        : ReportPicture{{}, 0, 0, "the search's recorder is not in the case"});
                }
                s.events.push_back(std::move(m));
            }
        }
        r.searches.push_back(std::move(s));
    }

    for (const CaseExport& e : exports) {
        if (!step("export " + std::to_string(e.nId)))
            return stopped;
        ReportExport x;
        x.exported = e;
        // A relative path that does not exist from the current directory is taken against the case
        // folder; an absolute path, or one that exists, is used as it is.
        std::string manifestPath = e.manifestPath;
        // A kept relative path is the case folder's.
        if (!manifestPath.empty() && fs::path(manifestPath).is_relative() && !c.Store().GetFolder().empty() &&
            !fs::exists(manifestPath))
            manifestPath = (fs::path(c.Store().GetFolder()) / manifestPath).string();
        if (manifestPath.empty()) {
            x.manifestWhy = "the export has no manifest";
        } else {
            // Reading and verifying are separate: the verification summary is kept even when the
            // manifest itself cannot be read.
            x.bManifestRead = ReadManifest(manifestPath, x.manifest, &x.manifestWhy);
            const ExportVerification v = VerifyExport(manifestPath);
            x.verifiedNow = v.summary;
            if (x.bManifestRead) {
                // The signature text starts with "good" only for a good signature, and the HTML
                // uses that prefix to colour it.
                const ManifestSignature& s = x.manifest.signature;
                switch (s.state) {
                case ManifestSignature::State::Unsigned: x.signature = "not signed"; break;
                case ManifestSignature::State::Bad: x.signature = "FAILS: " + s.why; break;
                case ManifestSignature::State::Good:
                    x.signature = "good: signed by \"" + s.signer + "\", key " + s.fingerprint;
                    break;
                }
            }
        }
        r.exports.push_back(std::move(x));
    }
    // A last call with done equal to total; its return value is ignored, since nothing is left to
    // stop.
    if (progress)
        progress(nTotal, nTotal, "done");
    out = std::move(r);
    return {};
}

// ---------------------------------------------------------------------------------------------------
// HTML

std::string HtmlEscape(const std::string& text)
{
    // Escapes the five characters that matter in element text and in quoted attribute values, so
    // the result may go in either; other bytes, UTF-8 included, pass through unchanged.
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += ch;
        }
    }
    return out;
}

std::string JpegDataUrl(const std::string& jpeg)
{
    return "data:image/jpeg;base64," + Base64Encode(jpeg);
}

namespace {

std::string Size(int64_t n)
{
    char buf[64];
    if (n >= 1'000'000)
        std::snprintf(buf, sizeof buf, "%" PRId64 " bytes (%.1f MB)", n, static_cast<double>(n) / 1e6);
    else
        std::snprintf(buf, sizeof buf, "%" PRId64 " bytes", n);
    return buf;
}

// Recorded and corrected times of a span: "2024-05-14 10:00:05.000 to ... (corrected: ... to ...)".
std::string Span(const ReportMoment& m)
{
    // Returns markup (it may hold <br>), so callers add it unescaped; the corrected times appear
    // only when the recorder clock reports an offset.
    const RecorderClock clock{m.recorderName, m.nOffsetMs};
    std::string text = platform::FormatLocalMicros(m.tStartUs) + " to " + platform::FormatLocalMicros(m.tEndUs);
    if (clock.IsCorrected())
        text = "recorded " + text + "<br>corrected " + platform::FormatLocalMicros(clock.CorrectedMicros(m.tStartUs)) +
               " to " + platform::FormatLocalMicros(clock.CorrectedMicros(m.tEndUs)) + " (offset " +
               FormatClockOffset(m.nOffsetMs) + ")";
    else
        text = "recorded and corrected " + text + " (no clock offset)";
    return text;
}

class CHtml {
public:
    // Keeps a reference to source, so the PictureSource must outlive the CHtml; text is the page
    // built so far.
    CHtml(bool bForPrint, const PictureSource& source) : m_bForPrint(bForPrint), m_source(source) {}
    std::string text;

    void Add(const std::string& s) { text += s; }
    void Heading(int level, const std::string& s)
    {
        Add("<h" + std::to_string(level) + ">" + HtmlEscape(s) + "</h" + std::to_string(level) + ">\n");
    }
    // Takes markup, not text: callers escape whatever comes from the case.
    void Para(const std::string& escaped) { Add("<p>" + escaped + "</p>\n"); }
    void TableStart(std::initializer_list<const char*> heads)
    {
        Add("<table>\n<thead><tr>");
        for (const char* h : heads)
            Add(std::string("<th>") + h + "</th>");
        Add("</tr></thead>\n<tbody>\n");
    }
    // Cells given escaped.
    void Row(std::initializer_list<std::string> cells)
    {
        Add("<tr>");
        for (const std::string& c : cells)
            Add("<td>" + c + "</td>");
        Add("</tr>\n");
    }
    void TableEnd() { Add("</tbody></table>\n"); }

    // A picture with its caption under it, as a table cell: Qt's rich text lays out tables, not figures.
    std::string PictureCell(const ReportPicture& p, const std::string& caption)
    {
        if (p.jpeg.empty())
            return "<td class=\"pic\"><em>No picture: " + HtmlEscape(p.why) + "</em></td>";
        // A PictureSource decides the src of each picture from the running picture number, which
        // starts at 0 and counts only pictures that have a JPEG; without a source, the JPEG is
        // embedded as a data URL.
        const std::string src = m_source ? m_source(p, m_nPictures) : JpegDataUrl(p.jpeg);
        ++m_nPictures;
        // Two pictures side by side fill the width of an A4 or Letter page's text (about 680 px).
        const int width = std::min(p.nWidth, 320);
        return "<td class=\"pic\"><img src=\"" + HtmlEscape(src) + "\" width=\"" + std::to_string(width) + "\" alt=\"" +
               HtmlEscape(caption) + "\"><br><span class=\"caption\">" + HtmlEscape(caption) + "</span></td>";
    }

    bool ForPrint() const { return m_bForPrint; }

private:
    bool m_bForPrint;
    const PictureSource& m_source;
    int m_nPictures = 0;
};

// One bordered table per moment: a header cell spanning two columns, then the pictures two to a
// row.
void Moment(CHtml& h, const ReportMoment& m, const std::string& kind)
{
    std::string channels;
    for (int c : m.channels)
        channels += (channels.empty() ? "" : ", ") + std::to_string(c);
    std::string tags;
    for (const std::string& t : m.tags)
        tags += (tags.empty() ? "" : ", ") + t;
    h.Add("<table class=\"moment\"><tr><td colspan=\"2\"><b>" + HtmlEscape(kind + ": " + (m.title.empty() ? std::string("(no title)") : m.title)) +
          "</b><br>Recorder " + HtmlEscape(m.recorderName) + ", channel" + (m.channels.size() == 1 ? " " : "s ") +
          HtmlEscape(channels.empty() ? "-" : channels) + "<br>" + Span(m) +
          (m.note.empty() ? "" : "<br>Note: " + HtmlEscape(m.note)) + (tags.empty() ? "" : "<br>Tags: " + HtmlEscape(tags)) +
          "</td></tr>\n");
    for (size_t k = 0; k < m.pictures.size(); ++k) {
        // Picture k belongs to the moment's channel k; a picture without a matching channel is
        // captioned as channel 0.
        const int channel = k < m.channels.size() ? m.channels[k] : 0;
        const RecorderClock clock{m.recorderName, m.nOffsetMs};
        std::string caption = "Channel " + std::to_string(channel) + " at " + platform::FormatLocalMicros(m.tStartUs) +
                              " (recorded)";
        if (clock.IsCorrected())
            caption += ", " + platform::FormatLocalMicros(clock.CorrectedMicros(m.tStartUs)) + " (corrected)";
        h.Add((k % 2 == 0 ? "<tr>" : "") + h.PictureCell(m.pictures[k], caption));
        // A row closes after every second picture or after the last one, and an odd last picture
        // gets an empty cell beside it: three pictures give "<tr>A B</tr>" and "<tr>C
        // <td></td></tr>".
        if (k % 2 == 1 || k + 1 == m.pictures.size())
            h.Add(k % 2 == 0 ? "<td></td></tr>\n" : "</tr>\n");
    }
    h.Add("</table>\n");
}

// The page's stylesheet, placed in the head: .hash keeps hashes on one line, .details wraps
// anywhere, and .moment asks printing not to split a moment across pages.
const char kStyle[] =
    "body{font-family:'DejaVu Sans',Arial,sans-serif;font-size:10pt;color:#000;margin:2em;}\n"
    "h1{font-size:18pt;margin-bottom:0.2em;} h2{font-size:14pt;border-bottom:1px solid #888;margin-top:1.5em;}\n"
    "h3{font-size:12pt;} h4{font-size:10.5pt;margin-bottom:0.2em;}\n"
    "table{border-collapse:collapse;width:100%;margin:0.5em 0;} th,td{border:1px solid #999;padding:2px 4px;"
    "vertical-align:top;text-align:left;font-size:8.5pt;} th{background:#e8e8e8;}\n"
    ".hash{font-family:'DejaVu Sans Mono',monospace;font-size:7pt;white-space:nowrap;}\n"
    ".details{font-family:'DejaVu Sans Mono',monospace;font-size:7pt;word-break:break-all;}\n"
    ".caption{font-size:8pt;} td.pic{border:none;padding:4px 8px 8px 0;}\n"
    "table.moment{border:1px solid #999;margin:0.8em 0;} table.moment td{border:none;}\n"
    ".bad{color:#a00;font-weight:bold;} .ok{color:#060;}\n"
    ".moment{page-break-inside:avoid;break-inside:avoid;}\n"
    "@page{margin:18mm 15mm;} @media print{body{margin:0;}}\n";

std::string Hash(const std::string& hex)
{
    // An empty hash prints as "(not hashed yet)" in the monospace hash style.
    return "<span class=\"hash\">" + HtmlEscape(hex.empty() ? std::string("(not hashed yet)") : hex) + "</span>";
}

std::string Marked(const std::string& text, bool bOk)
{
    // Escapes the text itself; the class is "ok" or "bad" as bOk says.
    return std::string("<span class=\"") + (bOk ? "ok" : "bad") + "\">" + HtmlEscape(text) + "</span>";
}

}  // namespace

std::string CaseReportHtml(const CaseReport& r, bool bForPrint, const PictureSource& pictureSource)
{
    CHtml h(bForPrint, pictureSource);
    // Uses the case's title when it has one, otherwise its name.
    const std::string title = r.info.title.empty() ? r.caseName : r.info.title;
    h.Add("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Case report: " +
          HtmlEscape(title) + "</title>\n<style>\n" + kStyle + "</style>\n</head>\n<body>\n");
    h.Heading(1, "Case report: " + title);
    h.Para("Case " + HtmlEscape(r.caseName) + ", made " + HtmlEscape(r.info.created) + "<br>Report made " +
           HtmlEscape(r.madeAtLocal) + " (" + HtmlEscape(r.madeAtUtc) + ") by " + HtmlEscape(r.program));
    // Only the presence of an examiner name decides which paragraph is shown.
    if (!r.examiner.empty())
        h.Para("Examiner: " + HtmlEscape(r.examiner) + "<br>Signing key: " + Hash(r.fingerprint) +
               "<br>This report is signed with that key: report.html.sig and report.pdf.sig beside it hold the "
               "Ed25519 signatures of the files.");
    else
        h.Para("Examiner: no examiner key on the machine that made the report; it is not signed.");

    h.Heading(2, "Recordings (" + std::to_string(r.recordings.size()) + ")");
    // The files with their sizes and hashes in one wide column, so that a hash stays on one line.
    h.TableStart({"#", "Recorder", "State", "Files: path, bytes, SHA-256"});
    for (const ReportRecording& x : r.recordings) {
        const CaseRecording& c = x.recording;
        // Only the Ok state is shown as good; every other state is marked in red bold.
        const bool bOk = c.state == RecordingState::Ok;
        h.Row({std::to_string(c.nId), HtmlEscape(x.recorderName), Marked(RecordingStateName(c.state), bOk),
               HtmlEscape(c.absPath) + "<br>" + std::to_string(c.nDataSize) + " bytes, SHA-256 " + Hash(c.dataSha256) +
                   "<br>" + HtmlEscape(c.indexAbsPath) + "<br>" + std::to_string(c.nIndexSize) + " bytes, SHA-256 " +
                   Hash(c.indexSha256)});
    }
    h.TableEnd();

    h.Heading(2, "Recorders (" + std::to_string(r.recorders.size()) + ")");
    h.TableStart({"#", "Name", "Identifier", "Recordings", "Clock offset", "How it was set"});
    for (const ReportRecorder& x : r.recorders) {
        // Reads "never set" when no audit entry set the offset, and otherwise "set <time> by
        // <user>: <how>", with the user part left out when it is empty.
        const std::string how = x.offsetSetAt.empty()
                                    ? std::string("never set")
                                    : "set " + x.offsetSetAt + (x.offsetSetBy.empty() ? "" : " by " + x.offsetSetBy) +
                                          ": " + x.offsetHow;
        h.Row({std::to_string(x.recorder.nId), HtmlEscape(x.recorder.name), Hash(x.recorder.identifierHex),
               std::to_string(x.nRecordings), HtmlEscape(FormatClockOffset(x.recorder.nOffsetMs)), HtmlEscape(how)});
    }
    h.TableEnd();

    h.Heading(2, "Bookmarks (" + std::to_string(r.bookmarks.size()) + ")");
    if (r.bookmarks.empty())
        h.Para("The case holds no bookmarks.");
    for (const ReportMoment& m : r.bookmarks)
        Moment(h, m, "Bookmark");

    h.Heading(2, "Events found (" + std::to_string(r.searches.size()) + " searches)");
    if (r.searches.empty())
        h.Para("The case keeps no searches.");
    for (const ReportSearch& s : r.searches) {
        // Heading escapes its text, so the recorder name and run time go in raw here.
        h.Heading(3, "Search " + std::to_string(s.search.nId) + " on " + s.recorderName + ", run " + s.search.ranAt);
        // The count covers every event, shown or left out: 5 shown and 3 left out read "8 events
        // (the first 5 shown)".
        h.Para(HtmlEscape(s.query) + "<br>" + std::to_string(s.events.size() + s.nEventsLeftOut) + " events" +
               (s.nEventsLeftOut ? " (the first " + std::to_string(s.events.size()) + " shown)" : ""));
        for (const ReportMoment& m : s.events)
            Moment(h, m, "Event");
    }

    h.Heading(2, "Exports (" + std::to_string(r.exports.size()) + ")");
    if (r.exports.empty())
        h.Para("The case records no exports.");
    for (const ReportExport& x : r.exports) {
        h.Heading(3, "Export " + std::to_string(x.exported.nId) + ", made " + x.exported.madeAt);
        std::string outputs;
        for (const std::string& o : x.exported.outputs)
            outputs += (outputs.empty() ? "" : "<br>") + HtmlEscape(o);
        std::string lines = "Outputs: " + (outputs.empty() ? std::string("-") : outputs) + "<br>Manifest: " +
                            HtmlEscape(x.exported.manifestPath.empty() ? "-" : x.exported.manifestPath);
        if (x.bManifestRead) {
            const ExportManifest& m = x.manifest;
            // The manifest's channel is zero-based and printed one-based.
            lines += "<br>Format " + HtmlEscape(m.format) + ", channel " + std::to_string(m.nChannel + 1) + ", " +
                     std::to_string(m.nFrames) + " frames, " + platform::FormatLocal(m.first.tTime) + " to " +
                     platform::FormatLocal(m.last.tTime) + " (recorded)";
            for (const ManifestFile& f : m.outputs)
                lines += "<br>" + HtmlEscape(fs::path(f.path).filename().string()) + ": " + Size(static_cast<int64_t>(f.size)) +
                         ", SHA-256 " + Hash(f.sha256);
            lines += "<br>Source payload SHA-256 " + Hash(m.payloadSha256);
            if (m.masks.empty())
                lines += "<br>Masks: none (the pictures are exported as recorded)";
            for (const ManifestMask& k : m.masks) {
                const auto rect = [](const PixelRect& r) {
                    return r.IsSet() ? std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" +
                                           std::to_string(r.h)
                                     : std::string("none");
                };
                // Each mask shows its rectangle as "x,y wxh", "everything but" when bOutside is
                // set, its fill (pixelate with its block size), its time span or the whole export,
                // and how many frames it hid.
                lines += "<br>Mask: " + std::string(k.bOutside ? "everything but " : "") + rect(k.rect) + " (applied " +
                         rect(k.applied) + "), " +
                         (k.fill == "pixelate" ? "pixelated in blocks of " + std::to_string(k.nBlockSize) : HtmlEscape(k.fill)) +
                         ", " + (k.bTimed ? platform::FormatLocal(k.tFrom) + " to " + platform::FormatLocal(k.tTo) : "the whole export") +
                         (k.path.empty() ? "" : ", following a path of " + std::to_string(k.path.size()) + " keys") + "; hid " +
                         std::to_string(k.nFrames) + " frames";
            }
            // Shown green only when the text begins "good", the form GatherCaseReport gives a good
            // signature.
            lines += "<br>Signature: " + Marked(x.signature, x.signature.rfind("good", 0) == 0);
        } else {
            lines += "<br>" + Marked("The manifest cannot be read: " + x.manifestWhy, false);
        }
        lines += "<br>Verification when it was made: " +
                 HtmlEscape(x.exported.verifyResult.empty() ? "none recorded" : x.exported.verifyResult);
        // Shown green only when the verifier's summary begins "verified".
        lines += "<br>Verification for this report: " + Marked(x.verifiedNow, x.verifiedNow.rfind("verified", 0) == 0);
        h.Para(lines);
    }

    h.Heading(2, "Notes (" + std::to_string(r.notes.size()) + ")");
    if (r.notes.empty())
        h.Para("The case holds no notes.");
    else {
        h.TableStart({"Time (UTC)", "Note"});
        for (const CaseNote& n : r.notes)
            h.Row({HtmlEscape(n.at), HtmlEscape(n.text)});
        h.TableEnd();
    }

    h.Heading(2, "Audit log (" + std::to_string(r.audit.size()) + " entries)");
    // The verdict from VerifyAudit decides the colour, and the count shown is the number of
    // entries it checked.
    h.Para(r.auditVerdict.bOk
               ? Marked("The chain of the log is whole: every entry matches its SHA-256 and links to the one before it (" +
                            std::to_string(r.auditVerdict.nEntries) + " entries checked).",
                        true)
               : Marked("The chain of the log is BROKEN: " + r.auditVerdict.why, false));
    h.TableStart({"#", "Time (UTC)", "User", "Action, details and the entry's SHA-256"});
    // Each entry's details are printed as stored, escaped, in the monospace details style, which
    // breaks anywhere so that long JSON wraps.
    for (const AuditEntry& e : r.audit)
        h.Row({std::to_string(e.nSeq), HtmlEscape(e.time), HtmlEscape(e.user),
               HtmlEscape(e.action) + "<br><span class=\"details\">" + HtmlEscape(e.details) + "</span><br>" +
                   Hash(e.hash)});
    h.TableEnd();
    h.Add("</body>\n</html>\n");
    return h.text;
}
