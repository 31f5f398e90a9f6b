// CCase: a case — the recordings of one inquiry, grouped by the recorder that made them, with the hashes
// that show they are unaltered, the recorders' clock offsets, bookmarks, saved searches, exports, notes
// and an audit log of everything done — over an ICaseStore (case/case_store.h). Create and Open take the
// locator the user typed (case/case_open.h): a case file (CSqliteCaseStore) or "postgresql://..." (a
// database on a PostgreSQL server, CPgCaseStore, shared by several examiners' machines).
//
// Recordings are only ever read. A recording is added by its data file (.vok; the index beside it as
// CRecordFile finds it); its paths are kept relative to the case file's folder (absolute for a server's
// case, which has no folder) and absolute, with the
// sizes and modification times of both files, so that a case moved with its recordings still finds them
// and a file changed since it was added is noticed. Its SHA-256 hashes are computed by HashPending (a
// separate step: hours of video take minutes). CheckFiles compares the files with what the case keeps: a
// recording whose files are gone is marked missing, one whose files changed is marked changed and is not
// used until Accept takes it as it now is. Every change is one store transaction with its audit entry.
//
// Failures are CaseResult values naming the case file or the recording; nothing throws.
//
// Threads: a CCase is used by one thread at a time, for everything. HashPending may be run on a worker
// thread while no other call is made on the CCase; its progress callback is called on that thread and
// only posts (it must not call the CCase). Its stop flag may be set from any thread. Two CCase objects on
// one file (in one program or two) are safe: a change waits for the other's change to end, up to the
// store's busy timeout, then fails with CaseFailure::Busy and nothing changed.
#pragma once

#include "case/audit.h"
#include "case/case_open.h"
#include "case/case_store.h"
#include "case/pg_case_store.h"
#include "case/sqlite_case_store.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What became of one recording given to AddPaths.
struct AddOutcome {
    std::string path;       // the data file as found
    bool bAdded = false;
    bool bKnown = false;    // not added because it is in the case already
    int64_t nRecording = 0; // its id when added
    std::string why;        // why it was not added; or, when added, a note ("its bookmarks cannot be read: ...")
};

// What CheckFiles found of a recording whose state it changed (or confirmed unchanged after a re-hash).
struct FileCheck {
    int64_t nRecording = 0;
    RecordingState before = RecordingState::Ok;
    RecordingState after = RecordingState::Ok;
    std::string why;  // "rec.vok: 1024 bytes, was 2048", "rec.vkx: No such file or directory"
};

// Bytes done and bytes in all, as hashing goes on.
using HashProgress = std::function<void(uint64_t nDone, uint64_t nTotal)>;

class CCase {
public:
    // A new case at path (a case file, or a server's locator: see case/case_open.h) with its title
    // (audited "case made"); refused when the file exists or the database holds anything.
    static CaseResult Create(const std::string& path, const std::string& title, std::unique_ptr<CCase>& out,
                             const CaseOpenOptions& options = {});
    // An existing case at path, a file or a server's locator (see CSqliteCaseStore::Open and
    // CPgCaseStore::Open for what is refused).
    static CaseResult Open(const std::string& path, std::unique_ptr<CCase>& out, const CaseOpenOptions& options = {});
    // A case over any store.
    explicit CCase(std::unique_ptr<ICaseStore> store);

    ICaseStore& Store() { return *m_store; }
    const std::string& GetName() const { return m_store->GetName(); }
    bool IsReadOnly() const { return m_store->IsReadOnly(); }

    CaseResult GetInfo(CaseInfo& info) { return m_store->ReadCase(info); }
    CaseResult GetRecorders(std::vector<CaseRecorder>& out) { return m_store->ReadRecorders(out); }
    CaseResult GetRecordings(std::vector<CaseRecording>& out) { return m_store->ReadRecordings(out); }
    CaseResult GetBookmarks(std::vector<CaseBookmark>& out) { return m_store->ReadBookmarks(out); }
    CaseResult GetSearches(std::vector<CaseSearch>& out) { return m_store->ReadSearches(out); }
    CaseResult GetExports(std::vector<CaseExport>& out) { return m_store->ReadExports(out); }
    CaseResult GetNotes(std::vector<CaseNote>& out) { return m_store->ReadNotes(out); }
    CaseResult GetAudit(std::vector<AuditEntry>& out);
    // The notes with the user who wrote each: the user of its audit entry ("note added"); "" when the
    // log names none.
    struct NoteBy {
        CaseNote note;
        std::string user;
    };
    CaseResult GetNotesBy(std::vector<NoteBy>& out);

    // Where a recording's files are now: the path relative to the case's folder when the file is there,
    // else the absolute path (always the absolute path for a store without a folder).
    std::string DataPathOf(const CaseRecording& r) const;
    std::string IndexPathOf(const CaseRecording& r) const;

    // Adds recordings: each path a .vok file or a folder searched below for .vok files (in name order).
    // Each is opened read-only to read its identifier, pairing and version, and refused (outcome with
    // why) when it cannot be opened or is in the case already (the same file, or the same identifier and
    // pairing). A recording joins the recorder of its identifier, or a new one ("Recorder N"); the
    // bookmarks kept for it in the user's data folder (CBookmarks) are taken into the case. One change
    // (audited "recording added") per recording. The result fails only when the case could not be
    // changed (the outcomes so far stand).
    CaseResult AddPaths(const std::vector<std::string>& paths, std::vector<AddOutcome>& outcomes);

    // Computes the SHA-256 of both files of every recording not hashed yet (in state ok) and keeps them
    // (audited "recording hashed"); a file gone or changed since it was added is marked so instead
    // (audited). progress (may be empty) hears the bytes done of all to hash; pStop (may be null) stops
    // between pieces of a file, keeping what was done. *pHashed (may be null): recordings hashed.
    CaseResult HashPending(const HashProgress& progress, const std::atomic<bool>* pStop, int* pHashed = nullptr);

    // Compares every recording's files with what the case keeps (see the top); found lists each
    // recording whose state changed, and those found changed in time only whose hashes still match.
    CaseResult CheckFiles(std::vector<FileCheck>& found);

    // The recording whose data file was at oldPath (as kept, relative or absolute, or where it is now)
    // is at newPath: refused unless newPath is the same recording (identifier, pairing, version, sizes,
    // and the hashes when known); the new path is kept and a missing recording becomes ok (audited
    // "recording relinked").
    CaseResult Relink(const std::string& oldPath, const std::string& newPath);

    // A changed recording taken as it now is: hashed again, its sizes, times and hashes kept, its state
    // accepted-after-change (audited "recording accepted" with the hashes before and after).
    CaseResult Accept(int64_t nRecording);

    // The recorder's clock offset in milliseconds, either sign (audited "offset set", old and new, and how it
    // was found when how is given: "typed", or the moment matched on another recorder).
    CaseResult SetOffset(int64_t nRecorder, int64_t nOffsetMs, const std::string& how = {});
    // Renames a recorder (audited "recorder renamed", old name and new); refused, naming the recorder
    // that has it, when another recorder has the name already (names are unique in the case), and when
    // the name is empty.
    CaseResult RenameRecorder(int64_t nRecorder, const std::string& name);
    // Moves every recording of nFrom, and every bookmark given to nFrom, to nInto and removes nFrom
    // (audited "recorders merged"); a bookmark given to a recording goes with its recording. Refused for
    // one recorder merged into itself.
    CaseResult MergeRecorders(int64_t nFrom, int64_t nInto);
    // Moves a recording to another recorder (audited "recording moved"); its bookmarks go with it.
    CaseResult MoveRecording(int64_t nRecording, int64_t nRecorder);
    // Takes a recording out of its recorder into a new recorder of its own (the recording's identifier,
    // no clock offset), named name, or the next free "Recorder N" when name is empty (audited
    // "recording split off"). Refused when the recording is the only one of its recorder, or another
    // recorder has the name. The bookmarks given to the recording go with it; a bookmark given to the
    // old recorder goes to the new one when its range lies in the recorded time of the recording (its
    // first to its last second) and meets that of no other recording of the old recorder. When a
    // recording of the old recorder cannot be read to know its time, the recorder's bookmarks stay (the
    // audit entry says why). *pNewRecorder (may be null): the new recorder's id.
    CaseResult SplitRecording(int64_t nRecording, const std::string& name, int64_t* pNewRecorder = nullptr);

    // The recording whose data file is at path: as the case keeps it (relative or absolute) or where
    // it is now; refused, naming the case and the path, when there is none.
    CaseResult FindRecordingAt(const std::string& path, CaseRecording& r);

    // Bookmarks of the case (audited "bookmark added", "bookmark changed", "bookmark removed"); Add sets
    // b.nId.
    CaseResult AddBookmark(CaseBookmark& b);
    CaseResult UpdateBookmark(const CaseBookmark& b);
    CaseResult RemoveBookmark(int64_t nId);
    // A note (audited "note added"; refused when it holds nothing but blanks); a search run (query and events as JSON, "search run"); an export
    // made ("export made") and its verification ("export verified"); a report written ("report made").
    CaseResult AddNote(const std::string& text);
    CaseResult RecordSearch(CaseSearch& s);
    CaseResult RecordExport(CaseExport& e);
    CaseResult SetExportVerified(int64_t nExport, const std::string& result);
    CaseResult RecordReport(const std::string& path);
    // A package handed over ("package made": its folder and the SHA-256 of its list of files).
    CaseResult RecordPackage(const std::string& folder, const std::string& sumsSha256);

    // Reads the whole audit log and checks its chain (case/audit.h).
    CaseResult VerifyAudit(AuditVerdict& verdict);

private:
    // A change: write makes the writes and returns the details of its audit entry, action names it.
    CaseResult Apply(const std::string& action, const std::function<std::string(ICaseChange&)>& write);
    // A change of one recording's row.
    CaseResult ChangeRecording(const CaseRecording& r, const std::string& action, const std::string& details);
    CaseResult AddOne(const std::string& vok, std::vector<CaseRecording>& known, std::vector<CaseRecorder>& recorders,
                      AddOutcome& outcome);
    CaseResult FindRecording(int64_t nId, CaseRecording& r);
    CaseResult FindRecorder(int64_t nId, CaseRecorder& r);

    std::unique_ptr<ICaseStore> m_store;
};
