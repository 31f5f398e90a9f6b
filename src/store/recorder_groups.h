// Recordings named by the user (data files and folders, as the Open dialog, a drop or the command line
// gives them) grouped by the recorder that made them: the data files found, each opened, and those that
// carry one recording identifier taken as one recorder's backup, to be read as one recording
// (CRecordIndex::Join).
//
// Threads: the functions are free and reentrant; they read the files named (recordings are only read).
// OpenRecorderGroups opens the files on threads of its own, joined before it returns. No exception
// leaves them.
#pragma once

#include "store/record_index.h"

#include <memory>
#include <string>
#include <vector>

// The data files paths name, each once: a path that is a folder stands for the data files (".vok", in
// any case) found below it, in name order; any other path for itself. notFound gets each folder in
// which none was found and each path that does not exist.
std::vector<std::string> FindDataFiles(const std::vector<std::string>& paths, std::vector<std::string>& notFound);

// A recording identifier (as GetRecordingIdHex spells it) as people read it: its printable characters
// ("Gate"), or the hex itself when it has none (or is not hex).
std::string IdentifierText(const std::string& identifierHex);

// One recorder's file pairs, opened, in the order they were named.
struct RecorderGroup {
    std::string identifierHex;   // CRecordIndex::GetRecordingIdHex
    std::string identifierText;  // the identifier's printable characters, for people ("Gate")
    std::vector<std::shared_ptr<const CRecordIndex>> parts;
    // With GroupJoin::Each: the parts read as one recording (CRecordIndex::Join; a lone part is itself),
    // or null with why.
    std::shared_ptr<const CRecordIndex> joined;
    std::string joinWhy;
};
// Whether the groups come joined: None leaves it to the caller (the player joins the recorder picked);
// Each joins every group once all are open, its table copied on the same threads.
enum class GroupJoin { None, Each };
// A data file that could not be opened: the open's result code and what the system said, if anything.
struct RecordingOpenFailure {
    std::string path;
    int nStatus = 0;
    std::string why;
};
struct RecorderGroups {
    std::vector<RecorderGroup> recorders;  // in the order of each one's first file
    std::vector<RecordingOpenFailure> failures;
};
// Opens each data file (CRecordIndex::Build) and groups those that open by identifier. The files are
// opened on one thread per core (std::thread::hardware_concurrency(), the caller's among them; only the
// caller's when the system gives no thread), each taking the next file not yet taken, and grouped in
// the order named once all are open: the groups, their parts and the failures come out as
// OpenRecorderGroupsPlain gives them. The 48 file pairs of 62,500 records of bench_folder opened in
// 40 ms on two cores against 62 ms one after another (a busy machine: the page faults of the tables
// and mappings, which both threads take in the kernel, keep it from half). Builds of different files share
// nothing but the process's table of mappings (lock-free) and the C library's time-zone state (its own
// lock; the day map asks it once per local day).
// With GroupJoin::Each every group is then joined in turn by CRecordIndex::Join, which copies its table
// on as many threads: bench_folder's three recorders of 1,000,000 records took 13 ms each to join on
// one thread after the files opened in 24 ms, 4 to 8 ms for the three on two.
RecorderGroups OpenRecorderGroups(const std::vector<std::string>& dataFiles, GroupJoin join = GroupJoin::None);
// The plain twin: each file opened in turn on the calling thread, and grouped as it opens; each group
// joined by CRecordIndex::JoinPlain.
RecorderGroups OpenRecorderGroupsPlain(const std::vector<std::string>& dataFiles, GroupJoin join = GroupJoin::None);
// "Gate (3 file pairs: gate-1.vok, gate-2.vok, gate-3.vok)", for choosing among recorders.
std::string DescribeRecorderGroup(const RecorderGroup& group);
