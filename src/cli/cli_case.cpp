/*
 * Runs the case subcommands: RunCase finds argv[2] in a command table and sends report and package
 * to RunCaseReport. For the other commands it lets the entry declare its options into a CaseArgs,
 * then runs new with no case open and every other command on a CCase opened by OpenCase. The
 * command functions share a few helpers. PickRecorder and PickRecording (built on NumberOf) turn
 * what was typed into a recorder or recording the case holds. Failed turns a failed CaseResult
 * into a message on err and an exit code. Info and accept call CheckCaseFiles first, so the states
 * they print or act on take account of files changed on disk.
 */
#include "cli/cli_case.h"
#include "cli/cli_common.h"
#include "cli/cli_report.h"
#include "cli/cli_options.h"
#include "cli/cli_values.h"
#include "store/recorder_clock.h"

#include "case/case.h"
#include "case/case_bookmarks.h"
#include "search/bookmarks.h"
#include "store/record_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Printed after the message of every usage error in this file, including an unknown recorder or
// recording.
const char kCaseUsage[] =
    "usage:\n"
    "  quorvin-cli case new CASE [--title T]\n"
    "  quorvin-cli case add CASE FILE.vok|DIR...\n"
    "  quorvin-cli case info CASE [--json]\n"
    "  quorvin-cli case offset CASE RECORDER SECONDS\n"
    "  quorvin-cli case audit CASE [--verify] [--json]\n"
    "  quorvin-cli case relink CASE OLD NEW\n"
    "  quorvin-cli case recorder CASE RECORDER --name NAME\n"
    "  quorvin-cli case merge CASE FROM INTO\n"
    "  quorvin-cli case split CASE RECORDING [--name NAME]\n"
    "  quorvin-cli case accept CASE RECORDING\n"
    "  quorvin-cli case note CASE TEXT\n"
    "  quorvin-cli case report CASE --out DIR [--paper a4|letter] [--yes]\n"
    "  quorvin-cli case package CASE --out DIR [--paper a4|letter]\n"
    "CASE: a case file NAME.qvcase, or a case in a PostgreSQL database: postgresql://USER@HOST/DATABASE\n"
    "(the password from PGPASSWORD or ~/.pgpass). RECORDER, FROM, INTO: a recorder's number as info\n"
    "lists it (#N or N) or its name. RECORDING: a recording's number as info lists it (#N or N), or its\n"
    "data file as the case keeps it or where it is now.\n";

// A recorder's clock may be off by up to a leap year either way.
constexpr int kMostOffsetSeconds = 366 * 86400;

// Exit codes returned only by case commands; the shared ones (kExitOk, kExitUsage, kExitOpen,
// kExitOutput) are used next to them.
enum CaseExit : int {
    kExitDiffers = 9,       // relink: NEW is not the recording at OLD
    kExitAuditBroken = 11,  // the audit log's chain is broken
};

using Json = nlohmann::ordered_json;

// Filled by one Declare function while the command line is parsed. Every declaration asks for at
// least one positional, so files[0] is always the case locator after a successful parse; files[1]
// and files[2] are the command's own positionals.
struct CaseArgs {
    std::vector<std::string> files;  // the case file, then what the command takes
    std::string title;
    std::string name;  // recorder, split: --name
    bool json = false;
    bool verify = false;
};

// One line (indent -1), non-ASCII written as UTF-8 rather than escaped, and invalid UTF-8 replaced
// instead of making dump throw, so a bad byte in a path or note cannot abort the output.
std::string DumpJson(const Json& doc)
{
    return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ExitForCase picks the exit code from the kind of failure in r, so every caller of Failed maps
// failures the same way.
int Failed(const CaseResult& r, FILE* err)
{
    std::fprintf(err, "%s%s\n", kCliPrefix, r.why.c_str());
    return ExitForCase(r);
}

// "#N" or "N": the number N; else nothing.
std::optional<int64_t> NumberOf(const std::string& text)
{
    // A leading '#' is skipped. Empty text, a lone "#", a sign, any non-digit, or more than 18
    // digits gives nothing. The 18-digit cap keeps std::stoll below the int64 limit. Example:
    // "#12" gives 12, "12" gives 12, "-3" and "1a" give nothing.
    const size_t from = !text.empty() && text[0] == '#' ? 1 : 0;
    if (text.size() == from || text.size() - from > 18 ||
        text.find_first_not_of("0123456789", from) != std::string::npos)
        return std::nullopt;
    return std::stoll(text.substr(from));
}

// The recorder wanted names, its number as info lists it ("#2" or "2") or its name, into found; else
// the exit code after saying why (an unknown recorder: the usage).
int PickRecorder(CCase& c, const std::string& wanted, CaseRecorder& found, FILE* err)
{
    std::vector<CaseRecorder> recorders;
    const CaseResult listed = c.GetRecorders(recorders);
    if (!listed)
        return Failed(listed, err);
    // Computed once, so text that is not a number can still match by name below.
    const std::optional<int64_t> number = NumberOf(wanted);
    for (const CaseRecorder& r : recorders) {
        // The first recorder in the listed order that matches by name or by number wins. A
        // recorder named "2" that comes before recorder #2 is therefore the one picked for "2".
        if (r.name == wanted || (number && r.nId == *number)) {
            found = r;
            return kExitOk;
        }
    }
    return UsageError(err, "the case has no recorder " + wanted + " (its number as info lists it, or its name)",
                      kCaseUsage);
}

// The recording wanted names, its number as info lists it ("#3" or "3") or its data file (as the case
// keeps it or where it is now), into found; else the exit code after saying why (an unknown recording:
// the usage).
int PickRecording(CCase& c, const std::string& wanted, CaseRecording& found, FILE* err)
{
    // Text made only of digits (with or without '#') is looked up as an id only and never as a
    // file path; any other text goes to FindRecordingAt.
    if (const std::optional<int64_t> number = NumberOf(wanted)) {
        std::vector<CaseRecording> recordings;
        const CaseResult listed = c.GetRecordings(recordings);
        if (!listed)
            return Failed(listed, err);
        for (const CaseRecording& r : recordings) {
            if (r.nId == *number) {
                found = r;
                return kExitOk;
            }
        }
    } else {
        const CaseResult at = c.FindRecordingAt(wanted, found);
        if (at)
            return kExitOk;
        // A Refused answer from FindRecordingAt means no recording is at that path and falls
        // through to the usage error; any other failure is reported as the case's own failure.
        if (at.failure != CaseFailure::Refused)
            return Failed(at, err);
    }
    return UsageError(err,
                      "the case has no recording " + wanted + " (its number as info lists it, or its data file)",
                      kCaseUsage);
}

// Compares the files with what the case keeps and records what changed (not in a read-only case,
// which shows what it kept), saying on err what was found.
void CheckCaseFiles(CCase& c, FILE* err)
{
    std::vector<FileCheck> found;
    // A read-only case is not passed to CheckFiles, so nothing is recorded in it and found stays
    // empty.
    const CaseResult checked = c.IsReadOnly() ? CaseResult{} : c.CheckFiles(found);
    if (!checked)
        std::fprintf(err, "%s%s\n", kCliPrefix, checked.why.c_str());
    // One line per file whose state the check settled, with the recording's id, the state it is in
    // after the check and the reason.
    for (const FileCheck& f : found)
        std::fprintf(err, "%srecording %" PRId64 ": %s: %s\n", kCliPrefix, f.nRecording, RecordingStateName(f.after),
                     f.why.c_str());
}

// Opens the case; says so on err when it is read-only.
bool OpenCase(const std::string& path, std::unique_ptr<CCase>& c, FILE* err, int& exit)
{
    // exit is written only when the open fails, and callers read it only when false is returned. A
    // read-only case is still opened and returned; only a note goes to err.
    const CaseResult r = CCase::Open(path, c);
    if (!r) {
        exit = Failed(r, err);
        return false;
    }
    if (c->IsReadOnly())
        std::fprintf(err, "%s%s: read-only (%s): nothing in it can be changed\n", kCliPrefix, c->GetName().c_str(),
                     IsServerCaseLocator(path) ? "the server or this role allows no changes" : "the file cannot be written");
    return true;
}

// Zero-based channel to its display name: 0 gives "C01", 15 gives "C16".
std::string ChannelName(int c)
{
    char text[16];
    std::snprintf(text, sizeof text, "C%02d", c + 1);
    return text;
}

// What a recording holds: its channels (zero-based) and recorded days; false with why when it cannot be
// opened.
bool ChannelsAndDays(const std::string& path, std::vector<int>& channels, std::set<std::string>& days, std::string& why)
{
    // Opens the data file directly, apart from the case. It appends to channels and days without
    // clearing them, so callers pass empty ones. m_nStatus supplies the code in the reason when
    // the open fails.
    CRecordFile rec;
    if (!rec.Open(path.c_str())) {
        why = "cannot be opened (code " + std::to_string(rec.m_nStatus) + ")";
        return false;
    }
    // Channels with no frames are left out of both channels and days.
    for (int c = 0; c < kRecordChannels; ++c) {
        if (rec.GetFrameCount(c) == 0)
            continue;
        channels.push_back(c);
        // Each channel's recorded days form a linked list. Days from all channels go into one set,
        // so a day recorded on several channels appears once, and the zero-padded text sorts by
        // date.
        for (const DayRecord* d = rec.GetDays(c); d; d = d->pNext) {
            char date[16];
            std::snprintf(date, sizeof date, "%04u-%02u-%02u", d->wYear, d->byMonth, d->byDay);
            days.insert(date);
        }
    }
    return true;
}

// Exactly one positional, the case; used by every command that takes nothing else.
void DeclareOne(CommandLine& line, CaseArgs& a)
{
    line.Positionals(a.files, 1, 1, "no case file given", "more than one case file given");
}

void DeclareNew(CommandLine& line, CaseArgs& a)
{
    DeclareOne(line, a);
    line.Text("--title", a.title, "--title needs a text");
}

void DeclareAdd(CommandLine& line, CaseArgs& a)
{
    // No upper limit, so the too-many message can never be shown and is left empty.
    line.Positionals(a.files, 2, SIZE_MAX, "add needs the case file and at least one recording or folder", "");
}

void DeclareInfo(CommandLine& line, CaseArgs& a)
{
    DeclareOne(line, a);
    line.Flag("--json", a.json);
}

void DeclareOffset(CommandLine& line, CaseArgs& a)
{
    line.Positionals(a.files, 3, 3, "offset needs the case file, the recorder and the seconds",
                     "offset takes the case file, the recorder and the seconds, nothing more");
}

void DeclareAudit(CommandLine& line, CaseArgs& a)
{
    DeclareOne(line, a);
    line.Flag("--verify", a.verify);
    line.Flag("--json", a.json);
}

void DeclareRelink(CommandLine& line, CaseArgs& a)
{
    line.Positionals(a.files, 3, 3, "relink needs the case file, the old path and the new one",
                     "relink takes the case file, the old path and the new one, nothing more");
}

void DeclareRecorder(CommandLine& line, CaseArgs& a)
{
    line.Positionals(a.files, 2, 2, "recorder needs the case file and the recorder",
                     "recorder takes the case file and the recorder, nothing more");
    // Require makes --name mandatory here, while split declares the same option as optional.
    line.Require(line.Text("--name", a.name, "--name needs a name"), "recorder needs --name NAME, its new name");
}

void DeclareMerge(CommandLine& line, CaseArgs& a)
{
    line.Positionals(a.files, 3, 3, "merge needs the case file, the recorder merged and the one it goes into",
                     "merge takes the case file and two recorders, nothing more");
}

void DeclareSplit(CommandLine& line, CaseArgs& a)
{
    line.Positionals(a.files, 2, 2, "split needs the case file and the recording",
                     "split takes the case file and one recording, nothing more");
    line.Text("--name", a.name, "--name needs a name");
}

void DeclareAccept(CommandLine& line, CaseArgs& a)
{
    line.Positionals(a.files, 2, 2, "accept needs the case file and the recording",
                     "accept takes the case file and one recording, nothing more");
}

void DeclareNote(CommandLine& line, CaseArgs& a)
{
    line.Positionals(a.files, 2, 2, "note needs the case file and the text",
                     "note takes the case file and one text (in quotes), nothing more");
}

// The only command run with no case open. Any failure of Create gives kExitOutput, whatever its
// kind, after printing the reason.
int New(const CaseArgs& a, FILE* out, FILE* err)
{
    std::unique_ptr<CCase> c;
    const CaseResult r = CCase::Create(a.files[0], a.title, c);
    if (!r) {
        std::fprintf(err, "%s%s\n", kCliPrefix, r.why.c_str());
        return kExitOutput;
    }
    std::fprintf(out, "made %s\n", c->GetName().c_str());
    return kExitOk;
}

// Adds the paths, then lists recorders and recordings to name the recorder of each added
// recording, prints each outcome, reports an overall failure only after that, and finally hashes
// what is pending. The result is kExitOk or kExitOpen, unless a later step fails.
int Add(const CaseArgs& a, CCase& c, FILE* out, FILE* err)
{
    int exit = kExitOk;
    std::vector<CaseRecorder> recorders;
    std::vector<AddOutcome> outcomes;
    // Every positional after the case file: files, or folders that AddPaths searches.
    const CaseResult added = c.AddPaths({a.files.begin() + 1, a.files.end()}, outcomes);
    // The listing runs even when AddPaths failed, so recordings added before the failure are still
    // printed with their recorder.
    CaseResult listed = c.GetRecorders(recorders);
    std::vector<CaseRecording> recordings;
    if (listed)
        listed = c.GetRecordings(recordings);
    for (const AddOutcome& o : outcomes) {
        if (!o.bAdded) {
            std::fprintf(err, "%s%s\n", kCliPrefix, o.why.c_str());
            // Only the first outcome that is neither added nor bKnown sets kExitOpen. A bKnown
            // outcome that was not added prints its reason but leaves the exit code at 0.
            if (!o.bKnown && exit == kExitOk)
                exit = kExitOpen;
            continue;
        }
        // Stays empty when either list lacks the recording or its recorder (for example when
        // listing failed), which prints "()".
        std::string recorder;
        for (const CaseRecording& r : recordings)
            for (const CaseRecorder& each : recorders)
                if (r.nId == o.nRecording && each.nId == r.nRecorder)
                    recorder = each.name;
        std::fprintf(out, "added %s (%s)\n", o.path.c_str(), recorder.c_str());
        // An added recording can still carry a remark; it goes to err without changing the exit
        // code.
        if (!o.why.empty())
            std::fprintf(err, "%s%s: %s\n", kCliPrefix, o.path.c_str(), o.why.c_str());
    }
    // Checked after the loop so every outcome is printed before the overall failure ends the
    // command.
    if (!added)
        return Failed(added, err);
    if (!listed)
        return Failed(listed, err);

    // Hashing: a bar on a terminal, redrawn as the bytes go by.
    const bool bShowProgress = isatty(fileno(err)) != 0;
    int nHashed = 0;
    // HashPending reports bytes done and total through the callback and the number of recordings
    // hashed through nHashed. The bar is drawn only when err is a terminal, so redirected output
    // gets no control characters.
    const CaseResult hashed = c.HashPending(
        [&](uint64_t done, uint64_t total) {
            if (bShowProgress)
                DrawProgress(err, static_cast<int64_t>(done), static_cast<int64_t>(total), nullptr);
        },
        nullptr, &nHashed);
    // Ends the bar's line so later messages on err start on a new line.
    if (bShowProgress)
        std::fputc('\n', err);
    if (!hashed)
        return Failed(hashed, err);
    // Returns exit rather than kExitOk, so an unreadable path given to add still shows in the exit
    // code after a successful hash.
    std::fprintf(out, "hashed %d recording%s\n", nHashed, nHashed == 1 ? "" : "s");
    return exit;
}

// Each list is read only while the previous read succeeded, and the first failure ends the command
// before anything is printed. Every recording not marked Missing has its data file opened to list
// channels and days, so info reads every data file of the case.
int Info(const CaseArgs& a, CCase& c, FILE* out, FILE* err)
{
    // The files compared with what the case keeps first, and what changed recorded.
    CheckCaseFiles(c, err);
    CaseInfo info;
    std::vector<CaseRecorder> recorders;
    std::vector<CaseRecording> recordings;
    std::vector<AuditEntry> audit;
    std::vector<CaseExport> exports;
    std::vector<CCase::NoteBy> notes;
    // r is reassigned step by step; GetInfo failing skips all the later reads.
    CaseResult r = c.GetInfo(info);
    if (r)
        r = c.GetRecorders(recorders);
    if (r)
        r = c.GetRecordings(recordings);
    if (r)
        r = c.GetAudit(audit);
    if (r)
        r = c.GetExports(exports);
    if (r)
        r = c.GetNotesBy(notes);
    if (!r)
        return Failed(r, err);

    // Filled only with --json; the text output prints each recorder as it goes instead.
    Json jsonRecorders = Json::array();
    if (!a.json) {
        std::fprintf(out, "Case        %s\n", info.title.c_str());
        std::fprintf(out, "%s%s%s\n", IsServerCaseLocator(a.files[0]) ? "Database    " : "File        ",
                     c.GetName().c_str(), c.IsReadOnly() ? " (read-only)" : "");
        std::fprintf(out, "Created     %s\n", info.created.c_str());
        std::fprintf(out, "Audit log   %zu entr%s\n", audit.size(), audit.size() == 1 ? "y" : "ies");
    }
    for (const CaseRecorder& recorder : recorders) {
        if (!a.json)
            std::fprintf(out, "\n#%" PRId64 "  %s  offset %s  identifier %s\n", recorder.nId, recorder.name.c_str(),
                         FormatClockOffset(recorder.nOffsetMs).c_str(), recorder.identifierHex.c_str());
        Json jsonRecordings = Json::array();
        for (const CaseRecording& rec : recordings) {
            if (rec.nRecorder != recorder.nId)
                continue;
            std::vector<int> channels;
            std::set<std::string> days;
            std::string why;
            // A Missing recording is never opened. Its reason becomes "missing", and any other
            // unreadable file keeps the reason ChannelsAndDays gave.
            const bool bRead = rec.state != RecordingState::Missing &&
                               ChannelsAndDays(c.DataPathOf(rec), channels, days, why);
            if (rec.state == RecordingState::Missing)
                why = "missing";
            std::string channelText, dayText;
            Json jsonChannels = Json::array();
            for (int ch : channels) {
                channelText += (channelText.empty() ? "" : ",") + ChannelName(ch);
                // JSON channels are one-based numbers (channel 0 as 1), matching the text names
                // such as C01.
                jsonChannels.push_back(ch + 1);
            }
            for (const std::string& day : days)
                dayText += (dayText.empty() ? "" : " ") + day;
            // With --json, each recording goes into its recorder's array and none of the text
            // lines below are printed. unread is null for a recording that was read and holds the
            // reason otherwise.
            if (a.json) {
                jsonRecordings.push_back(Json{{"id", rec.nId},
                                              {"path", rec.path},
                                              {"abs_path", rec.absPath},
                                              {"index_path", rec.indexPath},
                                              {"pairing", rec.nPairing},
                                              {"version", rec.nVersion},
                                              {"state", RecordingStateName(rec.state)},
                                              {"data_size", rec.nDataSize},
                                              {"index_size", rec.nIndexSize},
                                              {"data_sha256", rec.dataSha256},
                                              {"index_sha256", rec.indexSha256},
                                              {"channels", jsonChannels},
                                              {"days", days},
                                              {"unread", bRead ? Json(nullptr) : Json(why)}});
                continue;
            }
            std::fprintf(out, "  #%" PRId64 "  %s  pairing %d  version %d  %s\n", rec.nId, rec.path.c_str(),
                         rec.nPairing, rec.nVersion, RecordingStateName(rec.state));
            std::fprintf(out, "    data  %s  %" PRId64 " bytes\n",
                         rec.dataSha256.empty() ? "not hashed" : rec.dataSha256.c_str(), rec.nDataSize);
            std::fprintf(out, "    index %s  %" PRId64 " bytes\n",
                         rec.indexSha256.empty() ? "not hashed" : rec.indexSha256.c_str(), rec.nIndexSize);
            if (bRead)
                std::fprintf(out, "    channels %s  days %s\n", channelText.c_str(), dayText.c_str());
            else
                std::fprintf(out, "    %s\n", why.c_str());
        }
        // The recorder's object takes ownership of its recordings array, which is made fresh for
        // each recorder.
        if (a.json)
            jsonRecorders.push_back(Json{{"id", recorder.nId},
                                         {"name", recorder.name},
                                         {"offset_ms", recorder.nOffsetMs},
                                         {"identifier", recorder.identifierHex},
                                         {"recordings", std::move(jsonRecordings)}});
    }
    if (a.json) {
        Json jsonExports = Json::array();
        for (const CaseExport& e : exports)
            jsonExports.push_back(Json{{"id", e.nId},
                                       {"made", e.madeAt},
                                       {"outputs", e.outputs},
                                       {"manifest", e.manifestPath},
                                       {"verified", e.verifyResult.empty() ? Json(nullptr) : Json(e.verifyResult)}});
        Json jsonNotes = Json::array();
        for (const CCase::NoteBy& n : notes)
            jsonNotes.push_back(Json{{"id", n.note.nId}, {"at", n.note.at}, {"user", n.user}, {"text", n.note.text}});
        // The whole case as a single JSON line. Exports and notes are included here, and the
        // function returns before the text sections below.
        std::fprintf(out, "%s\n",
                     DumpJson(Json{{"title", info.title},
                                   {"created", info.created},
                                   {"file", c.GetName()},
                                   {"read_only", c.IsReadOnly()},
                                   {"schema", c.Store().GetSchemaVersion()},
                                   {"audit_entries", audit.size()},
                                   {"recorders", std::move(jsonRecorders)},
                                   {"exports", std::move(jsonExports)},
                                   {"notes", std::move(jsonNotes)}})
                         .c_str());
        return kExitOk;
    }
    // The heading appears only when there is at least one export; the same holds for notes.
    if (!exports.empty())
        std::fprintf(out, "\nExports\n");
    for (const CaseExport& e : exports) {
        std::fprintf(out, "  #%" PRId64 "  %s  %s\n", e.nId, e.madeAt.c_str(),
                     e.verifyResult.empty() ? "not verified" : e.verifyResult.c_str());
        for (const std::string& output : e.outputs)
            std::fprintf(out, "    output   %s\n", output.c_str());
        std::fprintf(out, "    manifest %s\n", e.manifestPath.c_str());
    }
    if (!notes.empty())
        std::fprintf(out, "\nNotes\n");
    for (const CCase::NoteBy& n : notes)
        std::fprintf(out, "  %s  %s  %s\n", n.note.at.c_str(), n.user.empty() ? "-" : n.user.c_str(),
                     n.note.text.c_str());
    return kExitOk;
}

// The offset is parsed before the recorder is looked up, so a bad offset is a usage error even if
// the recorder is unknown. The reason text is stored with the change.
int Offset(const CaseArgs& a, CCase& c, FILE* out, FILE* err)
{
    // Seconds become milliseconds, bounded by kMostOffsetSeconds either way.
    const std::optional<int64_t> ms = ParseOffsetMillis(a.files[2], kMostOffsetSeconds);
    if (!ms)
        return UsageError(err, "not a clock offset in seconds (for instance -12.345): " + a.files[2], kCaseUsage);
    CaseRecorder found;
    if (const int exit = PickRecorder(c, a.files[1], found, err); exit != kExitOk)
        return exit;
    const CaseResult set = c.SetOffset(found.nId, *ms, "typed on the command line");
    if (!set)
        return Failed(set, err);
    // found was read before SetOffset, so its nOffsetMs is the value before the change.
    std::fprintf(out, "%s: clock offset %s (was %s)\n", found.name.c_str(), FormatClockOffset(*ms).c_str(),
                 FormatClockOffset(found.nOffsetMs).c_str());
    return kExitOk;
}

// There are four outputs. --json gives the entries, plus a verified object with --verify. Text
// without --verify lists the entries. Text with --verify prints only a summary when the chain
// holds. A broken chain is reported on err with kExitAuditBroken in both text and JSON.
int Audit(const CaseArgs& a, CCase& c, FILE* out, FILE* err)
{
    std::vector<AuditEntry> entries;
    AuditVerdict verdict;
    CaseResult r = c.GetAudit(entries);
    // The chain is checked only with --verify; otherwise verdict stays default and is never read.
    if (r && a.verify)
        r = c.VerifyAudit(verdict);
    if (!r)
        return Failed(r, err);
    if (a.json) {
        Json list = Json::array();
        for (const AuditEntry& e : entries) {
            // Parsed without exceptions. Details that are not JSON give a discarded value and are
            // kept as the raw string, while valid JSON is nested as an object. Example:
            // {"path":"a"} nests; "moved a" stays a string.
            const Json details = Json::parse(e.details, nullptr, false);
            list.push_back(Json{{"seq", e.nSeq},
                                {"time", e.time},
                                {"user", e.user},
                                {"version", e.version},
                                {"action", e.action},
                                {"details", details.is_discarded() ? Json(e.details) : details},
                                {"prev_hash", e.prevHash},
                                {"hash", e.hash}});
        }
        Json doc{{"entries", std::move(list)}};
        // bad_entry is null when the chain holds, so it only names an entry when verification
        // failed.
        if (a.verify)
            doc["verified"] = Json{{"ok", verdict.bOk},
                                   {"entries", verdict.nEntries},
                                   {"bad_entry", verdict.bOk ? Json(nullptr) : Json(verdict.nBadEntry)},
                                   {"why", verdict.why}};
        std::fprintf(out, "%s\n", DumpJson(doc).c_str());
    } else if (!a.verify) {
        for (const AuditEntry& e : entries)
            std::fprintf(out, "%6" PRId64 "  %s  %s  %s  %s\n", e.nSeq, e.time.c_str(), e.user.c_str(),
                         e.action.c_str(), e.details.c_str());
    } else if (verdict.bOk) {
        std::fprintf(out, "the audit log is whole: %" PRId64 " entr%s, the last one's hash %s\n", verdict.nEntries,
                     verdict.nEntries == 1 ? "y" : "ies",
                     entries.empty() ? "-" : entries.back().hash.c_str());
    }
    // Reached after either output form, so JSON callers also get the error on err and the distinct
    // exit code.
    if (a.verify && !verdict.bOk) {
        std::fprintf(err, "%s%s: the audit log is broken: %s\n", kCliPrefix, c.GetName().c_str(), verdict.why.c_str());
        return kExitAuditBroken;
    }
    return kExitOk;
}

int Relink(const CaseArgs& a, CCase& c, FILE* out, FILE* err)
{
    const CaseResult r = c.Relink(a.files[1], a.files[2]);
    // Refused is taken as the new file not matching the old recording and gets kExitDiffers. This
    // is checked before !r, so it takes precedence over ExitForCase.
    if (r.failure == CaseFailure::Refused) {
        std::fprintf(err, "%s%s\n", kCliPrefix, r.why.c_str());
        return kExitDiffers;
    }
    if (!r)
        return Failed(r, err);
    std::fprintf(out, "relinked %s to %s\n", a.files[1].c_str(), a.files[2].c_str());
    return kExitOk;
}

int Recorder(const CaseArgs& a, CCase& c, FILE* out, FILE* err)
{
    CaseRecorder found;
    if (const int exit = PickRecorder(c, a.files[1], found, err); exit != kExitOk)
        return exit;
    const CaseResult renamed = c.RenameRecorder(found.nId, a.name);
    if (!renamed)
        return Failed(renamed, err);
    std::fprintf(out, "#%" PRId64 "  %s (was %s)\n", found.nId, a.name.c_str(), found.name.c_str());
    return kExitOk;
}

// Both recorders are resolved before anything changes, so an unknown name leaves the case as it
// was.
int Merge(const CaseArgs& a, CCase& c, FILE* out, FILE* err)
{
    CaseRecorder from, into;
    if (const int exit = PickRecorder(c, a.files[1], from, err); exit != kExitOk)
        return exit;
    if (const int exit = PickRecorder(c, a.files[2], into, err); exit != kExitOk)
        return exit;
    // Recordings are listed before the merge, so the count below shows how many belonged to FROM
    // before they were moved.
    std::vector<CaseRecording> recordings;
    CaseResult r = c.GetRecordings(recordings);
    if (r)
        r = c.MergeRecorders(from.nId, into.nId);
    if (!r)
        return Failed(r, err);
    // Example: FROM held recordings #4 and #7, so n is 2 and the message says "2 recordings
    // moved".
    const auto n = std::count_if(recordings.begin(), recordings.end(),
                                 [&](const CaseRecording& rec) { return rec.nRecorder == from.nId; });
    std::fprintf(out, "%s (#%" PRId64 ") merged into %s (#%" PRId64 "): %ld recording%s moved\n", from.name.c_str(),
                 from.nId, into.name.c_str(), into.nId, static_cast<long>(n), n == 1 ? "" : "s");
    return kExitOk;
}

// Resolves the recording and its current recorder, splits the recording into a new recorder whose
// id comes back in nMade, then reads the new recorder and its bookmarks to report what went with
// the recording.
int Split(const CaseArgs& a, CCase& c, FILE* out, FILE* err)
{
    CaseRecording found;
    CaseRecorder was;
    if (const int exit = PickRecording(c, a.files[1], found, err); exit != kExitOk)
        return exit;
    // The recorder is found by its id as "#N", going through the same lookup as text typed by the
    // user.
    if (const int exit = PickRecorder(c, "#" + std::to_string(found.nRecorder), was, err); exit != kExitOk)
        return exit;
    int64_t nMade = 0;
    // a.name may be empty since --name is optional for split; the name is then left to
    // SplitRecording.
    const CaseResult split = c.SplitRecording(found.nId, a.name, &nMade);
    if (!split)
        return Failed(split, err);
    CaseRecorder made;
    CBookmarks marks;
    std::vector<CaseRecorder> recorders;
    CaseResult read = c.GetRecorders(recorders);
    if (read)
        read = CCaseBookmarks(c, nMade).Load(marks);
    if (!read)
        return Failed(read, err);
    for (const CaseRecorder& r : recorders)
        if (r.nId == nMade)
            made = r;
    const size_t nMarks = marks.List().size();
    std::fprintf(out, "#%" PRId64 "  %s split off from %s (#%" PRId64 ") into %s (#%" PRId64 "), %zu bookmark%s with it\n",
                 found.nId, found.path.c_str(), was.name.c_str(), was.nId, made.name.c_str(), made.nId, nMarks,
                 nMarks == 1 ? "" : "s");
    // Printed only when the old recorder's offset is not zero, as a prompt to set the new
    // recorder's offset with case offset.
    if (was.nOffsetMs != 0)
        std::fprintf(err, "%s%s has no clock offset yet (%s's is %s): case offset sets it\n", kCliPrefix,
                     made.name.c_str(), was.name.c_str(), FormatClockOffset(was.nOffsetMs).c_str());
    return kExitOk;
}

// Resolves the recording, compares the files with what the case keeps, accepts the recording, then
// reads the recordings again to print the hash and size now kept.
int Accept(const CaseArgs& a, CCase& c, FILE* out, FILE* err)
{
    CaseRecording found;
    if (const int exit = PickRecording(c, a.files[1], found, err); exit != kExitOk)
        return exit;
    // A recording changed since the case last looked is found so first, as info would find it.
    CheckCaseFiles(c, err);
    // Runs after CheckCaseFiles, so a file that changed since the case last looked already has its
    // changed state recorded when Accept sees it.
    const CaseResult accepted = c.Accept(found.nId);
    if (!accepted)
        return Failed(accepted, err);
    std::vector<CaseRecording> recordings;
    // Read again so the printed hash and size are the values after acceptance, not those in found.
    const CaseResult read = c.GetRecordings(recordings);
    if (!read)
        return Failed(read, err);
    for (const CaseRecording& r : recordings)
        if (r.nId == found.nId)
            std::fprintf(out, "#%" PRId64 "  %s accepted as it now is: data %s  %" PRId64 " bytes\n", r.nId,
                         r.path.c_str(), r.dataSha256.c_str(), r.nDataSize);
    return kExitOk;
}

int Note(const CaseArgs& a, CCase& c, FILE* out, FILE* err)
{
    // The note text is the second positional, taken whole as one argument.
    const CaseResult added = c.AddNote(a.files[1]);
    if (!added)
        return Failed(added, err);
    std::fprintf(out, "note added to %s\n", c.GetName().c_str());
    return kExitOk;
}

}  // namespace

int RunCase(int argc, char** argv, FILE* out, FILE* err)
{
    // argv[1] is "case", so at least three arguments are needed before argv[2] can name a command.
    if (argc < 3)
        return UsageError(err, "no case command given", kCaseUsage);
    // Each case command with its option table and what it runs: on the case file, or (new) on nothing
    // open yet.
    struct Command {
        const char* name;
        void (*declare)(CommandLine&, CaseArgs&);
        int (*runOnCase)(const CaseArgs&, CCase&, FILE*, FILE*);
        int (*run)(const CaseArgs&, FILE*, FILE*);
    };
    // In each entry exactly one of runOnCase and run is set: run only for new, which makes the
    // case instead of opening it.
    static constexpr Command kCommands[] = {
        {"new", DeclareNew, nullptr, New},         {"add", DeclareAdd, Add, nullptr},
        {"info", DeclareInfo, Info, nullptr},      {"offset", DeclareOffset, Offset, nullptr},
        {"audit", DeclareAudit, Audit, nullptr},   {"relink", DeclareRelink, Relink, nullptr},
        {"recorder", DeclareRecorder, Recorder, nullptr}, {"merge", DeclareMerge, Merge, nullptr},
        {"split", DeclareSplit, Split, nullptr},   {"accept", DeclareAccept, Accept, nullptr},
        {"note", DeclareNote, Note, nullptr},
    };
    const std::string command = argv[2];
    // Report and package are handled with their own parsing and get the full argv, before the
    // table is searched.
    if (command == "report" || command == "package")
        return RunCaseReport(argc, argv, out, err);
    for (const Command& each : kCommands) {
        if (command != each.name)
            continue;
        CaseArgs a;
        // The case command stands where a command's name does: its arguments follow it.
        if (!ParseCommandLine(argc - 1, argv + 1, kCaseUsage, err, [&](CommandLine& line) { each.declare(line, a); }))
            return kExitUsage;
        // run is tried first; when it is set the case is never opened.
        if (each.run)
            return each.run(a, out, err);
        std::unique_ptr<CCase> c;
        int exit = kExitOk;
        // The case opened here is closed when c goes out of scope, after the command returns.
        if (!OpenCase(a.files[0], c, err, exit))
            return exit;
        return each.runOnCase(a, *c, out, err);
    }
    return UsageError(err, "unknown case command " + command, kCaseUsage);
}
