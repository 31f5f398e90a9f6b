#include "playback/video_panel.h"

#include "output/channel_view.h"
#include "platform/localtime.h"
#include "playback/pacing.h"
#include "store/record_file.h"
#include "store/recorded_time.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {

// Re-lay the view after a picture-size change reported by the playback thread.
constexpr UINT WM_PANEL_RELAYOUT = WM_USER + 0x301;
// Report the newest frame read to the parent.
constexpr UINT WM_PANEL_FRAME_READ = WM_USER + 0x302;
// The paced play's state changed (key frames only, a gap crossed): redraw the label.
constexpr UINT WM_PANEL_PACE = WM_USER + 0x303;

}  // namespace

CVideoPanel::CVideoPanel()
{
    m_pView = new CChannelView;
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_engine.SetCheckpointBudget(kDefaultCheckpointBytes);
}

CVideoPanel::~CVideoPanel()
{
    // The thread goes first: it uses the view and the engine until it has left.
    DestroyWindow();
    delete m_pView;
    m_pView = nullptr;
}

BOOL CVideoPanel::Create(const RECT& rect, QWidget* pParent, UINT nID)
{
    if (!pParent)
        return FALSE;
    m_pParent = pParent;
    m_nID = nID;
    setParent(pParent);
    setGeometry(static_cast<int>(rect.left), static_cast<int>(rect.top), static_cast<int>(rect.right - rect.left),
                static_cast<int>(rect.bottom - rect.top));
    show();

    RECT client;
    client.right = width();
    client.bottom = height();
    m_pView->Create(client, FALSE, this, 0);
    m_pView->SetNotifyWindow(this);
    m_pPaceLabel = new QLabel(this);
    m_pPaceLabel->setObjectName(QStringLiteral("paceLabel"));
    m_pPaceLabel->setStyleSheet(
        QStringLiteral("QLabel { background: rgba(0, 0, 0, 150); color: rgb(143, 186, 226); padding: 1px 5px; }"));
    m_pPaceLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_pPaceLabel->hide();

    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { PlaybackThread(); });
        m_playbackThreadId = m_thread.get_id();
    }
    return TRUE;
}

void CVideoPanel::DestroyWindow()
{
    if (m_thread.joinable()) {
        m_hEvents.Set(EVENT_STOP);
        m_thread.join();
    }
}

void CVideoPanel::SetRecording(CRecordFile* pRecord)
{
    m_pRecord = pRecord;
    m_engine.SetRecording(pRecord);
    m_pView->Clear();
}

void CVideoPanel::SelectChannel(int nChannel)
{
    m_engine.SelectChannel(nChannel);
    m_pView->SetChannel(nChannel);
}

void CVideoPanel::SetDelay(int nMilliseconds)
{
    m_nDelay = nMilliseconds < 0 ? 0 : nMilliseconds;
}

void CVideoPanel::SetSpeed(int nSpeed)
{
    m_nSpeed = nSpeed == kDelayMode ? kDelayMode : ClampSpeed(nSpeed);
    m_nPaceGeneration.fetch_add(1);
    if (m_nSpeed == kDelayMode)
        m_bKeyFramesOnly = false;
    UpdatePaceLabel();
}

QString PaceText(int nSpeed, bool bForward, bool bKeyFramesOnly, int64_t tGapCrossed)
{
    if (nSpeed == CVideoPanel::kDelayMode)
        return QString();
    QString text = QString::fromStdString(SpeedLabel(nSpeed));
    if (!bForward)
        text = QStringLiteral("\u25c0 ") + text;
    if (bKeyFramesOnly)
        text += QStringLiteral(" \u00b7 key frames only");
    platform::LocalTm lt;
    if (tGapCrossed != 0 && platform::BreakLocal(tGapCrossed, lt))
        text += QString::asprintf(" \u00b7 gap crossed to %02d:%02d:%02d", lt.hour, lt.minute, lt.second);
    return text;
}

QString CVideoPanel::GetPaceText() const
{
    const bool bGapShown = std::chrono::steady_clock::now() < m_tGapShownUntil;
    return PaceText(m_nSpeed.load(), m_bForward.load() != FALSE, m_bKeyFramesOnly.load(),
                    bGapShown ? m_tGapCrossed.load() : 0);
}

void CVideoPanel::UpdatePaceLabel()
{
    if (!m_pPaceLabel)
        return;
    const QString text = GetPaceText();
    if (text.isEmpty()) {
        m_pPaceLabel->hide();
        return;
    }
    m_pPaceLabel->setText(text);
    m_pPaceLabel->adjustSize();
    // Bottom right: the player's captions take the top left and the bottom left of the picture.
    m_pPaceLabel->move(std::max(0, width() - m_pPaceLabel->width() - 6), std::max(0, height() - m_pPaceLabel->height() - 6));
    m_pPaceLabel->show();
    m_pPaceLabel->raise();
}

BOOL CVideoPanel::PlayForward()
{
    if (!m_bForward.exchange(TRUE))
        m_nPaceGeneration.fetch_add(1);
    UpdatePaceLabel();
    if (!m_bRunning && m_pRecord)
        m_hEvents.Set(EVENT_PLAY);
    return m_bRunning;
}

BOOL CVideoPanel::PlayBackward()
{
    if (m_bForward.exchange(FALSE))
        m_nPaceGeneration.fetch_add(1);
    UpdatePaceLabel();
    if (!m_bRunning && m_pRecord)
        m_hEvents.Set(EVENT_PLAY);
    return m_bRunning;
}

BOOL CVideoPanel::Pause()
{
    if (!m_bRunning)
        return TRUE;
    m_hEvents.Set(EVENT_PAUSE);
    // The thread honours the pause at its next wait, after a step in progress; waiting for it here
    // means the caller's own step comes after the thread's last one, never between.
    // How long: a step normally ends within milliseconds; a backward step decodes from the key frame
    // (about 100 frames, ~0.15 s at 704 x 576). Past m_parkWait (2 s) the engine's step lock still
    // keeps two steps apart, but the recording is not the caller's to change: it is told so.
    std::unique_lock<std::mutex> lock(m_parkLock);
    return m_parked.wait_for(lock, m_parkWait, [this] { return !m_bRunning; }) ? TRUE : FALSE;
}

BOOL CVideoPanel::StepForward()
{
    Pause();
    return m_engine.Step(TRUE);
}

BOOL CVideoPanel::ShowCurrentAgain()
{
    Pause();
    m_bForcePresent = true;
    const BOOL bShown = m_engine.ShowCurrent();
    m_bForcePresent = false;
    return bShown;
}

BOOL CVideoPanel::GoToFrame(int nIndex)
{
    Pause();
    return m_engine.GoToFrame(nIndex);
}

BOOL CVideoPanel::StepBackward()
{
    Pause();
    return m_engine.Step(FALSE);
}

BOOL CVideoPanel::GoToStart()
{
    Pause();
    return m_engine.GoToStart();
}

BOOL CVideoPanel::GoToEnd()
{
    Pause();
    return m_engine.GoToEnd();
}

BOOL CVideoPanel::SeekTo(time_t t)
{
    const bool bWasRunning = m_bRunning;
    if (bWasRunning)
        Pause();
    const BOOL bResult = m_engine.SeekTo(static_cast<int64_t>(t));
    if (bWasRunning) {
        if (m_bForward)
            PlayForward();
        else
            PlayBackward();
    }
    return bResult;
}

BOOL CVideoPanel::ZoomIn()
{
    if (m_nZoom < 3)
        ++m_nZoom;
    RelayView();
    return TRUE;
}

BOOL CVideoPanel::ZoomOut()
{
    if (m_nZoom > 1)
        --m_nZoom;
    RelayView();
    return TRUE;
}

BOOL CVideoPanel::SaveSnapshot(std::string& strFolder, std::string* pWhy, bool bZoomedPart,
                               const std::vector<RedactionMask>& masks)
{
    const PixelRect part = bZoomedPart && m_pView ? ZoomPixels(m_pView->GetZoom(), m_engine.GetWidth(), m_engine.GetHeight())
                                                  : PixelRect();
    return m_engine.SaveSnapshot(strFolder, pWhy, part, masks);
}

RECT CVideoPanel::GetPictureRect() const
{
    RECT client;
    client.right = width();
    client.bottom = height();
    return ::GetPictureRect(m_nWidth.load(), m_nHeight.load(), client, m_nZoom);
}

void CVideoPanel::RelayView()
{
    const RECT r = GetPictureRect();
    m_pView->setGeometry(static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right - r.left),
                         static_cast<int>(r.bottom - r.top));
    m_pView->update();
}

void NotifyPanelParent(QWidget* pParent, WPARAM wParam, LPARAM lParam, bool bPost)
{
    CMsgTarget* target = MsgTargetOf(pParent);
    if (!target)
        return;
    if (bPost)
        PostMessage(target, WM_PANEL_NOTIFY, wParam, lParam);
    else
        SendMessage(target, WM_PANEL_NOTIFY, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------------
// The sink, on the stepping thread with the step lock held: nothing here waits for the GUI thread.

void CVideoPanel::ShowFrame(const BYTE* pPicture, int nWidth, int nHeight, int32_t tTime, int nSubSecond)
{
    if (std::this_thread::get_id() == m_playbackThreadId && !m_bForcePresent) {
        // Composing a 704 x 576 picture (conversion to RGB32 and captions, about 0.5 ms) costs more
        // than stepping a changed-block frame (about 0.04 ms), and a screen shows 60 pictures a second:
        // at short delays most pictures would be replaced before they were painted. Composing every
        // picture held full-speed play to 0.14 of the engine's rate.
        const auto now = std::chrono::steady_clock::now();
        if (now - m_tLastPresent < std::chrono::milliseconds(kPresentIntervalMs) || !m_pView->IsPainted()) {
            m_bPresentPending = true;
            return;
        }
        m_tLastPresent = now;
        m_bPresentPending = false;
    }
    std::shared_ptr<const std::vector<RedactionMask>> masks;
    int nClock = 1;
    {
        std::lock_guard<std::mutex> lock(m_maskLock);
        masks = m_pMaskPreview;
        nClock = m_nMaskClock;
    }
    if (masks && !masks->empty() && nWidth > 0 && nHeight > 0) {
        // The preview hides the masks in a copy: the decoder's picture is what the next changed-block
        // frame decodes on top of. Copying a 704 x 576 picture costs about 0.1 ms beside the 0.5 ms of
        // composing it, and only while there are masks.
        const size_t nBytes = static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight) * 3;
        m_maskedPicture.assign(pPicture, pPicture + nBytes);
        ApplyMasksBgr(m_maskedPicture.data(), static_cast<size_t>(nWidth) * 3, nWidth, nHeight, *masks,
                      RecordedMicros(tTime, nSubSecond, nClock));
        pPicture = m_maskedPicture.data();
    }
    m_pView->ShowFrame(pPicture, nWidth, nHeight, static_cast<time_t>(tTime), nSubSecond);
}

void CVideoPanel::SetMaskPreview(std::vector<RedactionMask> masks, int nClock)
{
    auto shared = masks.empty() ? nullptr : std::make_shared<const std::vector<RedactionMask>>(std::move(masks));
    std::lock_guard<std::mutex> lock(m_maskLock);
    m_pMaskPreview = std::move(shared);
    m_nMaskClock = std::max(1, nClock);
}

bool CVideoPanel::IsPreviewingMasks() const
{
    std::lock_guard<std::mutex> lock(m_maskLock);
    return m_pMaskPreview != nullptr;
}

void CVideoPanel::FrameRead(int32_t tTime)
{
    m_tLastRead.store(tTime, std::memory_order_release);
    if (std::this_thread::get_id() == m_playbackThreadId) {
        // One posted event per frame (the queue's lock and a wake-up of the GUI thread) held play at
        // delay 0 to 0.74 of the engine's rate. While playing, the newest time is reported at most once
        // per screen refresh, and the last one when play stops (Park).
        const auto now = std::chrono::steady_clock::now();
        if (now - m_tLastReport < std::chrono::milliseconds(kPresentIntervalMs)) {
            m_bReportPending = true;
            return;
        }
        m_tLastReport = now;
        m_bReportPending = false;
    }
    PostFrameRead();
}

void CVideoPanel::PostFrameRead()
{
    if (!m_bReadQueued.exchange(true, std::memory_order_acq_rel))
        PostMessage(this, WM_PANEL_FRAME_READ, 0, 0);
}

void CVideoPanel::PictureSizeChanged(int nWidth, int nHeight)
{
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    if (std::this_thread::get_id() == m_playbackThreadId)
        PostMessage(this, WM_PANEL_RELAYOUT, 0, 0);
    else
        RelayView();
}

// ---------------------------------------------------------------------------------------------------
// The playback thread

void CVideoPanel::SetRunning(bool bRunning)
{
    {
        std::lock_guard<std::mutex> lock(m_parkLock);
        m_bRunning = bRunning ? TRUE : FALSE;
    }
    if (!bRunning)
        m_parked.notify_all();
}

void CVideoPanel::Park()
{
    if (m_bPresentPending) {
        m_bForcePresent = true;
        m_engine.ShowCurrent();
        m_bForcePresent = false;
        m_bPresentPending = false;
    }
    if (m_bReportPending) {
        m_bReportPending = false;
        PostFrameRead();
    }
    SetRunning(false);
}

void CVideoPanel::PlaybackThread()
{
    // Idle phase: only a play with an open recording starts playing.
    for (;;) {
        SetRunning(false);
        const int ev = m_hEvents.WaitAny(CEventSet::kInfinite);
        if (ev == EVENT_STOP)
            return;
        if (ev == EVENT_PLAY) {
            CRecordReader* rec = m_engine.GetRecording();
            if (rec && rec->m_bOpen)
                break;
        }
    }

    // Playing phase; it never returns to the idle phase.
    bool bStepNow = false;
    CPacedPlay paced(m_engine);
    unsigned nGeneration = ~0u;  // anchors the pacing at the first paced turn
    for (;;) {
        if (m_nSpeed.load() != kDelayMode) {
            if (!PacedTurn(paced, nGeneration))
                break;
            continue;
        }
        nGeneration = ~0u;  // back from the delay: anchored again at the next paced turn
        if (!bStepNow) {
            SetRunning(true);
            const int ev = m_hEvents.WaitAny(m_nDelay.load());
            if (ev == EVENT_STOP)
                break;
            if (ev == EVENT_PAUSE) {
                Park();
                if (m_hEvents.WaitAny(CEventSet::kInfinite) == EVENT_STOP)
                    break;
                SetRunning(true);
                // The frame after a resume comes at once.
            }
        }
        bStepNow = false;

        if (m_engine.Step(m_bForward.load()))
            continue;
        // Read right after the thread's own step: the GUI thread touches the recording only once it has
        // paused this thread and seen it parked.
        CRecordReader* rec = m_engine.GetRecording();
        if (rec && rec->m_nStatus == RECORD_END_OF_RANGE && m_bForward.load()) {
            Park();
            NotifyParent(PANEL_END_OF_RANGE, 0, true);
            if (!WaitAfterEnd())
                break;
            continue;
        }
        // Any other failure (the start of the range while playing backward): try again after the
        // next delay.
    }
    Park();
}

bool CVideoPanel::WaitAfterEnd()
{
    if (m_hEvents.WaitAny(CEventSet::kInfinite) == EVENT_STOP)
        return false;
    SetRunning(true);
    return true;
}

void CVideoPanel::PresentPendingIfDue()
{
    const auto now = std::chrono::steady_clock::now();
    if (m_bPresentPending && now - m_tLastPresent >= std::chrono::milliseconds(kPresentIntervalMs) &&
        m_pView->IsPainted()) {
        m_bForcePresent = true;
        m_engine.ShowCurrent();
        m_bForcePresent = false;
        m_bPresentPending = false;
        m_tLastPresent = now;
    }
    if (m_bReportPending && now - m_tLastReport >= std::chrono::milliseconds(kPresentIntervalMs)) {
        m_bReportPending = false;
        m_tLastReport = now;
        PostFrameRead();
    }
}

bool CVideoPanel::PacedTurn(CPacedPlay& paced, unsigned& nGeneration)
{
    SetRunning(true);
    const unsigned gen = m_nPaceGeneration.load();
    if (gen != nGeneration) {
        nGeneration = gen;
        paced.Start(SteadyMicros(), m_nSpeed.load(), m_bForward.load() != FALSE);
    }
    const int64_t now = SteadyMicros();
    const PacedAction action = paced.Next(now);
    bool bChanged = paced.IsKeyFramesOnly() != m_bKeyFramesOnly.load();
    m_bKeyFramesOnly = paced.IsKeyFramesOnly();
    if (action.bGapCrossed) {
        m_tGapCrossed = paced.GetPacer().RecordedAt(now) / 1'000'000;
        m_bGapPosted = true;
        bChanged = true;
    }
    if (bChanged)
        PostMessage(this, WM_PANEL_PACE, 0, 0);

    int nWaitMs = 0;
    if (action.kind == PacedAction::Wait) {
        // The wait ends when the frame is due, or sooner when a stepped picture waits to be composed
        // at the next screen refresh (at slow speeds the next frame may be a second away).
        int64_t until = action.tUntil;
        if (m_bPresentPending || m_bReportPending)
            until = std::min<int64_t>(until, now + kPresentIntervalMs * 1000);
        nWaitMs = static_cast<int>(std::clamp<int64_t>((until - now + 999) / 1000, 0, 1000));
    }
    // Stop and pause are honoured before every step, also when no wait is due.
    const int ev = m_hEvents.WaitAny(nWaitMs);
    if (ev == EVENT_STOP)
        return false;
    if (ev == EVENT_PAUSE) {
        Park();
        if (m_hEvents.WaitAny(CEventSet::kInfinite) == EVENT_STOP)
            return false;
        nGeneration = ~0u;  // resumed: anchored again from the frame on show
        return true;
    }
    if (ev == EVENT_PLAY)
        return true;
    PresentPendingIfDue();
    switch (action.kind) {
    case PacedAction::Wait:
        return true;
    case PacedAction::Step:
    case PacedAction::JumpToKey:
        paced.Carry(action, SteadyMicros());
        return true;
    case PacedAction::End:
        break;
    }
    // No further frame in the direction: park, as the delay's play does at the end.
    Park();
    if (m_bForward.load())
        NotifyParent(PANEL_END_OF_RANGE, 0, true);
    if (!WaitAfterEnd())
        return false;
    nGeneration = ~0u;
    return true;
}

// ---------------------------------------------------------------------------------------------------
// GUI-thread events

LRESULT CVideoPanel::OnMessage(UINT msg, WPARAM, LPARAM)
{
    switch (msg) {
    case WM_PANEL_RELAYOUT:
        RelayView();
        return 0;
    case WM_PANEL_PACE:
        if (m_bGapPosted.exchange(false))
            m_tGapShownUntil = std::chrono::steady_clock::now() + kGapNotice;
        UpdatePaceLabel();
        // The gap notice goes when its time is up (a later post comes only with the next change).
        QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(kGapNotice) + std::chrono::milliseconds(50),
                           this, [this] { UpdatePaceLabel(); });
        return 0;
    case WM_PANEL_FRAME_READ:
        // Cleared before the time is read: a frame stored after this posts a message of its own.
        m_bReadQueued.store(false, std::memory_order_release);
        NotifyParent(PANEL_FRAME_READ, static_cast<LPARAM>(m_tLastRead.load(std::memory_order_acquire)), false);
        return 0;
    case WM_LBUTTONDBLCLK:  // sent on by the view
        NotifyParent(PANEL_DOUBLE_CLICK, 0, false);
        return 0;
    default:
        return 0;
    }
}

void CVideoPanel::resizeEvent(QResizeEvent*)
{
    if (m_pView && m_pView->parentWidget() == this)
        RelayView();
    UpdatePaceLabel();
}

void CVideoPanel::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        NotifyParent(PANEL_DOUBLE_CLICK, 0, false);
}

void CVideoPanel::mousePressEvent(QMouseEvent* e)
{
    // A press on the panel belongs to the panel: it does not reach the player window, which would
    // take it for the start of a drag.
    e->accept();
}

void CVideoPanel::paintEvent(QPaintEvent* e)
{
    // The panel shows black wherever the view does not cover it.
    QPainter p(this);
    p.fillRect(e->rect(), Qt::black);
}

void CVideoPanel::ResetZoom()
{
    if (m_pView)
        m_pView->ResetZoom();
}
