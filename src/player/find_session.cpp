#include "player/find_session.h"

#include "platform/localtime.h"
#include "search/motion_cache.h"

#include <algorithm>
#include <cstdio>

CFindSession::CFindSession(CFindHost& host, CFindWorker::Post post)
    : m_host(host), m_pWorker(std::make_unique<CFindWorker>(std::move(post)))
{
}

CFindSession::~CFindSession() = default;

void CFindSession::AddListener(CFindListener* pListener)
{
    if (pListener && std::find(m_listeners.begin(), m_listeners.end(), pListener) == m_listeners.end())
        m_listeners.push_back(pListener);
}

void CFindSession::RemoveListener(CFindListener* pListener)
{
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), pListener), m_listeners.end());
}

bool CFindSession::SetRecording(CRecordFile* pRecord, std::string* pBookmarksWhy)
{
    const bool bOpen = pRecord && pRecord->m_bOpen;
    m_pRecord = bOpen ? pRecord : nullptr;
    // What was found and marked belongs to the recording that was open.
    for (auto& regions : m_regions)
        regions.clear();
    m_events.clear();
    m_nCurrentEvent = -1;
    m_bookmarks = CBookmarks();
    m_bCacheReady = false;
    m_strCacheNotice.clear();
    bool bBookmarks = true;
    if (!bOpen) {
        m_pWorker->SetRecording(nullptr, "", nullptr);
    } else {
        bBookmarks = m_keeper.load ? m_keeper.load(m_bookmarks, pBookmarksWhy)
                                   : m_bookmarks.Load(*m_pRecord, pBookmarksWhy);
        // The cache lives in the user's cache folder, never beside the recording.
        m_pWorker->SetRecording(m_pRecord->GetIndex(), CMotionCache::PathFor(*m_pRecord),
                                [this](bool bReady, const std::string& notice) {
                                    m_bCacheReady = bReady;
                                    m_strCacheNotice = notice;
                                    if (!notice.empty())
                                        std::fprintf(stderr, "quorvin: %s\n", notice.c_str());
                                    Tell([&](CFindListener& l) { l.OnCacheReady(bReady, notice); });
                                });
    }
    Tell([&](CFindListener& l) { l.OnRecordingChanged(bOpen); });
    Tell([](CFindListener& l) { l.OnRegionsChanged(); });
    Tell([](CFindListener& l) { l.OnEventsChanged(); });
    Tell([](CFindListener& l) { l.OnBookmarksChanged(); });
    return bBookmarks;
}

const std::vector<PixelRect>& CFindSession::GetRegions(int nChannel) const
{
    static const std::vector<PixelRect> none;
    return nChannel >= 0 && nChannel < kRecordChannels ? m_regions[nChannel] : none;
}

void CFindSession::AddRegion(int nChannel, const PixelRect& region)
{
    if (nChannel < 0 || nChannel >= kRecordChannels)
        return;
    m_regions[nChannel].push_back(region);
    Tell([](CFindListener& l) { l.OnRegionsChanged(); });
}

void CFindSession::ClearRegions(int nChannel)
{
    if (nChannel < 0 || nChannel >= kRecordChannels)
        return;
    m_regions[nChannel].clear();
    Tell([](CFindListener& l) { l.OnRegionsChanged(); });
}

std::vector<MotionQuery> CFindSession::MakeQueries(bool bAllChannels, int nMinBlocks, int64_t nGapMicros,
                                                   int64_t nMinDurationMicros) const
{
    std::vector<MotionQuery> queries;
    int64_t tFrom = 0, tTo = 0;
    uint32_t dwChannels = 0;
    if (!m_pRecord || !m_host.PickedDayRange(tFrom, tTo, dwChannels))
        return queries;
    if (!bAllChannels)
        dwChannels &= 1u << m_host.CurrentChannel();  // in the mosaic: the current tile's
    for (int c = 0; c < kRecordChannels; ++c) {
        if (!((dwChannels >> c) & 1))
            continue;
        auto same = std::find_if(queries.begin(), queries.end(),
                                 [&](const MotionQuery& q) { return q.regions == m_regions[c]; });
        if (same != queries.end()) {
            same->dwChannels |= 1u << c;
            continue;
        }
        MotionQuery q;
        q.dwChannels = 1u << c;
        q.tFrom = tFrom;
        q.tTo = tTo;
        q.regions = m_regions[c];
        q.nMinBlocks = nMinBlocks;
        q.nGapMicros = nGapMicros;
        q.nMinDurationMicros = nMinDurationMicros;
        queries.push_back(q);
    }
    return queries;
}

void CFindSession::SetFoundEvents(std::vector<MotionEvent> events)
{
    m_events = std::move(events);
    m_nCurrentEvent = -1;
    Tell([](CFindListener& l) { l.OnEventsChanged(); });
}

BOOL CFindSession::GoToEvent(int nEvent)
{
    if (nEvent < 0 || static_cast<size_t>(nEvent) >= m_events.size())
        return FALSE;
    const MotionEvent e = m_events[static_cast<size_t>(nEvent)];
    if (!m_host.GoToTime(e.nChannel, e.tStart))
        return FALSE;
    m_nCurrentEvent = nEvent;
    Tell([nEvent](CFindListener& l) { l.OnCurrentEvent(nEvent); });
    return TRUE;
}

BOOL CFindSession::StepEvent(int nStep)
{
    if (m_events.empty())
        return FALSE;
    // By start time over every channel found; from the event gone to last when the picture still
    // shows its second, else from the moment on show.
    const std::vector<int> order = MotionEventsByStart(m_events);
    const int64_t now = m_host.CurrentMicros();
    int nAt = -1;  // the position in order of the current event, when the picture is at it
    if (m_nCurrentEvent >= 0 && now != INT64_MIN) {
        const MotionEvent& cur = m_events[static_cast<size_t>(m_nCurrentEvent)];
        if (platform::FloorSeconds(now) == platform::FloorSeconds(cur.tStart))
            nAt = static_cast<int>(std::find(order.begin(), order.end(), m_nCurrentEvent) - order.begin());
    }
    int nNext = -1;
    if (nAt >= 0) {
        nNext = nAt + nStep;
    } else if (now == INT64_MIN) {
        nNext = nStep > 0 ? 0 : -1;
    } else if (nStep > 0) {
        nNext = static_cast<int>(std::upper_bound(order.begin(), order.end(), now, [this](int64_t t, int i) {
                                     return t < m_events[static_cast<size_t>(i)].tStart;
                                 }) - order.begin());
    } else {
        nNext = static_cast<int>(std::lower_bound(order.begin(), order.end(), now, [this](int i, int64_t t) {
                                     return m_events[static_cast<size_t>(i)].tStart < t;
                                 }) - order.begin()) - 1;
    }
    if (nNext < 0 || static_cast<size_t>(nNext) >= order.size())
        return FALSE;
    return GoToEvent(order[static_cast<size_t>(nNext)]);
}

void CFindSession::SearchDone(const std::vector<MotionQuery>& queries, const MotionResult& result)
{
    if (m_fnSearched)
        m_fnSearched(queries, result);
    SetFoundEvents(result.events);
}

BOOL CFindSession::ReloadBookmarks(std::string* pWhy)
{
    if (!m_pRecord) {
        if (pWhy)
            *pWhy = "no recording is open";
        return FALSE;
    }
    CBookmarks read;
    const bool bRead = m_keeper.load ? m_keeper.load(read, pWhy) : read.Load(*m_pRecord, pWhy);
    if (!bRead)
        return FALSE;
    m_bookmarks = std::move(read);
    Tell([](CFindListener& l) { l.OnBookmarksChanged(); });
    return TRUE;
}

BOOL CFindSession::SaveBookmarks()
{
    Tell([](CFindListener& l) { l.OnBookmarksChanged(); });
    if (!m_pRecord)
        return FALSE;
    std::string why;
    if (m_keeper.save) {
        // A case gives bookmarks added their ids when it keeps them: listeners see those.
        const bool bSaved = m_keeper.save(m_bookmarks, &why);
        Tell([](CFindListener& l) { l.OnBookmarksChanged(); });
        if (bSaved)
            return TRUE;
        m_host.ShowBookmarksNotSaved(why);
        return FALSE;
    }
    if (m_bookmarks.Save(*m_pRecord, &why))
        return TRUE;
    m_host.ShowBookmarksNotSaved(why);
    return FALSE;
}

int CFindSession::AddBookmarkHere(void* pParent)
{
    const int64_t t = m_host.CurrentMicros();
    if (t == INT64_MIN || !m_pRecord)
        return 0;
    Bookmark b;
    b.tStart = b.tEnd = t;
    b.dwChannels = 1u << m_host.CurrentChannel();
    if (!m_host.AskBookmark(pParent, b, "Add bookmark"))
        return 0;
    const int nAdded = m_bookmarks.Add(b);
    if (!m_keeper.save) {
        SaveBookmarks();
        return nAdded;
    }
    // A keeper that gives ids of its own (a case) gives the new bookmark its row's id when it keeps it:
    // the one with what was asked for that was not here before.
    std::vector<int> before;
    for (const Bookmark& kept : m_bookmarks.List())
        if (kept.nId != nAdded)
            before.push_back(kept.nId);
    SaveBookmarks();
    int nId = 0;
    for (const Bookmark& kept : m_bookmarks.List())
        if (std::find(before.begin(), before.end(), kept.nId) == before.end() && kept.tStart == b.tStart &&
            kept.tEnd == b.tEnd && kept.dwChannels == b.dwChannels && kept.title == b.title && kept.note == b.note &&
            kept.tags == b.tags)
            nId = std::max(nId, kept.nId);
    return nId;
}

BOOL CFindSession::StepBookmark(int nStep)
{
    const int64_t now = m_host.CurrentMicros();
    if (now == INT64_MIN)
        return FALSE;
    const Bookmark* b = nStep > 0 ? m_bookmarks.Next(now) : m_bookmarks.Previous(now);
    return b ? GoToBookmark(*b) : FALSE;
}

BOOL CFindSession::GoToBookmark(const Bookmark& b)
{
    // The bookmark's first channel, unless it names the one on show.
    const int nShown = m_host.CurrentChannel();
    int nChannel = nShown;
    if (b.dwChannels != 0 && !((b.dwChannels >> nShown) & 1))
        for (int c = 0; c < kRecordChannels; ++c)
            if ((b.dwChannels >> c) & 1) {
                nChannel = c;
                break;
            }
    return m_host.GoToTime(nChannel, b.tStart);
}
