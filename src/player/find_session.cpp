/*
 * Holds what the player and the Find window share about the open recording, and passes each change
 * on to every listener. SetRecording resets all of it, loads bookmarks and masks, and points the
 * worker at the recording's cache. Searches go out as MakeQueries' queries and come back through
 * SearchDone. Events, bookmarks and masks are shown through the host's GoToTime. Bookmarks and
 * masks are written after each change by SaveBookmarks and SaveMasks, which tell the listeners
 * even when nothing could be written. Follows run on the follower under a number kept in
 * m_nFollow, and any callback whose number no longer matches is dropped.
 */
#include "player/find_session.h"

#include "platform/localtime.h"
#include "search/motion_cache.h"

#include <algorithm>
#include <cstdio>

CFindSession::CFindSession(CFindHost& host, CFindWorker::Post post)
    : m_host(host), m_pWorker(std::make_unique<CFindWorker>(post)), m_pFollower(std::make_unique<CMaskFollower>(post))
{
}

CFindSession::~CFindSession() = default;

void CFindSession::AddListener(CFindListener* pListener)
{
    // Null and an already added listener are ignored, so each listener hears each change once.
    if (pListener && std::find(m_listeners.begin(), m_listeners.end(), pListener) == m_listeners.end())
        m_listeners.push_back(pListener);
}

void CFindSession::RemoveListener(CFindListener* pListener)
{
    // Removes the entry equal to pListener; one never added leaves the list as it is.
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), pListener), m_listeners.end());
}

bool CFindSession::SetRecording(CRecordFile* pRecord, std::string* pBookmarksWhy, std::string* pMasksWhy)
{
    const bool bOpen = pRecord && pRecord->m_bOpen;
    // A closed file counts as none: m_pRecord stays null and the worker gets no index.
    m_pRecord = bOpen ? pRecord : nullptr;
    // What was found and marked belongs to the recording that was open.
    for (auto& regions : m_regions)
        regions.clear();
    m_events.clear();
    m_nCurrentEvent = -1;
    m_bookmarks = CBookmarks();
    m_masks = CMasks();
    m_pFollower->Stop();
    // With m_nFollow zeroed, a follow result posted later carries a number that no longer matches,
    // and the callbacks set in FollowMask drop it.
    m_nFollow = 0;
    m_nFollowingMask = 0;
    m_nFollowPermille = 0;
    m_strFollowStatus.clear();
    m_nSelectedMask = 0;
    m_bPreviewOff = false;
    // Cleared first, so after the call an empty pMasksWhy means the masks could be used; it is set
    // only when CMasks::Load fails below.
    if (pMasksWhy)
        pMasksWhy->clear();
    // Not ready until the worker's callback says so for the new recording.
    m_bCacheReady = false;
    m_strCacheNotice.clear();
    bool bBookmarks = true;
    if (!bOpen) {
        m_pWorker->SetRecording(nullptr, "", nullptr);
    } else {
        // A failed bookmark load only sets the return value; masks and the worker are still set
        // up, so the recording is searched all the same.
        bBookmarks = m_keeper.load ? m_keeper.load(m_bookmarks, pBookmarksWhy)
                                   : m_bookmarks.Load(*m_pRecord, pBookmarksWhy);
        std::string masksWhy;
        if (!m_masks.Load(*m_pRecord, &masksWhy) && pMasksWhy)
            *pMasksWhy = masksWhy;
        // The cache lives in the user's cache folder, never beside the recording.
        m_pWorker->SetRecording(m_pRecord->GetIndex(), CMotionCache::PathFor(*m_pRecord),
                                [this](bool bReady, const std::string& notice) {
                                    // The cache state is stored before listeners are told, so a
                                    // listener reading IsCacheReady or GetCacheNotice inside
                                    // OnCacheReady sees the new values.
                                    m_bCacheReady = bReady;
                                    m_strCacheNotice = notice;
                                    if (!notice.empty())
                                        std::fprintf(stderr, "quorvin: %s\n", notice.c_str());
                                    Tell([&](CFindListener& l) { l.OnCacheReady(bReady, notice); });
                                });
    }
    // OnRecordingChanged goes first, so a listener starting its lists again does so before the
    // per-list notices arrive.
    Tell([&](CFindListener& l) { l.OnRecordingChanged(bOpen); });
    Tell([](CFindListener& l) { l.OnRegionsChanged(); });
    Tell([](CFindListener& l) { l.OnEventsChanged(); });
    Tell([](CFindListener& l) { l.OnBookmarksChanged(); });
    Tell([](CFindListener& l) { l.OnMasksChanged(); });
    // Only the bookmarks' load decides the result; a mask file that cannot be used is reported
    // through pMasksWhy alone.
    return bBookmarks;
}

const std::vector<PixelRect>& CFindSession::GetRegions(int nChannel) const
{
    // A static empty vector lets an out-of-range channel still get a reference, which reads as no
    // regions, the whole picture.
    static const std::vector<PixelRect> none;
    return nChannel >= 0 && nChannel < kRecordChannels ? m_regions[nChannel] : none;
}

void CFindSession::AddRegion(int nChannel, const PixelRect& region)
{
    // Out-of-range channels are ignored, and no listener is told.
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
    // No recording or no picked day gives no queries, which the caller takes as nothing to search.
    if (!m_pRecord || !m_host.PickedDayRange(tFrom, tTo, dwChannels))
        return queries;
    // When the current channel has no pictures on the picked day, this leaves dwChannels at 0 and
    // no query is made.
    if (!bAllChannels)
        dwChannels &= 1u << m_host.CurrentChannel();  // in the mosaic: the current tile's
    for (int c = 0; c < kRecordChannels; ++c) {
        if (!((dwChannels >> c) & 1))
            continue;
        // Channels are grouped by equal region lists. With channels 0 and 2 having no regions and
        // channel 1 one rectangle, the loop gives two queries: dwChannels 0b101 and 0b010, with
        // the same day range and settings.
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
    // New events drop the current one, whose index would point into the old list.
    m_events = std::move(events);
    m_nCurrentEvent = -1;
    Tell([](CFindListener& l) { l.OnEventsChanged(); });
}

BOOL CFindSession::GoToEvent(int nEvent)
{
    if (nEvent < 0 || static_cast<size_t>(nEvent) >= m_events.size())
        return FALSE;
    const MotionEvent e = m_events[static_cast<size_t>(nEvent)];
    // The current event changes, and listeners hear OnCurrentEvent, only when the host could show
    // the event.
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
    // order holds event indices sorted by tStart, which the binary searches below rely on.
    const int64_t now = m_host.CurrentMicros();
    int nAt = -1;  // the position in order of the current event, when the picture is at it
    if (m_nCurrentEvent >= 0 && now != INT64_MIN) {
        const MotionEvent& cur = m_events[static_cast<size_t>(m_nCurrentEvent)];
        // Compared by whole seconds. If the event gone to starts at 10.4 s, a picture at 10.9 s
        // steps from that event's place in order; a picture at 11.2 s steps from the moment on
        // show instead.
        if (platform::FloorSeconds(now) == platform::FloorSeconds(cur.tStart))
            nAt = static_cast<int>(std::find(order.begin(), order.end(), m_nCurrentEvent) - order.begin());
    }
    int nNext = -1;
    if (nAt >= 0) {
        // Here any nStep moves that many places; the other branches look only at its sign.
        nNext = nAt + nStep;
    } else if (now == INT64_MIN) {
        // With nothing on show, forward goes to the earliest event and back finds none.
        nNext = nStep > 0 ? 0 : -1;
    } else if (nStep > 0) {
        // The first event starting after now. With starts at 5, 10 and 20 and now exactly 10,
        // forward gives the 20 one and back (below) the 5 one. An event starting at the very
        // moment on show is passed over both ways.
        nNext = static_cast<int>(std::upper_bound(order.begin(), order.end(), now, [this](int64_t t, int i) {
                                     return t < m_events[static_cast<size_t>(i)].tStart;
                                 }) - order.begin());
    } else {
        // One before the first event starting at or after now, that is, the last one starting
        // before it; -1 when none does.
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
    // The hook runs before the events are set, so a case records the result before listeners
    // redraw from it.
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
    // Read into a fresh object, so a failed read leaves the held bookmarks, and what listeners
    // show, untouched.
    const bool bRead = m_keeper.load ? m_keeper.load(read, pWhy) : read.Load(*m_pRecord, pWhy);
    if (!bRead)
        return FALSE;
    m_bookmarks = std::move(read);
    Tell([](CFindListener& l) { l.OnBookmarksChanged(); });
    return TRUE;
}

BOOL CFindSession::SaveBookmarks()
{
    // Listeners are told before anything is written, so the views show the change even when there
    // is no recording or the write fails.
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
    // Returns 0 without asking the user when nothing is on show or no recording is open.
    if (t == INT64_MIN || !m_pRecord)
        return 0;
    Bookmark b;
    // One instant on the channel on show, until the user's editor changes it.
    b.tStart = b.tEnd = t;
    b.dwChannels = 1u << m_host.CurrentChannel();
    if (!m_host.AskBookmark(pParent, b, "Add bookmark"))
        return 0;
    const int nAdded = m_bookmarks.Add(b);
    // Without a keeper, the id CBookmarks::Add gave is returned, whatever the save comes to.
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
    // Among ids absent before the save whose fields match what the user asked for, the highest is
    // taken, and 0 when none matches. For example, if before holds 3 and 7 and the keeper stores
    // the new one as 12, the result is 12.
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
    // Which bookmark counts as next or previous of now is decided by CBookmarks.
    const Bookmark* b = nStep > 0 ? m_bookmarks.Next(now) : m_bookmarks.Previous(now);
    return b ? GoToBookmark(*b) : FALSE;
}

BOOL CFindSession::GoToBookmark(const Bookmark& b)
{
    // The bookmark's first channel, unless it names the one on show.
    const int nShown = m_host.CurrentChannel();
    int nChannel = nShown;
    // With dwChannels 0b0110 (channels 1 and 2), a shown channel 2 stays and a shown channel 0
    // goes to channel 1. dwChannels 0 stays on the shown channel.
    if (b.dwChannels != 0 && !((b.dwChannels >> nShown) & 1))
        for (int c = 0; c < kRecordChannels; ++c)
            if ((b.dwChannels >> c) & 1) {
                nChannel = c;
                break;
            }
    return m_host.GoToTime(nChannel, b.tStart);
}

BOOL CFindSession::SaveMasks()
{
    // As for bookmarks, listeners hear the change before the write is tried, even with no
    // recording.
    Tell([](CFindListener& l) { l.OnMasksChanged(); });
    if (!m_pRecord)
        return FALSE;
    std::string why;
    if (m_masks.Save(*m_pRecord, &why))
        return TRUE;
    m_host.ShowMasksNotSaved(why);
    return FALSE;
}

BOOL CFindSession::ReloadMasks(std::string* pWhy)
{
    if (!m_pRecord) {
        if (pWhy)
            *pWhy = "no recording is open";
        return FALSE;
    }
    CMasks read;
    if (!read.Load(*m_pRecord, pWhy))
        return FALSE;
    m_masks = std::move(read);
    // A selection whose mask is gone from the file read is dropped.
    if (!m_masks.Find(m_nSelectedMask))
        m_nSelectedMask = 0;
    Tell([](CFindListener& l) { l.OnMasksChanged(); });
    return TRUE;
}

int CFindSession::AddMaskHere(const PixelRect& rect)
{
    const int64_t t = m_host.CurrentMicros();
    int64_t tDayFrom = 0, tDayTo = 0;
    uint32_t dwChannels = 0;
    // Returns 0 and adds nothing when nothing is on show, no recording is open, the rectangle is
    // unset or no day is picked.
    if (t == INT64_MIN || !m_pRecord || !rect.IsSet() || !m_host.PickedDayRange(tDayFrom, tDayTo, dwChannels))
        return 0;
    KeptMask k;
    k.mask.rect = rect;
    k.mask.nChannel = m_host.CurrentChannel();
    k.mask.bTimed = true;
    // From the second on show to the picked day's last: what is drawn now hides what follows, and the
    // examiner shortens it in the editor where the person or the plate leaves the picture.
    k.mask.tFrom = platform::FloorSeconds(t);
    // tDayTo ends a half-open range, so tDayTo - 1 is its last instant; max keeps tTo from falling
    // before tFrom.
    k.mask.tTo = std::max(k.mask.tFrom, tDayTo - 1);
    // A mask CheckMask rejects is not added, and the caller gets 0 with no reason.
    if (!CheckMask(k.mask).empty())
        return 0;
    const int nId = m_masks.Add(k);
    m_nSelectedMask = nId;
    SaveMasks();
    return nId;
}

BOOL CFindSession::MoveMaskHere(int nId, const PixelRect& rect)
{
    const int64_t t = m_host.CurrentMicros();
    // A failed SetRectAt leaves masks and selection as they were and saves nothing.
    if (t == INT64_MIN || !m_masks.SetRectAt(nId, t, rect))
        return FALSE;
    m_nSelectedMask = nId;
    SaveMasks();
    return TRUE;
}

BOOL CFindSession::UpdateMask(const KeptMask& m, std::string* pWhy)
{
    // Checks run in order and the first reason found is the one given. The channel range checked
    // is zero-based, while the message counts from one.
    std::string why = CheckMask(m.mask);
    if (why.empty() && (m.mask.nChannel < 0 || m.mask.nChannel >= kRecordChannels))
        why = "a mask belongs to one channel, 1 to 16";
    // Update runs only when both checks passed, so a rejected edit changes nothing held.
    if (why.empty() && !m_masks.Update(m))
        why = "there is no such mask";
    if (!why.empty()) {
        if (pWhy)
            *pWhy = why;
        return FALSE;
    }
    SaveMasks();
    return TRUE;
}

BOOL CFindSession::RemoveMask(int nId)
{
    if (!m_masks.Remove(nId))
        return FALSE;
    if (m_nSelectedMask == nId)
        m_nSelectedMask = 0;
    // Zeroing m_nFollow drops the follow's late result, and listeners hear the follow ended at 0
    // permille.
    if (m_nFollowingMask == nId) {
        // Its path would come back to no mask.
        m_pFollower->Stop();
        m_nFollow = 0;
        m_nFollowingMask = 0;
        m_strFollowStatus = "the mask followed was removed";
        Tell([nId](CFindListener& l) { l.OnFollowProgress(nId, 0, true); });
    }
    SaveMasks();
    return TRUE;
}

void CFindSession::SelectMask(int nId)
{
    // An unknown id selects none; nothing is told when the selection stays the same.
    const int nSelected = m_masks.Find(nId) ? nId : 0;
    if (nSelected == m_nSelectedMask)
        return;
    m_nSelectedMask = nSelected;
    Tell([](CFindListener& l) { l.OnMasksChanged(); });
}

void CFindSession::TogglePreview()
{
    m_bPreviewOff = !m_bPreviewOff;
    Tell([](CFindListener& l) { l.OnMasksChanged(); });
}

BOOL CFindSession::FollowMask(int nId, std::string* pWhy)
{
    // Each failure sets pWhy (when given) and returns FALSE without touching the follow state.
    const auto fail = [&](const std::string& why) {
        if (pWhy)
            *pWhy = why;
        return FALSE;
    };
    const KeptMask* k = m_masks.Find(nId);
    if (!k || !m_pRecord)
        return fail("there is no such mask");
    const RedactionMask& mask = k->mask;
    const int nIndex = m_host.CurrentFrameIndex();
    const int64_t t = m_host.CurrentMicros();
    // -1 or INT64_MIN stands for the mosaic or for nothing on show.
    if (nIndex < 0 || t == INT64_MIN)
        return fail("show the mask's channel alone, at the frame to follow from");
    if (m_host.CurrentChannel() != mask.nChannel)
        return fail("the mask belongs to channel " + std::to_string(mask.nChannel + 1) + ": show it to follow from its picture");
    // The rectangle the mask has at the moment on show is where the follow starts; an unset one
    // means the moment is outside the mask's range.
    const PixelRect start = MaskRectAt(mask, t);
    if (!start.IsSet())
        return fail("the picture on show lies outside the mask's time range");
    // The last frame of the channel in the mask's range, walking the table as forward reads do.
    const IndexEntry* entries = m_pRecord->GetEntries();
    const int nEnd = m_pRecord->GetForwardEnd();
    int nLast = -1;
    // Walks from the frame on show toward the forward end, stops at the first entry past tTo, and
    // keeps the last entry on the mask's channel. With entries from nIndex on channels 0, 1, 0, 1
    // at times 10, 10, 11, 12, tTo 11 and channel 0, the walk stops at the fourth entry and nLast
    // is nIndex + 2.
    for (int i = nIndex; i < nEnd; ++i) {
        if (entries[i].tTime > mask.tTo)
            break;
        if (entries[i].byChannel == mask.nChannel)
            nLast = i;
    }
    if (nLast < 0)
        return fail("the mask's range holds no frame of its channel after the picture on show");
    const int nFollow = m_pFollower->Start(
        m_pRecord->GetIndex(), m_pRecord->GetRangeStart(), m_pRecord->GetRangeEnd(), mask.nChannel, start, nIndex, nLast,
        [this, nId](int nNumber, int nPermille) {
            // Progress of any follow other than the one waited for is ignored.
            if (nNumber != m_nFollow)
                return;
            m_nFollowPermille = nPermille;
            Tell([&](CFindListener& l) { l.OnFollowProgress(nId, nPermille, false); });
        },
        [this, nId](int nNumber, const FollowResult& result) {
            if (nNumber != m_nFollow)
                return;  // a follow given up (the recording changed, the mask was removed, another began)
            m_nFollow = 0;
            m_nFollowingMask = 0;
            // A stopped follow keeps the last progress heard; one run to the end reads 1000.
            m_nFollowPermille = result.bStopped ? m_nFollowPermille : 1000;
            std::string status;
            if (result.path.empty()) {
                status = "not followed: " + result.why;
            } else {
                // Even a stopped follow's partial path is kept. An empty path leaves the mask as
                // it was and nothing is saved.
                m_masks.SetFollowedPath(nId, result.path);
                // For example: "followed over 120 frames, 3 keys; held still on 2 without motion
                // information".
                status = (result.bStopped ? "stopped after " : "followed over ") + std::to_string(result.nFrames) +
                         (result.nFrames == 1 ? " frame" : " frames") + ", " + std::to_string(result.path.size()) +
                         (result.path.size() == 1 ? " key" : " keys");
                if (result.nHeld > 0)
                    status += "; held still on " + std::to_string(result.nHeld) + " without motion information";
                if (result.nUnreadable > 0)
                    status += " (" + std::to_string(result.nUnreadable) + " unreadable)";
                if (result.bStopped)
                    status += "; the path so far is kept";
            }
            m_strFollowStatus = status;
            if (!result.path.empty())
                SaveMasks();
            Tell([&](CFindListener& l) { l.OnFollowProgress(nId, m_nFollowPermille, true); });
        });
    // Start returns 0 when it gets no thread; the follow state is then left as it was.
    if (nFollow == 0)
        return fail("the follow cannot be started: the system refused a thread for it");
    // The number is recorded so the callbacks above can tell this follow's posts from any older
    // one's.
    m_nFollow = nFollow;
    m_nFollowingMask = nId;
    m_nFollowPermille = 0;
    m_strFollowStatus = "following...";
    Tell([&](CFindListener& l) { l.OnFollowProgress(nId, 0, false); });
    return TRUE;
}
