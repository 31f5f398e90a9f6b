// CRecordFile: one recording of the recorder's backup — the data file (.vok), its index (.vkx) and the
// optional side file "ksinfo.kif" with the recorder's time-zone bias. Open checks that the files belong
// together and builds the index (CRecordIndex: the table, the per-channel day map and frame-rate
// estimates); the recording then reads as one reader of that index (CRecordReader: the selected time
// range and a cursor). Further readers of the same recording share its index (GetIndex). Recordings are
// only read.
//
// Threads: no lock. A CRecordFile is used by one thread at a time for everything that changes it: Open,
// Close, SelectRange, SaveRange/RestoreRange and every reader operation (the cursor, m_nStatus,
// GetLastError and the frame buffer belong to the thread that reads). Between those changes the const
// queries (index table, day map, paths, GetFrameInfo) and ReadStoredFrame, which reads the files at fixed
// positions into the caller's buffer, may run on other threads too. The player's thread contract: the
// panel's playback thread reads while playing; the GUI thread touches the recording only once it has
// paused that thread and seen it parked (CVideoPanel::Pause). Parallel work (exports of several
// channels, the check) gives each worker a reader of its own on the shared index.
#pragma once

#include "store/record_index.h"
#include "store/record_reader.h"

#include <string>
#include <vector>

class CRecordFile : public CRecordReader {
public:
    CRecordFile() = default;
    ~CRecordFile() override = default;

    // Opens pszPath and its index (Close first). FALSE with the result code in m_nStatus (1..8).
    BOOL Open(const char* pszPath);
    // Opens a recorder's backup of several file pairs (each path a data file) as one recording
    // (CRecordIndex::Join); one path opens as Open does. FALSE with the first failing file's result code
    // in m_nStatus and GetOpenFailure naming it, or RECORD_HEADERS_DIFFER when the file pairs cannot be
    // joined (GetOpenFailure says why).
    BOOL OpenJoined(const std::vector<std::string>& paths);
    // Reads index (built by CRecordIndex::Build or Join) from now on; FALSE when it holds no entry.
    BOOL OpenIndex(std::shared_ptr<const CRecordIndex> index);
    BOOL Close();
    // Why the last Open failed beyond its code in m_nStatus: the file it could not open and what the
    // system said ("/x/rec.vkx: Permission denied"); "" when the code says all (or Open succeeded). For
    // OpenJoined the failing data file's path always, and what the system or the join said.
    const std::string& GetOpenFailure() const { return m_strOpenFailure; }

private:
    std::string m_strOpenFailure;
};

// A frame and what is wrong with it, as the user is told: "frame 1234 (2024-05-14 09:00:12): reason"
// (its index number and its local time).
std::string DescribeFrame(int nIndex, int64_t tTime, const std::string& reason);

// The frames a command or an export could not read or decode, each with why, told to the user one per
// line as DescribeFrame words them: the first kShown of them, then how many more there were. Not
// shared between threads.
class CFrameProblems {
public:
    static constexpr int kShown = 10;

    // Notes a frame: its index in the recording's index table, its time and the reason.
    void Add(int nIndex, int64_t tTime, const std::string& reason);
    int GetCount() const { return m_nCount; }
    // The lines, each begun with prefix ("quorvin-cli: ") and ended with a newline; "" when none.
    std::string Lines(const std::string& prefix) const;

private:
    std::vector<std::string> m_shown;
    int m_nCount = 0;
};
