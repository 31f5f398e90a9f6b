// quorvin-cli: the recording store from the command line. Exit codes: 0 done, 2 bad arguments,
// 3 the recording cannot be opened, 6 the channel shows no picture at the time of a snapshot, 7 the
// snapshot file cannot be written. A frame that cannot be read or decoded is named on err with its index,
// local time and why ("frame 1234 (2024-05-14 09:00:12): cannot decode: JPEG: truncated entropy data"),
// and a file that cannot be written with the writer's reason.
#pragma once

#include <cstdio>

int CliMain(int argc, char** argv, FILE* out, FILE* err);
