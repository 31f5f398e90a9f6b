// The bookmarks of one recorder of a case as the player keeps them while it shows that recorder: read
// into a CBookmarks (each bookmark's id its row's id in the case) and written back by comparing the two:
// each bookmark added, changed or removed since is one change of the case with its audit entry
// ("bookmark added", "bookmark changed", "bookmark removed"). A bookmark belongs to the recorder when
// the case gives it the recorder, or one of the recorder's recordings (bookmarks taken in with a
// recording).
//
// Threads: as CCase (one thread at a time).
#pragma once

#include "case/case.h"
#include "search/bookmarks.h"

#include <cstdint>
#include <set>

// A case's bookmark row takes what the reviewer says of a bookmark: its range, channels and words (not its
// id, recorder or recording).
void TakeContent(CaseBookmark& r, const Bookmark& b);

class CCaseBookmarks {
public:
    CCaseBookmarks(CCase& c, int64_t nRecorder) : m_case(c), m_nRecorder(nRecorder) {}

    // The recorder's bookmarks into marks (what marks held is replaced).
    CaseResult Load(CBookmarks& marks);
    // Writes what changed in marks since Load into the case, then loads them again (a bookmark added
    // gets its row's id). Only the bookmarks Load read are changed or removed: one another program added
    // to the case meanwhile (another examiner's, on a server) is left alone and shows after the reload,
    // whatever id the new ones here were given. Stops at the first change the case refuses (those before
    // it are kept); the reload happens either way, so marks shows what the case holds.
    CaseResult Save(CBookmarks& marks);

private:
    CaseResult Rows(std::vector<CaseBookmark>& out);

    CCase& m_case;
    int64_t m_nRecorder;
    std::set<int64_t> m_loaded;  // the rows Load read
};
