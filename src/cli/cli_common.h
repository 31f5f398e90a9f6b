// What the subcommands of quorvin-cli share: exit codes, the usage message, opening a recording
// (defined in cli_common.cpp, so that no subcommand's file needs another's). Their option tables are
// declared with cli_options.h, their values read by cli_values.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class CRecordFile;

enum CliExit : int {
    kExitOk = 0,
    kExitUsage = 2,
    kExitOpen = 3,
    kExitSizeChanged = 4,
    kExitStream = 5,
    kExitNoPicture = 6,
    kExitOutput = 7,
    kExitInterrupted = 130,
};

// Prints why (when not empty) and the usage text on err; returns kExitUsage.
int UsageError(FILE* err, const std::string& why, const char* usage);

// Opens the recording as the player does; on failure prints the open error (text 63 + code, with
// "code N") on err and returns false.
bool OpenRecording(CRecordFile& rec, const std::string& path, FILE* err);

// A progress bar on err (a terminal), redrawn in place: "[######........] 40%", then "  4 of 10 frames"
// when unit is given.
void DrawProgress(FILE* err, int64_t done, int64_t total, const char* unit);

// Every line the commands print on err begins with this.
constexpr char kCliPrefix[] = "quorvin-cli: ";

