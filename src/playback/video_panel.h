// CVideoPanel: the black child window of the player in which the selected channel of the open
// recording is played. It owns the channel view that presents the pictures, the playback engine (with
// its frame decoder) that steps through the channel's frames, and the playback thread that steps every
// m_nDelay milliseconds while playing. It reports every frame it reads to its parent as 0x41C.
//
// Besides the delay (the default), the panel plays at a speed (SetSpeed): each frame at its recorded
// time scaled by 1/16x .. 64x (playback/pacing.h), key frames only above 8x or while decoding is behind,
// gaps crossed at once. A small label over the picture shows the speed, "key frames only" and a gap
// just crossed; it is hidden in the delay mode.
//
// Threads:
// - GUI thread: every public operation, every Qt event. SetRecording, SelectChannel, the steps, seeks
//   and jumps, ZoomIn/ZoomOut and SaveSnapshot are made there.
// - The playback thread (one per panel, from Create to destruction): waits on the three auto-reset
//   events stop, pause, play (lowest index wins) with the delay as time-out, and steps through the
//   engine. It reaches the parent only through posted 0x41C messages and the view only through its
//   hand-over (never waits for the GUI thread).
// - Steps are serialised by the engine's step lock, whichever thread makes them. Beyond that, an
//   operation that steps on the GUI thread first pauses the playback thread and waits until it is
//   parked (blocked in a wait), so a single step never races a step of continuous play.
// - Frame-read notifications are coalesced: a step stores its frame's time and posts one message to
//   the panel unless one is already on its way; the panel's GUI-thread handler sends 0x41C with the
//   newest time. While the playback thread plays, it posts at most once per screen refresh, and when
//   play stops (pause, end, stop) it posts for the last frame. So the parent hears of the last frame,
//   in order and always before the end-of-range notification, but not of every frame in between (each
//   would only have moved the time bar again within one screen refresh).
// - m_bRunning is written by the playback thread only (under m_parkLock, with m_parked notified when it
//   clears); m_nDelay and m_bForward are atomics written by the GUI thread; m_nWidth and m_nHeight are
//   atomics written by the stepping thread (under the step lock) and read by the GUI thread to lay out
//   the view; m_bPresentPending belongs to the playback thread. m_nSpeed and m_nPaceGeneration are
//   written by the GUI thread (a new generation makes the thread anchor its pacing again);
//   m_bKeyFramesOnly and m_tGapCrossed are written by the playback thread, which posts a message to the
//   panel when they change, and the GUI thread redraws the label from them.
#pragma once

#include "platform/events.h"
#include "platform/qt/qt_message.h"
#include "platform/types.h"
#include "playback/playback_engine.h"
#include "playback/playback_surface.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CChannelView;
class CPacedPlay;
class CRecordFile;
class QLabel;

constexpr UINT WM_PANEL_NOTIFY = WM_USER + 28;  // 0x41C to the parent
enum : WPARAM {
    PANEL_FRAME_READ = 1,     // lParam: the frame's time
    PANEL_END_OF_RANGE = 2,   // playing forward found no further frame
    PANEL_DOUBLE_CLICK = 3,   // the picture was double-clicked
    PANEL_TILE_SELECTED = 4,  // mosaic: a tile was clicked; lParam: its channel (0..15) | its tile << 8
    PANEL_TILE_OPEN = 5,      // mosaic: a tile was double-clicked; lParam: as for PANEL_TILE_SELECTED
};

// How long the label over the picture says that a gap was crossed.
constexpr auto kGapNotice = std::chrono::seconds(2);

// The label over the picture in paced play: the speed ("4×", "◀ 1×" backward), then " · key frames
// only" and " · gap crossed to HH:MM:SS" (tGapCrossed, the recorded second, while its notice lasts; 0:
// none); "" for kDelayMode (-1). The video panel and the mosaic word it alike.
QString PaceText(int nSpeed, bool bForward, bool bKeyFramesOnly, int64_t tGapCrossed);

// Sends (or, from another thread, posts) 0x41C to a panel's parent; nothing when the parent takes no
// private messages.
void NotifyPanelParent(QWidget* pParent, WPARAM wParam, LPARAM lParam, bool bPost);

class CVideoPanel : public CWndBase, public CPlaybackSurface, private CPlaybackSink {
public:
    enum : int { EVENT_STOP = 0, EVENT_PAUSE = 1, EVENT_PLAY = 2 };

    CVideoPanel();
    ~CVideoPanel() override;

    // Creates the window as a child of pParent with the view over its client area and starts the
    // playback thread in its idle phase. FALSE without a parent.
    BOOL Create(const RECT& rect, QWidget* pParent, UINT nID);

    // What WM_DESTROY did: stops the playback thread and waits until it has left. The owner calls it
    // before anything the thread reads (the recording) goes away; the destructor calls it too.
    void DestroyWindow();

    // Attaches a recording (not owned); the decoder's buffers are released and the picture cleared.
    void SetRecording(CRecordFile* pRecord);
    // Plays channel nChannel (0..15) from now on; the next forward step looks for a key frame.
    void SelectChannel(int nChannel);
    // Milliseconds between two frames while playing; taken at the thread's next wait.
    void SetDelay(int nMilliseconds) override;
    // The memory backward steps may keep in decoded pictures, so that stepping and playing backward do
    // not decode from the key frame each time (CPlaybackEngine::SetCheckpointBudget).
    static constexpr size_t kDefaultCheckpointBytes = size_t(256) << 20;
    void SetCheckpointMemory(size_t nBytes) { m_engine.SetCheckpointBudget(nBytes); }
    // Plays at speed nSpeed (an index of kPlaySpeeds, clamped) from now on, or with the delay when
    // nSpeed is kDelayMode. Taken at once, also while playing.
    static constexpr int kDelayMode = -1;
    void SetSpeed(int nSpeed) override;
    int GetSpeed() const { return m_nSpeed.load(); }
    // Paced play shows key frames only (above 8x, or decoding fell behind).
    BOOL IsKeyFramesOnly() const { return m_bKeyFramesOnly.load() ? TRUE : FALSE; }
    // Pauses and presents the picture on show again (its captions drawn anew: a clock offset set; its
    // masks' preview changed). FALSE while there is no picture.
    BOOL ShowCurrentAgain();
    // The redaction masks' preview (any thread): masks of the channel played (MaskOnChannel) and that
    // channel's clock in the range played (ChannelClock), hidden from now on in a copy of each picture
    // before it is composed, at the picture's recorded instant, as the export hides them (ApplyMasksBgr);
    // none: the pictures as decoded. The decoder's own picture is never changed (changed-block frames
    // decode on top of it). Takes effect with the next picture composed (ShowCurrentAgain for the one on
    // show). Guarded by m_maskLock: the stepping thread only takes the shared list under it.
    void SetMaskPreview(std::vector<RedactionMask> masks, int nClock);
    bool IsPreviewingMasks() const;
    // Pauses and shows the frame at table index nIndex (CPlaybackEngine::GoToFrame); FALSE when it is
    // not a frame of the channel in the range.
    BOOL GoToFrame(int nIndex);
    // The text of the label over the picture ("" when it is hidden).
    QString GetPaceText() const;
    // Continuous play; while playing they only change the direction. Return m_bRunning.
    BOOL PlayForward() override;
    BOOL PlayBackward() override;
    // Stops continuous play and waits until the thread is parked (at most GetParkWait). TRUE when it is
    // parked (or was not playing); FALSE when it did not park in time, a step of its own still running:
    // the caller must then leave the recording alone (not select, close or reopen it), since the thread
    // still reads it. The pause is still asked for, and the thread parks after its step.
    BOOL Pause() override;
    // How long Pause waits for the playback thread to park: 2 s unless set (tests set less).
    void SetParkWait(std::chrono::milliseconds wait) { m_parkWait = wait; }
    BOOL StepForward() override;
    BOOL StepBackward() override;
    BOOL GoToStart() override;
    BOOL GoToEnd() override;
    // The channel's frame at or before t (else its next key frame); a seek while playing goes on
    // playing in the same direction.
    BOOL SeekTo(time_t t);
    BOOL ZoomIn();
    BOOL ZoomOut();
    // Writes the picture on show with its captions as a BMP into the folder strFolder; on return
    // strFolder holds the file's path. TRUE only when the whole file is written. With bZoomedPart and
    // the view zoomed, only the part the view shows.
    BOOL SaveSnapshot(std::string& strFolder, std::string* pWhy = nullptr, bool bZoomedPart = false,
                      const std::vector<RedactionMask>& masks = {}) override;
    // The view's whole picture again.
    void ResetZoom() override;

    BOOL IsRunning() const override { return m_bRunning.load(); }
    int GetZoom() const { return m_nZoom; }
    int GetDelay() const { return m_nDelay.load(); }
    BOOL IsForward() const override { return m_bForward.load(); }
    CChannelView* GetView() const { return m_pView; }
    const CPlaybackEngine& GetEngine() const { return m_engine; }
    // Where the view goes for the current picture size, zoom and client rectangle.
    RECT GetPictureRect() const;

    UINT m_nID = 0;
    QWidget* m_pParent = nullptr;

    // While the playback thread plays, it composes a picture at most once per screen refresh (60 Hz)
    // and only when the previous one has been painted; the pictures in between are stepped (decoded,
    // reported) but never composed, and the last one is composed when play stops.
    static constexpr int kPresentIntervalMs = 16;

protected:
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    // CPlaybackSink: called on the stepping thread with the engine's step lock held.
    void ShowFrame(const BYTE* pPicture, int nWidth, int nHeight, int32_t tTime, int nSubSecond) override;
    void FrameRead(int32_t tTime) override;
    void PictureSizeChanged(int nWidth, int nHeight) override;

    void PlaybackThread();
    // The paced part of the playing phase: one decision and what it asks for. Returns false when the
    // thread is to stop.
    bool PacedTurn(CPacedPlay& paced, unsigned& nGeneration);
    // Playback thread: composes a picture that was stepped but not composed, once a screen refresh has
    // passed since the last one and the view has painted it; posts a pending frame-read report likewise.
    void PresentPendingIfDue();
    // Playback thread: waits for an event after play has parked at an end; false on stop.
    bool WaitAfterEnd();
    void UpdatePaceLabel();
    void SetRunning(bool bRunning);
    // Playback thread: presents a picture skipped during fast play, then clears m_bRunning.
    void Park();
    // Posts the message that reports m_tLastRead, unless one is on its way.
    void PostFrameRead();
    void RelayView();
    void NotifyParent(WPARAM wParam, LPARAM lParam, bool bPost) { NotifyPanelParent(m_pParent, wParam, lParam, bPost); }

    CEventSet m_hEvents{3};
    std::atomic<BOOL> m_bRunning{FALSE};
    std::mutex m_parkLock;
    std::condition_variable m_parked;
    std::atomic<int> m_nDelay{80};
    std::chrono::milliseconds m_parkWait{2000};  // GUI thread only
    std::atomic<BOOL> m_bForward{TRUE};
    std::atomic<int> m_nSpeed{kDelayMode};
    std::atomic<unsigned> m_nPaceGeneration{0};
    std::atomic<bool> m_bKeyFramesOnly{false};
    std::atomic<int64_t> m_tGapCrossed{0};  // the recorded second after the last gap crossed; 0: none
    std::atomic<bool> m_bGapPosted{false};  // a gap was crossed since the GUI thread last looked
    std::chrono::steady_clock::time_point m_tGapShownUntil;  // GUI thread: the gap notice's end
    QLabel* m_pPaceLabel = nullptr;
    CRecordFile* m_pRecord = nullptr;
    CChannelView* m_pView = nullptr;
    CPlaybackEngine m_engine{this};
    std::atomic<int> m_nWidth{0};
    std::atomic<int> m_nHeight{0};
    int m_nZoom = 3;
    bool m_bPresentPending = false;   // playback thread: a stepped picture was not presented
    bool m_bForcePresent = false;     // playback thread: Park is presenting the last picture
    mutable std::mutex m_maskLock;    // guards the two below
    std::shared_ptr<const std::vector<RedactionMask>> m_pMaskPreview;
    int m_nMaskClock = 1;
    std::vector<BYTE> m_maskedPicture;  // the stepping thread's copy (under the engine's step lock)
    std::chrono::steady_clock::time_point m_tLastPresent;  // playback thread: last composition
    // The time of the frame read last, and whether a message that reports it to the parent is on its
    // way (stepping thread writes, GUI thread reads and clears).
    std::atomic<int32_t> m_tLastRead{0};
    std::atomic<bool> m_bReadQueued{false};
    std::chrono::steady_clock::time_point m_tLastReport;  // playback thread: last frame-read post
    bool m_bReportPending = false;    // playback thread: a frame read has not been posted yet
    std::thread m_thread;
    std::thread::id m_playbackThreadId;
};
