// CFindSession: finding what happened in the open recording, as the player window and the Find window
// both see it: the find worker on the recording, the regions drawn on each channel's picture, the events
// found last and the one gone to, the recording's bookmarks, what became of the motion cache, and the
// redaction masks drawn on the pictures (with the follower that moves one along with its object, whether
// the player previews them and which one is selected). Both
// windows hold this one object and neither holds the other: a window changes something here, and every
// listener (CFindListener) is told, the window that made the change among them.
//
// What only the player can do (show a moment, pause to export, ask the user for a bookmark, run an
// export with its progress window) the player lends through CFindHost; the session asks the host and
// never shows anything itself.
//
// Qt-free, so that it can be driven by a host of a test's own.
//
// Threads: GUI thread only, as the worker's member functions are; the worker's results (and so the
// cache's readiness) arrive through the Post function, on the thread that runs what it queues.
#pragma once

#include "store/recorder_clock.h"

#include "export/channel_export.h"
#include "search/bookmarks.h"
#include "search/find_worker.h"
#include "search/mask_follower.h"
#include "search/masks.h"
#include "search/motion_search.h"
#include "store/record_file.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the session asks of the window that shows the recording.
class CFindHost {
public:
    virtual ~CFindHost() = default;
    // The moment on show (recorded instant, microseconds); INT64_MIN when nothing is shown.
    virtual int64_t CurrentMicros() const = 0;
    // The channel on show (in the mosaic, the current tile's), zero-based.
    virtual int CurrentChannel() const = 0;
    // The picked day (of the time the calendar shows) as recorded seconds [tFrom, tTo), and the channels
    // with pictures on it; false while no day is picked.
    virtual bool PickedDayRange(int64_t& tFrom, int64_t& tTo, uint32_t& dwChannels) const = 0;
    // The clock the times are shown on: the recorder's, with its offset in a case (none by default).
    virtual RecorderClock ShownClock() const { return {}; }
    // Shows channel nChannel at tMicros; FALSE when it cannot (the host has told the user why).
    virtual BOOL GoToTime(int nChannel, int64_t tMicros) = 0;
    // Fills b from the user (the bookmark editor over pParent, a window of the caller's, titled
    // strCaption); false when cancelled.
    virtual bool AskBookmark(void* pParent, Bookmark& b, const std::string& strCaption) = 0;
    // Exports events with the host's progress window; see CPlayerDlg::ExportEvents.
    virtual BOOL ExportEvents(const std::vector<MotionEvent>& events, int64_t nAroundMicros, ExportFormat format,
                              bool bOneFile, const std::string& folder) = 0;
    // Tells the user that the bookmarks could not be saved, with why.
    virtual void ShowBookmarksNotSaved(const std::string& why) = 0;
    // The table index of the frame on show (the single view's; a follow starts there); -1 when there is
    // none or the picture on show is not one frame's (the mosaic).
    virtual int CurrentFrameIndex() const { return -1; }
    // Tells the user that the masks could not be saved, with why (the default tells nobody).
    virtual void ShowMasksNotSaved(const std::string& /*why*/) {}
};

// Told of every change; each member has an empty default.
class CFindListener {
public:
    virtual ~CFindListener() = default;
    // Another recording (bOpen) or none is open: what was found and marked is gone.
    virtual void OnRecordingChanged(bool /*bOpen*/) {}
    // The motion cache is ready (or could not be made); notice: what the user should be told of it.
    virtual void OnCacheReady(bool /*bReady*/, const std::string& /*notice*/) {}
    virtual void OnRegionsChanged() {}
    virtual void OnEventsChanged() {}
    virtual void OnCurrentEvent(int /*nEvent*/) {}
    virtual void OnBookmarksChanged() {}
    // A mask was added, changed, removed or selected, or the preview was turned on or off.
    virtual void OnMasksChanged() {}
    // A follow went on (nPermille of its range) or ended (bEnded; GetFollowStatus says how).
    virtual void OnFollowProgress(int /*nMaskId*/, int /*nPermille*/, bool /*bEnded*/) {}
};

class CFindSession {
public:
    CFindSession(CFindHost& host, CFindWorker::Post post);
    ~CFindSession();
    CFindSession(const CFindSession&) = delete;
    CFindSession& operator=(const CFindSession&) = delete;

    // Listeners are told in the order added; one is removed before it goes away.
    void AddListener(CFindListener* pListener);
    void RemoveListener(CFindListener* pListener);

    // The recording from now on (null or closed: none): regions, events, bookmarks and masks start again,
    // the recording's bookmarks are loaded (false with why, naming the file, when they cannot be used: see
    // CBookmarks::Load; the recording is then searched all the same), its masks too (pMasksWhy, when given,
    // is set to why they cannot be used, "" when they can: CMasks::Load), a follow under way is stopped
    // and its result dropped, and the worker starts on its cache.
    bool SetRecording(CRecordFile* pRecord, std::string* pBookmarksWhy = nullptr, std::string* pMasksWhy = nullptr);
    CRecordFile* Recording() const { return m_pRecord; }
    CFindWorker& Worker() { return *m_pWorker; }
    CFindHost& Host() { return m_host; }

    // True once the recording's motion cache is ready; what the worker said of it ("" when nothing).
    bool IsCacheReady() const { return m_bCacheReady; }
    const std::string& GetCacheNotice() const { return m_strCacheNotice; }

    // The regions looked at in channel nChannel's picture (picture pixels; none: the whole picture).
    const std::vector<PixelRect>& GetRegions(int nChannel) const;
    void AddRegion(int nChannel, const PixelRect& region);
    void ClearRegions(int nChannel);
    // The search of the picked day: the current channel, or with bAllChannels every channel of the day;
    // channels with the same regions (most often none) share a query.
    std::vector<MotionQuery> MakeQueries(bool bAllChannels, int nMinBlocks, int64_t nGapMicros,
                                         int64_t nMinDurationMicros) const;

    // The host's current channel changed: listeners are told as for a change of regions (what a window
    // shows of the regions is the current channel's).
    void OnCurrentChannelChanged() { Tell([](CFindListener& l) { l.OnRegionsChanged(); }); }

    // A search ended (queries as MakeQueries gave them, result as the worker gave it): the searched
    // hook hears of it (a case records it), then its events are set as SetFoundEvents sets them.
    void SearchDone(const std::vector<MotionQuery>& queries, const MotionResult& result);
    std::function<void(const std::vector<MotionQuery>&, const MotionResult&)> m_fnSearched;
    // The events found last (channel by channel, as a search gives them); none is current after a set.
    void SetFoundEvents(std::vector<MotionEvent> events);
    const std::vector<MotionEvent>& GetFoundEvents() const { return m_events; }
    int GetCurrentEvent() const { return m_nCurrentEvent; }
    // Shows event nEvent at its start on its channel; FALSE when there is none or it cannot be shown.
    BOOL GoToEvent(int nEvent);
    // The first event by start after (nStep 1) or before (-1) the moment on show, or the next one in
    // start order from the event gone to while the picture still shows its second; FALSE when none.
    BOOL StepEvent(int nStep);

    // Where the bookmarks are kept: unset, the recording's file in the user's data folder (CBookmarks::
    // Load, Save); set (a case), these load them when a recording is set and save them after each change
    // (false with why, which the host is shown). Set before SetRecording.
    struct BookmarkKeeper {
        std::function<bool(CBookmarks&, std::string*)> load;
        std::function<bool(CBookmarks&, std::string*)> save;
    };
    void SetBookmarkKeeper(BookmarkKeeper keeper) { m_keeper = std::move(keeper); }
    // The recording's bookmarks; after a change, SaveBookmarks writes them and tells the listeners
    // (FALSE when the file cannot be written: the host has shown why).
    CBookmarks& Bookmarks() { return m_bookmarks; }
    // The clock the host shows its times on (CFindHost::ShownClock): the Find window's times are of it.
    RecorderClock ShownClock() const { return m_host.ShownClock(); }
    BOOL SaveBookmarks();
    // Reads the bookmarks again from where they are kept (another examiner's changes to a shared case
    // show) and tells the listeners; FALSE with why when they cannot be read (those held stay).
    BOOL ReloadBookmarks(std::string* pWhy);
    // A bookmark of the moment on show and the current channel, named by the user over pParent; its id,
    // 0 when none was added.
    int AddBookmarkHere(void* pParent);
    // The next (nStep 1) or previous (-1) bookmark's start; FALSE when none.
    BOOL StepBookmark(int nStep);
    // Shows bookmark b's start: on the channel on show when b names it (or names none), else on the
    // first channel it names.
    BOOL GoToBookmark(const Bookmark& b);

    // Redaction masks (search/masks.h), kept per recording in the user's data folder: loaded by
    // SetRecording (a file that cannot be used is said in pMasksWhy, put aside when damaged), saved by
    // SaveMasks after each change here. Changing Masks() directly is for loading and tests: call
    // SaveMasks after.
    CMasks& Masks() { return m_masks; }
    // Writes the masks and tells the listeners; FALSE when they cannot be written (the host has shown why).
    BOOL SaveMasks();
    // The masks of the recording's file again, told to the listeners; FALSE with why (those held stay).
    BOOL ReloadMasks(std::string* pWhy);
    // A mask drawn on the picture of the channel on show: rect there, from the second on show to the end
    // of the picked day, black, covering; saved, selected, and its id returned (0 with no picture or day).
    int AddMaskHere(const PixelRect& rect);
    // A mask moved or resized by hand on the frame on show (CMasks::SetRectAt at CurrentMicros: a followed
    // mask gets a key at that frame, which is what the export reads); saved. FALSE with no such mask or
    // no picture.
    BOOL MoveMaskHere(int nId, const PixelRect& rect);
    // A mask's fields as the user edited them (the Find window's editor); CheckMask must pass. Saved.
    // FALSE with why.
    BOOL UpdateMask(const KeptMask& m, std::string* pWhy);
    BOOL RemoveMask(int nId);
    // The selected mask (0: none), which the views outline as selected and Delete removes.
    int GetSelectedMask() const { return m_nSelectedMask; }
    void SelectMask(int nId);
    // Whether the player shows the pictures as they will be exported: on by default while there are
    // masks, until TogglePreview turns it off (for this recording).
    bool IsPreviewingMasks() const { return !m_bPreviewOff && !m_masks.List().empty(); }
    void TogglePreview();
    // Follows mask nId's object from the frame on show (which must lie on its channel and in its time
    // range) to its last frame in the range, on the follower's thread; the path comes back through Post
    // and is kept with the keys before the frame on show (CMasks::SetFollowedPath) and saved. Progress and
    // end reach the listeners (OnFollowProgress). A follow under way is stopped first. FALSE with why
    // when it cannot start.
    BOOL FollowMask(int nId, std::string* pWhy);
    void StopFollow() { m_pFollower->Stop(); }
    // The mask being followed (0: none) and its progress; what the last follow came to ("followed over 120
    // frames, 3 held", "stopped after 40 frames; the path so far is kept", why it failed).
    int FollowingMask() const { return m_nFollowingMask; }
    int GetFollowPermille() const { return m_nFollowPermille; }
    const std::string& GetFollowStatus() const { return m_strFollowStatus; }

private:
    template <typename F>
    void Tell(F f)
    {
        // A copy: a listener may add or remove listeners while it is told.
        const std::vector<CFindListener*> listeners = m_listeners;
        for (CFindListener* p : listeners)
            f(*p);
    }

    CFindHost& m_host;
    std::unique_ptr<CFindWorker> m_pWorker;
    std::vector<CFindListener*> m_listeners;
    CRecordFile* m_pRecord = nullptr;
    bool m_bCacheReady = false;
    std::string m_strCacheNotice;
    std::vector<PixelRect> m_regions[kRecordChannels];
    std::vector<MotionEvent> m_events;
    int m_nCurrentEvent = -1;
    CBookmarks m_bookmarks;
    BookmarkKeeper m_keeper;
    CMasks m_masks;
    std::unique_ptr<CMaskFollower> m_pFollower;
    int m_nFollow = 0;          // the follow whose results are waited for (CMaskFollower's number; 0: none)
    int m_nFollowingMask = 0;
    int m_nFollowPermille = 0;
    std::string m_strFollowStatus;
    int m_nSelectedMask = 0;
    bool m_bPreviewOff = false;
};
