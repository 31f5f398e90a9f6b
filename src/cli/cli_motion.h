// quorvin-cli motion: finds motion in a recording from the block lists its changed-block frames carry
// (search/motion_search.h), without decoding a picture.
#pragma once

#include <cstdio>

// argv[1] is "motion": quorvin-cli motion FILE.vok --channel N|all [--day YYYY-MM-DD] [--from T --to T]
// [--region X,Y,W,H]... [--min-blocks K] [--min-duration S] [--gap S] [--json]. Prints the events (channel,
// start, end, length, peak changed blocks inside the regions, motion frames) on out, one a line or as
// JSON, and the frames whose block list could not be read on err; on a terminal a progress bar on err.
// Exit codes: 0 done (also when nothing moved), 2 bad arguments, 3 the recording cannot be opened, 6 the
// asked channels recorded nothing in the range.
int RunMotion(int argc, char** argv, FILE* out, FILE* err);
