/*
 * Keeps full checkpoints and undo records in two maps keyed by table index. One list orders every
 * record from least to most recently used, and a running byte count is checked against the budget.
 * Put and PutUndo price a record and enter it through Hold, which first forgets any record already
 * at that index, then evicts from the list's front until the new one fits, then links the new one
 * at the back. The Find methods move a hit to the back. Forget keeps the map, the list and the
 * count in step.
 */
#include "playback/checkpoints.h"

#include <utility>

namespace {

// What a record costs besides its pixels: its description, node and list slot.
constexpr size_t kRecordOverhead = 256;

}  // namespace

void CCheckpoints::SetBudget(size_t nBytes)
{
    m_nBudget = nBytes;
    // Lowering the budget evicts at once, oldest first, and a budget of 0 empties everything.
    while (m_nBytes > m_nBudget && !m_lru.empty())
        DropOldest();
}

void CCheckpoints::Clear()
{
    m_full.clear();
    m_undo.clear();
    m_lru.clear();
    m_nBytes = 0;
}

void CCheckpoints::Touch(Lru::iterator slot)
{
    // splice moves the node within the list, so the iterator stored in the record stays valid.
    m_lru.splice(m_lru.end(), m_lru, slot);
}

template <typename T>
void CCheckpoints::Forget(Records<T>& records, typename Records<T>::iterator it)
{
    m_nBytes -= it->second.nBytes;
    m_lru.erase(it->second.slot);
    records.erase(it);
}

template <typename T>
CCheckpoints::Held<T>& CCheckpoints::Hold(Records<T>& records, int nIndex, bool bUndo, size_t cost)
{
    const auto existing = records.find(nIndex);
    // Forgetting the old record first takes its bytes out of the count that MakeRoom checks and
    // frees its list slot.
    if (existing != records.end())
        Forget(records, existing);
    MakeRoom(cost);
    Held<T>& held = records[nIndex];
    held.nBytes = cost;
    held.slot = m_lru.insert(m_lru.end(), Slot{bUndo, nIndex});
    m_nBytes += cost;
    return held;
}

void CCheckpoints::DropOldest()
{
    // The slot names the map and the key, and Hold and Forget add and remove a slot together with
    // its record.
    const Slot oldest = m_lru.front();
    if (oldest.bUndo)
        Forget(m_undo, m_undo.find(oldest.nIndex));
    else
        Forget(m_full, m_full.find(oldest.nIndex));
}

void CCheckpoints::MakeRoom(size_t nBytes)
{
    while (m_nBytes + nBytes > m_nBudget && !m_lru.empty())
        DropOldest();
}

const CCheckpoints::Entry* CCheckpoints::Find(int nIndex)
{
    const auto it = m_full.find(nIndex);
    if (it == m_full.end())
        return nullptr;
    Touch(it->second.slot);
    return &it->second.value;
}

const CCheckpoints::Entry* CCheckpoints::FindLatest(int nFrom, int nTo)
{
    if (nFrom > nTo)
        return nullptr;
    auto it = m_full.upper_bound(nTo);
    if (it == m_full.begin())
        return nullptr;
    --it;
    if (it->first < nFrom)
        return nullptr;
    Touch(it->second.slot);
    return &it->second.value;
}

void CCheckpoints::Put(const FrameInfo& info, const CDamageRule& rule, const std::string& failure,
                       const BYTE* pPicture, size_t nBytes)
{
    const size_t cost = nBytes + kRecordOverhead;
    // Nothing is evicted for a zero-byte picture or one that could never fit, and an older record
    // at that index stays. For example, 1000 bytes against a 1200-byte budget cost 1256, which
    // exceeds the budget.
    if (nBytes == 0 || cost > m_nBudget)
        return;
    Entry& entry = Hold(m_full, info.nIndex, false, cost).value;
    entry.info = info;
    entry.rule = rule;
    entry.failure = failure;
    entry.picture.assign(pPicture, pPicture + nBytes);
}

const CCheckpoints::Undo* CCheckpoints::FindUndo(int nIndex)
{
    const auto it = m_undo.find(nIndex);
    if (it == m_undo.end())
        return nullptr;
    Touch(it->second.slot);
    return &it->second.value;
}

void CCheckpoints::PutUndo(int nIndex, Undo&& undo)
{
    // Blocks count two bytes each, and the strings and descriptions are covered by the fixed
    // overhead.
    const size_t cost = undo.pixels.size() + undo.blocks.size() * sizeof(uint16_t) + kRecordOverhead;
    if (cost > m_nBudget)
        return;
    Hold(m_undo, nIndex, true, cost).value = std::move(undo);
}
