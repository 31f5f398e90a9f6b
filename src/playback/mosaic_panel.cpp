/*
 * Shows the mosaic's tiles in a grid and drives their playback from one thread of its own.
 * GUI-thread requests change the play state under m_lock, bump m_nGeneration and wake that thread.
 * The thread copies the request and plays it until the generation changes, the end is reached or
 * it is stopped, then parks and signals m_parked. Whatever moves the mosaic directly (stepping,
 * seeking, new sources) first calls Pause and needs that park. The mosaic's workers hand pictures
 * in through ShowTile and ClearTile, which copy them under each tile's lock and keep at most one
 * repaint message queued; painting and mouse handling run on the GUI thread.
 */
#include "playback/mosaic_panel.h"

#include "store/recorder_clock.h"

#include "output/channel_view.h"
#include "platform/localtime.h"
#include "playback/pacing.h"
#include "playback/video_panel.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cstring>

namespace {

// These are private message ids posted to this panel and handled in OnMessage: a repaint (where
// wParam 1 also starts the gap notice) and a position report.
constexpr UINT WM_MOSAIC_REPAINT = WM_USER + 0x311;
constexpr UINT WM_MOSAIC_POSITION = WM_USER + 0x312;
// This is how long Pause waits for the playback thread to park before it reports failure.
constexpr auto kParkWait = std::chrono::seconds(2);

// Builds a steady_clock point from a microsecond count taken from the clock's epoch, for
// WaitUntil.
std::chrono::steady_clock::time_point ClockAt(int64_t tMicros)
{
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(tMicros));
}

}  // namespace

CMosaicPanel::CMosaicPanel() = default;

CMosaicPanel::~CMosaicPanel()
{
    // Stops and joins the playback thread; a second call finds the thread no longer joinable and
    // only sets the flags again.
    DestroyWindow();
}

BOOL CMosaicPanel::Create(const RECT& rect, QWidget* pParent, UINT nID)
{
    if (!pParent)
        return FALSE;
    m_pParent = pParent;
    m_nID = nID;
    setParent(pParent);
    setGeometry(static_cast<int>(rect.left), static_cast<int>(rect.top), static_cast<int>(rect.right - rect.left),
                static_cast<int>(rect.bottom - rect.top));
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A repeated Create keeps the running thread rather than starting a second one.
    if (!m_thread.joinable())
        m_thread = std::thread([this] { PlaybackThread(); });
    return TRUE;
}

void CMosaicPanel::DestroyWindow()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bStop = true;
        // The bump ends a Play in progress at its next check, and the thread then sees m_bStop in
        // its park loop and returns.
        ++m_nGeneration;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

// ---------------------------------------------------------------------------------------------------
// Requests (GUI thread)

BOOL CMosaicPanel::SetRecording(const CRecordReader* pRecord, uint32_t dwChannels)
{
    std::vector<MosaicSource> sources;
    // Bit c of dwChannels selects channel c. For example, 0x5 gives channels 0 and 2, each with
    // offset 0 and no label.
    for (int c = 0; c < 16; ++c)
        if (dwChannels & (1u << c))
            sources.push_back(MosaicSource{pRecord, c, 0});
    return SetSources(sources, {});
}

BOOL CMosaicPanel::SetSources(const std::vector<MosaicSource>& sources, const std::vector<std::string>& labels)
{
    // The tile vectors and m_mosaic are rebuilt below, so nothing changes unless playback has
    // parked.
    if (!Pause())
        return FALSE;
    m_mosaic.SetSources(sources);
    m_tileChannels.clear();
    m_tileLabels.clear();
    m_tileOffsetsMs.clear();
    m_tileRegions.clear();
    m_tiles.clear();
    const int nCurrentChannel = GetTileChannel(m_nCurrentTile);
    for (int n = 0; n < m_mosaic.GetTileCount(); ++n) {
        const MosaicSource source = m_mosaic.GetTileSource(n);
        m_tileChannels.push_back(source.nChannel);
        m_tileOffsetsMs.push_back(source.nOffsetMs);
        // Only tiles from the first source's recording draw and accept regions (see
        // TileTakesRegions).
        m_tileRegions.push_back(!sources.empty() && source.pRecord == sources.front().pRecord);
        // The label of the source the tile came from (sources without frames have no tile).
        QString label;
        // If a recording and channel pair appears twice, the label of the last match wins.
        for (size_t k = 0; k < sources.size() && k < labels.size(); ++k)
            if (sources[k].pRecord == source.pRecord && sources[k].nChannel == source.nChannel)
                label = QString::fromStdString(labels[k]);
        m_tileLabels.push_back(label);
        m_tiles.push_back(std::make_unique<TileView>());
    }
    // The master time is published for the position message, and the playback thread later updates
    // it through Reported.
    m_tMaster.store(m_mosaic.GetMasterTime());
    m_bKeyFramesOnly.store(false);
    m_tGapCrossed.store(0);
    // The current channel's first tile stays the current one; else the first tile.
    const auto it = std::find(m_tileChannels.begin(), m_tileChannels.end(), nCurrentChannel);
    // The result is -1 when there are no tiles, the first tile showing the previous current
    // channel if one does, else tile 0.
    m_nCurrentTile = m_tileChannels.empty() ? -1 : it == m_tileChannels.end() ? 0 : static_cast<int>(it - m_tileChannels.begin());
    update();
    return TRUE;
}

void CMosaicPanel::SetCheckpointMemory(size_t nBytes)
{
    // The budget is applied only if playback parked; otherwise the request is dropped.
    if (Pause())
        m_mosaic.SetCheckpointBudget(nBytes);
}

void CMosaicPanel::SetDelay(int nMilliseconds)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Negative delays count as 0. Play reads the delay once when it starts, so the bump
        // restarts play with the new value.
        m_nDelay = std::max(0, nMilliseconds);
        ++m_nGeneration;
    }
    m_wake.notify_all();
}

void CMosaicPanel::SetSpeed(int nSpeed)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // kDelayMode passes through unclamped, and any other value goes through ClampSpeed; update
        // redraws the pace text.
        m_nSpeed = nSpeed == kDelayMode ? kDelayMode : ClampSpeed(nSpeed);
        ++m_nGeneration;
    }
    m_wake.notify_all();
    update();
}

int CMosaicPanel::GetSpeed() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nSpeed;
}

void CMosaicPanel::Request(bool bPlay, bool bForward)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bPlay = bPlay;
        m_bForward = bForward;
        // Changing play or direction during play ends the current Play, and the thread loops and
        // starts again from a fresh copy of the request.
        ++m_nGeneration;
    }
    m_wake.notify_all();
}

BOOL CMosaicPanel::PlayForward()
{
    if (m_mosaic.GetTileCount() == 0)
        return FALSE;
    Request(true, true);
    return TRUE;
}

BOOL CMosaicPanel::PlayBackward()
{
    if (m_mosaic.GetTileCount() == 0)
        return FALSE;
    Request(true, false);
    return TRUE;
}

BOOL CMosaicPanel::Pause()
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_bPlay = false;
    ++m_nGeneration;
    // A running Play sees the new generation at its next wait or check, returns and parks.
    m_wake.notify_all();
    // Before Create there is no thread, so nothing can be playing.
    if (!m_thread.joinable())
        return TRUE;
    // Returns FALSE if the thread did not park within kParkWait, for example while a long ShowAt
    // is still running; callers then leave the mosaic untouched.
    return m_parked.wait_for(lock, kParkWait, [&] { return m_bParked; }) ? TRUE : FALSE;
}

BOOL CMosaicPanel::SaveSnapshot(std::string& strFolder, std::string* pWhy, bool bZoomedPart,
                                const std::vector<RedactionMask>& masks)
{
    const int n = m_nCurrentTile;
    if (n < 0 || n >= GetTileCount()) {
        if (pWhy)
            *pWhy = "no tile is the current one";
        return FALSE;
    }
    const QSize picture = TilePictureSize(n);
    // With bZoomedPart, ZoomPixels turns the tile's zoom into the picture pixels it shows, so only
    // the visible part is saved.
    const PixelRect part = bZoomedPart ? ZoomPixels(GetTileZoom(n), picture.width(), picture.height()) : PixelRect();
    return m_mosaic.SaveTileSnapshot(n, strFolder, pWhy, part, masks);
}

BOOL CMosaicPanel::IsRunning() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bPlay ? TRUE : FALSE;
}

BOOL CMosaicPanel::IsForward() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bForward ? TRUE : FALSE;
}

template <typename Move>
BOOL CMosaicPanel::Parked(Move move)
{
    if (!Pause())
        return FALSE;
    // move runs on the GUI thread while the playback thread is parked. Reported then publishes the
    // master time whether or not it changed.
    const BOOL b = move();
    Reported();
    return b;
}

BOOL CMosaicPanel::StepForward()
{
    return Parked([&] { return m_mosaic.Step(TRUE); });
}

BOOL CMosaicPanel::StepBackward()
{
    return Parked([&] { return m_mosaic.Step(FALSE); });
}

BOOL CMosaicPanel::GoToStart()
{
    return Parked([&] { return m_mosaic.GoToStart(); });
}

BOOL CMosaicPanel::GoToEnd()
{
    return Parked([&] { return m_mosaic.GoToEnd(); });
}

BOOL CMosaicPanel::SeekTo(int64_t t)
{
    // The state is read before Pause clears m_bPlay, so a seek during play resumes in the same
    // direction.
    bool bPlaying, bForward;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        bPlaying = m_bPlay;
        bForward = m_bForward;
    }
    if (!Pause() || m_mosaic.GetTileCount() == 0)
        return FALSE;
    const CMosaicTimeline& timeline = m_mosaic.GetTimeline();
    // Times outside the timeline are clamped to its first or last instant.
    m_mosaic.ShowAt(std::clamp(t, timeline.GetFirst(), timeline.GetLast()));
    Reported();
    if (bPlaying)
        Request(true, bForward);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------------
// The playback thread

void CMosaicPanel::PlaybackThread()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        // The thread sets and signals the park under the lock each time it is about to wait, and
        // this is what Pause waits for.
        m_bParked = true;
        m_parked.notify_all();
        m_wake.wait(lock, [&] { return m_bStop || m_bPlay; });
        if (m_bStop)
            return;
        m_bParked = false;
        // The request is copied so that Play runs without the lock; later changes reach it only
        // through the generation.
        const unsigned nGeneration = m_nGeneration;
        const bool bForward = m_bForward;
        const int nSpeed = m_nSpeed;
        const int nDelay = m_nDelay;
        lock.unlock();
        Play(nGeneration, bForward, nSpeed, nDelay);
        lock.lock();
    }
}

bool CMosaicPanel::WaitUntil(std::chrono::steady_clock::time_point tUntil, unsigned nGeneration)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Returns true when the time passed with no stop and no new request; false tells Play to
    // return at once.
    return !m_wake.wait_until(lock, tUntil, [&] { return m_bStop || m_nGeneration != nGeneration; });
}

void CMosaicPanel::ReachedEnd(unsigned nGeneration)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_nGeneration != nGeneration)
            return;  // a new request came meanwhile: it is taken instead
        m_bPlay = false;
    }
    m_bKeyFramesOnly.store(false);
    // Tells the parent the range ended and repaints, so the pace text no longer shows play.
    NotifyPanelParent(m_pParent, PANEL_END_OF_RANGE, 0, true);
    PostMessage(this, WM_MOSAIC_REPAINT, 0, 0);
}

void CMosaicPanel::Play(unsigned nGeneration, bool bForward, int nSpeed, int nDelay)
{
    // With no tiles there is nothing to play, so the request ends at once, as at the end of the
    // range.
    if (m_mosaic.GetTileCount() == 0) {
        ReachedEnd(nGeneration);
        return;
    }
    // In delay mode each step is followed by nDelay milliseconds of waiting. For example, 200
    // gives at most five steps a second, minus each step's own time.
    if (nSpeed == kDelayMode) {
        m_bKeyFramesOnly.store(false);
        for (;;) {
            if (!m_mosaic.Step(bForward ? TRUE : FALSE)) {
                ReachedEnd(nGeneration);
                return;
            }
            Reported();
            if (!WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(nDelay), nGeneration))
                return;
        }
    }
    // Paced: the master time follows the clock at the speed; every instant of any channel up to the one
    // due now is passed (up to 8x each tile decodes every frame of its channel on the way), a gap of
    // more than kGapMicros is crossed at once, and above 8x, or once a picture comes more than
    // kBehindMicros late, the tiles show key frames only.
    const CMosaicTimeline& timeline = m_mosaic.GetTimeline();
    CPacer pacer;
    int64_t tMaster = m_mosaic.GetMasterTime();
    // The pacer maps between the steady clock and recorded time from this anchor, at the given
    // speed and direction.
    pacer.Anchor(SteadyMicros(), tMaster, nSpeed, bForward);
    // beyond(a, b) is true when a lies past b in the direction of play.
    const auto beyond = [&](int64_t a, int64_t b) { return bForward ? a > b : a < b; };
    for (;;) {
        int64_t tNext = 0;
        // When no instant of any channel lies past tMaster, playback has reached the end.
        if (!timeline.NextInstant(tMaster, bForward, tNext)) {
            ReachedEnd(nGeneration);
            return;
        }
        int64_t tNow = SteadyMicros();
        // Across a gap the pacer is re-anchored at tNext, so play does not wait through the empty
        // stretch. The crossed time, in seconds, goes into the pace text through wParam 1.
        if (std::llabs(tNext - tMaster) > kGapMicros) {
            pacer.Anchor(tNow, tNext, nSpeed, bForward);
            m_tGapCrossed.store(tNext / 1'000'000);
            PostMessage(this, WM_MOSAIC_REPAINT, 1, 0);
        }
        const int64_t tDue = pacer.DueAt(tNext);
        // When the next instant is not yet due, this sleeps until it is and then recomputes, since
        // a stop or a new request may have cut the wait short.
        if (tNow < tDue) {
            if (!WaitUntil(ClockAt(tDue), nGeneration))
                return;
            continue;
        }
        // The latest instant due now, not past a gap.
        const int64_t tDueNow = pacer.RecordedAt(tNow);
        // Starting at tNext, target advances over instants already due and stops before one that
        // is not yet due or lies across a gap. For example, with instants every 100 from tNext
        // 1000 and tDueNow 1350 going forward, target ends at 1300.
        int64_t target = tNext;
        for (int64_t t2 = 0; timeline.NextInstant(target, bForward, t2) && !beyond(t2, tDueNow) &&
                             std::llabs(t2 - target) <= kGapMicros;)
            target = t2;
        // Key frames only are shown above kLastEveryFrameSpeed, or once this instant is more than
        // kBehindMicros overdue.
        const bool bKeyOnly = nSpeed > kLastEveryFrameSpeed || tNow - tDue > kBehindMicros;
        // The pace text shows this mode, so a change of mode repaints.
        if (bKeyOnly != m_bKeyFramesOnly.load()) {
            m_bKeyFramesOnly.store(bKeyOnly);
            PostMessage(this, WM_MOSAIC_REPAINT, 0, 0);
        }
        m_mosaic.ShowAt(target, bKeyOnly);
        tMaster = target;
        Reported();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Checking after each shown instant means a pause or a new request waits for at most
            // one ShowAt.
            if (m_bStop || m_nGeneration != nGeneration)
                return;
        }
    }
}

void CMosaicPanel::Reported()
{
    // The flag keeps at most one position message queued. OnMessage clears it before reading
    // m_tMaster, so a time stored after that read posts again.
    m_tMaster.store(m_mosaic.GetMasterTime());
    if (!m_bPositionQueued.exchange(true))
        PostMessage(this, WM_MOSAIC_POSITION, 0, 0);
}

// ---------------------------------------------------------------------------------------------------
// The sink, on the mosaic's workers: copies and posts, never waits for the GUI thread.

void CMosaicPanel::ShowTile(int nTile, const BYTE* pPicture, int nWidth, int nHeight, int32_t tTime, int)
{
    // Runs on the mosaic's workers; tiles outside the current set and empty sizes are ignored.
    if (nTile < 0 || nTile >= static_cast<int>(m_tiles.size()) || nWidth <= 0 || nHeight <= 0)
        return;
    TileView& tile = *m_tiles[static_cast<size_t>(nTile)];
    {
        std::lock_guard<std::mutex> lock(tile.lock);
        // A tile's image is written in place unless a paint still holds a copy of it (then it is
        // copied on write) or its size changed.
        if (tile.image.width() != nWidth || tile.image.height() != nHeight)
            tile.image = QImage(nWidth, nHeight, QImage::Format_BGR888);
        // A QImage whose allocation fails is null, and the picture is then not shown.
        if (tile.image.isNull())
            return;
        // The picture is read as packed rows of three bytes per pixel; for example, 704 wide gives
        // 2112-byte rows. scanLine addresses the image's own aligned rows.
        const size_t row = static_cast<size_t>(nWidth) * 3;
        for (int y = 0; y < nHeight; ++y)
            std::memcpy(tile.image.scanLine(y), pPicture + row * static_cast<size_t>(y), row);
        tile.tTime = tTime;
        tile.why.clear();
    }
    // One repaint message is queued at a time however many tiles arrive, and OnMessage clears the
    // flag.
    if (!m_bRepaintQueued.exchange(true))
        PostMessage(this, WM_MOSAIC_REPAINT, 0, 0);
}

void CMosaicPanel::ClearTile(int nTile, const std::string& strWhy)
{
    if (nTile < 0 || nTile >= static_cast<int>(m_tiles.size()))
        return;
    TileView& tile = *m_tiles[static_cast<size_t>(nTile)];
    {
        std::lock_guard<std::mutex> lock(tile.lock);
        // A null image makes DrawTile show the reason in place of a picture.
        tile.image = QImage();
        tile.why = strWhy;
    }
    if (!m_bRepaintQueued.exchange(true))
        PostMessage(this, WM_MOSAIC_REPAINT, 0, 0);
}

// ---------------------------------------------------------------------------------------------------
// GUI thread

LRESULT CMosaicPanel::OnMessage(UINT msg, WPARAM wParam, LPARAM)
{
    switch (msg) {
    case WM_MOSAIC_REPAINT:
        m_bRepaintQueued.store(false);
        // wParam 1 marks a crossed gap. The notice lasts kGapNotice, and a timer fires just after
        // it expires to repaint without it.
        if (wParam == 1) {
            m_tGapShownUntil = std::chrono::steady_clock::now() + kGapNotice;
            QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(kGapNotice) +
                                   std::chrono::milliseconds(50),
                               this, [this] { update(); });
        }
        update();
        return 0;
    case WM_MOSAIC_POSITION:
        m_bPositionQueued.store(false);
        // The parent receives the master time in whole seconds.
        NotifyPanelParent(m_pParent, PANEL_FRAME_READ, static_cast<LPARAM>(m_tMaster.load() / 1'000'000), false);
        update();
        return 0;
    default:
        return 0;
    }
}

int CMosaicPanel::GetColumns() const
{
    const int n = GetTileCount();
    // The grid uses 2, 3 or 4 columns for up to 4, up to 9, or more tiles. GetTileRect uses the
    // same count for rows, so 5 tiles fill a 3 by 3 grid.
    return n <= 4 ? 2 : n <= 9 ? 3 : 4;
}

int CMosaicPanel::GetTileChannel(int nTile) const
{
    return nTile >= 0 && nTile < GetTileCount() ? m_tileChannels[static_cast<size_t>(nTile)] : -1;
}

QRect CMosaicPanel::GetTileRect(int nTile) const
{
    const int cols = GetColumns();
    if (nTile < 0 || nTile >= GetTileCount())
        return QRect();
    const int col = nTile % cols, row = nTile / cols;
    // Integer division spreads the leftover pixels, so cells cover the panel without gaps. For
    // example, width 1000 in 3 columns gives edges 0, 333, 666 and 1000.
    const int x0 = width() * col / cols, x1 = width() * (col + 1) / cols;
    const int y0 = height() * row / cols, y1 = height() * (row + 1) / cols;
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

bool CMosaicPanel::TileHasPicture(int nTile) const
{
    if (nTile < 0 || nTile >= GetTileCount())
        return false;
    std::lock_guard<std::mutex> lock(m_tiles[static_cast<size_t>(nTile)]->lock);
    return !m_tiles[static_cast<size_t>(nTile)]->image.isNull();
}

int CMosaicPanel::TileAt(const QPoint& pt) const
{
    for (int n = 0; n < GetTileCount(); ++n)
        if (GetTileRect(n).contains(pt))
            return n;
    return -1;
}

void CMosaicPanel::SetCurrentChannel(int nChannel)
{
    const auto it = std::find(m_tileChannels.begin(), m_tileChannels.end(), nChannel);
    SetCurrentTile(it == m_tileChannels.end() ? -1 : static_cast<int>(it - m_tileChannels.begin()));
}

void CMosaicPanel::SetCurrentTile(int nTile)
{
    m_nCurrentTile = nTile >= 0 && nTile < GetTileCount() ? nTile : -1;
    update();
}

bool CMosaicPanel::TileTakesRegions(int nTile) const
{
    return nTile >= 0 && nTile < static_cast<int>(m_tileRegions.size()) && m_tileRegions[static_cast<size_t>(nTile)];
}

QString CMosaicPanel::GetPaceText() const
{
    int nSpeed;
    bool bForward;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        nSpeed = m_nSpeed;
        bForward = m_bForward;
    }
    // The gap time is passed only until m_tGapShownUntil; otherwise 0 leaves it out of the text.
    const bool bGapShown = std::chrono::steady_clock::now() < m_tGapShownUntil;
    return PaceText(nSpeed, bForward, m_bKeyFramesOnly.load(), bGapShown ? m_tGapCrossed.load() : 0);
}

QRect CMosaicPanel::PictureRectOf(int nTile, const QSize& picture) const
{
    // A one-pixel margin inside each cell keeps the tiles apart.
    const QRect cell = GetTileRect(nTile).adjusted(1, 1, -1, -1);
    if (picture.isEmpty() || cell.isEmpty())
        return QRect();
    // QRect's right and bottom are inclusive, so the RECT takes one past them.
    const RECT rc{cell.left(), cell.top(), cell.right() + 1, cell.bottom() + 1};
    const RECT r = GetPictureRect(picture.width(), picture.height(), rc, 3);
    return QRect(static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right - r.left),
                 static_cast<int>(r.bottom - r.top));
}

QSize CMosaicPanel::TilePictureSize(int nTile) const
{
    if (nTile < 0 || nTile >= GetTileCount())
        return QSize();
    const TileView& tile = *m_tiles[static_cast<size_t>(nTile)];
    std::lock_guard<std::mutex> lock(tile.lock);
    return tile.image.size();
}

PictureZoom CMosaicPanel::GetTileZoom(int nTile) const
{
    return nTile >= 0 && nTile < GetTileCount() ? m_tiles[static_cast<size_t>(nTile)]->zoom : PictureZoom();
}

void CMosaicPanel::ResetZoom()
{
    for (auto& tile : m_tiles)
        tile->zoom = PictureZoom();
    update();
}

void CMosaicPanel::wheelEvent(QWheelEvent* e)
{
    e->accept();
    // One notch is 120 units, so a smaller delta such as 60 gives no steps and no zoom.
    const int steps = e->angleDelta().y() / 120;
    const QPoint pt = e->position().toPoint();
    const int n = TileAt(pt);
    const QSize picture = TilePictureSize(n);
    const QRect r = PictureRectOf(n, picture);
    if (steps == 0 || r.isEmpty())
        return;
    // A notch is a quarter more or less, as in the single view.
    double factor = 1.0;
    // For example, two notches up give 1.5625 and two down give 0.64.
    for (int i = 0; i < std::abs(steps); ++i)
        factor *= steps > 0 ? 1.25 : 0.8;
    PictureZoom& zoom = m_tiles[static_cast<size_t>(n)]->zoom;
    // The zoom centres on the cursor's place inside the picture rectangle.
    zoom = ZoomAt(zoom, factor, pt.x() - r.left(), pt.y() - r.top(), r.width(), r.height(), picture.width());
    update();
}

void CMosaicPanel::SetRegions(int nChannel, std::vector<PixelRect> regions)
{
    // Regions are kept per channel, 0 to 15, and drawn only on tiles that take regions.
    if (nChannel < 0 || nChannel > 15)
        return;
    m_regions[nChannel] = std::move(regions);
    update();
}

void CMosaicPanel::mouseReleaseEvent(QMouseEvent* e)
{
    e->accept();
    // Only a region drag ends here; a plain left drag pans in mouseMoveEvent instead.
    if (!m_bDrawingRegion || e->button() != Qt::LeftButton)
        return;
    m_bDrawingRegion = false;
    update();
    const int n = m_nDragTile;
    const QSize picture = TilePictureSize(n);
    const QRect r = PictureRectOf(n, picture);
    if (r.isEmpty() || !m_fnRegionDrawn)
        return;
    const PixelRect region = DraggedRegion(r, picture, GetTileZoom(n), m_ptRegionStart, e->position().toPoint());
    if (region.IsSet())
        m_fnRegionDrawn(GetTileChannel(n), region);
}

void CMosaicPanel::mouseMoveEvent(QMouseEvent* e)
{
    e->accept();
    const QPoint pt = e->position().toPoint();
    if (m_bDrawingRegion) {
        m_ptDrag = pt;
        update();
        return;
    }
    // A left drag pans the tile it started on, but only while that tile is zoomed. m_ptDrag is
    // updated on every move, so each pan covers the distance since the last event.
    if ((e->buttons() & Qt::LeftButton) && m_nDragTile >= 0 && m_nDragTile < GetTileCount()) {
        PictureZoom& zoom = m_tiles[static_cast<size_t>(m_nDragTile)]->zoom;
        const QRect r = PictureRectOf(m_nDragTile, TilePictureSize(m_nDragTile));
        if (zoom.IsZoomed() && !r.isEmpty()) {
            zoom = PanBy(zoom, pt.x() - m_ptDrag.x(), pt.y() - m_ptDrag.y(), r.width(), r.height());
            update();
        }
    }
    m_ptDrag = pt;
}

void CMosaicPanel::DrawTile(QPainter& p, int nTile) const
{
    const QRect cell = GetTileRect(nTile).adjusted(1, 1, -1, -1);
    QImage image;
    int32_t tTime = 0;
    std::string why;
    {
        const TileView& tile = *m_tiles[static_cast<size_t>(nTile)];
        std::lock_guard<std::mutex> lock(tile.lock);
        image = tile.image;  // shallow: the worker copies on its next write while this one is drawn
        tTime = tile.tTime;
        why = tile.why;
    }
    p.fillRect(cell, Qt::black);
    const int nChannel = GetTileChannel(nTile);
    QFont font = p.font();
    // The caption font scales with the cell height; for example, a 280-pixel cell gives 20, which
    // is clamped to 16.
    font.setPixelSize(std::clamp(cell.height() / 14, 10, 16));
    p.setFont(font);
    if (!image.isNull()) {
        p.save();
        p.setClipRect(cell);
        const QRect target = PictureRectOf(nTile, image.size());
        const PictureZoom& zoom = m_tiles[static_cast<size_t>(nTile)]->zoom;
        DrawZoomedPicture(p, target, image, &zoom);
        if (nChannel >= 0 && nChannel < 16 && TileTakesRegions(nTile))
            DrawPictureRegions(p, target, image.size(), zoom, m_regions[nChannel]);
        if (m_bDrawingRegion && nTile == m_nDragTile)
            DrawRegionDrag(p, m_ptRegionStart, m_ptDrag);
        p.restore();
    } else {
        p.setPen(QColor(150, 150, 150));
        const QString text = why.empty() ? QStringLiteral("no picture")
                                         : QStringLiteral("no picture\n") + QString::fromStdString(why);
        p.drawText(cell.adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, text);
    }
    // The caption at the bottom left, on a dark band: the channel and the picture's time (cameras put
    // their own text at the top).
    const QString& label = m_tileLabels[static_cast<size_t>(nTile)];
    // Channels are shown one-based with two digits, so channel 0 appears as C01, after the label
    // if there is one.
    QString text = (label.isEmpty() ? QString() : label + QStringLiteral(" ")) +
                   QStringLiteral("C%1").arg(nChannel + 1, 2, 10, QLatin1Char('0'));
    // The time appears only with a picture, since tTime belongs to that picture.
    if (!image.isNull()) {
        const int64_t nOffsetMs = m_tileOffsetsMs[static_cast<size_t>(nTile)];
        // With a clock offset, the corrected time (to the millisecond) and the recorded one.
        text += QStringLiteral("  ") +
                QString::fromStdString(nOffsetMs == 0 ? platform::FormatLocal(tTime)
                                                      : FormatRecordedAndCorrected(tTime, RecorderClock{"", nOffsetMs}));
    }
    QRect box = p.fontMetrics().boundingRect(text).adjusted(-4, -2, 4, 2);
    // The caption box sits 4 pixels in from the cell's bottom left corner.
    box.moveTopLeft(QPoint(cell.left() + 4, cell.bottom() - 4 - box.height()));
    p.fillRect(box, QColor(0, 0, 0, 160));
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, text);
    // The current tile gets a 2-pixel frame drawn inside its cell.
    if (nTile == m_nCurrentTile) {
        p.setPen(QPen(QColor(143, 186, 226), 2));
        p.drawRect(cell.adjusted(1, 1, -1, -1));
    }
}

void CMosaicPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(24, 24, 24));
    for (int n = 0; n < GetTileCount(); ++n)
        DrawTile(p, n);
    if (GetTileCount() == 0) {
        p.setPen(QColor(150, 150, 150));
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("no channel with pictures on this day"));
    }
    const QString pace = GetPaceText();
    if (!pace.isEmpty()) {
        QFont font = p.font();
        font.setPixelSize(14);
        p.setFont(font);
        QRect box = p.fontMetrics().boundingRect(pace).adjusted(-6, -3, 6, 3);
        // The pace text sits 8 pixels in from the panel's bottom right corner.
        box.moveBottomRight(rect().bottomRight() - QPoint(8, 8));
        p.fillRect(box, QColor(0, 0, 0, 170));
        p.setPen(QColor(143, 186, 226));
        p.drawText(box, Qt::AlignCenter, pace);
    }
}

void CMosaicPanel::mousePressEvent(QMouseEvent* e)
{
    e->accept();
    if (e->button() != Qt::LeftButton)
        return;
    const int n = TileAt(e->position().toPoint());
    // The drag tile is recorded even when the press misses every tile, so a drag starting between
    // tiles pans nothing.
    m_nDragTile = n;
    m_ptDrag = e->position().toPoint();
    if (n < 0)
        return;
    SetCurrentTile(n);
    // The LPARAM packs the channel in the low byte and the tile number above it; for example, tile
    // 3 on channel 5 gives 0x305.
    NotifyPanelParent(m_pParent, PANEL_TILE_SELECTED, static_cast<LPARAM>(GetTileChannel(n) | (n << 8)), false);
    // Shift starts a region only when a handler is set and the tile takes regions and has a
    // picture.
    if ((e->modifiers() & Qt::ShiftModifier) && m_fnRegionDrawn && TileTakesRegions(n) &&
        !TilePictureSize(n).isEmpty()) {
        m_bDrawingRegion = true;
        m_ptRegionStart = m_ptDrag;
    }
}

void CMosaicPanel::mouseDoubleClickEvent(QMouseEvent* e)
{
    e->accept();
    if (e->button() != Qt::LeftButton)
        return;
    const int n = TileAt(e->position().toPoint());
    if (n >= 0)
        NotifyPanelParent(m_pParent, PANEL_TILE_OPEN, static_cast<LPARAM>(GetTileChannel(n) | (n << 8)), false);
}
