// A motion search run on a recorder of a case, as the case keeps it (CCase::RecordSearch): the query as
// JSON (the recorder, its clock offset, each query's channels, range, regions and thresholds) and the
// events found as JSON (channel, recorded start and end, and corrected ones with an offset, peak blocks,
// frames, first and last table index), so that the log shows what was looked for and what was found.
//
// Threads: free functions.
#pragma once

#include "case/case_store.h"
#include "search/motion_search.h"
#include "store/recorder_clock.h"

#include <vector>

CaseSearch MakeCaseSearch(const RecorderClock& clock, const std::vector<MotionQuery>& queries,
                          const MotionResult& result);
