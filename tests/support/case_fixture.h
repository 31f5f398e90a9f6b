// What the case tests (tests/case, tests/cli) share: small recordings of one or several recorders, a case
// in a temporary folder (a file there, or a database on the tests' PostgreSQL server, support/pg_server.h),
// the bytes of a file, and raw SQL on a case (to tamper with it as a stranger would).
#pragma once

#include "support/pg_server.h"
#include "support/tempdir.h"
#include "support/test_recording.h"

#include "case/case.h"
#include "platform/localtime.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <sys/stat.h>

// Writes a recording of a few frames of channels 1 and 3 to path: recorder number `recorder` (the last
// byte of its identifier), file pair `pairing`; frames from `start`, `seconds` long.
inline void WriteCaseRecording(const std::string& path, int recorder, int pairing, int seconds = 4,
                               int64_t start = platform::MakeLocal(2024, 5, 14, 9, 0, 0))
{
    TestRecording t;
    t.rec.identifier[15] = static_cast<uint8_t>(recorder);
    t.rec.pairing = pairing;
    for (int s = 0; s < seconds; ++s) {
        t.Add(0, start + s, s == 0);
        t.Add(2, start + s, s == 0);
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::string why;
    ASSERT_TRUE(mkrec::WriteRecording(t.rec, path, &why)) << why;
}

// The index file beside a data file.
inline std::string IndexOf(const std::string& vok)
{
    return vok.substr(0, vok.size() - 3) + "vkx";
}

inline std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Runs SQL on a file with a connection of its own; the error text, "" when it ran.
inline std::string RawSql(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    std::string why = rc == SQLITE_OK ? "" : (err ? err : "error");
    sqlite3_free(err);
    sqlite3_close(db);
    return why;
}

// Where a test's case is kept: a file, or a database on the tests' PostgreSQL server.
enum class CaseBackend { File, Server };

inline std::string BackendName(const ::testing::TestParamInfo<CaseBackend>& info)
{
    return info.param == CaseBackend::File ? "File" : "Server";
}

// What holds a change open on a case from outside, as another program would (SQLite's BEGIN IMMEDIATE,
// the server's lock on the audit log's head), until Release.
class CaseWriteLock {
public:
    virtual ~CaseWriteLock() = default;
    virtual void Release() = 0;
};

// A case in a folder of its own, with recordings below it: a case file there, or (Server) a database of
// its own on the tests' server.
struct CaseFolder {
    TempDir dir;
    CaseBackend backend;
    std::string database;  // Server: the database's name

    explicit CaseFolder(CaseBackend b = CaseBackend::File) : backend(b)
    {
        if (backend == CaseBackend::Server) {
            std::string why;
            database = PgServer::Shared().NewDatabase(why);
            if (database.empty())
                ADD_FAILURE() << "no PostgreSQL database for the test: " << why;
        }
    }
    bool IsServer() const { return backend == CaseBackend::Server; }

    // The locator of the case: the file's path, or the database's URI (which holds no password).
    std::string CasePath() const
    {
        return IsServer() ? PgServer::Shared().Uri(database) : dir.file("inquiry.qvcase");
    }
    // What the case keeps as a recording's path for the file at relative below the folder: the relative
    // path in a case file, the absolute one in a server's case.
    std::string Kept(const std::string& relative) const
    {
        return IsServer() ? std::filesystem::weakly_canonical(dir.file(relative)).string() : relative;
    }

    // Runs SQL on the case as a stranger would; the error text, "" when it ran.
    std::string Sql(const std::string& sql) const
    {
        return IsServer() ? PgServer::Shared().Sql(database, sql) : RawSql(CasePath(), sql);
    }
    // Everything the case holds, to show it was left as it was: the file's bytes, or every table's rows.
    std::string Snapshot() const
    {
        if (!IsServer())
            return Bytes(CasePath());
        std::string tables, all;
        EXPECT_EQ(PgServer::Shared().Sql(database,
                                         "SELECT table_name FROM information_schema.tables WHERE table_schema = "
                                         "'public' ORDER BY 1",
                                         &tables),
                  "");
        std::istringstream names(tables);
        for (std::string name; std::getline(names, name);) {
            std::string rows;
            EXPECT_EQ(PgServer::Shared().Sql(database, "SELECT * FROM " + name + " ORDER BY 1", &rows), "");
            all += "[" + name + "]\n" + rows;
        }
        return all;
    }

    // The case made read-only for what opens it next (the file's write bits taken away; the database's
    // transactions read-only), and made writable again.
    void SetReadOnly(bool bReadOnly) const
    {
        if (!IsServer()) {
            ASSERT_EQ(chmod(CasePath().c_str(), bReadOnly ? 0444 : 0644), 0);
            return;
        }
        // From another database: a read-only one refuses even this statement.
        ASSERT_EQ(PgServer::Shared().Sql("postgres", "ALTER DATABASE " + database +
                                                         " SET default_transaction_read_only = " +
                                                         (bReadOnly ? "on" : "off")),
                  "");
    }
    // What a change of a read-only case is refused with.
    std::string ReadOnlyWhy() const
    {
        return CasePath() + (IsServer() ? ": the case is open read-only (the server or this role allows no changes); "
                                          "nothing was changed"
                                        : ": the case is open read-only (the file cannot be written); nothing was changed");
    }

    // Holds a change open on the case from another connection, until Release (or the object goes).
    std::unique_ptr<CaseWriteLock> HoldWriteLock() const;

    std::unique_ptr<CCase> Make(const std::string& title = "Night of 14 May")
    {
        std::unique_ptr<CCase> c;
        const CaseResult r = CCase::Create(CasePath(), title, c);
        EXPECT_TRUE(r.Ok()) << r.why;
        return c;
    }
    std::unique_ptr<CCase> Reopen(const CaseOpenOptions& options = {})
    {
        std::unique_ptr<CCase> c;
        const CaseResult r = CCase::Open(CasePath(), c, options);
        EXPECT_TRUE(r.Ok()) << r.why;
        return c;
    }
};

namespace case_fixture_detail {

class CSqliteLock final : public CaseWriteLock {
public:
    explicit CSqliteLock(const std::string& path)
    {
        EXPECT_EQ(sqlite3_open(path.c_str(), &m_db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~CSqliteLock() override { Release(); }
    void Release() override
    {
        if (m_db)
            sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
        m_db = nullptr;
    }

private:
    sqlite3* m_db = nullptr;
};

class CPgLock final : public CaseWriteLock {
public:
    explicit CPgLock(const std::string& uri) : m_conn(PQconnectdb(uri.c_str()))
    {
        EXPECT_EQ(PQstatus(m_conn), CONNECTION_OK) << PQerrorMessage(m_conn);
        for (const char* sql : {"BEGIN", "LOCK TABLE audit_head IN EXCLUSIVE MODE"}) {
            PGresult* r = PQexec(m_conn, sql);
            EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
            PQclear(r);
        }
    }
    ~CPgLock() override { Release(); }
    void Release() override
    {
        if (m_conn)
            PQclear(PQexec(m_conn, "COMMIT"));
        PQfinish(m_conn);
        m_conn = nullptr;
    }

private:
    PGconn* m_conn = nullptr;
};

}  // namespace case_fixture_detail

inline std::unique_ptr<CaseWriteLock> CaseFolder::HoldWriteLock() const
{
    if (IsServer())
        return std::make_unique<case_fixture_detail::CPgLock>(CasePath());
    return std::make_unique<case_fixture_detail::CSqliteLock>(CasePath());
}
