// What the subcommands of quorvin-cli share: exit codes, the usage message, argument parsing, opening a
// recording (defined in cli_common.cpp, so that no subcommand's file needs another's).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// An argument that is no known option: the recording's file name, taken once. False with why for an
// unknown option or a second file.
bool TakeFileArgument(const std::string& arg, std::string& file, std::string& why);
// A whole number from lo to hi that is all of text (the channel, a rate); false otherwise.
bool ParseNumberArgument(const std::string& text, long lo, long hi, int& out);
// "YYYY-MM-DD" naming a real day (2024-02-30 is refused rather than taken as March); false with why.
bool ParseDayArgument(const std::string& text, int& year, int& month, int& day, std::string& why);

// Opens the recording as the player does; on failure prints the open error (text 63 + code, with
// "code N") on err and returns false.
bool OpenRecording(CRecordFile& rec, const std::string& path, FILE* err);

// A progress bar on err (a terminal), redrawn in place: "[######........] 40%", then "  4 of 10 frames"
// when unit is given.
void DrawProgress(FILE* err, int64_t done, int64_t total, const char* unit);

// Every line the commands print on err begins with this.
constexpr char kCliPrefix[] = "quorvin-cli: ";

