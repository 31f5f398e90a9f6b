// The audit verification of a case whose log holds 100,000 entries (each a search run): the case file
// opened, the log read and every entry's hash and chain checked (CCase::VerifyAudit), against one
// second. The entries are written straight into the file with the hashes the program gives them
// (MakeAuditEntry), as a long inquiry would leave them; making 100,000 changes one by one, each a
// transaction of its own, would only measure the disk. Best of five.
#include "case/case.h"

#include "bench_recording.h"
#include "report_line.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr int kEntries = 100'000;

bool Exec(sqlite3* db, const std::string& sql)
{
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Appends entries 2..kEntries to the log of the case at path (entry 1: "case made").
bool FillLog(const std::string& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK || !Exec(db, "BEGIN"))
        return false;
    sqlite3_stmt* last = nullptr;
    sqlite3_prepare_v2(db, "SELECT hash FROM audit WHERE seq = 1", -1, &last, nullptr);
    if (!last || sqlite3_step(last) != SQLITE_ROW)
        return false;
    std::string prev = reinterpret_cast<const char*>(sqlite3_column_text(last, 0));
    sqlite3_finalize(last);
    sqlite3_stmt* add = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO audit VALUES (?, ?, ?, ?, ?, ?, ?, ?)", -1, &add, nullptr);
    if (!add)
        return false;
    for (int seq = 2; seq <= kEntries; ++seq) {
        const AuditEntry e = MakeAuditEntry(seq - 1, prev, {"search run", "{\"search\":" + std::to_string(seq) + "}"});
        sqlite3_bind_int64(add, 1, e.nSeq);
        const std::string* texts[] = {&e.time, &e.user, &e.version, &e.action, &e.details, &e.prevHash, &e.hash};
        for (int i = 0; i < 7; ++i)
            sqlite3_bind_text(add, i + 2, texts[i]->c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(add) != SQLITE_DONE)
            return false;
        sqlite3_reset(add);
        prev = e.hash;
    }
    sqlite3_finalize(add);
    const bool ok = Exec(db, "UPDATE audit_head SET seq = " + std::to_string(kEntries) + ", hash = '" + prev + "'") &&
                    Exec(db, "COMMIT");
    sqlite3_close(db);
    return ok;
}

}  // namespace

int main()
{
    const BenchFolder folder;
    const std::string path = folder.path() + "/inquiry.qvcase";
    {
        std::unique_ptr<CCase> made;
        const CaseResult r = CCase::Create(path, "benchmark", made);
        if (!r) {
            std::fprintf(stderr, "cannot make the case: %s\n", r.why.c_str());
            return 1;
        }
    }
    if (!FillLog(path)) {
        std::fprintf(stderr, "cannot fill the case's audit log\n");
        return 1;
    }
    double best = 1e9;
    for (int k = 0; k < 5; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        std::unique_ptr<CCase> c;
        AuditVerdict verdict;
        const CaseResult opened = CCase::Open(path, c);
        const CaseResult checked = opened ? c->VerifyAudit(verdict) : opened;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!checked || !verdict.bOk || verdict.nEntries != kEntries) {
            std::fprintf(stderr, "the verification failed: %s %s (%lld entries)\n", checked.why.c_str(),
                         verdict.why.c_str(), static_cast<long long>(verdict.nEntries));
            return 1;
        }
        best = std::min(best, s);
    }
    std::printf("opened a case and verified its audit log of %d entries in %.3f s (best of 5)\n", kEntries, best);
    ReportRatio("bench_case", "audit verification of 100,000 entries, the case opened (time)", "1 s", best / 1.0,
                "at most 1.00");
    return 0;
}
