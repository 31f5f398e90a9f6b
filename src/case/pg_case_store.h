// CPgCaseStore: a case kept in a PostgreSQL database (through libpq, the server's C library), so that
// several examiners can work on one case from their own machines. One database holds one case.
//
// The locator is a libpq connection URI, "postgresql://USER@HOST:PORT/DATABASE?..." (or "postgres://").
// The password comes the usual libpq ways: PGPASSWORD, ~/.pgpass, or the URI itself when the user puts
// it there. It is never shown: GetName is the URI with any password taken out, and every message the
// store gives is built from that name (a server's message that repeats the password has it replaced).
//
// The database: the table quorvin_case_migrations tells a case apart from anything else (one row per
// schema version applied; the schema version is the highest); then the case's tables, as in the file
// (case_info, recorders, recordings, bookmarks, searches, exports, notes, audit, audit_head). Every
// migration runs in one transaction: one that fails leaves the database as it was.
//
// Opening looks first, in a read-only transaction: a database that holds other tables or nothing, or a
// case of a newer schema, is refused with a message naming it and left untouched. A server or role that
// cannot write (transaction_read_only on, a standby, or no INSERT on the case's tables) opens read-only;
// every change is then refused with CaseFailure::ReadOnly.
//
// Changes: one transaction that first takes LOCK TABLE audit_head IN EXCLUSIVE MODE, waiting at most the
// busy timeout (SET LOCAL lock_timeout, 5 s by default), so that two machines' changes follow each other
// and the audit log stays one chain; reads are never held up by it. When the wait runs out the change
// fails with CaseFailure::Busy and nothing was written. The server keeps a transaction whole or not at
// all: a connection lost in the middle of a change writes nothing of it (the change fails with
// CaseFailure::CannotOpen), and the next call connects again. Reads are plain statements outside any
// transaction (the audit log and its head in one read-only snapshot), so each sees the rows committed
// by every machine up to then.
//
// GetFolder is "": a server case keeps recordings by their absolute paths (CCase keeps both path and
// absPath absolute for it).
//
// Threads: as ICaseStore (one thread at a time per store; its connection is its own).
#pragma once

#include "case/case_store.h"

#include <memory>
#include <string>
#include <vector>

struct pg_conn;

// The program's migrations (PostgreSQL's SQL), from an empty database up to the schema it writes.
const std::vector<CaseMigration>& PgCaseMigrations();

// The locator as it may be shown: the URI without its password (in the user part or as ?password=).
std::string PgRedactedLocator(const std::string& uri);

class CPgCaseStore final : public ICaseStore {
public:
    // Makes the case's tables in the database uri names, which must hold no table yet (refused when it
    // holds a case or anything else).
    static CaseResult Create(const std::string& uri, std::unique_ptr<CPgCaseStore>& out,
                             const CaseOpenOptions& options = {});
    // Opens the case the database holds, bringing an older schema up to date (unless read-only).
    static CaseResult Open(const std::string& uri, std::unique_ptr<CPgCaseStore>& out,
                           const CaseOpenOptions& options = {});
    ~CPgCaseStore() override;
    CPgCaseStore(const CPgCaseStore&) = delete;
    CPgCaseStore& operator=(const CPgCaseStore&) = delete;

    const std::string& GetName() const override { return m_name; }
    std::string GetFolder() const override { return {}; }
    int GetSchemaVersion() const override { return m_nSchema; }
    bool IsReadOnly() const override { return m_bReadOnly; }

    CaseResult ReadCase(CaseInfo& info) override;
    CaseResult ReadRecorders(std::vector<CaseRecorder>& out) override;
    CaseResult ReadRecordings(std::vector<CaseRecording>& out) override;
    CaseResult ReadBookmarks(std::vector<CaseBookmark>& out) override;
    CaseResult ReadSearches(std::vector<CaseSearch>& out) override;
    CaseResult ReadExports(std::vector<CaseExport>& out) override;
    CaseResult ReadNotes(std::vector<CaseNote>& out) override;
    CaseResult ReadAudit(std::vector<AuditEntry>& out, int64_t& nHeadSeq, std::string& headHash) override;
    CaseResult Change(const ChangeBody& body) override;

    // The store's connection (pg_case_store.cpp); declared here for the file's own helpers.
    class CConnection;

private:
    CPgCaseStore(std::unique_ptr<CConnection> conn, int nSchema, bool bReadOnly, int nBusyTimeoutMs);

    std::unique_ptr<CConnection> m_conn;
    std::string m_name;
    int m_nSchema = 0;
    bool m_bReadOnly = false;
    int m_nBusyTimeoutMs = 5000;
};
