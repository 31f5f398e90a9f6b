// What the subcommands of quorvin-cli share: exit codes, the usage message, opening a recording.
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

// The frames a command could not read or decode, each with why, printed on err as
// "quorvin-cli: frame 1234 (2024-05-14 09:00:12): cannot decode: JPEG: truncated entropy data": the
// first kShown of them, then how many more there were.
class CFrameProblems {
public:
    static constexpr int kShown = 10;

    // Notes a frame: its index in the recording's index table, its time and the reason.
    void Add(int nIndex, int64_t tTime, const std::string& reason);
    int GetCount() const { return m_nCount; }
    void Print(FILE* err) const;

private:
    std::vector<std::string> m_shown;
    int m_nCount = 0;
};

