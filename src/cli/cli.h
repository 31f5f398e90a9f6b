// quorvin-cli: the recording store from the command line. Exit codes: 0 done, 2 bad arguments,
// 3 the recording (or the case file) cannot be opened, 6 the channel shows no picture at the time of a
// snapshot, 7 the snapshot file cannot be written (or case new's file exists), 11 a case's audit log
// is broken (case audit --verify), 12 the case cannot be changed (a read-only file, another program
// changing it, a write that failed); the other commands' own codes are in their headers. A frame that
// cannot be read or decoded is named on err with its index, local time and why ("frame 1234
// (2024-05-14 09:00:12): cannot decode: JPEG: truncated entropy data"), and a file that cannot be
// written with the writer's reason.
#pragma once

#include <cstdio>

int CliMain(int argc, char** argv, FILE* out, FILE* err);
