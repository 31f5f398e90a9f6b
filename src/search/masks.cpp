/*
 * Holds a recording's masks as a list sorted by id, with a counter for the next id, and converts
 * them to and from a JSON document. Saving goes through ToJson and WriteFileWhole. Reading goes
 * through TakeDocument, which checks every mask with FromJsonMask, Whole and RectFrom and builds
 * into locals, so a refused document leaves the held masks unchanged. Load remembers in
 * m_strRefused a file it could neither read nor put aside, and Save then refuses that same path.
 */
#include "search/masks.h"
#include "search/kept_file.h"

#include "platform/file.h"
#include "platform/localtime.h"
#include "platform/settings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

using Json = nlohmann::ordered_json;

// A recording's instants are 32-bit seconds; anything beyond would only overflow what is computed from it.
constexpr int64_t kMostSeconds = INT32_MAX;
// The last microsecond of the last allowed second, so path instants cover the same span as from
// and to.
constexpr int64_t kMostMicros = kMostSeconds * 1'000'000 + 999'999;

Json RectJson(const PixelRect& r)
{
    return Json::array({r.x, r.y, r.w, r.h});
}

// Channels are written one-based; fromText and toText are written for people only and FromJsonMask
// never reads them.
Json ToJsonMask(const KeptMask& k)
{
    const RedactionMask& m = k.mask;
    Json path = Json::array();
    for (const MaskKey& key : m.path)
        path.push_back(Json{{"t", key.tInstant}, {"rect", RectJson(key.rect)}});
    return Json{{"id", k.nId},
                {"channel", m.nChannel + 1},
                {"rect", RectJson(m.rect)},
                {"from", m.tFrom},
                {"to", m.tTo},
                {"fromText", platform::FormatLocal(m.tFrom)},
                {"toText", platform::FormatLocal(m.tTo)},
                {"outside", m.bOutside},
                {"fill", MaskFillName(m.fill)},
                {"block", m.nBlock},
                {"followed", k.bFollowed},
                {"handKeys", k.nHandKeys},
                {"path", path}};
}

// A whole number of j's member key within [lo, hi]; false with why.
bool Whole(const Json& j, const char* key, int64_t lo, int64_t hi, int64_t& out, std::string& why, const std::string& who)
{
    const auto it = j.find(key);
    // An unsigned value above INT64_MAX is refused before get<int64_t>, which would otherwise turn
    // it negative and possibly let it pass the range check.
    if (it == j.end() || !it->is_number_integer() || (it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX)) {
        why = who + " has no whole number \"" + key + "\"";
        return false;
    }
    out = it->get<int64_t>();
    if (out < lo || out > hi) {
        why = who + "'s \"" + key + "\" is not from " + std::to_string(lo) + " to " + std::to_string(hi);
        return false;
    }
    return true;
}

// [x, y, w, h] of four whole numbers that fit an int; false with why.
bool RectFrom(const Json& j, PixelRect& r, std::string& why, const std::string& who)
{
    if (!j.is_array() || j.size() != 4) {
        why = who + " has a rectangle that is not [x, y, width, height]";
        return false;
    }
    int v[4] = {};
    for (size_t i = 0; i < 4; ++i) {
        const Json& n = j[i];
        // Each part must fit an int, with the unsigned test first for the same reason as in Whole;
        // whether the sizes make sense is not judged here.
        if (!n.is_number_integer() || (n.is_number_unsigned() && n.get<uint64_t>() > INT32_MAX) ||
            n.get<int64_t>() < INT32_MIN || n.get<int64_t>() > INT32_MAX) {
            why = who + " has a rectangle whose parts are not whole numbers";
            return false;
        }
        v[i] = static_cast<int>(n.get<int64_t>());
    }
    r = PixelRect{v[0], v[1], v[2], v[3]};
    return true;
}

bool FromJsonMask(const Json& j, KeptMask& k, std::string& why)
{
    if (!j.is_object()) {
        why = "a mask is not an object";
        return false;
    }
    int64_t id = 0, channel = 0, block = 16, handKeys = 0;
    // The id is read first so that every later message names the mask.
    if (!Whole(j, "id", 1, INT32_MAX, id, why, "a mask"))
        return false;
    const std::string who = "mask " + std::to_string(id);
    RedactionMask& m = k.mask;
    // The mask starts from its defaults and is always timed; block becomes 16 and handKeys 0 when
    // those keys are absent, but a key that is present must be valid.
    m = RedactionMask();
    m.bTimed = true;
    if (!Whole(j, "channel", 1, 16, channel, why, who) || !Whole(j, "from", -kMostSeconds, kMostSeconds, m.tFrom, why, who) ||
        !Whole(j, "to", -kMostSeconds, kMostSeconds, m.tTo, why, who))
        return false;
    const auto rect = j.find("rect");
    if (rect == j.end() || !RectFrom(*rect, m.rect, why, who))
        return false;
    if (const auto b = j.find("block"); b != j.end() && !Whole(j, "block", 0, INT32_MAX, block, why, who))
        return false;
    if (const auto h = j.find("handKeys"); h != j.end() && !Whole(j, "handKeys", 0, INT32_MAX, handKeys, why, who))
        return false;
    // An absent flag reads as false; a present one that is not a boolean refuses the mask.
    const auto flag = [&](const char* key, bool& out) {
        const auto it = j.find(key);
        if (it == j.end()) {
            out = false;
            return true;
        }
        if (!it->is_boolean()) {
            why = who + "'s \"" + key + "\" is not true or false";
            return false;
        }
        out = it->get<bool>();
        return true;
    };
    if (!flag("outside", m.bOutside) || !flag("followed", k.bFollowed))
        return false;
    const auto fill = j.find("fill");
    // fill is required and must be exactly one of the two names.
    if (fill == j.end() || !fill->is_string() ||
        (fill->get_ref<const std::string&>() != "black" && fill->get_ref<const std::string&>() != "pixelate")) {
        why = who + " has a fill that is not \"black\" or \"pixelate\"";
        return false;
    }
    m.fill = fill->get_ref<const std::string&>() == "black" ? MaskFill::Black : MaskFill::Pixelate;
    m.nBlock = static_cast<int>(block);
    // Stored one-based, held zero-based: channel 1 becomes 0.
    m.nChannel = static_cast<int>(channel) - 1;
    k.nId = static_cast<int>(id);
    k.nHandKeys = static_cast<int>(handKeys);
    // A missing path leaves the mask without keys; keys are taken in file order.
    if (const auto path = j.find("path"); path != j.end()) {
        if (!path->is_array()) {
            why = who + " has a path that is not a list";
            return false;
        }
        for (const Json& key : *path) {
            MaskKey mk;
            if (!key.is_object()) {
                why = who + " has a path key that is not an object";
                return false;
            }
            if (!Whole(key, "t", -kMostMicros, kMostMicros, mk.tInstant, why, who + "'s path key"))
                return false;
            const auto r = key.find("rect");
            if (r == key.end() || !RectFrom(*r, mk.rect, why, who + "'s path key"))
                return false;
            m.path.push_back(mk);
        }
    }
    // CheckMask judges the whole assembled mask last, and its text follows the mask's name.
    if (const std::string bad = CheckMask(m); !bad.empty()) {
        why = who + ": " + bad;
        return false;
    }
    return true;
}

}  // namespace

std::string CMasks::PathFor(const CRecordReader& rec)
{
    return platform::DataFolder() + "/quorvin/masks/" + rec.GetRecordingIdHex() + "-" + std::to_string(rec.GetPairing()) +
           ".json";
}

int CMasks::Add(KeptMask m)
{
    // Each step is a linear Find over the list, so this search grows with the square of the number
    // of masks.
    if (m_nNextId > INT32_MAX) {
        // Every id up to the largest was given (a file can name 2147483647): the smallest free one.
        m.nId = 1;
        while (Find(m.nId))
            ++m.nId;
    } else {
        m.nId = static_cast<int>(m_nNextId++);
    }
    const int nId = m.nId;
    m_list.push_back(std::move(m));
    // Sorting after every insert keeps id order even when a reused small id lands after larger
    // ones.
    std::sort(m_list.begin(), m_list.end(), [](const KeptMask& a, const KeptMask& b) { return a.nId < b.nId; });
    return nId;
}

bool CMasks::Update(const KeptMask& m)
{
    for (KeptMask& mine : m_list)
        if (mine.nId == m.nId) {
            // The whole entry is replaced, including bFollowed and nHandKeys.
            mine = m;
            return true;
        }
    return false;
}

bool CMasks::Remove(int nId)
{
    const auto it = std::find_if(m_list.begin(), m_list.end(), [nId](const KeptMask& m) { return m.nId == nId; });
    if (it == m_list.end())
        return false;
    m_list.erase(it);
    return true;
}

const KeptMask* CMasks::Find(int nId) const
{
    const auto it = std::find_if(m_list.begin(), m_list.end(), [nId](const KeptMask& m) { return m.nId == nId; });
    return it == m_list.end() ? nullptr : &*it;
}

bool CMasks::SetRectAt(int nId, int64_t tInstant, const PixelRect& rect)
{
    auto it = std::find_if(m_list.begin(), m_list.end(), [nId](const KeptMask& m) { return m.nId == nId; });
    // The size check comes before any change, so a refused call alters nothing.
    if (it == m_list.end() || !rect.IsSet())
        return false;
    std::vector<MaskKey>& path = it->mask.path;
    // A mask without a path keeps one rectangle, and nHandKeys is not counted.
    if (path.empty()) {
        it->mask.rect = rect;
        return true;
    }
    // The path must already be in time order: with keys at 10, 20 and 30, an instant of 25 is
    // inserted before 30, while 20 replaces that key's rectangle.
    const auto at = std::lower_bound(path.begin(), path.end(), tInstant,
                                     [](const MaskKey& k, int64_t t) { return k.tInstant < t; });
    if (at != path.end() && at->tInstant == tInstant)
        at->rect = rect;
    else
        path.insert(at, MaskKey{tInstant, rect});
    it->nHandKeys += 1;
    return true;
}

bool CMasks::SetFollowedPath(int nId, const std::vector<MaskKey>& followed)
{
    auto it = std::find_if(m_list.begin(), m_list.end(), [nId](const KeptMask& m) { return m.nId == nId; });
    if (it == m_list.end() || followed.empty())
        return false;
    std::vector<MaskKey>& path = it->mask.path;
    const int64_t tFirst = followed.front().tInstant;
    // Every key kept lies before tFirst, so appending keeps time order as long as followed is
    // ascending: a path of 10, 20, 30 followed from 20 keeps 10, then the new keys.
    path.erase(std::remove_if(path.begin(), path.end(), [tFirst](const MaskKey& k) { return k.tInstant >= tFirst; }),
               path.end());
    path.insert(path.end(), followed.begin(), followed.end());
    it->bFollowed = true;
    it->nHandKeys = 0;
    return true;
}

std::vector<RedactionMask> CMasks::ForChannel(int nChannel) const
{
    std::vector<RedactionMask> out;
    // Which masks belong to the channel is decided by MaskOnChannel.
    for (const KeptMask& k : m_list)
        if (MaskOnChannel(k.mask, nChannel))
            out.push_back(k.mask);
    return out;
}

std::vector<RedactionMask> CMasks::ForExport() const
{
    std::vector<RedactionMask> out;
    for (const KeptMask& k : m_list)
        out.push_back(k.mask);
    return out;
}

std::string CMasks::ToJson(const CRecordReader& rec) const
{
    Json list = Json::array();
    for (const KeptMask& k : m_list)
        list.push_back(ToJsonMask(k));
    const Json doc = {{"recording", rec.GetRecordingIdHex()}, {"pairing", rec.GetPairing()}, {"nextId", m_nNextId},
                      {"masks", list}};
    // Indented by 2 with the replace handler, so invalid UTF-8 in a string is replaced instead of
    // making dump throw.
    return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

namespace {

// The masks and the next id of a parsed document; false with why.
bool TakeDocument(const Json& doc, std::vector<KeptMask>& list, int64_t& nNextId, std::string& why)
{
    if (doc.is_discarded() || !doc.is_object()) {
        why = "not JSON of masks";
        return false;
    }
    const auto masks = doc.find("masks");
    if (masks == doc.end() || !masks->is_array()) {
        why = "no list of masks";
        return false;
    }
    // The outputs are reset first, so a document with an empty list gives no masks and a next id
    // of 1.
    list.clear();
    nNextId = 1;
    for (const Json& j : *masks) {
        KeptMask k;
        if (!FromJsonMask(j, k, why))
            return false;
        if (std::any_of(list.begin(), list.end(), [&](const KeptMask& m) { return m.nId == k.nId; })) {
            why = "two masks have the id " + std::to_string(k.nId);
            return false;
        }
        // The next id always ends above the largest id read, whatever nextId says.
        nNextId = std::max<int64_t>(nNextId, int64_t{k.nId} + 1);
        list.push_back(std::move(k));
    }
    // A stored nextId can only raise the counter; one that is missing, not positive or beyond
    // INT32_MAX plus 1 is ignored rather than refused. The second branch covers numbers the
    // library holds as unsigned.
    if (const auto n = doc.find("nextId"); n != doc.end() && n->is_number_integer() && !n->is_number_unsigned() &&
                                           n->get<int64_t>() > 0 && n->get<int64_t>() <= int64_t{INT32_MAX} + 1)
        nNextId = std::max(nNextId, n->get<int64_t>());
    else if (n != doc.end() && n->is_number_unsigned() && n->get<uint64_t>() <= uint64_t{INT32_MAX} + 1)
        nNextId = std::max(nNextId, static_cast<int64_t>(n->get<uint64_t>()));
    // Ids are unique by now, so sorting by id gives a single order.
    std::sort(list.begin(), list.end(), [](const KeptMask& a, const KeptMask& b) { return a.nId < b.nId; });
    return true;
}

// TakeDocument with any exception of the JSON library taken as a refusal: the checks ask for no value of a
// type it does not have, so none is expected, but none may leave either.
bool TakeDocumentNoThrow(const Json& doc, std::vector<KeptMask>& list, int64_t& nNextId, std::string& why)
{
    try {
        return TakeDocument(doc, list, nNextId, why);
    } catch (const Json::exception& e) {
        // Any library exception refuses the whole document, with the library's message added.
        why = std::string("not JSON of masks (") + e.what() + ")";
        return false;
    }
}

}  // namespace

bool CMasks::FromJson(const std::string& text, std::string* pWhy)
{
    std::vector<KeptMask> list;
    int64_t next = 1;
    std::string why;
    // With exceptions off, parse returns a discarded value for bad text, which TakeDocument
    // refuses; results go to locals, so a failure leaves the held masks untouched.
    if (!TakeDocumentNoThrow(Json::parse(text, nullptr, false), list, next, why)) {
        if (pWhy)
            *pWhy = why;
        return false;
    }
    m_list = std::move(list);
    m_nNextId = next;
    return true;
}

bool CMasks::Load(const CRecordReader& rec, std::string* pWhy)
{
    *this = CMasks();
    const std::string path = PathFor(rec);
    bool bRefused = false;
    std::vector<KeptMask> list;
    int64_t next = 1;
    const bool bRead = ReadKeptFile(path, rec, {"masks file", "masks", "mask"},
                                    [&](const nlohmann::ordered_json& doc, std::string& why) {
                                        return TakeDocumentNoThrow(doc, list, next, why);
                                    },
                                    pWhy, &bRefused);
    if (!bRead) {
        // The path is remembered only when ReadKeptFile reports a refusal; that is the one case
        // Save will not write.
        if (bRefused)
            m_strRefused = path;
        return false;
    }
    m_list = std::move(list);
    m_nNextId = next;
    return true;
}

bool CMasks::Save(const CRecordReader& rec, std::string* pWhy) const
{
    // Only the refused path is protected; saving for another recording writes that recording's own
    // file.
    if (!m_strRefused.empty() && m_strRefused == PathFor(rec)) {
        if (pWhy)
            *pWhy = m_strRefused + " could not be read when the recording opened and is not written over";
        return false;
    }
    std::string why;
    const std::string text = ToJson(rec);
    // The text is handed over as a single piece, and any error text goes back to the caller
    // unchanged.
    if (!WriteFileWhole(PathFor(rec), {{text.data(), text.size()}}, why)) {
        if (pWhy)
            *pWhy = why;
        return false;
    }
    return true;
}
