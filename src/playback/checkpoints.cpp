#include "playback/checkpoints.h"

#include <utility>

namespace {

// What a record costs besides its pixels: its description, node and list slot.
constexpr size_t kRecordOverhead = 256;

}  // namespace

void CCheckpoints::SetBudget(size_t nBytes)
{
    m_nBudget = nBytes;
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
    m_lru.splice(m_lru.end(), m_lru, slot);
}

void CCheckpoints::DropOldest()
{
    const Slot oldest = m_lru.front();
    if (oldest.bUndo) {
        const auto it = m_undo.find(oldest.nIndex);
        m_nBytes -= it->second.nBytes;
        m_undo.erase(it);
    } else {
        const auto it = m_full.find(oldest.nIndex);
        m_nBytes -= it->second.nBytes;
        m_full.erase(it);
    }
    m_lru.pop_front();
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
    if (nBytes == 0 || cost > m_nBudget)
        return;
    const auto existing = m_full.find(info.nIndex);
    if (existing != m_full.end()) {
        m_nBytes -= existing->second.nBytes;
        m_lru.erase(existing->second.slot);
        m_full.erase(existing);
    }
    MakeRoom(cost);
    Held<Entry>& held = m_full[info.nIndex];
    held.value.info = info;
    held.value.rule = rule;
    held.value.failure = failure;
    held.value.picture.assign(pPicture, pPicture + nBytes);
    held.nBytes = cost;
    held.slot = m_lru.insert(m_lru.end(), Slot{false, info.nIndex});
    m_nBytes += cost;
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
    const size_t cost = undo.pixels.size() + undo.blocks.size() * sizeof(uint16_t) + kRecordOverhead;
    if (cost > m_nBudget)
        return;
    const auto existing = m_undo.find(nIndex);
    if (existing != m_undo.end()) {
        m_nBytes -= existing->second.nBytes;
        m_lru.erase(existing->second.slot);
        m_undo.erase(existing);
    }
    MakeRoom(cost);
    Held<Undo>& held = m_undo[nIndex];
    held.value = std::move(undo);
    held.nBytes = cost;
    held.slot = m_lru.insert(m_lru.end(), Slot{true, nIndex});
    m_nBytes += cost;
}
