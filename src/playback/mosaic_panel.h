// CMosaicPanel: the mosaic of the player: the picked day's channels side by side (2 x 2 for up to four
// channels with pictures, 3 x 3 up to nine, 4 x 4 up to sixteen), on one master clock (CMosaicPlayback).
// Each tile shows its channel's latest picture at or before the master time with the channel's name and
// the picture's time, or black with "no picture". It plays, pauses, steps, seeks, and plays at a delay or
// a speed, forward or backward, like the video panel; and it reports to its parent as 0x41C: the master
// time (PANEL_FRAME_READ, in whole seconds), the end (PANEL_END_OF_RANGE), a click on a tile
// (PANEL_TILE_SELECTED) and a double click (PANEL_TILE_OPEN), each with the tile's channel and number.
//
// Threads:
// - GUI thread: every public operation and every Qt event. An operation that moves the master time
//   (a step, a seek, a jump) first parks the playback thread (Pause), then drives the mosaic itself.
// - The playback thread (Create to DestroyWindow): while playing it alone drives the mosaic; it waits
//   on m_wake (m_lock) for a request and between pictures, and reaches the GUI thread only by posting.
// - The mosaic's workers call the sink (ShowTile, ClearTile): it copies the picture into the tile's
//   image under that tile's lock (m_tileLock), marks it and posts one repaint unless one is on its way.
//   The paint takes a shallow copy of each tile's image under the same lock, so neither side waits long
//   and the workers never wait for the GUI thread's drawing.
// - m_lock guards m_bPlay, m_bForward, m_nSpeed, m_nDelay, m_bStop, m_bParked and m_nGeneration (each
//   request makes a new generation: the thread leaves what it was doing and takes the new request).
//   m_tMaster, m_bKeyFramesOnly and m_tGapCrossed are atomics the playing thread writes and the GUI
//   thread reads.
#pragma once

#include "output/zoom.h"
#include "platform/qt/qt_message.h"
#include "platform/types.h"
#include "playback/mosaic_playback.h"
#include "playback/playback_surface.h"

#include <QImage>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CMosaicPanel : public CWndBase, public CPlaybackSurface, private CMosaicSink {
public:
    static constexpr int kDelayMode = -1;

    CMosaicPanel();
    ~CMosaicPanel() override;

    // Creates the window as a child of pParent and starts the playback thread, idle. FALSE without a
    // parent.
    BOOL Create(const RECT& rect, QWidget* pParent, UINT nID);
    // Stops the playback thread and waits for it; the owner calls it before the recording goes away.
    void DestroyWindow();

    // Shows the channels of dwChannels that have frames in pRecord's range (not owned; null: none),
    // black until the first step or seek. Parks the playback thread first; FALSE, changing nothing,
    // when it does not park.
    BOOL SetRecording(const CRecordReader* pRecord, uint32_t dwChannels);
    // Shows a tile for each source whose channel has frames (CMosaicPlayback::SetSources), labelled with
    // the source's label ("Gate", a recorder's name; "" for none) before its channel; with an offset the
    // tile's time is the corrected one. Parks first; FALSE, changing nothing, when it does not park.
    BOOL SetSources(const std::vector<MosaicSource>& sources, const std::vector<std::string>& labels);
    // The source of tile nTile (a null recording for none).
    MosaicSource GetTileSource(int nTile) const { return m_mosaic.GetTileSource(nTile); }
    // The table index of the frame tile nTile shows (-1: none); GUI thread, while play is paused.
    int GetTileFrame(int nTile) const { return m_mosaic.GetTileFrame(nTile); }
    void SetCheckpointMemory(size_t nBytes);
    void SetDelay(int nMilliseconds) override;
    // An index of kPlaySpeeds, or kDelayMode.
    void SetSpeed(int nSpeed) override;
    int GetSpeed() const;

    BOOL PlayForward() override;
    BOOL PlayBackward() override;
    // Stops play and waits until the thread is parked (at most 2 s); FALSE when it did not park.
    BOOL Pause() override;
    BOOL StepForward() override;
    BOOL StepBackward() override;
    BOOL GoToStart() override;
    BOOL GoToEnd() override;
    // Master time at instant t (microseconds, as RecordedMicros counts); play goes on if it was on.
    BOOL SeekTo(int64_t t);

    // Saves the current channel's tile as the single view's snapshot does (CMosaicPlayback::
    // SaveTileSnapshot); play goes on.
    // With bZoomedPart and the tile zoomed, only the part the tile shows.
    BOOL SaveSnapshot(std::string& strFolder, std::string* pWhy = nullptr, bool bZoomedPart = false,
                      const std::vector<RedactionMask>& masks = {}) override;

    BOOL IsRunning() const override;
    BOOL IsForward() const override;
    int64_t GetMasterTime() const { return m_tMaster.load(); }
    BOOL IsKeyFramesOnly() const { return m_bKeyFramesOnly.load() ? TRUE : FALSE; }
    // The label over the mosaic ("4×", "◀ 1× · key frames only", ...); "" in the delay mode.
    QString GetPaceText() const;

    // The tiles: their count, the grid's columns (2, 3 or 4), each tile's channel and rectangle, and
    // whether it shows a picture (for the owner and tests; GUI thread).
    int GetTileCount() const { return static_cast<int>(m_tileChannels.size()); }
    int GetColumns() const;
    int GetTileChannel(int nTile) const;
    QRect GetTileRect(int nTile) const;
    bool TileHasPicture(int nTile) const;
    // The tile at a point of the panel, -1 for none.
    int TileAt(const QPoint& pt) const;
    // The digital zoom of each tile (the wheel zooms at the cursor, a drag moves the part shown); it
    // stays while the pictures change. ResetZoom shows every tile's whole picture again.
    PictureZoom GetTileZoom(int nTile) const;
    void ResetZoom() override;
    // Regions of a channel's picture (picture pixels), framed over its tile through the tile's zoom. A
    // drag with Shift held on a tile that shows a picture draws one (a dashed frame follows the mouse; the
    // tile becomes the current one); on release m_fnRegionDrawn gets the tile's channel and the picture
    // pixels under it, unless it covers none. GUI thread.
    void SetRegions(int nChannel, std::vector<PixelRect> regions);
    std::function<void(int nChannel, const PixelRect&)> m_fnRegionDrawn;
    // The tile marked as current (-1: none), the one snapshots take; marking does not notify the parent.
    // SetCurrentChannel marks the first tile of a channel (tiles of several recorders may share one);
    // a click marks the tile clicked.
    void SetCurrentChannel(int nChannel);
    void SetCurrentTile(int nTile);
    int GetCurrentTile() const { return m_nCurrentTile; }
    int GetCurrentChannel() const { return GetTileChannel(m_nCurrentTile); }
    // Whether the tile shows the first source's recording: regions are that recording's, drawn and framed
    // on its tiles only (another recorder's channel 1 is another camera).
    bool TileTakesRegions(int nTile) const;

    UINT m_nID = 0;
    QWidget* m_pParent = nullptr;

protected:
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;

private:
    // CMosaicSink: on the mosaic's workers.
    void ShowTile(int nTile, const BYTE* pPicture, int nWidth, int nHeight, int32_t tTime, int nSubSecond) override;
    void ClearTile(int nTile, const std::string& strWhy) override;

    struct TileView {
        mutable std::mutex lock;  // guards the members below
        QImage image;             // null: no picture
        int32_t tTime = 0;
        std::string why;
        PictureZoom zoom;         // GUI thread only
    };
    // Where tile nTile's picture goes in the panel (fitted into its cell, centred); empty without one.
    QRect PictureRectOf(int nTile, const QSize& picture) const;
    // The size of the picture tile nTile shows; empty without one.
    QSize TilePictureSize(int nTile) const;

    void PlaybackThread();
    // Playing thread: plays until the generation changes, the end is reached or the thread stops.
    void Play(unsigned nGeneration, bool bForward, int nSpeed, int nDelay);
    // Playing thread: waits until tUntil or a new request; false on a new request (or stop).
    bool WaitUntil(std::chrono::steady_clock::time_point tUntil, unsigned nGeneration);
    // Playing thread: play reached the end; parks unless a new request came meanwhile.
    void ReachedEnd(unsigned nGeneration);
    // Any thread that drives the mosaic: tells the GUI thread where the master time is now.
    void Reported();
    void Request(bool bPlay, bool bForward);
    // GUI thread: parks the playback thread, then moves the master time with move() and reports it;
    // FALSE when the thread does not park.
    template <typename Move>
    BOOL Parked(Move move);
    void DrawTile(QPainter& p, int nTile) const;

    CMosaicPlayback m_mosaic{this};
    std::vector<int> m_tileChannels;                 // GUI thread: the tiles' channels
    std::vector<bool> m_tileRegions;                 // GUI thread: TileTakesRegions of each tile
    std::vector<QString> m_tileLabels;               // GUI thread: their labels ("" for none)
    std::vector<int64_t> m_tileOffsetsMs;            // GUI thread: their sources' clock offsets
    std::vector<std::unique_ptr<TileView>> m_tiles;  // replaced only while the thread is parked
    int m_nCurrentTile = -1;
    int m_nDragTile = -1;  // GUI thread: the tile a press with the left button began in
    QPoint m_ptDrag;
    bool m_bDrawingRegion = false;  // GUI thread: a Shift drag on m_nDragTile from m_ptRegionStart
    QPoint m_ptRegionStart;
    std::vector<PixelRect> m_regions[16];  // GUI thread

    mutable std::mutex m_lock;
    std::condition_variable m_wake;    // a request, or the thread is to stop
    std::condition_variable m_parked;  // the thread parked
    bool m_bPlay = false;
    bool m_bForward = true;
    int m_nSpeed = kDelayMode;
    int m_nDelay = 80;
    bool m_bStop = false;
    bool m_bParked = true;
    unsigned m_nGeneration = 0;

    std::atomic<int64_t> m_tMaster{0};
    std::atomic<bool> m_bKeyFramesOnly{false};
    std::atomic<int64_t> m_tGapCrossed{0};     // the recorded second after the last gap crossed; 0: none
    std::chrono::steady_clock::time_point m_tGapShownUntil;  // GUI thread
    std::atomic<bool> m_bRepaintQueued{false};
    std::atomic<bool> m_bPositionQueued{false};
    std::thread m_thread;
};
