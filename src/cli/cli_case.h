// quorvin-cli case: a case file (case/case.h) made, filled with recordings, listed, its recorders' clock
// offsets set, its audit log listed and verified, a recording's new place recorded.
#pragma once

#include <cstdio>

// argv[1] is "case", argv[2] the case command:
//   case new CASE.qvcase [--title T]                  makes the case file
//   case add CASE.qvcase FILE.vok|DIR...              adds recordings (a folder: every .vok below it), then
//                                                     hashes what was added (a progress bar on err)
//   case info CASE.qvcase [--json]                    recorders, recordings (hashes, states), channels, days
//   case offset CASE.qvcase RECORDER SECONDS          RECORDER: its number (#N in info) or its name;
//                                                     SECONDS may be negative and have decimals (-12.345)
//   case audit CASE.qvcase [--verify] [--json]        the audit log; --verify checks its chain
//   case relink CASE.qvcase OLD NEW                   the recording at OLD is now at NEW
// Exit codes: 0 done, 2 bad arguments, 3 the case (or a recording added) cannot be opened, 7 case new: the
// file exists or cannot be made, 9 relink: NEW is not the recording at OLD (or OLD names none),
// 11 the audit log's chain is broken (the entry named on err), 12 the case cannot be changed (a read-only
// file, another program changing it, a write that failed).
int RunCase(int argc, char** argv, FILE* out, FILE* err);
