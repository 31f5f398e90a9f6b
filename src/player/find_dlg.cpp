/*
 * Runs the Find window beside the player, with three pages: a motion search over the session's
 * worker that lists found events with thumbnails and can export or bookmark them, a bookmarks list
 * with editing and JSON import and export, and a list of redaction masks with editing, preview and
 * following. The window keeps almost no data of its own: each list is refilled from CFindSession
 * by the On... methods, and each action is passed back to the session or its Host. Two counters,
 * m_nSearch (the search under way) and m_nShownSearch (the search whose events are listed), let
 * late progress, result and thumbnail callbacks be dropped. The free functions EditMask and
 * EditBookmark are modal editors: they show times on the player's shown clock and store recorded
 * times.
 */
#include "player/find_dlg.h"
#include "player/window_place.h"


#include "platform/file.h"
#include "store/record_file.h"
#include "platform/localtime.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

// The list's columns.
enum EventColumn : int { kColPicture, kColStart, kColChannel, kColLength, kColPeak, kColFrames };
// In the bookmarks list, the start column also holds the bookmark's id under Qt::UserRole, and
// ChosenBookmark reads it from there. In the events list, kColStart holds the event's index in the
// same way.
enum BookmarkColumn : int { kColBmStart, kColBmEnd, kColBmChannels, kColBmTitle, kColBmTags, kColBmNote };
// In the masks list, the channel column holds the mask's id under Qt::UserRole, not a channel
// number; ChosenMask and the selection handler read it from there.
enum MaskColumn : int { kColMkChannel, kColMkRect, kColMkFrom, kColMkTo, kColMkFill, kColMkHides, kColMkFollow };
// Thumbnails are made for this many events of a list at most (about 2 ms each on the worker).
constexpr int kListThumbnails = 300;

// Keeps the first 23 characters of the formatted local time. This cuts off the finer digits and
// does not round them.
QString Micros(int64_t t)
{
    return QString::fromStdString(platform::FormatLocalMicros(t)).left(23);  // to the millisecond
}

// Shows a length in tenths of a second below one minute and as m:ss from one minute on, rounding
// at each step. For example, 1,234,567 µs gives (1,234,567 + 50,000) / 100,000 = 12 tenths, shown
// as "1.2 s". 59,960,000 µs gives 600 tenths, which is not below 600, so it is rounded to 60 s and
// shown as "1:00 min".
QString Length(int64_t micros)
{
    const int64_t tenths = (micros + 50'000) / 100'000;
    if (tenths < 600)
        return QStringLiteral("%1.%2 s").arg(tenths / 10).arg(tenths % 10);
    const int64_t s = (micros + 500'000) / 1'000'000;
    return QStringLiteral("%1:%2 min").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Lists channel bits 0 to 15 as 1-based numbers, and any higher bit is not shown. For example,
// 0b101 gives "1, 3". A mask of 0 is shown as "all".
QString ChannelList(uint32_t dwChannels)
{
    if (dwChannels == 0)
        return QStringLiteral("all");
    QStringList names;
    for (int c = 0; c < 16; ++c)
        if ((dwChannels >> c) & 1)
            names << QString::number(c + 1);
    return names.join(QStringLiteral(", "));
}

// "1, 3 5" to channel bits; false when a part is not a channel number.
bool ParseChannels(const QString& text, uint32_t& dwChannels)
{
    dwChannels = 0;
    // Commas and whitespace both separate parts, and empty parts are skipped, so an empty text
    // gives 0 (every channel, as ChannelList shows it). For example, "1, 3 5" sets bits 0, 2 and
    // 4, which is 0x15. A repeated number only sets its bit again.
    for (const QString& part : text.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int c = part.toInt(&ok);
        // One bad part fails the whole text, but dwChannels keeps the bits of the parts read
        // before it.
        if (!ok || c < 1 || c > 16)
            return false;
        dwChannels |= 1u << (c - 1);
    }
    return true;
}

QDateTime ToDateTime(int64_t micros)
{
    // C++ division truncates toward zero, so a negative time with a partial millisecond is moved
    // down one millisecond to floor it. For example, -1,500 µs gives -1 - 1 = -2 ms, while -2,000
    // µs stays -2 ms.
    return QDateTime::fromMSecsSinceEpoch(micros / 1000 - (micros % 1000 < 0 ? 1 : 0));
}

}  // namespace

// Builds the three pages in the order Events, Bookmarks, Masks; ShowPage's index relies on that
// order. Because WA_DeleteOnClose is off, closing the window only hides it and the object stays
// alive.
CFindDlg::CFindDlg(CFindSession& session, QWidget* pOwner)
    : QDialog(pOwner, Qt::Tool), m_session(session), m_pOwner(pOwner)
{
    setWindowTitle(QStringLiteral("Find - Quorvin"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* top = new QVBoxLayout(this);
    m_pTabs = new QTabWidget(this);
    top->addWidget(m_pTabs);

    // Events.
    auto* events = new QWidget(m_pTabs);
    auto* ev = new QVBoxLayout(events);
    auto* settings = new QHBoxLayout();
    m_pChannels = new QComboBox(events);
    m_pChannels->addItem(QStringLiteral("This channel"));
    m_pChannels->addItem(QStringLiteral("All channels of the day"));
    settings->addWidget(m_pChannels);
    settings->addWidget(new QLabel(QStringLiteral("At least"), events));
    m_pMinBlocks = new QSpinBox(events);
    m_pMinBlocks->setRange(1, 1584);
    m_pMinBlocks->setValue(1);
    m_pMinBlocks->setSuffix(QStringLiteral(" blocks"));
    m_pMinBlocks->setToolTip(QStringLiteral("A frame counts as motion when at least this many of its changed 16 x 16 blocks fall in the regions"));
    settings->addWidget(m_pMinBlocks);
    settings->addWidget(new QLabel(QStringLiteral("Gap"), events));
    m_pGap = new QDoubleSpinBox(events);
    // Stored in seconds with one decimal. StartSearch converts it to rounded microseconds.
    m_pGap->setRange(0, 3600);
    m_pGap->setDecimals(1);
    m_pGap->setValue(2);
    m_pGap->setSuffix(QStringLiteral(" s"));
    m_pGap->setToolTip(QStringLiteral("Motion less than this far apart makes one event"));
    settings->addWidget(m_pGap);
    settings->addWidget(new QLabel(QStringLiteral("Shortest"), events));
    m_pMinLength = new QDoubleSpinBox(events);
    // Has no setValue, so it starts at the low end of its range, 0 s.
    m_pMinLength->setRange(0, 86400);
    m_pMinLength->setDecimals(1);
    m_pMinLength->setSuffix(QStringLiteral(" s"));
    settings->addWidget(m_pMinLength);
    settings->addStretch(1);
    ev->addLayout(settings);

    auto* regions = new QHBoxLayout();
    m_pRegions = new QLabel(events);
    regions->addWidget(m_pRegions, 1);
    auto* clear = new QPushButton(QStringLiteral("Clear regions"), events);
    regions->addWidget(clear);
    ev->addLayout(regions);

    auto* run = new QHBoxLayout();
    m_pSearch = new QPushButton(QStringLiteral("Search"), events);
    m_pSearch->setDefault(true);
    m_pStop = new QPushButton(QStringLiteral("Stop"), events);
    m_pStop->setEnabled(false);
    m_pProgress = new QProgressBar(events);
    // A range of 0 to 1000 matches the permille the worker reports, which StartSearch passes to
    // the bar unchanged.
    m_pProgress->setRange(0, 1000);
    m_pProgress->setTextVisible(false);
    m_pProgress->setMaximumWidth(160);
    m_pStatus = new QLabel(events);
    m_pStatus->setWordWrap(true);  // a damaged frame's reason may be long
    run->addWidget(m_pSearch);
    run->addWidget(m_pStop);
    run->addWidget(m_pProgress);
    run->addWidget(m_pStatus, 1);
    ev->addLayout(run);

    m_pEvents = new QTreeWidget(events);
    m_pEvents->setRootIsDecorated(false);
    // Extended selection lets several events be exported together. ChosenEvents treats an empty
    // selection as every event.
    m_pEvents->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pEvents->setHeaderLabels({QString(), QStringLiteral("Start"), QStringLiteral("Channel"), QStringLiteral("Length"),
                                QStringLiteral("Peak blocks"), QStringLiteral("Frames")});
    // Every thumbnail is scaled to this icon size in FillEvents, so rows have equal height.
    m_pEvents->setIconSize(QSize(88, 72));
    m_pEvents->setColumnWidth(kColPicture, 96);
    m_pEvents->setColumnWidth(kColStart, 190);
    ev->addWidget(m_pEvents, 1);

    auto* out = new QHBoxLayout();
    out->addWidget(new QLabel(QStringLiteral("Around"), events));
    m_pAround = new QDoubleSpinBox(events);
    m_pAround->setRange(0, 3600);
    // Whole seconds only; ExportChosen multiplies the value by 1,000,000 to get the margin in
    // microseconds.
    m_pAround->setDecimals(0);
    m_pAround->setValue(3);
    m_pAround->setSuffix(QStringLiteral(" s"));
    m_pAround->setToolTip(QStringLiteral("Seconds exported before and after each event"));
    out->addWidget(m_pAround);
    // These items must stay in the same order as kFormats in ExportChosen, which maps the combo
    // index to an ExportFormat.
    m_pFormat = new QComboBox(events);
    m_pFormat->addItem(QStringLiteral("AVI"));
    m_pFormat->addItem(QStringLiteral("MP4"));
    m_pFormat->addItem(QStringLiteral("Native clip"));
    out->addWidget(m_pFormat);
    auto* exportEach = new QPushButton(QStringLiteral("Export each..."), events);
    exportEach->setToolTip(QStringLiteral("Each selected event (or all) as a clip of its own, with its manifest"));
    auto* exportOne = new QPushButton(QStringLiteral("Export as one MP4..."), events);
    exportOne->setToolTip(QStringLiteral("The selected events (or all) as one MP4 per channel, from its first event to its last, with a chapter per event"));
    auto* bookmark = new QPushButton(QStringLiteral("Bookmark..."), events);
    auto* previous = new QPushButton(QStringLiteral("< Previous"), events);
    previous->setToolTip(QStringLiteral("The event before the picture on show (Shift+N in the player)"));
    auto* next = new QPushButton(QStringLiteral("Next >"), events);
    next->setToolTip(QStringLiteral("The event after the picture on show (N in the player)"));
    out->addWidget(previous);
    out->addWidget(next);
    out->addWidget(exportEach);
    out->addWidget(exportOne);
    out->addStretch(1);
    out->addWidget(bookmark);
    ev->addLayout(out);
    m_pTabs->addTab(events, QStringLiteral("Events"));

    // Bookmarks.
    auto* marks = new QWidget(m_pTabs);
    auto* bm = new QVBoxLayout(marks);
    m_pBookmarks = new QTreeWidget(marks);
    m_pBookmarks->setRootIsDecorated(false);
    m_pBookmarks->setHeaderLabels({QStringLiteral("Start"), QStringLiteral("End"), QStringLiteral("Channels"),
                                   QStringLiteral("Title"), QStringLiteral("Tags"), QStringLiteral("Note")});
    m_pBookmarks->setColumnWidth(kColBmStart, 190);
    m_pBookmarks->setColumnWidth(kColBmEnd, 190);
    bm->addWidget(m_pBookmarks, 1);
    auto* bmButtons = new QHBoxLayout();
    auto* go = new QPushButton(QStringLiteral("Go to"), marks);
    auto* edit = new QPushButton(QStringLiteral("Edit..."), marks);
    auto* del = new QPushButton(QStringLiteral("Delete"), marks);
    auto* exportJson = new QPushButton(QStringLiteral("Export JSON..."), marks);
    auto* importJson = new QPushButton(QStringLiteral("Import JSON..."), marks);
    for (QPushButton* b : {go, edit, del})
        bmButtons->addWidget(b);
    bmButtons->addStretch(1);
    bmButtons->addWidget(exportJson);
    bmButtons->addWidget(importJson);
    bm->addLayout(bmButtons);
    bm->addWidget(new QLabel(QStringLiteral("b adds a bookmark at the picture on show; Page Down / Page Up go to the next / previous one."), marks));
    m_pTabs->addTab(marks, QStringLiteral("Bookmarks"));

    // Masks.
    auto* masks = new QWidget(m_pTabs);
    auto* mk = new QVBoxLayout(masks);
    m_pMasks = new QTreeWidget(masks);
    m_pMasks->setRootIsDecorated(false);
    m_pMasks->setHeaderLabels({QStringLiteral("Channel"), QStringLiteral("Rectangle"), QStringLiteral("From"),
                               QStringLiteral("To"), QStringLiteral("Fill"), QStringLiteral("Hides"),
                               QStringLiteral("Follow")});
    // Every column in the window's width (760), the follow state last.
    m_pMasks->setColumnWidth(kColMkChannel, 56);
    m_pMasks->setColumnWidth(kColMkRect, 112);
    m_pMasks->setColumnWidth(kColMkFrom, 136);
    m_pMasks->setColumnWidth(kColMkTo, 136);
    m_pMasks->setColumnWidth(kColMkFill, 72);
    m_pMasks->setColumnWidth(kColMkHides, 110);
    mk->addWidget(m_pMasks, 1);
    auto* mkButtons = new QHBoxLayout();
    auto* mkGo = new QPushButton(QStringLiteral("Go to"), masks);
    mkGo->setToolTip(QStringLiteral("The mask's channel at the start of its time range"));
    auto* mkEdit = new QPushButton(QStringLiteral("Edit..."), masks);
    auto* mkRemove = new QPushButton(QStringLiteral("Remove"), masks);
    m_pPreview = new QCheckBox(QStringLiteral("Preview on the picture"), masks);
    m_pPreview->setToolTip(QStringLiteral("The picture on show as it will be exported (P in the player)"));
    for (QPushButton* b : {mkGo, mkEdit, mkRemove})
        mkButtons->addWidget(b);
    mkButtons->addStretch(1);
    mkButtons->addWidget(m_pPreview);
    mk->addLayout(mkButtons);
    auto* follow = new QHBoxLayout();
    m_pFollow = new QPushButton(QStringLiteral("Follow"), masks);
    m_pFollow->setToolTip(QStringLiteral("Move the selected mask with the object under it, from the frame on show to "
                                         "the end of its time range, by the recording's changed blocks"));
    m_pStopFollow = new QPushButton(QStringLiteral("Stop"), masks);
    m_pStopFollow->setEnabled(false);
    m_pFollowProgress = new QProgressBar(masks);
    m_pFollowProgress->setRange(0, 1000);
    m_pFollowProgress->setTextVisible(false);
    m_pFollowProgress->setMaximumWidth(160);
    m_pFollowStatus = new QLabel(masks);
    m_pFollowStatus->setWordWrap(true);
    follow->addWidget(m_pFollow);
    follow->addWidget(m_pStopFollow);
    follow->addWidget(m_pFollowProgress);
    follow->addWidget(m_pFollowStatus, 1);
    mk->addLayout(follow);
    auto* mkHint = new QLabel(QStringLiteral("X in the player draws masks on the picture: drag to draw one, or to move or "
                                             "resize one; on a followed mask that sets its place at the frame on show. "
                                             "Delete removes the selected one."),
                              masks);
    mkHint->setWordWrap(true);
    mk->addWidget(mkHint);
    m_pTabs->addTab(masks, QStringLiteral("Masks"));
    // Tells the session which mask the user selected. FillMasks blocks this list's signals while
    // it sets the current row, so a refill does not send the selection back to the session.
    connect(m_pMasks, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
        if (item)
            m_session.SelectMask(item->data(kColMkChannel, Qt::UserRole).toInt());
    });
    connect(m_pMasks, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem*, int) { GoToMask(); });
    connect(mkGo, &QPushButton::clicked, this, [this] { GoToMask(); });
    connect(mkEdit, &QPushButton::clicked, this, [this] { EditMaskChosen(); });
    connect(mkRemove, &QPushButton::clicked, this, [this] { RemoveMaskChosen(); });
    // The session offers only a toggle, so it is called only when the box and the session
    // disagree. Afterwards the box is set again from the session, so it always shows the session's
    // real state.
    connect(m_pPreview, &QCheckBox::clicked, this, [this](bool bOn) {
        if (bOn != m_session.IsPreviewingMasks())
            m_session.TogglePreview();
        m_pPreview->setChecked(m_session.IsPreviewingMasks());
    });
    connect(m_pFollow, &QPushButton::clicked, this, [this] { FollowChosen(); });
    connect(m_pStopFollow, &QPushButton::clicked, this, [this] { m_session.StopFollow(); });

    connect(m_pSearch, &QPushButton::clicked, this, [this] { StartSearch(); });
    connect(m_pStop, &QPushButton::clicked, this, [this] { StopSearch(); });
    // Clears only the regions of the channel the player shows now.
    connect(clear, &QPushButton::clicked, this, [this] { m_session.ClearRegions(m_session.Host().CurrentChannel()); });
    connect(m_pEvents, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item, int) { m_session.GoToEvent(item->data(kColStart, Qt::UserRole).toInt()); });
    // The player's keys for the next and previous event work here too.
    auto* keyNext = new QShortcut(QKeySequence(Qt::Key_N), this);
    // Shift+N steps backwards, matching the player's keys and the Previous button.
    auto* keyPrevious = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_N), this);
    connect(keyNext, &QShortcut::activated, this, [this] { m_session.StepEvent(1); });
    connect(keyPrevious, &QShortcut::activated, this, [this] { m_session.StepEvent(-1); });
    connect(previous, &QPushButton::clicked, this, [this] { m_session.StepEvent(-1); });
    connect(next, &QPushButton::clicked, this, [this] { m_session.StepEvent(1); });
    connect(exportEach, &QPushButton::clicked, this, [this] { ExportChosen(false); });
    connect(exportOne, &QPushButton::clicked, this, [this] { ExportChosen(true); });
    connect(bookmark, &QPushButton::clicked, this, [this] { BookmarkEvent(); });
    connect(m_pBookmarks, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem*, int) { GoToBookmark(); });
    connect(go, &QPushButton::clicked, this, [this] { GoToBookmark(); });
    connect(edit, &QPushButton::clicked, this, [this] { EditBookmarkChosen(); });
    connect(del, &QPushButton::clicked, this, [this] { DeleteBookmarkChosen(); });
    connect(exportJson, &QPushButton::clicked, this, [this] { ExportBookmarks(); });
    connect(importJson, &QPushButton::clicked, this, [this] { ImportBookmarks(); });

    // The width of 760 is what the masks page's column widths are made to fit.
    resize(760, 520);
    // Every page is filled and the status line set before the window registers with the session.
    OnRegionsChanged();
    FillEvents();
    FillBookmarks();
    FillMasks();
    if (m_session.IsCacheReady())
        OnCacheReady(true, m_session.GetCacheNotice());
    else
        m_pStatus->setText(QStringLiteral("Reading the recording's block lists..."));
    // Registered only after every widget exists and every page has been filled.
    m_session.AddListener(this);
}

CFindDlg::~CFindDlg()
{
    // Takes the window out of the session's listeners, so the session keeps no pointer to the
    // destroyed window.
    m_session.RemoveListener(this);
}

void CFindDlg::ShowPage(int nPage)
{
    // Clamps the index to the pages that exist. The regions label is read again because the
    // player's current channel may have changed since it was last filled.
    m_pTabs->setCurrentIndex(std::clamp(nPage, 0, static_cast<int>(kMasksPage)));
    OnRegionsChanged();
    // Places the window beside the owner only when it is hidden, so a window the user has moved
    // keeps its place.
    if (!isVisible())
        PlaceBesideOwner(*this, m_pOwner);
    show();
    raise();
}

void CFindDlg::OnCacheReady(bool bReady, const std::string& notice)
{
    // While a search runs, its progress text owns the status line and the cache notice is not
    // shown.
    if (m_nSearch != 0)
        return;
    const QString text = QString::fromStdString(notice);
    // If the cache is not ready, the notice explains that searches read the recording. If it is
    // ready, the line is "Ready", with the notice appended when there is one.
    const QString line = !bReady ? QStringLiteral("Searches read the recording: ") + text
                                 : notice.empty() ? QStringLiteral("Ready") : QStringLiteral("Ready; ") + text;
    // A notice names files by their whole paths: the line keeps one row (its middle elided), the tip
    // has it all.
    m_pStatus->setText(m_pStatus->fontMetrics().elidedText(line, Qt::ElideMiddle, 520));
    m_pStatus->setToolTip(line);
}

void CFindDlg::OnRecordingChanged(bool bOpen)
{
    // The worker drops what a search of the previous recording would still have told.
    m_nSearch = 0;
    // Zeroing both counters makes every callback of an earlier search fail its comparison:
    // progress and results check m_nSearch, thumbnails check m_nShownSearch. Thumbnails that
    // FillEvents requests below carry 0 and still match.
    m_nShownSearch = 0;
    m_pSearch->setEnabled(true);
    m_pStop->setEnabled(false);
    m_pProgress->setValue(0);
    m_pStatus->setToolTip(QString());
    m_pStatus->setText(bOpen ? QStringLiteral("Reading the recording's block lists...") : QStringLiteral("No recording is open"));
    OnRegionsChanged();
    FillEvents();
    FillBookmarks();
    // Any follow of the previous recording is treated as over: Follow is enabled again, Stop is
    // disabled and the bar and text are cleared.
    m_pFollow->setEnabled(true);
    m_pStopFollow->setEnabled(false);
    m_pFollowProgress->setValue(0);
    m_pFollowStatus->clear();
    FillMasks();
}

void CFindDlg::OnRegionsChanged()
{
    const int c = m_session.Host().CurrentChannel();
    const auto& regions = m_session.GetRegions(c);
    // Shows the channel 1-based with two digits; for example, channel index 2 is shown as "C03".
    QString text = QStringLiteral("Regions of C%1: ").arg(c + 1, 2, 10, QLatin1Char('0'));
    if (regions.empty())
        text += QStringLiteral("the whole picture");
    else
        for (size_t i = 0; i < regions.size(); ++i)
            text += (i ? QStringLiteral(", ") : QString()) +
                    QStringLiteral("%1,%2 %3 x %4").arg(regions[i].x).arg(regions[i].y).arg(regions[i].w).arg(regions[i].h);
    text += QStringLiteral("  (Shift+drag on the picture draws one)");
    m_pRegions->setText(text);
}

void CFindDlg::OnCurrentEvent(int nEvent)
{
    // Rows are in start order while nEvent is an index in the found events, so the matching row is
    // found by search. If no row matches, the selection stays as it was.
    for (int i = 0; i < m_pEvents->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_pEvents->topLevelItem(i);
        if (item->data(kColStart, Qt::UserRole).toInt() == nEvent) {
            m_pEvents->setCurrentItem(item);
            m_pEvents->scrollToItem(item);
            return;
        }
    }
}

void CFindDlg::OnBookmarksChanged()
{
    FillBookmarks();
}

void CFindDlg::OnEventsChanged()
{
    FillEvents();
}

bool CFindDlg::StartSearch()
{
    // Choosing "All channels of the day" (index 1) asks for queries over every channel. Seconds
    // become microseconds rounded to the nearest: a gap of 2.0 gives 2,000,000 and 0.35 gives
    // 350,000.
    std::vector<MotionQuery> queries =
        m_session.MakeQueries(m_pChannels->currentIndex() == 1, m_pMinBlocks->value(),
                               static_cast<int64_t>(m_pGap->value() * 1e6 + 0.5),
                               static_cast<int64_t>(m_pMinLength->value() * 1e6 + 0.5));
    if (queries.empty()) {
        m_pStatus->setText(QStringLiteral("Pick a day and a channel first"));
        return false;
    }
    // A copy of the queries is kept so that OnSearchDone can give the session the queries together
    // with their result.
    m_queries = queries;
    m_pSearch->setEnabled(false);
    m_pStop->setEnabled(true);
    m_pProgress->setValue(0);
    m_pStatus->setText(QStringLiteral("Searching..."));
    // The worker returns the search's number, and both callbacks compare against it. Progress of
    // any other search is ignored; for example, a permille of 456 shows "45%".
    m_nSearch = m_session.Worker().Search(
        queries,
        [this](int nSearch, int nPermille) {
            if (nSearch != m_nSearch)
                return;
            m_pProgress->setValue(nPermille);
            m_pStatus->setText(QStringLiteral("Searching... %1%").arg(nPermille / 10));
        },
        [this](int nSearch, const MotionResult& result) { OnSearchDone(nSearch, result); });
    return true;
}

void CFindDlg::StopSearch()
{
    // Only asks the worker to stop. The buttons and the status line are reset when the search's
    // end arrives with bStopped set.
    m_session.Worker().StopSearch();
}

void CFindDlg::OnSearchDone(int nSearch, const MotionResult& result)
{
    if (nSearch != m_nSearch)
        return;  // a search stopped by a newer one
    m_nSearch = 0;
    // The new number is set before the session is told, so the event list and thumbnails that
    // follow belong to this search.
    m_nShownSearch = nSearch;
    m_pSearch->setEnabled(true);
    m_pStop->setEnabled(false);
    // A stopped search leaves the bar where it stood; a finished one fills it.
    m_pProgress->setValue(result.bStopped ? m_pProgress->value() : 1000);
    QString text = QStringLiteral("%1 event%2 in %3 frames").arg(result.events.size()).arg(result.events.size() == 1 ? "" : "s")
                       .arg(QLocale().toString(static_cast<qlonglong>(result.nFrames)));
    m_pStatus->setToolTip(QString());
    if (result.nDamaged > 0) {
        // The first damaged frame named, with why; the first ten in the tip.
        text += QStringLiteral("; %1 damaged frame%2 (no motion information)").arg(result.nDamaged).arg(result.nDamaged == 1 ? "" : "s");
        QStringList lines;
        // The tooltip lists up to the first ten damaged frames, one per line. The status line
        // names only the first of them.
        for (size_t k = 0; k < std::min<size_t>(result.damaged.size(), 10); ++k) {
            const MotionDamage& d = result.damaged[k];
            lines << QString::fromStdString(DescribeFrame(d.nIndex, d.tTime, d.why));
        }
        if (!lines.isEmpty())
            text += QStringLiteral(", the first: ") + lines.front();
        m_pStatus->setToolTip(lines.join(QLatin1Char('\n')));
    }
    if (result.bStopped)
        text = QStringLiteral("Stopped: ") + text + QStringLiteral(" so far");
    m_pStatus->setText(text);
    // Called last, after the counters and the status are set. The events list is refilled from the
    // session, not here.
    m_session.SearchDone(m_queries, result);  // the list is filled when the session tells of them
}

QString CFindDlg::StatusText() const
{
    return m_pStatus->text();
}

QString CFindDlg::StatusTip() const
{
    return m_pStatus->toolTip();
}

void CFindDlg::FillEvents()
{
    m_pEvents->clear();
    const std::vector<MotionEvent>& events = m_session.GetFoundEvents();
    // In time order over the channels, as a reviewer reads them; each row keeps its event's number.
    const std::vector<int> order = MotionEventsByStart(events);
    QList<QTreeWidgetItem*> rows;
    for (int i : order) {
        const MotionEvent& e = events[static_cast<size_t>(i)];
        auto* item = new QTreeWidgetItem();
        item->setText(kColStart, Micros(m_session.ShownClock().CorrectedMicros(e.tStart)));
        item->setData(kColStart, Qt::UserRole, i);
        item->setText(kColChannel, QStringLiteral("C%1").arg(e.nChannel + 1, 2, 10, QLatin1Char('0')));
        item->setText(kColLength, Length(e.tEnd - e.tStart));
        item->setText(kColPeak, QString::number(e.nPeakBlocks));
        item->setText(kColFrames, QString::number(e.nFrames));
        rows << item;
    }
    m_pEvents->addTopLevelItems(rows);
    // The pictures, each made on the worker's thumbnail thread and set when it comes.
    const int nSearch = m_nShownSearch;
    // Thumbnails are requested for the first kListThumbnails rows only; rows after that stay
    // without a picture.
    for (int r = 0; r < std::min<int>(rows.size(), kListThumbnails); ++r) {
        const int i = order[static_cast<size_t>(r)];
        const MotionEvent& e = events[static_cast<size_t>(i)];
        m_session.Worker().RequestThumbnail(
            e.nChannel, e.tStart,
            [this, nSearch, r, i](int, int64_t, const Thumbnail& thumb, const std::string& why) {
                // The thumbnail is dropped if the list has since been filled by another search, if
                // the row no longer exists, or if the row now holds a different event.
                if (nSearch != m_nShownSearch || r >= m_pEvents->topLevelItemCount())
                    return;
                QTreeWidgetItem* item = m_pEvents->topLevelItem(r);
                if (item->data(kColStart, Qt::UserRole).toInt() != i)
                    return;
                // On failure or an empty image, the row gets the reason as its tooltip instead of
                // an icon.
                if (!why.empty() || thumb.nWidth == 0) {
                    item->setToolTip(kColPicture, QString::fromStdString(why));
                    return;
                }
                const QImage img = ThumbnailImage(thumb);
                // Every row's picture as large (channels of smaller pictures give smaller thumbnails).
                item->setIcon(kColPicture, QIcon(QPixmap::fromImage(img.scaled(m_pEvents->iconSize(), Qt::KeepAspectRatio,
                                                                                Qt::SmoothTransformation))));
            },
            false);
    }
}

std::vector<MotionEvent> CFindDlg::ChosenEvents() const
{
    const std::vector<MotionEvent>& events = m_session.GetFoundEvents();
    std::vector<int> chosen;
    for (QTreeWidgetItem* item : m_pEvents->selectedItems())
        chosen.push_back(item->data(kColStart, Qt::UserRole).toInt());
    // With no selection, every found event is used, in the session's own order.
    if (chosen.empty())
        return events;
    // In the order the search gives them (channel by channel, in time), as MotionClips takes them.
    std::sort(chosen.begin(), chosen.end());
    std::vector<MotionEvent> out;
    for (int i : chosen)
        if (i >= 0 && static_cast<size_t>(i) < events.size())
            out.push_back(events[static_cast<size_t>(i)]);
    return out;
}

void CFindDlg::ExportChosen(bool bOneFile)
{
    const std::vector<MotionEvent> events = ChosenEvents();
    if (events.empty()) {
        QMessageBox::information(this, windowTitle(), QStringLiteral("Search first: there are no events to export."));
        return;
    }
    // If m_chooseFolder is set, it replaces the folder dialog.
    const QString folder = m_chooseFolder ? m_chooseFolder(this)
                                          : QFileDialog::getExistingDirectory(this, QStringLiteral("Export the events into"));
    if (folder.isEmpty())
        return;
    static constexpr ExportFormat kFormats[] = {ExportFormat::Avi, ExportFormat::Mp4, ExportFormat::Native};
    // Exporting into one file always uses MP4 whatever the combo says. Otherwise the combo index
    // is clamped into kFormats.
    const ExportFormat format = bOneFile ? ExportFormat::Mp4 : kFormats[std::clamp(m_pFormat->currentIndex(), 0, 2)];
    // For example, Around = 3 gives 3,000,000 µs of margin. The folder's path is passed in the
    // local file-name encoding.
    m_session.Host().ExportEvents(events, static_cast<int64_t>(m_pAround->value()) * 1'000'000, format, bOneFile,
                                  QFile::encodeName(folder).toStdString());
}

void CFindDlg::BookmarkEvent()
{
    const std::vector<MotionEvent> events = ChosenEvents();
    // An explicit selection is required here, because with none ChosenEvents would return every
    // event.
    if (events.empty() || m_pEvents->selectedItems().isEmpty()) {
        QMessageBox::information(this, windowTitle(), QStringLiteral("Select an event to bookmark."));
        return;
    }
    // ChosenEvents sorts by index, so this is the selected event that comes first in the search's
    // order, which need not be the top selected row of the list.
    const MotionEvent& e = events.front();
    Bookmark b;
    b.tStart = e.tStart;
    b.tEnd = e.tEnd;
    // Marks only the event's own channel; for example, channel index 2 gives 0b100.
    b.dwChannels = 1u << e.nChannel;
    b.title = "motion";
    b.tags = {"motion"};
    // The user can change the suggested title, tag and times. If the user cancels, nothing is
    // added.
    if (!m_session.Host().AskBookmark(this, b, "Bookmark the event"))
        return;
    m_session.Bookmarks().Add(b);
    m_session.SaveBookmarks();
}

void CFindDlg::FillBookmarks()
{
    m_pBookmarks->clear();
    // Rows follow the order of the session's list. Start and end are shown on the corrected clock.
    for (const Bookmark& b : m_session.Bookmarks().List()) {
        auto* item = new QTreeWidgetItem(m_pBookmarks);
        item->setText(kColBmStart, Micros(m_session.ShownClock().CorrectedMicros(b.tStart)));
        item->setData(kColBmStart, Qt::UserRole, b.nId);
        item->setText(kColBmEnd, Micros(m_session.ShownClock().CorrectedMicros(b.tEnd)));
        item->setText(kColBmChannels, ChannelList(b.dwChannels));
        item->setText(kColBmTitle, QString::fromStdString(b.title));
        QStringList tags;
        for (const std::string& t : b.tags)
            tags << QString::fromStdString(t);
        item->setText(kColBmTags, tags.join(QStringLiteral(", ")));
        // Line breaks in the note become spaces so that each bookmark stays on one row.
        item->setText(kColBmNote, QString::fromStdString(b.note).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    }
}

int CFindDlg::ChosenBookmark() const
{
    const QTreeWidgetItem* item = m_pBookmarks->currentItem();
    // Returns 0 when no row is current.
    return item ? item->data(kColBmStart, Qt::UserRole).toInt() : 0;
}

void CFindDlg::GoToBookmark()
{
    if (const Bookmark* b = m_session.Bookmarks().Find(ChosenBookmark()))
        m_session.GoToBookmark(*b);
}

void CFindDlg::EditBookmarkChosen()
{
    const Bookmark* b = m_session.Bookmarks().Find(ChosenBookmark());
    if (!b)
        return;
    // The editor works on a copy. The bookmarks are saved only if the user accepted and the update
    // succeeded.
    Bookmark edited = *b;
    if (m_session.Host().AskBookmark(this, edited, "Edit bookmark") && m_session.Bookmarks().Update(edited))
        m_session.SaveBookmarks();
}

void CFindDlg::DeleteBookmarkChosen()
{
    const int nId = ChosenBookmark();
    // An id of 0 means no row is chosen, and nothing is removed.
    if (nId != 0 && m_session.Bookmarks().Remove(nId))
        m_session.SaveBookmarks();
}

void CFindDlg::ExportBookmarks()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export the bookmarks"), QString(),
                                                      QStringLiteral("JSON (*.json)"));
    if (path.isEmpty())
        return;
    // The JSON is made against the open recording, so without one nothing is written.
    if (!m_session.Recording())
        return;
    const std::string text = m_session.Bookmarks().ExportJson(*m_session.Recording());
    std::string why;
    if (!WriteFileWhole(QFile::encodeName(path).toStdString(), {{text.data(), text.size()}}, why))
        QMessageBox::critical(this, windowTitle(), QStringLiteral("The bookmarks cannot be written: ") + QString::fromStdString(why));
}

void CFindDlg::ImportBookmarks()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Import bookmarks"), QString(),
                                                      QStringLiteral("JSON (*.json)"));
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QMessageBox::critical(this, windowTitle(), QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString());
        return;
    }
    std::string why;
    // The whole file is passed to ImportJson. If it fails, the reason is shown and nothing is
    // saved.
    if (!m_session.Bookmarks().ImportJson(file.readAll().toStdString(), &why)) {
        QMessageBox::critical(this, windowTitle(), QStringLiteral("Not imported: ") + path + QStringLiteral(": ") +
                                                       QString::fromStdString(why));
        return;
    }
    m_session.SaveBookmarks();
}

void CFindDlg::OnMasksChanged()
{
    FillMasks();
}

void CFindDlg::OnFollowProgress(int, int nPermille, bool bEnded)
{
    m_pFollowProgress->setValue(nPermille);
    // The buttons swap on bEnded: Follow is enabled only once the follow has ended, and Stop only
    // while it runs.
    m_pFollow->setEnabled(bEnded);
    m_pStopFollow->setEnabled(!bEnded);
    QString status = QString::fromStdString(m_session.GetFollowStatus());
    if (!status.isEmpty())
        status[0] = status[0].toUpper();  // the session's words begin a sentence here
    // While following, the line shows a percentage. At the end it shows the session's own status,
    // with its first letter capitalised.
    m_pFollowStatus->setText(bEnded ? status : QStringLiteral("Following... %1%").arg(nPermille / 10));
    // The masks are refilled so that the row of the mask being followed shows its current
    // percentage.
    FillMasks();
}

void CFindDlg::FillMasks()
{
    // Filling selects the session's selected mask: the list's own selection signal must not answer it.
    const QSignalBlocker block(m_pMasks);
    m_pMasks->clear();
    const RecorderClock clock = m_session.ShownClock();
    // A mask stores recorded whole seconds. Each is converted to microseconds, corrected to the
    // shown clock, and floored to the second.
    const auto shown = [&](int64_t tSecond) {
        return QString::fromStdString(platform::FormatLocal(platform::FloorSeconds(clock.CorrectedMicros(tSecond * 1'000'000))));
    };
    for (const KeptMask& k : m_session.Masks().List()) {
        const RedactionMask& m = k.mask;
        auto* item = new QTreeWidgetItem(m_pMasks);
        item->setText(kColMkChannel, QStringLiteral("C%1").arg(m.nChannel + 1, 2, 10, QLatin1Char('0')));
        item->setData(kColMkChannel, Qt::UserRole, k.nId);
        // A fixed mask shows its rectangle. A mask with a path shows the size of the path's first
        // key, because its place changes.
        item->setText(kColMkRect, m.path.empty() ? QStringLiteral("%1,%2 %3 x %4").arg(m.rect.x).arg(m.rect.y).arg(m.rect.w).arg(m.rect.h)
                                                 : QStringLiteral("moves (%1 x %2)").arg(m.path.front().rect.w).arg(m.path.front().rect.h));
        item->setText(kColMkFrom, shown(m.tFrom));
        item->setText(kColMkTo, shown(m.tTo));
        item->setText(kColMkFill, m.fill == MaskFill::Black ? QStringLiteral("black") : QStringLiteral("pixelate %1").arg(m.nBlock));
        item->setText(kColMkHides, m.bOutside ? QStringLiteral("everything but it") : QStringLiteral("the rectangle"));
        QString follow;
        // The mask being followed shows a percentage, a fixed mask shows "-", and a mask with a
        // path shows how many keys it has and whether they were followed. Keys set by hand are
        // counted after that.
        if (m_session.FollowingMask() == k.nId)
            follow = QStringLiteral("following %1%").arg(m_session.GetFollowPermille() / 10);
        else if (m.path.empty())
            follow = QStringLiteral("-");
        else
            follow = QStringLiteral("%1 %2 key%3").arg(k.bFollowed ? QStringLiteral("followed,") : QStringLiteral("path,"))
                         .arg(m.path.size()).arg(m.path.size() == 1 ? "" : "s");
        if (k.nHandKeys > 0)
            follow += QStringLiteral(", %1 by hand").arg(k.nHandKeys);
        item->setText(kColMkFollow, follow);
        // The session's selected mask becomes the current row. The QSignalBlocker keeps this from
        // being sent back through SelectMask.
        if (k.nId == m_session.GetSelectedMask())
            m_pMasks->setCurrentItem(item);
    }
    m_pPreview->setChecked(m_session.IsPreviewingMasks());
    // Preview is disabled when there are no masks, but the box still shows the session's preview
    // state.
    m_pPreview->setEnabled(!m_session.Masks().List().empty());
}

int CFindDlg::ChosenMask() const
{
    const QTreeWidgetItem* item = m_pMasks->currentItem();
    return item ? item->data(kColMkChannel, Qt::UserRole).toInt() : 0;
}

void CFindDlg::GoToMask()
{
    if (const KeptMask* k = m_session.Masks().Find(ChosenMask()))
        m_session.Host().GoToTime(k->mask.nChannel, k->mask.tFrom * 1'000'000);
}

void CFindDlg::EditMaskChosen()
{
    const KeptMask* k = m_session.Masks().Find(ChosenMask());
    if (!k)
        return;
    KeptMask edited = *k;
    // If m_editMask is set, it replaces the built-in editor. The session decides whether the
    // edited copy is accepted, and its reason for refusing is shown.
    const bool bEdited = m_editMask ? m_editMask(this, edited) : EditMask(this, edited, m_session.ShownClock());
    std::string why;
    if (bEdited && !m_session.UpdateMask(edited, &why))
        QMessageBox::warning(this, windowTitle(), QStringLiteral("The mask is not changed: ") + QString::fromStdString(why));
}

void CFindDlg::RemoveMaskChosen()
{
    if (const int nId = ChosenMask(); nId != 0)
        m_session.RemoveMask(nId);
}

bool CFindDlg::FollowChosen()
{
    std::string why;
    const int nId = ChosenMask();
    // With no mask selected, the reason is set here; otherwise it comes from the session. Both end
    // in the follow status line.
    if (nId == 0)
        why = "select a mask to follow";
    else if (m_session.FollowMask(nId, &why))
        return true;
    m_pFollowStatus->setText(QStringLiteral("Not followed: ") + QString::fromStdString(why));
    return false;
}

bool EditMask(QWidget* pParent, KeptMask& k, const RecorderClock& clock)
{
    RedactionMask& m = k.mask;
    QDialog dlg(pParent);
    dlg.setWindowTitle(QStringLiteral("Edit mask"));
    auto* form = new QFormLayout(&dlg);
    auto* channel = new QSpinBox(&dlg);
    channel->setRange(1, 16);
    channel->setValue(m.nChannel + 1);
    auto* rectRow = new QHBoxLayout();
    QSpinBox* rect[4];
    const int values[4] = {m.rect.x, m.rect.y, m.rect.w, m.rect.h};
    const char* names[4] = {"x ", "y ", "width ", "height "};
    for (int i = 0; i < 4; ++i) {
        rect[i] = new QSpinBox(&dlg);
        // x and y start at 0, width and height at 1, and all stop at 4096.
        rect[i]->setRange(i < 2 ? 0 : 1, 4096);
        rect[i]->setValue(values[i]);
        rect[i]->setPrefix(QString::fromLatin1(names[i]));
        // For a mask that has a path, the rectangle comes from the path and cannot be edited
        // unless the path is forgotten.
        rect[i]->setEnabled(m.path.empty());
        rectRow->addWidget(rect[i]);
    }
    // The times on the clock the player shows, to the second; the mask keeps recorded seconds.
    const int64_t tFromShown = clock.CorrectedMicros(m.tFrom * 1'000'000), tToShown = clock.CorrectedMicros(m.tTo * 1'000'000);
    auto* from = new QDateTimeEdit(ToDateTime(tFromShown), &dlg);
    auto* to = new QDateTimeEdit(ToDateTime(tToShown), &dlg);
    for (QDateTimeEdit* e : {from, to})
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    auto* fill = new QComboBox(&dlg);
    fill->addItem(QStringLiteral("Black"));
    fill->addItem(QStringLiteral("Pixelate"));
    fill->setCurrentIndex(m.fill == MaskFill::Black ? 0 : 1);
    auto* block = new QSpinBox(&dlg);
    block->setRange(kMaskMinBlock, kMaskMaxBlock);
    // The value is clamped so that a stored block size outside the range still opens within it.
    block->setValue(std::clamp(m.nBlock, kMaskMinBlock, kMaskMaxBlock));
    block->setSuffix(QStringLiteral(" pixel blocks"));
    block->setEnabled(m.fill == MaskFill::Pixelate);
    // The block size can be edited only while "Pixelate" is chosen.
    QObject::connect(fill, &QComboBox::currentIndexChanged, block, [block](int i) { block->setEnabled(i == 1); });
    auto* hides = new QComboBox(&dlg);
    hides->addItem(QStringLiteral("The rectangle"));
    hides->addItem(QStringLiteral("Everything but the rectangle"));
    hides->setCurrentIndex(m.bOutside ? 1 : 0);
    form->addRow(QStringLiteral("Channel"), channel);
    form->addRow(QStringLiteral("Rectangle"), rectRow);
    QCheckBox* forget = nullptr;
    if (!m.path.empty()) {
        forget = new QCheckBox(QStringLiteral("Forget the path (%1 keys): the rectangle stays where it starts").arg(m.path.size()), &dlg);
        // Ticking "forget" enables the rectangle's spin boxes, and unticking it disables them
        // again.
        QObject::connect(forget, &QCheckBox::toggled, &dlg, [&rect](bool bOn) {
            for (QSpinBox* r : rect)
                r->setEnabled(bOn);
        });
        form->addRow(QString(), forget);
    }
    form->addRow(QStringLiteral("From"), from);
    form->addRow(QStringLiteral("To"), to);
    form->addRow(QStringLiteral("Fill"), fill);
    form->addRow(QStringLiteral("Pixelate"), block);
    form->addRow(QStringLiteral("Hides"), hides);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    form->addRow(buttons);
    // A time whose shown second is unchanged keeps its recorded second exactly. Only a changed
    // second is converted back to the recorded clock and floored, so opening and accepting the
    // editor moves nothing.
    const auto seconds = [&](const QDateTimeEdit* e, int64_t was, int64_t wasShown) {
        const int64_t ms = e->dateTime().toMSecsSinceEpoch();
        return ms / 1000 == ToDateTime(wasShown).toMSecsSinceEpoch() / 1000 ? was
                                                                             : platform::FloorSeconds(clock.RecordedMicros(ms * 1000));
    };
    RedactionMask edited;
    const auto take = [&] {
        edited = m;
        edited.nChannel = channel->value() - 1;
        // When the path is forgotten, it is cleared. The check below then takes the rectangle from
        // the spin boxes.
        if (forget && forget->isChecked()) {
            edited.rect = edited.path.front().rect;
            edited.path.clear();
        }
        // A mask that keeps its path keeps its stored rectangle, because the spin boxes are
        // ignored for it.
        if (edited.path.empty())
            edited.rect = PixelRect{rect[0]->value(), rect[1]->value(), rect[2]->value(), rect[3]->value()};
        edited.tFrom = seconds(from, m.tFrom, tFromShown);
        edited.tTo = seconds(to, m.tTo, tToShown);
        edited.fill = fill->currentIndex() == 0 ? MaskFill::Black : MaskFill::Pixelate;
        edited.nBlock = block->value();
        edited.bOutside = hides->currentIndex() == 1;
    };
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    // If CheckMask gives a reason, the dialog stays open with a warning and the mask is not
    // changed.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, [&] {
        take();
        if (const std::string why = CheckMask(edited); !why.empty()) {
            QMessageBox::warning(&dlg, dlg.windowTitle(), QString::fromStdString(why));
            return;
        }
        dlg.accept();
    });
    if (dlg.exec() != QDialog::Accepted)
        return false;
    // Forgetting the path also clears the follow flag and the count of keys set by hand. The mask
    // is changed only after acceptance.
    if (forget && forget->isChecked()) {
        k.bFollowed = false;
        k.nHandKeys = 0;
    }
    m = edited;
    return true;
}

QImage ThumbnailImage(const Thumbnail& thumb)
{
    // Reads packed BGR rows of width × 3 bytes. copy() gives the image its own pixels, so it does
    // not depend on thumb's buffer afterwards.
    return QImage(thumb.bgr.data(), thumb.nWidth, thumb.nHeight, thumb.nWidth * 3, QImage::Format_BGR888).copy();
}

bool EditBookmark(QWidget* pParent, Bookmark& b, const QString& strCaption, const RecorderClock& clock)
{
    // The editor shows and takes the times of the clock the player shows; the bookmark keeps recorded ones.
    const int64_t tStartShown = clock.CorrectedMicros(b.tStart), tEndShown = clock.CorrectedMicros(b.tEnd);
    QDialog dlg(pParent);
    dlg.setWindowTitle(strCaption);
    auto* form = new QFormLayout(&dlg);
    auto* title = new QLineEdit(QString::fromStdString(b.title), &dlg);
    auto* start = new QDateTimeEdit(ToDateTime(tStartShown), &dlg);
    auto* end = new QDateTimeEdit(ToDateTime(tEndShown), &dlg);
    for (QDateTimeEdit* e : {start, end})
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // A channel mask of 0 leaves the field empty, with the placeholder "all", and an empty field
    // parses back to 0.
    auto* channels = new QLineEdit(b.dwChannels ? ChannelList(b.dwChannels) : QString(), &dlg);
    channels->setPlaceholderText(QStringLiteral("all"));
    QStringList tagList;
    for (const std::string& t : b.tags)
        tagList << QString::fromStdString(t);
    auto* tags = new QLineEdit(tagList.join(QStringLiteral(", ")), &dlg);
    auto* note = new QPlainTextEdit(QString::fromStdString(b.note), &dlg);
    note->setMaximumHeight(90);
    form->addRow(QStringLiteral("Title"), title);
    form->addRow(QStringLiteral("Start"), start);
    form->addRow(QStringLiteral("End"), end);
    form->addRow(QStringLiteral("Channels"), channels);
    form->addRow(QStringLiteral("Tags"), tags);
    form->addRow(QStringLiteral("Note"), note);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    // OK is refused, and the dialog stays open, when a channel is not a number from 1 to 16 or
    // when the end comes before the start.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, [&] {
        uint32_t dwChannels = 0;
        if (!ParseChannels(channels->text(), dwChannels)) {
            QMessageBox::warning(&dlg, strCaption, QStringLiteral("Channels are numbers from 1 to 16, such as 1, 3."));
            return;
        }
        if (end->dateTime() < start->dateTime()) {
            QMessageBox::warning(&dlg, strCaption, QStringLiteral("The end comes before the start."));
            return;
        }
        dlg.accept();
    });
    title->setFocus();
    if (dlg.exec() != QDialog::Accepted)
        return false;
    // The editor shows milliseconds: an instant left as it was keeps its microseconds.
    const auto micros = [&](const QDateTimeEdit* e, int64_t was, int64_t wasShown) {
        const int64_t ms = e->dateTime().toMSecsSinceEpoch();
        return ms == ToDateTime(wasShown).toMSecsSinceEpoch() ? was : clock.RecordedMicros(ms * 1000);
    };
    b.title = title->text().toStdString();
    b.tStart = micros(start, b.tStart, tStartShown);
    b.tEnd = micros(end, b.tEnd, tEndShown);
    // The text was already checked on OK, so this parse succeeds.
    ParseChannels(channels->text(), b.dwChannels);
    b.tags.clear();
    // Tags are separated by commas and trimmed, and blank ones are dropped; for example, "a, ,b "
    // gives {"a", "b"}.
    for (const QString& t : tags->text().split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!t.trimmed().isEmpty())
            b.tags.push_back(t.trimmed().toStdString());
    b.note = note->toPlainText().toStdString();
    return true;
}
