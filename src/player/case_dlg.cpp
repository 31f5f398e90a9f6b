/*
 * A tool window over one open case. Four tabs list its recorders (each with its recordings), its
 * notes, its exports and its audit log; Refresh reads them from the CCase and the Fill methods
 * redraw them. Edits go through the case and then Changed, which rereads the case and tells the
 * player when recorders moved. Hashing and reports run on their own threads, each opening its own
 * CCase from m_locator; they, and export verification, post results back as a std::function
 * carried by WM_CASE_RESULT. Run, verification and generation counters let late results be
 * dropped.
 */
#include "player/case_dlg.h"

#include "manifest/signing.h"
#include "report/case_package.h"
#include "report/report_pdf.h"
#include "app/texts.h"
#include "platform/settings.h"
#include "player/window_place.h"

#include "store/recorder_clock.h"
#include "store/recorder_groups.h"

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace {

// Both roles are stored on column 0; recorders-tree rows use both, export rows only kIdRole.
constexpr int kIdRole = Qt::UserRole;        // the row's id in the case
constexpr int kKindRole = Qt::UserRole + 1;  // 1: a recorder, 2: a recording

QString Q(const std::string& s) { return QString::fromStdString(s); }

// "2024-05-14T09:00:12.345Z" as the user reads it: "2024-05-14 09:00:12 UTC".
QString UtcText(const std::string& t)
{
    QString s = Q(t);
    // Only strings of 19 or more characters are cut: the date (first 10), a space in place of the
    // 'T', and the time from index 11 (8 characters). Fractions and the zone letter are dropped;
    // shorter strings are shown as stored.
    if (s.size() >= 19)
        s = s.left(10) + QLatin1Char(' ') + s.mid(11, 8) + QStringLiteral(" UTC");
    return s;
}

// An empty hash marks a recording still waiting for hashing. Otherwise the first 16 hex digits
// stand for the whole value, which FillRecorders puts in the tooltip.
QString HashText(const std::string& hex) { return hex.empty() ? QStringLiteral("not hashed yet") : Q(hex.substr(0, 16)) + QStringLiteral("…"); }

// Flat lists by default; the recorders tree turns root decoration back on because its recordings
// hang under recorder rows.
QTreeWidget* MakeTree(const QStringList& headers)
{
    auto* p = new QTreeWidget;
    p->setHeaderLabels(headers);
    p->setRootIsDecorated(false);
    p->setUniformRowHeights(true);
    p->setAlternatingRowColors(true);
    p->header()->setStretchLastSection(true);
    return p;
}

}  // namespace

// Starts with no case: SetCase(nullptr) empties every list and shows "No case is open." until a
// case is given.
CCaseDlg::CCaseDlg(QWidget* pOwner) : CMsgWindow<QDialog>(pOwner, Qt::Tool)
{
    setWindowTitle(QStringLiteral("Case"));
    BuildPages();
    resize(760, 440);
    SetCase(nullptr);
}

// Runs, on this window's thread, the closures that Post packed into WM_CASE_RESULT. The unique_ptr
// owns the heap std::function, so it is deleted after it runs, and also when it is empty.
LRESULT CCaseDlg::OnMessage(UINT msg, WPARAM, LPARAM lParam)
{
    if (msg == WM_CASE_RESULT) {
        const std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lParam));
        if (fn && *fn)
            (*fn)();
    }
    return 0;
}

void CCaseDlg::Post(std::function<void()> fn)
{
    // The closure travels as a raw pointer in lParam. If posting fails nobody will receive it, so
    // it is deleted here and its work is lost.
    auto* pFn = new std::function<void()>(std::move(fn));
    if (!PostMessage(this, WM_CASE_RESULT, 0, reinterpret_cast<LPARAM>(pFn)))
        delete pFn;
}

// The thread lambdas capture this, so both threads are joined before the members go. Hashing is
// asked to stop first; the report is simply waited for.
CCaseDlg::~CCaseDlg()
{
    m_bStopHashing = true;
    if (m_hashThread.joinable())
        m_hashThread.join();
    // A report has no stop between its steps worth the wait of a half-written package: it ends first.
    if (m_reportThread.joinable())
        m_reportThread.join();
}

void CCaseDlg::BuildPages()
{
    auto* pLayout = new QVBoxLayout(this);
    m_pTabs = new QTabWidget(this);
    pLayout->addWidget(m_pTabs);

    // Wraps a tree and its button row into one tab page, with the buttons pushed left by the
    // stretch. Tab indices follow the calls below: Recorders 0, Notes 1, Exports 2, Audit 3.
    // AddNote and ShowPage rely on this order.
    const auto page = [&](QTreeWidget* pTree, std::initializer_list<QPushButton*> buttons, const QString& title) {
        auto* pPage = new QWidget;
        auto* pBox = new QVBoxLayout(pPage);
        pBox->addWidget(pTree);
        auto* pRow = new QHBoxLayout;
        for (QPushButton* b : buttons)
            pRow->addWidget(b);
        pRow->addStretch();
        pBox->addLayout(pRow);
        m_pTabs->addTab(pPage, title);
    };

    m_pRecorders = MakeTree({QStringLiteral("Recorder / file"), QStringLiteral("Clock / pairing"),
                             QStringLiteral("State"), QStringLiteral("SHA-256 (data)"), QStringLiteral("Identifier")});
    // Recordings hang under their recorder here, so the expand arrows are turned back on.
    m_pRecorders->setRootIsDecorated(true);
    m_pRename = new QPushButton(QStringLiteral("&Rename..."));
    m_pMerge = new QPushButton(QStringLiteral("&Merge into..."));
    m_pSplit = new QPushButton(QStringLiteral("&Own recorder"));
    m_pSplit->setToolTip(QStringLiteral("Take the selected recording out of its recorder into a new one"));
    m_pAdd = new QPushButton(QStringLiteral("A&dd recordings..."));
    page(m_pRecorders, {m_pRename, m_pMerge, m_pSplit, m_pAdd}, QStringLiteral("Recorders"));

    m_pNotes = MakeTree({QStringLiteral("Written"), QStringLiteral("Note")});
    m_pAddNote = new QPushButton(QStringLiteral("&Add note..."));
    page(m_pNotes, {m_pAddNote}, QStringLiteral("Notes"));

    m_pExports = MakeTree({QStringLiteral("Made"), QStringLiteral("Output"), QStringLiteral("Verification"),
                           QStringLiteral("Manifest")});
    m_pVerifyExport = new QPushButton(QStringLiteral("&Verify"));
    page(m_pExports, {m_pVerifyExport}, QStringLiteral("Exports"));

    m_pAudit = MakeTree({QStringLiteral("#"), QStringLiteral("Time"), QStringLiteral("User"), QStringLiteral("Action"),
                         QStringLiteral("Details")});
    m_pVerifyAudit = new QPushButton(QStringLiteral("Verify &log"));
    page(m_pAudit, {m_pVerifyAudit}, QStringLiteral("Audit"));

    auto* pBottom = new QHBoxLayout;
    m_pStatus = new QLabel;
    m_pStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* pRefresh = new QPushButton(QStringLiteral("Refresh (F5)"));
    m_pProgress = new QProgressBar;
    // Values are permille (0..1000), as computed by the hashing and report callbacks. The format
    // text is switched between hashing, report and package.
    m_pProgress->setRange(0, 1000);
    m_pProgress->setFormat(QStringLiteral("hashing %p%"));
    m_pProgress->setMaximumWidth(180);
    // The bar and the Stop button stay hidden until StartHashing or MakeReport shows them.
    m_pProgress->hide();
    m_pStopHashing = new QPushButton(QStringLiteral("Stop"));
    m_pStopHashing->setToolTip(QStringLiteral("Stop hashing: what was hashed is kept, the rest is hashed next time"));
    m_pStopHashing->hide();
    m_pReport = new QPushButton(QStringLiteral("Re&port..."));
    m_pReport->setToolTip(QStringLiteral("Write the case report (HTML and PDF) into a folder"));
    m_pPackage = new QPushButton(QStringLiteral("Pac&kage..."));
    m_pPackage->setToolTip(QStringLiteral("Make a new folder the package to hand over: exports, manifests, report, "
                                          "audit log, public key and SHA256SUMS, signed"));
    pBottom->addWidget(m_pStatus, 1);
    pBottom->addWidget(m_pProgress);
    pBottom->addWidget(m_pStopHashing);
    pBottom->addWidget(m_pReport);
    pBottom->addWidget(m_pPackage);
    pBottom->addWidget(pRefresh);
    pLayout->addLayout(pBottom);

    connect(pRefresh, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(m_pRename, &QPushButton::clicked, this, [this] { OnRename(); });
    connect(m_pMerge, &QPushButton::clicked, this, [this] { OnMerge(); });
    connect(m_pSplit, &QPushButton::clicked, this, [this] { OnSplit(); });
    connect(m_pAddNote, &QPushButton::clicked, this, [this] { OnAddNote(); });
    connect(m_pAdd, &QPushButton::clicked, this, [this] { OnAddRecordings(); });
    connect(m_pStopHashing, &QPushButton::clicked, this, [this] { StopHashing(); });
    connect(m_pVerifyExport, &QPushButton::clicked, this, [this] { OnVerifyExport(); });
    connect(m_pVerifyAudit, &QPushButton::clicked, this, [this] { VerifyAudit(); });
    connect(m_pReport, &QPushButton::clicked, this, [this] { OnReport(false); });
    connect(m_pPackage, &QPushButton::clicked, this, [this] { OnReport(true); });
    // Selection changes decide which edit and verify buttons apply.
    connect(m_pRecorders, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });
    connect(m_pExports, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });
}

// Background threads open their own CCase from the locator; an empty locator falls back to the
// case name. Passing nullptr, or a different case, stops hashing. It also bumps m_nCaseGeneration
// so results posted for the old case are not stored, and drops queued verifications. Setting the
// same case again keeps all three.
void CCaseDlg::SetCase(CCase* pCase, const std::string& locator)
{
    // With no case the locator is empty, and StartHashing and MakeReport treat that as "no case".
    m_locator = pCase ? (locator.empty() ? pCase->GetName() : locator) : std::string();
    if (pCase != m_pCase || !pCase) {
        StopHashing();  // of the case that goes
        ++m_nCaseGeneration;
        m_verifyQueue.clear();  // asked for in the case that goes
    }
    m_pCase = pCase;
    // The cached lists are emptied before rereading. This also makes the first Refresh after a new
    // case see an empty "before" list, so it does not tell the player.
    m_recorders.clear();
    m_recordings.clear();
    m_notes.clear();
    m_exports.clear();
    m_audit.clear();
    // A verification under way goes on; its result is kept only in the case it was started on.
    if (m_pCase) {
        Refresh();
    } else {
        FillRecorders();
        FillNotes();
        FillExports();
        FillAudit();
        SetStatus(QStringLiteral("No case is open."));
    }
}

void CCaseDlg::ShowPage(int nPage)
{
    // An out-of-range page is clamped: 7 with four tabs shows Audit (3), and -1 shows Recorders
    // (0).
    m_pTabs->setCurrentIndex(std::clamp(nPage, 0, m_pTabs->count() - 1));
    // The window is placed beside its owner only when it first appears, so a window the user has
    // moved stays put.
    if (!isVisible())
        PlaceBesideOwner(*this, parentWidget());
    show();
    raise();
    activateWindow();
}

// Reads info, recorders, recordings, notes, exports and audit in that order and stops at the first
// failure. All four lists are redrawn either way: lists after the failing read keep what they held
// before. The status line shows either the reason or the counts.
bool CCaseDlg::Refresh(std::string* pWhy, bool bTell)
{
    if (!m_pCase) {
        if (pWhy)
            *pWhy = "no case is open";
        return false;
    }
    // Copies of the lists before this read, used below to see whether someone else changed them.
    const std::vector<CaseRecorder> before = m_recorders;
    const std::vector<CaseRecording> beforeFiles = m_recordings;
    CaseInfo info;
    CaseResult r = m_pCase->GetInfo(info);
    if (r)
        r = m_pCase->GetRecorders(m_recorders);
    if (r)
        r = m_pCase->GetRecordings(m_recordings);
    if (r)
        r = m_pCase->GetNotes(m_notes);
    if (r)
        r = m_pCase->GetExports(m_exports);
    if (r)
        r = m_pCase->GetAudit(m_audit);
    FillRecorders();
    FillNotes();
    FillExports();
    FillAudit();
    if (!r) {
        SetStatus(Q(r.why));
        if (pWhy)
            *pWhy = r.why;
        return false;
    }
    // The title prefers the case's own title and falls back to its name.
    setWindowTitle(QStringLiteral("Case: ") + Q(info.title.empty() ? m_pCase->GetName() : info.title));
    SetStatus(Q(m_pCase->GetName()) + (m_pCase->IsReadOnly() ? QStringLiteral(" (read-only)") : QString()) +
              QStringLiteral(": %1 recorders, %2 recordings, %3 audit entries")
                  .arg(m_recorders.size())
                  .arg(m_recordings.size())
                  .arg(m_audit.size()));
    // What another examiner changed in the recorders reaches the player too.
    const auto sameRecorders = [&] {
        // Compared position by position: recorder ids, names and clock offsets, then recording
        // ids, owning recorder and state. A mere reordering therefore counts as a change.
        if (before.size() != m_recorders.size() || beforeFiles.size() != m_recordings.size())
            return false;
        for (size_t i = 0; i < before.size(); ++i)
            if (before[i].nId != m_recorders[i].nId || before[i].name != m_recorders[i].name ||
                before[i].nOffsetMs != m_recorders[i].nOffsetMs)
                return false;
        for (size_t i = 0; i < beforeFiles.size(); ++i)
            if (beforeFiles[i].nId != m_recordings[i].nId || beforeFiles[i].nRecorder != m_recordings[i].nRecorder ||
                beforeFiles[i].state != m_recordings[i].state)
                return false;
        return true;
    };
    // The player is told only when bTell is set, there was an earlier non-empty list, something
    // differs, and a callback is set. Changed passes bTell false because it makes its own call.
    if (bTell && !before.empty() && !sameRecorders() && m_onRecordersChanged)
        m_onRecordersChanged();
    return true;
}

// The selection is read before clear() and restored by id. A selected recording wins; otherwise
// its recorder row is restored. Recordings are attached by nRecorder, so one whose recorder is not
// in m_recorders is not shown.
void CCaseDlg::FillRecorders()
{
    const int64_t nRecorder = SelectedRecorder();
    const int64_t nRecording = SelectedRecording();
    m_pRecorders->clear();
    QTreeWidgetItem* pCurrent = nullptr;
    for (const CaseRecorder& rec : m_recorders) {
        auto* pTop = new QTreeWidgetItem(m_pRecorders, {Q(rec.name), Q("clock " + FormatClockOffset(rec.nOffsetMs)),
                                                        QString(), QString(), Q(IdentifierText(rec.identifierHex))});
        pTop->setToolTip(4, Q(rec.identifierHex));
        pTop->setData(0, kIdRole, QVariant::fromValue<qlonglong>(rec.nId));
        pTop->setData(0, kKindRole, 1);
        // SelectedRecorder returns the parent's id when a recording is selected, so the recorder
        // row is only taken when no recording was.
        if (rec.nId == nRecorder && nRecording == 0)
            pCurrent = pTop;
        for (const CaseRecording& f : m_recordings) {
            if (f.nRecorder != rec.nId)
                continue;
            auto* pItem = new QTreeWidgetItem(
                pTop, {Q(std::filesystem::path(f.absPath).filename().string()),
                       QStringLiteral("pairing %1").arg(f.nPairing), Q(RecordingStateName(f.state)),
                       HashText(f.dataSha256), Q(IdentifierText(f.identifierHex))});
            pItem->setToolTip(0, Q(f.absPath));
            pItem->setToolTip(3, Q("data " + f.dataSha256 + "\nindex " + f.indexSha256));
            pItem->setToolTip(4, Q(f.identifierHex));
            pItem->setData(0, kIdRole, QVariant::fromValue<qlonglong>(f.nId));
            pItem->setData(0, kKindRole, 2);
            if (f.nId == nRecording)
                pCurrent = pItem;
        }
        pTop->setExpanded(true);
    }
    // Every column is fitted to its contents, since none of them is meant to be cut.
    for (int c = 0; c < m_pRecorders->columnCount(); ++c)
        m_pRecorders->resizeColumnToContents(c);
    if (pCurrent)
        m_pRecorders->setCurrentItem(pCurrent);
    // clear() dropped the current item, so the buttons are judged again.
    UpdateButtons();
}

void CCaseDlg::FillNotes()
{
    m_pNotes->clear();
    for (const CaseNote& n : m_notes)
        new QTreeWidgetItem(m_pNotes, {UtcText(n.at), Q(n.text)});
    m_pNotes->resizeColumnToContents(0);
}

void CCaseDlg::FillExports()
{
    const int64_t nExport = SelectedExport();
    m_pExports->clear();
    for (const CaseExport& e : m_exports) {
        QStringList outputs;
        for (const std::string& o : e.outputs)
            outputs << Q(std::filesystem::path(o).filename().string());
        QString verified = e.verifyResult.empty() ? QStringLiteral("not verified") : Q(e.verifyResult);
        // "verifying…" replaces the stored result only for the running verification, and only if
        // it was started under the current case generation.
        if (m_nVerifying != 0 && m_nVerifyingExport == e.nId && m_nVerifyingGeneration == m_nCaseGeneration)
            verified = QStringLiteral("verifying…");
        auto* pItem = new QTreeWidgetItem(m_pExports, {UtcText(e.madeAt), outputs.join(QStringLiteral(", ")),
                                                       verified, Q(e.manifestPath)});
        pItem->setData(0, kIdRole, QVariant::fromValue<qlonglong>(e.nId));
        if (e.nId == nExport)
            m_pExports->setCurrentItem(pItem);
    }
    // Only the first three columns are fitted; the manifest path, the last column, takes the
    // stretch.
    for (int c = 0; c < 3; ++c)
        m_pExports->resizeColumnToContents(c);
    UpdateButtons();
}

void CCaseDlg::FillAudit()
{
    m_pAudit->clear();
    // The newest first: what was just done is what the examiner looks for.
    for (auto it = m_audit.rbegin(); it != m_audit.rend(); ++it)
        new QTreeWidgetItem(m_pAudit,
                            {QString::number(it->nSeq), UtcText(it->time), Q(it->user), Q(it->action), Q(it->details)});
    // Details, the last column, stretches; the other four are fitted.
    for (int c = 0; c < 4; ++c)
        m_pAudit->resizeColumnToContents(c);
}

void CCaseDlg::UpdateButtons()
{
    // Edits need a writable case. The audit check, reports and packages need only an open case,
    // read-only included.
    const bool bWritable = m_pCase && !m_pCase->IsReadOnly();
    // Rename and merge act on a recorder row, not a recording; merge also needs a second recorder
    // to merge into.
    m_pRename->setEnabled(bWritable && SelectedRecorder() != 0 && SelectedRecording() == 0);
    m_pMerge->setEnabled(bWritable && SelectedRecorder() != 0 && SelectedRecording() == 0 && m_recorders.size() > 1);
    m_pSplit->setEnabled(bWritable && SelectedRecording() != 0);
    m_pAddNote->setEnabled(bWritable);
    // Adding recordings starts hashing, so it waits while hashing or a report runs.
    m_pAdd->setEnabled(bWritable && !m_bHashing && !m_bReporting);
    m_pVerifyExport->setEnabled(bWritable && SelectedExport() != 0);
    m_pVerifyAudit->setEnabled(m_pCase != nullptr);
    // Hashing and a report share the progress bar; a report also reads what hashing writes.
    m_pReport->setEnabled(m_pCase != nullptr && !m_bReporting && !m_bHashing);
    m_pPackage->setEnabled(m_pCase != nullptr && !m_bReporting && !m_bHashing);
}

void CCaseDlg::SetStatus(const QString& text)
{
    m_pStatus->setText(text);
}

QString CCaseDlg::StatusText() const { return m_pStatus->text(); }

int64_t CCaseDlg::SelectedRecorder() const
{
    // A recording row resolves to its parent recorder; 0 stands for nothing selected.
    const QTreeWidgetItem* p = m_pRecorders->currentItem();
    if (p && p->data(0, kKindRole).toInt() == 2)
        p = p->parent();
    return p ? p->data(0, kIdRole).toLongLong() : 0;
}

int64_t CCaseDlg::SelectedRecording() const
{
    const QTreeWidgetItem* p = m_pRecorders->currentItem();
    return p && p->data(0, kKindRole).toInt() == 2 ? p->data(0, kIdRole).toLongLong() : 0;
}

int64_t CCaseDlg::SelectedExport() const
{
    const QTreeWidgetItem* p = m_pExports->currentItem();
    return p ? p->data(0, kIdRole).toLongLong() : 0;
}

// Takes the result of the edits below. A failure only shows its reason and returns it in pWhy,
// leaving the lists as they were. A success rereads the case and tells the player once when
// bRecorders is set.
bool CCaseDlg::Changed(const CaseResult& r, bool bRecorders, std::string* pWhy)
{
    if (!r) {
        SetStatus(Q(r.why));
        if (pWhy)
            *pWhy = r.why;
        return false;
    }
    // Read again without telling the player twice: this change tells it below.
    Refresh(nullptr, false);
    if (bRecorders && m_onRecordersChanged)
        m_onRecordersChanged();
    return true;
}

bool CCaseDlg::RenameRecorder(int64_t nRecorder, const std::string& name, std::string* pWhy)
{
    // With no case, a Refused failure is built so the caller gets the status text and pWhy the
    // same way as for a refusal from the case.
    if (!m_pCase)
        return Changed(CaseResult::Fail(CaseFailure::Refused, "no case is open"), false, pWhy);
    return Changed(m_pCase->RenameRecorder(nRecorder, name), true, pWhy);
}

bool CCaseDlg::MergeRecorder(int64_t nFrom, int64_t nInto, std::string* pWhy)
{
    if (!m_pCase)
        return Changed(CaseResult::Fail(CaseFailure::Refused, "no case is open"), false, pWhy);
    return Changed(m_pCase->MergeRecorders(nFrom, nInto), true, pWhy);
}

bool CCaseDlg::SplitRecording(int64_t nRecording, const std::string& name, std::string* pWhy)
{
    if (!m_pCase)
        return Changed(CaseResult::Fail(CaseFailure::Refused, "no case is open"), false, pWhy);
    return Changed(m_pCase->SplitRecording(nRecording, name), true, pWhy);
}

bool CCaseDlg::AddNote(const std::string& text, std::string* pWhy)
{
    if (!m_pCase)
        return Changed(CaseResult::Fail(CaseFailure::Refused, "no case is open"), false, pWhy);
    // A note made only of spaces, tabs or line breaks never reaches the case.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return Changed(CaseResult::Fail(CaseFailure::Refused, "the note is empty"), false, pWhy);
    if (!Changed(m_pCase->AddNote(text), false, pWhy))
        return false;
    // Switches to the Notes tab (index 1) so the new note is in view.
    m_pTabs->setCurrentIndex(1);
    return true;
}

bool CCaseDlg::VerifyExport(int64_t nExport, std::string* pWhy)
{
    const auto refuse = [&](const std::string& why) {
        SetStatus(Q(why));
        if (pWhy)
            *pWhy = why;
        return false;
    };
    if (!m_pCase)
        return refuse("no case is open");
    const auto find = [&] {
        return std::find_if(m_exports.begin(), m_exports.end(), [&](const CaseExport& e) { return e.nId == nExport; });
    };
    auto it = find();
    if (it == m_exports.end()) {
        Refresh();  // an export just recorded by the player
        it = find();
    }
    if (it == m_exports.end())
        return refuse("the case holds no such export");
    // An export already running or queued is not queued twice. The queue holds a copy taken now,
    // so its manifest path does not change when the lists are reread.
    const bool bAsked = (m_nVerifying != 0 && m_nVerifyingExport == nExport) ||
                        std::any_of(m_verifyQueue.begin(), m_verifyQueue.end(),
                                    [&](const CaseExport& e) { return e.nId == nExport; });
    if (!bAsked)
        m_verifyQueue.push_back(*it);
    // Starts at once only when nothing is running; otherwise OnVerified starts it after the
    // current one.
    StartNextVerification();
    return true;
}

void CCaseDlg::StartNextVerification()
{
    // One verification at a time: m_nVerifying holds the number of the running one, and 0 means
    // none.
    if (m_nVerifying != 0 || m_verifyQueue.empty())
        return;
    const CaseExport e = m_verifyQueue.front();
    m_verifyQueue.pop_front();
    // Each start takes a fresh number, and the result carries it back, so OnVerified can tell the
    // current result from a stale one.
    const int nVerification = ++m_nVerifications;
    const int64_t nExport = e.nId;
    // The result comes on the verifier's thread: posted to this window, never waited for (the verifier
    // calls this only while the window lives: its end waits for the thread).
    const bool bStarted = m_verifier.Start(e.manifestPath, [this, nVerification, nExport](const ExportVerification& v) {
        Post([this, nVerification, nExport, v] { OnVerified(nVerification, nExport, v); });
    });
    // When the verifier does not start, this export is dropped from the queue. The rest stay
    // queued until the next VerifyExport call.
    if (!bStarted) {
        SetStatus(QStringLiteral("The verification of %1 cannot be started").arg(Q(e.manifestPath)));
        return;
    }
    m_nVerifying = nVerification;
    m_nVerifyingExport = nExport;
    // Remembers the case generation so a result arriving after SetCase changed the case is not
    // written into the new one.
    m_nVerifyingGeneration = m_nCaseGeneration;
    SetStatus(QStringLiteral("Verifying ") + Q(std::filesystem::path(e.manifestPath).filename().string()) +
              QStringLiteral("…"));
    // Redraws the exports so the row shows "verifying…".
    FillExports();
}

void CCaseDlg::OnVerified(int nVerification, int64_t nExport, const ExportVerification& result)
{
    // Anything but the running verification's number is a stale result and is dropped.
    if (nVerification != m_nVerifying)
        return;
    const int nGeneration = m_nVerifyingGeneration;
    m_nVerifying = 0;
    m_nVerifyingExport = 0;
    // The case may have been let go meanwhile: the result is then said, not kept.
    if (!m_pCase || nGeneration != m_nCaseGeneration) {
        SetStatus(QStringLiteral("Export verified (%1), but its case is no longer open: not recorded").arg(Q(result.summary)));
        UpdateButtons();
        return;
    }
    std::string why;
    // The summary is stored on the export through the case, and Changed rereads the lists. A
    // failure leaves the case's reason in the status line.
    if (Changed(m_pCase->SetExportVerified(nExport, result.summary), false, &why))
        SetStatus(QStringLiteral("Export ") + Q(result.summary));
    // The full report becomes the tooltip of the whole exports tree, not of one row.
    m_pExports->setToolTip(Q(result.report));
    // Frees the slot first, then takes the next queued export.
    StartNextVerification();
}

AuditVerdict CCaseDlg::VerifyAudit()
{
    AuditVerdict verdict;
    if (!m_pCase) {
        verdict.bOk = false;
        verdict.why = "no case is open";
    } else if (const CaseResult r = m_pCase->VerifyAudit(verdict); !r) {
        verdict.bOk = false;
        verdict.why = r.why;
    }
    if (verdict.bOk)
        SetStatus(QStringLiteral("The audit log is whole: %1 entries, each chained to the one before.").arg(verdict.nEntries));
    else
        SetStatus(QStringLiteral("The audit log is NOT whole: ") + Q(verdict.why));
    return verdict;
}

bool CCaseDlg::AskText(const QString& title, const QString& label, QString& text)
{
    // m_askText, when set, replaces the input dialog: it edits text in place and returns whether
    // to go on. On cancel, text keeps its old value.
    if (m_askText)
        return m_askText(this, title, label, text);
    bool ok = false;
    const QString answer = QInputDialog::getText(this, title, label, QLineEdit::Normal, text, &ok);
    if (ok)
        text = answer;
    return ok;
}

void CCaseDlg::OnRename()
{
    const int64_t nRecorder = SelectedRecorder();
    // The selection is looked up by id in the cached list; without a match, nothing is asked.
    const auto it = std::find_if(m_recorders.begin(), m_recorders.end(), [&](const CaseRecorder& r) { return r.nId == nRecorder; });
    if (it == m_recorders.end())
        return;
    QString name = Q(it->name);
    if (AskText(QStringLiteral("Rename recorder"), QStringLiteral("Name of %1:").arg(Q(it->name)), name))
        RenameRecorder(nRecorder, name.trimmed().toStdString(), nullptr);
}

void CCaseDlg::OnMerge()
{
    const int64_t nFrom = SelectedRecorder();
    std::vector<int64_t> ids;
    QStringList names;
    QString fromName;
    // ids and names are built in the same order, both skipping the source. For recorders A(1),
    // B(2), C(3), merging B gives names [A, C]; picking C gives index 1, and ids[1] = 3.
    for (const CaseRecorder& r : m_recorders) {
        if (r.nId == nFrom) {
            fromName = Q(r.name);
            continue;
        }
        ids.push_back(r.nId);
        names << Q(r.name);
    }
    if (ids.empty())
        return;
    const QString title = QStringLiteral("Merge %1 into").arg(fromName);
    int n = -1;
    if (m_askChoice) {
        n = m_askChoice(this, title, names);
    } else {
        bool ok = false;
        const QString picked = QInputDialog::getItem(this, title,
                                                     QStringLiteral("The recordings of %1 become those of:").arg(fromName),
                                                     names, 0, false, &ok);
        // The index is found from the picked text, so with two recorders of the same name the
        // first one is taken.
        n = ok ? static_cast<int>(names.indexOf(picked)) : -1;
    }
    // A cancel (-1) or an index outside ids does nothing.
    if (n >= 0 && n < static_cast<int>(ids.size()))
        MergeRecorder(nFrom, ids[static_cast<size_t>(n)], nullptr);
}

void CCaseDlg::OnSplit()
{
    const int64_t nRecording = SelectedRecording();
    if (nRecording == 0)
        return;
    QString name;
    if (AskText(QStringLiteral("Own recorder"),
                QStringLiteral("Name of the new recorder for this recording (empty: the next \"Recorder N\"):"), name))
        SplitRecording(nRecording, name.trimmed().toStdString(), nullptr);
}

void CCaseDlg::OnAddNote()
{
    QString text;
    if (AskText(QStringLiteral("Add note"), QStringLiteral("Note (kept in the case with the time and your name):"), text))
        AddNote(text.toStdString(), nullptr);
}

void CCaseDlg::OnVerifyExport()
{
    VerifyExport(SelectedExport(), nullptr);
}

bool CCaseDlg::AddRecordings(const std::vector<std::string>& paths, std::string* pWhy)
{
    if (!m_pCase)
        return Changed(CaseResult::Fail(CaseFailure::Refused, "no case is open"), false, pWhy);
    std::vector<AddOutcome> outcomes;
    const CaseResult r = m_pCase->AddPaths(paths, outcomes);
    int nAdded = 0, nKnown = 0;
    QStringList refused;
    // Each outcome counts as added, already in the case, or refused with its path and reason.
    for (const AddOutcome& o : outcomes) {
        nAdded += o.bAdded ? 1 : 0;
        nKnown += o.bKnown ? 1 : 0;
        if (!o.bAdded && !o.bKnown)
            refused << Q(o.path + ": " + o.why);
    }
    // The outcomes stand even when the case stopped taking more.
    Changed(CaseResult{}, nAdded > 0, nullptr);
    QString said = QStringLiteral("%1 added, %2 in the case already").arg(nAdded).arg(nKnown);
    if (!refused.isEmpty())
        said += QStringLiteral("; not added: ") + refused.join(QStringLiteral("; "));
    if (!r) {
        said += QStringLiteral("; ") + Q(r.why);
        if (pWhy)
            *pWhy = r.why;
    }
    if (nAdded > 0) {
        StartHashing();
        // StartHashing may decline (read-only case, empty locator, a run already going), so the
        // message checks m_bHashing.
        if (m_bHashing)
            said += QStringLiteral("; hashing them in the background");
    }
    SetStatus(said);
    // Partial additions still return false when the case stopped taking more.
    return r.Ok();
}

void CCaseDlg::StartHashing()
{
    // Hashing needs the locator because the thread opens its own CCase.
    if (!m_pCase || m_bHashing || m_locator.empty() || m_pCase->IsReadOnly())
        return;
    if (m_hashThread.joinable())
        m_hashThread.join();  // the one before, ended
    m_bStopHashing = false;
    m_bHashing = true;
    // OnHashed compares this run number and ignores the end of any other run.
    const int nRun = ++m_nHashRun;
    const std::string locator = m_locator;
    m_pProgress->setValue(0);
    m_pProgress->show();
    m_pStopHashing->show();
    UpdateButtons();
    // Its progress and end are posted to this window (which waits for the thread before it goes).
    m_hashThread = std::thread([this, nRun, locator] {
        std::unique_ptr<CCase> c;
        CaseResult r = CCase::Open(locator, c);
        int nHashed = 0;
        if (r) {
            int nShown = -1;
            r = c->HashPending(
                [this, &nShown](uint64_t nDone, uint64_t nTotal) {
                    // Permille of done over total, or 1000 when the total is 0. Only changes are
                    // posted: 3 of 7 gives 428, which stays until 4 of 7 gives 571.
                    const int nPermille = nTotal == 0 ? 1000 : static_cast<int>(nDone * 1000 / nTotal);
                    if (nPermille == nShown)
                        return;
                    nShown = nPermille;
                    Post([this, nPermille] { m_pProgress->setValue(nPermille); });
                },
                &m_bStopHashing, &nHashed);
        }
        // Read after HashPending returns, so the end message can say whether the run was stopped.
        const bool bStopped = m_bStopHashing.load();
        Post([this, nRun, r, nHashed, bStopped] { OnHashed(nRun, r, nHashed, bStopped); });
    });
    SetStatus(QStringLiteral("Hashing the recordings not hashed yet…"));
}

void CCaseDlg::StopHashing()
{
    if (!m_bHashing)
        return;
    // The join runs on the GUI thread and blocks until the hashing thread sees the flag and ends.
    m_bStopHashing = true;
    if (m_hashThread.joinable())
        m_hashThread.join();
    // Its end, posted meanwhile, finds nothing to do.
    m_bHashing = false;
    m_pProgress->hide();
    m_pStopHashing->hide();
    SetStatus(QStringLiteral("Hashing stopped: what was hashed is kept, the rest is hashed next time"));
    UpdateButtons();
}

void CCaseDlg::OnHashed(int nRun, const CaseResult& result, int nHashed, bool bStopped)
{
    if (!m_bHashing || nRun != m_nHashRun)
        return;  // stopped (its case let go) before its end came
    m_bHashing = false;
    m_pProgress->hide();
    m_pStopHashing->hide();
    // The thread posted this as its last step, so joining here waits at most for it to return.
    if (m_hashThread.joinable())
        m_hashThread.join();
    UpdateButtons();
    // 1 gives "1 recording hashed", 3 gives "3 recordings hashed".
    QString said = QStringLiteral("%1 recording%2 hashed").arg(nHashed).arg(nHashed == 1 ? "" : "s");
    if (bStopped)
        said += QStringLiteral("; stopped: the rest is hashed next time");
    if (!result)
        said = QStringLiteral("Hashing stopped: ") + Q(result.why);
    // Recordings found gone or changed while hashing are marked: the recorders are read again.
    Changed(CaseResult{}, true, nullptr);
    SetStatus(said);
}

bool CCaseDlg::MakeReport(const std::string& folder, bool bPackage, std::string* pWhy)
{
    std::string why;
    std::shared_ptr<const CExaminerKey> key;
    // Checks in order: a case with a locator, no report running, a folder, and a signing key that
    // is not damaged. The first that fails gives the reason.
    if (!m_pCase || m_locator.empty())
        why = "no case is open";
    else if (m_bReporting)
        why = "a report is being written already";
    else if (folder.empty())
        why = "no folder given";
    else if (LoadSigningKey(key, why) == SigningKeyState::Damaged)
        why += " (the report would be signed with it: mend the key file or move it away)";
    else
        why.clear();
    if (!why.empty()) {
        SetStatus(Q(why));
        if (pWhy)
            *pWhy = why;
        return false;
    }
    if (m_reportThread.joinable())
        m_reportThread.join();  // the one before, ended
    m_bReporting = true;
    UpdateButtons();
    // Shares the bar with hashing; OnReported sets the hashing format back.
    m_pProgress->setFormat(bPackage ? QStringLiteral("package %p%") : QStringLiteral("report %p%"));
    m_pProgress->setValue(0);
    m_pProgress->show();
    // Letter where the system measures in inches, else A4.
    const ReportPaper paper =
        QLocale::system().measurementSystem() == QLocale::ImperialUSSystem ? ReportPaper::Letter : ReportPaper::A4;
    const std::string locator = m_locator;
    // Read here on the GUI thread and passed by value into the worker.
    const std::string program = text_copy(74);
    // The worker gets copies of everything it needs. key is a shared_ptr, so the key object lives
    // until the worker ends, and the case is opened again from the locator.
    m_reportThread = std::thread([this, locator, folder, bPackage, key, paper, program] {
        std::unique_ptr<CCase> c;
        const CaseResult opened = CCase::Open(locator, c);
        CaseFilesResult r;
        if (!opened) {
            r.why = opened.why;
        } else {
            // Qt lays the PDF out on this thread: a QTextDocument and a painter on a PDF writer may be used
            // off the GUI thread.
            const ReportPdfWriter pdf = [paper](const CaseReport& report, const std::string& path, std::string& pdfWhy) {
                return WriteReportPdf(report, path, paper, pdfWhy);
            };
            int nShown = -1;
            // Same permille scheme as hashing; returning true always lets the report go on.
            const ReportProgress progress = [this, &nShown](int nDone, int nTotal, const std::string&) {
                const int nPermille = nTotal <= 0 ? 1000 : nDone * 1000 / nTotal;
                if (nPermille != nShown) {
                    nShown = nPermille;
                    Post([this, nPermille] { m_pProgress->setValue(nPermille); });
                }
                return true;
            };
            r = bPackage ? MakeCasePackage(*c, key.get(), program, folder, pdf, progress)
                         : WriteCaseReportFiles(*c, key.get(), program, folder, pdf, progress);
        }
        QString said;
        if (!r.bOk) {
            said = (bPackage ? QStringLiteral("The package is not made: ") : QStringLiteral("The report is not written: ")) +
                   Q(r.why);
        } else {
            said = (bPackage ? QStringLiteral("Package made in %1: %2 files") : QStringLiteral("Report written to %1: %2 files"))
                       .arg(Q(folder))
                       .arg(r.written.size());
            said += key ? QStringLiteral(", signed by %1").arg(Q(key->GetName())) : QStringLiteral(", not signed (no examiner key)");
            if (r.bAuditBroken)
                said += QStringLiteral("; the audit log is broken: ") + Q(r.auditWhy);
            if (!r.notRecorded.empty())
                said += QStringLiteral("; the case does not record it: ") + Q(r.notRecorded);
        }
        // Only a bool and the finished message cross back to the GUI thread in the posted closure.
        const bool bOk = r.bOk;
        Post([this, bOk, said] { OnReported(bOk, said); });
    });
    SetStatus(bPackage ? QStringLiteral("Making the package…") : QStringLiteral("Writing the report…"));
    return true;
}

void CCaseDlg::OnReported(bool bOk, const QString& said)
{
    // Only the first end of a running report is handled.
    if (!m_bReporting)
        return;
    m_bReporting = false;
    if (m_reportThread.joinable())
        m_reportThread.join();
    m_pProgress->hide();
    // The format goes back to hashing, since MakeReport changed it.
    m_pProgress->setFormat(QStringLiteral("hashing %p%"));
    if (m_pCase)
        Refresh(nullptr, false);  // the audit log shows what was made
    UpdateButtons();
    SetStatus(said);
    if (m_onReported)
        m_onReported(bOk, said);
}

void CCaseDlg::OnReport(bool bPackage)
{
    std::string folder;
    // The dialogs start beside the case file (a server's case: the documents folder).
    std::string start = m_pCase ? m_pCase->Store().GetFolder() : std::string();
    if (start.empty())
        start = platform::DocumentsFolder();
    if (m_pickReportFolder) {
        folder = m_pickReportFolder(this, bPackage);
    } else if (bPackage) {
        // A package goes into a new folder: the user names it.
        const QString name = QFileDialog::getSaveFileName(
            this, QStringLiteral("Name the new folder of the package"), Q((std::filesystem::path(start) / "package").string()),
            QString(), nullptr, QFileDialog::DontConfirmOverwrite);
        // A cancelled dialog gives an empty name, which stops everything below.
        folder = QFile::encodeName(name).toStdString();
    } else {
        folder = QFile::encodeName(QFileDialog::getExistingDirectory(this, QStringLiteral("Folder of the report"), Q(start)))
                     .toStdString();
    }
    if (folder.empty())
        return;
    if (!bPackage) {
        std::error_code ec;
        // Only a report is checked for an existing report.html or report.pdf. An error from exists
        // counts as "not there".
        const bool bThere = std::filesystem::exists(std::filesystem::path(folder) / "report.html", ec) ||
                            std::filesystem::exists(std::filesystem::path(folder) / "report.pdf", ec);
        if (bThere && !m_pickReportFolder &&
            QMessageBox::question(this, QStringLiteral("Report"),
                                  QStringLiteral("%1 holds a report already. Replace it?").arg(Q(folder))) !=
                QMessageBox::Yes)
            return;
    }
    MakeReport(folder, bPackage, nullptr);
}

void CCaseDlg::OnAddRecordings()
{
    std::vector<std::string> paths;
    if (m_pickRecordings) {
        // m_pickRecordings, when set, replaces the open-file dialog; an empty list adds nothing.
        paths = m_pickRecordings(this);
    } else {
        for (const QString& f : QFileDialog::getOpenFileNames(this, QStringLiteral("Add recordings"), QString(),
                                                              QStringLiteral("Recordings (*.vok *.VOK)")))
            paths.push_back(QFile::encodeName(f).toStdString());
    }
    if (!paths.empty())
        AddRecordings(paths, nullptr);
}

void CCaseDlg::keyPressEvent(QKeyEvent* e)
{
    // F5 rereads the case, just like the Refresh button. Other keys keep QDialog's handling, such
    // as Escape closing the dialog.
    if (e->key() == Qt::Key_F5) {
        Refresh();
        return;
    }
    QDialog::keyPressEvent(e);
}
