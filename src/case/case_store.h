// ICaseStore: where a case keeps its rows — the case itself, its recorders and recordings, bookmarks,
// saved searches, exports, notes and the audit log — whatever holds them (one SQLite file,
// CSqliteCaseStore; a PostgreSQL database, CPgCaseStore). Nothing here names the storage: rows are plain structs,
// times are UTC texts ("2024-05-14T09:00:12.345Z"), JSON travels as text.
//
// Changes. Every change goes through Change(body): the store begins one transaction that excludes every
// other writer, runs body with an ICaseChange (the writes) and an AuditDraft (what the change was), then
// appends the audit entry that body named, chained to the entry before it (case/audit.h), and commits.
// Body's failure, a failed write or a failed append rolls back everything: a change is kept with its
// entry or not at all, and a crash loses no committed change nor leaves one without its entry.
//
// Failures are CaseResult values naming the store ("CASE.qvcase: ..."); nothing throws.
//
// Threads: a store is used by one thread at a time (CCase's caller). Two stores on the same case, in
// one program or two, may be used at the same time: a change waits for another program's change to end
// for a few seconds, then fails with CaseFailure::Busy and changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class CaseFailure {
    None,
    CannotOpen,  // the file (or server) cannot be reached or read
    NotACase,    // it holds something else
    Newer,       // a case of a schema this program does not read
    Damaged,     // a case whose contents cannot be read
    ReadOnly,    // the case is open read-only: no change can be made
    Busy,        // another program kept changing the case past the wait
    Refused,     // the change was not made for a reason about the input (named in why)
    Failed,      // the store failed to write (disk full, I/O error)
};

struct CaseResult {
    CaseFailure failure = CaseFailure::None;
    std::string why;  // for the user; names the case file and the thing refused
    bool Ok() const { return failure == CaseFailure::None; }
    explicit operator bool() const { return Ok(); }
    static CaseResult Fail(CaseFailure f, std::string why) { return {f, std::move(why)}; }
};

// The state of a recording's files against what the case recorded of them.
enum class RecordingState {
    Ok,              // present and as added (or as last accepted)
    Missing,         // a file is gone
    Changed,         // a file's size, time or hash differ; not used until accepted
    AcceptedChanged, // changed, and taken as it now is by the user (the audit log keeps both hashes)
};
const char* RecordingStateName(RecordingState state);  // "ok", "missing", "changed", "accepted-after-change"
bool ParseRecordingState(const std::string& name, RecordingState& state);

struct CaseInfo {
    std::string title;
    std::string created;  // UTC
};

struct CaseRecorder {
    int64_t nId = 0;
    std::string name;          // "Recorder 1", or as the user renamed it; unique in the case
    int64_t nOffsetMs = 0;     // added to the recorder's clock to give the true time; either sign
    std::string identifierHex; // the recording identifier its recordings share
};

struct CaseRecording {
    int64_t nId = 0;
    int64_t nRecorder = 0;
    // The data file (.vok) and the index file (.vkx): relative to the case file's folder (what is tried
    // first, so that a case moved with its recordings still finds them) and absolute.
    std::string path, absPath;
    std::string indexPath, indexAbsPath;
    int64_t nDataSize = 0, nIndexSize = 0;
    int64_t nDataMtimeNs = 0, nIndexMtimeNs = 0;  // modification times, ns since the epoch
    std::string identifierHex;
    int32_t nPairing = 0;
    int nVersion = 0;                 // the index version (256 or 512)
    std::string dataSha256, indexSha256;  // 64 hex digits; "" until hashed
    RecordingState state = RecordingState::Ok;
};

struct CaseBookmark {
    int64_t nId = 0;
    int64_t nRecorder = 0;   // the recorder it belongs to (0: none), or
    int64_t nRecording = 0;  // the one recording (0: none)
    uint32_t dwChannels = 0; // bit c: channel c (zero-based)
    int64_t tStartUs = 0, tEndUs = 0;  // recorded instants, microseconds
    std::string title, note;
    std::vector<std::string> tags;
};

struct CaseSearch {
    int64_t nId = 0;
    std::string queryJson;
    std::string ranAt;  // UTC
    std::string eventsJson;
};

struct CaseExport {
    int64_t nId = 0;
    std::vector<std::string> outputs;
    std::string manifestPath;
    std::string verifyResult;  // "" until verified; "ok" or what differed
    std::string madeAt;        // UTC
};

struct CaseNote {
    int64_t nId = 0;
    std::string at;  // UTC
    std::string text;
};

// One entry of the audit log (case/audit.h says how it is chained).
struct AuditEntry {
    int64_t nSeq = 0;         // 1, 2, 3 ...
    std::string time;         // UTC to the millisecond
    std::string user;
    std::string version;      // the program's version
    std::string action;       // "recording added", ...
    std::string details;      // JSON
    std::string prevHash;     // the hash of the entry before (64 zeros for the first)
    std::string hash;         // SHA-256 of this entry's content and prevHash
};

// What a change says of itself; the store makes the entry of it.
struct AuditDraft {
    std::string action;
    std::string details = "{}";  // JSON
};

// The writes of one change, inside its transaction. An Add returns the new row's id, 0 when the write
// failed; an Update or Remove false when it failed or found no such row. After a failure the store
// rolls the whole change back, whatever body returns.
class ICaseChange {
public:
    virtual ~ICaseChange() = default;
    virtual bool SetCase(const CaseInfo& info) = 0;
    virtual int64_t AddRecorder(const CaseRecorder& r) = 0;
    virtual bool UpdateRecorder(const CaseRecorder& r) = 0;
    virtual bool RemoveRecorder(int64_t nId) = 0;
    virtual int64_t AddRecording(const CaseRecording& r) = 0;
    virtual bool UpdateRecording(const CaseRecording& r) = 0;
    virtual int64_t AddBookmark(const CaseBookmark& b) = 0;
    virtual bool UpdateBookmark(const CaseBookmark& b) = 0;
    virtual bool RemoveBookmark(int64_t nId) = 0;
    virtual int64_t AddSearch(const CaseSearch& s) = 0;
    virtual int64_t AddExport(const CaseExport& e) = 0;
    virtual bool UpdateExport(const CaseExport& e) = 0;
    virtual int64_t AddNote(const CaseNote& n) = 0;
};

// One step of a store's schema: the SQL (in the store's own dialect) that takes a case from version
// nTo - 1 to nTo. bSameReads: the rows read the same before and after (only how they are written
// changed), so a case that cannot be written is opened read-only as it is rather than refused.
struct CaseMigration {
    int nTo;
    const char* pszSql;
    bool bSameReads = false;
};

// How a store is made or opened.
struct CaseOpenOptions {
    // How long a change waits for another program's change to end before it fails with Busy.
    int nBusyTimeoutMs = 5000;
    // The migrations to bring the case to (null: the store's own: CaseMigrations() for a file,
    // PgCaseMigrations() for a server); the last one's nTo is the newest schema this program reads.
    // Tests give a longer table to stand for a later program.
    const std::vector<CaseMigration>* pMigrations = nullptr;
};

class ICaseStore {
public:
    virtual ~ICaseStore() = default;

    // The case as the user names it in messages (the file's path).
    virtual const std::string& GetName() const = 0;
    // The folder relative recording paths start from ("" for a store that keeps none).
    virtual std::string GetFolder() const = 0;
    // The schema version the case is kept in.
    virtual int GetSchemaVersion() const = 0;
    // True when no change can be made (a read-only file); Change then fails with CaseFailure::ReadOnly.
    virtual bool IsReadOnly() const = 0;

    // The rows, in the order they were made.
    virtual CaseResult ReadCase(CaseInfo& info) = 0;
    virtual CaseResult ReadRecorders(std::vector<CaseRecorder>& out) = 0;
    virtual CaseResult ReadRecordings(std::vector<CaseRecording>& out) = 0;
    virtual CaseResult ReadBookmarks(std::vector<CaseBookmark>& out) = 0;
    virtual CaseResult ReadSearches(std::vector<CaseSearch>& out) = 0;
    virtual CaseResult ReadExports(std::vector<CaseExport>& out) = 0;
    virtual CaseResult ReadNotes(std::vector<CaseNote>& out) = 0;
    // The audit log in sequence order, read at once; and the last entry the store's own record names
    // (sequence number and hash, written with every entry), so that an entry cut off the end is found.
    virtual CaseResult ReadAudit(std::vector<AuditEntry>& out, int64_t& nHeadSeq, std::string& headHash) = 0;

    // Makes one change (see the top of this file). Body returns its own refusal to roll back.
    using ChangeBody = std::function<CaseResult(ICaseChange& change, AuditDraft& entry)>;
    virtual CaseResult Change(const ChangeBody& body) = 0;
};
