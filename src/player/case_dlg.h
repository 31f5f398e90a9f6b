// CCaseDlg: the Case window beside the player, for what a case holds besides the pictures. Four pages:
//  - Recorders: each recorder (name, clock offset, identifier) with its recordings (file, pairing, state,
//    hashes); Rename..., Merge into... (the recorder's recordings become another's: recordings of one
//    recorder that came with different identifiers), Own recorder (a recording taken out of its
//    recorder into a new one: a file that was grouped by mistake) and Add recordings... (files or a
//    folder, their SHA-256 computed in the background with progress and a Stop);
//  - Notes: the examiner's notes, newest last, with Add note...;
//  - Exports: each export made (when, outputs, manifest, verification) with Verify, which checks the
//    selected export against its manifest in the background and keeps the result in the case;
//  - Audit: the log of everything done to the evidence, with Verify log (the chain checked).
// Refresh (F5) reads the case again: what another examiner changed in a shared case shows. Report...
// writes the case report (report.html, report.pdf, signed with the examiner's key when there is one) into
// a folder; Package... makes a new folder the package to hand over (report/case_package.h). Both run on a
// thread of their own over a second CCase with progress, and the audit log shows them when they end.
//
// It works on the player's open case (SetCase; none: every page empty and the actions off). Every change
// is one audited change of the case; what the case refuses (read-only, busy, a name taken) shows in the
// status line and nothing changed. A change to the recorders is told to the player (m_onRecordersChanged)
// so that the recorder on show is read again.
//
// Threads: GUI thread only. A verification runs on a thread of its own (CExportVerifier); its result is
// posted to this window, which keeps it in the case if the window still shows that case. Hashing runs on
// a thread of its own over a second CCase of the same case (a CCase is used by one thread at a time, and
// the player keeps using its own); its progress and end are posted here; closing stops it between two
// pieces of a file and waits for it.
#pragma once

#include "case/case.h"
#include "platform/qt/qt_message.h"
#include "verify/export_verifier.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

// What a worker of the window hands it (lParam owns a std::function<void()> to run on the GUI thread).
constexpr UINT WM_CASE_RESULT = WM_USER + 0x62;

class CCaseDlg : public CMsgWindow<QDialog> {
public:
    explicit CCaseDlg(QWidget* pOwner);
    ~CCaseDlg() override;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // The case the window shows (null: none; the window empties). The player keeps ownership and calls
    // this again before it lets the case go.
    // locator: what the case was opened by (a file's path, a server's URI), for the hashing's own CCase.
    void SetCase(CCase* pCase, const std::string& locator = {});
    CCase* Case() const { return m_pCase; }
    // Shows the window, raised, at page nPage (0 recorders, 1 notes, 2 exports, 3 audit).
    void ShowPage(int nPage);

    // Reads every page from the case again; false with why (also in the status line) when the case
    // cannot be read. bTell: a change to the recorders found is told (m_onRecordersChanged).
    bool Refresh(std::string* pWhy = nullptr, bool bTell = true);

    // The actions, as the buttons run them once the user has answered (tests call them directly). Each is
    // one audited change; false with why when the case refuses it.
    bool RenameRecorder(int64_t nRecorder, const std::string& name, std::string* pWhy);
    bool MergeRecorder(int64_t nFrom, int64_t nInto, std::string* pWhy);
    bool SplitRecording(int64_t nRecording, const std::string& name, std::string* pWhy);
    bool AddNote(const std::string& text, std::string* pWhy);
    // Verifies export nExport in the background, after those asked before (its result kept in the case
    // when it ends); false with why when the case holds no such export.
    bool VerifyExport(int64_t nExport, std::string* pWhy);
    bool IsVerifying() const { return m_nVerifying != 0 || !m_verifyQueue.empty(); }
    // Checks the audit log's chain; the verdict in the status line and returned.
    AuditVerdict VerifyAudit();
    // Adds recordings (data files, or folders searched below) to the case (CCase::AddPaths: each audited;
    // what is refused or in the case already is said), then hashes what is not hashed yet in the
    // background. False with why when the case could not be changed.
    bool AddRecordings(const std::vector<std::string>& paths, std::string* pWhy);
    // Hashes the case's recordings not hashed yet, in the background (nothing when it runs already).
    void StartHashing();
    void StopHashing();
    bool IsHashing() const { return m_bHashing; }
    // Writes the report's files into folder (bPackage: makes folder the package) in the background; false
    // with why when it cannot start (no case, one already under way, a damaged examiner key). Its end is
    // said in the status line, and m_onReported hears (ok, what was said).
    bool MakeReport(const std::string& folder, bool bPackage, std::string* pWhy);
    bool IsReporting() const { return m_bReporting; }

    // What the pages show, for tests: the rows read last.
    const std::vector<CaseRecorder>& Recorders() const { return m_recorders; }
    const std::vector<CaseRecording>& Recordings() const { return m_recordings; }
    const std::vector<CaseNote>& Notes() const { return m_notes; }
    const std::vector<CaseExport>& Exports() const { return m_exports; }
    const std::vector<AuditEntry>& Audit() const { return m_audit; }
    QString StatusText() const;
    QTreeWidget* RecorderTree() { return m_pRecorders; }

    // Told after a change to the recorders (renamed, merged, a recording moved) made here or found by
    // Refresh; the player reads its recorder again.
    std::function<void()> m_onRecordersChanged;
    // Asks the user for a line of text (a name, a note); false when cancelled. Tests replace it.
    std::function<bool(QWidget*, const QString& strTitle, const QString& strLabel, QString& text)> m_askText;
    // Asks the user to pick one of items; -1 when cancelled. Tests replace it.
    std::function<int(QWidget*, const QString& strTitle, const QStringList& items)> m_askChoice;
    // Picks recordings to add (files or a folder); empty when cancelled. Tests replace it.
    std::function<std::vector<std::string>(QWidget*)> m_pickRecordings;
    // Picks the folder of a report, or names the new folder of a package; empty when cancelled. Tests
    // replace it.
    std::function<std::string(QWidget*, bool bPackage)> m_pickReportFolder;
    // Told when a report or a package has been written or has failed.
    std::function<void(bool bOk, const QString& said)> m_onReported;

protected:
    void keyPressEvent(QKeyEvent*) override;

private:
    void BuildPages();
    void FillRecorders();
    void FillNotes();
    void FillExports();
    void FillAudit();
    void UpdateButtons();
    void SetStatus(const QString& text);
    // The recorder / recording the selected row of the recorders' tree stands for (0: none).
    int64_t SelectedRecorder() const;
    int64_t SelectedRecording() const;
    int64_t SelectedExport() const;
    bool AskText(const QString& title, const QString& label, QString& text);
    void OnRename();
    void OnMerge();
    void OnSplit();
    void OnAddNote();
    void OnVerifyExport();
    void OnAddRecordings();
    void OnReport(bool bPackage);
    void OnReported(bool bOk, const QString& said);
    // The hashing's end, on the GUI thread.
    void OnHashed(int nRun, const CaseResult& result, int nHashed, bool bStopped);
    // A verification's end, on the GUI thread.
    void OnVerified(int nVerification, int64_t nExport, const ExportVerification& result);
    // Starts the next verification asked for, if none runs.
    void StartNextVerification();
    // Runs fn on the GUI thread (from a worker: the window's message queue, which orders the worker's
    // writes before the window's reads, also for the thread sanitizer); nothing once the window is gone.
    void Post(std::function<void()> fn);
    // After a change: the pages read again and, when the recorders changed, the player told.
    bool Changed(const CaseResult& r, bool bRecorders, std::string* pWhy);

    CCase* m_pCase = nullptr;
    std::vector<CaseRecorder> m_recorders;
    std::vector<CaseRecording> m_recordings;
    std::vector<CaseNote> m_notes;
    std::vector<CaseExport> m_exports;
    std::vector<AuditEntry> m_audit;

    QTabWidget* m_pTabs = nullptr;
    QTreeWidget* m_pRecorders = nullptr;
    QTreeWidget* m_pNotes = nullptr;
    QTreeWidget* m_pExports = nullptr;
    QTreeWidget* m_pAudit = nullptr;
    QPushButton* m_pRename = nullptr;
    QPushButton* m_pMerge = nullptr;
    QPushButton* m_pSplit = nullptr;
    QPushButton* m_pAddNote = nullptr;
    QPushButton* m_pAdd = nullptr;
    QPushButton* m_pStopHashing = nullptr;
    QProgressBar* m_pProgress = nullptr;
    QPushButton* m_pVerifyExport = nullptr;
    QPushButton* m_pVerifyAudit = nullptr;
    QPushButton* m_pReport = nullptr;
    QPushButton* m_pPackage = nullptr;
    QLabel* m_pStatus = nullptr;

    std::string m_locator;
    // The hashing under way: its thread, the stop it checks, whether it runs (GUI thread).
    std::thread m_hashThread;
    std::atomic<bool> m_bStopHashing{false};
    bool m_bHashing = false;
    int m_nHashRun = 0;  // the run under way; the end of one stopped before is dropped
    // The report or package under way: its thread (joined before another starts and when the window
    // goes) and whether it runs (GUI thread).
    std::thread m_reportThread;
    bool m_bReporting = false;

    CExportVerifier m_verifier;
    int m_nVerifying = 0;        // the verification under way (0: none); a later SetCase drops its result
    int m_nVerifications = 0;    // verifications started, to tell them apart
    int64_t m_nVerifyingExport = 0;
    std::deque<CaseExport> m_verifyQueue;  // asked for while one ran (of the case shown)
    // Which case the window shows: a new number each time the case changes (a case let go and another
    // opened may come at the same address), so that a verification's result goes to its own case only.
    int m_nCaseGeneration = 0;
    int m_nVerifyingGeneration = 0;
};
