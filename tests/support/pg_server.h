// A real PostgreSQL server for the tests, in a temporary folder of its own: made by initdb, listening only
// on a Unix socket in that folder (no TCP), started once per test program at its first use and stopped
// and removed when the program ends. Each test takes a database of its own (NewDatabase).
//
// The server's programs are the Debian package's (/usr/lib/postgresql/VERSION/bin, the newest version
// there). initdb and the server refuse to run as root: as root, the folder is given to the user nobody
// and the programs run as nobody through runuser. Authentication: trust for every role but "examiner",
// whose password is asked for (scram-sha-256), so that passwords can be tested.
//
// When the programs are missing, Shared().Ok() is false and Why() says to run scripts/install-deps.sh:
// tests fail with it, they are not skipped.
//
// Threads: Shared() and NewDatabase from one thread; Sql from any (a connection per call).
#pragma once

#include "support/tempdir.h"

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

class PgServer {
public:
    // The program's server, started at the first call.
    static PgServer& Shared()
    {
        static PgServer server;
        return server;
    }

    bool Ok() const { return m_why.empty(); }
    const std::string& Why() const { return m_why; }
    double StartSeconds() const { return m_startSeconds; }
    const std::string& SocketFolder() const { return m_dir.path(); }
    int Port() const { return m_port; }

    // The URI of database db as user (with its password when one is given).
    std::string Uri(const std::string& db, const std::string& user = "postgres", const std::string& password = "") const
    {
        return "postgresql://" + user + (password.empty() ? "" : ":" + password) + "@/" + db + "?host=" +
               Encoded(m_dir.path()) + "&port=" + std::to_string(m_port);
    }

    // A new, empty database; its name ("" with why when it cannot be made).
    std::string NewDatabase(std::string& why)
    {
        if (!Ok()) {
            why = m_why;
            return "";
        }
        static std::atomic<int> next{1};
        const std::string name = "case_" + std::to_string(getpid()) + "_" + std::to_string(next++);
        why = Sql("postgres", "CREATE DATABASE " + name);
        return why.empty() ? name : "";
    }

    // Runs sql on database db as the superuser (or the URI given); the error, "" when it ran. rows (may
    // be null) gets the last statement's rows, a line each, values joined by '|'.
    std::string Sql(const std::string& db, const std::string& sql, std::string* rows = nullptr) const
    {
        return SqlAt(Uri(db), sql, rows);
    }
    static std::string SqlAt(const std::string& uri, const std::string& sql, std::string* rows = nullptr)
    {
        PGconn* conn = PQconnectdb(uri.c_str());
        std::unique_ptr<PGconn, void (*)(PGconn*)> closer(conn, PQfinish);
        if (PQstatus(conn) != CONNECTION_OK)
            return std::string("cannot connect: ") + PQerrorMessage(conn);
        PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
        PGresult* r = PQexec(conn, sql.c_str());
        std::unique_ptr<PGresult, void (*)(PGresult*)> clear(r, PQclear);
        const ExecStatusType s = PQresultStatus(r);
        if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK)
            return PQresultErrorMessage(r);
        if (rows) {
            rows->clear();
            for (int i = 0; i < PQntuples(r); ++i) {
                for (int j = 0; j < PQnfields(r); ++j)
                    *rows += (j ? "|" : "") + std::string(PQgetvalue(r, i, j));
                *rows += "\n";
            }
        }
        return "";
    }

    ~PgServer()
    {
        if (m_bStarted)
            Run(Bin("pg_ctl") + " -D " + Data() + " -m immediate -w stop", "stop.log");
    }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

private:
    PgServer()
    {
        const auto begin = std::chrono::steady_clock::now();
        m_why = Start();
        m_startSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }

    static std::string Encoded(const std::string& text)
    {
        std::string out;
        for (unsigned char ch : text) {
            if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.') {
                out += static_cast<char>(ch);
            } else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", ch);
                out += hex;
            }
        }
        return out;
    }

    std::string Data() const { return m_dir.file("data"); }
    std::string Bin(const char* name) const { return m_bin + "/" + name; }

    // Runs command (as nobody when this is root), its output into the folder's file log; the output
    // when it failed, "" when it ran.
    std::string Run(const std::string& command, const char* log) const
    {
        const std::string as = geteuid() == 0 ? "runuser -u nobody -- " : "";
        const std::string path = m_dir.file(log);
        if (std::system((as + command + " > " + path + " 2>&1").c_str()) == 0)
            return "";
        std::ifstream in(path);
        std::stringstream said;
        said << in.rdbuf();
        return command + " failed: " + said.str();
    }

    // A TCP port no one listens on now: the server uses it only to name its socket.
    static int FreePort()
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        int port = 0;
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
        if (fd >= 0)
            close(fd);
        return port ? port : 54321;
    }

    std::string Start()
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        // The newest version installed.
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec))
            if (fs::exists(entry.path() / "bin/initdb") && fs::exists(entry.path() / "bin/pg_ctl"))
                found.push_back((entry.path() / "bin").string());
        if (found.empty())
            return "the PostgreSQL server's programs (initdb, pg_ctl under /usr/lib/postgresql/*/bin) are not "
                   "installed: run scripts/install-deps.sh";
        std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
            return std::atoi(fs::path(a).parent_path().filename().c_str()) <
                   std::atoi(fs::path(b).parent_path().filename().c_str());
        });
        m_bin = found.back();
        if (m_dir.path().empty())
            return "no temporary folder for the PostgreSQL server";
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (!nobody || chown(m_dir.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
                return "the server's folder cannot be given to the user nobody (initdb refuses root)";
        }
        std::string why = Run(Bin("initdb") + " -D " + Data() +
                                  " -U postgres -E UTF8 --locale=C -A trust --no-sync --no-instructions",
                              "initdb.log");
        if (!why.empty())
            return why;
        m_port = FreePort();
        {
            std::ofstream hba(Data() + "/pg_hba.conf", std::ios::trunc);
            hba << "local all examiner scram-sha-256\nlocal all all trust\n";
            std::ofstream conf(Data() + "/postgresql.conf", std::ios::app);
            conf << "listen_addresses = ''\nunix_socket_directories = '" << m_dir.path() << "'\nport = " << m_port
                 << "\nfsync = off\nsynchronous_commit = off\nfull_page_writes = off\nmax_connections = 80\n";
        }
        why = Run(Bin("pg_ctl") + " -D " + Data() + " -l " + m_dir.file("server.log") + " -w -t 60 start", "start.log");
        if (!why.empty()) {
            std::ifstream in(m_dir.file("server.log"));
            std::stringstream said;
            said << in.rdbuf();
            return why + said.str();
        }
        m_bStarted = true;
        return "";
    }

    TempDir m_dir;
    std::string m_bin;
    int m_port = 0;
    bool m_bStarted = false;
    std::string m_why;
    double m_startSeconds = 0;
};
