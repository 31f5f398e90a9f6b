// What is particular to a case kept on a PostgreSQL server: several machines on one case, what the
// server refuses, passwords, a lost connection. (What every store does is tested on both in
// test_case.cpp and test_case_store.cpp.)
#include "support/case_fixture.h"

#include "case/pg_case_store.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::unique_ptr<CCase> OpenAt(const std::string& locator)
{
    std::unique_ptr<CCase> c;
    const CaseResult r = CCase::Open(locator, c);
    EXPECT_TRUE(r.Ok()) << r.why;
    return c;
}

// Two examiners' machines on one case: what one sets, the other reads on its next read.
TEST(PgCaseStore, TwoMachinesReadEachOthersChanges)
{
    CaseFolder f(CaseBackend::Server);
    WriteCaseRecording(f.dir.file("a.vok"), 1, 1);
    std::unique_ptr<CCase> first = f.Make();
    ASSERT_TRUE(first);
    std::vector<AddOutcome> outcomes;
    ASSERT_TRUE(first->AddPaths({f.dir.file("a.vok")}, outcomes).Ok());
    std::unique_ptr<CCase> second = f.Reopen();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Store().GetFolder(), "");
    std::vector<CaseRecorder> recorders;
    ASSERT_TRUE(second->GetRecorders(recorders).Ok());
    ASSERT_EQ(recorders.size(), 1u);

    CaseBookmark mark;
    mark.nRecorder = recorders[0].nId;
    mark.tStartUs = 5'000'000;
    mark.tEndUs = 9'000'000;
    mark.title = "van at the gate";
    mark.tags = {"vehicle"};
    ASSERT_TRUE(first->AddBookmark(mark).Ok());
    ASSERT_TRUE(first->SetOffset(recorders[0].nId, -4'250).Ok());

    std::vector<CaseBookmark> seen;
    ASSERT_TRUE(second->GetBookmarks(seen).Ok());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "van at the gate");
    EXPECT_EQ(seen[0].tags, std::vector<std::string>{"vehicle"});
    EXPECT_EQ(seen[0].nRecording, 0);  // NULL kept as none
    ASSERT_TRUE(second->GetRecorders(recorders).Ok());
    EXPECT_EQ(recorders[0].nOffsetMs, -4'250);

    // And back: the second's change is the first's to read, after the first's in the one log.
    seen[0].note = "white, no plates";
    ASSERT_TRUE(second->UpdateBookmark(seen[0]).Ok());
    ASSERT_TRUE(first->GetBookmarks(seen).Ok());
    EXPECT_EQ(seen[0].note, "white, no plates");
    std::vector<AuditEntry> audit;
    ASSERT_TRUE(first->GetAudit(audit).Ok());
    ASSERT_EQ(audit.size(), 5u);
    EXPECT_EQ(audit[3].action, "offset set");
    EXPECT_EQ(audit[4].action, "bookmark changed");
    EXPECT_EQ(audit[4].prevHash, audit[3].hash);
}

// Several machines changing the case at once, many times each: every change is kept, each with its
// entry, and the log is one chain.
TEST(PgCaseStore, ManyMachinesAtOnceKeepOneChain)
{
    CaseFolder f(CaseBackend::Server);
    ASSERT_TRUE(f.Make());
    constexpr int kMachines = 6, kChanges = 25;
    std::vector<std::unique_ptr<CCase>> machines;
    for (int m = 0; m < kMachines; ++m)
        machines.push_back(f.Reopen());
    std::vector<std::string> failures(kMachines);
    std::vector<std::thread> threads;
    for (int m = 0; m < kMachines; ++m)
        threads.emplace_back([&, m] {
            for (int i = 0; i < kChanges && failures[m].empty(); ++i) {
                CaseResult r = machines[m]->AddNote("machine " + std::to_string(m) + " note " + std::to_string(i));
                if (r && i % 5 == 0) {
                    CaseBookmark b;
                    b.title = "machine " + std::to_string(m);
                    r = machines[m]->AddBookmark(b);
                }
                if (!r)
                    failures[m] = r.why;
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (int m = 0; m < kMachines; ++m)
        EXPECT_EQ(failures[m], "") << "machine " << m;

    std::unique_ptr<CCase> c = f.Reopen();
    AuditVerdict verdict;
    ASSERT_TRUE(c->VerifyAudit(verdict).Ok());
    EXPECT_TRUE(verdict.bOk) << verdict.why;
    const int nBookmarks = kMachines * ((kChanges + 4) / 5);
    EXPECT_EQ(verdict.nEntries, 1 + kMachines * kChanges + nBookmarks);
    std::vector<CaseNote> notes;
    ASSERT_TRUE(c->GetNotes(notes).Ok());
    std::set<std::string> texts;
    for (const CaseNote& n : notes)
        texts.insert(n.text);
    EXPECT_EQ(texts.size(), static_cast<size_t>(kMachines * kChanges));
    std::vector<AuditEntry> audit;
    ASSERT_TRUE(c->GetAudit(audit).Ok());
    int nNoteEntries = 0;
    for (const AuditEntry& e : audit)
        nNoteEntries += e.action == "note added";
    EXPECT_EQ(nNoteEntries, kMachines * kChanges);
}

// Databases that hold no case this program may use: refused with a message naming them, left as they
// were.
TEST(PgCaseStore, DatabasesRefusedAndLeftAsTheyWere)
{
    struct Refused {
        const char* name;
        std::function<void(CaseFolder&)> make;
        CaseFailure failure;
        std::string said;  // after "LOCATOR: "
    };
    const std::vector<Refused> cases = {
        {"empty", [](CaseFolder&) {}, CaseFailure::NotACase,
         "not a Quorvin case (the database is empty; quorvin-cli case new makes one)"},
        {"another program's tables",
         [](CaseFolder& f) {
             ASSERT_EQ(f.Sql("CREATE TABLE contacts (name TEXT); INSERT INTO contacts VALUES ('x');"
                             "CREATE TABLE audit (seq INTEGER)"),
                       "");
         },
         CaseFailure::NotACase, "not a Quorvin case (the database holds 2 tables of something else); it is left as it is"},
        {"newer schema",
         [](CaseFolder& f) {
             ASSERT_TRUE(f.Make());
             ASSERT_EQ(f.Sql("INSERT INTO quorvin_case_migrations VALUES (7, 'later', 'Quorvin 9')"), "");
         },
         CaseFailure::Newer, "made by a newer version of Quorvin (schema 7; this one reads up to 1)"},
        {"no schema version",
         [](CaseFolder& f) {
             ASSERT_TRUE(f.Make());
             ASSERT_EQ(f.Sql("DELETE FROM quorvin_case_migrations"), "");
         },
         CaseFailure::Damaged, "damaged (no schema version is recorded); it is left as it is"},
    };
    for (const Refused& r : cases) {
        CaseFolder f(CaseBackend::Server);
        r.make(f);
        const std::string before = f.Snapshot();
        std::unique_ptr<CCase> c;
        const CaseResult result = CCase::Open(f.CasePath(), c);
        EXPECT_EQ(result.failure, r.failure) << r.name << ": " << result.why;
        EXPECT_EQ(result.why, f.CasePath() + ": " + r.said) << r.name;
        EXPECT_FALSE(c) << r.name;
        EXPECT_EQ(f.Snapshot(), before) << r.name;
    }

    // A case is made only in an empty database.
    CaseFolder f(CaseBackend::Server);
    ASSERT_EQ(f.Sql("CREATE TABLE contacts (name TEXT)"), "");
    const std::string before = f.Snapshot();
    std::unique_ptr<CCase> c;
    const CaseResult made = CCase::Create(f.CasePath(), "t", c);
    EXPECT_EQ(made.failure, CaseFailure::Refused);
    EXPECT_EQ(made.why, f.CasePath() + ": holds 1 table of something else (a case is made in an empty database)");
    EXPECT_EQ(f.Snapshot(), before);

    // A server that is not there.
    const std::string nowhere = "postgresql:///case?host=" + f.dir.file("none") + "&port=5999";
    const CaseResult unreachable = CCase::Open(nowhere, c);
    EXPECT_EQ(unreachable.failure, CaseFailure::CannotOpen);
    EXPECT_EQ(unreachable.why.rfind(nowhere + ": cannot be opened: ", 0), 0u) << unreachable.why;
}

// A role that may read the case but not change it: the case opens read-only and nothing is written.
TEST(PgCaseStore, ARoleThatMayNotWriteOpensReadOnly)
{
    CaseFolder f(CaseBackend::Server);
    {
        std::unique_ptr<CCase> c = f.Make();
        ASSERT_TRUE(c && c->AddNote("by the owner").Ok());
    }
    ASSERT_EQ(f.Sql("DO $$ BEGIN CREATE ROLE reader LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END $$;"
                    "GRANT SELECT ON ALL TABLES IN SCHEMA public TO reader"),
              "");
    const std::string before = f.Snapshot();
    const std::string locator = PgServer::Shared().Uri(f.database, "reader");
    std::unique_ptr<CCase> c = OpenAt(locator);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->IsReadOnly());
    std::vector<CaseNote> notes;
    ASSERT_TRUE(c->GetNotes(notes).Ok());
    ASSERT_EQ(notes.size(), 1u);
    const CaseResult refused = c->AddNote("by the reader");
    EXPECT_EQ(refused.failure, CaseFailure::ReadOnly);
    EXPECT_EQ(refused.why, locator + ": the case is open read-only (the server or this role allows no changes); "
                                     "nothing was changed");
    EXPECT_EQ(f.Snapshot(), before);
}

// The password, in the URI or in PGPASSWORD, reaches the server and nothing else: not the name, not a
// message, not the audit log.
TEST(PgCaseStore, APasswordIsNeverShown)
{
    CaseFolder f(CaseBackend::Server);
    const std::string password = "S3cret-pw";
    ASSERT_EQ(f.Sql("DO $$ BEGIN CREATE ROLE examiner LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END $$;"
                    "ALTER ROLE examiner PASSWORD '" + password + "';"
                    "GRANT ALL ON DATABASE " + f.database + " TO examiner;"
                    "ALTER DATABASE " + f.database + " OWNER TO examiner"),
              "");
    PgServer& server = PgServer::Shared();
    const std::string shown = server.Uri(f.database, "examiner");
    const std::vector<std::string> withPassword = {
        server.Uri(f.database, "examiner", password),
        shown + "&password=" + password,
    };
    std::unique_ptr<CCase> c;
    const CaseResult made = CCase::Create(withPassword[0], "Night of 14 May", c);
    ASSERT_TRUE(made.Ok()) << made.why;
    EXPECT_EQ(c->GetName(), shown);
    ASSERT_TRUE(c->AddNote("seen").Ok());
    c = OpenAt(withPassword[1]);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetName(), shown);
    // A failure's message names the case without the password.
    EXPECT_EQ(c->RemoveBookmark(99).why, shown + ": the change cannot be written: no such row");
    EXPECT_EQ(c->SetExportVerified(7, "ok").why, shown + ": no export 7");

    // The password from PGPASSWORD; none at all; a wrong one, in either place.
    setenv("PGPASSWORD", password.c_str(), 1);
    EXPECT_TRUE(OpenAt(shown));
    unsetenv("PGPASSWORD");
    const CaseResult none = CCase::Open(shown, c);
    EXPECT_EQ(none.failure, CaseFailure::CannotOpen);
    for (const std::string& wrong : {server.Uri(f.database, "examiner", "Wr0ng-pw"), shown + "&password=Wr0ng-pw"}) {
        const CaseResult refused = CCase::Open(wrong, c);
        EXPECT_EQ(refused.failure, CaseFailure::CannotOpen);
        EXPECT_EQ(refused.why.rfind(shown + ": cannot be opened: ", 0), 0u) << refused.why;
        EXPECT_NE(refused.why.find("password authentication failed"), std::string::npos) << refused.why;
        EXPECT_EQ(refused.why.find("Wr0ng-pw"), std::string::npos) << refused.why;
    }

    c = OpenAt(withPassword[0]);
    std::vector<AuditEntry> audit;
    ASSERT_TRUE(c->GetAudit(audit).Ok());
    ASSERT_EQ(audit.size(), 2u);
    for (const AuditEntry& e : audit)
        EXPECT_EQ((e.user + e.details + e.action).find(password), std::string::npos) << e.details;
    EXPECT_EQ(f.Snapshot().find(password), std::string::npos);
}

TEST(PgCaseStore, TheLocatorShownHasNoPassword)
{
    const std::pair<const char*, const char*> cases[] = {
        {"postgresql://examiner:pw@db.example:5432/case", "postgresql://examiner@db.example:5432/case"},
        {"postgres://examiner:p%40ss@db.example/case?sslmode=require",
         "postgres://examiner@db.example/case?sslmode=require"},
        {"postgresql:///case?password=pw&host=%2Ftmp&port=5", "postgresql:///case?host=%2Ftmp&port=5"},
        {"postgresql://examiner@host/case?port=5&password=pw", "postgresql://examiner@host/case?port=5"},
        {"postgresql://host/case", "postgresql://host/case"},
        {"postgresql://:pw@host/case", "postgresql://@host/case"},
    };
    for (const auto& [uri, shown] : cases)
        EXPECT_EQ(PgRedactedLocator(uri), shown) << uri;
}

// The server ends the connection in the middle of a change: nothing of the change is kept, and the
// next change connects again and goes on the one log.
TEST(PgCaseStore, AConnectionLostMidChangeWritesNothing)
{
    CaseFolder f(CaseBackend::Server);
    std::unique_ptr<CCase> c = f.Make();
    ASSERT_TRUE(c);
    const CaseResult lost = c->Store().Change([&](ICaseChange& change, AuditDraft& entry) {
        change.AddNote({0, UtcNow(), "first half"});
        EXPECT_EQ(f.Sql("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE datname = '" +
                        f.database + "' AND pid <> pg_backend_pid()"),
                  "");
        change.AddNote({0, UtcNow(), "second half"});
        entry = {"note added", "{}"};
        return CaseResult{};
    });
    EXPECT_EQ(lost.failure, CaseFailure::CannotOpen);
    EXPECT_EQ(lost.why.rfind(f.CasePath() + ": the change cannot be written: ", 0), 0u) << lost.why;
    EXPECT_NE(lost.why.find("nothing was changed"), std::string::npos) << lost.why;

    std::vector<CaseNote> notes;
    ASSERT_TRUE(c->GetNotes(notes).Ok());
    EXPECT_TRUE(notes.empty());
    ASSERT_TRUE(c->AddNote("after").Ok());
    AuditVerdict verdict;
    ASSERT_TRUE(c->VerifyAudit(verdict).Ok());
    EXPECT_TRUE(verdict.bOk) << verdict.why;
    EXPECT_EQ(verdict.nEntries, 2);
}

// A server's case has no folder: a relative path is never tried against the working directory, even
// where a file of that name is.
TEST(PgCaseStore, RecordingsAreFoundByTheirAbsolutePaths)
{
    CaseFolder f(CaseBackend::Server);
    std::unique_ptr<CCase> c = f.Make();
    ASSERT_TRUE(c);
    WriteCaseRecording(f.dir.file("a.vok"), 1, 1);
    CaseRecording r;
    r.path = "a.vok";
    r.absPath = "/elsewhere/a.vok";
    r.indexPath = "a.vkx";
    r.indexAbsPath = "/elsewhere/a.vkx";
    const fs::path cwd = fs::current_path();
    fs::current_path(f.dir.path());
    EXPECT_EQ(c->DataPathOf(r), "/elsewhere/a.vok");
    EXPECT_EQ(c->IndexPathOf(r), "/elsewhere/a.vkx");
    std::vector<AddOutcome> outcomes;
    ASSERT_TRUE(c->AddPaths({"a.vok"}, outcomes).Ok());
    fs::current_path(cwd);
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0].bAdded) << outcomes[0].why;
    std::vector<CaseRecording> kept;
    ASSERT_TRUE(c->GetRecordings(kept).Ok());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].path, fs::weakly_canonical(f.dir.file("a.vok")).string());
    EXPECT_EQ(kept[0].indexPath, kept[0].indexAbsPath);
}

}  // namespace
