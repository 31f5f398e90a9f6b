// CCheckpoints: what backward steps keep of the frames they decode, so that the next backward step
// does not decode from the key frame again. Two kinds:
// - a full checkpoint: the picture right after a frame was decoded, with the frame's description, the
//   damage rule and the first failure noted on the way from the key frame. Restoring it and decoding on
//   gives the same pictures as decoding from the key frame, since a frame's picture depends only on the
//   picture before it.
// - an undo record of a changed-block frame: the blocks it overwrote, as they were before it, with the
//   previous frame's description, rule and failure note. Putting them back turns the frame's picture
//   into the previous frame's: a backward step then costs about what a forward step does.
//
// The memory held never exceeds the budget (SetBudget; 0 keeps nothing): a new record first makes room
// by dropping the least recently used ones, and one larger than the whole budget is not kept.
//
// Threads: no lock of its own; the engine uses it under its step lock only.
#pragma once

#include "store/frame_damage.h"
#include "store/record_index.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

class CCheckpoints {
public:
    struct Entry {
        FrameInfo info;
        CDamageRule rule;
        std::string failure;
        std::vector<BYTE> picture;
    };
    struct Undo {
        FrameInfo prev;  // the frame whose picture the blocks restore
        CDamageRule prevRule;
        std::string prevFailure;
        std::vector<uint16_t> blocks;  // as the frame lists them (row << 8 | column)
        std::vector<BYTE> pixels;      // each block's rows as they were, block after block
    };

    void SetBudget(size_t nBytes);
    size_t GetBudget() const { return m_nBudget; }
    // The bytes held now.
    size_t GetBytes() const { return m_nBytes; }
    size_t GetCount() const { return m_full.size() + m_undo.size(); }
    void Clear();

    // The full checkpoint of table index nIndex, or null; marks it used.
    const Entry* Find(int nIndex);
    // The full checkpoint with the largest table index in [nFrom, nTo], or null; marks it used.
    const Entry* FindLatest(int nFrom, int nTo);
    // Keeps a copy of the picture (nBytes) as the full checkpoint of info.nIndex, replacing one there.
    void Put(const FrameInfo& info, const CDamageRule& rule, const std::string& failure, const BYTE* pPicture,
             size_t nBytes);

    // The undo record of the frame at table index nIndex, or null; marks it used.
    const Undo* FindUndo(int nIndex);
    // Keeps the undo record of the frame at table index nIndex, replacing one there.
    void PutUndo(int nIndex, Undo&& undo);

private:
    struct Slot {
        bool bUndo;
        int nIndex;
    };
    using Lru = std::list<Slot>;
    template <typename T>
    struct Held {
        T value;
        Lru::iterator slot;
        size_t nBytes;
    };

    template <typename T>
    using Records = std::map<int, Held<T>>;

    void MakeRoom(size_t nBytes);
    void DropOldest();
    // Takes a record out of its map, the list and the count.
    template <typename T>
    void Forget(Records<T>& records, typename Records<T>::iterator it);
    // Makes room for and enters a record of cost bytes at table index nIndex (replacing one there),
    // newest in the list; the caller fills its value.
    template <typename T>
    Held<T>& Hold(Records<T>& records, int nIndex, bool bUndo, size_t cost);
    void Touch(Lru::iterator slot);

    Lru m_lru;  // least recently used first
    Records<Entry> m_full;
    Records<Undo> m_undo;
    size_t m_nBudget = 0;
    size_t m_nBytes = 0;
};
