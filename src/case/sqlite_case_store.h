// CSqliteCaseStore: a case kept in one SQLite file, NAME.qvcase (through SQLite's C API).
//
// The file: write-ahead logging (readers never wait for the writer), foreign keys on, the application
// id kCaseApplicationId in the header (so that another program's SQLite file is told apart) and the
// schema version in the header's user version. The schema is made and brought up to date by a table of
// migrations, each taking the file from the version before it to its own, all of them in one
// transaction: a migration that fails leaves the file as it was.
//
// Opening looks at the file through a read-only connection first, so that a file that is not a case,
// a case of a newer schema or a damaged one is refused with a message naming it and left byte for byte
// as it was. A file without write permission (for anyone, so also when root runs the program, as a file
// manager shows it) opens read-only and every change is refused with a message.
//
// Changes begin with BEGIN IMMEDIATE, which waits up to the busy timeout (5 s by default) for another
// connection's change to end; when it is still busy the change fails with CaseFailure::Busy ("the case
// is being changed by another program") and nothing of it was written.
//
// Threads: as ICaseStore (one thread at a time per store; SQLite is built serialized on Debian, but a
// store's transaction belongs to its caller).
#pragma once

#include "case/case_store.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

// "QvCs" in the database header: this is a Quorvin case.
constexpr int32_t kCaseApplicationId = 0x51764373;

// The program's migrations (SQLite's SQL), from an empty file up to the schema it writes.
const std::vector<CaseMigration>& CaseMigrations();

class CSqliteCaseStore final : public ICaseStore {
public:
    // Makes a new case file at path (refused when something is there already) with the schema's
    // tables and nothing in them; the file is removed again when it cannot be finished.
    static CaseResult Create(const std::string& path, std::unique_ptr<CSqliteCaseStore>& out,
                             const CaseOpenOptions& options = {});
    // Opens an existing case file, bringing an older schema up to date (unless the file is read-only).
    static CaseResult Open(const std::string& path, std::unique_ptr<CSqliteCaseStore>& out,
                           const CaseOpenOptions& options = {});
    ~CSqliteCaseStore() override;
    CSqliteCaseStore(const CSqliteCaseStore&) = delete;
    CSqliteCaseStore& operator=(const CSqliteCaseStore&) = delete;

    const std::string& GetName() const override { return m_path; }
    std::string GetFolder() const override;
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

private:
    CSqliteCaseStore(std::string path, sqlite3* db, int nSchema, bool bReadOnly);
    // A failure of the last statement as the user is told it, naming the file.
    CaseResult Failure(const std::string& what) const;
    // Every row of sql read into out by take(statement, row, why); what names the rows in a failure.
    template <typename T, typename Take>
    CaseResult Rows(const char* sql, const char* what, std::vector<T>& out, Take take);

    std::string m_path;
    sqlite3* m_db = nullptr;
    int m_nSchema = 0;
    bool m_bReadOnly = false;
};
