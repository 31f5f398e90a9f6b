/*
 * Keeps a case in one SQLite file, implementing the store interface and the per-transaction write
 * interface over a single connection. Create makes a new file, stamps its application id, switches
 * to WAL and runs every migration. Open first inspects the file through a separate read-only
 * connection and refuses a file that is not a case, is newer or is damaged, before a writable
 * connection touches it. Reads are single statements ordered by id, except the audit log, which is
 * read with its head in one transaction. Change wraps the caller's body, the audit entry and the
 * head update in one transaction, rolled back whole on any failure.
 */
#include "case/sqlite_case_store.h"

#include "case/audit.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Schema 1: every table of the case. The CHECK (id = 1) on case_info and audit_head lets each hold
// at most one row. audit_head starts at sequence 0, the head before any entry.
const char kSchema1[] = R"sql(
CREATE TABLE case_info (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  title TEXT NOT NULL,
  created TEXT NOT NULL
);
CREATE TABLE recorders (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  offset_ms INTEGER NOT NULL DEFAULT 0,
  identifier TEXT NOT NULL
);
CREATE TABLE recordings (
  id INTEGER PRIMARY KEY,
  recorder INTEGER NOT NULL REFERENCES recorders (id),
  path TEXT NOT NULL,
  abs_path TEXT NOT NULL UNIQUE,
  index_path TEXT NOT NULL,
  index_abs_path TEXT NOT NULL,
  data_size INTEGER NOT NULL,
  index_size INTEGER NOT NULL,
  data_mtime_ns INTEGER NOT NULL,
  index_mtime_ns INTEGER NOT NULL,
  identifier TEXT NOT NULL,
  pairing INTEGER NOT NULL,
  version INTEGER NOT NULL,
  data_sha256 TEXT NOT NULL DEFAULT '',
  index_sha256 TEXT NOT NULL DEFAULT '',
  state TEXT NOT NULL
);
CREATE TABLE bookmarks (
  id INTEGER PRIMARY KEY,
  recorder INTEGER REFERENCES recorders (id),
  recording INTEGER REFERENCES recordings (id),
  channels INTEGER NOT NULL,
  start_us INTEGER NOT NULL,
  end_us INTEGER NOT NULL,
  title TEXT NOT NULL,
  note TEXT NOT NULL,
  tags TEXT NOT NULL
);
CREATE TABLE searches (
  id INTEGER PRIMARY KEY,
  query TEXT NOT NULL,
  ran_at TEXT NOT NULL,
  events TEXT NOT NULL
);
CREATE TABLE exports (
  id INTEGER PRIMARY KEY,
  outputs TEXT NOT NULL,
  manifest TEXT NOT NULL,
  verify_result TEXT NOT NULL,
  made_at TEXT NOT NULL
);
CREATE TABLE notes (
  id INTEGER PRIMARY KEY,
  at TEXT NOT NULL,
  text TEXT NOT NULL
);
CREATE TABLE audit (
  seq INTEGER PRIMARY KEY,
  time TEXT NOT NULL,
  user TEXT NOT NULL,
  version TEXT NOT NULL,
  action TEXT NOT NULL,
  details TEXT NOT NULL,
  prev_hash TEXT NOT NULL,
  hash TEXT NOT NULL
);
CREATE TABLE audit_head (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  seq INTEGER NOT NULL,
  hash TEXT NOT NULL
);
INSERT INTO audit_head (id, seq, hash) VALUES (1, 0, '0000000000000000000000000000000000000000000000000000000000000000');
)sql";

// Recorders and bookmarks are removed (a merge, a bookmark deleted): their numbers are never given again,
// so that an audit entry's "recorder 3" names one recorder for the life of the case. (Schema 1 gave a
// removed highest number to the next row.) The tables are made again as SQLite does it: new ones copied
// and renamed, with the foreign keys off while it is done and checked before the change is kept. The next
// numbers start above every one the audit log says was ever given (each recorder and bookmark made is
// audited with its number), so that those removed before the upgrade are not given again either.
const char kSchema2[] = R"sql(
CREATE TABLE recorders_2 (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  offset_ms INTEGER NOT NULL DEFAULT 0,
  identifier TEXT NOT NULL
);
INSERT INTO recorders_2 (id, name, offset_ms, identifier) SELECT id, name, offset_ms, identifier FROM recorders;
DROP TABLE recorders;
ALTER TABLE recorders_2 RENAME TO recorders;
CREATE TABLE bookmarks_2 (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  recorder INTEGER REFERENCES recorders (id),
  recording INTEGER REFERENCES recordings (id),
  channels INTEGER NOT NULL,
  start_us INTEGER NOT NULL,
  end_us INTEGER NOT NULL,
  title TEXT NOT NULL,
  note TEXT NOT NULL,
  tags TEXT NOT NULL
);
INSERT INTO bookmarks_2 (id, recorder, recording, channels, start_us, end_us, title, note, tags)
  SELECT id, recorder, recording, channels, start_us, end_us, title, note, tags FROM bookmarks;
DROP TABLE bookmarks;
ALTER TABLE bookmarks_2 RENAME TO bookmarks;
INSERT INTO sqlite_sequence (name, seq) SELECT 'recorders', 0
  WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'recorders');
INSERT INTO sqlite_sequence (name, seq) SELECT 'bookmarks', 0
  WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'bookmarks');
UPDATE sqlite_sequence SET seq = max(seq, coalesce((SELECT max(CAST(json_extract(details, '$.recorder') AS INTEGER))
    FROM audit WHERE action IN ('recording added', 'recording split off') AND json_valid(details)), 0))
  WHERE name = 'recorders';
UPDATE sqlite_sequence SET seq = max(seq, coalesce((SELECT max(CAST(json_extract(details, '$.bookmark') AS INTEGER))
    FROM audit WHERE action = 'bookmark added' AND json_valid(details)), 0))
  WHERE name = 'bookmarks';
)sql";

// A prepared statement, finalized when it goes.
class Stmt {
public:
    // A failed prepare leaves m_rc holding the error and nothing throws; every use goes through
    // Step, which reports it. Length -1 reads sql up to its terminating NUL.
    Stmt(sqlite3* db, const char* sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    // sqlite3_finalize accepts a null statement, so a statement whose prepare failed is released
    // too.
    ~Stmt() { sqlite3_finalize(m_stmt); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    // Both tests are needed because prepare returns OK with a null statement when sql holds only
    // whitespace or comments.
    bool Prepared() const { return m_rc == SQLITE_OK && m_stmt; }

    Stmt& Bind(int i, int64_t v)
    {
        Keep(sqlite3_bind_int64(m_stmt, i, v));
        return *this;
    }
    Stmt& Bind(int i, const std::string& v)
    {
        // SQLITE_TRANSIENT makes SQLite copy the text at once, so v may be a temporary, such as
        // JsonList's result, that is gone before Step.
        Keep(sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Stmt& BindIdOrNull(int i, int64_t v)
    {
        // 0 is stored as NULL, so a bookmark with no recorder or no recording passes the foreign
        // key instead of naming a row 0.
        Keep(v ? sqlite3_bind_int64(m_stmt, i, v) : sqlite3_bind_null(m_stmt, i));
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or the error.
    int Step()
    {
        // A null statement with rc still OK reports SQLITE_ERROR, never DONE, so an empty
        // statement is not taken for a successful write.
        if (!Prepared())
            return m_rc == SQLITE_OK ? SQLITE_ERROR : m_rc;
        if (m_rc != SQLITE_OK)
            return m_rc;  // a bind failed
        return sqlite3_step(m_stmt);
    }
    int64_t Int(int i) const { return sqlite3_column_int64(m_stmt, i); }
    std::string Text(int i) const
    {
        const unsigned char* text = sqlite3_column_text(m_stmt, i);
        // sqlite3_column_text gives null for an SQL NULL. The byte count is asked for after the
        // text call, so it counts the converted text.
        return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(m_stmt, i)) : std::string();
    }

private:
    void Keep(int rc)
    {
        // Only the first bind error is kept; a later successful bind cannot hide it.
        if (m_rc == SQLITE_OK)
            m_rc = rc;
    }
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = SQLITE_OK;
};

// Errors are left on the connection; callers read sqlite3_errmsg right after a false return.
bool Exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

CaseFailure FailureOf(int rc)
{
    // & 0xff strips the extended part of the code, so an extended busy code such as
    // SQLITE_BUSY_SNAPSHOT still maps to Busy.
    switch (rc & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return CaseFailure::Damaged;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return CaseFailure::Busy;
    case SQLITE_READONLY:
        return CaseFailure::ReadOnly;
    // Every other code becomes Failed, including SQLITE_NOTFOUND, which CSqliteChange uses for a
    // write that found no row.
    default:
        return CaseFailure::Failed;
    }
}

std::string JsonList(const std::vector<std::string>& list)
{
    // A list of texts is kept as one JSON array in a TEXT column; invalid UTF-8 is replaced rather
    // than thrown on.
    return nlohmann::json(list).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A list of texts from JSON; anything else (a row edited by hand) gives the texts it can.
std::vector<std::string> ListOfJson(const std::string& text)
{
    std::vector<std::string> list;
    // With exceptions off, bad text parses to a discarded value, which is not an array, so the
    // list comes back empty. ["a", 3, "b"] gives a and b.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_array())
        for (const auto& item : doc)
            if (item.is_string())
                list.push_back(item.get<std::string>());
    return list;
}

// Whether a row refers to a row that is not there (PRAGMA foreign_key_check finds one).
bool ReferencesBroken(sqlite3* db)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA foreign_key_check", -1, &stmt, nullptr) != SQLITE_OK)
        return true;
    const bool bBroken = sqlite3_step(stmt) != SQLITE_DONE;
    sqlite3_finalize(stmt);
    return bBroken;
}

// Takes the file from version nFrom up through the table, in one transaction. The foreign keys are off
// while it runs (a table made again is dropped while others refer to it; SQLite only turns them off
// outside a transaction) and every reference is checked before the change is kept.
bool Migrate(sqlite3* db, int nFrom, const std::vector<CaseMigration>& migrations, std::string& why)
{
    Exec(db, "PRAGMA foreign_keys = OFF");
    // done turns the keys back on at every exit, including the failures before the transaction
    // began.
    const auto done = [&](bool bKept) {
        Exec(db, "PRAGMA foreign_keys = ON");
        return bKept;
    };
    // IMMEDIATE takes the write lock before any step runs, waiting up to the busy timeout
    // Configure set.
    if (!Exec(db, "BEGIN IMMEDIATE")) {
        why = sqlite3_errmsg(db);
        return done(false);
    }
    for (const CaseMigration& m : migrations) {
        // Steps at or below the current version are skipped: from 1 with the table {1, 2}, only
        // step 2 runs. Steps run in table order.
        if (m.nTo <= nFrom)
            continue;
        // user_version is set in the same transaction as each step, so a rollback leaves the
        // version as it was too.
        const std::string version = "PRAGMA user_version = " + std::to_string(m.nTo);
        if (!Exec(db, m.pszSql) || !Exec(db, version.c_str())) {
            why = "schema " + std::to_string(m.nTo) + ": " + sqlite3_errmsg(db);
            Exec(db, "ROLLBACK");
            return done(false);
        }
    }
    // Checked once after every step, with the keys still off: a step may drop a table others refer
    // to, and a later part of it make the table again.
    if (ReferencesBroken(db)) {
        why = "a row would refer to a row that is not there";
        Exec(db, "ROLLBACK");
        return done(false);
    }
    if (!Exec(db, "COMMIT")) {
        why = sqlite3_errmsg(db);
        Exec(db, "ROLLBACK");
        return done(false);
    }
    return done(true);
}

int NewestSchema(const std::vector<CaseMigration>& migrations)
{
    // 0 for an empty table; Open then refuses as newer any file whose schema is above 0.
    return migrations.empty() ? 0 : migrations.back().nTo;
}

// Whether the file may be written: the system allows it, and someone has a write bit on it (root may
// write any file; a case the user made read-only stays so for root too).
bool Writable(const std::string& path)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0)
        return false;
    // Example: a file of mode 0444 passes access() for root but fails the bit test, so root too
    // opens it read-only.
    return access(path.c_str(), W_OK) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// The SQLite connection's settings for a case: wait for another writer, and keep the references.
void Configure(sqlite3* db, int nBusyTimeoutMs)
{
    // The timeout applies to every statement on this connection, including the BEGIN IMMEDIATE of
    // Change and Migrate.
    sqlite3_busy_timeout(db, nBusyTimeoutMs);
    // SQLite starts each new connection with foreign keys off, so each connection must turn them
    // on.
    Exec(db, "PRAGMA foreign_keys = ON");
}

// The ICaseChange of one transaction.
class CSqliteChange final : public ICaseChange {
public:
    // Records only the first failed write. Later writes still run, and Change checks Failed
    // afterwards, so the change rolls back even when body ignored a false or 0 return.
    explicit CSqliteChange(sqlite3* db) : m_db(db) {}
    bool Failed() const { return m_nFailed != SQLITE_OK; }
    int FailedCode() const { return m_nFailed; }
    const std::string& FailedWhy() const { return m_why; }

    bool SetCase(const CaseInfo& info) override
    {
        // created is written only when the row is first made; a later call changes the title
        // alone, so the case keeps its creation time.
        return Write("INSERT INTO case_info (id, title, created) VALUES (1, ?, ?) "
                     "ON CONFLICT (id) DO UPDATE SET title = excluded.title",
                     false, info.title, info.created);
    }
    int64_t AddRecorder(const CaseRecorder& r) override
    {
        return Insert("INSERT INTO recorders (name, offset_ms, identifier) VALUES (?, ?, ?)", r.name, r.nOffsetMs,
                      r.identifierHex);
    }
    bool UpdateRecorder(const CaseRecorder& r) override
    {
        // bOneRow is true: an id that matches no row fails with "no such row" instead of passing
        // silently.
        return Write("UPDATE recorders SET name = ?, offset_ms = ?, identifier = ? WHERE id = ?", true, r.name,
                     r.nOffsetMs, r.identifierHex, r.nId);
    }
    // With the keys on, removing a recorder that a recording or bookmark still refers to fails the
    // foreign key, and the change rolls back.
    bool RemoveRecorder(int64_t nId) override { return Write("DELETE FROM recorders WHERE id = ?", true, nId); }
    int64_t AddRecording(const CaseRecording& r) override
    {
        Stmt s(m_db, "INSERT INTO recordings (recorder, path, abs_path, index_path, index_abs_path, data_size, "
                     "index_size, data_mtime_ns, index_mtime_ns, identifier, pairing, version, data_sha256, "
                     "index_sha256, state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // Binds parameters 1 to 15 in the statement's column order; the update binds the same 15
        // and then its id as 16.
        BindRecording(s, r);
        return Added(s);
    }
    bool UpdateRecording(const CaseRecording& r) override
    {
        Stmt s(m_db, "UPDATE recordings SET recorder = ?, path = ?, abs_path = ?, index_path = ?, index_abs_path = ?, "
                     "data_size = ?, index_size = ?, data_mtime_ns = ?, index_mtime_ns = ?, identifier = ?, "
                     "pairing = ?, version = ?, data_sha256 = ?, index_sha256 = ?, state = ? WHERE id = ?");
        BindRecording(s, r);
        s.Bind(16, r.nId);
        return Done(s, true);
    }
    int64_t AddBookmark(const CaseBookmark& b) override
    {
        Stmt s(m_db, "INSERT INTO bookmarks (recorder, recording, channels, start_us, end_us, title, note, tags) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        BindBookmark(s, b);
        return Added(s);
    }
    bool UpdateBookmark(const CaseBookmark& b) override
    {
        Stmt s(m_db, "UPDATE bookmarks SET recorder = ?, recording = ?, channels = ?, start_us = ?, end_us = ?, "
                     "title = ?, note = ?, tags = ? WHERE id = ?");
        BindBookmark(s, b);
        // The id is parameter 9, after the eight bookmark fields.
        s.Bind(9, b.nId);
        return Done(s, true);
    }
    bool RemoveBookmark(int64_t nId) override { return Write("DELETE FROM bookmarks WHERE id = ?", true, nId); }
    int64_t AddSearch(const CaseSearch& q) override
    {
        return Insert("INSERT INTO searches (query, ran_at, events) VALUES (?, ?, ?)", q.queryJson, q.ranAt,
                      q.eventsJson);
    }
    int64_t AddExport(const CaseExport& e) override
    {
        return Insert("INSERT INTO exports (outputs, manifest, verify_result, made_at) VALUES (?, ?, ?, ?)",
                      JsonList(e.outputs), e.manifestPath, e.verifyResult, e.madeAt);
    }
    bool UpdateExport(const CaseExport& e) override
    {
        return Write("UPDATE exports SET outputs = ?, manifest = ?, verify_result = ?, made_at = ? WHERE id = ?", true,
                     JsonList(e.outputs), e.manifestPath, e.verifyResult, e.madeAt, e.nId);
    }
    int64_t AddNote(const CaseNote& n) override
    {
        return Insert("INSERT INTO notes (at, text) VALUES (?, ?)", n.at, n.text);
    }

private:
    static void BindRecording(Stmt& s, const CaseRecording& r)
    {
        s.Bind(1, r.nRecorder).Bind(2, r.path).Bind(3, r.absPath).Bind(4, r.indexPath).Bind(5, r.indexAbsPath);
        s.Bind(6, r.nDataSize).Bind(7, r.nIndexSize).Bind(8, r.nDataMtimeNs).Bind(9, r.nIndexMtimeNs);
        s.Bind(10, r.identifierHex).Bind(11, r.nPairing).Bind(12, r.nVersion).Bind(13, r.dataSha256);
        // The state is stored by its name; ReadRecordings parses it back and refuses a name it
        // does not know.
        s.Bind(14, r.indexSha256).Bind(15, std::string(RecordingStateName(r.state)));
    }
    static void BindBookmark(Stmt& s, const CaseBookmark& b)
    {
        // dwChannels widens to int64_t, so all 32 bits are kept as a non-negative number.
        s.BindIdOrNull(1, b.nRecorder).BindIdOrNull(2, b.nRecording).Bind(3, b.dwChannels);
        // Tags go in as a JSON array text, which ListOfJson reads back.
        s.Bind(4, b.tStartUs).Bind(5, b.tEndUs).Bind(6, b.title).Bind(7, b.note).Bind(8, JsonList(b.tags));
    }
    // sql with the values bound in order: an insert (the new row's id, 0 when it failed), or a write
    // that must have touched one row (bOneRow) or just succeeded.
    template <typename... Values>
    int64_t Insert(const char* sql, const Values&... values)
    {
        Stmt s(m_db, sql);
        // The fold binds the values to parameters 1, 2, 3 ... in argument order, since a comma
        // fold runs left to right.
        int i = 0;
        (s.Bind(++i, values), ...);
        return Added(s);
    }
    template <typename... Values>
    bool Write(const char* sql, bool bOneRow, const Values&... values)
    {
        Stmt s(m_db, sql);
        int i = 0;
        (s.Bind(++i, values), ...);
        return Done(s, bOneRow);
    }
    // A write that must have touched a row (bOneRow) or just succeeded.
    bool Done(Stmt& s, bool bOneRow)
    {
        // Anything but DONE, a stray ROW included, is a failure.
        const int rc = s.Step();
        if (rc != SQLITE_DONE)
            return Fail(rc);
        // sqlite3_changes counts the rows the last statement changed; an UPDATE whose id matches
        // nothing gives 0 and fails here.
        if (bOneRow && sqlite3_changes(m_db) != 1)
            return Fail(SQLITE_NOTFOUND, "no such row");
        return true;
    }
    int64_t Added(Stmt& s)
    {
        const int rc = s.Step();
        if (rc != SQLITE_DONE)
            return Fail(rc) ? 0 : 0;
        // The rowid of the row just inserted on this connection; with INTEGER PRIMARY KEY it is
        // the row's id.
        return sqlite3_last_insert_rowid(m_db);
    }
    bool Fail(int rc, std::string why = {})
    {
        // Only the first failure is kept, so the message names the write that broke the change,
        // not a later one that failed because of it.
        if (m_nFailed == SQLITE_OK) {
            m_nFailed = rc;
            // sqlite3_errmsg is read now, before another statement replaces the message.
            m_why = why.empty() ? sqlite3_errmsg(m_db) : why;
        }
        return false;
    }

    sqlite3* m_db;
    int m_nFailed = SQLITE_OK;
    std::string m_why;
};

}  // namespace

// These names are what the state column holds. The final return covers a value outside the enum,
// which is written as "ok".
const char* RecordingStateName(RecordingState state)
{
    switch (state) {
    case RecordingState::Ok:
        return "ok";
    case RecordingState::Missing:
        return "missing";
    case RecordingState::Changed:
        return "changed";
    case RecordingState::AcceptedChanged:
        return "accepted-after-change";
    }
    return "ok";
}

bool ParseRecordingState(const std::string& name, RecordingState& state)
{
    // Tries the four names in turn; the match is exact and case-sensitive.
    for (RecordingState s :
         {RecordingState::Ok, RecordingState::Missing, RecordingState::Changed, RecordingState::AcceptedChanged}) {
        if (name == RecordingStateName(s)) {
            state = s;
            return true;
        }
    }
    return false;
}

const std::vector<CaseMigration>& CaseMigrations()
{
    // Built once, on the first call. Step 2 is marked bSameReads, so Open can still open a
    // schema-1 file that cannot be written, as it is.
    static const std::vector<CaseMigration> migrations = {
        {1, kSchema1},
        {2, kSchema2, true},
    };
    return migrations;
}

CSqliteCaseStore::CSqliteCaseStore(std::string path, sqlite3* db, int nSchema, bool bReadOnly)
    : m_path(std::move(path)), m_db(db), m_nSchema(nSchema), m_bReadOnly(bReadOnly)
{
}

CSqliteCaseStore::~CSqliteCaseStore()
{
    // sqlite3_close_v2 accepts null and, if statements are still open, finishes closing once they
    // are finalized.
    sqlite3_close_v2(m_db);
}

std::string CSqliteCaseStore::GetFolder() const
{
    std::error_code ec;
    // If absolute fails, the path as given is used, so a bare name like "case.qvcase" then gives
    // an empty folder; "/cases/a.qvcase" gives "/cases".
    const std::filesystem::path absolute = std::filesystem::absolute(m_path, ec);
    return (ec ? std::filesystem::path(m_path) : absolute).parent_path().string();
}

CaseResult CSqliteCaseStore::Failure(const std::string& what) const
{
    // The extended code and the message are read together, before anything else runs on the
    // connection.
    const int rc = sqlite3_extended_errcode(m_db);
    return CaseResult::Fail(FailureOf(rc), m_path + ": " + what + ": " + sqlite3_errmsg(m_db));
}

CaseResult CSqliteCaseStore::Create(const std::string& path, std::unique_ptr<CSqliteCaseStore>& out,
                                    const CaseOpenOptions& options)
{
    const std::vector<CaseMigration>& migrations = options.pMigrations ? *options.pMigrations : CaseMigrations();
    std::error_code ec;
    // symlink_status does not follow links, so any existing entry, even a dangling link, is
    // refused. An error other than not found also refuses.
    if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found)
        return CaseResult::Fail(CaseFailure::Refused, path + ": exists already (a case is made as a new file)");
    sqlite3* db = nullptr;
    // EXRESCODE gives extended codes; FailureOf masks them back to the primary ones.
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE,
                                   nullptr);
    std::string why;
    if (rc != SQLITE_OK) {
        // open can fail without a handle; sqlite3_errstr then gives the text for rc.
        why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    } else {
        Configure(db, options.nBusyTimeoutMs);
        // The application id marks the file as a case; Open refuses a file whose id differs.
        const std::string id = "PRAGMA application_id = " + std::to_string(kCaseApplicationId);
        // WAL lets readers go on while another connection writes a change.
        if (!Exec(db, id.c_str()) || !Exec(db, "PRAGMA journal_mode = WAL"))
            why = sqlite3_errmsg(db);
        else
            Migrate(db, 0, migrations, why);
    }
    // Each failure above leaves why non-empty, Migrate's included, so this one test covers them
    // all.
    if (!why.empty()) {
        sqlite3_close_v2(db);
        // The new file and the -wal and -shm files SQLite may have made beside it are removed, so
        // a failed Create leaves no half-made case.
        std::filesystem::remove(path, ec);
        std::filesystem::remove(path + "-wal", ec);
        std::filesystem::remove(path + "-shm", ec);
        return CaseResult::Fail(CaseFailure::CannotOpen, path + ": cannot be made: " + why);
    }
    // A new case is at the newest schema of the table used, and is writable.
    out.reset(new CSqliteCaseStore(path, db, NewestSchema(migrations), false));
    return {};
}

CaseResult CSqliteCaseStore::Open(const std::string& path, std::unique_ptr<CSqliteCaseStore>& out,
                                  const CaseOpenOptions& options)
{
    const std::vector<CaseMigration>& migrations = options.pMigrations ? *options.pMigrations : CaseMigrations();
    const int nNewest = NewestSchema(migrations);
    struct stat st{};
    // stat comes first, so a missing path gives the system's message and a folder is refused
    // before SQLite sees it.
    if (stat(path.c_str(), &st) != 0)
        return CaseResult::Fail(CaseFailure::CannotOpen, path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return CaseResult::Fail(CaseFailure::CannotOpen, path + ": not a regular file");
    if (access(path.c_str(), R_OK) != 0)
        return CaseResult::Fail(CaseFailure::CannotOpen, path + ": " + std::strerror(errno));
    // Decided from the file alone: only the file's own write permission and mode bits are looked
    // at.
    const bool bReadOnly = !Writable(path);

    // First a look through a connection that cannot write, so that whatever is refused stays as it was.
    int nSchema = 0;
    {
        sqlite3* look = nullptr;
        int rc = sqlite3_open_v2(path.c_str(), &look, SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE, nullptr);
        // The unique_ptr closes the look connection at every return from this block, including
        // when open failed but still gave a handle.
        std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(look, sqlite3_close_v2);
        if (rc != SQLITE_OK)
            return CaseResult::Fail(CaseFailure::CannotOpen,
                                    path + ": cannot be opened: " + (look ? sqlite3_errmsg(look) : sqlite3_errstr(rc)));
        // The look waits too, so a file another program is writing gives Busy rather than an
        // immediate failure.
        sqlite3_busy_timeout(look, options.nBusyTimeoutMs);
        // One statement reads both header values; a file that is not SQLite fails this step with
        // NOTADB.
        Stmt header(look, "SELECT (SELECT application_id FROM pragma_application_id), "
                          "(SELECT user_version FROM pragma_user_version)");
        rc = header.Step();
        if (rc != SQLITE_ROW) {
            if ((rc & 0xff) == SQLITE_NOTADB)
                return CaseResult::Fail(CaseFailure::NotACase, path + ": not a Quorvin case file");
            if (FailureOf(rc) == CaseFailure::Busy)
                return CaseResult::Fail(CaseFailure::Busy, path + ": cannot be read: " + sqlite3_errmsg(look));
            return CaseResult::Fail(CaseFailure::Damaged,
                                    path + ": damaged (" + sqlite3_errmsg(look) + "); it is left as it is");
        }
        // Any SQLite file carrying another application id, including one never stamped, is not a
        // case.
        if (header.Int(0) != kCaseApplicationId)
            return CaseResult::Fail(CaseFailure::NotACase, path + ": not a Quorvin case file");
        nSchema = static_cast<int>(header.Int(1));
        // Example: the table ends at 2 and the file says 3, so the file is refused as newer before
        // anything is written.
        if (nSchema > nNewest)
            return CaseResult::Fail(CaseFailure::Newer, path + ": made by a newer version of Quorvin (schema " +
                                                            std::to_string(nSchema) + "; this one reads up to " +
                                                            std::to_string(nNewest) + ")");
        // Every page read once: a case cut short or damaged is refused before it is used or written.
        Stmt check(look, "PRAGMA quick_check(1)");
        rc = check.Step();
        // The first row is either "ok" or the first problem found; a step error is reported with
        // SQLite's own message instead.
        if (rc != SQLITE_ROW || check.Text(0) != "ok")
            return CaseResult::Fail(CaseFailure::Damaged,
                                    path + ": damaged (" + (rc == SQLITE_ROW ? check.Text(0) : sqlite3_errmsg(look)) +
                                        "); it is left as it is");
    }
    // A case that cannot be written stays at its schema when every step since changed only how rows are
    // written (it is read-only here anyway); else it cannot be read until it is brought up to date.
    const bool bReadAsItIs =
        bReadOnly && std::all_of(migrations.begin(), migrations.end(),
                                 [&](const CaseMigration& m) { return m.nTo <= nSchema || m.bSameReads; });
    // Example: a schema-1 file that cannot be written opens as it is, because step 2 has
    // bSameReads. A later step without that flag would make such a file unopenable until it is
    // writable.
    if (nSchema < nNewest && bReadOnly && !bReadAsItIs)
        return CaseResult::Fail(CaseFailure::ReadOnly, path + ": made by an older version of Quorvin (schema " +
                                                           std::to_string(nSchema) +
                                                           "); it must be writable once to be brought up to date");

    sqlite3* db = nullptr;
    // A read-only file is opened through a read-only connection, so no write can go through it.
    const int flags = (bReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_EXRESCODE;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return CaseResult::Fail(CaseFailure::CannotOpen, path + ": cannot be opened: " + why);
    }
    Configure(db, options.nBusyTimeoutMs);
    std::string why;
    // The file keeps its own schema number and no migration runs.
    if (bReadAsItIs) {
        out.reset(new CSqliteCaseStore(path, db, nSchema, true));
        return {};
    }
    // Only a writable file reaches this point: a read-only one either returned just above or was
    // refused earlier.
    if (nSchema < nNewest && !Migrate(db, nSchema, migrations, why)) {
        sqlite3_close_v2(db);
        return CaseResult::Fail(CaseFailure::Failed, path + ": cannot be brought up to date: " + why);
    }
    // The store reports the newest schema whether or not a migration was needed.
    out.reset(new CSqliteCaseStore(path, db, nNewest, bReadOnly));
    return {};
}

namespace {

// Every row of sql, in order, made into a T by take (false: the row is refused, with why).
template <typename T, typename Take>
int ReadRows(sqlite3* db, const char* sql, std::vector<T>& out, Take take, std::string& why)
{
    // Cleared first, so a failure midway leaves only the rows read before it.
    out.clear();
    Stmt s(db, sql);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
        T row;
        // A refused row stops the read and is reported as corruption; Rows then gives take's why
        // instead of SQLite's message.
        if (!take(s, row, why))
            return SQLITE_CORRUPT;
        out.push_back(std::move(row));
    }
    // DONE after the last row; any other code is a read error.
    return rc;
}

}  // namespace

template <typename T, typename Take>
CaseResult CSqliteCaseStore::Rows(const char* sql, const char* what, std::vector<T>& out, Take take)
{
    std::string why;
    const int rc = ReadRows(m_db, sql, out, take, why);
    if (rc == SQLITE_DONE)
        return {};
    // A non-empty why means a row's contents were refused, not that SQLite failed.
    if (!why.empty())
        return CaseResult::Fail(CaseFailure::Damaged, m_path + ": " + why);
    return Failure(std::string("the ") + what + " cannot be read");
}

CaseResult CSqliteCaseStore::ReadCase(CaseInfo& info)
{
    Stmt s(m_db, "SELECT title, created FROM case_info WHERE id = 1");
    const int rc = s.Step();
    if (rc == SQLITE_DONE)
        return CaseResult::Fail(CaseFailure::Damaged, m_path + ": the case has no title row (it was never finished)");
    if (rc != SQLITE_ROW)
        return Failure("the case cannot be read");
    info.title = s.Text(0);
    info.created = s.Text(1);
    return {};
}

CaseResult CSqliteCaseStore::ReadRecorders(std::vector<CaseRecorder>& out)
{
    return Rows("SELECT id, name, offset_ms, identifier FROM recorders ORDER BY id", "recorders", out,
                [](const Stmt& s, CaseRecorder& r, std::string&) {
                    // Fields are given in the struct's declaration order, which matches the
                    // query's column order.
                    r = {s.Int(0), s.Text(1), s.Int(2), s.Text(3)};
                    return true;
                });
}

CaseResult CSqliteCaseStore::ReadRecordings(std::vector<CaseRecording>& out)
{
    return Rows("SELECT id, recorder, path, abs_path, index_path, index_abs_path, data_size, index_size, "
                "data_mtime_ns, index_mtime_ns, identifier, pairing, version, data_sha256, index_sha256, state "
                "FROM recordings ORDER BY id",
                "recordings", out, [](const Stmt& s, CaseRecording& r, std::string& why) {
                    r.nId = s.Int(0);
                    r.nRecorder = s.Int(1);
                    r.path = s.Text(2);
                    r.absPath = s.Text(3);
                    r.indexPath = s.Text(4);
                    r.indexAbsPath = s.Text(5);
                    r.nDataSize = s.Int(6);
                    r.nIndexSize = s.Int(7);
                    r.nDataMtimeNs = s.Int(8);
                    r.nIndexMtimeNs = s.Int(9);
                    r.identifierHex = s.Text(10);
                    // Narrowed to the struct's widths; the table keeps them as 64-bit integers.
                    r.nPairing = static_cast<int32_t>(s.Int(11));
                    r.nVersion = static_cast<int>(s.Int(12));
                    r.dataSha256 = s.Text(13);
                    r.indexSha256 = s.Text(14);
                    // An unknown state refuses the whole read rather than guessing one.
                    if (ParseRecordingState(s.Text(15), r.state))
                        return true;
                    why = "recording " + std::to_string(r.nId) + " has an unknown state \"" + s.Text(15) + "\"";
                    return false;
                });
}

CaseResult CSqliteCaseStore::ReadBookmarks(std::vector<CaseBookmark>& out)
{
    return Rows("SELECT id, recorder, recording, channels, start_us, end_us, title, note, tags FROM bookmarks "
                "ORDER BY id",
                "bookmarks", out, [](const Stmt& s, CaseBookmark& b, std::string&) {
                    // A NULL recorder or recording reads back as 0, the value BindIdOrNull wrote
                    // as NULL.
                    b = {s.Int(0), s.Int(1), s.Int(2), static_cast<uint32_t>(s.Int(3)), s.Int(4), s.Int(5),
                         s.Text(6), s.Text(7), ListOfJson(s.Text(8))};
                    return true;
                });
}

CaseResult CSqliteCaseStore::ReadSearches(std::vector<CaseSearch>& out)
{
    return Rows("SELECT id, query, ran_at, events FROM searches ORDER BY id", "saved searches", out,
                [](const Stmt& s, CaseSearch& q, std::string&) {
                    q = {s.Int(0), s.Text(1), s.Text(2), s.Text(3)};
                    return true;
                });
}

CaseResult CSqliteCaseStore::ReadExports(std::vector<CaseExport>& out)
{
    return Rows("SELECT id, outputs, manifest, verify_result, made_at FROM exports ORDER BY id", "exports", out,
                [](const Stmt& s, CaseExport& e, std::string&) {
                    // Outputs come back from their JSON array text; a hand-edited row gives
                    // whatever texts it still holds.
                    e = {s.Int(0), ListOfJson(s.Text(1)), s.Text(2), s.Text(3), s.Text(4)};
                    return true;
                });
}

CaseResult CSqliteCaseStore::ReadNotes(std::vector<CaseNote>& out)
{
    return Rows("SELECT id, at, text FROM notes ORDER BY id", "notes", out, [](const Stmt& s, CaseNote& n, std::string&) {
        n = {s.Int(0), s.Text(1), s.Text(2)};
        return true;
    });
}

CaseResult CSqliteCaseStore::ReadAudit(std::vector<AuditEntry>& out, int64_t& nHeadSeq, std::string& headHash)
{
    // One read transaction, so that the log and its head are of the same moment.
    if (!Exec(m_db, "BEGIN"))
        return Failure("the audit log cannot be read");
    CaseResult result = Rows("SELECT seq, time, user, version, action, details, prev_hash, hash FROM audit ORDER BY seq",
                             "audit log", out, [](const Stmt& s, AuditEntry& e, std::string&) {
                                 e = {s.Int(0), s.Text(1), s.Text(2), s.Text(3),
                                      s.Text(4), s.Text(5), s.Text(6), s.Text(7)};
                                 return true;
                             });
    // The head is read only when the log was read. A missing head row gives 0 and an empty hash
    // but is not itself an error.
    if (result) {
        Stmt head(m_db, "SELECT seq, hash FROM audit_head WHERE id = 1");
        const int rc = head.Step();
        if (rc == SQLITE_ROW) {
            nHeadSeq = head.Int(0);
            headHash = head.Text(1);
        } else {
            nHeadSeq = 0;
            headHash.clear();
            if (rc != SQLITE_DONE)
                result = Failure("the audit log cannot be read");
        }
    }
    // COMMIT ends the read transaction whatever happened; nothing was written in it.
    Exec(m_db, "COMMIT");
    return result;
}

CaseResult CSqliteCaseStore::Change(const ChangeBody& body)
{
    // Refused before any transaction begins, so a read-only case is never locked.
    if (m_bReadOnly)
        return CaseResult::Fail(CaseFailure::ReadOnly,
                                m_path + ": the case is open read-only (the file cannot be written); nothing was changed");
    // IMMEDIATE takes the write lock first, waiting up to the busy timeout. Another program
    // holding it past that gives Busy before body runs.
    if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const int rc = sqlite3_extended_errcode(m_db);
        if (FailureOf(rc) == CaseFailure::Busy)
            return CaseResult::Fail(CaseFailure::Busy,
                                    m_path + ": the case is being changed by another program; nothing was changed");
        return Failure("the change cannot begin");
    }
    CSqliteChange change(m_db);
    AuditDraft draft;
    // body runs inside the open transaction; its writes stay unseen by other connections until the
    // commit below.
    CaseResult result = body(change, draft);
    // A failed write turns an Ok result into a failure even if body ignored it; body's own refusal
    // keeps its own message.
    if (result && change.Failed())
        result = CaseResult::Fail(FailureOf(change.FailedCode()), m_path + ": the change cannot be written: " +
                                                                   change.FailedWhy());
    // Example: a body that adds a bookmark but leaves draft.action empty is refused, and the
    // bookmark is rolled back.
    if (result && draft.action.empty())
        result = CaseResult::Fail(CaseFailure::Failed, m_path + ": a change without its audit entry is not made");
    if (result) {
        // The entry, chained to the last one, in the same transaction.
        Stmt head(m_db, "SELECT seq, hash FROM audit_head WHERE id = 1");
        if (head.Step() != SQLITE_ROW) {
            result = Failure("the audit log cannot be read");
        } else {
            // The entry is built from the head's sequence and hash, so it names the entry before
            // it; the head then moves to it in the same transaction.
            const AuditEntry e = MakeAuditEntry(head.Int(0), head.Text(1), draft);
            Stmt add(m_db, "INSERT INTO audit (seq, time, user, version, action, details, prev_hash, hash) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
            add.Bind(1, e.nSeq).Bind(2, e.time).Bind(3, e.user).Bind(4, e.version).Bind(5, e.action);
            add.Bind(6, e.details).Bind(7, e.prevHash).Bind(8, e.hash);
            Stmt move(m_db, "UPDATE audit_head SET seq = ?, hash = ? WHERE id = 1");
            move.Bind(1, e.nSeq).Bind(2, e.hash);
            // The insert runs before the head moves, and both must succeed.
            if (add.Step() != SQLITE_DONE || move.Step() != SQLITE_DONE)
                result = Failure("the audit entry cannot be written");
        }
    }
    // A failed COMMIT becomes a failure and is rolled back below.
    if (result && sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        result = Failure("the change cannot be committed");
    // Every failure ends here: the body's writes and the audit rows go back together.
    if (!result)
        Exec(m_db, "ROLLBACK");
    return result;
}
