#include "player/player_dlg.h"

#include "search/bookmarks.h"

#include "app/texts.h"
#include "codec/color.h"
#include "controls/skin.h"
#include "export/convert_dlg.h"
#include "export/export_run.h"
#include "export/convert_job.h"
#include "output/channel_view.h"
#include "platform/localtime.h"
#include "platform/qt/qt_settings.h"
#include "player/about_dlg.h"
#include "player/case_dlg.h"
#include "player/find_dlg.h"
#include "player/player_keys.h"
#include "search/event_exports.h"
#include "store/corrected_days.h"
#include "store/recorder_groups.h"
#include "playback/mosaic_timeline.h"
#include "playback/pacing.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QCursor>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <cmath>
#include <cstdio>

namespace {

constexpr UINT kButtonIds[CPlayerDlg::kButtonCount] = {3000, 3001, 3002, 3003, 3004, 3005, 3006,
                                                       3007, 3008, 3009, 3010, 3011, 3012, 3013,
                                                       3014, 3015, 3016, 3019, 3022, 3023};

// x, y, w, h.
constexpr LAYOUT_ITEM kLayout[CPlayerDlg::kLayoutCount] = {
    {-118, 3, 20, 20},    // 0  button 3000, About
    {-97, 3, 20, 20},     // 1  button 3001, stay on top
    {-76, 3, 20, 20},     // 2  button 3002, minimise
    {-55, 3, 20, 20},     // 3  button 3003, maximise or restore
    {-34, 3, 20, 20},     // 4  button 3004, close
    {16, -36, 42, 24},    // 5  button 3005, go to start
    {58, -36, 34, 24},    // 6  button 3006, step backward
    {92, -36, 34, 24},    // 7  button 3007, play backward
    {126, -36, 34, 24},   // 8  button 3008, pause
    {160, -36, 34, 24},   // 9  button 3009, play forward
    {194, -36, 34, 24},   // 10 button 3010, step forward
    {228, -36, 34, 24},   // 11 button 3011, go to end
    {262, -36, 34, 24},   // 12 button 3012, zoom in
    {296, -36, 34, 24},   // 13 button 3013, zoom out
    {330, -36, 34, 24},   // 14 button 3014, full screen
    {364, -36, 34, 24},   // 15 button 3015, snapshot
    {398, -36, 42, 24},   // 16 button 3016, export
    {-169, 107, 154, 148},// 17 calendar 3017
    {19, -121, -181, 70}, // 18 time bar 3018
    {-65, -67, 56, 56},   // 19 button 3019, close
    {18, 16, -180, -132}, // 20 video panel 3020
    {-168, 267, 150, 38}, // 21 channel selector 3021
    {-144, 326, 106, 38}, // 22 button 3022, open
    {-108, 372, 34, 24},  // 23 button 3023, mosaic (under the open button)
    {482, -27, 82, 16},   // 24 delay slider 3024
    {449, -40, 32, 27},   // 25 button 3025
    {490, -44, 60, 16},   // 26 the "Delay %02d" label
};

// Layout item of each command button, in the order of kButtonIds.
constexpr int kButtonItem[CPlayerDlg::kButtonCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 19, 22, 23};

// Normal, pressed, hover, disabled bitmap and tooltip text (-1 none) of each command button.
struct ButtonLook {
    UINT normal, pressed, hover, disabled;
    int tip;
};
ButtonLook LookOf(UINT id)
{
    if (id <= 3004) {
        const UINT base = 137 + 3 * (id - 3000);
        return {base, base + 2, base + 1, 0, -1};
    }
    if (id <= 3016) {
        const UINT k = id - 3005;
        return {152 + 4 * k, 154 + 4 * k, 153 + 4 * k, 155 + 4 * k, static_cast<int>(20 + k)};
    }
    if (id == 3019)
        return {203, 205, 204, 0, 4};
    if (id == 3023)
        return {218, 220, 219, 221, -1};  // the full-screen button's look with a 2 x 2 grid
    return {210, 210, 211, 0, -1};  // 3022
}

// The frame pieces: bitmap id and, for tiles, the rule that repeats them.
constexpr UINT kFrameIds[8] = {131, 129, 134, 130, 133, 132, 136, 135};

bool IsRecordingFile(const QString& path)
{
    return path.endsWith(QStringLiteral(".vok"), Qt::CaseInsensitive);
}

// A case: its file, or the database server's URI that names it.
bool IsCaseLocator(const QString& path)
{
    return path.endsWith(QStringLiteral(".qvcase"), Qt::CaseInsensitive) ||
           path.startsWith(QStringLiteral("postgresql://")) || path.startsWith(QStringLiteral("postgres://"));
}

// The most a clock offset may be: a year either way (no recorder's clock is further off).
constexpr int64_t kMostClockOffsetMs = int64_t{366} * 86400 * 1000;

// The user's pick among recorders' descriptions; -1 when cancelled.
int ChooseRecorder(QWidget* parent, const QStringList& items)
{
    bool ok = false;
    const QString item = QInputDialog::getItem(parent, QStringLiteral("Open"),
                                               QStringLiteral("The recordings come from %1 recorders. Open which one?").arg(items.size()),
                                               items, 0, false, &ok);
    return ok ? static_cast<int>(items.indexOf(item)) : -1;
}

}  // namespace

CPlayerDlg::CPlayerDlg(QWidget* pParent) : CMsgWindow<QDialog>(pParent)
{
    m_hIcon = QIcon(LoadSkinBitmap(128));
    m_bLayoutReady = FALSE;
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAcceptDrops(true);
}

CPlayerDlg::~CPlayerDlg()
{
    // The worker's threads end before the window whose event loop takes their results; results still
    // queued are taken now (each finds its recording gone and does nothing) so that none is lost unfreed.
    // The Find window (a child, which Qt would delete only after this body) leaves the session first.
    delete m_pFindDlg;
    m_pFindDlg = nullptr;
    if (m_pFind)
        m_pFind->RemoveListener(this);
    m_pFind.reset();
    QCoreApplication::sendPostedEvents(this, MessageEventType());
    // What WM_DESTROY did: the playback thread ends before the recording it reads goes away.
    m_panel.DestroyWindow();
    m_mosaic.DestroyWindow();
}

const LAYOUT_ITEM* CPlayerDlg::LayoutTable()
{
    return kLayout;
}

BOOL CPlayerDlg::GetLayoutRect(int nIndex, RECT* pRect) const
{
    if (nIndex < 0 || nIndex >= kLayoutCount || !pRect)
        return FALSE;
    const LAYOUT_ITEM& it = kLayout[nIndex];
    const long W = m_rcClient.right;
    const long H = m_rcClient.bottom;
    pRect->left = it.x >= 0 ? it.x : W + it.x;
    pRect->top = it.y >= 0 ? it.y : H + it.y;
    pRect->right = it.w >= 0 ? pRect->left + it.w : W + it.w;
    pRect->bottom = it.h >= 0 ? pRect->top + it.h : H + it.h;
    return TRUE;
}

CSkinButton& CPlayerDlg::Button(UINT nID)
{
    for (int i = 0; i < kButtonCount; ++i)
        if (kButtonIds[i] == nID)
            return m_buttons[i];
    return m_btnDecor;
}

BOOL CPlayerDlg::OnInitDialog()
{
    setWindowIcon(m_hIcon);
    m_rcClient.left = 0;
    m_rcClient.top = 0;
    m_rcClient.right = 640;
    m_rcClient.bottom = 480;
    setGeometry(0, 0, 640, 480);
    setWindowTitle(QStringLiteral("Quorvin"));

    m_bMaximized = FALSE;
    for (int i = 0; i < 8; ++i)
        m_bmpFrame[i] = LoadSkinBitmap(kFrameIds[i]);
    CreateControls();
    m_bLayoutReady = TRUE;
    m_bFullScreen = FALSE;
    m_bTopMost = FALSE;

    // The memory for backward steps' pictures, in MB, from the setting "Checkpoint memory" when it
    // holds a number; else the panel's default (256 MB).
    bool bNumber = false;
    const qulonglong nCheckpointMb =
        ReadSettingString(QString::fromUtf8(text_copy(32).c_str()), QStringLiteral("Checkpoint memory")).toULongLong(&bNumber);
    const size_t nCheckpointBytes = bNumber ? static_cast<size_t>(std::min<qulonglong>(nCheckpointMb, 1u << 20)) << 20
                                            : CVideoPanel::kDefaultCheckpointBytes;
    m_panel.SetCheckpointMemory(nCheckpointBytes);
    m_mosaic.SetCheckpointMemory(nCheckpointBytes);

    m_nDelayPos = 20;
    m_delaySlider.SetRange(0, 80);
    m_delaySlider.SetPos(20);
    m_panel.SetDelay(m_nDelayPos * 4);
    m_mosaic.SetDelay(m_nDelayPos * 4);

    m_calendar.SetDayMask(0);
    for (int i = 0; i < 16; ++i)
        m_channelSelector.SetCellAvailable(i, 0);
    EnableControls(FALSE);

    m_font = ArialFont(12);
    BuildColorTables();

    // The worker's results come to this window as posted messages, each carrying the function to run
    // (the message queue orders the worker's writes before the window's reads, also for the thread
    // sanitizer, which does not see inside Qt's own queue).
    m_pFind = std::make_unique<CFindSession>(*this, [this](std::function<void()> fn) {
        auto* pFn = new std::function<void()>(std::move(fn));
        if (!PostMessage(this, WM_FIND_RESULT, 0, reinterpret_cast<LPARAM>(pFn)))
            delete pFn;
    });
    m_pFind->AddListener(this);
    m_pHoverPopup = new QLabel(this, Qt::ToolTip | Qt::FramelessWindowHint);
    m_pHoverPopup->setStyleSheet(QStringLiteral("QLabel { background: #202020; color: #f0f0f0; border: 1px solid #808080; padding: 3px; }"));
    m_pHoverPopup->setAlignment(Qt::AlignCenter);
    m_pHoverPopup->hide();
    m_panel.GetView()->m_fnRegionDrawn = [this](const PixelRect& r) {
        m_pFind->AddRegion(m_nChannel, r);
    };
    m_mosaic.m_fnRegionDrawn = [this](int nChannel, const PixelRect& r) {
        m_pFind->AddRegion(nChannel, r);
    };
    // Masks drawn and edited on the single view's picture (mask editing, X).
    m_panel.GetView()->m_fnMaskDrawn = [this](const PixelRect& r) { m_pFind->AddMaskHere(r); };
    m_panel.GetView()->m_fnMaskMoved = [this](int nId, const PixelRect& r) { m_pFind->MoveMaskHere(nId, r); };
    m_panel.GetView()->m_fnMaskSelected = [this](int nId) { m_pFind->SelectMask(nId); };

    return TRUE;
}

int CPlayerDlg::DoModal()
{
    QEventLoop loop;
    int result = 0;
    const auto connection = connect(this, &QDialog::finished, &loop, [&](int r) {
        result = r;
        loop.quit();
    });
    show();
    loop.exec(QEventLoop::DialogExec);
    disconnect(connection);
    return result;
}

void CPlayerDlg::CreateControls()
{
    RECT r;
    GetLayoutRect(20, &r);
    m_panel.Create(r, this, 3020);
    // The mosaic takes the panel's place while it is shown.
    m_mosaic.Create(r, this, 3026);
    m_mosaic.setFocusPolicy(Qt::NoFocus);  // the keys stay with the window
    m_mosaic.hide();

    GetLayoutRect(18, &r);
    m_timeBar.Create(r, this, 3018);

    m_calendar.SetButtonImages(13, 12, 201);
    m_calendar.SetDigitImages(12, 10, 202);
    m_calendar.SetBackground(200);
    m_calendar.SetFillColors(0x87652F, 0x87652F);
    m_calendar.SetTextColors(0x167DD5, 0x808080, 0xD3D516);
    m_calendar.SetFrameColors(0xC79F5C, 0x5F4721);
    RECT title, grid;
    title.left = 0;
    title.top = 0;
    title.right = 154;
    title.bottom = 21;
    grid.left = 4;
    grid.top = 33;
    grid.right = 153;
    grid.bottom = 146;
    m_calendar.SetAreas(title, grid);
    GetLayoutRect(17, &r);
    m_calendar.Create(r, this, 3017);

    GetLayoutRect(21, &r);
    m_channelSelector.Create(r, this, 3021);
    m_channelSelector.SetImages(16, 17, 17, 206, 208, 207, 209);
    m_channelSelector.SetLayout(2, 8, 2, 4, 0, 0, 0);
    m_channelSelector.SetMode(2);

    for (int i = 0; i < kButtonCount; ++i) {
        const UINT id = kButtonIds[i];
        GetLayoutRect(kButtonItem[i], &r);
        m_buttons[i].Create("", WS_CHILD | WS_VISIBLE | (id == 3001 ? BS_AUTOCHECKBOX : 0), r, this, id);
        const ButtonLook look = LookOf(id);
        m_buttons[i].SetBitmaps(look.normal, look.pressed, look.hover, look.disabled);
        if (look.tip >= 0)
            m_buttons[i].SetToolTipText(get_text(static_cast<unsigned>(look.tip)));
        // The buttons are clicked with the mouse; the keyboard stays with the window, whose keys (Space,
        // Home, End, F11) would otherwise go to the button clicked last.
        m_buttons[i].setFocusPolicy(Qt::NoFocus);
    }
    Button(3023).SetToolTipText("Mosaic of the day's channels (M)");
    Button(3023).setEnabled(false);

    GetLayoutRect(24, &r);
    m_delaySlider.Create(r, this, 3024);
    m_delaySlider.SetBitmaps(7, 16, 215, 0, 216);

    GetLayoutRect(25, &r);
    m_btnDecor.Create("", WS_CHILD | WS_VISIBLE, r, this, 3025);
    m_btnDecor.SetBitmaps(217, 217, 217, 217);

    m_tip.Create(this);
}

void CPlayerDlg::EnableControls(BOOL bEnable)
{
    m_bControlsEnabled = bEnable;
    for (UINT id = 3005; id <= 3016; ++id)
        Button(id).setEnabled(bEnable != FALSE);
}

void CPlayerDlg::ShowControls(BOOL bShow)
{
    const bool show = bShow != FALSE;
    m_timeBar.setVisible(show);
    m_calendar.setVisible(show);
    m_channelSelector.setVisible(show);
    for (CSkinButton& b : m_buttons)
        b.setVisible(show);
    m_delaySlider.setVisible(show);
    m_btnDecor.setVisible(show);
}

void CPlayerDlg::LayoutControls()
{
    RECT r;
    if (m_bFullScreen) {
        m_panel.setGeometry(0, 0, width(), height());
        m_mosaic.setGeometry(0, 0, width(), height());
    } else {
        GetLayoutRect(20, &r);
        m_panel.setGeometry(ToQRect(r));
        m_mosaic.setGeometry(ToQRect(r));
    }
    GetLayoutRect(18, &r);
    m_timeBar.setGeometry(ToQRect(r));
    GetLayoutRect(17, &r);
    m_calendar.setGeometry(ToQRect(r));
    GetLayoutRect(21, &r);
    m_channelSelector.setGeometry(ToQRect(r));
    for (int i = 0; i < kButtonCount; ++i) {
        GetLayoutRect(kButtonItem[i], &r);
        m_buttons[i].setGeometry(ToQRect(r));
    }
    GetLayoutRect(24, &r);
    m_delaySlider.setGeometry(ToQRect(r));
    GetLayoutRect(25, &r);
    m_btnDecor.setGeometry(ToQRect(r));
}

void CPlayerDlg::resizeEvent(QResizeEvent*)
{
    m_rcClient.left = 0;
    m_rcClient.top = 0;
    m_rcClient.right = width();
    m_rcClient.bottom = height();
    if (!m_bLayoutReady)
        return;
    const int nStripWidth = m_timeBar.GetDetailRect().width();
    LayoutControls();
    update();
    // The strip has a bucket per pixel of the time bar.
    if (m_timeBar.GetDetailRect().width() != nStripWidth)
        RequestStrip();
}

void CPlayerDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    OnPaint(p);
}

void CPlayerDlg::OnPaint(QPainter& p)
{
    const int W = width();
    const int H = height();
    // Tiles first (left, top, right, bottom), then the fixed pieces, which cover tiles that run past
    // their limit.
    if (!m_bmpFrame[0].isNull())
        for (int y = 16; y < H - 134; y += 32)
            p.drawPixmap(0, y, m_bmpFrame[0]);
    if (!m_bmpFrame[1].isNull())
        for (int x = 276; x < W - 181; x += 32)
            p.drawPixmap(x, 0, m_bmpFrame[1]);
    if (!m_bmpFrame[2].isNull())
        for (int y = 258; y < H - 133; y += 32)
            p.drawPixmap(W - 181, y, m_bmpFrame[2]);
    if (!m_bmpFrame[3].isNull())
        for (int x = 19; x < W - 181; x += 32)
            p.drawPixmap(x, H - 133, m_bmpFrame[3]);
    p.drawPixmap(0, 0, m_bmpFrame[4]);
    p.drawPixmap(0, H - 133, m_bmpFrame[5]);
    p.drawPixmap(W - 181, 0, m_bmpFrame[6]);
    p.drawPixmap(W - 181, H - 133, m_bmpFrame[7]);

    char label[32];
    std::snprintf(label, sizeof label, "Delay %02d", m_nDelayPos);
    const QString text = m_nSpeed == CVideoPanel::kDelayMode ? QString::fromLatin1(label)
                                                             : QStringLiteral("Speed ") + QString::fromStdString(SpeedLabel(m_nSpeed));
    RECT r;
    GetLayoutRect(26, &r);
    p.setFont(m_font);
    p.setPen(QColor(143, 186, 226));
    // As wide as the slider under it: "Speed 1/16×" is longer than "Delay 20".
    p.drawText(ToQRect(r).adjusted(-11, 0, 11, 0), Qt::AlignCenter | Qt::TextSingleLine, text);
}

// ---------------------------------------------------------------------------------------------------
// Commands and notifications

LRESULT CPlayerDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED)
            OnCommand(LOWORD(wParam));
        return 0;
    case WM_CELL_CHOSEN:
        OnChannelPicked(wParam);
        return 0;
    case WM_SLIDER_MOVED:
        OnDelayChanged(wParam);
        return 0;
    case WM_CALENDAR_PICK:
        OnDayPicked(wParam, lParam);
        return 0;
    case WM_TIMEBAR_PICK:
        OnSeek(lParam);
        return 0;
    case WM_TIMEBAR_HOVER:
        OnTimeBarHover(lParam);
        return 0;
    case WM_FIND_RESULT: {
        const std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lParam));
        if (fn && *fn)
            (*fn)();
        return 0;
    }
    case WM_PANEL_NOTIFY:
        OnPanelNotify(wParam, lParam);
        return 0;
    default:
        return 0;
    }
}

void CPlayerDlg::OnCommand(UINT nID)
{
    switch (nID) {
    case 3000: OnAbout(); break;
    case 3001: OnTopMost(); break;
    case 3002: showMinimized(); break;
    case 3003: OnMaximize(); break;
    case 3004:
    case 3019: OnClose(); break;
    case 3005: Surface().GoToStart(); break;
    case 3006: Surface().StepBackward(); break;
    case 3007: Surface().PlayBackward(); break;
    case 3008: Surface().Pause(); break;
    case 3009: Surface().PlayForward(); break;
    case 3010: Surface().StepForward(); break;
    case 3011: Surface().GoToEnd(); break;
    case 3012: if (!m_bMosaic) m_panel.ZoomIn(); break;
    case 3013: if (!m_bMosaic) m_panel.ZoomOut(); break;
    case 3023:
        if (m_bMosaic)
            ShowSingle(m_mosaic.GetCurrentChannel() >= 0 ? m_mosaic.GetCurrentChannel() : m_nChannel);
        else
            ShowMosaic();
        break;
    case 3014: OnFullScreen(); break;
    case 3015: OnSnapshot(); break;
    case 3016: OnExport(); break;
    case 3022: OnOpen(); break;
    case 3025:
        // The stopwatch beside the slider switches between the delay and the speed.
        SetPlaySpeed(m_nSpeed == CVideoPanel::kDelayMode ? kRealTimeSpeed : CVideoPanel::kDelayMode);
        break;
    default: break;
    }
}

void CPlayerDlg::OnOpen()
{
    const QStringList files = m_openFileChooser
                                  ? m_openFileChooser(this)
                                  : QFileDialog::getOpenFileNames(
                                        this, QString(), QString(),
                                        QStringLiteral("Recordings and cases (*.vok *.qvcase);;vok file(*.vok);;"
                                                       "Quorvin case (*.qvcase)"));
    if (files.isEmpty())
        return;  // cancelled: nothing changes
    if (!PauseToChangeRecording())
        return;
    for (int i = 0; i < 16; ++i) {
        m_channelSelector.SetCellSelected(i, 0);
        m_channelSelector.SetCellAvailable(i, 0);
    }
    // Several files open together: one recorder's file pairs as one recording.
    OpenRecordings(files);
}

BOOL CPlayerDlg::OpenRecording(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    return OpenWith([&] { return m_record.Open(native.constData()); }, QFileInfo(path).fileName(), native.toStdString());
}

BOOL CPlayerDlg::OpenRecordings(const QStringList& paths)
{
    if (paths.isEmpty())
        return FALSE;
    for (const QString& p : paths)
        if (IsCaseLocator(p)) {
            if (paths.size() == 1)
                return OpenCase(p);
            const std::string strText = "A case is opened alone: " + QFile::encodeName(p).toStdString();
            show_message_text(this, strText.c_str(), text_copy(7).c_str(), MB_ICONERROR);
            return FALSE;
        }
    if (paths.size() == 1 && !QFileInfo(paths[0]).isDir())
        return OpenRecording(paths[0]);
    std::vector<std::string> named;
    for (const QString& p : paths)
        named.push_back(QFile::encodeName(p).toStdString());
    std::vector<std::string> notFound;
    const RecorderGroups groups = OpenRecorderGroups(FindDataFiles(named, notFound));
    // What could not be opened is said, never dropped in silence.
    std::string unopened;
    for (const std::string& p : notFound)
        unopened += "\n" + p + ": no recording found";
    for (const RecordingOpenFailure& f : groups.failures) {
        const unsigned nText = 63 + static_cast<unsigned>(f.nStatus);
        unopened += "\n" + f.path + ": " + (f.nStatus >= 1 && f.nStatus <= 8 ? text_copy(nText) : "cannot be opened") +
                    (f.why.empty() ? "" : " (" + f.why + ")");
    }
    if (groups.recorders.empty()) {
        const std::string strText = "No recording could be opened:" + unopened;
        show_message_text(this, strText.c_str(), text_copy(7).c_str(), MB_ICONERROR);
        return FALSE;
    }
    size_t chosen = 0;
    if (groups.recorders.size() > 1) {
        QStringList items;
        for (const RecorderGroup& g : groups.recorders)
            items << QString::fromStdString(DescribeRecorderGroup(g));
        const int k = m_recorderChooser ? m_recorderChooser(this, items) : ChooseRecorder(this, items);
        if (k < 0 || k >= items.size())
            return FALSE;  // cancelled: nothing changes
        chosen = static_cast<size_t>(k);
    }
    const RecorderGroup& group = groups.recorders[chosen];
    std::string why;
    const std::shared_ptr<const CRecordIndex> joined = CRecordIndex::Join(group.parts, why);
    if (!joined) {
        const std::string strText = "The recordings of " + group.identifierText + " cannot be read as one:\n\n" + why;
        show_message_text(this, strText.c_str(), text_copy(7).c_str(), MB_ICONERROR);
        return FALSE;
    }
    const QString first = QFileInfo(QString::fromStdString(joined->GetDataPath())).fileName();
    const QString title = group.parts.size() == 1 ? first : QStringLiteral("%1 (+%2)").arg(first).arg(group.parts.size() - 1);
    if (!OpenWith([&] { return m_record.OpenIndex(joined); }, title, DescribeRecorderGroup(group)))
        return FALSE;
    for (const RecorderGroup& g : groups.recorders)
        for (const std::shared_ptr<const CRecordIndex>& part : g.parts)
            m_openedFiles.push_back(part->GetDataPath());
    std::string notes;
    if (!unopened.empty())
        notes += "These were not opened:" + unopened;
    if (!joined->GetConflicts().empty()) {
        const CRecordIndex::Conflict& c = joined->GetConflicts().front();
        const IndexEntry& e = joined->GetEntries()[c.nFirst];
        notes += std::string(notes.empty() ? "" : "\n\n") + std::to_string(joined->GetConflicts().size()) +
                 " moments are held by two file pairs with different frames; both are kept (the first: channel " +
                 std::to_string(e.byChannel + 1) + " at " + platform::FormatLocal(e.tTime) + ")";
    }
    if (!notes.empty())
        show_message_text(this, notes.c_str(), text_copy(6).c_str(), MB_ICONWARNING);
    return TRUE;
}

BOOL CPlayerDlg::OpenCase(const QString& locator)
{
    const std::string name = IsCaseLocator(locator) && !locator.startsWith(QStringLiteral("postgres"))
                                 ? QFile::encodeName(locator).toStdString()
                                 : locator.toStdString();
    std::unique_ptr<CCase> c;
    const CaseResult opened = CCase::Open(name, c);
    if (!opened) {
        const std::string strText = "The case cannot be opened:\n\n" + opened.why;
        show_message_text(this, strText.c_str(), text_copy(7).c_str(), MB_ICONERROR);
        return FALSE;
    }
    CCase& ref = *c;
    if (!OpenCaseRecorder(std::move(c), ref, 0))
        return FALSE;
    m_caseLocator = name;
    if (m_pCaseDlg && m_pCaseDlg->Case() == m_pCase.get())
        m_pCaseDlg->SetCase(m_pCase.get(), m_caseLocator);
    return TRUE;
}

BOOL CPlayerDlg::NewCase(const std::string& path, std::string* pWhy)
{
    const auto refuse = [&](const std::string& why) {
        if (pWhy)
            *pWhy = why;
        return FALSE;
    };
    if (!m_record.m_bOpen)
        return refuse("A new case takes in the recordings open: open them first (Ctrl+O).");
    std::vector<std::string> files = m_openedFiles;
    const std::shared_ptr<const CRecordIndex> index = m_record.GetIndex();
    for (int k = 0; files.empty() && k < index->GetPartCount(); ++k)
        files.push_back(index->GetPart(k).GetDataPath());
    std::unique_ptr<CCase> c;
    if (const CaseResult made = CCase::Create(path, std::filesystem::path(path).stem().string(), c); !made)
        return refuse(made.why);
    std::vector<AddOutcome> outcomes;
    if (const CaseResult added = c->AddPaths(files, outcomes); !added)
        return refuse(added.why);
    c.reset();
    if (!OpenCase(QFile::decodeName(QByteArray::fromStdString(path))))
        return refuse("");  // said
    if (CCaseDlg* pWindow = ShowCase(0, pWhy))
        pWindow->StartHashing();
    return TRUE;
}

void CPlayerDlg::LetGoOfCase()
{
    if (m_pCaseDlg)
        m_pCaseDlg->SetCase(nullptr);
    m_caseFiles.clear();
    m_caseLocator.clear();
    m_pFind->SetBookmarkKeeper({});
    m_pFind->m_fnSearched = nullptr;
    m_pCaseMarks.reset();
    m_pCase.reset();
    m_nCaseRecorder = 0;
    m_clock = RecorderClock{};
}

CCaseDlg* CPlayerDlg::ShowCase(int nPage, std::string* pWhy)
{
    if (!m_pCase) {
        if (pWhy)
            *pWhy = "The Case window shows a case: open one first (Ctrl+O).";
        return nullptr;
    }
    EnsureCaseWindow().ShowPage(nPage);
    return m_pCaseDlg;
}

BOOL CPlayerDlg::RefreshCase(std::string* pWhy)
{
    if (!m_pCase) {
        if (pWhy)
            *pWhy = "There is no case to read again: open one first (Ctrl+O).";
        return FALSE;
    }
    if (!FollowCaseRecorders(pWhy))
        return FALSE;
    if (!m_pCase)
        return TRUE;  // the recorder went and none was picked in its place
    std::string why;
    if (!m_pFind->ReloadBookmarks(&why)) {
        if (pWhy)
            *pWhy = "The case's bookmarks cannot be read again: " + why;
        return FALSE;
    }
    UpdateMarks();
    if (m_pCaseDlg && m_pCaseDlg->Case() == m_pCase.get()) {
        // The player follows already: the window need not tell it again.
        m_pCaseDlg->Refresh(nullptr, false);
    }
    return TRUE;
}

BOOL CPlayerDlg::FollowCaseRecorders(std::string* pWhy)
{
    if (!m_pCase)
        return TRUE;
    std::vector<CaseRecorderFiles> recorders;
    if (const CaseResult r = ReadCaseRecorderFiles(*m_pCase, recorders); !r) {
        if (pWhy)
            *pWhy = r.why;
        return FALSE;
    }
    const auto it = std::find_if(recorders.begin(), recorders.end(),
                                 [&](const CaseRecorderFiles& r) { return r.recorder.nId == m_nCaseRecorder; });
    if (it == recorders.end()) {
        // Merged into another or removed: the examiner picks what to show.
        const std::string name = m_clock.recorder;
        if (!OpenCaseRecorder(nullptr, *m_pCase, 0) && pWhy)
            *pWhy = name + " is no longer a recorder of the case; pick another with R.";
        return TRUE;
    }
    if (it->dataFiles != m_caseFiles) {
        // Its recordings changed: read again, at the moment and channel on show.
        const int64_t t = CurrentMicros();
        const int nChannel = m_nChannel;
        const bool bWasMosaic = m_bMosaic;
        if (!OpenCaseRecorder(nullptr, *m_pCase, m_nCaseRecorder))
            return TRUE;  // said already
        std::string why;
        if (t != INT64_MIN && !bWasMosaic && ShowChannelAt(nChannel, platform::FloorSeconds(t), &why))
            m_panel.SeekTo(static_cast<time_t>(platform::FloorSeconds(t) + 1));
        return TRUE;
    }
    if (it->recorder.name != m_clock.recorder) {
        m_clock.recorder = it->recorder.name;
        setWindowTitle(QStringLiteral("%1 - Quorvin").arg(CaseRecorderTitle(*m_pCase, m_clock.recorder)));
    }
    if (it->recorder.nOffsetMs != m_clock.nOffsetMs) {
        m_clock.nOffsetMs = it->recorder.nOffsetMs;
        ShowClockAgain();
    }
    return TRUE;
}

BOOL CPlayerDlg::ChooseCaseRecorder()
{
    if (!m_pCase)
        return FALSE;
    return OpenCaseRecorder(nullptr, *m_pCase, 0);
}

QString CPlayerDlg::CaseRecorderTitle(const CCase& c, const std::string& recorder)
{
    return QStringLiteral("%1 \u2014 %2")
        .arg(QFileInfo(QString::fromStdString(c.GetName())).fileName(), QString::fromStdString(recorder));
}

BOOL CPlayerDlg::OpenCaseRecorder(std::unique_ptr<CCase> pNewCase, CCase& c, int64_t nRecorder)
{
    std::vector<CaseRecorderFiles> recorders;
    const CaseResult read = ReadCaseRecorderFiles(c, recorders);
    if (!read) {
        show_message_text(this, read.why.c_str(), text_copy(7).c_str(), MB_ICONERROR);
        return FALSE;
    }
    // The recorders with recordings (readable, or left out and so perhaps to be found or accepted).
    std::vector<const CaseRecorderFiles*> usable;
    for (const CaseRecorderFiles& r : recorders)
        if ((!r.dataFiles.empty() || !r.leftOut.empty()) && (nRecorder == 0 || r.recorder.nId == nRecorder))
            usable.push_back(&r);
    if (usable.empty()) {
        const std::string strText = c.GetName() + " holds no recording.";
        show_message_text(this, strText.c_str(), text_copy(7).c_str(), MB_ICONERROR);
        return FALSE;
    }
    size_t chosen = 0;
    if (usable.size() > 1) {
        QStringList items;
        for (const CaseRecorderFiles* r : usable)
            items << QString::fromStdString(DescribeCaseRecorder(*r));
        const int k = m_recorderChooser ? m_recorderChooser(this, items) : ChooseRecorder(this, items);
        if (k < 0 || k >= items.size())
            return FALSE;  // cancelled: nothing changes
        chosen = static_cast<size_t>(k);
    }
    // The picked recorder's recordings left out: each missing one may be located, each changed one
    // accepted as it now is (both audited by the case); then the recorder is read again.
    const int64_t nPickedId = usable[chosen]->recorder.nId;
    if (ResolveLeftOut(c, *usable[chosen])) {
        const CaseResult again = ReadCaseRecorderFiles(c, recorders);
        if (!again) {
            show_message_text(this, again.why.c_str(), text_copy(7).c_str(), MB_ICONERROR);
            return FALSE;
        }
    }
    const auto found = std::find_if(recorders.begin(), recorders.end(),
                                    [&](const CaseRecorderFiles& r) { return r.recorder.nId == nPickedId; });
    if (found == recorders.end())
        return FALSE;
    const CaseRecorderFiles& picked = *found;
    std::string leftOut;
    for (const CaseRecorderFiles::LeftOut& l : picked.leftOut)
        leftOut += "\n" + l.recording.absPath + ": " + l.why;
    if (picked.dataFiles.empty()) {
        const std::string strText = picked.recorder.name + " has no recording that can be read now:" + leftOut;
        show_message_text(this, strText.c_str(), text_copy(7).c_str(), MB_ICONERROR);
        return FALSE;
    }
    const RecorderGroups groups = OpenRecorderGroups(picked.dataFiles);
    std::vector<std::shared_ptr<const CRecordIndex>> parts;
    for (const RecorderGroup& g : groups.recorders)
        parts.insert(parts.end(), g.parts.begin(), g.parts.end());
    std::string unopened;
    for (const RecordingOpenFailure& f : groups.failures) {
        const unsigned nText = 63 + static_cast<unsigned>(f.nStatus);
        unopened += "\n" + f.path + ": " + (f.nStatus >= 1 && f.nStatus <= 8 ? text_copy(nText) : "cannot be opened") +
                    (f.why.empty() ? "" : " (" + f.why + ")");
    }
    std::string why = "no recording of it could be opened";
    const std::shared_ptr<const CRecordIndex> joined = parts.empty() ? nullptr : CRecordIndex::Join(parts, why);
    if (!joined) {
        const std::string strText = "The recordings of " + picked.recorder.name + " cannot be read:\n\n" + why + unopened;
        show_message_text(this, strText.c_str(), text_copy(7).c_str(), MB_ICONERROR);
        return FALSE;
    }
    const RecorderClock clock{picked.recorder.name, picked.recorder.nOffsetMs};
    const int64_t nPicked = picked.recorder.nId;
    const QString title = CaseRecorderTitle(c, picked.recorder.name);
    // The case and clock are the new ones while the recording opens (OpenWith shows the times by them);
    // the bookmarks of the case open before go first, as they refer to it.
    m_pCaseMarks.reset();
    if (pNewCase) {
        // The Case window lets go of the case before it goes.
        if (m_pCaseDlg)
            m_pCaseDlg->SetCase(nullptr);
        m_pCase = std::move(pNewCase);
    }
    m_clock = clock;
    m_nCaseRecorder = nPicked;
    // The recorder's bookmarks are the case's: read from it when the recording opens, each change kept
    // in it with its audit entry.
    m_pCaseMarks = std::make_unique<CCaseBookmarks>(*m_pCase, nPicked);
    // Each search run is recorded in the case with what it found (audited "search run").
    m_pFind->m_fnSearched = [this](const std::vector<MotionQuery>& queries, const MotionResult& result) {
        if (!m_pCase)
            return;
        CaseSearch search = MakeCaseSearch(m_clock, queries, result);
        if (const CaseResult r = m_pCase->RecordSearch(search); !r)
            std::fprintf(stderr, "quorvin: the search is not recorded in the case: %s\n", r.why.c_str());
    };
    const auto said = [](const CaseResult& r, std::string* pWhy) {
        if (!r && pWhy)
            *pWhy = r.why;
        return r.Ok();
    };
    m_pFind->SetBookmarkKeeper({[this, said](CBookmarks& marks, std::string* pWhy) {
                                    return said(m_pCaseMarks->Load(marks), pWhy);
                                },
                                [this, said](CBookmarks& marks, std::string* pWhy) {
                                    return said(m_pCaseMarks->Save(marks), pWhy);
                                }});
    m_bOpeningCase = true;
    const BOOL bOpened = OpenWith([&] { return m_record.OpenIndex(joined); }, title, c.GetName() + ": " + clock.recorder);
    m_bOpeningCase = false;
    if (!bOpened) {
        // Nothing is open now (OpenWith let the recording go): neither is a case.
        LetGoOfCase();
        return FALSE;
    }
    m_caseFiles = picked.dataFiles;
    if (m_pCaseDlg && m_pCaseDlg->Case() != m_pCase.get())
        m_pCaseDlg->SetCase(m_pCase.get(), m_caseLocator);
    std::string notes;
    if (m_pCase->IsReadOnly())
        notes += "The case is open read-only: nothing done here is kept in it (" + m_pCase->GetName() + ").";
    if (!leftOut.empty())
        notes += std::string(notes.empty() ? "" : "\n\n") + "These recordings of " + picked.recorder.name +
                 " are left out:" + leftOut;
    if (!unopened.empty())
        notes += std::string(notes.empty() ? "" : "\n\n") + "These were not opened:" + unopened;
    if (!joined->GetConflicts().empty()) {
        const IndexEntry& e = joined->GetEntries()[joined->GetConflicts().front().nFirst];
        notes += std::string(notes.empty() ? "" : "\n\n") + std::to_string(joined->GetConflicts().size()) +
                 " moments are held by two file pairs with different frames; both are kept (the first: channel " +
                 std::to_string(e.byChannel + 1) + " at " + FormatRecordedAndCorrected(e.tTime, m_clock) + ")";
    }
    if (!notes.empty())
        show_message_text(this, notes.c_str(), text_copy(6).c_str(), MB_ICONWARNING);
    return TRUE;
}

void CPlayerDlg::RecordExport(const ChannelExport& ch)
{
    if (!m_pCase)
        return;
    CaseExport e;
    e.outputs = {ch.path};
    e.manifestPath = ch.manifestPath;
    // A case that cannot keep it (read-only, another program's change past the wait) is said; the export
    // itself stands.
    if (const CaseResult r = m_pCase->RecordExport(e); !r) {
        const std::string strText = "The export was made but the case does not record it:\n\n" + r.why;
        show_message_text(this, strText.c_str(), text_copy(6).c_str(), MB_ICONWARNING);
        return;
    }
    // Verified at once in the background, the result kept with the export (the Case window shows it).
    EnsureCaseWindow().VerifyExport(e.nId, nullptr);
}

CCaseDlg& CPlayerDlg::EnsureCaseWindow()
{
    if (!m_pCaseDlg) {
        m_pCaseDlg = new CCaseDlg(this);
        m_pCaseDlg->m_onRecordersChanged = [this] {
            std::string why;
            if (!FollowCaseRecorders(&why) && !why.empty())
                show_message_text(this, why.c_str(), text_copy(6).c_str(), MB_ICONWARNING);
        };
    }
    if (m_pCaseDlg->Case() != m_pCase.get())
        m_pCaseDlg->SetCase(m_pCase.get(), m_caseLocator);
    return *m_pCaseDlg;
}

bool CPlayerDlg::ResolveLeftOut(CCase& c, const CaseRecorderFiles& recorder)
{
    bool bChanged = false;
    bool bChecked = false;
    for (const CaseRecorderFiles::LeftOut& l : recorder.leftOut) {
        const std::string name = std::filesystem::path(l.recording.absPath).filename().string();
        if (l.bMissing) {
            const QString q = QString::fromStdString(recorder.recorder.name + ": " + l.recording.absPath +
                                                     " is missing. Locate it?");
            const bool bLocate = m_confirm ? m_confirm(this, q)
                                           : QMessageBox::question(this, QStringLiteral("Locate..."), q) == QMessageBox::Yes;
            if (!bLocate)
                continue;
            const QString path = m_locateRecording
                                     ? m_locateRecording(this, QString::fromStdString(name))
                                     : QFileDialog::getOpenFileName(this, QStringLiteral("Locate %1").arg(QString::fromStdString(name)),
                                                                    QString(), QStringLiteral("vok file(*.vok)"));
            if (path.isEmpty())
                continue;
            const CaseResult r = c.Relink(l.recording.absPath, QFile::encodeName(path).toStdString());
            if (!r) {
                show_message_text(this, r.why.c_str(), text_copy(7).c_str(), MB_ICONERROR);
                continue;
            }
            bChanged = true;
        } else {
            const QString q = QString::fromStdString(
                recorder.recorder.name + ": " + l.recording.absPath +
                " changed since the case took it. Accept it as it is now? (It is hashed again; the case's log keeps "
                "both hashes.)");
            const bool bAccept = m_confirm ? m_confirm(this, q)
                                           : QMessageBox::question(this, QStringLiteral("Accept"), q) == QMessageBox::Yes;
            if (!bAccept)
                continue;
            // The case marks what it finds changed first (audited), then takes it as it is now.
            std::vector<FileCheck> found;
            CaseResult r = bChecked ? CaseResult{} : c.CheckFiles(found);
            bChecked = true;
            if (r)
                r = c.Accept(l.recording.nId);
            if (!r) {
                show_message_text(this, r.why.c_str(), text_copy(7).c_str(), MB_ICONERROR);
                continue;
            }
            bChanged = true;
        }
    }
    return bChanged;
}

BOOL CPlayerDlg::SetClockOffset(int64_t nOffsetMs, const std::string& how, std::string* pWhy)
{
    std::string why;
    if (!m_pCase || m_nCaseRecorder == 0)
        why = "a clock offset belongs to a recorder of a case: open a case first";
    else if (nOffsetMs < -kMostClockOffsetMs || nOffsetMs > kMostClockOffsetMs)
        why = "a clock offset is at most a year either way";
    else if (const CaseResult r = m_pCase->SetOffset(m_nCaseRecorder, nOffsetMs, how); !r)
        why = r.why;
    if (!why.empty()) {
        if (pWhy)
            *pWhy = why;
        return FALSE;
    }
    m_clock.nOffsetMs = nOffsetMs;
    ShowClockAgain();
    return TRUE;
}

void CPlayerDlg::ShowClockAgain()
{
    m_panel.GetView()->SetClockOffsetMs(m_clock.nOffsetMs);
    if (IsCaseMosaic()) {
        // Its tiles carry the recorders' offsets: made again (the case holds the new one).
        std::string why;
        if (!ShowCaseMosaic(&why) && !why.empty())
            show_message_text(this, why.c_str(), text_copy(6).c_str(), MB_ICONWARNING);
    } else if (m_bMosaic) {
        const int64_t t = CurrentMicros();
        std::string why;
        ShowMosaicAt(platform::FloorSeconds(t), m_nChannel, &why);
        m_mosaic.SeekTo(t);
    } else if (m_bControlsEnabled && m_panel.GetEngine().HasPicture()) {
        // The same picture, on the day and time bar of the new clock.
        const FrameInfo info = m_panel.GetEngine().GetInfo();
        std::string why;
        if (ShowChannelAt(info.nChannel, info.tTime, &why))
            m_panel.GoToFrame(info.nIndex);
    } else {
        int y = 0, m = 0, d = 0;
        m_calendar.GetDate(&y, &m, &d);
        if (m_record.m_bOpen)
            m_calendar.SetDayMask(ShownDays(y, m));
    }
    UpdateMarks();
    RequestStrip();
    if (m_pFindDlg) {
        m_pFindDlg->OnEventsChanged();
        m_pFindDlg->OnBookmarksChanged();
    }
}

BOOL CPlayerDlg::MarkClockMoment(std::string* pWhy)
{
    const int64_t t = CurrentMicros();
    if (!m_pCase || m_nCaseRecorder == 0 || t == INT64_MIN) {
        if (pWhy)
            *pWhy = !m_pCase ? "keeping a moment to set a clock by needs a case" : "no picture is on show";
        return FALSE;
    }
    m_clockMark = ClockMark{m_nCaseRecorder, m_clock.recorder, m_clock.CorrectedMicros(t)};
    return TRUE;
}

BOOL CPlayerDlg::MatchClockMoment(std::string* pWhy)
{
    const int64_t t = CurrentMicros();
    std::string why;
    if (!m_pCase || m_nCaseRecorder == 0)
        why = "setting a clock from a moment needs a case";
    else if (m_clockMark.tCorrectedUs == INT64_MIN)
        why = "no moment is kept: show it on one recorder and press T first";
    else if (m_clockMark.nRecorder == m_nCaseRecorder)
        why = "the moment was kept on this recorder: pick the other one (R) and show the same moment there";
    else if (t == INT64_MIN)
        why = "no picture is on show";
    if (!why.empty()) {
        if (pWhy)
            *pWhy = why;
        return FALSE;
    }
    // The offset that puts this picture on the kept moment, to the millisecond (rounded half away).
    const int64_t nDiffUs = m_clockMark.tCorrectedUs - t;
    const int64_t nOffsetMs = nDiffUs >= 0 ? (nDiffUs + 500) / 1000 : -((-nDiffUs + 500) / 1000);
    const std::string question = "Set the clock offset of " + m_clock.recorder + " to " + FormatClockOffset(nOffsetMs) +
                                 " (now " + FormatClockOffset(m_clock.nOffsetMs) + "), so that its picture at " +
                                 platform::FormatLocalMicros(t) + " falls on " +
                                 platform::FormatLocalMicros(m_clockMark.tCorrectedUs) + ", the moment kept on " +
                                 m_clockMark.recorder + "?";
    const QString q = QString::fromStdString(question);
    const bool bAgreed = m_confirm ? m_confirm(this, q)
                                   : QMessageBox::question(this, QStringLiteral("Clock offset"), q) == QMessageBox::Yes;
    if (!bAgreed) {
        if (pWhy)
            *pWhy = "";
        return FALSE;
    }
    const std::string how = "its picture at " + platform::FormatLocalMicros(t) + " matched to " +
                            platform::FormatLocalMicros(m_clockMark.tCorrectedUs) + " on " + m_clockMark.recorder;
    return SetClockOffset(nOffsetMs, how, pWhy);
}

void CPlayerDlg::OnClockCommand(PlayerCommand command)
{
    std::string why;
    BOOL bDone = FALSE;
    switch (command) {
    case PlayerCommand::CaseRecorder:
        if (!m_pCase) {
            why = "Another recorder is picked in a case: open a case first.";
            break;
        }
        ChooseCaseRecorder();
        return;
    case PlayerCommand::MarkClock:
        bDone = MarkClockMoment(&why);
        if (bDone) {
            const std::string strText = "Kept " + platform::FormatLocalMicros(m_clockMark.tCorrectedUs) + " on " +
                                        m_clockMark.recorder +
                                        ". Now pick the other recorder (R), show the same moment there and press Shift+T.";
            show_message_text(this, strText.c_str(), text_copy(6).c_str(), MB_ICONINFORMATION);
        }
        break;
    case PlayerCommand::MatchClock:
        bDone = MatchClockMoment(&why);
        break;
    case PlayerCommand::TypeClock: {
        if (!m_pCase || m_nCaseRecorder == 0) {
            why = "a clock offset belongs to a recorder of a case: open a case first";
            break;
        }
        int64_t nOffsetMs = m_clock.nOffsetMs;
        const QString recorder = QString::fromStdString(m_clock.recorder);
        bool bAsked = false;
        if (m_askOffset) {
            bAsked = m_askOffset(this, recorder, nOffsetMs);
        } else {
            bool ok = false;
            const double seconds = QInputDialog::getDouble(
                this, QStringLiteral("Clock offset"),
                QStringLiteral("Seconds added to the times of %1 to give the true time (either sign):").arg(recorder),
                static_cast<double>(m_clock.nOffsetMs) / 1000.0, -366.0 * 86400, 366.0 * 86400, 3, &ok);
            bAsked = ok;
            nOffsetMs = std::llround(seconds * 1000.0);
        }
        if (!bAsked)
            return;
        bDone = SetClockOffset(nOffsetMs, "typed in the player", &why);
        break;
    }
    default:
        return;
    }
    if (!bDone && !why.empty()) {
        const std::string strText = why;
        show_message_text(this, strText.c_str(), text_copy(6).c_str(), MB_ICONWARNING);
    }
}

BOOL CPlayerDlg::OpenWith(const std::function<BOOL()>& fnOpen, const QString& title, const std::string& name)
{
    if (!PauseToChangeRecording())
        return FALSE;
    m_openedFiles.clear();
    for (int i = 0; i < 16; ++i) {
        m_channelSelector.SetCellSelected(i, 0);
        m_channelSelector.SetCellAvailable(i, 0);
    }
    // The time bar borrows the open recording's span chains: it lets go of them before Open frees them
    // (a message box shown below runs a loop that repaints the time bar).
    LeaveMosaic();
    Button(3023).setEnabled(false);
    EnableControls(FALSE);
    m_timeBar.ClearPeriods();

    const BOOL bOpened = fnOpen();
    ++m_nStripAsk;
    m_timeBar.ClearActivity();
    if (!bOpened) {
        // What was found and marked belonged to the recording that was open.
        m_pFind->SetRecording(nullptr);
        m_panel.SetRecording(&m_record);
        int y = 0, m = 0, d = 0;
        m_calendar.GetDate(&y, &m, &d);
        m_calendar.SetDate(y, m, d);
        m_calendar.SetDayMask(0);
        setWindowTitle(QStringLiteral("Quorvin"));
        // The code's text, and what the system said of the file that could not be opened, when known.
        const unsigned nText = 63 + static_cast<unsigned>(m_record.m_nStatus);
        if (m_record.GetOpenFailure().empty()) {
            show_message(this, nText, 7, MB_ICONERROR);
        } else {
            const std::string strText = text_copy(nText) + "\n\n" + m_record.GetOpenFailure();
            show_message_text(this, strText.c_str(), text_copy(7).c_str(), MB_ICONERROR);
        }
        return FALSE;
    }
    m_panel.SetRecording(&m_record);
    // Recordings opened without a case let go of the one open (OpenCaseRecorder sets what it opens).
    if (!m_bOpeningCase)
        LetGoOfCase();
    m_panel.GetView()->SetClockOffsetMs(m_clock.nOffsetMs);
    // What was found and marked belonged to the recording that was open; this one's bookmarks are
    // loaded and its motion cache made ready.
    std::string bookmarksWhy, masksWhy;
    if (!m_pFind->SetRecording(&m_record, &bookmarksWhy, &masksWhy)) {
        // The recording plays either way; the user is told what became of the file.
        std::fprintf(stderr, "quorvin: the bookmarks of %s cannot be read: %s\n", name.c_str(), bookmarksWhy.c_str());
        const std::string strText = "The bookmarks of this recording cannot be used:\n\n" + bookmarksWhy;
        show_message_text(this, strText.c_str(), text_copy(6).c_str(), MB_ICONWARNING);
    }
    if (!masksWhy.empty()) {
        std::fprintf(stderr, "quorvin: the masks of %s cannot be read: %s\n", name.c_str(), masksWhy.c_str());
        const std::string strText = "The masks of this recording cannot be used:\n\n" + masksWhy;
        show_message_text(this, strText.c_str(), text_copy(6).c_str(), MB_ICONWARNING);
    }
    platform::LocalTm lt;
    platform::BreakLocal(ShownSecond(m_record.GetFirstTime()), lt);
    m_calendar.SetDate(lt.year, lt.month, lt.day);
    m_calendar.SetDayMask(ShownDays(lt.year, lt.month));
    setWindowTitle(QStringLiteral("%1 - Quorvin").arg(title));

    const QPoint topLeft = m_calendar.mapToGlobal(QPoint(0, 0));
    const QPoint pt(topLeft.x() + 10, topLeft.y() + 40);
    m_tip.m_nDelay = 50;
    m_tip.ShowTip(text_copy(73).c_str(), &pt);
    return TRUE;
}

void CPlayerDlg::OnDayPicked(WPARAM wParam, LPARAM lParam)
{
    if (!m_record.m_bOpen)
        return;
    const int year = LOWORD(wParam);
    const int month = HIWORD(static_cast<uintptr_t>(lParam));
    const int day = LOWORD(static_cast<uintptr_t>(lParam));
    if (!PauseToChangeRecording())
        return;
    LeaveMosaic();
    Button(3023).setEnabled(day != 0);
    if (day != 0) {
        int64_t from = 0, to = 0;
        DayRecordedRange(year, month, day, from, to);
        m_record.SelectRange(from, to);
        const uint32_t mask = ShownDayChannels(year, month, day);
        for (int i = 0; i < 16; ++i) {
            m_channelSelector.SetCellSelected(i, 0);
            m_channelSelector.SetCellAvailable(i, (mask >> i) & 1);
        }
    } else {
        m_calendar.SetDayMask(ShownDays(year, month));
        for (int i = 0; i < 16; ++i) {
            m_channelSelector.SetCellSelected(i, 0);
            m_channelSelector.SetCellAvailable(i, 0);
        }
    }
    EnableControls(FALSE);
    m_timeBar.ClearPeriods();
    RequestStrip();
    UpdateMarks();
    SetMaskEditing(false);
    ShowMaskPreview(false);
}

void CPlayerDlg::OnChannelPicked(WPARAM wParam)
{
    if (HIWORD(wParam) != 3021 || !m_record.m_bOpen)
        return;
    // What is read changes: continuous play stops first.
    const int channel = LOWORD(wParam);
    // A channel picked while the mosaic is shown opens alone.
    LeaveMosaic();
    if (!PauseToChangeRecording()) {
        // The channel played stays the selected one.
        m_channelSelector.SetCellSelected(channel, 0);
        m_channelSelector.SetCellSelected(m_nChannel, 1);
        return;
    }
    int y = 0, m = 0, d = 0;
    m_calendar.GetDate(&y, &m, &d);
    m_timeBar.ClearPeriods();
    m_shownSpans = ShownDayPeriods(channel, y, m, d);
    if (!m_shownSpans.empty())
        m_timeBar.SetPeriods(m_shownSpans.data());
    m_nChannel = channel;
    m_panel.SelectChannel(channel);
    ShowMaskPreview(false);  // before the channel's first picture is composed
    m_record.Rewind();
    m_panel.GoToStart();
    EnableControls(TRUE);
    RequestStrip();
    UpdateMarks();
    ShowRegions();
    ShowMaskOutlines();
}

void CPlayerDlg::SetPlaySpeed(int nSpeed)
{
    m_nSpeed = nSpeed == CVideoPanel::kDelayMode ? nSpeed : ClampSpeed(nSpeed);
    m_panel.SetSpeed(m_nSpeed);
    m_mosaic.SetSpeed(m_nSpeed);
    if (m_nSpeed == CVideoPanel::kDelayMode) {
        m_delaySlider.SetRange(0, 80);
        m_delaySlider.SetPos(m_nDelayPos);
    } else {
        m_delaySlider.SetRange(0, kSpeedCount - 1);
        m_delaySlider.SetPos(m_nSpeed);
    }
    RECT r;
    GetLayoutRect(26, &r);
    update(ToQRect(r).adjusted(-11, 0, 11, 0));
}

void CPlayerDlg::OnDelayChanged(WPARAM wParam)
{
    if (HIWORD(wParam) != 3024)
        return;
    const int pos = LOWORD(wParam);
    if (m_nSpeed != CVideoPanel::kDelayMode) {
        if (pos != m_nSpeed)
            SetPlaySpeed(pos);
        return;
    }
    if (pos == m_nDelayPos)
        return;
    m_nDelayPos = pos;
    m_panel.SetDelay(pos * 4);
    m_mosaic.SetDelay(pos * 4);
    RECT r;
    GetLayoutRect(26, &r);
    repaint(ToQRect(r));
}

void CPlayerDlg::OnSeek(LPARAM lParam)
{
    if (!m_bControlsEnabled)
        return;
    // The time bar picks a second of the time it shows: corrected in the case's mosaic and wherever the
    // recorder's clock has an offset.
    const int64_t tShown = static_cast<int64_t>(lParam);
    if (IsCaseMosaic())
        m_mosaic.SeekTo(tShown * 1'000'000);
    else if (m_bMosaic)
        m_mosaic.SeekTo(m_clock.RecordedMicros(tShown * 1'000'000));
    else
        m_panel.SeekTo(static_cast<time_t>(RecordedSecond(tShown)));
}

void CPlayerDlg::OnPanelNotify(WPARAM wParam, LPARAM lParam)
{
    if (wParam == PANEL_FRAME_READ) {
        // The case's mosaic runs on corrected time already; the others say the recorded second.
        const int64_t t = IsCaseMosaic() ? static_cast<int64_t>(lParam) : ShownSecond(static_cast<int64_t>(lParam));
        platform::LocalTm lt;
        if (!platform::BreakLocal(t, lt))
            return;
        m_timeBar.SetDate(lt.year, lt.month, lt.day);
        m_timeBar.SetTime(lt.hour, lt.minute, lt.second);
        // The outlines follow a followed mask's path frame by frame.
        if (m_bMaskEditing)
            ShowMaskOutlines();
    } else if (wParam == PANEL_TILE_SELECTED) {
        // The clicked tile's channel becomes the current one: the one snapshots, the single view and
        // the channel selector name (of the recorder on show: another recorder's tile changes nothing).
        const CaseTileRecording* pTile = CaseTileOf(static_cast<int>(lParam >> 8));
        if (pTile && pTile->nRecorder != m_nCaseRecorder)
            return;
        m_nChannel = static_cast<int>(lParam & 0xFF);
        MarkChannel(m_nChannel);
        m_pFind->OnCurrentChannelChanged();
    } else if (wParam == PANEL_TILE_OPEN) {
        const int nChannel = static_cast<int>(lParam & 0xFF);
        const CaseTileRecording* pTile = CaseTileOf(static_cast<int>(lParam >> 8));
        if (pTile && pTile->nRecorder != m_nCaseRecorder && m_pCase) {
            // Another recorder's channel alone: that recorder opened, at the same corrected moment.
            const int64_t tCorrected = m_mosaic.GetMasterTime();
            const int64_t nRecorder = pTile->nRecorder;
            if (OpenCaseRecorder(nullptr, *m_pCase, nRecorder)) {
                std::string why;
                const int64_t t = platform::FloorSeconds(m_clock.RecordedMicros(tCorrected));
                if (ShowChannelAt(nChannel, t, &why))
                    m_panel.SeekTo(static_cast<time_t>(t + 1));
            }
            return;
        }
        ShowSingle(nChannel);
    } else if (wParam == PANEL_DOUBLE_CLICK) {
        // Enabled, not visible: in full screen the button is hidden but a double click still leaves.
        if (Button(3014).isEnabled())
            OnFullScreen();
    }
    // PANEL_END_OF_RANGE: nothing to do.
}

void CPlayerDlg::OnFullScreen()
{
    if (!m_bFullScreen) {
        QScreen* scr = screen();
        const QRect screenRect = scr ? scr->geometry() : QRect(0, 0, 1280, 1024);
        m_rcRestore = geometry();
        m_bTopMostSaved = m_bTopMost;
        m_bFullScreen = TRUE;
        ShowControls(FALSE);
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
        setGeometry(screenRect);
        show();
        m_panel.setGeometry(0, 0, screenRect.width(), screenRect.height());
        m_mosaic.setGeometry(0, 0, screenRect.width(), screenRect.height());
    } else {
        m_bFullScreen = FALSE;
        setWindowFlag(Qt::WindowStaysOnTopHint, m_bTopMostSaved != FALSE);
        setGeometry(m_rcRestore);
        show();
        ShowControls(TRUE);
        RECT r;
        GetLayoutRect(20, &r);
        m_panel.setGeometry(ToQRect(r));
        m_mosaic.setGeometry(ToQRect(r));
    }
}

void CPlayerDlg::OnCancel()
{
    if (m_bFullScreen)
        OnFullScreen();
}

void CPlayerDlg::OnTopMost()
{
    m_bTopMost = !m_bTopMost;
    setWindowFlag(Qt::WindowStaysOnTopHint, m_bTopMost != FALSE);
    show();  // changing a window flag hides the window
}

void CPlayerDlg::OnMaximize()
{
    if (m_bMaximized)
        showNormal();
    else
        showMaximized();
    m_bMaximized = !m_bMaximized;
}

void CPlayerDlg::OnClose()
{
    done(IDCANCEL);
}

void CPlayerDlg::TogglePlay()
{
    if (!m_bControlsEnabled)
        return;
    // The mosaic and the single view answer the same calls.
    CPlaybackSurface& surface = Surface();
    if (surface.IsRunning())
        surface.Pause();
    else if (surface.IsForward())
        surface.PlayForward();
    else
        surface.PlayBackward();
}

void CPlayerDlg::Shuttle(bool bForward)
{
    if (!m_bControlsEnabled)
        return;
    const CPlaybackSurface& surface = Surface();
    const bool bSameWay = surface.IsRunning() && (surface.IsForward() != FALSE) == bForward;
    if (m_nSpeed == CVideoPanel::kDelayMode || !bSameWay)
        SetPlaySpeed(kRealTimeSpeed);
    else
        SetPlaySpeed(m_nSpeed + 1);  // each step of the table doubles the speed
    OnCommand(bForward ? 3009 : 3007);  // play forward / backward, in the mosaic or the single view
}

void CPlayerDlg::SeekBy(int nSeconds)
{
    if (m_bMosaic) {
        if (m_bControlsEnabled)
            m_mosaic.SeekTo(m_mosaic.GetMasterTime() + int64_t(nSeconds) * 1'000'000);
        return;
    }
    if (!m_bControlsEnabled || !m_panel.GetEngine().HasPicture())
        return;
    // The panel's seek shows the last frame before the second it is given: one second on, so that the
    // frame shown is the last one of the second sought (a seek by +1 s from a second's last frame would
    // otherwise land in the same second again).
    m_panel.SeekTo(static_cast<time_t>(m_panel.GetEngine().GetInfo().tTime) + nSeconds + 1);
}

void CPlayerDlg::ShowKeyList()
{
    const std::string text = PlayerKeyList().toStdString();
    show_message_text(static_cast<QWidget*>(this), text.c_str(), "Keys", MB_ICONINFORMATION);
}

void CPlayerDlg::OnSnapshot()
{
    QString folder = ReadSettingString(QString::fromUtf8(text_copy(32).c_str()), QStringLiteral("Output path"));
    if (folder.isEmpty())
        folder = DocumentsFolderPath();
    std::string path = QFile::encodeName(folder).toStdString();
    // The snapshot does not pause playback: the engine's lock pairs the picture with its own caption.
    std::string why;
    // The setting "Snapshot zoomed part" (true or 1; off by default) saves only the part a zoomed view
    // shows.
    const QString part = ReadSettingString(QString::fromUtf8(text_copy(32).c_str()), QStringLiteral("Snapshot zoomed part"));
    const bool bPart = part.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0 || part == QStringLiteral("1");
    // The masks hide their parts as in exports; a case mosaic's tile of another recorder has none of
    // this recording's.
    std::vector<RedactionMask> masks = ExportMasks();
    if (IsCaseMosaic())
        if (const CaseTileRecording* pTile = CaseTileOf(m_mosaic.GetCurrentTile()); pTile && pTile->nRecorder != m_nCaseRecorder)
            masks.clear();
    if (Surface().SaveSnapshot(path, &why, bPart, masks)) {
        m_strLastSnapshot = path;
        const QString file = QFile::decodeName(QByteArray::fromStdString(path));
        if (m_openInViewer)
            m_openInViewer(file);
        else
            QDesktopServices::openUrl(QUrl::fromLocalFile(file));
        return;
    }
    char text[1024];
    std::snprintf(text, sizeof text, text_copy(60).c_str(), QFile::encodeName(folder).constData());
    // The writer's reason, under the message that names the folder.
    const std::string strText = why.empty() ? std::string(text) : std::string(text) + "\n\n" + why;
    show_message_text(this, strText.c_str(), text_copy(7).c_str(), MB_ICONERROR);
}

void CPlayerDlg::MarkChannel(int nChannel)
{
    for (int i = 0; i < 16; ++i)
        m_channelSelector.SetCellSelected(i, i == nChannel ? 1 : 0);
}

bool CPlayerDlg::PauseToChangeRecording()
{
    if (m_panel.Pause() && m_mosaic.Pause())
        return true;
    show_message(this, 18, 7, MB_ICONERROR);
    return false;
}

void CPlayerDlg::OnExport()
{
    if (!PauseToChangeRecording())
        return;
    m_record.SaveRange();
    int y = 0, m = 0, d = 0;
    m_calendar.GetDate(&y, &m, &d);
    if ((ShownDayChannels(y, m, d) >> m_nChannel) & 1) {
        CConvertDlg dlg(this);
        dlg.SetRecording(&m_record);
        dlg.SetChannel(m_nChannel);
        // The part the view is zoomed to, which the dialog offers to export alone.
        // (Offered as the export will write it: on even pixels.)
        const int w = m_panel.GetEngine().GetWidth(), h = m_panel.GetEngine().GetHeight();
        const PixelRect part = ZoomPixels(m_panel.GetView()->GetZoom(), w, h);
        if (part.IsSet())
            dlg.SetZoomedPart(FitCrop(part, w, h));
        // The recording's bookmarks (as loaded when it opened, with the user's changes since) go into the
        // export's manifest (and an MP4's chapters).
        dlg.SetBookmarks([this](int64_t tFrom, int64_t tTo) { return m_pFind->Bookmarks().ForExport(tFrom, tTo); });
        dlg.SetClock(m_clock);
        // The masks drawn on the pictures are hidden in AVI and MP4 exports (a native clip is refused).
        dlg.SetMasks(ExportMasks());
        dlg.SetOnExported([this](const ChannelExport& ch) { RecordExport(ch); });
        dlg.exec();
    }
    m_record.RestoreRange();
}

void CPlayerDlg::OnAbout()
{
    CAboutDlg dlg(this);
    dlg.exec();
}

BOOL CPlayerDlg::ShowMosaic(std::string* pWhy)
{
    int y = 0, m = 0, d = 0;
    m_calendar.GetDate(&y, &m, &d);
    if (!m_record.m_bOpen || d == 0 || !Button(3023).isEnabled()) {
        if (pWhy)
            *pWhy = "pick a day first";
        return FALSE;
    }
    const uint32_t mask = ShownDayChannels(y, m, d);
    if (!PauseToChangeRecording())
        return FALSE;
    // Where the single view stands, as the master time; else the day's start.
    int64_t tAt = INT64_MIN;
    if (m_bControlsEnabled && m_panel.GetEngine().HasPicture()) {
        const FrameInfo info = m_panel.GetEngine().GetInfo();
        tAt = RecordedMicros(info.tTime, info.nSubSecond, ChannelClock(m_record, info.nChannel));
    }
    if (!m_mosaic.SetRecording(&m_record, mask) || m_mosaic.GetTileCount() == 0) {
        if (pWhy)
            *pWhy = "no channel has pictures on " + platform::FormatLocalDate(platform::MakeLocal(y, m, d));
        m_mosaic.SetRecording(nullptr, 0);
        return FALSE;
    }
    std::vector<std::vector<PeriodSpan>> periods;
    for (int c = 0; c < 16; ++c)
        if ((mask >> c) & 1)
            periods.push_back(ShownDayPeriods(c, y, m, d));
    // The channel played alone stays the current one; with none, the first tile's.
    if (!m_bControlsEnabled)
        m_nChannel = m_mosaic.GetTileChannel(0);
    EnterMosaic(periods, tAt);
    RequestStrip();
    UpdateMarks();
    return TRUE;
}

void CPlayerDlg::EnterMosaic(const std::vector<std::vector<PeriodSpan>>& periods, int64_t tAt)
{
    std::vector<const PeriodSpan*> chains;
    for (const std::vector<PeriodSpan>& p : periods)
        chains.push_back(p.empty() ? nullptr : p.data());
    m_timeBar.ClearPeriods();
    m_unionSpans = UnionOfPeriods(chains);
    if (!m_unionSpans.empty())
        m_timeBar.SetPeriods(m_unionSpans.data());
    m_mosaic.SetCurrentChannel(m_nChannel);
    MarkChannel(m_nChannel);
    m_mosaic.SetSpeed(m_nSpeed);
    m_bMosaic = TRUE;
    m_panel.hide();
    m_mosaic.show();
    if (tAt == INT64_MIN)
        m_mosaic.GoToStart();
    else
        m_mosaic.SeekTo(tAt);
    EnableControls(TRUE);
    Button(3012).setEnabled(false);
    Button(3013).setEnabled(false);
    Button(3016).setEnabled(false);
    m_tip.HideTip();
}

BOOL CPlayerDlg::ShowCaseMosaic(std::string* pWhy)
{
    int y = 0, m = 0, d = 0;
    m_calendar.GetDate(&y, &m, &d);
    std::string why;
    if (!m_pCase || !m_record.m_bOpen)
        why = "the mosaic of a case's recorders needs a case: open one first";
    else if (d == 0 || !Button(3023).isEnabled())
        why = "pick a day first";
    std::vector<CaseRecorderFiles> recorders;
    if (why.empty())
        if (const CaseResult r = ReadCaseRecorderFiles(*m_pCase, recorders); !r)
            why = r.why;
    if (!why.empty()) {
        if (pWhy)
            *pWhy = why;
        return FALSE;
    }
    if (!PauseToChangeRecording())
        return FALSE;
    // Where the single view stands, in corrected time; else the day's start.
    int64_t tAt = INT64_MIN;
    if (m_bMosaic)
        tAt = IsCaseMosaic() ? m_mosaic.GetMasterTime() : m_clock.CorrectedMicros(m_mosaic.GetMasterTime());
    else if (m_bControlsEnabled && m_panel.GetEngine().HasPicture())
        tAt = m_clock.CorrectedMicros(CurrentMicros());
    LeaveMosaic();

    // Each recorder's recordings over the picked day of corrected time: the one on show as it is open,
    // the others opened now (their recordings left out are left out here too).
    const int64_t midnight = platform::MakeLocal(y, m, d);
    std::vector<CaseTileRecording> tiles;
    std::vector<MosaicSource> sources;
    std::vector<std::string> labels;
    std::string unopened;
    const auto add = [&](std::shared_ptr<const CRecordIndex> index, int64_t nRecorder, const RecorderClock& clock) {
        CaseTileRecording t{std::move(index), nullptr, nRecorder, clock};
        t.reader = std::make_unique<CRecordReader>(t.index);
        int64_t from = 0, to = 0;
        clock.RecordedSeconds(midnight, midnight + 86399, from, to);
        if (!t.reader->SelectRange(from, to))
            return;
        for (int c = 0; c < 16 && sources.size() < 16; ++c)
            if (t.reader->GetFrameCount(c) > 0) {
                sources.push_back(MosaicSource{t.reader.get(), c, clock.nOffsetMs});
                labels.push_back(clock.recorder);
            }
        tiles.push_back(std::move(t));
    };
    add(m_record.GetIndex(), m_nCaseRecorder, m_clock);
    for (const CaseRecorderFiles& r : recorders) {
        if (r.recorder.nId == m_nCaseRecorder || r.dataFiles.empty() || sources.size() >= 16)
            continue;
        const RecorderGroups groups = OpenRecorderGroups(r.dataFiles);
        std::vector<std::shared_ptr<const CRecordIndex>> parts;
        for (const RecorderGroup& g : groups.recorders)
            parts.insert(parts.end(), g.parts.begin(), g.parts.end());
        for (const RecordingOpenFailure& f : groups.failures)
            unopened += "\n" + f.path + (f.why.empty() ? std::string() : ": " + f.why);
        std::string joinWhy;
        std::shared_ptr<const CRecordIndex> joined = parts.empty() ? nullptr : CRecordIndex::Join(parts, joinWhy);
        if (!joined) {
            unopened += "\n" + r.recorder.name + ": " + (joinWhy.empty() ? "no recording could be opened" : joinWhy);
            continue;
        }
        add(std::move(joined), r.recorder.nId, RecorderClock{r.recorder.name, r.recorder.nOffsetMs});
    }
    if (sources.empty() || !m_mosaic.SetSources(sources, labels) || m_mosaic.GetTileCount() == 0) {
        m_mosaic.SetSources({}, {});
        if (pWhy)
            *pWhy = "no recorder of the case has pictures on " + platform::FormatLocalDate(midnight);
        return FALSE;
    }
    m_caseTiles = std::move(tiles);
    // The time bar: when any tile's channel has pictures, each moved by its recorder's clock offset.
    std::vector<std::vector<PeriodSpan>> periods;
    for (int n = 0; n < m_mosaic.GetTileCount(); ++n) {
        const MosaicSource source = m_mosaic.GetTileSource(n);
        periods.push_back(CorrectedDayPeriods(*source.pRecord->GetIndex(), source.nChannel, y, m, d,
                                              RecorderClock{"", source.nOffsetMs}));
    }
    EnterMosaic(periods, tAt);
    UpdateMarks();
    if (!unopened.empty()) {
        const std::string strText = "These were not opened:" + unopened;
        show_message_text(this, strText.c_str(), text_copy(6).c_str(), MB_ICONWARNING);
    }
    return TRUE;
}

const CPlayerDlg::CaseTileRecording* CPlayerDlg::CaseTileOf(int nTile) const
{
    const MosaicSource source = m_mosaic.GetTileSource(nTile);
    for (const CaseTileRecording& t : m_caseTiles)
        if (t.reader.get() == source.pRecord)
            return &t;
    return nullptr;
}

void CPlayerDlg::LeaveMosaic()
{
    if (!m_bMosaic)
        return;
    // Parks the mosaic's playback and lets go of its tiles.
    m_mosaic.SetRecording(nullptr, 0);
    m_caseTiles.clear();
    m_mosaic.hide();
    m_panel.show();
    m_bMosaic = FALSE;
    m_timeBar.ClearPeriods();
    m_unionSpans.clear();
    m_timeBar.ClearActivity();
}

BOOL CPlayerDlg::ShowSingle(int nChannel)
{
    if (!m_bMosaic)
        return FALSE;
    const int64_t t = platform::FloorSeconds(CurrentMicros());
    LeaveMosaic();
    if (nChannel < 0 || nChannel > 15)
        return FALSE;
    MarkChannel(nChannel);
    SendMessage(this, WM_CELL_CHOSEN, MAKEWPARAM(static_cast<unsigned>(nChannel), 3021), 0);
    // The panel's seek shows the last frame before the second it is given: the master time's second.
    if (m_bControlsEnabled)
        m_panel.SeekTo(static_cast<time_t>(t + 1));
    return TRUE;
}

BOOL CPlayerDlg::PickDay(int64_t t)
{
    platform::LocalTm lt;
    if (!m_record.m_bOpen || !platform::BreakLocal(ShownSecond(t), lt))
        return FALSE;
    m_calendar.SetDate(lt.year, lt.month, lt.day);
    m_calendar.SetDayMask(ShownDays(lt.year, lt.month));
    // A click on the day, so that the calendar shows it picked; a day without recordings ignores it.
    const QPoint dayPoint = m_calendar.GetDayRect(lt.day).center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, QPointF(dayPoint), QPointF(m_calendar.mapToGlobal(dayPoint)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&m_calendar, &e);
    }
    return TRUE;
}

BOOL CPlayerDlg::ShowMosaicAt(int64_t t, int nChannel, std::string* pWhy)
{
    if (!m_record.m_bOpen) {
        if (pWhy)
            *pWhy = "no recording is open";
        return FALSE;
    }
    const int64_t tDay = t == INT64_MIN ? m_record.GetFirstTime() : t;
    PickDay(tDay);
    platform::LocalTm lt;
    int y = 0, m = 0, d = 0;
    m_calendar.GetDate(&y, &m, &d);
    if (!platform::BreakLocal(ShownSecond(tDay), lt) || d != lt.day || ShownDayChannels(lt.year, lt.month, lt.day) == 0) {
        if (pWhy)
            *pWhy = "nothing was recorded on " + platform::FormatLocalDate(tDay);
        return FALSE;
    }
    if (nChannel >= 0 && nChannel < 16)
        m_nChannel = nChannel;
    if (!ShowMosaic(pWhy))
        return FALSE;
    if (nChannel >= 0) {
        m_mosaic.SetCurrentChannel(nChannel);
        MarkChannel(nChannel);
    }
    if (t != INT64_MIN)
        m_mosaic.SeekTo(t * 1'000'000);
    return TRUE;
}

BOOL CPlayerDlg::ShowChannelAt(int nChannel, int64_t t, std::string* pWhy)
{
    platform::LocalTm lt;
    if (!PickDay(t) || !platform::BreakLocal(ShownSecond(t), lt)) {
        if (pWhy)
            *pWhy = "no recording is open";
        return FALSE;
    }
    const uint32_t mask = ShownDayChannels(lt.year, lt.month, lt.day);
    if (nChannel < 0 || nChannel > 15 || !((mask >> nChannel) & 1)) {
        if (pWhy)
            *pWhy = "channel " + std::to_string(nChannel + 1) + " holds no frame on " + platform::FormatLocalDate(t);
        return FALSE;
    }
    m_channelSelector.SetCellSelected(nChannel, 1);
    SendMessage(this, WM_CELL_CHOSEN, MAKEWPARAM(static_cast<unsigned>(nChannel), 3021), 0);
    if (m_bControlsEnabled)
        m_panel.SeekTo(static_cast<time_t>(t));
    // The day and the channel are picked: the tip that asks for them would only cover the picture.
    m_tip.HideTip();
    return TRUE;
}

// ---------------------------------------------------------------------------------------------------
// Window behaviour

void CPlayerDlg::keyPressEvent(QKeyEvent* e)
{
    // The keys are data (player_keys.h), shared with the key list.
    const PlayerCommand command = PlayerCommandFor(e->key(), e->modifiers());
    if (command == PlayerCommand::None) {
        QWidget::keyPressEvent(e);
        return;
    }
    RunKeyCommand(command);
}

void CPlayerDlg::RunKeyCommand(PlayerCommand command)
{
    using C = PlayerCommand;
    switch (command) {
    case C::None:
    case C::Swallow:
        return;
    case C::Cancel:
        OnCancel();  // never closes the window
        return;
    case C::PlayPause:
        TogglePlay();
        return;
    case C::ShuttleForward:
    case C::ShuttleBackward:
        Shuttle(command == C::ShuttleForward);
        return;
    case C::Pause:
    case C::DayStart:
    case C::DayEnd:
    case C::FrameBack:
    case C::FrameForward: {
        // The buttons' commands, while the controls are enabled.
        const UINT nID = command == C::Pause ? 3008 : command == C::DayStart ? 3005 : command == C::DayEnd ? 3011
                                                    : command == C::FrameBack ? 3006 : 3010;
        if (m_bControlsEnabled)
            OnCommand(nID);
        return;
    }
    case C::SpeedDown:
    case C::SpeedUp:
        SetPlaySpeed(m_nSpeed == CVideoPanel::kDelayMode ? kRealTimeSpeed : m_nSpeed + (command == C::SpeedUp ? 1 : -1));
        return;
    case C::RealTime:
        SetPlaySpeed(kRealTimeSpeed);
        return;
    case C::Back5Seconds:
        SeekBy(-5);
        return;
    case C::Forward5Seconds:
        SeekBy(5);
        return;
    case C::Back1Second:
        SeekBy(-1);
        return;
    case C::Forward1Second:
        SeekBy(1);
        return;
    case C::BackMinute:
        SeekBy(-60);
        return;
    case C::ForwardMinute:
        SeekBy(60);
        return;
    case C::Mosaic:
        if (Button(3023).isEnabled())
            OnCommand(3023);
        return;
    case C::FullScreen:
        if (Button(3014).isEnabled())
            OnFullScreen();
        return;
    case C::WholePicture:
        Surface().ResetZoom();
        return;
    case C::Snapshot:
        if (Button(3015).isEnabled())
            OnSnapshot();
        return;
    case C::Find:
        ShowFind(false);
        return;
    case C::NextEvent:
    case C::PreviousEvent:
        m_pFind->StepEvent(command == C::NextEvent ? 1 : -1);
        return;
    case C::AddBookmark:
        m_pFind->AddBookmarkHere(this);
        return;
    case C::Bookmarks:
        ShowFind(true);
        return;
    case C::NextBookmark:
    case C::PreviousBookmark:
        m_pFind->StepBookmark(command == C::NextBookmark ? 1 : -1);
        return;
    case C::Open:
        OnOpen();
        return;
    case C::CaseMosaic: {
        if (IsCaseMosaic()) {
            ShowSingle(m_nChannel);
            return;
        }
        std::string why;
        if (!ShowCaseMosaic(&why) && !why.empty())
            show_message_text(this, why.c_str(), text_copy(6).c_str(), MB_ICONWARNING);
        return;
    }
    case C::NewCase: {
        // Offered beside the recordings open, where an examiner keeps what belongs to them.
        QString suggested;
        if (m_record.m_bOpen)
            suggested = QFileInfo(QFile::decodeName(QByteArray::fromStdString(m_record.GetIndex()->GetPart(0).GetDataPath())))
                            .dir()
                            .filePath(QStringLiteral("case.qvcase"));
        const QString path = m_chooseNewCase
                                 ? m_chooseNewCase(this)
                                 : QFileDialog::getSaveFileName(this, QStringLiteral("New case"), suggested,
                                                                QStringLiteral("Cases (*.qvcase)"));
        if (path.isEmpty())
            return;
        std::string file = QFile::encodeName(path).toStdString();
        if (std::filesystem::path(file).extension() != ".qvcase")
            file += ".qvcase";
        std::string why;
        if (!NewCase(file, &why) && !why.empty())
            show_message_text(this, ("The case cannot be made:\n\n" + why).c_str(), text_copy(7).c_str(), MB_ICONERROR);
        return;
    }
    case C::CaseWindow:
    case C::CaseRefresh: {
        std::string why;
        const bool bDone = command == C::CaseWindow ? ShowCase(0, &why) != nullptr : RefreshCase(&why);
        if (!bDone && !why.empty())
            show_message_text(this, why.c_str(), text_copy(6).c_str(), MB_ICONWARNING);
        return;
    }
    case C::CaseRecorder:
    case C::MarkClock:
    case C::MatchClock:
    case C::TypeClock:
        OnClockCommand(command);
        return;
    case C::MaskEdit: {
        std::string why;
        if (!SetMaskEditing(!m_bMaskEditing, &why) && !why.empty())
            show_message_text(this, why.c_str(), text_copy(6).c_str(), MB_ICONWARNING);
        return;
    }
    case C::Masks:
        ShowFindMasks();
        return;
    case C::MaskPreview:
        if (m_record.m_bOpen)
            m_pFind->TogglePreview();
        return;
    case C::DeleteMask:
        if (m_pFind->GetSelectedMask() != 0)
            m_pFind->RemoveMask(m_pFind->GetSelectedMask());
        return;
    case C::KeyList:
        ShowKeyList();
        return;
    }
}

void CPlayerDlg::mousePressEvent(QMouseEvent* e)
{
    // Pressing on the window's own surface drags the window, unless it fills the screen.
    if (e->button() == Qt::LeftButton && !m_bMaximized && !m_bFullScreen) {
        m_bDragging = true;
        m_ptDragOffset = e->globalPosition().toPoint() - frameGeometry().topLeft();
    }
}

void CPlayerDlg::mouseMoveEvent(QMouseEvent* e)
{
    if (m_bDragging && (e->buttons() & Qt::LeftButton))
        move(e->globalPosition().toPoint() - m_ptDragOffset);
}

void CPlayerDlg::mouseReleaseEvent(QMouseEvent*)
{
    m_bDragging = false;
}

void CPlayerDlg::dragEnterEvent(QDragEnterEvent* e)
{
    for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile() && (IsRecordingFile(url.toLocalFile()) || IsCaseLocator(url.toLocalFile()) ||
                                  QFileInfo(url.toLocalFile()).isDir())) {
            e->acceptProposedAction();
            return;
        }
}

void CPlayerDlg::dropEvent(QDropEvent* e)
{
    // Every data file and folder dropped, opened together.
    QStringList paths;
    for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile() && (IsRecordingFile(url.toLocalFile()) || IsCaseLocator(url.toLocalFile()) ||
                                  QFileInfo(url.toLocalFile()).isDir()))
            paths << url.toLocalFile();
    if (paths.isEmpty())
        return;
    e->acceptProposedAction();
    OpenRecordings(paths);
}

// ---------------------------------------------------------------------------------------------------
// Finding what happened

void CPlayerDlg::OnCacheReady(bool, const std::string&)
{
    RequestStrip();
}

void CPlayerDlg::OnRegionsChanged()
{
    ShowRegions();
}

void CPlayerDlg::OnEventsChanged()
{
    UpdateMarks();
}

void CPlayerDlg::OnCurrentEvent(int)
{
    UpdateMarks();
}

void CPlayerDlg::OnBookmarksChanged()
{
    UpdateMarks();
}

uint32_t CPlayerDlg::ShownChannels() const
{
    if (!m_record.m_bOpen)
        return 0;
    if (m_bMosaic) {
        uint32_t mask = 0;
        for (int i = 0; i < m_mosaic.GetTileCount(); ++i)
            mask |= 1u << m_mosaic.GetTileChannel(i);
        return mask;
    }
    return m_bControlsEnabled ? 1u << m_nChannel : 0;
}

void CPlayerDlg::RequestStrip()
{
    const int nAsk = ++m_nStripAsk;
    int y = 0, m = 0, d = 0;
    m_calendar.GetDate(&y, &m, &d);
    const uint32_t dwChannels = ShownChannels();
    if (!m_pFind->IsCacheReady() || d == 0 || dwChannels == 0) {
        m_timeBar.ClearActivity();
        return;
    }
    const int64_t tDay = platform::MakeLocal(y, m, d);
    // A bucket per pixel of the hour the time bar shows, over the whole day: a change of hour needs no
    // new strip. (24 h of 16 channels from the cache: 0.145 of a read of the data file in the benchmark.)
    const int nBuckets = std::max(1, m_timeBar.GetDetailRect().width()) * 24;
    // The day of the time bar's time: the recorded instants it covers.
    m_pFind->Worker().RequestActivity(m_clock.RecordedMicros(tDay * 1'000'000), m_clock.RecordedMicros((tDay + 86400) * 1'000'000),
                                      nBuckets, dwChannels,
                               [this, nAsk, tDay, dwChannels](const ActivityStrip& strip) {
                                   if (nAsk != m_nStripAsk)
                                       return;
                                   std::vector<uint32_t> counts(static_cast<size_t>(strip.nBuckets), 0);
                                   for (int c = 0; c < kRecordChannels; ++c)
                                       if ((dwChannels >> c) & 1)
                                           for (int b = 0; b < strip.nBuckets; ++b)
                                               counts[static_cast<size_t>(b)] += strip.At(c, b);
                                   m_timeBar.SetActivity(tDay, std::move(counts));
                               });
}

void CPlayerDlg::UpdateMarks()
{
    const uint32_t dwChannels = ShownChannels();
    std::vector<CTimeBar::Mark> marks;
    // The marks at the time the bar shows: the recorder's recorded instants moved by its clock offset.
    const auto FloorSeconds = [this](int64_t tRecordedUs) { return platform::FloorSeconds(m_clock.CorrectedMicros(tRecordedUs)); };
    const std::vector<MotionEvent>& events = m_pFind->GetFoundEvents();
    for (size_t i = 0; i < events.size(); ++i) {
        const MotionEvent& e = events[i];
        if ((dwChannels >> e.nChannel) & 1)
            marks.push_back({FloorSeconds(e.tStart), FloorSeconds(e.tEnd),
                             static_cast<int>(i) == m_pFind->GetCurrentEvent() ? CTimeBar::kMarkCurrent
                                                                                : CTimeBar::kMarkEvent});
    }
    for (const Bookmark& b : m_pFind->Bookmarks().List())
        if (b.dwChannels == 0 || (b.dwChannels & dwChannels))
            marks.push_back({FloorSeconds(b.tStart), FloorSeconds(b.tEnd), CTimeBar::kMarkBookmark});
    // Moments two file pairs disagree about: both frames are kept and play; the mark says where.
    if (const CRecordIndex* pIndex = m_record.m_bOpen ? m_record.GetIndex().get() : nullptr) {
        const IndexEntry* pEntries = pIndex->GetEntries();
        for (const CRecordIndex::Conflict& c : pIndex->GetConflicts()) {
            const IndexEntry& e = pEntries[c.nFirst];
            if ((dwChannels >> e.byChannel) & 1)
                marks.push_back({ShownSecond(e.tTime), ShownSecond(e.tTime), CTimeBar::kMarkConflict});
        }
    }
    m_timeBar.SetMarks(std::move(marks));
}

void CPlayerDlg::ShowRegions()
{
    m_panel.GetView()->SetRegions(m_pFind->GetRegions(m_nChannel));
    for (int c = 0; c < 16; ++c)
        m_mosaic.SetRegions(c, m_pFind->GetRegions(c));
}

bool CPlayerDlg::PickedDayRange(int64_t& tFrom, int64_t& tTo, uint32_t& dwChannels) const
{
    int y = 0, m = 0, d = 0;
    m_calendar.GetDate(&y, &m, &d);
    if (!m_record.m_bOpen || d == 0)
        return false;
    // The day as the calendar has it (23 or 25 hours on a day the clocks change), as recorded.
    m_clock.RecordedSeconds(platform::MakeLocal(y, m, d), platform::MakeLocal(y, m, d + 1) - 1, tFrom, tTo);
    tTo += 1;
    dwChannels = ShownDayChannels(y, m, d);
    return true;
}

uint32_t CPlayerDlg::ShownDays(int y, int m) const
{
    return m_clock.IsCorrected() ? CorrectedRecordedDays(*m_record.GetIndex(), y, m, m_clock) : m_record.GetRecordedDays(y, m);
}

uint32_t CPlayerDlg::ShownDayChannels(int y, int m, int d) const
{
    return m_clock.IsCorrected() ? CorrectedDayChannels(*m_record.GetIndex(), y, m, d, m_clock)
                                 : m_record.GetDayChannels(y, m, d);
}

std::vector<PeriodSpan> CPlayerDlg::ShownDayPeriods(int nChannel, int y, int m, int d) const
{
    // Without an offset the index's own chain, copied (tested: CorrectedDays.WithoutAnOffsetTheyAreTheIndexsDays).
    return CorrectedDayPeriods(*m_record.GetIndex(), nChannel, y, m, d, m_clock);
}

int64_t CPlayerDlg::ShownSecond(int64_t tRecorded) const
{
    return platform::FloorSeconds(m_clock.CorrectedMicros(tRecorded * 1'000'000));
}

int64_t CPlayerDlg::RecordedSecond(int64_t tShown) const
{
    return platform::FloorSeconds(m_clock.RecordedMicros(tShown * 1'000'000));
}

void CPlayerDlg::DayRecordedRange(int y, int m, int d, int64_t& tFrom, int64_t& tTo) const
{
    // The calendar's day of 86,400 s (as the recording's day was always selected), as recorded: the
    // recorded seconds that meet it.
    const int64_t t = platform::MakeLocal(y, m, d);
    m_clock.RecordedSeconds(t, t + 86399, tFrom, tTo);
    tTo += 1;
}

int64_t CPlayerDlg::CurrentMicros() const
{
    // The case mosaic's master time is corrected time: the recorder on show's recorded instant of it.
    if (m_bMosaic)
        return IsCaseMosaic() ? m_clock.RecordedMicros(m_mosaic.GetMasterTime()) : m_mosaic.GetMasterTime();
    if (!m_bControlsEnabled || !m_panel.GetEngine().HasPicture())
        return INT64_MIN;
    const FrameInfo info = m_panel.GetEngine().GetInfo();
    return RecordedMicros(info.tTime, info.nSubSecond, ChannelClock(m_record, info.nChannel));
}

BOOL CPlayerDlg::GoToTime(int nChannel, int64_t tMicros)
{
    if (!m_record.m_bOpen)
        return FALSE;
    const int64_t tSecond = platform::FloorSeconds(tMicros);
    std::string why;
    if (m_bMosaic) {
        platform::LocalTm then;
        int y = 0, m = 0, d = 0;
        m_calendar.GetDate(&y, &m, &d);
        if (platform::BreakLocal(ShownSecond(tSecond), then) && then.year == y && then.month == m && then.day == d) {
            if (nChannel >= 0 && ((ShownChannels() >> nChannel) & 1)) {
                m_nChannel = nChannel;
                m_mosaic.SetCurrentChannel(nChannel);
                MarkChannel(nChannel);
            }
            m_mosaic.SeekTo(IsCaseMosaic() ? m_clock.CorrectedMicros(tMicros) : tMicros);
            return TRUE;
        }
        return ShowMosaicAt(tSecond, nChannel, &why);
    }
    if (!PauseToChangeRecording())
        return FALSE;
    // The seek shows the last frame before the second it is given: the second after the moment's.
    if (!ShowChannelAt(nChannel, tSecond, &why)) {
        show_message_text(this, why.c_str(), text_copy(7).c_str(), MB_ICONERROR);
        return FALSE;
    }
    m_panel.SeekTo(static_cast<time_t>(tSecond + 1));
    return TRUE;
}

void CPlayerDlg::ShowBookmarksNotSaved(const std::string& why)
{
    const std::string text = "The bookmarks cannot be saved.\n\n" + why;
    show_message_text(this, text.c_str(), text_copy(7).c_str(), MB_ICONERROR);
}

bool CPlayerDlg::AskBookmark(void* pParent, Bookmark& b, const std::string& strCaption)
{
    QWidget* pWidget = pParent ? static_cast<QWidget*>(pParent) : this;
    return m_editBookmark ? m_editBookmark(pWidget, b) : EditBookmark(pWidget, b, QString::fromStdString(strCaption), m_clock);
}

CFindDlg* CPlayerDlg::ShowFind(bool bBookmarks)
{
    if (!m_pFindDlg)
        m_pFindDlg = new CFindDlg(*m_pFind, this);
    m_pFindDlg->ShowPage(bBookmarks ? CFindDlg::kBookmarksPage : CFindDlg::kEventsPage);
    return m_pFindDlg;
}

CFindDlg* CPlayerDlg::ShowFindMasks()
{
    if (!m_pFindDlg)
        m_pFindDlg = new CFindDlg(*m_pFind, this);
    m_pFindDlg->ShowPage(CFindDlg::kMasksPage);
    return m_pFindDlg;
}

int CPlayerDlg::CurrentFrameIndex() const
{
    if (m_bMosaic || !m_bControlsEnabled || !m_panel.GetEngine().HasPicture())
        return -1;
    return m_panel.GetEngine().GetInfo().nIndex;
}

void CPlayerDlg::ShowMasksNotSaved(const std::string& why)
{
    const std::string text = "The masks cannot be saved.\n\n" + why;
    show_message_text(this, text.c_str(), text_copy(7).c_str(), MB_ICONERROR);
}

void CPlayerDlg::OnMasksChanged()
{
    ShowMaskPreview(true);
    ShowMaskOutlines();
}

BOOL CPlayerDlg::SetMaskEditing(bool bEditing, std::string* pWhy)
{
    if (bEditing && (m_bMosaic || !m_bControlsEnabled || !m_panel.GetEngine().HasPicture())) {
        if (pWhy)
            *pWhy = m_bMosaic ? "Masks are drawn on one channel's picture: show the channel alone (M) first."
                              : "Masks are drawn on a picture: pick a day and a channel first.";
        return FALSE;
    }
    if (bEditing && !Surface().Pause()) {
        if (pWhy)
            *pWhy = text_copy(18);
        return FALSE;
    }
    m_bMaskEditing = bEditing;
    ShowMaskOutlines();
    return TRUE;
}

void CPlayerDlg::ShowMaskOutlines()
{
    CChannelView* view = m_panel.GetView();
    std::vector<CChannelView::MaskOutline> outlines;
    const int64_t t = m_bMaskEditing ? CurrentMicros() : INT64_MIN;
    if (t != INT64_MIN)
        for (const KeptMask& k : m_pFind->Masks().List()) {
            // Where the mask lies on the frame on show; one outside its time range is not there.
            const PixelRect r = k.mask.nChannel == m_nChannel ? MaskRectAt(k.mask, t) : PixelRect();
            if (r.IsSet())
                outlines.push_back({k.nId, r, k.nId == m_pFind->GetSelectedMask()});
        }
    if (view->IsMaskEditing() != m_bMaskEditing)
        view->SetMaskEditing(m_bMaskEditing);
    view->SetMaskOutlines(std::move(outlines));
}

void CPlayerDlg::ShowMaskPreview(bool bPresentAgain)
{
    const bool bWas = m_panel.IsPreviewingMasks();
    std::vector<RedactionMask> masks;
    if (m_record.m_bOpen && m_pFind->IsPreviewingMasks())
        masks = m_pFind->Masks().ForChannel(m_nChannel);
    const bool bNow = !masks.empty();
    // The clock the export of the picked day reads the masks' paths at.
    m_panel.SetMaskPreview(std::move(masks), m_record.m_bOpen ? ChannelClock(m_record, m_nChannel) : 1);
    // The picture on show again with the masks as they are now (while playing, the next picture is).
    if (bPresentAgain && (bNow || bWas) && !m_bMosaic && m_bControlsEnabled && !m_panel.IsRunning())
        m_panel.ShowCurrentAgain();
}

void CPlayerDlg::OnTimeBarHover(LPARAM lParam)
{
    const uint32_t dwShown = ShownChannels();
    const int nChannel = m_bMosaic ? m_mosaic.GetCurrentChannel() : m_nChannel;
    if (lParam == -1 || dwShown == 0 || nChannel < 0 || !((dwShown >> nChannel) & 1)) {
        m_tHoverAsked = m_tHoverShown = INT64_MIN;
        m_pHoverPopup->hide();
        return;
    }
    // The middle of the second under the pointer (of the time the bar shows), as recorded.
    const int64_t t = m_clock.RecordedMicros(static_cast<int64_t>(lParam) * 1'000'000 + 500'000);
    m_tHoverAsked = t;
    m_pFind->Worker().RequestThumbnail(nChannel, t, [this](int nCh, int64_t tAsked, const Thumbnail& thumb, const std::string& why) {
        if (tAsked != m_tHoverAsked)
            return;  // the pointer has moved on (or left)
        // The caption names the picture shown: the key frame's own time, not the time hovered.
        const bool bPicture = why.empty() && thumb.nWidth > 0;
        QString text = QStringLiteral("C%1  %2").arg(nCh + 1, 2, 10, QLatin1Char('0'))
                           .arg(QString::fromStdString(platform::FormatLocal(
                               bPicture ? ShownSecond(thumb.tTime) : platform::FloorSeconds(m_clock.CorrectedMicros(tAsked)))));
        if (bPicture) {
            // The picture twice its size (an eighth of D1 is 88 x 72) with the time under it.
            const QImage img = ThumbnailImage(thumb);
            const QFont font = ArialFont(11);
            const int w = std::max(thumb.nWidth * 2, QFontMetrics(font).horizontalAdvance(text) + 10), h = thumb.nHeight * 2;
            QPixmap pix(w, h + 16);
            pix.fill(QColor(32, 32, 32));
            QPainter p(&pix);
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            p.drawImage(QRect((w - thumb.nWidth * 2) / 2, 0, thumb.nWidth * 2, h), img);
            p.setPen(QColor(240, 240, 240));
            p.setFont(font);
            p.drawText(QRect(0, h, w, 16), Qt::AlignCenter, text);
            p.end();
            m_pHoverPopup->setPixmap(pix);
        } else {
            text += QStringLiteral("\n") + QString::fromStdString(why);
            m_pHoverPopup->setText(text);
        }
        m_pHoverPopup->setAccessibleName(text);
        m_pHoverPopup->adjustSize();
        // Above the time bar, centred on the pointer.
        const QPoint bar = m_timeBar.mapToGlobal(QPoint(0, 0));
        const int x = std::clamp(QCursor::pos().x() - m_pHoverPopup->width() / 2, bar.x(),
                                 bar.x() + std::max(0, m_timeBar.width() - m_pHoverPopup->width()));
        m_pHoverPopup->move(x, bar.y() - m_pHoverPopup->height() - 4);
        m_pHoverPopup->show();
        m_tHoverShown = tAsked;
    });
}

BOOL CPlayerDlg::ExportEvents(const std::vector<MotionEvent>& events, int64_t nAroundMicros, ExportFormat format,
                              bool bOneFile, const std::string& strFolder, std::string* pSummary, bool bQuiet)
{
    if (events.empty() || !m_record.m_bOpen)
        return FALSE;
    if (!PauseToChangeRecording())
        return FALSE;
    // What to write, as the command line plans it: each event's clip, or one stretch of a channel with
    // its events as chapters.
    EventExportOptions options;
    options.nAroundMicros = nAroundMicros;
    options.format = format;
    options.bOneFile = bOneFile;
    options.folder = strFolder;
    options.programVersion = text_copy(74);
    options.clock = m_clock;
    options.fnBookmarks = [this](int64_t tFrom, int64_t tTo) { return m_pFind->Bookmarks().ForExport(tFrom, tTo); };
    options.masks = ExportMasks();
    {
        // A native clip cannot hide anything: refused before anything is written, in the core's words.
        ExportPlan check;
        check.format = format;
        check.masks = options.masks;
        if (const std::string why = CheckExportPlan(check); !why.empty()) {
            if (pSummary)
                *pSummary = why;
            if (!bQuiet)
                show_message_text(this, ("The events cannot be exported: " + why).c_str(), "Export events", MB_ICONERROR);
            return FALSE;
        }
    }
    // Signed with the examiner's key when there is one; a damaged key stops the export (as the Convert
    // dialog does).
    std::string keyWhy;
    if (LoadSigningKey(options.signer, keyWhy) == SigningKeyState::Damaged) {
        if (pSummary)
            *pSummary = keyWhy;
        if (!bQuiet)
            QMessageBox::critical(this, QStringLiteral("Export events"),
                                  QString::fromStdString(keyWhy) +
                                      QStringLiteral("\n\nExports are signed with your examiner key. Mend the key "
                                                     "file or move it away, then export again."));
        return FALSE;
    }
    std::vector<EventExport> parts = PlanEventExports(m_record, events, options);
    const auto exists = [](const std::unique_ptr<ChannelExport>& ch) {
        return QFileInfo::exists(QFile::decodeName(QByteArray::fromStdString(ch->path)));
    };
    int nExisting = 0;
    for (EventExport& part : parts)
        nExisting += static_cast<int>(std::count_if(part.channels.begin(), part.channels.end(), exists));
    if (nExisting > 0 && !bQuiet &&
        QMessageBox::question(this, QStringLiteral("Export events"),
                              QStringLiteral("%1 of the outputs exist already in %2. Replace them?").arg(nExisting).arg(QFile::decodeName(QByteArray::fromStdString(strFolder)))) !=
            QMessageBox::Yes) {
        // Those that exist are left alone; the others are written.
        for (EventExport& part : parts)
            part.channels.erase(std::remove_if(part.channels.begin(), part.channels.end(), exists), part.channels.end());
    }

    // The exports run on a thread of their own through the recording (its playback is paused), as the
    // Convert dialog runs its own; this thread shows their progress and takes Cancel.
    std::atomic<int> nPermille{0};
    const size_t nParts = parts.size();
    CExportRun run;
    const bool bStarted = run.Start([&] {
        RunEventExports(m_record, parts, [&](EventExport& part) {
            const size_t k = static_cast<size_t>(&part - parts.data());
            return RunChannelExports(m_record, part.plan, part.channels, 1, [&] {
                nPermille.store(static_cast<int>((1000 * k + CombinedPermille(part.channels)) / nParts));
                return run.Stopping();
            });
        });
    });
    if (!bStarted) {
        const std::string why = "The exports cannot be started: the system refused a thread for them.";
        if (pSummary)
            *pSummary = why;
        if (!bQuiet)
            show_message_text(this, why.c_str(), "Export events", MB_ICONERROR);
        return FALSE;
    }
    {
        QProgressDialog progress(QStringLiteral("Exporting %1 clip%2...").arg(nParts).arg(nParts == 1 ? "" : "s"),
                                 QStringLiteral("Cancel"), 0, 1000, this);
        progress.setWindowTitle(QStringLiteral("Export events"));
        // Nothing else may use the recording meanwhile: every window of the program waits.
        progress.setWindowModality(Qt::ApplicationModal);
        progress.setMinimumDuration(0);  // shown (and holding the windows) at once
        progress.setValue(0);
        QEventLoop loop;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            progress.setValue(nPermille.load());
            if (progress.wasCanceled())
                run.Stop();
            if (!run.m_bRunning)
                loop.quit();
        });
        timer.start(50);
        loop.exec();
    }
    const bool bCancelled = run.Stopping();
    run.Join();

    std::string summary;
    int nWritten = 0;
    for (const EventExport& part : parts)
        for (const auto& ch : part.channels) {
            if (!ch->out.empty()) {
                ++nWritten;
                summary += ch->out;
                if (!ch->manifestPath.empty())
                    RecordExport(*ch);
            }
            if (!ch->err.empty())
                summary += ch->err;
        }
    summary = std::to_string(nWritten) + (nWritten == 1 ? " output" : " outputs") + " written, each with its manifest" +
              (bCancelled ? " (cancelled)" : "") + ":\n" + summary;
    if (pSummary)
        *pSummary = summary;
    if (!bQuiet)
        show_message_text(this, summary.c_str(), "Export events", nWritten > 0 ? MB_ICONINFORMATION : MB_ICONERROR);
    return nWritten > 0;
}
