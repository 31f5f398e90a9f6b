// The redaction masks an examiner draws in the player (CMasks): each a RedactionMask (output/redaction.h)
// of one channel over a time range, with an id, whether its path was followed (FollowMask) and how many
// of its keys were set by hand since. They are what the player's exports and snapshots hide and what its
// preview shows. They are kept like bookmarks: in a file of the user's data folder named by the recording's
// identity (identifier and pairing number), never beside or inside the recording.
//
// The file is one JSON object:
//   {"recording": "<identifier in hex>", "pairing": N, "nextId": N,
//    "masks": [{"id": N, "channel": 1..16, "rect": [x, y, w, h], "from": S, "to": S,
//               "fromText": "2024-05-14 09:00:10", "toText": "...", "outside": false,
//               "fill": "black" | "pixelate", "block": N, "followed": false, "handKeys": N,
//               "path": [{"t": MICROS, "rect": [x, y, w, h]}, ...]}, ...]}
// from and to are recorded seconds (both included), path instants recorded instants in microseconds
// (RecordedMicros), as RedactionMask has them; the texts are for people and are not read back. Every mask
// read must pass CheckMask and name one channel.
//
// Threads: a CMasks is used by one thread at a time; Load and Save only touch its own file (Save writes a
// temporary file beside it and renames it, so a reader never sees half a file). No exception leaves it.
#pragma once

#include "output/redaction.h"
#include "store/record_reader.h"

#include <cstdint>
#include <string>
#include <vector>

struct KeptMask {
    int nId = 0;             // unique within the recording's masks; given by Add
    RedactionMask mask;      // nChannel 0..15; bTimed, tFrom..tTo recorded seconds
    bool bFollowed = false;  // the path was made by following the object (SetFollowedPath)
    int nHandKeys = 0;       // keys set or replaced by hand since (SetRectAt on a path)
    bool operator==(const KeptMask&) const = default;
};

class CMasks {
public:
    // The masks of rec's recording from its file; none when there is no file yet. False with why, naming
    // the file, with the masks empty, when it cannot be used; the recording opens either way:
    // - a damaged file (any bytes that are not a masks file of this recording, or a mask CheckMask
    //   refuses) is put aside (PATH.damaged, see PutAside) and why says where, so that the next Save
    //   starts a new file;
    // - a file that cannot be read, or a damaged one that cannot be moved, stays where it is, and Save
    //   refuses to write over it.
    bool Load(const CRecordReader& rec, std::string* pWhy = nullptr);
    // Writes them to the recording's file; false with why (also when Load left the file there unread).
    bool Save(const CRecordReader& rec, std::string* pWhy = nullptr) const;
    // DATA/quorvin/masks/ID-PAIRING.json, DATA being platform::DataFolder().
    static std::string PathFor(const CRecordReader& rec);

    // Adds m with a new id (returned); the list stays in the order added (ids ascending).
    int Add(KeptMask m);
    // Replaces the mask with m's id; false when there is none.
    bool Update(const KeptMask& m);
    bool Remove(int nId);
    const std::vector<KeptMask>& List() const { return m_list; }
    // The mask with id nId; null when there is none.
    const KeptMask* Find(int nId) const;

    // Moving or resizing a mask by hand while a frame of instant tInstant (RecordedMicros) is on show: a
    // mask without a path gets rect as its rectangle; one with a path gets a key at tInstant (replacing
    // the key there, else added in time order), which holds until the path's next key, and nHandKeys
    // counts it. False when there is no such mask or rect has no size.
    bool SetRectAt(int nId, int64_t tInstant, const PixelRect& rect);
    // A path followed from some frame on (FollowResult::path, ascending): the keys of the mask's path
    // before its first instant stay (following again from a later frame keeps what was set before it),
    // those at or after it are replaced; bFollowed is set and nHandKeys starts again at 0. False when
    // there is no such mask or path is empty.
    bool SetFollowedPath(int nId, const std::vector<MaskKey>& path);

    // The masks of channel nChannel (zero-based), as ApplyMasks takes them; ForExport: every mask.
    std::vector<RedactionMask> ForChannel(int nChannel) const;
    std::vector<RedactionMask> ForExport() const;

    // The JSON above for rec's recording.
    std::string ToJson(const CRecordReader& rec) const;
    // Takes the masks of such JSON in place of those held, whichever recording it names; false with why,
    // changing nothing, for text that is not such JSON or a mask whose fields are missing or wrong.
    bool FromJson(const std::string& text, std::string* pWhy = nullptr);

private:
    std::vector<KeptMask> m_list;
    int64_t m_nNextId = 1;
    // A file Load found and could neither read nor put aside: Save does not write over it.
    std::string m_strRefused;
};
