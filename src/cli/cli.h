// quorvin-cli: the recording store from the command line. Exit codes: 0 done, 2 bad arguments,
// 3 the recording cannot be opened, 6 the channel shows no picture at the time of a snapshot, 7 the
// snapshot file cannot be written.
#pragma once

#include <cstdio>

int CliMain(int argc, char** argv, FILE* out, FILE* err);
