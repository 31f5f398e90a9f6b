// Bookmarks: what a reviewer marks in a recording, a time range of some channels with a title, a note
// and tags. They are kept in a file of the user's data folder named by the recording's identity
// (identifier and pairing number), never beside or inside the recording, so that they follow the
// recording when it is moved or copied.
//
// The file (and the JSON that ExportJson writes and ImportJson reads) is one object:
//   {"recording": "<identifier in hex>", "pairing": N, "nextId": N,
//    "bookmarks": [{"id": N, "start": "2024-05-14 09:00:10.250", "end": "...",
//                   "startMicros": N, "endMicros": N, "channels": [1, 3], "title": "...", "note": "...",
//                   "tags": ["...", ...]}, ...]}
// The instants are recorded instants in microseconds (as RecordedMicros counts); the texts beside them
// are for people and are not read back.
//
// Threads: a CBookmarks is used by one thread at a time; Load and Save only touch its own file (Save
// writes a temporary file beside it and renames it, so a reader never sees half a file).
#pragma once

#include "manifest/manifest.h"
#include "store/record_reader.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

struct Bookmark {
    int nId = 0;               // unique within the recording's bookmarks; given by Add
    int64_t tStart = 0;        // recorded instants, microseconds; tStart <= tEnd
    int64_t tEnd = 0;
    uint32_t dwChannels = 0;   // bit c: channel c (zero-based)
    std::string title;
    std::string note;
    std::vector<std::string> tags;
    bool operator==(const Bookmark&) const = default;
};

class CBookmarks {
public:
    // The bookmarks of rec's recording from its file; none when there is no file yet. False with why,
    // naming the file, with the bookmarks empty, when it cannot be used; the recording opens either way:
    // - a damaged file (any bytes that are not a bookmark file of this recording) is put aside
    //   (PATH.damaged, see PutAside) and why says where, so that the next Save starts a new file;
    // - a file that cannot be read, or a damaged one that cannot be moved, stays where it is, and Save
    //   refuses to write over it.
    // Never throws, whatever the file holds.
    bool Load(const CRecordReader& rec, std::string* pWhy = nullptr);
    // Writes them to the recording's file; false with why (also when Load left the file there unread).
    bool Save(const CRecordReader& rec, std::string* pWhy = nullptr) const;
    // The file of rec's recording: DATA/quorvin/bookmarks/ID-PAIRING.json, DATA being
    // platform::DataFolder().
    static std::string PathFor(const CRecordReader& rec);

    // The bookmarks are list, with the ids they carry (another keeper's: a case's rows); Add gives ids
    // after the largest. Ids must be unique and positive (a repeated or non-positive one is dropped).
    void Assign(std::vector<Bookmark> list);
    // Adds b with a new id (returned); the list stays ordered by start, then id.
    int Add(Bookmark b);
    // Replaces the bookmark with b's id; false when there is none.
    bool Update(const Bookmark& b);
    bool Remove(int nId);
    const std::vector<Bookmark>& List() const { return m_list; }
    // The bookmark with id nId; null when there is none.
    const Bookmark* Find(int nId) const;
    // The bookmarks whose range meets [tFrom, tTo] and that name a channel of dwChannels.
    std::vector<Bookmark> InRange(int64_t tFrom, int64_t tTo, uint32_t dwChannels) const;
    // InRange of the calendar seconds [tFrom, tTo] (the whole of second tTo), every channel, as an
    // export's manifest carries them.
    std::vector<ManifestBookmark> ForExport(int64_t tFrom, int64_t tTo) const;
    // The first bookmark starting after t, or the last starting before it; null when none.
    const Bookmark* Next(int64_t t) const;
    const Bookmark* Previous(int64_t t) const;

    // The JSON above for rec's recording.
    std::string ExportJson(const CRecordReader& rec) const;
    // Takes the bookmarks of a JSON text as ExportJson writes it (of this recording or another: the
    // identity fields are not checked, so bookmarks can be carried over to a copy). A bookmark with the id
    // of one already here replaces it; the others keep their ids. False with why, changing nothing, for
    // text that is not such JSON or a bookmark whose fields are missing or wrong.
    bool ImportJson(const std::string& text, std::string* pWhy = nullptr);

private:
    void Sort();
    bool TakeJson(const nlohmann::ordered_json& doc, std::string* pWhy);
    // TakeJson with any exception of the JSON library taken as a refusal.
    bool TakeJsonNoThrow(const nlohmann::ordered_json& doc, std::string* pWhy);

    std::vector<Bookmark> m_list;
    // The id Add gives next; 64 bits, since one past the largest id (2147483647) is not an int.
    int64_t m_nNextId = 1;
    // A file Load found and could neither read nor put aside: Save does not write over it.
    std::string m_strRefused;
};
