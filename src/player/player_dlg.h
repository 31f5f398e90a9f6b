// CPlayerDlg: the program's only main window, a frameless 640 x 480 window whose whole surface is
// drawn from skin bitmaps. It owns the recording and every control of the player: the video panel, the
// time bar, the month calendar, the channel selector, nineteen command buttons, a button without a
// command, the delay slider and the popup tip. Controls are placed from a table of rectangles anchored
// to the window's edges. Through its command and notification handlers the user opens a recording,
// picks a day and a channel, plays, steps and seeks, changes the delay, toggles full screen, saves
// snapshots and exports.
//
// Threads: GUI thread only. The panel's playback thread reaches it through posted 0x41C messages,
// which may arrive after the user paused or repositioned (they only move the time bar).
//
// Where the Windows program used a mechanism Qt has no counterpart for: the window is dragged by its
// surface through mouse events (what HTCAPTION did), "stay on top" is Qt::WindowStaysOnTopHint, the
// Open dialog is QFileDialog, the shell's "open" is QDesktopServices; a frameless window has no system
// menu, so About is reached through its button only.
#pragma once

#include "case/case_bookmarks.h"
#include "case/case_searches.h"
#include "case/case_sources.h"
#include "controls/calendar_ctrl.h"
#include "controls/channel_selector.h"
#include "controls/skin_button.h"
#include "controls/skin_slider.h"
#include "controls/time_bar.h"
#include "controls/tip_wnd.h"
#include "platform/qt/qt_message.h"
#include "playback/mosaic_panel.h"
#include "export/channel_export.h"
#include "playback/video_panel.h"
#include "player/find_session.h"
#include "player/player_keys.h"
#include "store/record_file.h"
#include "store/recorder_clock.h"

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CCaseDlg;
class CFindDlg;
class QLabel;

// A result of the find worker, posted from its threads: lParam owns a std::function<void()> to run.
constexpr UINT WM_FIND_RESULT = WM_USER + 0x61;

// One rectangle of the layout table: a negative position is measured from the right or bottom edge,
// a negative size makes the edge follow the window's right or bottom edge.
struct LAYOUT_ITEM {
    int x;
    int y;
    int w;
    int h;
};

// The player is the host of finding what happened (CFindHost: it shows the moments the session asks for)
// and one of the session's listeners (its time bar marks events and bookmarks, its views frame regions).
class CPlayerDlg : public CMsgWindow<QDialog>, public CFindHost, public CFindListener {
public:
    static constexpr int kButtonCount = 20;
    static constexpr int kLayoutCount = 27;

    explicit CPlayerDlg(QWidget* pParent = nullptr);
    ~CPlayerDlg() override;

    // Creates and sets up every control and sizes the window to 640 x 480. Called once, before the
    // window is shown (QDialog has no WM_INITDIALOG: the application calls it).
    BOOL OnInitDialog();
    // Shows the window and runs its event loop until it is closed; returns the result it was closed
    // with. Not QDialog::exec: re-applying window flags (stay on top, full screen) hides and shows the
    // window again, and hiding a dialog ends the loop of exec().
    int DoModal();

    // Item nIndex of the layout table as a client rectangle for the current size.
    BOOL GetLayoutRect(int nIndex, RECT* pRect) const;
    static const LAYOUT_ITEM* LayoutTable();

    void EnableControls(BOOL bEnable);
    void ShowControls(BOOL bShow);

    // Commands (the skin buttons' ids) and the private messages of the controls and the panel.
    void OnCommand(UINT nID);
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // Opens a recording as the Open command does once the file is chosen; FALSE when it cannot be
    // opened (the error has been shown).
    BOOL OpenRecording(const QString& path);
    // Opens what the user named (the Open dialog's files, a drop, the command line): one data file as
    // OpenRecording does; several, or folders (searched below for data files), grouped by recorder and
    // one recorder's file pairs read as one recording. With several recorders the user picks one
    // (m_recorderChooser, else a list); files that cannot be opened and moments two file pairs disagree
    // about are said after the open. FALSE when nothing was opened.
    BOOL OpenRecordings(const QStringList& paths);
    // Opens a case (a .qvcase file or a postgresql:// database, as the Open dialog, a drop or the command
    // line names it): the recordings it holds that may be read, of one recorder (picked as OpenRecordings
    // picks among several), read as one recording, its clock offset applied to the times shown and to
    // exports. Recordings left out (missing, or changed since the case took them), files that cannot be
    // opened and a case open read-only are said after the open. FALSE when nothing was opened (the
    // recording and case open before stay).
    BOOL OpenCase(const QString& locator);
    // Another recorder of the open case (the user picks; tests through m_recorderChooser); FALSE when
    // none is open, the pick is cancelled or the recorder cannot be opened.
    BOOL ChooseCaseRecorder();
    // The open case (null when recordings were opened without one), the recorder on show (its id in the
    // case, 0 without one) and its clock.
    CCase* Case() { return m_pCase.get(); }
    int64_t CaseRecorder() const { return m_nCaseRecorder; }
    const RecorderClock& Clock() const { return m_clock; }
    // Makes a new case file at path (titled by its name) of the recordings open (every recorder of the
    // files or folders opened together), opens it on the recorder on show and shows the Case window, where their SHA-256 are computed in the background. FALSE with why
    // when nothing is open, the file exists or the case cannot be made.
    BOOL NewCase(const std::string& path, std::string* pWhy);
    // Asks where a new case file goes (a save dialog; tests replace it); "" when cancelled.
    std::function<QString(QWidget*)> m_chooseNewCase;
    // The Case window (created on first use) at page nPage (0 recorders, 1 notes, 2 exports, 3 audit);
    // null with why without a case.
    CCaseDlg* ShowCase(int nPage, std::string* pWhy);
    CCaseDlg* CaseWindow() { return m_pCaseDlg; }
    // Reads the open case again (F5): the recorder on show's name, clock offset and recordings (read
    // again at the moment on show when they changed; picked again when the recorder went), its bookmarks,
    // and the Case window. FALSE with why without a case or when the case cannot be read.
    BOOL RefreshCase(std::string* pWhy);
    // Sets the clock offset of the recorder on show in the case (audited there) and shows its times
    // corrected from now on. FALSE with why without a case, on a read-only case or when the case refuses.
    BOOL SetClockOffset(int64_t nOffsetMs, const std::string& how, std::string* pWhy);
    // Setting an offset from one moment seen on two recorders: MarkClockMoment keeps the corrected time
    // of the picture on show; on another recorder of the case, MatchClockMoment sets that recorder's
    // offset so that its picture on show falls on the kept time (after the user agrees, through
    // m_confirm when set). FALSE with why when there is no picture, no case, no moment kept, or the
    // recorder is the one the moment was kept on.
    BOOL MarkClockMoment(std::string* pWhy);
    BOOL MatchClockMoment(std::string* pWhy);
    // Asks the user to type the clock offset of the recorder on show (Ctrl+T); tests replace it. False
    // when cancelled.
    std::function<bool(QWidget*, const QString& strRecorder, int64_t& nOffsetMs)> m_askOffset;
    // Picks where a missing recording is now (a file dialog; tests replace it); "" when cancelled.
    std::function<QString(QWidget*, const QString& strName)> m_locateRecording;
    // Asks the user to agree (a question box; tests replace it).
    std::function<bool(QWidget*, const QString& strQuestion)> m_confirm;
    // What the user does by hand to show a channel at a moment: picks the day of t in the calendar,
    // the channel in the selector, and seeks the time bar to t. FALSE (with a reason) when the day or
    // the channel holds nothing.
    BOOL ShowChannelAt(int nChannel, int64_t t, std::string* pWhy);

    // The Open dialog (multi-select of *.vok files); tests replace it. An empty list is a cancel.
    std::function<QStringList(QWidget*)> m_openFileChooser;
    // Picks one of the recorders' descriptions (tests set it; unset: a list for the user); -1: none.
    std::function<int(QWidget*, const QStringList&)> m_recorderChooser;
    // Opens a saved snapshot in the desktop's viewer; tests replace it.
    std::function<void(const QString&)> m_openInViewer;

    // The window's parts, for the application, tests and the full-screen command.
    CVideoPanel& Panel() { return m_panel; }
    CMosaicPanel& Mosaic() { return m_mosaic; }
    CTimeBar& TimeBar() { return m_timeBar; }
    CCalendarCtrl& Calendar() { return m_calendar; }
    CChannelSelector& ChannelSelector() { return m_channelSelector; }
    CSkinSlider& DelaySlider() { return m_delaySlider; }
    CSkinButton& Button(UINT nID);
    CRecordFile& Record() { return m_record; }
    CTipWnd& Tip() { return m_tip; }
    BOOL IsFullScreen() const { return m_bFullScreen; }
    BOOL IsTopMost() const { return m_bTopMost; }
    BOOL IsMaximized() const { return m_bMaximized; }
    BOOL AreControlsEnabled() const { return m_bControlsEnabled; }
    int GetDelayPos() const { return m_nDelayPos; }
    // How the panel plays: CVideoPanel::kDelayMode (the slider sets the delay) or a speed, an index of
    // kPlaySpeeds (the slider picks the speed). The button beside the slider switches between the two.
    void SetPlaySpeed(int nSpeed);
    int GetPlaySpeed() const { return m_nSpeed; }
    int GetChannel() const { return m_nChannel; }

    // The mosaic of the picked day's channels in place of the single view, at the time the single view
    // shows (else at the day's start). FALSE with why when no day is picked or no channel has pictures.
    BOOL ShowMosaic(std::string* pWhy = nullptr);
    // Picks the day of t (INT64_MIN: the first recorded day) and shows its mosaic at t (else at the
    // day's start), with channel nChannel's tile the current one (-1: the first tile's).
    BOOL ShowMosaicAt(int64_t t, int nChannel, std::string* pWhy);
    // The mosaic of the picked day (of corrected time) over every recorder of the open case: the recorder
    // on show first, then the others, up to 16 channels, each tile labelled with its recorder and synced
    // by corrected time (the time bar shows it). A double click on another recorder's tile opens that
    // recorder's channel alone. FALSE with why without a case or a picked day, or with no pictures.
    BOOL ShowCaseMosaic(std::string* pWhy = nullptr);
    BOOL IsCaseMosaic() const { return m_bMosaic && !m_caseTiles.empty(); }
    // Back to the single view of channel nChannel at the mosaic's time.
    BOOL ShowSingle(int nChannel);
    BOOL IsMosaic() const { return m_bMosaic; }
    // What shows the recording now: the mosaic or the single channel's panel.
    CPlaybackSurface& Surface() { return m_bMosaic ? static_cast<CPlaybackSurface&>(m_mosaic) : m_panel; }
    const CPlaybackSurface& Surface() const
    {
        return m_bMosaic ? static_cast<const CPlaybackSurface&>(m_mosaic) : m_panel;
    }
    // The path of the snapshot saved last (empty before one).
    const std::string& LastSnapshot() const { return m_strLastSnapshot; }

    // Finding what happened: the session the Find window shares (worker, regions, events, bookmarks).
    // A Shift drag on the picture adds a region of its channel; n / Shift+N step through the events, b
    // adds a bookmark, Page Down / Page Up go to the next / previous one.
    CFindSession& Find() { return *m_pFind; }

    // CFindHost.
    int64_t CurrentMicros() const override;
    int CurrentChannel() const override { return m_nChannel; }
    bool PickedDayRange(int64_t& tFrom, int64_t& tTo, uint32_t& dwChannels) const override;
    RecorderClock ShownClock() const override { return m_clock; }
    // Shows channel nChannel at tMicros: in the mosaic the master time there (the channel's tile made
    // the current one), else the channel's picture of that second.
    BOOL GoToTime(int nChannel, int64_t tMicros) override;
    // Asks the user through m_editBookmark when set (tests), else the editor window over pParent.
    bool AskBookmark(void* pParent, Bookmark& b, const std::string& strCaption) override;
    BOOL ExportEvents(const std::vector<MotionEvent>& events, int64_t nAroundMicros, ExportFormat format, bool bOneFile,
                      const std::string& folder) override
    {
        return ExportEvents(events, nAroundMicros, format, bOneFile, folder, nullptr, false);
    }
    void ShowBookmarksNotSaved(const std::string& why) override;
    // The single view's frame on show (its table index); -1 in the mosaic or with no picture.
    int CurrentFrameIndex() const override;
    void ShowMasksNotSaved(const std::string& why) override;
    // The bookmark editor: fills b from the user; false when cancelled. Tests replace it.
    std::function<bool(QWidget*, Bookmark&)> m_editBookmark;
    // Exports events (in the order a search gives them): each as a clip of its own (nAroundMicros before
    // and after, clips of a channel that meet made one), or with bOneFile each channel's events as one
    // export from its first to its last with a chapter each (MotionReels); into folder, with a progress
    // dialog. The summary (every output, or why not) goes to *pSummary and is shown unless bQuiet. FALSE
    // when nothing was written.
    BOOL ExportEvents(const std::vector<MotionEvent>& events, int64_t nAroundMicros, ExportFormat format, bool bOneFile,
                      const std::string& folder, std::string* pSummary, bool bQuiet);

    // CFindListener: the time bar's marks and strip, the views' regions.
    void OnCacheReady(bool bReady, const std::string& notice) override;
    void OnRegionsChanged() override;
    void OnEventsChanged() override;
    void OnCurrentEvent(int nEvent) override;
    void OnBookmarksChanged() override;
    // The masks changed: the view's outlines and preview are given again and the picture on show (when
    // paused) presented again with them.
    void OnMasksChanged() override;
    // The Find window (created on first use), with its events or bookmarks page.
    CFindDlg* ShowFind(bool bBookmarks);
    // The Find window at its Masks page.
    CFindDlg* ShowFindMasks();

    // Redaction masks on the picture (X): while on, a drag on the single view's picture draws a mask of
    // the channel on show (from the second on show to the end of the picked day), or moves or resizes
    // one (on a followed mask: a key at the frame on show); Delete removes the selected one. Turning it on
    // pauses play (a mask is placed on one frame) and needs the single view with a picture; FALSE with
    // why otherwise.
    BOOL SetMaskEditing(bool bEditing, std::string* pWhy = nullptr);
    bool IsMaskEditing() const { return m_bMaskEditing; }
    // The masks snapshots and exports of the recording on show hide (every channel's; each applies to
    // its own).
    std::vector<RedactionMask> ExportMasks() const { return m_pFind->Masks().ForExport(); }
    CFindDlg* FindWindow() { return m_pFindDlg; }
    // The hover thumbnail's window and the time it shows (INT64_MIN: none shown).
    QLabel* HoverPopup() { return m_pHoverPopup; }
    int64_t HoverShown() const { return m_tHoverShown; }

protected:
    void OnOpen();
    // Opens the recorder nRecorder of c (0: the user picks among those with recordings); c becomes the
    // open case when it opens. FALSE when nothing was opened.
    BOOL OpenCaseRecorder(std::unique_ptr<CCase> pNewCase, CCase& c, int64_t nRecorder);
    // Asks, for each recording of recorder left out, whether to locate it (missing: the file picked is
    // relinked, CCase::Relink) or accept it (changed: CCase::Accept); what the case refuses is said.
    // True when the case changed.
    bool ResolveLeftOut(CCase& c, const CaseRecorderFiles& recorder);
    // An export kept, recorded in the open case (audited "export made") and verified in the background
    // (the Case window keeps the result in the case); nothing without a case.
    void RecordExport(const ChannelExport& ch);
    // The Case window on the open case (created hidden on first use).
    CCaseDlg& EnsureCaseWindow();
    // "inquiry.qvcase — Car park": how the window's title names a case's recorder.
    static QString CaseRecorderTitle(const CCase& c, const std::string& recorder);
    // No case is open any more: its bookmarks, search recording, recorder and clock go with it.
    void LetGoOfCase();
    // The clock of the recorder on show changed: the calendar, the time bar, the case's mosaic and the
    // Find window show its time again, with the picture on show kept.
    void ShowClockAgain();
    // The case's recorders changed (here, in the Case window, or by another examiner): the recorder on show
    // is read again as RefreshCase says. FALSE with why when the case cannot be read.
    BOOL FollowCaseRecorders(std::string* pWhy);
    // The key commands of the clock (said in a message when they cannot be done).
    void OnClockCommand(PlayerCommand command);
    // OpenRecording's work for any way of opening: fnOpen opens m_record; title names the recording in
    // the window's title, name in messages.
    BOOL OpenWith(const std::function<BOOL()>& fnOpen, const QString& title, const std::string& name);
    void OnDayPicked(WPARAM wParam, LPARAM lParam);
    void OnChannelPicked(WPARAM wParam);
    void OnDelayChanged(WPARAM wParam);
    void OnSeek(LPARAM lParam);
    void OnPanelNotify(WPARAM wParam, LPARAM lParam);
    void OnTimeBarHover(LPARAM lParam);
    // Asks the worker for the strip of the shown day and channels (none: clears it).
    void RequestStrip();
    // The time bar's marks: the shown channels' events and bookmarks.
    void UpdateMarks();
    // The regions of the channel on show, to the view.
    void ShowRegions();
    // The view's mask outlines at the moment on show (while editing masks), and the panel's preview of the
    // channel on show (bPresentAgain: the picture on show presented again with it, when paused).
    void ShowMaskOutlines();
    void ShowMaskPreview(bool bPresentAgain);
    // The channels the time bar shows: the mosaic's, else the current one when one is picked.
    uint32_t ShownChannels() const;
    void OnFullScreen();
    void OnSnapshot();
    void OnExport();
    // Pauses the panel before the recording is changed; when its playback thread does not park in
    // time, tells the user (text 18) and returns false: the recording is then left alone.
    bool PauseToChangeRecording();
    void OnAbout();
    void OnTopMost();
    void OnMaximize();
    void OnClose();
    // The cancel action (Escape): leaves full screen, never closes the window.
    void OnCancel();
    void TogglePlay();
    // J and L: play in the direction, twice as fast on each further press while playing that way.
    void Shuttle(bool bForward);
    // Seeks the channel by nSeconds from the frame on show (playing on when it played).
    void SeekBy(int nSeconds);
    void ShowKeyList();
    // The mosaic, its tiles set, takes the single view's place: the time bar shows the union of periods
    // (the tiles' day periods, as ShownDayPeriods gives them), the current channel is marked, the master time goes to tAt (microseconds;
    // INT64_MIN: the start) and the buttons the mosaic has no use for are disabled.
    void EnterMosaic(const std::vector<std::vector<PeriodSpan>>& periods, int64_t tAt);
    // The mosaic leaves the window (its playback parked, its tiles released) and the single view comes
    // back; for a new recording or day.
    void LeaveMosaic();
    // Marks channel nChannel's cell in the selector as the picked one (and no other); notifies nobody.
    void MarkChannel(int nChannel);
    // Picks the day of t (a recorded second) in the calendar as a click on it would; FALSE when no
    // recording is open.
    BOOL PickDay(int64_t t);
    // The calendar, the channel selector and the time bar show the time of the recorder's corrected clock
    // (the recorded time without an offset): the recording's days, a day's channels and a channel's
    // periods as that clock has them (store/corrected_days.h); a recorded second as shown, and back; the
    // recorded seconds [tFrom, tTo) a shown day covers.
    uint32_t ShownDays(int y, int m) const;
    uint32_t ShownDayChannels(int y, int m, int d) const;
    std::vector<PeriodSpan> ShownDayPeriods(int nChannel, int y, int m, int d) const;
    int64_t ShownSecond(int64_t tRecorded) const;
    int64_t RecordedSecond(int64_t tShown) const;
    void DayRecordedRange(int y, int m, int d, int64_t& tFrom, int64_t& tTo) const;
    void CreateControls();
    void LayoutControls();
    void OnPaint(QPainter& p);

    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    // A key is looked up in the key table (player_keys.h) and its command run.
    void keyPressEvent(QKeyEvent*) override;
    void RunKeyCommand(PlayerCommand command);
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dropEvent(QDropEvent*) override;

private:
    QIcon m_hIcon;
    QFont m_font;
    int m_nDelayPos = 20;
    int m_nSpeed = CVideoPanel::kDelayMode;
    BOOL m_bControlsEnabled = FALSE;
    RECT m_rcClient;
    BOOL m_bMaximized = FALSE;
    BOOL m_bTopMost = FALSE;
    BOOL m_bFullScreen = FALSE;
    BOOL m_bLayoutReady = FALSE;
    QRect m_rcRestore;
    BOOL m_bTopMostSaved = FALSE;
    int m_nChannel = 0;
    CVideoPanel m_panel;
    CMosaicPanel m_mosaic;
    BOOL m_bMosaic = FALSE;
    // The time bar's periods in the mosaic: the union of the shown channels' periods of the day; in the
    // single view, the channel's (ShownDayPeriods).
    std::vector<PeriodSpan> m_unionSpans;
    std::vector<PeriodSpan> m_shownSpans;
    CTimeBar m_timeBar;
    CCalendarCtrl m_calendar;
    CChannelSelector m_channelSelector;
    CSkinButton m_buttons[kButtonCount];
    CSkinSlider m_delaySlider;
    CSkinButton m_btnDecor;
    CRecordFile m_record;
    CTipWnd m_tip;
    // The case open (GUI thread), the recorder of it on show and its clock; a moment kept to set another
    // recorder's clock from.
    std::unique_ptr<CCase> m_pCase;
    std::unique_ptr<CCaseBookmarks> m_pCaseMarks;  // the recorder's bookmarks in m_pCase
    int64_t m_nCaseRecorder = 0;
    std::vector<std::string> m_caseFiles;  // the recorder's data files read when it opened
    std::string m_caseLocator;             // what the case was opened by (a path or a server's URI)
    // The data files of every recorder opened together (files or folders named at once), which a new
    // case takes in; empty: those of the recording on show.
    std::vector<std::string> m_openedFiles;
    CCaseDlg* m_pCaseDlg = nullptr;        // a child window, deleted with this one
    RecorderClock m_clock;
    bool m_bOpeningCase = false;  // OpenWith keeps the case when true, else lets it go
    // The case mosaic's recordings: a reader over the picked day of each recorder shown (the one on show
    // among them, on its own index), with the recorder's id and clock; kept while the mosaic shows them.
    struct CaseTileRecording {
        std::shared_ptr<const CRecordIndex> index;
        std::unique_ptr<CRecordReader> reader;
        int64_t nRecorder = 0;
        RecorderClock clock;
    };
    std::vector<CaseTileRecording> m_caseTiles;
    // The case mosaic's recording a tile shows (null when none or no case mosaic).
    const CaseTileRecording* CaseTileOf(int nTile) const;
    struct ClockMark {
        int64_t nRecorder = 0;
        std::string recorder;
        int64_t tCorrectedUs = INT64_MIN;
    } m_clockMark;

    // The frame pieces, loaded once.
    QPixmap m_bmpFrame[8];
    // Dragging the window by its surface.
    bool m_bDragging = false;
    QPoint m_ptDragOffset;
    std::string m_strLastSnapshot;

    // Finding what happened (GUI thread).
    std::unique_ptr<CFindSession> m_pFind;
    int m_nStripAsk = 0;             // the strip asked last; older answers are dropped
    CFindDlg* m_pFindDlg = nullptr;  // a child window, deleted with this one
    QLabel* m_pHoverPopup = nullptr;
    int64_t m_tHoverAsked = INT64_MIN;  // the hover's time asked last (microseconds)
    int64_t m_tHoverShown = INT64_MIN;
    bool m_bMaskEditing = false;  // X: drags on the single view's picture draw and edit masks
};
