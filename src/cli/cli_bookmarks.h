// quorvin-cli bookmarks: the bookmarks kept for a recording (search/bookmarks.h), listed, written out as
// JSON and read in from JSON.
#pragma once

#include <cstdio>

// argv[1] is "bookmarks": quorvin-cli bookmarks FILE.vok [--json] [--export OUT.json] [--import IN.json].
// Lists the recording's bookmarks on out (one a line, or the JSON with --json); --export writes that JSON
// to a file, --import takes the bookmarks of a JSON file into the recording's own (an id already there
// is replaced) and keeps them. Exit codes: 0 done, 2 bad arguments or an import file that is not
// bookmarks, 3 the recording or its bookmark file cannot be read, 7 a file cannot be written.
int RunBookmarks(int argc, char** argv, FILE* out, FILE* err);
