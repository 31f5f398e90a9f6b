/*
 * Runs each case test against a case file and against a PostgreSQL store through one parameterised
 * suite. Each test builds a CaseFolder for its backend and writes recordings into it. It then
 * drives CCase through adding, hashing, file checks, relinks, recorders, bookmarks, notes, exports
 * and reports. Each test checks the results, the exact refusal reasons and the audit actions each
 * step leaves. The helpers read back the audit actions, find a recording by its kept path and
 * build a case of several recordings.
 */
#include "support/case_fixture.h"

#include "app/version.h"
#include "case/case_bookmarks.h"
#include "search/bookmarks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

namespace {

namespace fs = std::filesystem;

// sha256sum's answer for a file: the hash the case must agree with, computed by another program.
std::string Sha256Sum(const std::string& path)
{
    // Only the first 64 characters of sha256sum's output are read, which is where it puts the
    // hash.
    const std::string command = "sha256sum '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "";
    std::array<char, 65> hex{};
    const size_t n = std::fread(hex.data(), 1, 64, pipe);
    pclose(pipe);
    // A short read gives an empty string, which then fails the comparison in the test.
    return n == 64 ? std::string(hex.data(), 64) : "";
}

std::vector<std::string> Actions(CCase& c)
{
    std::vector<AuditEntry> entries;
    EXPECT_TRUE(c.GetAudit(entries).Ok());
    std::vector<std::string> actions;
    for (const AuditEntry& e : entries)
        actions.push_back(e.action);
    return actions;
}

// The recording kept for the file at relative below the case's folder.
CaseRecording RecordingAt(CCase& c, const CaseFolder& f, const std::string& relative)
{
    // Matched on the path the case keeps for the recording, as CaseFolder::Kept spells it.
    std::vector<CaseRecording> all;
    EXPECT_TRUE(c.GetRecordings(all).Ok());
    for (const CaseRecording& r : all)
        if (r.path == f.Kept(relative))
            return r;
    ADD_FAILURE() << "no recording at " << relative;
    return {};
}

// Every test runs on a case file and on a case in a PostgreSQL database.
class Case : public ::testing::TestWithParam<CaseBackend> {};

// A case of a.vok, b.vok and c.vok in its folder, of the recorder and pairing numbers given.
std::unique_ptr<CCase> CaseOfThree(CaseFolder& f, const std::vector<std::pair<int, int>>& made)
{
    // The files are named a.vok, b.vok and so on, one per pair of recorder and pairing numbers.
    for (size_t i = 0; i < made.size(); ++i)
        WriteCaseRecording(f.dir.file(std::string(1, static_cast<char>('a' + i)) + ".vok"), made[i].first,
                           made[i].second);
    std::unique_ptr<CCase> c = f.Make();
    std::vector<AddOutcome> outcomes;
    // Null when any file is not added, so the caller's ASSERT_TRUE stops the test.
    if (!c || !c->AddPaths({f.dir.path()}, outcomes).Ok() || outcomes.size() != made.size())
        return nullptr;
    return c;
}

TEST_P(Case, MadeOpenedAgainAndNotMadeTwice)
{
    CaseFolder f(GetParam());
    {
        std::unique_ptr<CCase> c = f.Make("Night of 14 May");
        ASSERT_TRUE(c);
        EXPECT_FALSE(c->IsReadOnly());
        // A new case is at the schema version of the last migration of its backend.
        EXPECT_EQ(c->Store().GetSchemaVersion(), (f.IsServer() ? PgCaseMigrations() : CaseMigrations()).back().nTo);
    }
    std::unique_ptr<CCase> c = f.Reopen();
    ASSERT_TRUE(c);
    CaseInfo info;
    ASSERT_TRUE(c->GetInfo(info).Ok());
    EXPECT_EQ(info.title, "Night of 14 May");
    EXPECT_EQ(info.created.size(), 24u) << info.created;  // 2024-05-14T09:00:12.345Z
    std::vector<AuditEntry> audit;
    ASSERT_TRUE(c->GetAudit(audit).Ok());
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].action, "case made");
    // The first entry chains to the fixed starting value.
    EXPECT_EQ(audit[0].prevHash, kAuditFirstPrev);
    EXPECT_EQ(audit[0].version, program_version());
    EXPECT_FALSE(audit[0].user.empty());

    std::unique_ptr<CCase> again;
    // Making a case where one exists is refused, and the title read back afterwards shows the
    // first case untouched.
    const CaseResult twice = CCase::Create(f.CasePath(), "other", again);
    EXPECT_EQ(twice.failure, CaseFailure::Refused);
    EXPECT_EQ(twice.why, f.CasePath() + (f.IsServer() ? ": holds a case already (a case is made in an empty database)"
                                                      : ": exists already (a case is made as a new file)"));
    ASSERT_TRUE(f.Reopen()->GetInfo(info).Ok());
    EXPECT_EQ(info.title, "Night of 14 May");
}

// Recordings of two recorders, one with two file pairs, found below a folder; what is refused; the
// bookmarks the user kept for a recording come with it.
TEST_P(Case, RecordingsGroupedByRecorder)
{
    CaseFolder f(GetParam());
    // Points XDG_DATA_HOME into the test folder, so the run does not use the user's own data
    // folder; it is unset at the end.
    setenv("XDG_DATA_HOME", f.dir.file("data").c_str(), 1);
    WriteCaseRecording(f.dir.file("recs/a/one.vok"), 1, 1);
    WriteCaseRecording(f.dir.file("recs/a/two.vok"), 1, 2);
    WriteCaseRecording(f.dir.file("recs/b/one.vok"), 2, 1);
    // Same recorder and pairing numbers as recs/a/one.vok, so it counts as the same recording.
    WriteCaseRecording(f.dir.file("copy/one.vok"), 1, 1);  // a copy of recs/a/one.vok
    WriteBytes(f.dir.file("junk/bad.vok"), "not a recording");
    {
        // Bookmarks are saved with the recording before it is added, so that the add brings them
        // into the case.
        CRecordFile rec;
        ASSERT_TRUE(rec.Open(f.dir.file("recs/b/one.vok").c_str()));
        CBookmarks marks;
        Bookmark b;
        b.tStart = 1'000'000;
        b.tEnd = 2'000'000;
        b.dwChannels = 0x5;
        b.title = "gate";
        b.tags = {"car"};
        marks.Add(b);
        ASSERT_TRUE(marks.Save(rec));
    }
    std::unique_ptr<CCase> c = f.Make();
    std::vector<AddOutcome> outcomes;
    ASSERT_TRUE(c->AddPaths({f.dir.file("recs"), f.dir.file("copy/one.vok"), f.dir.file("junk"), f.dir.file("none")},
                            outcomes)
                    .Ok());
    // Six outcomes: the three files under recs, the copy, junk's one bad file and the missing
    // path.
    ASSERT_EQ(outcomes.size(), 6u);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(outcomes[i].bAdded) << outcomes[i].path << ": " << outcomes[i].why;
    EXPECT_NE(outcomes[3].why.find("the same recording (identifier and pairing) is in the case already as " +
                                   f.Kept("recs/a/one.vok")),
              std::string::npos)
        << outcomes[3].why;
    EXPECT_EQ(outcomes[4].why.rfind(f.dir.file("junk/bad.vok") + ": ", 0), 0u) << outcomes[4].why;
    EXPECT_NE(outcomes[4].why.find("code"), std::string::npos) << outcomes[4].why;
    EXPECT_EQ(outcomes[5].why, f.dir.file("none") + ": No such file or directory");

    std::vector<CaseRecorder> recorders;
    ASSERT_TRUE(c->GetRecorders(recorders).Ok());
    ASSERT_EQ(recorders.size(), 2u);
    EXPECT_EQ(recorders[0].name, "Recorder 1");
    EXPECT_EQ(recorders[1].name, "Recorder 2");
    EXPECT_NE(recorders[0].identifierHex, recorders[1].identifierHex);
    const CaseRecording a1 = RecordingAt(*c, f, "recs/a/one.vok"), a2 = RecordingAt(*c, f, "recs/a/two.vok"),
                        b1 = RecordingAt(*c, f, "recs/b/one.vok");
    EXPECT_EQ(a1.nRecorder, recorders[0].nId);
    EXPECT_EQ(a2.nRecorder, recorders[0].nId);
    EXPECT_EQ(b1.nRecorder, recorders[1].nId);
    EXPECT_EQ(a2.nPairing, 2);
    EXPECT_EQ(a1.nVersion, 512);
    // The index file is kept beside its data file, with the same base name.
    EXPECT_EQ(a1.indexPath, f.Kept("recs/a/one.vkx"));
    EXPECT_EQ(a1.absPath, fs::weakly_canonical(f.dir.file("recs/a/one.vok")).string());
    EXPECT_EQ(a1.nDataSize, static_cast<int64_t>(fs::file_size(f.dir.file("recs/a/one.vok"))));
    // Nothing is hashed at add time; HashPending does that.
    EXPECT_TRUE(a1.dataSha256.empty());
    EXPECT_EQ(a1.state, RecordingState::Ok);

    std::vector<CaseBookmark> bookmarks;
    ASSERT_TRUE(c->GetBookmarks(bookmarks).Ok());
    ASSERT_EQ(bookmarks.size(), 1u);
    EXPECT_EQ(bookmarks[0].nRecording, b1.nId);
    EXPECT_EQ(bookmarks[0].title, "gate");
    EXPECT_EQ(bookmarks[0].dwChannels, 0x5u);
    EXPECT_EQ(bookmarks[0].tags, std::vector<std::string>{"car"});

    // Added again: each one refused, nothing changed.
    outcomes.clear();
    // Each file under recs is refused as already in the case, and the audit still shows exactly
    // three adds.
    ASSERT_TRUE(c->AddPaths({f.dir.file("recs")}, outcomes).Ok());
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].why, f.dir.file("recs/a/one.vok") + ": already in the case");
    EXPECT_EQ(Actions(*c), (std::vector<std::string>{"case made", "recording added", "recording added",
                                                     "recording added"}));
    unsetenv("XDG_DATA_HOME");
}

// The hashes agree with sha256sum's; progress counts up to the bytes of all files; a stop keeps what
// was done and hashes nothing more.
TEST_P(Case, HashingAgreesWithSha256sum)
{
    CaseFolder f(GetParam());
    WriteCaseRecording(f.dir.file("a.vok"), 1, 1, 40);
    WriteCaseRecording(f.dir.file("b.vok"), 1, 2, 30);
    std::unique_ptr<CCase> c = f.Make();
    std::vector<AddOutcome> outcomes;
    ASSERT_TRUE(c->AddPaths({f.dir.file("a.vok"), f.dir.file("b.vok")}, outcomes).Ok());

    // A stop already set when HashPending starts: nothing is hashed and the stored hashes stay
    // empty.
    std::atomic<bool> stop{true};
    int nHashed = -1;
    ASSERT_TRUE(c->HashPending({}, &stop, &nHashed).Ok());
    EXPECT_EQ(nHashed, 0);
    EXPECT_TRUE(RecordingAt(*c, f, "a.vok").dataSha256.empty());

    uint64_t last = 0, total = 0;
    bool bMonotonic = true;
    stop = false;
    ASSERT_TRUE(c->HashPending(
                     [&](uint64_t done, uint64_t all) {
                         bMonotonic = bMonotonic && done >= last;
                         last = done;
                         total = all;
                     },
                     &stop, &nHashed)
                    .Ok());
    EXPECT_EQ(nHashed, 2);
    // Progress covers both the data file and the index file of each recording.
    const uint64_t bytes = fs::file_size(f.dir.file("a.vok")) + fs::file_size(f.dir.file("a.vkx")) +
                           fs::file_size(f.dir.file("b.vok")) + fs::file_size(f.dir.file("b.vkx"));
    EXPECT_TRUE(bMonotonic);
    EXPECT_EQ(last, bytes);
    EXPECT_EQ(total, bytes);
    for (const char* name : {"a", "b"}) {
        const CaseRecording r = RecordingAt(*c, f, std::string(name) + ".vok");
        EXPECT_EQ(r.dataSha256, Sha256Sum(f.dir.file(std::string(name) + ".vok"))) << name;
        EXPECT_EQ(r.indexSha256, Sha256Sum(f.dir.file(std::string(name) + ".vkx"))) << name;
        EXPECT_EQ(r.dataSha256.size(), 64u);
    }
    // A null stop pointer is accepted; with all recordings hashed, nothing is left to do.
    ASSERT_TRUE(c->HashPending({}, nullptr, &nHashed).Ok());
    EXPECT_EQ(nHashed, 0);  // nothing left
    EXPECT_EQ(Actions(*c).back(), "recording hashed");
}

// Files moved, changed in content or in time only, and brought back by a relink or taken by an accept.
TEST_P(Case, MissingChangedRelinkedAccepted)
{
    CaseFolder f(GetParam());
    std::unique_ptr<CCase> c = CaseOfThree(f, {{1, 1}, {1, 2}, {1, 3}});
    ASSERT_TRUE(c);
    // Hashed first, so that later changes of content can be told apart from changes of time.
    ASSERT_TRUE(c->HashPending({}, nullptr).Ok());
    std::vector<AddOutcome> outcomes;
    const CaseRecording a = RecordingAt(*c, f, "a.vok"), b = RecordingAt(*c, f, "b.vok"), cc = RecordingAt(*c, f, "c.vok");

    fs::create_directories(f.dir.file("moved"));
    fs::rename(f.dir.file("a.vok"), f.dir.file("moved/a.vok"));
    fs::rename(f.dir.file("a.vkx"), f.dir.file("moved/a.vkx"));
    // b: one byte of the data file changed, its size kept.
    std::string bytes = Bytes(f.dir.file("b.vok"));
    // One byte near the end is flipped and the size is kept, so only the hash can show the change.
    bytes[bytes.size() - 5] ^= 0x55;
    WriteBytes(f.dir.file("b.vok"), bytes);
    // c: written again unchanged (its times change, its contents do not).
    WriteBytes(f.dir.file("c.vkx"), Bytes(f.dir.file("c.vkx")));
    // The timestamp moves five seconds while the bytes stay the same, so the recording stays Ok
    // with a reason saying its contents did not change.
    fs::last_write_time(f.dir.file("c.vkx"), fs::last_write_time(f.dir.file("c.vkx")) + std::chrono::seconds(5));

    std::vector<FileCheck> found;
    ASSERT_TRUE(c->CheckFiles(found).Ok());
    std::map<int64_t, FileCheck> byId;
    for (const FileCheck& check : found)
        byId[check.nRecording] = check;
    ASSERT_EQ(byId.size(), 3u);
    EXPECT_EQ(byId[a.nId].after, RecordingState::Missing);
    EXPECT_EQ(byId[b.nId].after, RecordingState::Changed);
    EXPECT_EQ(byId[cc.nId].after, RecordingState::Ok);
    EXPECT_NE(byId[cc.nId].why.find("its contents did not"), std::string::npos) << byId[cc.nId].why;
    found.clear();
    // A second check reports nothing, since no state changed after the first.
    ASSERT_TRUE(c->CheckFiles(found).Ok());
    EXPECT_TRUE(found.empty());  // nothing new

    // A relink to another recording is refused; to the moved files it is taken.
    const CaseResult wrong = c->Relink(f.Kept("a.vok"), f.dir.file("c.vok"));
    EXPECT_EQ(wrong.failure, CaseFailure::Refused);
    EXPECT_NE(wrong.why.find(": not the same recording as " + f.Kept("a.vok") + ": its pairing is 3, not 1"),
              std::string::npos)
        << wrong.why;
    const CaseResult relinked = c->Relink(f.Kept("a.vok"), f.dir.file("moved/a.vok"));
    ASSERT_TRUE(relinked.Ok()) << relinked.why;
    EXPECT_EQ(RecordingAt(*c, f, "moved/a.vok").state, RecordingState::Ok);
    EXPECT_EQ(RecordingAt(*c, f, "moved/a.vok").indexPath, f.Kept("moved/a.vkx"));
    EXPECT_EQ(c->Relink("nowhere.vok", f.dir.file("moved/a.vok")).why,
              f.CasePath() + ": no recording of the case is at nowhere.vok");

    // Same size, other bytes: a relink to a changed copy is refused by the hashes.
    fs::copy_file(f.dir.file("b.vok"), f.dir.file("moved/b.vok"));
    fs::copy_file(f.dir.file("b.vkx"), f.dir.file("moved/b.vkx"));
    EXPECT_NE(c->Relink(f.Kept("b.vok"), f.dir.file("moved/b.vok")).why.find("its contents differ"), std::string::npos);

    // a is Ok after its relink, so there is no change to accept.
    EXPECT_EQ(c->Accept(a.nId).failure, CaseFailure::Refused);  // not changed
    const CaseResult accepted = c->Accept(b.nId);
    ASSERT_TRUE(accepted.Ok()) << accepted.why;
    const CaseRecording after = RecordingAt(*c, f, "b.vok");
    EXPECT_EQ(after.state, RecordingState::AcceptedChanged);
    EXPECT_EQ(after.dataSha256, Sha256Sum(f.dir.file("b.vok")));
    EXPECT_NE(after.dataSha256, b.dataSha256);
    found.clear();
    ASSERT_TRUE(c->CheckFiles(found).Ok());
    EXPECT_TRUE(found.empty());

    const std::vector<std::string> actions = Actions(*c);
    // The last six actions, one for each step above, in order.
    const std::vector<std::string> tail(actions.end() - 6, actions.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"recording hashed", "recording missing", "recording found changed",
                                              "recording found unchanged", "recording relinked",
                                              "recording accepted"}));
    std::vector<AuditEntry> audit;
    ASSERT_TRUE(c->GetAudit(audit).Ok());
    EXPECT_NE(audit.back().details.find(b.dataSha256), std::string::npos);   // the hash before
    EXPECT_NE(audit.back().details.find(after.dataSha256), std::string::npos);  // and after
    AuditVerdict verdict;
    // The chain still verifies after all these entries.
    ASSERT_TRUE(c->VerifyAudit(verdict).Ok());
    EXPECT_TRUE(verdict.bOk) << verdict.why;
}

TEST_P(Case, RecordersOffsetRenamedMergedMoved)
{
    CaseFolder f(GetParam());
    std::unique_ptr<CCase> c = CaseOfThree(f, {{1, 1}, {2, 1}, {3, 1}});
    ASSERT_TRUE(c);
    std::vector<CaseRecorder> recorders;
    ASSERT_TRUE(c->GetRecorders(recorders).Ok());
    ASSERT_EQ(recorders.size(), 3u);

    ASSERT_TRUE(c->SetOffset(recorders[0].nId, -12'345).Ok());
    // Two offsets in a row; the audit details give the old and the new value of the second.
    ASSERT_TRUE(c->SetOffset(recorders[0].nId, 500).Ok());
    std::vector<AuditEntry> audit;
    ASSERT_TRUE(c->GetAudit(audit).Ok());
    EXPECT_EQ(audit.back().action, "offset set");
    EXPECT_NE(audit.back().details.find("\"old_ms\":-12345,\"new_ms\":500"), std::string::npos) << audit.back().details;
    // Recorder 99 does not exist, so the offset is refused.
    EXPECT_EQ(c->SetOffset(99, 1).failure, CaseFailure::Refused);

    ASSERT_TRUE(c->RenameRecorder(recorders[1].nId, "Shop front").Ok());
    EXPECT_FALSE(c->RenameRecorder(recorders[2].nId, "Shop front").Ok());  // names are unique
    // Saved before the merge removes it, to check below that its number is not given again.
    const int64_t nMerged = recorders[2].nId;  // the highest
    ASSERT_TRUE(c->MergeRecorders(recorders[2].nId, recorders[1].nId).Ok());
    ASSERT_TRUE(c->MoveRecording(RecordingAt(*c, f, "a.vok").nId, recorders[1].nId).Ok());
    ASSERT_TRUE(c->GetRecorders(recorders).Ok());
    // Recorder 1 stays, with its offset, although its only recording moved away.
    ASSERT_EQ(recorders.size(), 2u);
    EXPECT_EQ(recorders[0].nOffsetMs, 500);
    EXPECT_EQ(recorders[1].name, "Shop front");
    for (const char* name : {"a.vok", "b.vok", "c.vok"})
        EXPECT_EQ(RecordingAt(*c, f, name).nRecorder, recorders[1].nId) << name;

    CaseBookmark b;
    b.nRecorder = recorders[1].nId;
    b.title = "van";
    ASSERT_TRUE(c->AddBookmark(b).Ok());
    b.title = "white van";
    ASSERT_TRUE(c->UpdateBookmark(b).Ok());
    ASSERT_TRUE(c->AddNote("seen by the night guard").Ok());
    ASSERT_TRUE(c->RemoveBookmark(b.nId).Ok());
    // Removing a bookmark that is already gone fails rather than being refused.
    EXPECT_EQ(c->RemoveBookmark(b.nId).failure, CaseFailure::Failed);  // no such row: nothing changed
    const std::vector<std::string> actions = Actions(*c);
    // The last nine actions, one for each step above, in order.
    EXPECT_EQ(std::vector<std::string>(actions.end() - 9, actions.end()),
              (std::vector<std::string>{"offset set", "offset set", "recorder renamed", "recorders merged",
                                        "recording moved", "bookmark added", "bookmark changed", "note added",
                                        "bookmark removed"}));

    // A number removed is never given again: the audit log's "recorder 3" and "bookmark 1" keep naming
    // the one they named, after a merge removed the highest recorder and the highest bookmark went.
    const int64_t nRemovedMark = b.nId;
    WriteCaseRecording(f.dir.file("d.vok"), 4, 1);
    std::vector<AddOutcome> outcomes;
    ASSERT_TRUE(c->AddPaths({f.dir.file("d.vok")}, outcomes).Ok());
    // The new recorder's number is above the removed one, so old audit entries keep naming what
    // they named.
    EXPECT_GT(RecordingAt(*c, f, "d.vok").nRecorder, nMerged);
    CaseBookmark again;
    again.nRecorder = recorders[1].nId;
    ASSERT_TRUE(c->AddBookmark(again).Ok());
    EXPECT_GT(again.nId, nRemovedMark);
}

// A recording split off into a recorder of its own: the bookmarks given to it go with it, and so do the
// recorder's bookmarks that lie in its time alone; those in another recording's time, or across two,
// stay. Merged back, the recorder's bookmarks follow. Refusals name what refused.
TEST_P(Case, RecordingSplitOffWithItsBookmarks)
{
    CaseFolder f(GetParam());
    // Times in the local zone, so that the recordings' times and the bookmark times agree.
    const int64_t nine = platform::MakeLocal(2024, 5, 14, 9, 0, 0);
    // One recorder's three file pairs: 09:00, 10:00 and 11:00, four seconds each.
    for (int i = 0; i < 3; ++i)
        WriteCaseRecording(f.dir.file(std::string(1, static_cast<char>('a' + i)) + ".vok"), 1, i + 1, 4,
                           nine + i * 3600);
    std::unique_ptr<CCase> c = f.Make();
    std::vector<AddOutcome> outcomes;
    ASSERT_TRUE(c->AddPaths({f.dir.path()}, outcomes).Ok());
    const CaseRecording a = RecordingAt(*c, f, "a.vok"), b = RecordingAt(*c, f, "b.vok");
    const int64_t old = a.nRecorder;
    // Seconds after nine converted to microseconds.
    const auto at = [&](int64_t seconds) { return (nine + seconds) * 1'000'000; };
    CaseBookmark ofB{0, 0, b.nId, 1, at(3600), at(3601), "given to b", "", {}};
    // Ends at the last microsecond of second 3603, inside b's four seconds, which run from 3600 to
    // 3604.
    CaseBookmark inB{0, old, 0, 1, at(3601), at(3603) + 999'999, "in b's time", "", {}};
    CaseBookmark inA{0, old, 0, 1, at(1), at(2), "in a's time", "", {}};
    // Starts in a's time and ends in b's, so it belongs to neither recording alone.
    CaseBookmark across{0, old, 0, 1, at(3), at(3601), "across a and b", "", {}};
    for (CaseBookmark* mark : {&ofB, &inB, &inA, &across})
        ASSERT_TRUE(c->AddBookmark(*mark).Ok());
    const auto titles = [&](int64_t nRecorder) {
        CBookmarks marks;
        EXPECT_TRUE(CCaseBookmarks(*c, nRecorder).Load(marks).Ok());
        std::vector<std::string> list;
        for (const Bookmark& mark : marks.List())
            list.push_back(mark.title);
        std::sort(list.begin(), list.end());
        return list;
    };

    int64_t made = 0;
    // An empty name lets the case pick one; it picked "Recorder 2", as checked below.
    const CaseResult split = c->SplitRecording(b.nId, "", &made);
    ASSERT_TRUE(split.Ok()) << split.why;
    std::vector<CaseRecorder> recorders;
    ASSERT_TRUE(c->GetRecorders(recorders).Ok());
    ASSERT_EQ(recorders.size(), 2u);
    EXPECT_EQ(recorders[1].nId, made);
    EXPECT_EQ(recorders[1].name, "Recorder 2");
    EXPECT_EQ(recorders[1].identifierHex, b.identifierHex);
    EXPECT_EQ(RecordingAt(*c, f, "b.vok").nRecorder, made);
    EXPECT_EQ(RecordingAt(*c, f, "a.vok").nRecorder, old);
    EXPECT_EQ(titles(made), (std::vector<std::string>{"given to b", "in b's time"}));
    EXPECT_EQ(titles(old), (std::vector<std::string>{"across a and b", "in a's time"}));
    std::vector<AuditEntry> audit;
    ASSERT_TRUE(c->GetAudit(audit).Ok());
    EXPECT_EQ(audit.back().action, "recording split off");
    // One bookmark was given to the recording itself, and one of the recorder's bookmarks moved by
    // time.
    EXPECT_NE(audit.back().details.find("\"recording_bookmarks\":1,\"recorder_bookmarks_moved\":[" +
                                        std::to_string(inB.nId) + "]"),
              std::string::npos)
        << audit.back().details;

    // Refused: the only recording of its recorder, a name another recorder has (also for a rename).
    struct Refusal {
        std::function<CaseResult()> run;
        std::string why;
    };
    const std::vector<Refusal> refusals = {
        {[&] { return c->SplitRecording(b.nId, "Elsewhere"); },
         ": recording " + std::to_string(b.nId) + " (" + f.Kept("b.vok") + ") is the only one of Recorder 2"},
        {[&] { return c->SplitRecording(a.nId, "Recorder 2"); },
         ": recorder #" + std::to_string(made) + " is named Recorder 2 already (a name is one recorder's in a case)"},
        {[&] { return c->RenameRecorder(old, "Recorder 2"); }, ": recorder #" + std::to_string(made) + " is named"},
        {[&] { return c->SplitRecording(999, ""); }, ": no recording 999"},
    };
    for (const Refusal& r : refusals) {
        const CaseResult result = r.run();
        EXPECT_EQ(result.failure, CaseFailure::Refused) << r.why;
        // An rfind at position 0 returning 0 means the reason starts with the case path followed
        // by the expected text.
        EXPECT_EQ(result.why.rfind(f.CasePath() + r.why, 0), 0u) << result.why;
    }

    // Merged back: the recorder's bookmark returns, the recording's goes with its recording.
    ASSERT_TRUE(c->MergeRecorders(made, old).Ok());
    EXPECT_EQ(titles(old), (std::vector<std::string>{"across a and b", "given to b", "in a's time", "in b's time"}));

    // c's files gone: a's time alone is not known to be a's, so the recorder's bookmarks stay.
    fs::remove(f.dir.file("c.vkx"));
    // With c's index gone, a's time cannot be told apart from c's, so the new recorder gets none
    // of the recorder's bookmarks.
    ASSERT_TRUE(c->SplitRecording(a.nId, "Yard", &made).Ok());
    EXPECT_TRUE(titles(made).empty());
    ASSERT_TRUE(c->GetAudit(audit).Ok());
    EXPECT_NE(audit.back().details.find("\"recorder_bookmarks_stay\":\"" + f.dir.file("c.vok")), std::string::npos)
        << audit.back().details;
    AuditVerdict verdict;
    ASSERT_TRUE(c->VerifyAudit(verdict).Ok());
    EXPECT_TRUE(verdict.bOk) << verdict.why;
}

// Notes with who wrote them (their audit entry's user); a note of blanks is refused.
TEST_P(Case, NotesWithTheirUsers)
{
    CaseFolder f(GetParam());
    std::unique_ptr<CCase> c = f.Make();
    ASSERT_TRUE(c->AddNote("seen by the night guard").Ok());
    ASSERT_TRUE(c->AddNote("second visit, 14:10").Ok());
    // A note of only blanks and a newline counts as empty.
    const CaseResult blank = c->AddNote(" \n");
    EXPECT_EQ(blank.failure, CaseFailure::Refused);
    EXPECT_EQ(blank.why, f.CasePath() + ": a note needs a text");
    std::vector<CCase::NoteBy> notes;
    ASSERT_TRUE(c->GetNotesBy(notes).Ok());
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].note.text, "second visit, 14:10");
    EXPECT_EQ(notes[1].note.at.size(), 24u);
    // The note's user is the audit user of the entry that added it.
    EXPECT_EQ(notes[0].user, AuditUser());
    EXPECT_FALSE(notes[0].user.empty());
}

// What the later windows keep in a case: saved searches, exports and their verification, reports.
TEST_P(Case, SearchesExportsAndReportsKept)
{
    CaseFolder f(GetParam());
    std::unique_ptr<CCase> c = f.Make();
    CaseSearch search{0, "{\"channels\":[1]}", "", "[{\"start\":1}]"};
    ASSERT_TRUE(c->RecordSearch(search).Ok());
    CaseExport made{0, {"C01.mp4", "C01.mp4.manifest.json"}, "C01.mp4.manifest.json", "", ""};
    ASSERT_TRUE(c->RecordExport(made).Ok());
    ASSERT_TRUE(c->SetExportVerified(made.nId, "ok").Ok());
    // The first export got number 1, so number 2 does not exist.
    EXPECT_EQ(c->SetExportVerified(made.nId + 1, "ok").why, f.CasePath() + ": no export 2");
    ASSERT_TRUE(c->RecordReport("report.pdf").Ok());

    // Reopened, to show that everything was stored rather than held in memory.
    c = f.Reopen();
    std::vector<CaseSearch> searches;
    std::vector<CaseExport> exports;
    ASSERT_TRUE(c->GetSearches(searches).Ok());
    ASSERT_TRUE(c->GetExports(exports).Ok());
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].eventsJson, "[{\"start\":1}]");
    EXPECT_EQ(searches[0].ranAt.size(), 24u);
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0].outputs, made.outputs);
    EXPECT_EQ(exports[0].verifyResult, "ok");
    EXPECT_EQ(Actions(*c), (std::vector<std::string>{"case made", "search run", "export made", "export verified",
                                                     "report made"}));
}

// A recorder's bookmarks as the player keeps them: what changed since they were read is written, and
// what another program (another examiner) did meanwhile stands: its new bookmark is neither changed
// nor removed, and one it removed is not put back.
TEST_P(Case, RecorderBookmarksKeptBesideAnotherProgramsChanges)
{
    CaseFolder f(GetParam());
    std::unique_ptr<CCase> mine = CaseOfThree(f, {{1, 1}, {2, 1}});
    ASSERT_TRUE(mine);
    // A second CCase on the same store stands in for another program working at the same time.
    std::unique_ptr<CCase> theirs = f.Reopen();
    std::vector<CaseRecorder> recorders;
    ASSERT_TRUE(mine->GetRecorders(recorders).Ok());
    ASSERT_EQ(recorders.size(), 2u);
    const int64_t first = recorders[0].nId, second = recorders[1].nId;
    CaseBookmark other{0, second, 0, 1, 5, 6, "other recorder", "", {}};
    CaseBookmark gone{0, first, 0, 1, 10, 11, "removed by them", "", {}};
    CaseBookmark kept{0, first, 0, 1, 20, 21, "kept", "", {}};
    ASSERT_TRUE(mine->AddBookmark(other).Ok());
    ASSERT_TRUE(mine->AddBookmark(gone).Ok());
    ASSERT_TRUE(mine->AddBookmark(kept).Ok());

    CCaseBookmarks keeper(*mine, first);
    CBookmarks marks;
    ASSERT_TRUE(keeper.Load(marks).Ok());
    // The keeper loads only its own recorder's bookmarks, so "other recorder" is absent.
    ASSERT_EQ(marks.List().size(), 2u);  // the first recorder's only
    EXPECT_EQ(marks.List()[0].nId, gone.nId);

    // They add one and remove one meanwhile; here one is added and "kept" renamed.
    CaseBookmark theirsNew{0, first, 0, 2, 30, 31, "theirs", "", {}};
    ASSERT_TRUE(theirs->AddBookmark(theirsNew).Ok());
    ASSERT_TRUE(theirs->RemoveBookmark(gone.nId).Ok());
    marks.Add(Bookmark{0, 40, 41, 4, "mine", "", {"door"}});
    Bookmark renamed = *marks.Find(static_cast<int>(kept.nId));
    renamed.title = "kept, renamed";
    ASSERT_TRUE(marks.Update(renamed));
    // Save writes only what changed since Load. Their new bookmark stays and the one they removed
    // stays removed.
    ASSERT_TRUE(keeper.Save(marks).Ok());

    std::vector<std::string> titles;
    for (const Bookmark& b : marks.List())
        titles.push_back(b.title);
    // The list after Save also takes in their bookmark and drops the removed one.
    EXPECT_EQ(titles, (std::vector<std::string>{"kept, renamed", "theirs", "mine"}));
    std::vector<CaseBookmark> rows;
    ASSERT_TRUE(theirs->GetBookmarks(rows).Ok());
    EXPECT_EQ(rows.size(), 4u);  // the other recorder's, kept, theirs, mine
    for (const Bookmark& b : marks.List())
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const CaseBookmark& r) { return r.nId == b.nId; }))
            << b.title;
    const std::vector<std::string> actions = Actions(*mine);
    // Both programs write to the same audit log. The five adds are: other recorder, removed by
    // them, kept, theirs and mine. The one change is the rename.
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "bookmark changed"), 1);
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "bookmark added"), 5);
}

// Each test runs once per store.
INSTANTIATE_TEST_SUITE_P(Stores, Case, ::testing::Values(CaseBackend::File, CaseBackend::Server), BackendName);

}  // namespace
