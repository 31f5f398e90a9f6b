/*
 * Keeps a recording's bookmarks in memory, sorted by start and then by id, and moves them to and
 * from one JSON file per recording and pairing. New ids come from m_nNextId, which Assign, Add and
 * TakeJson keep one past every id held. Add searches for the smallest free id only after the
 * counter has passed INT32_MAX. TakeJson checks every entry through FromJson before it changes
 * anything, then merges the entries into the held list by id. Load resets the object and reads the
 * kept file; when that file is refused, its path is remembered so that Save will not write over
 * it.
 */
#include "search/bookmarks.h"
#include "search/kept_file.h"

#include "platform/file.h"
#include "platform/localtime.h"
#include "platform/settings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>


namespace {

using Json = nlohmann::ordered_json;

// Channels are written as one-based numbers. Each instant is written twice: as local text for
// people and as microseconds. FromJson reads back only the microseconds.
Json ToJson(const Bookmark& b)
{
    Json channels = Json::array();
    for (int c = 0; c < kRecordChannels; ++c)
        if ((b.dwChannels >> c) & 1u)
            channels.push_back(c + 1);
    return Json{{"id", b.nId},
                {"start", platform::FormatLocalMicros(b.tStart)},
                {"end", platform::FormatLocalMicros(b.tEnd)},
                {"startMicros", b.tStart},
                {"endMicros", b.tEnd},
                {"channels", channels},
                {"title", b.title},
                {"note", b.note},
                {"tags", b.tags}};
}

// A bookmark from its JSON; false with why.
bool FromJson(const Json& j, Bookmark& b, std::string& why)
{
    if (!j.is_object()) {
        why = "a bookmark is not an object";
        return false;
    }
    // A missing key, a float or a string is refused with its key named. An unsigned value above
    // INT64_MAX is refused as well, since get<int64_t> could not hold it.
    const auto number = [&](const char* key, int64_t& out) {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_number_integer() || (it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX)) {
            why = std::string("a bookmark has no whole number \"") + key + "\"";
            return false;
        }
        out = it->get<int64_t>();
        return true;
    };
    // A missing text reads as empty; a text that is present must be a string.
    const auto text = [&](const char* key, std::string& out) {
        const auto it = j.find(key);
        if (it == j.end()) {
            out.clear();
            return true;
        }
        if (!it->is_string()) {
            why = std::string("a bookmark's \"") + key + "\" is not a text";
            return false;
        }
        out = it->get<std::string>();
        return true;
    };
    int64_t id = 0;
    // id, startMicros, endMicros and channels are required, while title, note and tags may be left
    // out.
    if (!number("id", id) || !number("startMicros", b.tStart) || !number("endMicros", b.tEnd) ||
        !text("title", b.title) || !text("note", b.note))
        return false;
    if (id < 1 || id > INT32_MAX) {
        why = "a bookmark's id is not from 1 to 2147483647";
        return false;
    }
    b.nId = static_cast<int>(id);
    // A recording's instants are 32-bit seconds; anything beyond would only overflow what is computed
    // from it (lengths, seconds for an export).
    constexpr int64_t kMostMicros = int64_t{INT32_MAX} * 1'000'000 + 999'999;
    if (b.tStart < -kMostMicros || b.tStart > kMostMicros || b.tEnd < -kMostMicros || b.tEnd > kMostMicros) {
        why = "bookmark " + std::to_string(id) + " has an instant no recording can hold";
        return false;
    }
    if (b.tEnd < b.tStart) {
        why = "bookmark " + std::to_string(id) + " ends before it starts";
        return false;
    }
    b.dwChannels = 0;
    const auto channels = j.find("channels");
    if (channels == j.end() || !channels->is_array()) {
        why = "bookmark " + std::to_string(id) + " has no list of channels";
        return false;
    }
    for (const Json& c : *channels) {
        // The unsigned test comes first, so get<int64_t> is never asked of a value beyond its
        // range. Then only 1 to kRecordChannels passes, as bit n - 1. Example: channels [1, 3]
        // give 0b101, and a repeated channel sets the same bit again.
        if (!c.is_number_integer() || (c.is_number_unsigned() && c.get<uint64_t>() > kRecordChannels) ||
            c.get<int64_t>() < 1 || c.get<int64_t>() > kRecordChannels) {
            why = "bookmark " + std::to_string(id) + " names a channel that is not 1 to 16";
            return false;
        }
        b.dwChannels |= 1u << (c.get<int>() - 1);
    }
    b.tags.clear();
    if (const auto tags = j.find("tags"); tags != j.end()) {
        if (!tags->is_array()) {
            why = "bookmark " + std::to_string(id) + " has tags that are not a list";
            return false;
        }
        for (const Json& t : *tags) {
            if (!t.is_string()) {
                why = "bookmark " + std::to_string(id) + " has a tag that is not a text";
                return false;
            }
            b.tags.push_back(t.get<std::string>());
        }
    }
    return true;
}

}  // namespace

// There is one file per recording id and pairing, under the data folder's quorvin/bookmarks.
std::string CBookmarks::PathFor(const CRecordReader& rec)
{
    return platform::DataFolder() + "/quorvin/bookmarks/" + rec.GetRecordingIdHex() + "-" +
           std::to_string(rec.GetPairing()) + ".json";
}

void CBookmarks::Sort()
{
    std::sort(m_list.begin(), m_list.end(), [](const Bookmark& a, const Bookmark& b) {
        // Equal starts are ordered by id, so the order is the same on every sort.
        return a.tStart != b.tStart ? a.tStart < b.tStart : a.nId < b.nId;
    });
}

void CBookmarks::Assign(std::vector<Bookmark> list)
{
    // Clearing m_strRefused lets Save write the path again after a list is assigned.
    m_list.clear();
    m_nNextId = 1;
    m_strRefused.clear();
    // Sorting by id puts duplicates side by side, so only the first of each id is kept, and ids of
    // 0 or below are dropped. Afterwards m_nNextId is one past the largest kept id, or 1 when none
    // is kept.
    std::sort(list.begin(), list.end(), [](const Bookmark& a, const Bookmark& b) { return a.nId < b.nId; });
    for (Bookmark& b : list) {
        if (b.nId <= 0 || (!m_list.empty() && m_list.back().nId == b.nId))
            continue;
        // The 64-bit maximum keeps an id of INT32_MAX + 1 from overflowing.
        m_nNextId = std::max<int64_t>(m_nNextId, int64_t{b.nId} + 1);
        m_list.push_back(std::move(b));
    }
    Sort();
}

int CBookmarks::Add(Bookmark b)
{
    // Until the counter passes INT32_MAX, ids only count up and are never reused, even after a
    // remove.
    if (m_nNextId <= INT32_MAX) {
        b.nId = static_cast<int>(m_nNextId++);
    } else {
        // Every id up to the largest was given (an imported file can name 2147483647): the smallest free
        // one, of which there is one as long as fewer than 2^31 - 1 bookmarks are held.
        std::vector<int> ids;
        for (const Bookmark& mine : m_list)
            ids.push_back(mine.nId);
        std::sort(ids.begin(), ids.end());
        // Walking the sorted ids and stepping past each match finds the smallest gap. Example: ids
        // 1, 2, 4 give 3.
        b.nId = 1;
        for (int id : ids)
            if (id == b.nId)
                ++b.nId;
    }
    // A span given backwards is stored forwards instead of being refused.
    if (b.tEnd < b.tStart)
        std::swap(b.tStart, b.tEnd);
    // The id is read before the move empties b.
    const int nId = b.nId;
    m_list.push_back(std::move(b));
    Sort();
    return nId;
}

bool CBookmarks::Update(const Bookmark& b)
{
    for (Bookmark& mine : m_list)
        if (mine.nId == b.nId) {
            // The whole bookmark is replaced, and since the ids match, the id stays the same.
            mine = b;
            if (mine.tEnd < mine.tStart)
                std::swap(mine.tStart, mine.tEnd);
            // The start may have changed, so the list is sorted again.
            Sort();
            return true;
        }
    return false;
}

const Bookmark* CBookmarks::Find(int nId) const
{
    const auto it = std::find_if(m_list.begin(), m_list.end(), [nId](const Bookmark& b) { return b.nId == nId; });
    return it == m_list.end() ? nullptr : &*it;
}

bool CBookmarks::Remove(int nId)
{
    const auto it = std::find_if(m_list.begin(), m_list.end(), [nId](const Bookmark& b) { return b.nId == nId; });
    if (it == m_list.end())
        return false;
    // Erasing keeps the sorted order, so no sort is needed.
    m_list.erase(it);
    return true;
}

std::vector<Bookmark> CBookmarks::InRange(int64_t tFrom, int64_t tTo, uint32_t dwChannels) const
{
    std::vector<Bookmark> found;
    // The overlap is closed: a bookmark that only touches tFrom or tTo is found, and sharing any
    // one channel is enough.
    for (const Bookmark& b : m_list)
        if (b.tStart <= tTo && b.tEnd >= tFrom && (b.dwChannels & dwChannels) != 0)
            found.push_back(b);
    return found;
}

std::vector<ManifestBookmark> CBookmarks::ForExport(int64_t tFrom, int64_t tTo) const
{
    std::vector<ManifestBookmark> out;
    // Seconds become microseconds, from the start of second tFrom to the last microsecond of
    // second tTo, with every channel of the 16-bit mask.
    for (const Bookmark& b : InRange(tFrom * 1'000'000, tTo * 1'000'000 + 999'999, 0xFFFFu)) {
        ManifestBookmark m{b.nId, b.tStart, b.tEnd, {}, b.title, b.note, b.tags};
        for (int c = 0; c < kRecordChannels; ++c)
            if ((b.dwChannels >> c) & 1u)
                m.channels.push_back(c + 1);
        out.push_back(std::move(m));
    }
    return out;
}

// m_list is sorted by start, so the first later start is the next bookmark. A bookmark starting
// exactly at t is neither next nor previous.
const Bookmark* CBookmarks::Next(int64_t t) const
{
    for (const Bookmark& b : m_list)
        if (b.tStart > t)
            return &b;
    return nullptr;
}

const Bookmark* CBookmarks::Previous(int64_t t) const
{
    const Bookmark* found = nullptr;
    for (const Bookmark& b : m_list)
        if (b.tStart < t)
            found = &b;
    return found;
}

std::string CBookmarks::ExportJson(const CRecordReader& rec) const
{
    Json list = Json::array();
    for (const Bookmark& b : m_list)
        list.push_back(ToJson(b));
    const Json doc = {{"recording", rec.GetRecordingIdHex()},
                      {"pairing", rec.GetPairing()},
                      {"nextId", m_nNextId},
                      {"bookmarks", list}};
    // With the replace handler, invalid UTF-8 in a title or a note is written as replacement
    // characters instead of throwing.
    return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool CBookmarks::ImportJson(const std::string& text, std::string* pWhy)
{
    // The checks below ask for no value of a type it does not have, so the library throws nothing; should
    // one slip through, it is a refusal of the text, never an exception out of here.
    return TakeJsonNoThrow(Json::parse(text, nullptr, false), pWhy);
}

bool CBookmarks::TakeJsonNoThrow(const nlohmann::ordered_json& doc, std::string* pWhy)
{
    try {
        return TakeJson(doc, pWhy);
    } catch (const Json::exception& e) {
        if (pWhy)
            *pWhy = std::string("not JSON of bookmarks (") + e.what() + ")";
        return false;
    }
}

bool CBookmarks::TakeJson(const nlohmann::ordered_json& doc, std::string* pWhy)
{
    const auto fail = [&](const std::string& why) {
        if (pWhy)
            *pWhy = why;
        return false;
    };
    // A parse failure gives a discarded value, which is refused here along with any document that
    // is not an object.
    if (doc.is_discarded() || !doc.is_object())
        return fail("not JSON of bookmarks");
    const auto list = doc.find("bookmarks");
    if (list == doc.end() || !list->is_array())
        return fail("no list of bookmarks");
    std::vector<Bookmark> taken;
    // Every entry is checked before the held list is touched, so a bad file leaves the bookmarks
    // as they were.
    for (const Json& j : *list) {
        Bookmark b;
        std::string why;
        if (!FromJson(j, b, why))
            return fail(why);
        taken.push_back(std::move(b));
    }
    int64_t next = m_nNextId;  // 64 bits: one past an id of 2147483647 is not an int
    // nextId is taken only when it is a whole number from 1 to INT32_MAX, signed or unsigned, and
    // it can only raise the counter. A nextId outside that is ignored, not refused.
    if (const auto n = doc.find("nextId"); n != doc.end() && n->is_number_integer() && !n->is_number_unsigned() &&
                                           n->get<int64_t>() > 0 && n->get<int64_t>() <= INT32_MAX)
        next = std::max(next, n->get<int64_t>());
    else if (n != doc.end() && n->is_number_unsigned() && n->get<uint64_t>() <= INT32_MAX)
        next = std::max(next, static_cast<int64_t>(n->get<uint64_t>()));
    for (Bookmark& b : taken) {
        // An entry whose id is held replaces the held bookmark, and an entry with a new id is
        // appended. When the file names one id twice, the later entry wins, because the earlier
        // one was appended first.
        const auto it = std::find_if(m_list.begin(), m_list.end(), [&](const Bookmark& m) { return m.nId == b.nId; });
        if (it != m_list.end())
            *it = b;
        else
            m_list.push_back(b);
        // The counter is kept one past every id taken, whatever nextId said.
        next = std::max(next, int64_t{b.nId} + 1);
    }
    m_nNextId = next;
    Sort();
    return true;
}

bool CBookmarks::Load(const CRecordReader& rec, std::string* pWhy)
{
    *this = CBookmarks();
    const std::string path = PathFor(rec);
    bool bRefused = false;
    const bool bRead = ReadKeptFile(path, rec, {"bookmark file", "bookmarks", "bookmark"},
                                    [this](const nlohmann::ordered_json& doc, std::string& why) {
                                        // The document parsed once, not the text again.
                                        return TakeJsonNoThrow(doc, &why);
                                    },
                                    pWhy, &bRefused);
    if (!bRead) {
        *this = CBookmarks();
        // Only a file that ReadKeptFile reports as refused is guarded; a file that is missing
        // leaves Save free to write it.
        if (bRefused)
            m_strRefused = path;
    }
    return bRead;
}

bool CBookmarks::Save(const CRecordReader& rec, std::string* pWhy) const
{
    const auto fail = [&](const std::string& why) {
        if (pWhy)
            *pWhy = why;
        return false;
    };
    // Writing is refused only for the refused path itself, so the file's content is not lost by
    // saving an empty list over it; a recording with a different path is written as usual.
    if (!m_strRefused.empty() && m_strRefused == PathFor(rec))
        return fail(m_strRefused + " could not be read when the recording opened and is not written over");
    std::string why;
    const std::string text = ExportJson(rec);
    // The whole text is handed to WriteFileWhole at once, and any reason it gives is passed on.
    if (!WriteFileWhole(PathFor(rec), {{text.data(), text.size()}}, why))
        return fail(why);
    return true;
}
