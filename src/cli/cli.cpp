/*
 * Runs the command-line tool: CliMain reads the command in argv[1], answers --version and --help
 * itself, hands export, verify, check, motion, bookmarks, case and key to their own Run functions,
 * and runs info, frames and snapshot here. For these three a table pairs each name with a function
 * that declares its options into an Args and a function that runs on the filled Args, with a
 * --from/--to order check between them. Each run opens its source through OpenRecordingSource
 * together with a RecorderClock, so typed times are corrected times that are turned back into
 * recorded ones. Results go to out, messages to err, and the int returned is the exit status.
 */
#include "cli/cli.h"
#include "cli/cli_common.h"
#include "cli/cli_options.h"
#include "cli/cli_values.h"
#include "cli/cli_bookmarks.h"
#include "cli/cli_case.h"
#include "cli/cli_key.h"
#include "cli/cli_check.h"
#include "cli/cli_export.h"
#include "cli/cli_motion.h"
#include "cli/cli_verify.h"

#include "app/texts.h"
#include "app/version.h"
#include "codec/frame_decoder.h"
#include "platform/localtime.h"
#include "platform/settings.h"
#include "playback/playback_engine.h"
#include "store/record_file.h"
#include "store/recorder_clock.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

// The usage lines: --help prints them before kHelpDetails, and Usage and ParseCommandLine are
// given them, so a mistake in the arguments of info, frames or snapshot is answered with the whole
// text.
const char kUsage[] =
    "usage:\n"
    "  quorvin-cli info SOURCE [--json]\n"
    "  quorvin-cli frames SOURCE --channel N [--from \"YYYY-MM-DD HH:MM:SS\"] [--to \"...\"] [--json]\n"
    "  quorvin-cli snapshot SOURCE --channel N --at \"YYYY-MM-DD HH:MM:SS\" [--mask MASK]... [--out DIR]\n"
    "  quorvin-cli export SOURCE --channel N|all --day YYYY-MM-DD [--from HH:MM:SS --to HH:MM:SS]\n"
    "                     [--format avi|mp4|native] [--captions burn|none] [--rate R] [--crop X,Y,W,H]\n"
    "                     [--mask MASK]... [--out DIR] [--yes]\n"
    "  quorvin-cli verify MANIFEST.json [--case CASE] [--trust KEY.pub]\n"
    "  quorvin-cli check SOURCE [--channel N] [--day YYYY-MM-DD]\n"
    "  quorvin-cli motion SOURCE --channel N|all [--day YYYY-MM-DD] [--from TIME --to TIME]\n"
    "                     [--region X,Y,W,H]... [--min-blocks K] [--min-duration S] [--gap S] [--json]\n"
    "                     [--no-cache] [--export DIR [--format avi|mp4|native] [--around S] [--one-file]\n"
    "                     [--yes]]\n"
    "  quorvin-cli bookmarks SOURCE [--json] [--export OUT.json] [--import IN.json]\n"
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
    "  quorvin-cli verify PACKAGE-FOLDER [--trust KEY.pub]\n"
    "  quorvin-cli key new --name NAME | key show | key export-public [--out FILE]\n"
    "SOURCE: a recording FILE.vok; several (one recorder's backup of several file pairs, read as one) or\n"
    "folders (searched for .vok files), with --recorder R when they come from several recorders; or a\n"
    "case with --recorder R when it holds several. CASE: a case file CASE.qvcase, or a case in a PostgreSQL\n"
    "database, postgresql://USER@HOST/DATABASE (the password from PGPASSWORD or ~/.pgpass). A case\n"
    "recorder's clock offset corrects the times shown and typed; exports, searches and bookmarks made on a\n"
    "case's recording are recorded in the case.\n"
    "channels are 1..16; times are local. A time of frames or snapshot may end in a UTC offset (+HH:MM,\n"
    "-HH:MM or Z), which names one instant also in the hour a clock change repeats: \"2013-10-27 02:35:00+01:00\".\n";

// --help: the usage lines, then what each command does and each option means.
const char kHelpDetails[] =
    "\n"
    "Reads the backup recordings of a 16-channel CCTV recorder: FILE.vok, with its index FILE.vkx beside\n"
    "it (and, when there is one, the side file ksinfo.kif). Recordings are only ever read.\n"
    "\n"
    "commands:\n"
    "  info      the recording's version, index entries, time-zone bias and first frame; per channel its\n"
    "            frames, frame rate and, per day, the recorded periods (seconds: +recorded, -gap)\n"
    "  frames    the frames of channel N: index, time, key frame, key distance, sub-second number,\n"
    "            picture size, changed blocks, length\n"
    "  snapshot  saves the picture the player shows for channel N at --at as a captioned BMP and prints\n"
    "            the file's path\n"
    "  export    channel N (or all) of a day, or of --from to --to, to an AVI or MP4 file or a recording\n"
    "            of its own, with NAME.manifest.json beside it\n"
    "  verify    checks an export against its manifest: output files, source files, frame payloads and\n"
    "            the manifest's signature (who signed it, with which key, or that it fails); --trust KEY.pub\n"
    "            requires the signature of that key; --case records the result as the verification of the\n"
    "            case's export of that manifest\n"
    "  check     reads and decodes every frame (of channel N, of that day) and reports damaged frames,\n"
    "            gaps of more than 10 seconds and times that run backward\n"
    "  motion    finds motion without decoding a picture: the recorder lists with each changed-block frame\n"
    "            the 16 x 16 blocks that changed since the channel's previous frame. A frame moves when at\n"
    "            least --min-blocks of its changed blocks touch a region; such frames less than --gap\n"
    "            seconds apart make one event (channel, start, end, length, the most changed blocks in one\n"
    "            frame, its moving frames), kept when it lasts at least --min-duration. Key frames carry the\n"
    "            whole picture and no block list: they count as no motion information, neither starting nor\n"
    "            ending an event. A frame whose block list cannot be read is named on err and skipped.\n"
    "            The first search of a recording keeps every frame's block list in a cache of the user's\n"
    "            (XDG_CACHE_HOME or ~/.cache, quorvin/motion/); later searches read only that\n"
    "  bookmarks the bookmarks kept for the recording in the user's data folder (XDG_DATA_HOME or\n"
    "            ~/.local/share, quorvin/bookmarks/): id, channels, start, end, title, tags, note\n"
    "  case      a case file: the recordings of one inquiry, grouped by the recorder whose identifier they\n"
    "            carry, with the SHA-256 of their files, their recorders' clock offsets and an audit log of\n"
    "            every change, each entry chained to the one before by SHA-256. new makes the file; add takes\n"
    "            recordings (a folder: every .vok below it) and the bookmarks kept for them, then hashes\n"
    "            them; info lists recorders and recordings (hashes, state: ok, missing, changed,\n"
    "            accepted-after-change; channels, days); offset sets a recorder's clock offset (RECORDER:\n"
    "            its number or name; SECONDS may be negative, -12.345); audit lists the log; relink records\n"
    "            that the recording at OLD is now at NEW (the same identifier, pairing, sizes and hashes);\n"
    "            recorder renames a recorder (--name; names are unique in the case); merge makes FROM's\n"
    "            recordings INTO's (one recorder that wrote under two identifiers); split takes a recording\n"
    "            (its number in info, or its data file) out into a new recorder of its own (--name, else the\n"
    "            next free \"Recorder N\"), with its bookmarks and the recorder's that lie in its time alone;\n"
    "            accept takes a recording found changed as it now is (hashed again); note adds a note. info\n"
    "            also lists the notes with time and user, and each export with its outputs, manifest and\n"
    "            verification: exports made on a case (export, motion --export) are verified against their\n"
    "            manifests as they are written (a line on stdout) and the result kept with them.\n"
    "            A case in a PostgreSQL database is shared by several examiners' machines: each change waits\n"
    "            for another's to end (5 s at most), and each sees the others' changes on its next read\n"
    "  case report writes report.html (pictures inside) and report.pdf (A4 or Letter, --paper) into DIR:\n"
    "            the case, examiner, recordings with hashes and state, recorders with their offsets and how\n"
    "            they were set, bookmarks and searched events with pictures and both times, exports with\n"
    "            masks, signatures and a verification made now, notes and the audit log checked; signed\n"
    "            (.sig beside each) with a key. case package makes DIR (new or empty) the folder to hand\n"
    "            over: exports with manifests, the report, audit-log.json, examiner.pub, HOW-TO-CHECK.txt\n"
    "            and SHA256SUMS (sha256sum -c) signed as SHA256SUMS.sig; verify DIR checks it whole\n"
    "  key       the examiner's Ed25519 key, kept in the user's data folder (quorvin/keys/examiner.key,\n"
    "            readable by the user alone): new makes it for NAME (never replacing one), show prints the\n"
    "            name and the key's fingerprint, export-public writes the public key to FILE or stdout. With\n"
    "            a key, every manifest written is signed in its name (a key file that cannot be read stops\n"
    "            the export: nothing unsigned is written in its place)\n"
    "options:\n"
    "  --json             info, frames, motion, bookmarks, case info, case audit: print JSON\n"
    "  --recorder R       the recorder to read when SOURCE holds several: its number (as listed), its\n"
    "                     name in a case, or its identifier\n"
    "  --channel N        the channel, 1..16; export and motion also take all\n"
    "  --from, --to TIME  frames: the range, \"YYYY-MM-DD HH:MM:SS\"; export: HH:MM:SS on --day, at\n"
    "                     least 10 seconds apart (default: the whole day); motion: either\n"
    "  --at TIME          snapshot: the time to show, \"YYYY-MM-DD HH:MM:SS\"\n"
    "  --day YYYY-MM-DD   export, check, motion: the local day\n"
    "  --out DIR          snapshot: the folder for the BMP (default: the player's output folder, else the\n"
    "                     documents folder); export: the folder for the files (default: the current one);\n"
    "                     key export-public: the file for the public key (never replaced)\n"
    "  --format F         export, motion --export: avi (default; \"MP42\" video at --rate), mp4 (H.264, each frame at its\n"
    "                     recorded time) or native (the frames copied unchanged into a recording)\n"
    "  --captions C       export (avi, mp4): burn (default) puts the channel and time into the pictures,\n"
    "                     none leaves them out\n"
    "  --rate R           export (avi): frames per second, 1..25; 0 (default): the channel's estimated rate\n"
    "  --crop X,Y,W,H     export (avi, mp4): only that part of the pictures, in picture pixels\n"
    "  --mask MASK        export (avi, mp4), snapshot: hides a part of the pictures before the crop and the\n"
    "                     captions; may be given several times. MASK is X,Y,W,H[@FROM-TO][:black|\n"
    "                     :pixelate=N][:outside]: the rectangle in picture pixels (edges outward to even\n"
    "                     pixels), only from FROM to TO (HH:MM:SS on export's --day or snapshot's day of\n"
    "                     --at), filled black (default) or pixelated in blocks of N pixels (2..64), or\n"
    "                     with :outside everything but the rectangle. The manifest lists each mask\n"
    "                     as given and as applied, with the frames it hid\n"
    "  --yes              export, motion --export, case report: replace existing files\n"
    "  --paper P          case report, case package: a4 (default) or letter\n"
    "  --region X,Y,W,H   motion: a part of the picture to watch, in picture pixels; may be given several\n"
    "                     times (default: the whole picture)\n"
    "  --min-blocks K     motion: changed blocks a frame needs inside the regions (default 1)\n"
    "  --gap S            motion: frames less than S seconds apart belong to one event (default 2)\n"
    "  --min-duration S   motion: events shorter than S seconds are left out (default 0)\n"
    "  --no-cache         motion: read the recording itself; neither read nor make the cache\n"
    "  --export DIR       motion: write each event as a clip of its own (as export does, with its\n"
    "                     manifest) into DIR; --format as for export, --yes replaces files\n"
    "  --around S         motion --export: seconds before and after each event (default 3)\n"
    "  --one-file         motion --export: each channel's events as one MP4 from its first event to its\n"
    "                     last, a chapter per event\n"
    "  --export FILE      bookmarks: write them to FILE as JSON\n"
    "  --import FILE      bookmarks: take those of the JSON FILE in (an id already there is replaced)\n"
    "  --title T          case new: the case's title\n"
    "  --name NAME        case recorder: the recorder's new name; case split: the new recorder's name;\n"
    "                     key new: the examiner's name, written into every signature\n"
    "  --case CASE        verify: the case whose export of the manifest gets the result\n"
    "  --trust KEY.pub    verify: the manifest must be signed with this public key\n"
    "  --verify           case audit: check the log's chain and name the first entry edited, removed,\n"
    "                     inserted or reordered\n"
    "  -h, --help         this text\n"
    "  --version          the program's name and version\n"
    "\n"
    "exit status: 0 done, 2 bad arguments, 3 the recording or case cannot be opened, 4 the picture size changed\n"
    "during an export, 5 the video stream could not be written, 6 no picture at that time or in that\n"
    "range, 7 an output file exists (export without --yes, case new) or cannot be written, 9 verify found\n"
    "a difference or a missing output (relink: NEW is not that recording), 10 check found damaged frames,\n"
    "11 a case's audit log is broken, 12 the case cannot be changed (read-only, or being changed by\n"
    "another program), 13 verify --case: the case holds no export with that manifest, 130 interrupted. A\n"
    "case that cannot be opened (not a case, made by a newer version, damaged) gives 3 and is left as it\n"
    "is; a recorder or recording the case does not have, or a change it refuses (a name taken, a\n"
    "recording not changed), gives 2.\n";

// Only the exact arguments match, so "--help=1" or "-hx" are not taken as help; CliMain tests
// every argument with this, not only the first.
bool IsHelpOption(const char* arg)
{
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

// The reason may be empty: CliMain passes "" when no command was given at all.
int Usage(FILE* err, const std::string& why)
{
    return UsageError(err, why, kUsage);
}

// Options after the subcommand's file argument.
struct Args {
    // Filled by DeclareRecordingSource in all three option tables, then opened by
    // OpenRecordingSource in each run.
    RecordingSource source;
    bool json = false;
    // Stays -1 for info, which never declares --channel; frames and snapshot require it, so they
    // only run with the value ParseChannel produced.
    int channel = -1;  // 0-based
    // Whether the bound was typed: Frames widens a missing bound to INT64_MIN or INT64_MAX, and
    // CliMain compares from with to only when both are set.
    bool hasFrom = false, hasTo = false;
    // Instants as ParseInstant yields them; Frames hands them to RecordedSeconds, so they are on
    // the corrected clock.
    int64_t from = 0, to = 0;
    bool hasAt = false;
    // Seconds: Snapshot multiplies it by 1,000,000 before asking the clock for the recorded
    // microsecond.
    int64_t at = 0;
    // Kept apart from out so that Snapshot uses DefaultSnapshotFolder only when --out was not
    // given at all.
    bool hasOut = false;
    std::string out;
    // The masks as typed; Snapshot turns each into a RedactionMask on the day of --at.
    std::vector<MaskOption> masks;  // snapshot
};

// One text for every refused --channel, whatever was typed.
const char kChannelRefused[] = "the channel must be a number from 1 to 16";
// Shared by --from, --to and --at, which all use ParseInstant.
const char kTimeRefused[] = "not a time \"YYYY-MM-DD HH:MM:SS\" (local, or ending in +HH:MM, -HH:MM or Z): ";

// An instant option: the time, and that it was given.
auto IntoInstant(int64_t& t, bool& given)
{
    // The lambda keeps references to both variables, so they must outlive the parse; here they are
    // Args members that live through ParseCommandLine. The separate flag lets a parsed value of 0
    // count as given.
    return [&t, &given](int64_t value) {
        t = value;
        given = true;
    };
}

// The option tables of info, frames and snapshot. Their mistakes are answered with the whole usage.
void DeclareInfoOptions(CommandLine& line, Args& a)
{
    // info takes only the source and --json; no channel, so it reports every channel.
    DeclareRecordingSource(line, a.source);
    line.Flag("--json", a.json);
}

void DeclareFramesOptions(CommandLine& line, Args& a)
{
    DeclareRecordingSource(line, a.source);
    // Into stores what ParseChannel returns; Require turns a missing --channel into a usage error
    // before Frames runs.
    CLI::Option* channel = line.Value("--channel", ParseChannel, Into(a.channel), Says(kChannelRefused));
    line.Require(channel, "--channel is required");
    // Both bounds are optional and use the same parser and message; their order is checked only
    // later, in CliMain.
    line.Value("--from", ParseInstant, IntoInstant(a.from, a.hasFrom), SaysWithValue(kTimeRefused));
    line.Value("--to", ParseInstant, IntoInstant(a.to, a.hasTo), SaysWithValue(kTimeRefused));
    line.Flag("--json", a.json);
}

void DeclareSnapshotOptions(CommandLine& line, Args& a)
{
    DeclareRecordingSource(line, a.source);
    CLI::Option* channel = line.Value("--channel", ParseChannel, Into(a.channel), Says(kChannelRefused));
    line.Require(channel, "--channel is required");
    // Unlike frames, snapshot needs its time, so --at is required as --channel is.
    CLI::Option* at = line.Value("--at", ParseInstant, IntoInstant(a.at, a.hasAt), SaysWithValue(kTimeRefused));
    line.Require(at, "--at is required");
    // The mask option may be repeated; each occurrence is appended to a.masks.
    DeclareMasks(line, a.masks);
    // --out is taken as text without any check here; a folder that cannot be written shows up only
    // when SaveSnapshot fails.
    line.Text("--out", [&a](const std::string& folder) {
        a.out = folder;
        a.hasOut = true;
    });
}

using Json = nlohmann::ordered_json;  // members in the order they are written

// Compact JSON; bytes of a text that are not UTF-8 (a file name) come out as U+FFFD.
std::string DumpJson(const Json& doc)
{
    // Indent -1 gives one line with no spaces; ensure_ascii false keeps UTF-8 as it is, and the
    // replace handler turns invalid bytes into U+FFFD where the library would otherwise throw.
    return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// d must not be null. Example: year 2013, month 10, day 27 gives "2013-10-27"; the 16-byte buffer
// holds the ten characters and the terminator.
std::string DateOf(const DayRecord* d)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", d->wYear, d->byMonth, d->byDay);
    return buf;
}

int Info(const Args& a, FILE* out, FILE* err)
{
    CRecordFile rec;
    RecorderClock clock;
    // OpenRecordingSource fills rec and, for a case recorder with an offset, the clock; any code
    // other than kExitOk is passed straight on, as it has already written its message.
    if (const int code = OpenRecordingSource(rec, a.source, err, &clock); code != kExitOk)
        return code;
    // Read once and used by both outputs, as recorded time and, when a correction applies, also as
    // corrected time.
    const int64_t first = rec.GetFirstTime();

    // JSON goes out as one compact document on one line; text goes out as the table below.
    if (a.json) {
        Json channels = Json::array();
        for (int c = 0; c < kRecordChannels; ++c) {
            // Channels with no frame are left out of both outputs; channel numbers are written
            // 1-based.
            if (rec.GetFrameCount(c) == 0)
                continue;
            Json days = Json::array();
            for (const DayRecord* d = rec.GetDays(c); d; d = d->pNext) {
                Json periods = Json::array();
                // Each period is signed seconds as the recorder's index gives them: positive
                // recorded, negative gap.
                for (const PeriodSpan* s = d->pSpans; s; s = s->pNext)
                    periods.push_back(s->nSeconds);
                days.push_back(Json{{"date", DateOf(d)}, {"periods", std::move(periods)}});
            }
            channels.push_back(Json{{"channel", c + 1},
                                    {"frames", rec.GetFrameCount(c)},
                                    {"frame_rate", rec.GetFrameRate(c)},
                                    {"days", std::move(days)}});
        }
        // bias is written only for version 512 and null otherwise, so the member is always present
        // whatever the version.
        Json doc{{"version", rec.m_nVersion},
                       {"entries", rec.m_nEntries},
                       {"passed_over", rec.GetPassedOverRecords()},
                       {"bias", rec.m_nVersion == 512 ? Json(rec.m_nBias) : Json(nullptr)},
                       {"first", platform::FormatLocal(first)},
                       {"first_epoch", first},
                       {"channels", std::move(channels)}};
        // File pairs and their counts appear only when the recording was put together from more
        // than one pair.
        const CRecordIndex& index = *rec.GetIndex();
        if (index.GetPartCount() > 1) {
            // One recorder's backup of several file pairs, read as one recording.
            Json files = Json::array();
            for (int k = 0; k < index.GetPartCount(); ++k)
                files.push_back(index.GetPart(k).GetDataPath());
            doc["file_pairs"] = std::move(files);
            doc["repeats_taken_once"] = index.GetRepeatsTakenOnce();
            doc["conflicts"] = index.GetConflicts().size();
        }
        // Days and periods stay in the recorder's own time; only the first frame and the offset
        // are added as corrected values.
        if (clock.IsCorrected()) {
            // The days and periods above are the recorder's own; the first frame also as corrected.
            doc["clock_offset_ms"] = clock.nOffsetMs;
            doc["first_corrected"] = FormatCorrectedLocal(first, clock);
        }
        std::fprintf(out, "%s\n", DumpJson(doc).c_str());
        return kExitOk;
    }

    // The text form: the first data file always, the others indented below it with the counts of
    // frames held twice.
    const CRecordIndex& index = *rec.GetIndex();
    std::fprintf(out, "Recording   %s\n", index.GetPart(0).GetDataPath().c_str());
    if (index.GetPartCount() > 1) {
        for (int k = 1; k < index.GetPartCount(); ++k)
            std::fprintf(out, "            %s\n", index.GetPart(k).GetDataPath().c_str());
        std::fprintf(out, "File pairs  %d, read as one recording (%u frames held twice taken once, %zu moments held "
                          "twice with different frames, both kept)\n",
                     index.GetPartCount(), index.GetRepeatsTakenOnce(), index.GetConflicts().size());
    }
    std::fprintf(out, "Version     %d\n", rec.m_nVersion);
    std::fprintf(out, "Entries     %u\n", rec.m_nEntries);
    // This line is printed only when index records were passed over.
    if (rec.GetPassedOverRecords() > 0)
        std::fprintf(out, "Passed over %u index records beyond the header's count (they do not continue the index, or "
                          "their data lies past the end of the data file)\n",
                     rec.GetPassedOverRecords());
    // As in the JSON, the bias exists only for version 512.
    if (rec.m_nVersion == 512)
        std::fprintf(out, "Bias        %d minutes\n", rec.m_nBias);
    if (clock.IsCorrected())
        std::fprintf(out, "Clock       %s (recorder %s); days and periods below are in the recorder's own time\n",
                     FormatClockOffset(clock.nOffsetMs).c_str(), clock.recorder.c_str());
    // With no correction this shows the recorded time alone; otherwise both times.
    std::fprintf(out, "First frame %s\n\n", FormatRecordedAndCorrected(first, clock).c_str());
    std::fprintf(out, "Channel  Frames  Rate  Day         Recorded  Periods (seconds from midnight: +recorded -gap)\n");
    for (int c = 0; c < kRecordChannels; ++c) {
        if (rec.GetFrameCount(c) == 0)
            continue;
        bool firstDay = true;
        for (const DayRecord* d = rec.GetDays(c); d; d = d->pNext) {
            // Only positive spans add to the recorded total. Example: spans 3600, -60, 120 give
            // recorded 3720 and the text "3600 -60 120".
            long long recorded = 0;
            std::string spans;
            for (const PeriodSpan* s = d->pSpans; s; s = s->pNext) {
                if (s->nSeconds > 0)
                    recorded += s->nSeconds;
                spans += (spans.empty() ? "" : " ") + std::to_string(s->nSeconds);
            }
            // A channel's first day carries its number, frame count and rate; its later days get
            // blanks in place of those columns.
            if (firstDay)
                std::fprintf(out, "C%02d      %6d  %4d  ", c + 1, rec.GetFrameCount(c), rec.GetFrameRate(c));
            else
                std::fprintf(out, "%22s", "");
            // The total is written with a trailing "s" after the seven-wide number, the spans as
            // built above.
            std::fprintf(out, "%s  %7llds  %s\n", DateOf(d).c_str(), recorded, spans.c_str());
            firstDay = false;
        }
    }
    return kExitOk;
}

int Frames(const Args& a, FILE* out, FILE* err)
{
    CRecordFile rec;
    RecorderClock clock;
    if (const int code = OpenRecordingSource(rec, a.source, err, &clock); code != kExitOk)
        return code;
    // The times typed are corrected times: the recorded seconds that meet them are listed.
    int64_t from = 0, to = 0;
    // The typed range is on the corrected clock; RecordedSeconds gives the recorded seconds that
    // meet it. A missing bound becomes the widest value, so the range is open on that side.
    clock.RecordedSeconds(a.hasFrom ? a.from : INT64_MIN, a.hasTo ? a.to : INT64_MAX, from, to);
    // When nothing lies in the range the loop is skipped, the header or opening bracket is still
    // written, and a message follows in text mode.
    const bool any = rec.SelectRange(from, to);

    // One bit per channel: channel 0 gives 0x1, channel 15 gives 0x8000, so ReadFrame returns only
    // that channel's frames.
    const uint32_t mask = 1u << a.channel;
    FrameInfo info;
    int unreadable = 0;
    CFrameProblems problems;
    bool firstFrame = true;
    if (a.json)
        std::fputs("{\"frames\":[", out);
    else
        std::fprintf(out, "%8s  %-19s  %3s  %5s  %3s  %9s  %6s  %6s%s\n", "index", "time", "key", "dist", "sub", "size",
                     "blocks", "length", clock.IsCorrected() ? "  corrected time" : "");
    while (any) {
        // Each call returns the next frame of the selected range and channel, an unreadable one,
        // or the end.
        const FrameRead read = rec.ReadFrame(mask, info);
        if (read.IsEnd())
            break;
        // An unreadable frame is counted and listed on err, then skipped; it prints no row.
        if (read.IsUnreadable()) {
            ++unreadable;  // the next read goes on after it
            problems.Add(read.nIndex, read.tTime, std::string("cannot read: ") + read.pszWhy);
            continue;
        }
        const std::string time = platform::FormatLocal(info.tTime);
        // Each frame is written as soon as it is read instead of building one document.
        if (a.json) {
            // One frame at a time: a channel's day may hold hundreds of thousands.
            Json frame{{"index", info.nIndex},       {"epoch", info.tTime},   {"time", time},
                       {"key", info.bKeyFrame},      {"key_distance", info.nKeyDistance},
                       {"sub_second", info.nSubSecond}, {"width", info.nWidth}, {"height", info.nHeight},
                       {"blocks", info.nBlocks},     {"length", info.nLength}};
            // Corrected values are added per frame only when the recording's clock has an offset.
            if (clock.IsCorrected()) {
                frame["corrected_epoch_ms"] = clock.CorrectedMillis(info.tTime);
                frame["corrected_time"] = FormatCorrectedLocal(info.tTime, clock);
            }
            // A comma goes before every frame but the first printed one.
            std::fprintf(out, "%s%s", firstFrame ? "" : ",", DumpJson(frame).c_str());
        } else {
            char size[24];
            std::snprintf(size, sizeof size, "%dx%d", info.nWidth, info.nHeight);
            std::fprintf(out, "%8d  %s  %3s  %5d  %3d  %9s  %6d  %6d%s%s\n", info.nIndex, time.c_str(),
                         info.bKeyFrame ? "K" : "", info.nKeyDistance, info.nSubSecond, size, info.nBlocks,
                         info.nLength, clock.IsCorrected() ? "  " : "",
                         clock.IsCorrected() ? FormatCorrectedLocal(info.tTime, clock).c_str() : "");
        }
        // Cleared only after a frame was printed, so unreadable frames before the first one do not
        // put a stray comma.
        firstFrame = false;
    }
    // Every unreadable frame, with its index, time and reason, goes to err after the listing.
    std::fputs(problems.Lines(kCliPrefix).c_str(), err);
    // The JSON is always closed, also when no frame was read, with the count of unreadable frames.
    if (a.json)
        std::fprintf(out, "],\"unreadable\":%d}\n", unreadable);
    else if (unreadable)
        std::fprintf(out, "%d unreadable frame%s skipped\n", unreadable, unreadable == 1 ? "" : "s");
    if (!any && !a.json)
        std::fprintf(err, "quorvin-cli: the range holds no frame of the recording\n");
    // An empty range or skipped frames still give kExitOk; only the messages tell of them.
    return kExitOk;
}

// The folder the player saves snapshots in: the configured output folder, else the documents folder,
// which is made when it does not exist yet.
std::string DefaultSnapshotFolder()
{
    // The settings group name comes from get_text; a null result is replaced by "" so
    // ReadSettingsValue is never given a null pointer.
    const char* group = get_text(32);
    std::string folder = platform::ReadSettingsValue(group ? group : "", "Output path");
    // Without a configured folder the documents folder is used and made; a failure to make it goes
    // into ec instead of throwing, and shows up when SaveSnapshot fails.
    if (folder.empty()) {
        folder = platform::DocumentsFolder();
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
    }
    return folder;
}

// What the player shows after selecting the day of --at in its calendar, the channel, and seeking to
// --at: the channel's frame before that time (a backward step), else its first key frame after it.
int Snapshot(const Args& a, FILE* out, FILE* err)
{
    CRecordFile rec;
    RecorderClock clock;
    if (const int code = OpenRecordingSource(rec, a.source, err, &clock); code != kExitOk)
        return code;
    // --at is a corrected time: the recorded second it falls in (to the millisecond of the offset).
    const int64_t at = platform::FloorSeconds(clock.RecordedMicros(a.at * 1'000'000));

    platform::LocalTm lt;
    // The recorded day of that second: its local midnight, or -1 when the time cannot be broken
    // into local fields.
    const int64_t midnight = platform::BreakLocal(at, lt) ? platform::MakeLocal(lt.year, lt.month, lt.day) : -1;
    // The day is selected first because the engine seeks within the selected range; the message
    // names the typed, corrected date.
    if (midnight == -1 || !rec.SelectRange(midnight, midnight + 86400)) {
        std::fprintf(err, "quorvin-cli: the recording holds no frame on %s\n", platform::FormatLocalDate(a.at).c_str());
        return kExitNoPicture;
    }

    // The order matters: the recording, then the channel, then the seek, which looks for the frame
    // the player would show at that recorded second.
    CPlaybackEngine engine(nullptr);
    engine.SetRecording(&rec);
    engine.SelectChannel(a.channel);
    const BOOL bStepped = engine.SeekTo(at);
    // Both a failed seek and a seek that left no picture end here, with the engine's reason when
    // it has one.
    if (!bStepped || !engine.HasPicture()) {
        // A frame was there but could not be read, set up or decoded: say which and why.
        const std::string failure = engine.GetLastFailure();
        std::fprintf(err, "quorvin-cli: channel %d shows no picture at %s%s%s\n", a.channel + 1,
                     platform::FormatLocal(a.at).c_str(), failure.empty() ? "" : ": ", failure.c_str());
        return kExitNoPicture;
    }

    // The masks' times are of the day --at names (on the corrected clock, as --at is).
    std::vector<RedactionMask> masks;
    // The masks use the day of the typed --at, on the corrected clock, and MaskOnDay is given the
    // clock to turn their times back.
    if (!a.masks.empty()) {
        platform::LocalTm day;
        if (!platform::BreakLocal(a.at, day)) {
            std::fprintf(err, "quorvin-cli: the day of --at cannot be told, which the masks' times need\n");
            // A day that cannot be told is answered as a usage mistake, since it stops the masks'
            // times from meaning anything.
            return kExitUsage;
        }
        for (const MaskOption& m : a.masks)
            masks.push_back(MaskOnDay(m, CalendarDay{day.year, day.month, day.day}, clock));
    }
    // path starts as the folder; what is printed on success is path as SaveSnapshot leaves it.
    std::string path = a.hasOut ? a.out : DefaultSnapshotFolder();
    std::string why;
    // An empty PixelRect is passed as the crop, so the whole picture is saved, masked as asked.
    if (!engine.SaveSnapshot(path, &why, PixelRect(), masks)) {
        std::fprintf(err, "quorvin-cli: the snapshot cannot be saved: %s\n", why.c_str());
        return kExitOutput;
    }
    std::fprintf(out, "%s\n", path.c_str());
    return kExitOk;
}

}  // namespace

int CliMain(int argc, char** argv, FILE* out, FILE* err)
{
    // With no command, the usage is written with no reason.
    if (argc < 2)
        return Usage(err, "");
    const std::string command = argv[1];
    // --version counts only as the first argument; after a command it is left to that command's
    // option parsing.
    if (command == "--version") {
        std::fprintf(out, "quorvin-cli %s\n", program_version());
        return kExitOk;
    }
    // --help anywhere (also after a command: "quorvin-cli export --help") prints the whole help.
    for (int i = 1; i < argc; ++i) {
        // Any argument equal to -h or --help prints the help, even a value: "case note CASE -h"
        // prints the help instead of adding a note.
        if (IsHelpOption(argv[i])) {
            std::fputs(kUsage, out);
            std::fputs(kHelpDetails, out);
            return kExitOk;
        }
    }
    // The commands of other files get the whole argc and argv and parse their options themselves.
    if (command == "export")
        return RunExport(argc, argv, out, err);
    if (command == "verify")
        return RunVerify(argc, argv, out, err);
    if (command == "check")
        return RunCheck(argc, argv, out, err);
    if (command == "motion")
        return RunMotion(argc, argv, out, err);
    if (command == "bookmarks")
        return RunBookmarks(argc, argv, out, err);
    if (command == "case")
        return RunCase(argc, argv, out, err);
    if (command == "key")
        return RunKey(argc, argv, out, err);
    // The commands of this file: each with its option table and what it runs.
    struct Own {
        // The command as typed after the program name.
        const char* name;
        // Declares the command's options into the Args that the run then reads.
        void (*declare)(CommandLine&, Args&);
        // Runs on the parsed Args and returns the exit status.
        int (*run)(const Args&, FILE*, FILE*);
    };
    // The three commands implemented here; a name not among them and not above is unknown.
    static constexpr Own kOwn[] = {
        {"info", DeclareInfoOptions, Info},
        {"frames", DeclareFramesOptions, Frames},
        {"snapshot", DeclareSnapshotOptions, Snapshot},
    };
    for (const Own& own : kOwn) {
        if (command != own.name)
            continue;
        // A fresh Args for each run, so defaults such as channel -1 hold.
        Args a;
        // The lambda lets ParseCommandLine declare the options it then parses into a; a refused
        // argument has already been reported on err.
        if (!ParseCommandLine(argc, argv, kUsage, err, [&](CommandLine& line) { own.declare(line, a); }))
            return kExitUsage;
        // Checked only when both bounds were typed; one bound alone is always accepted.
        if (a.hasFrom && a.hasTo && a.from > a.to)
            return Usage(err, "--from lies after --to");
        return own.run(a, out, err);
    }
    // Every name not matched above, including the empty one, ends here as an unknown command.
    return Usage(err, "unknown command " + command);
}
