// quorvin-cli export: one channel of one day of a recording to an AVI file, as the Convert dialog
// exports it.
#pragma once

#include "cli/cli_common.h"
#include "export/channel_export.h"

#include <cstdio>
#include <memory>
#include <vector>

// argv[1] is "export". Exit codes: 0 done, 2 bad arguments or a range shorter than 10 seconds, 3 the
// recording cannot be opened, 4 the picture size changed (the frames before it are kept), 5 the
// video stream could not be created or written, 6 the channel has no picture in the range, 7 the
// output file exists (without --yes) or cannot be created, 130 interrupted (the file written so far is
// complete and playable).
int RunExport(int argc, char** argv, FILE* out, FILE* err);

// Runs planned exports as export does (one worker per core when nWorkers says so): outputs that exist
// are refused unless bReplace, Ctrl-C stops the exports (each keeps a playable file of what it wrote), a
// progress bar shows on a terminal; then each export's messages go to err (each line tagged with its
// channel when bTag) and its output's path to out. Returns the exit status, the worst of the exports'.
int RunPlannedExports(CRecordFile& rec, const ExportPlan& plan, std::vector<std::unique_ptr<ChannelExport>>& channels,
                      size_t nWorkers, bool bReplace, bool bTag, FILE* out, FILE* err);

// The recording's bookmarks (a case recorder's from the case) that meet the calendar seconds [tFrom, tTo],
// for an export's manifest; none, with a line on err, when they cannot be read.
std::vector<ManifestBookmark> RangeBookmarks(const CRecordFile& rec, const SourceInCase& inCase, int64_t tFrom,
                                             int64_t tTo, FILE* err);

// Each export kept (output and manifest written) recorded in the case the source names, its paths made
// absolute (audited "export made"), after it is verified against its manifest as verify does: the
// outcome goes on out as one line, "PATH: verified: 7 checks passed" or "PATH: failed: ..." (then also
// a line on err), and is recorded as the export's verification ("export verified"). Nothing when the
// source names no case. What the case refuses is said on err; the exit status is the export's.
void RecordExportsInCase(const SourceInCase& inCase, const std::vector<std::unique_ptr<ChannelExport>>& channels,
                         FILE* out, FILE* err);
