/*
 * Tests the verification of a case's audit log, a hash chain in which each entry's hash covers its
 * content and the previous entry's hash, and the case names its last entry. MakeLoggedCase builds
 * a log of 26 entries. Verify reopens the case file and asks it for a verdict. The tests check
 * which entry the verdict blames and its exact reason after edits, removals, reorders, an
 * insertion and a rewritten hash, and on a log of 100,000 entries.
 */
#include "support/case_fixture.h"

#include "manifest/manifest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace {

// A case whose log holds entries 1 (case made) to 26 (25 notes).
void MakeLoggedCase(CaseFolder& f)
{
    std::unique_ptr<CCase> c = f.Make();
    // ASSERT in a void helper returns from the helper only; the calling test continues.
    ASSERT_TRUE(c);
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(c->AddNote("note " + std::to_string(i)).Ok());
}

// An open failure is recorded as a test failure and a default verdict is returned, so a caller
// fails its expectations rather than dereferencing a missing case.
AuditVerdict Verify(const std::string& path)
{
    std::unique_ptr<CCase> c;
    const CaseResult opened = CCase::Open(path, c);
    EXPECT_TRUE(opened.Ok()) << opened.why;
    AuditVerdict verdict;
    if (c) {
        EXPECT_TRUE(c->VerifyAudit(verdict).Ok());
    }
    return verdict;
}

// The log tampered with as someone with the file and an SQLite shell would: each found, with the entry
// named.
TEST(Audit, TamperingsAreFoundWithTheEntryNamed)
{
    CaseFolder f;
    MakeLoggedCase(f);
    const AuditVerdict whole = Verify(f.CasePath());
    EXPECT_TRUE(whole.bOk) << whole.why;
    EXPECT_EQ(whole.nEntries, 26);
    // The untouched bytes are kept so that each tampering below starts from the same file.
    const std::string original = Bytes(f.CasePath());

    struct Tampering {
        const char* name;
        std::string sql;
        int64_t nBad;
        std::string why;
    };
    // Swapped uses 21 - seq to exchange the contents of 10 and 11. Inserted first negates the seq
    // of every row from 17 up and then sets it to 1 - seq, moving 17 to 18 and so on. This leaves
    // 17 free for a row that copies entry 16's hash into both of its hash columns.
    const std::vector<Tampering> cases = {
        {"edited", "UPDATE audit SET details = '{\"note\":16,\"text\":\"nothing\"}' WHERE seq = 17", 17,
         "entry 17: its content does not match its hash (edited)"},
        {"time edited", "UPDATE audit SET time = '2020-01-01T00:00:00.000Z' WHERE seq = 3", 3,
         "entry 3: its content does not match its hash (edited)"},
        {"removed", "DELETE FROM audit WHERE seq = 17", 17, "entry 18 follows entry 16 (entry 17 removed)"},
        {"two removed", "DELETE FROM audit WHERE seq IN (1, 2)", 1, "entry 3 is the first (entries 1 to 2 removed)"},
        {"swapped",
         "CREATE TEMP TABLE t AS SELECT * FROM audit WHERE seq IN (10, 11);"
         "UPDATE audit SET (time, user, version, action, details, prev_hash, hash) = "
         "(SELECT time, user, version, action, details, prev_hash, hash FROM t WHERE t.seq = 21 - audit.seq) "
         "WHERE seq IN (10, 11)",
         10, "entry 10: it was chained after what is now entry 11 (entries reordered)"},
        {"inserted",
         "UPDATE audit SET seq = -seq WHERE seq >= 17; UPDATE audit SET seq = 1 - seq WHERE seq < 0;"
         "INSERT INTO audit SELECT 17, time, user, version, 'note added', '{\"text\":\"forged\"}', hash, hash "
         "FROM audit WHERE seq = 16",
         17, "entry 17 was inserted (entry 18 is chained to entry 16)"},
        {"last removed", "DELETE FROM audit WHERE seq = 26", 26,
         "the log ends at entry 25, the case names entry 26 as its last (entry 26 removed)"},
    };
    for (const Tampering& t : cases) {
        WriteBytes(f.CasePath(), original);
        // RawSql gives an empty string on success, so any text here is the SQL error.
        ASSERT_EQ(RawSql(f.CasePath(), t.sql), "") << t.name;
        const AuditVerdict v = Verify(f.CasePath());
        EXPECT_FALSE(v.bOk) << t.name;
        EXPECT_EQ(v.nBadEntry, t.nBad) << t.name;
        EXPECT_EQ(v.why, t.why) << t.name;
    }
}

// Entries rewritten with their hashes made again: the entry after the last one rewritten names it.
TEST(Audit, AnEntryRewrittenWithANewHashBreaksTheNextLink)
{
    std::vector<AuditEntry> log;
    for (int i = 0; i < 5; ++i)
        log.push_back(MakeAuditEntry(i, i == 0 ? kAuditFirstPrev : log.back().hash, {"note added", "{}"}));
    // The count and the last hash act as what the case names as its end.
    EXPECT_TRUE(VerifyAuditChain(log, 5, log.back().hash).bOk);
    CSha256 hasher;
    log[2].details = "{\"text\":\"changed\"}";
    log[2].hash = AuditEntryHash(log[2], hasher);
    // The head hash is unchanged and entry 3's own hash now matches its content, so only entry 4's
    // link back to it breaks.
    const AuditVerdict v = VerifyAuditChain(log, 5, log.back().hash);
    EXPECT_EQ(v.nBadEntry, 3);
    EXPECT_EQ(v.why, "entry 4: it is not chained to entry 3 (entry 3 edited and its hash made again, or replaced)");
    // The field boundaries are part of the content: moving text from one field to the next changes it.
    AuditEntry a = log[0], b = log[0];
    a.action = "ab";
    a.details = "c";
    b.action = "a";
    b.details = "bc";
    EXPECT_NE(AuditEntryHash(a, hasher), AuditEntryHash(b, hasher));
}

// A log of 100,000 entries read from the case file in one query and checked whole; an edit near its end
// is still found.
TEST(Audit, AHundredThousandEntries)
{
    CaseFolder f;
    f.Make();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(f.CasePath().c_str(), &db), SQLITE_OK);
    // One transaction around all the inserts, so SQLite does not commit each of the 100,000 rows
    // by itself.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* last = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT hash FROM audit WHERE seq = 1", -1, &last, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(last), SQLITE_ROW);
    std::string prev = reinterpret_cast<const char*>(sqlite3_column_text(last, 0));
    sqlite3_finalize(last);
    sqlite3_stmt* add = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO audit VALUES (?, ?, ?, ?, ?, ?, ?, ?)", -1, &add, nullptr), SQLITE_OK);
    constexpr int kEntries = 100'000;
    for (int seq = 2; seq <= kEntries; ++seq) {
        // The index passed is seq - 1, matching the numbering of the chain built in the test
        // above.
        const AuditEntry e = MakeAuditEntry(seq - 1, prev, {"search run", "{\"search\":" + std::to_string(seq) + "}"});
        sqlite3_bind_int64(add, 1, e.nSeq);
        const std::string* texts[] = {&e.time, &e.user, &e.version, &e.action, &e.details, &e.prevHash, &e.hash};
        for (int i = 0; i < 7; ++i)
            sqlite3_bind_text(add, i + 2, texts[i]->c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(add), SQLITE_DONE);
        sqlite3_reset(add);
        prev = e.hash;
    }
    sqlite3_finalize(add);
    // The head must name the new last entry, or the verdict would report entries past the head.
    const std::string head = "UPDATE audit_head SET seq = " + std::to_string(kEntries) + ", hash = '" + prev + "'";
    ASSERT_EQ(sqlite3_exec(db, head.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    // The time is printed for reading, not asserted.
    const auto start = std::chrono::steady_clock::now();
    const AuditVerdict v = Verify(f.CasePath());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(v.bOk) << v.why;
    EXPECT_EQ(v.nEntries, kEntries);
    std::printf("opened the case and verified %d entries in %.3f s\n", kEntries, seconds);

    // Entry 99,999 is next to last, so the whole chain up to it is checked before the edit is
    // found.
    ASSERT_EQ(RawSql(f.CasePath(), "UPDATE audit SET user = 'someone else' WHERE seq = 99999"), "");
    const AuditVerdict edited = Verify(f.CasePath());
    EXPECT_EQ(edited.nBadEntry, 99'999);
    EXPECT_EQ(edited.why, "entry 99999: its content does not match its hash (edited)");
}

}  // namespace
