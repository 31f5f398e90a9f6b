#include "support/case_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sys/stat.h>

namespace {

// A case with some rows, closed (its write-ahead log folded into the file).
void MakeCaseWithNotes(CaseFolder& f, int nNotes)
{
    std::unique_ptr<CCase> c = f.Make();
    ASSERT_TRUE(c);
    for (int i = 0; i < nNotes; ++i)
        ASSERT_TRUE(c->AddNote("note " + std::to_string(i) + std::string(300, 'x')).Ok());
}

// Files that are not cases this program may use: each refused with a message naming it, and left byte
// for byte as it was.
TEST(CaseStore, FilesRefusedAndLeftAsTheyWere)
{
    struct Refused {
        const char* name;
        std::function<void(CaseFolder&)> make;
        CaseFailure failure;
        std::string said;  // after "PATH: "
    };
    const std::vector<Refused> cases = {
        {"garbage", [](CaseFolder& f) { WriteBytes(f.CasePath(), std::string(5000, '\x7f') + "garbage"); },
         CaseFailure::NotACase, "not a Quorvin case file"},
        {"empty", [](CaseFolder& f) { WriteBytes(f.CasePath(), ""); }, CaseFailure::NotACase,
         "not a Quorvin case file"},
        {"another program's database",
         [](CaseFolder& f) {
             ASSERT_EQ(RawSql(f.CasePath(), "CREATE TABLE contacts (name TEXT); INSERT INTO contacts VALUES ('x')"), "");
         },
         CaseFailure::NotACase, "not a Quorvin case file"},
        {"newer schema",
         [](CaseFolder& f) {
             MakeCaseWithNotes(f, 1);
             ASSERT_EQ(RawSql(f.CasePath(), "PRAGMA user_version = 7"), "");
         },
         CaseFailure::Newer, "made by a newer version of Quorvin (schema 7; this one reads up to 2)"},
        {"cut short",
         [](CaseFolder& f) {
             MakeCaseWithNotes(f, 60);
             const std::string bytes = Bytes(f.CasePath());
             ASSERT_GT(bytes.size(), 16384u);
             WriteBytes(f.CasePath(), bytes.substr(0, bytes.size() / 2));
         },
         CaseFailure::Damaged, "damaged ("},
    };
    for (const Refused& r : cases) {
        CaseFolder f;
        r.make(f);
        const std::string before = Bytes(f.CasePath());
        std::unique_ptr<CCase> c;
        const CaseResult result = CCase::Open(f.CasePath(), c);
        EXPECT_EQ(result.failure, r.failure) << r.name << ": " << result.why;
        EXPECT_EQ(result.why.rfind(f.CasePath() + ": " + r.said, 0), 0u) << r.name << ": " << result.why;
        EXPECT_FALSE(c) << r.name;
        EXPECT_EQ(Bytes(f.CasePath()), before) << r.name;
    }
    std::unique_ptr<CCase> c;
    EXPECT_EQ(CCase::Open("/no/such/case.qvcase", c).why, "/no/such/case.qvcase: No such file or directory");
}

// A case file of schema 1 is brought up to date with every row and its audit log whole; the numbers of
// recorders and bookmarks removed before (schema 1 gave the highest again) are not given again after.
TEST(CaseFile, ASchemaOneCaseIsBroughtUpAndNoNumberIsGivenTwice)
{
    CaseFolder f;
    const std::vector<CaseMigration> one = {CaseMigrations()[0]};
    CaseOpenOptions options;
    options.pMigrations = &one;
    std::unique_ptr<CCase> c;
    ASSERT_TRUE(CCase::Create(f.CasePath(), "Old", c, options).Ok());
    for (int i = 0; i < 3; ++i)
        WriteCaseRecording(f.dir.file(std::string(1, static_cast<char>('a' + i)) + ".vok"), i + 1, 1);
    std::vector<AddOutcome> outcomes;
    ASSERT_TRUE(c->AddPaths({f.dir.path()}, outcomes).Ok());
    std::vector<CaseRecorder> recorders;
    ASSERT_TRUE(c->GetRecorders(recorders).Ok());
    ASSERT_EQ(recorders.size(), 3u);
    CaseBookmark mark;
    mark.nRecorder = recorders[0].nId;
    mark.title = "kept";
    ASSERT_TRUE(c->AddBookmark(mark).Ok());
    CaseBookmark gone = mark;
    gone.title = "removed";
    ASSERT_TRUE(c->AddBookmark(gone).Ok());
    ASSERT_TRUE(c->RemoveBookmark(gone.nId).Ok());
    ASSERT_TRUE(c->MergeRecorders(recorders[2].nId, recorders[0].nId).Ok());
    EXPECT_EQ(c->Store().GetSchemaVersion(), 1);
    c.reset();

    // A copy that cannot be written (on write-protected media) is read as it is.
    ASSERT_EQ(chmod(f.CasePath().c_str(), 0444), 0);
    c = f.Reopen();
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->IsReadOnly());
    EXPECT_EQ(c->Store().GetSchemaVersion(), 1);
    std::vector<CaseRecording> recordings;
    ASSERT_TRUE(c->GetRecordings(recordings).Ok());
    EXPECT_EQ(recordings.size(), 3u);
    c.reset();
    ASSERT_EQ(chmod(f.CasePath().c_str(), 0644), 0);

    c = f.Reopen();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Store().GetSchemaVersion(), CaseMigrations().back().nTo);
    std::vector<CaseBookmark> marks;
    ASSERT_TRUE(c->GetRecordings(recordings).Ok());
    ASSERT_TRUE(c->GetBookmarks(marks).Ok());
    EXPECT_EQ(recordings.size(), 3u);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].title, "kept");
    AuditVerdict verdict;
    ASSERT_TRUE(c->VerifyAudit(verdict).Ok());
    EXPECT_TRUE(verdict.bOk) << verdict.why;

    WriteCaseRecording(f.dir.file("d.vok"), 4, 1);
    ASSERT_TRUE(c->AddPaths({f.dir.file("d.vok")}, outcomes).Ok());
    ASSERT_TRUE(c->GetRecordings(recordings).Ok());
    EXPECT_GT(recordings.back().nRecorder, recorders[2].nId);
    CaseBookmark next = mark;
    ASSERT_TRUE(c->AddBookmark(next).Ok());
    EXPECT_GT(next.nId, gone.nId);
    // The references are kept: a recording of no recorder is refused as before.
    EXPECT_NE(RawSql(f.CasePath(), "PRAGMA foreign_keys = ON; UPDATE recordings SET recorder = 999 WHERE id = 1"), "");
}

// Behaviour every store shares: each test runs on a case file and on a case in a PostgreSQL database.
class CaseStores : public ::testing::TestWithParam<CaseBackend> {};

// A later program's table of migrations brings a case up to its schema, keeping its rows; a migration
// that fails leaves the case as it was.
TEST_P(CaseStores, MigrationsBringAnOlderCaseUpToDate)
{
    CaseFolder f(GetParam());
    MakeCaseWithNotes(f, 2);
    // This program's migrations, and one more of a later program's.
    const std::vector<CaseMigration> ours = f.IsServer() ? PgCaseMigrations() : CaseMigrations();
    const int nOurs = ours.back().nTo;
    const std::string next = std::to_string(nOurs + 1);
    std::vector<CaseMigration> failing = ours;
    failing.push_back({nOurs + 1, "ALTER TABLE no_such_table ADD COLUMN x TEXT"});
    std::unique_ptr<CCase> c;
    CaseOpenOptions options;
    options.pMigrations = &failing;
    const std::string before = f.Snapshot();
    const CaseResult refused = CCase::Open(f.CasePath(), c, options);
    EXPECT_EQ(refused.failure, CaseFailure::Failed);
    EXPECT_EQ(refused.why.rfind(f.CasePath() + ": cannot be brought up to date: schema " + next + ": ", 0), 0u)
        << refused.why;
    EXPECT_NE(refused.why.find(f.IsServer() ? "relation \"no_such_table\" does not exist" : "no such table: no_such_table"),
              std::string::npos)
        << refused.why;
    EXPECT_EQ(f.Snapshot(), before);
    EXPECT_EQ(f.Reopen()->Store().GetSchemaVersion(), nOurs);

    std::vector<CaseMigration> later = ours;
    later.push_back({nOurs + 1, "ALTER TABLE notes ADD COLUMN author TEXT NOT NULL DEFAULT ''"});
    options.pMigrations = &later;
    c = f.Reopen(options);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Store().GetSchemaVersion(), nOurs + 1);
    std::vector<CaseNote> notes;
    ASSERT_TRUE(c->GetNotes(notes).Ok());
    EXPECT_EQ(notes.size(), 2u);
    ASSERT_TRUE(c->AddNote("after the upgrade").Ok());
    c.reset();
    // This program reads up to its own schema only.
    const CaseResult newer = CCase::Open(f.CasePath(), c);
    EXPECT_EQ(newer.why, f.CasePath() + ": made by a newer version of Quorvin (schema " + next + "; this one reads up to " +
                             std::to_string(nOurs) + ")");
}

// Two programs on one case: a change waits for the other's to end; past the wait it fails and writes
// nothing; the log stays whole.
TEST_P(CaseStores, TwoWritersOnOneCase)
{
    CaseFolder f(GetParam());
    f.Make();
    CaseOpenOptions quick;
    quick.nBusyTimeoutMs = 200;
    std::unique_ptr<CCase> first = f.Reopen(quick);
    std::unique_ptr<CCase> second = f.Reopen();
    ASSERT_TRUE(first && second);

    std::unique_ptr<CaseWriteLock> other = f.HoldWriteLock();
    const CaseResult busy = first->AddNote("refused");
    EXPECT_EQ(busy.failure, CaseFailure::Busy);
    EXPECT_EQ(busy.why, f.CasePath() + ": the case is being changed by another program; nothing was changed");

    // The other program ends its change while the second waits (up to 5 s): the second's goes through.
    std::thread release([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other->Release();
    });
    const CaseResult waited = second->AddNote("waited");
    release.join();
    EXPECT_TRUE(waited.Ok()) << waited.why;
    ASSERT_TRUE(first->AddNote("after").Ok());

    std::vector<CaseNote> notes;
    ASSERT_TRUE(second->GetNotes(notes).Ok());
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].text, "waited");
    EXPECT_EQ(notes[1].text, "after");
    AuditVerdict verdict;
    ASSERT_TRUE(first->VerifyAudit(verdict).Ok());
    EXPECT_TRUE(verdict.bOk) << verdict.why;
    EXPECT_EQ(verdict.nEntries, 3);
}

TEST_P(CaseStores, AReadOnlyCaseIsReadAndNeverWritten)
{
    CaseFolder f(GetParam());
    MakeCaseWithNotes(f, 1);
    f.SetReadOnly(true);
    const std::string before = f.Snapshot();
    std::unique_ptr<CCase> c = f.Reopen();
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->IsReadOnly());
    std::vector<CaseNote> notes;
    ASSERT_TRUE(c->GetNotes(notes).Ok());
    EXPECT_EQ(notes.size(), 1u);
    const CaseResult refused = c->AddNote("no");
    EXPECT_EQ(refused.failure, CaseFailure::ReadOnly);
    EXPECT_EQ(refused.why, f.ReadOnlyWhy());
    c.reset();
    EXPECT_EQ(f.Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Stores, CaseStores, ::testing::Values(CaseBackend::File, CaseBackend::Server), BackendName);

}  // namespace
