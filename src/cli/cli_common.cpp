/*
 * Gives the subcommands their shared steps: turning case answers and bad arguments into exit
 * codes, drawing a progress bar, and turning the positional paths plus --recorder into one opened
 * CRecordFile. OpenRecordingSource is the main path. A single plain file goes straight to
 * OpenRecording. A case, or several files and folders, first becomes a list of SourceRecorder
 * entries; one is picked, and its file pairs' indexes are joined into one recording. RecordInCase
 * and LoadSourceBookmarks each reopen the case named in the SourceInCase that OpenRecordingSource
 * filled, so neither depends on the other having run.
 */
#include "cli/cli_common.h"

#include "app/texts.h"
#include "case/case.h"
#include "case/case_bookmarks.h"
#include "case/case_sources.h"
#include "cli/cli_options.h"
#include "platform/localtime.h"
#include "store/record_file.h"
#include "store/recorder_clock.h"
#include "store/recorder_groups.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

int UsageError(FILE* err, const std::string& why, const char* usage)
{
    // An empty why prints only the usage text, for callers that have already said what went wrong.
    if (!why.empty())
        std::fprintf(err, "quorvin-cli: %s\n", why.c_str());
    std::fputs(usage, err);
    return kExitUsage;
}

int ExitForCase(const CaseResult& r)
{
    switch (r.failure) {
    case CaseFailure::None:
        return kExitOk;
    case CaseFailure::CannotOpen:
    case CaseFailure::NotACase:
    case CaseFailure::Newer:
    case CaseFailure::Damaged:
        return kExitOpen;
    case CaseFailure::Refused:
        return kExitUsage;
    // Any CaseFailure value not named above falls to kExitUnchangeable.
    default:
        return kExitUnchangeable;
    }
}

bool OpenRecording(CRecordFile& rec, const std::string& path, FILE* err)
{
    if (rec.Open(path.c_str()))
        return true;
    const int code = rec.m_nStatus;
    // Only statuses 1 to 8 have a text, at 63 + status; any other status prints "cannot be opened"
    // and still shows its code.
    const char* text = (code >= 1 && code <= 8) ? get_text(63 + code) : nullptr;
    // The file's own reason, when it gives one, goes inside the parentheses before the code, as
    // "(reason; code N)".
    const std::string why = rec.GetOpenFailure().empty() ? "" : rec.GetOpenFailure() + "; ";
    std::fprintf(err, "quorvin-cli: %s: %s (%scode %d)\n", path.c_str(), text ? text : "cannot be opened", why.c_str(),
                 code);
    return false;
}

void DrawProgress(FILE* err, int64_t done, int64_t total, const char* unit)
{
    constexpr int kBarWidth = 30;
    // Example: done 4 of total 10 gives permille 400, so 12 of the 30 cells are filled and " 40%"
    // is shown. A total of 0 or less shows a full bar, and a done beyond total is held at 1000.
    const int permille = total > 0 ? static_cast<int>(std::min<int64_t>(1000, done * 1000 / total)) : 1000;
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i)
        bar[i] = i < permille * kBarWidth / 1000 ? '#' : '.';
    bar[kBarWidth] = '\0';
    // The leading \r returns to the start of the line, so each call overwrites the last bar; the
    // caller ends the line.
    std::fprintf(err, "\r[%s] %3d%% ", bar, permille / 10);
    if (unit)
        std::fprintf(err, " %lld of %lld %s ", static_cast<long long>(done), static_cast<long long>(total), unit);
    std::fflush(err);
}

void DeclareRecordingSource(CommandLine& line, RecordingSource& source)
{
    // One or more paths with no upper limit; giving none reports "no recording given".
    line.Positionals(source.paths, 1, SIZE_MAX, "no recording given", "", false);
    line.Text("--recorder", source.recorder, "--recorder needs a recorder's number, name or identifier");
}

namespace {

// A recorder the command may read: its name for people, and its data files.
struct SourceRecorder {
    std::string name;           // "Gate", "Recorder 2"
    int64_t nOffsetMs = 0;      // a case's recorder's clock offset
    // Compared exactly with the --recorder text when a recorder is picked.
    std::string identifierHex;
    std::vector<std::string> dataFiles;
    // The data files' indexes when grouping them built them already (files and folders; a case's
    // recordings are opened only once picked).
    std::vector<std::shared_ptr<const CRecordIndex>> parts;
    int64_t nCaseRecorder = 0;  // its id in the case (0: no case)
};

// A case: a case file, or a case on a PostgreSQL server (postgresql://...).
bool IsCaseFile(const std::string& path)
{
    const std::string ext = std::filesystem::path(path).extension().string();
    // Only these two spellings of the extension count; any other spelling is treated as a data
    // file or folder.
    return ext == ".qvcase" || ext == ".QVCASE" || IsServerCaseLocator(path);
}

// The recorders of a case with the recordings that may be read; false after saying why.
bool CaseRecorders(const std::string& path, std::vector<SourceRecorder>& out, FILE* err)
{
    std::unique_ptr<CCase> c;
    CaseResult r = CCase::Open(path, c);
    std::vector<CaseRecorderFiles> recorders;
    // ReadCaseRecorderFiles runs only on a case that opened; a failure of either step prints its
    // why, and out is left unchanged.
    if (r)
        r = ReadCaseRecorderFiles(*c, recorders);
    if (!r) {
        std::fprintf(err, "%s%s\n", kCliPrefix, r.why.c_str());
        return false;
    }
    for (const CaseRecorderFiles& recorder : recorders) {
        // Recordings that were left out do not stop the command: each is named, with whether
        // relink can find it or the case must accept it first.
        for (const CaseRecorderFiles::LeftOut& left : recorder.leftOut)
            std::fprintf(err, "%s%s: %s, left out (%s)\n", kCliPrefix, left.recording.absPath.c_str(), left.why.c_str(),
                         left.bMissing ? "quorvin-cli case relink finds it again" : "the case must accept it first");
        // parts stays empty, because a case's recordings are opened only after a recorder has been
        // picked in OpenRecordingSource.
        out.push_back(SourceRecorder{recorder.recorder.name, recorder.recorder.nOffsetMs,
                                     recorder.recorder.identifierHex, recorder.dataFiles, {}, recorder.recorder.nId});
    }
    return true;
}

// Says each file that could not be opened, as OpenRecording says it; true when there was none.
bool SayOpenFailures(const RecorderGroups& groups, FILE* err)
{
    for (const RecordingOpenFailure& f : groups.failures) {
        // Uses the same status-to-text mapping and message form as OpenRecording, with kCliPrefix
        // in front.
        const char* text = (f.nStatus >= 1 && f.nStatus <= 8) ? get_text(63 + f.nStatus) : nullptr;
        std::fprintf(err, "%s%s: %s (%scode %d)\n", kCliPrefix, f.path.c_str(), text ? text : "cannot be opened",
                     f.why.empty() ? "" : (f.why + "; ").c_str(), f.nStatus);
    }
    return groups.failures.empty();
}

// The number --recorder takes for recorders[k]: a case's recorder's number as case info lists it (which
// stays its own when another recorder is merged away), else its place in the list from 1.
std::string RecorderNumber(const std::vector<SourceRecorder>& recorders, size_t k)
{
    // Example: a case recorder with id 7 is "7" wherever it sits in the list, while recorders
    // found from files have nCaseRecorder 0 and are numbered 1, 2, 3 in list order.
    return std::to_string(recorders[k].nCaseRecorder != 0 ? recorders[k].nCaseRecorder : static_cast<int64_t>(k + 1));
}

std::string ListRecorders(const std::vector<SourceRecorder>& recorders)
{
    std::string list;
    for (size_t k = 0; k < recorders.size(); ++k) {
        // Example line: "  2  Gate (4 file pairs: f1, f2, f3, ...)". At most three file names are
        // shown, and any more become "...".
        list += "  " + RecorderNumber(recorders, k) + "  " + recorders[k].name + " (" + std::to_string(recorders[k].dataFiles.size()) +
                (recorders[k].dataFiles.size() == 1 ? " file pair" : " file pairs");
        for (size_t i = 0; i < recorders[k].dataFiles.size() && i < 3; ++i)
            list += (i ? ", " : ": ") + std::filesystem::path(recorders[k].dataFiles[i]).filename().string();
        list += recorders[k].dataFiles.size() > 3 ? ", ...)\n" : ")\n";
    }
    return list;
}

}  // namespace

int OpenRecordingSource(CRecordFile& rec, const RecordingSource& source, FILE* err, RecorderClock* pClock,
                        SourceInCase* pInCase)
{
    // Both outputs are reset first, so every early return leaves them at their defaults; they are
    // filled only once the recording is open.
    if (pClock)
        *pClock = RecorderClock{};
    if (pInCase)
        *pInCase = SourceInCase{};
    std::error_code ec;
    // A folder, a case, several paths or a --recorder choice all take the grouping path below.
    // is_directory reports errors through ec, so a path that cannot be checked counts as a plain
    // file and OpenRecording then reports it.
    const bool bOnePlainFile = source.paths.size() == 1 && !IsCaseFile(source.First()) &&
                               !std::filesystem::is_directory(source.First(), ec);
    if (bOnePlainFile && source.recorder.empty())
        return OpenRecording(rec, source.First(), err) ? kExitOk : kExitOpen;

    // The recorders: of the case, or of the data files found.
    std::vector<SourceRecorder> recorders;
    // A case is only accepted as the sole path; mixed with other paths it is refused below as a
    // usage error.
    if (source.paths.size() == 1 && IsCaseFile(source.First())) {
        if (!CaseRecorders(source.First(), recorders, err))
            return kExitOpen;
    } else {
        for (const std::string& p : source.paths)
            if (IsCaseFile(p)) {
                std::fprintf(err, "%sa case file is read alone: %s\n", kCliPrefix, p.c_str());
                return kExitUsage;
            }
        std::vector<std::string> notFound;
        const std::vector<std::string> files = FindDataFiles(source.paths, notFound);
        // Every path that yields no data file is named before the command fails, not only the
        // first.
        for (const std::string& p : notFound)
            std::fprintf(err, "%s%s: no recording found\n", kCliPrefix, p.c_str());
        if (!notFound.empty())
            return kExitOpen;
        // Grouped by identifier, each file opened once here and again below as one recording's part.
        const RecorderGroups groups = OpenRecorderGroups(files);
        // One file that fails to open stops the command, even when the rest of its group opened.
        if (!SayOpenFailures(groups, err))
            return kExitOpen;
        for (const RecorderGroup& g : groups.recorders) {
            // Recorders grouped from files have no clock offset and no case id. Their identifier
            // text serves as the name, and the indexes already built are kept in parts so they are
            // not opened again.
            SourceRecorder s{g.identifierText, 0, g.identifierHex, {}, g.parts};
            for (const auto& part : g.parts)
                s.dataFiles.push_back(part->GetDataPath());
            recorders.push_back(std::move(s));
        }
    }
    if (recorders.empty()) {
        std::fprintf(err, "%s%s holds no recorder\n", kCliPrefix, source.First().c_str());
        return kExitOpen;
    }

    // With a single recorder and no --recorder, index 0 is taken.
    size_t chosen = 0;
    if (!source.recorder.empty()) {
        // chosen starts at size() to mean none found. The loop stops at the first recorder
        // matching by number, "#" plus number, name or identifier, so a text that matches two
        // recorders picks the earlier one.
        chosen = recorders.size();
        for (size_t k = 0; k < recorders.size() && chosen == recorders.size(); ++k)
            if (source.recorder == RecorderNumber(recorders, k) || source.recorder == "#" + RecorderNumber(recorders, k) ||
                source.recorder == recorders[k].name || source.recorder == recorders[k].identifierHex)
                chosen = k;
        if (chosen == recorders.size()) {
            std::fprintf(err, "%sno recorder %s; the recordings come from:\n%s", kCliPrefix, source.recorder.c_str(),
                         ListRecorders(recorders).c_str());
            return kExitUsage;
        }
    } else if (recorders.size() > 1) {
        std::fprintf(err, "%sthe recordings come from %zu recorders; pick one with --recorder (its number, name or "
                          "identifier):\n%s",
                     kCliPrefix, recorders.size(), ListRecorders(recorders).c_str());
        return kExitUsage;
    }
    const SourceRecorder& recorder = recorders[chosen];
    // A case recorder whose recordings were all left out reaches this point with no data files.
    if (recorder.dataFiles.empty()) {
        std::fprintf(err, "%srecorder %s has no recording that can be read\n", kCliPrefix, recorder.name.c_str());
        return kExitOpen;
    }
    // The picked recorder's indexes: those the grouping built, or a case's recordings opened now.
    std::vector<std::shared_ptr<const CRecordIndex>> parts = recorder.parts;
    if (parts.empty()) {
        // Only case recorders reach here with empty parts; their files may form several groups,
        // and all the parts are merged for the join.
        const RecorderGroups opened = OpenRecorderGroups(recorder.dataFiles);
        if (!SayOpenFailures(opened, err))
            return kExitOpen;
        for (const RecorderGroup& g : opened.recorders)
            parts.insert(parts.end(), g.parts.begin(), g.parts.end());
    }
    std::string why;
    // A single part is used as it is. Several are joined, and a failed join gives a null index
    // with why set.
    const std::shared_ptr<const CRecordIndex> index = parts.size() == 1 ? parts[0] : CRecordIndex::Join(parts, why);
    if (!index || !rec.OpenIndex(index)) {
        // A null index means the join failed. It is reported as RECORD_HEADERS_DIFFER, because rec
        // has no status of its own for that failure.
        const int code = index ? rec.m_nStatus : RECORD_HEADERS_DIFFER;
        std::fprintf(err, "%srecorder %s: %s (%scode %d)\n", kCliPrefix, recorder.name.c_str(), get_text(63 + code),
                     why.empty() ? "" : (why + "; ").c_str(), code);
        return kExitOpen;
    }
    if (pClock)
        *pClock = RecorderClock{recorder.name, recorder.nOffsetMs};
    // pInCase stays empty for recorders from files, so later case steps do nothing.
    if (pInCase && recorder.nCaseRecorder != 0)
        *pInCase = SourceInCase{source.First(), recorder.nCaseRecorder};
    if (recorder.nOffsetMs != 0)
        std::fprintf(err, "%srecorder %s: clock offset %s; times are corrected by it\n", kCliPrefix,
                     recorder.name.c_str(), FormatClockOffset(recorder.nOffsetMs).c_str());
    const auto& conflicts = rec.GetIndex()->GetConflicts();
    if (!conflicts.empty()) {
        // Only the first conflict's entry is described, with its channel counted from 1, next to
        // the total count.
        const IndexEntry& e = rec.GetEntries()[conflicts.front().nFirst];
        std::fprintf(err,
                     "%s%zu moments are held by two file pairs with different frames; both are kept (the first: "
                     "channel %d at %s)\n",
                     kCliPrefix, conflicts.size(), e.byChannel + 1,
                     FormatRecordedAndCorrected(e.tTime, RecorderClock{recorder.name, recorder.nOffsetMs}).c_str());
    }
    return kExitOk;
}

bool RecordInCase(const SourceInCase& inCase, const char* what, const std::function<CaseResult(CCase&)>& record,
                  FILE* err)
{
    // A plain recording has nothing to record, so the result is true and callers carry on.
    if (!inCase.IsCase())
        return true;
    std::unique_ptr<CCase> c;
    // The case is opened anew for each call. record runs only on a case that opened, and its
    // failure is printed and returned as false.
    CaseResult r = CCase::Open(inCase.casePath, c);
    if (r)
        r = record(*c);
    if (!r)
        std::fprintf(err, "%sthe case does not record the %s: %s\n", kCliPrefix, what, r.why.c_str());
    return r.Ok();
}

bool LoadSourceBookmarks(const CRecordFile& rec, const SourceInCase& inCase, CBookmarks& marks, std::string* pWhy)
{
    // Without a case, the bookmarks come from the recording's own file.
    if (!inCase.IsCase())
        return marks.Load(rec, pWhy);
    std::unique_ptr<CCase> c;
    CaseResult r = CCase::Open(inCase.casePath, c);
    if (r)
        r = CCaseBookmarks(*c, inCase.nRecorder).Load(marks);
    if (!r && pWhy)
        *pWhy = r.why;
    return r.Ok();
}
