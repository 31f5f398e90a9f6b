// quorvin-cli case: a case (case/case.h) made, filled with recordings, listed, its recorders' clock
// offsets set, its audit log listed and verified, a recording's new place recorded, its recorders
// renamed, merged and split, a changed recording accepted, a note added. CASE is a case file
// (NAME.qvcase) or a case in a PostgreSQL database (postgresql://USER@HOST/DATABASE, or postgres://);
// what is printed names it without its password.
#pragma once

#include <cstdio>

// argv[1] is "case", argv[2] the case command:
//   case new CASE [--title T]                  makes the case (a new file, or in an empty database)
//   case add CASE FILE.vok|DIR...              adds recordings (a folder: every .vok below it), then
//                                              hashes what was added (a progress bar on err)
//   case info CASE [--json]                    recorders, recordings (hashes, states), channels, days
//   case offset CASE RECORDER SECONDS          RECORDER: its number (#N in info) or its name;
//                                              SECONDS may be negative and have decimals (-12.345)
//   case audit CASE [--verify] [--json]        the audit log; --verify checks its chain
//   case relink CASE OLD NEW                   the recording at OLD is now at NEW
//   case recorder CASE RECORDER --name NAME    renames the recorder (names are unique in the case)
//   case merge CASE FROM INTO                  FROM's recordings become INTO's; FROM goes
//   case split CASE RECORDING [--name NAME]    the recording into a new recorder of its own (NAME, else
//                                              the next free "Recorder N"), with its bookmarks
//   case accept CASE RECORDING                 a recording found changed taken as it now is (the files
//                                              are compared first, as info does)
//   case note CASE TEXT                        adds a note (info lists notes with time and user)
// RECORDER, FROM, INTO: a recorder's number as info lists it (#N or N) or its name. RECORDING: a
// recording's number as info lists it (#N or N), or its data file as the case keeps it or where it is.
// Every change is one change of the case with its audit entry (CCase).
// Exit codes: 0 done, 2 bad arguments, a recorder or recording the case does not have, or a change the
// case refuses for what was given (a name taken, a recording not changed, the only recording of its
// recorder; named on err), 3 the case (or a recording added) cannot be opened, 7 case new: the
// file exists or cannot be made (the database holds something), 9 relink: NEW is not the recording at OLD
// (or OLD names none), 11 the audit log's chain is broken (the entry named on err), 12 the case cannot be
// changed (a read-only file, server or role, another program changing it, a write that failed).
int RunCase(int argc, char** argv, FILE* out, FILE* err);
