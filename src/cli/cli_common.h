// What the subcommands of quorvin-cli share: exit codes, the usage message, opening a recording
// (defined in cli_common.cpp, so that no subcommand's file needs another's). Their option tables are
// declared with cli_options.h, their values read by cli_values.h.
#pragma once

#include "case/case_store.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include <vector>

class CCase;
class CRecordFile;
class CommandLine;
struct RecorderClock;

enum CliExit : int {
    kExitOk = 0,
    kExitUsage = 2,
    kExitOpen = 3,
    kExitSizeChanged = 4,
    kExitStream = 5,
    kExitNoPicture = 6,
    kExitOutput = 7,
    kExitUnchangeable = 12,  // the case cannot be changed (read-only, busy, a write that failed)
    kExitInterrupted = 130,
};

// The exit code of what a case answered: kExitOpen for a case that cannot be opened (cannot be read,
// not a case, newer, damaged), kExitUsage for a change refused for what was given (named in its why),
// kExitUnchangeable for a change the case could not make.
int ExitForCase(const CaseResult& r);

// Prints why (when not empty) and the usage text on err; returns kExitUsage.
int UsageError(FILE* err, const std::string& why, const char* usage);

// Opens the recording as the player does; on failure prints the open error (text 63 + code, with
// "code N") on err and returns false.
bool OpenRecording(CRecordFile& rec, const std::string& path, FILE* err);

// What a command reads: one data file as ever; several data files and folders (searched below for data
// files), grouped by the recorder that made them (the recording identifier), one recorder's file pairs
// read as one recording; or a case (a file NAME.qvcase, or a database postgresql://...) and the
// recordings it holds. --recorder picks the
// recorder when there are several: its number as listed (from 1 in the order they are listed; a case's
// recorder's number as case info lists it, also as "#N"), its name (a case's), or its identifier.
struct RecordingSource {
    std::vector<std::string> paths;
    std::string recorder;  // "" when --recorder was not given
    const std::string& First() const { return paths.front(); }
};
// The recordings (one or more positional arguments) and --recorder, in a command's option table.
void DeclareRecordingSource(CommandLine& line, RecordingSource& source);
// Opens what source names into rec. kExitOk, or the exit code after saying why on err: kExitOpen for a
// file that cannot be opened (as OpenRecording says it), a folder without a recording, a case that
// cannot be opened or a recorder with no usable recording; kExitUsage when the recordings come from
// several recorders and --recorder picks none of them (they are listed). Recordings of a case that are
// missing or changed since they were added are left out and named. Moments two file pairs disagree about
// are named (both are kept). pClock (may be null) gets the recorder's name and clock offset (a case's;
// no offset otherwise): the command shows corrected times and takes the times typed as corrected.
// pInCase (may be null) gets the case and the recorder picked in it when the source is a case.
struct SourceInCase {
    std::string casePath;    // "" when the source is no case
    int64_t nRecorder = 0;   // the recorder's id in the case
    bool IsCase() const { return !casePath.empty(); }
};
int OpenRecordingSource(CRecordFile& rec, const RecordingSource& source, FILE* err, RecorderClock* pClock = nullptr,
                        SourceInCase* pInCase = nullptr);
// The bookmarks of what a command reads: a case recorder's from the case (CCaseBookmarks), else the
// recording's file (CBookmarks::Load). False with why when they cannot be read (marks then empty).
class CBookmarks;
bool LoadSourceBookmarks(const CRecordFile& rec, const SourceInCase& inCase, CBookmarks& marks, std::string* pWhy);
// What a command did on a case's recording, recorded in the case (record makes the change, audited
// there); nothing when inCase is no case. False after saying on err that the case does not record what
// (the work itself stands).
bool RecordInCase(const SourceInCase& inCase, const char* what, const std::function<CaseResult(CCase&)>& record,
                  FILE* err);

// A progress bar on err (a terminal), redrawn in place: "[######........] 40%", then "  4 of 10 frames"
// when unit is given.
void DrawProgress(FILE* err, int64_t done, int64_t total, const char* unit);

// Every line the commands print on err begins with this.
constexpr char kCliPrefix[] = "quorvin-cli: ";

