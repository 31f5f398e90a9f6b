// CFindDlg: the Find window beside the player, for finding what happened in the open recording. Three
// pages:
//  - Events: a motion search of the picked day (the current channel or every channel of the day, in
//    the regions drawn on the pictures, with the least changed blocks, the gap that still joins motion
//    and the shortest event), run on the player's worker with progress and a Stop button; the events
//    found in a list (thumbnail, start, channel, length, peak, frames) that goes to an event on Enter
//    or a double click; export of the selected events (or all) as clips of their own or as one MP4 with
//    a chapter per event; a bookmark made from an event.
//  - Bookmarks: the recording's bookmarks (start, end, channels, title, tags, note) with Go to, Edit,
//    Delete, and JSON export and import.
//  - Masks: the redaction masks drawn on the pictures (channel, rectangle, time range, fill, what they hide,
//    whether and how their path was followed) with Go to, Edit (the mask editor), Remove, the preview's
//    switch, and Follow: the selected mask followed from the frame on show over its range on the session's
//    follower (progress and Stop here; the path comes back posted and is kept).
// A tool window: it stays open beside the player and never blocks it; the player's keys (n, Shift+N,
// b, Page Up/Down) work while it is open.
//
// It knows the player only through the session they share (CFindSession): what it changes there the
// player is told of, and the other way round (both are the session's listeners).
//
// Threads: GUI thread only. The search's progress and result come from the session's worker through the
// event loop of the window that posts them.
#pragma once

#include "player/find_session.h"
#include "playback/thumbnail.h"

#include <QDialog>
#include <QImage>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;

class CFindDlg : public QDialog, public CFindListener {
public:
    // A tool window over pOwner (the player, beside which it opens) for session's recording.
    CFindDlg(CFindSession& session, QWidget* pOwner);
    ~CFindDlg() override;

    // Shows the window (raised) at a page.
    enum Page : int { kEventsPage, kBookmarksPage, kMasksPage };
    void ShowPage(int nPage);

    // CFindListener: the changes the window shows. Another recording (or none) drops a search under way
    // and starts the lists again.
    void OnCacheReady(bool bReady, const std::string& notice) override;
    void OnRecordingChanged(bool bOpen) override;
    void OnRegionsChanged() override;
    void OnEventsChanged() override;
    void OnCurrentEvent(int nEvent) override;
    void OnBookmarksChanged() override;
    void OnMasksChanged() override;
    void OnFollowProgress(int nMaskId, int nPermille, bool bEnded) override;

    // Follows the selected mask (what the Follow button does); false with why shown in the follow's
    // status line when it cannot start.
    bool FollowChosen();
    // The id of the mask selected in the list (0: none).
    int ChosenMask() const;

    // Starts a search with the window's settings (what the Search button does); false with why shown in
    // the status line when there is nothing to search.
    bool StartSearch();
    void StopSearch();
    bool IsSearching() const { return m_nSearch != 0; }
    // The status line ("12 events in 4,320 frames", "searching… 40%", "stopped: ...").
    QString StatusText() const;
    // The status line's tip: the whole of what the line may show elided.
    QString StatusTip() const;
    // The events of the list the export buttons take: the selected ones, or all when none is selected.
    std::vector<MotionEvent> ChosenEvents() const;

    // The settings and lists, for the player's tests.
    QComboBox* ChannelChoice() { return m_pChannels; }
    QSpinBox* MinBlocks() { return m_pMinBlocks; }
    QDoubleSpinBox* Gap() { return m_pGap; }
    QDoubleSpinBox* MinLength() { return m_pMinLength; }
    QDoubleSpinBox* Around() { return m_pAround; }
    QComboBox* Format() { return m_pFormat; }
    QTreeWidget* EventList() { return m_pEvents; }
    QTreeWidget* BookmarkList() { return m_pBookmarks; }
    QLabel* RegionsLabel() { return m_pRegions; }
    QTreeWidget* MaskList() { return m_pMasks; }
    QLabel* FollowStatus() { return m_pFollowStatus; }
    QProgressBar* FollowProgress() { return m_pFollowProgress; }
    // The mask editor of the Edit button; tests replace it. False: cancelled.
    std::function<bool(QWidget*, KeptMask&)> m_editMask;
    // The folder chooser of the export buttons; tests replace it. Empty: cancelled.
    std::function<QString(QWidget*)> m_chooseFolder;

private:
    void OnSearchDone(int nSearch, const MotionResult& result);
    void FillEvents();
    void FillBookmarks();
    void ExportChosen(bool bOneFile);
    void BookmarkEvent();
    void GoToBookmark();
    void EditBookmarkChosen();
    void DeleteBookmarkChosen();
    void ExportBookmarks();
    void ImportBookmarks();
    int ChosenBookmark() const;  // its id, 0 when none
    void FillMasks();
    void GoToMask();
    void EditMaskChosen();
    void RemoveMaskChosen();

    CFindSession& m_session;
    QWidget* m_pOwner;
    QTabWidget* m_pTabs = nullptr;
    QComboBox* m_pChannels = nullptr;
    QSpinBox* m_pMinBlocks = nullptr;
    QDoubleSpinBox* m_pGap = nullptr;
    QDoubleSpinBox* m_pMinLength = nullptr;
    QLabel* m_pRegions = nullptr;
    QPushButton* m_pSearch = nullptr;
    QPushButton* m_pStop = nullptr;
    QProgressBar* m_pProgress = nullptr;
    QLabel* m_pStatus = nullptr;
    QTreeWidget* m_pEvents = nullptr;
    QDoubleSpinBox* m_pAround = nullptr;
    QComboBox* m_pFormat = nullptr;
    QTreeWidget* m_pBookmarks = nullptr;
    QTreeWidget* m_pMasks = nullptr;
    QCheckBox* m_pPreview = nullptr;
    QPushButton* m_pFollow = nullptr;
    QPushButton* m_pStopFollow = nullptr;
    QProgressBar* m_pFollowProgress = nullptr;
    QLabel* m_pFollowStatus = nullptr;
    int m_nSearch = 0;        // the search running (0: none)
    std::vector<MotionQuery> m_queries;  // its queries, which the case records with its result
    int m_nShownSearch = 0;   // the search whose events the list shows (thumbnails of others are dropped)
};

// The bookmark editor: title, start and end, channels, tags, note; false when cancelled. strCaption is
// the window's title.
bool EditBookmark(QWidget* pParent, Bookmark& b, const QString& strCaption, const RecorderClock& clock = {});
// The mask editor: channel, rectangle (while no path gives it), time range, fill, what it hides, and
// forgetting a followed path; false when cancelled. The times are shown and taken on clock's time.
bool EditMask(QWidget* pParent, KeptMask& m, const RecorderClock& clock = {});
// A thumbnail as a picture of its own (a copy of its BGR samples).
QImage ThumbnailImage(const Thumbnail& thumb);
