/*
 * Links a player's CBookmarks to one recorder's bookmark rows in a CCase. Rows picks out that
 * recorder's rows. Load copies them into the CBookmarks and remembers their ids in m_loaded. Save
 * compares the CBookmarks with freshly read rows, makes one CCase removal, update or addition for
 * each difference, and then reloads. Load must run before Save, because only ids held in m_loaded
 * are ever changed or removed.
 */
#include "case/case_bookmarks.h"

#include <algorithm>
#include <climits>
#include <map>

namespace {

// The cast to int holds because Rows keeps only ids from 1 to INT_MAX.
Bookmark FromRow(const CaseBookmark& r)
{
    return Bookmark{static_cast<int>(r.nId), r.tStartUs, r.tEndUs, r.dwChannels, r.title, r.note, r.tags};
}

bool SameContent(const CaseBookmark& r, const Bookmark& b)
{
    return r.tStartUs == b.tStart && r.tEndUs == b.tEnd && r.dwChannels == b.dwChannels && r.title == b.title &&
           r.note == b.note && r.tags == b.tags;
}

}  // namespace

void TakeContent(CaseBookmark& r, const Bookmark& b)
{
    r.tStartUs = b.tStart;
    r.tEndUs = b.tEnd;
    r.dwChannels = b.dwChannels;
    r.title = b.title;
    r.note = b.note;
    r.tags = b.tags;
}

CaseResult CCaseBookmarks::Rows(std::vector<CaseBookmark>& out)
{
    out.clear();
    std::vector<CaseBookmark> all;
    std::vector<CaseRecording> recordings;
    CaseResult r = m_case.GetBookmarks(all);
    if (r)
        r = m_case.GetRecordings(recordings);
    if (!r)
        return r;
    for (const CaseBookmark& b : all) {
        // A row belongs to the recorder when it is given to the recorder directly, or to a
        // recording of that recorder; a row whose nRecording is 0 counts only through nRecorder.
        bool mine = b.nRecorder == m_nRecorder;
        for (const CaseRecording& rec : recordings)
            mine = mine || (b.nRecording != 0 && rec.nId == b.nRecording && rec.nRecorder == m_nRecorder);
        // A row id past an int cannot be a bookmark's id here; no case grows that far.
        if (mine && b.nId > 0 && b.nId <= INT_MAX)
            out.push_back(b);
    }
    return {};
}

CaseResult CCaseBookmarks::Load(CBookmarks& marks)
{
    std::vector<CaseBookmark> rows;
    const CaseResult r = Rows(rows);
    if (!r)
        return r;
    std::vector<Bookmark> list;
    // Cleared only after Rows has succeeded, so a failed read leaves both the previous set and
    // marks untouched.
    m_loaded.clear();
    for (const CaseBookmark& row : rows) {
        list.push_back(FromRow(row));
        m_loaded.insert(row.nId);
    }
    marks.Assign(std::move(list));
    return {};
}

CaseResult CCaseBookmarks::Save(CBookmarks& marks)
{
    std::vector<CaseBookmark> rows;
    CaseResult result = Rows(rows);
    if (!result)
        return result;
    std::map<int64_t, const CaseBookmark*> byId;
    for (const CaseBookmark& row : rows)
        if (m_loaded.count(row.nId))
            byId[row.nId] = &row;
    // Removed first, then changed, then added: the log reads in the order a reviewer would expect.
    for (const auto& [nId, row] : byId)
        if (result && !marks.Find(static_cast<int>(nId)))
            result = m_case.RemoveBookmark(nId);
    for (const Bookmark& b : marks.List()) {
        if (!result)
            break;
        const auto it = byId.find(b.nId);
        if (it != byId.end()) {
            if (!SameContent(*it->second, b)) {
                CaseBookmark changed = *it->second;
                TakeContent(changed, b);
                result = m_case.UpdateBookmark(changed);
            }
            continue;
        }
        // Read from the case and gone from it since: another program removed it, which stands.
        if (m_loaded.count(b.nId))
            continue;
        CaseBookmark added;
        added.nRecorder = m_nRecorder;
        TakeContent(added, b);
        result = m_case.AddBookmark(added);
    }
    const CaseResult reloaded = Load(marks);
    // A failed change is returned over the reload's result; for example, a refused removal still
    // returns its failure even though marks has been reloaded.
    return result ? reloaded : result;
}
