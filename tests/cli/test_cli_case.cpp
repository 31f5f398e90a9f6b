/*
 * Drives the program's case subcommands, and the export and verify commands given a case, through
 * RunCli. It checks exit statuses, exact output on out or err, and what the audit log records.
 * Each test builds a CaseFolder and writes recordings into it with WriteCaseRecording. Every
 * RunCli call then opens the case afresh, so each step sees only what earlier commands stored.
 * Most tests are tables of rows, where a row's expected text is looked for on out when its status
 * is 0 and on err otherwise. Damage is made with WriteBytes, RawSql or f.Sql, and Bytes snapshots
 * show that a refused command left the case file unchanged.
 */
#include "support/case_fixture.h"
#include "support/cli_run.h"

#include "manifest/manifest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Builds "case <command> <casePath>" followed by any extra arguments. This is the form every case
// subcommand takes.
std::vector<std::string> Args(const std::string& command, const std::string& casePath,
                              std::vector<std::string> more = {})
{
    std::vector<std::string> args = {"case", command, casePath};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Hashes the file with HashFile. A failure is reported as a test failure, not an abort, and
// whatever hex holds is still returned.
std::string Sha256Of(const std::string& path)
{
    std::string hex, why;
    uint64_t size = 0;
    EXPECT_TRUE(HashFile(path, hex, size, &why)) << why;
    return hex;
}

// A case made, filled from a folder of two recorders' recordings, listed, its offsets set and its log
// listed and verified, as a reviewer would from a shell.
TEST(CliCase, MadeFilledListedAndAudited)
{
    CaseFolder f;
    WriteCaseRecording(f.dir.file("recs/door/a.vok"), 1, 1);
    WriteCaseRecording(f.dir.file("recs/door/b.vok"), 1, 2);
    WriteCaseRecording(f.dir.file("recs/yard/a.vok"), 2, 1);
    // A file that is not a recording, so add must report it yet still add the rest.
    WriteBytes(f.dir.file("bad/x.vok"), "not a recording");
    const std::string c = f.CasePath();

    const CliResult made = RunCli(Args("new", c, {"--title", "Break-in, 14 May"}));
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "made " + c + "\n");

    // The folder recs is searched for the three recordings, and each one's recorder is named in
    // the output. The status is 3 because one argument could not be opened, even though the others
    // were added.
    const CliResult added = RunCli(Args("add", c, {f.dir.file("recs"), f.dir.file("bad/x.vok")}));
    EXPECT_EQ(added.status, 3) << added.err;  // one of them cannot be opened; the others are in
    EXPECT_EQ(added.out, "added " + f.dir.file("recs/door/a.vok") + " (Recorder 1)\nadded " +
                             f.dir.file("recs/door/b.vok") + " (Recorder 1)\nadded " + f.dir.file("recs/yard/a.vok") +
                             " (Recorder 2)\nhashed 3 recordings\n");
    // rfind(prefix, 0) == 0 tests that err begins with the prefix.
    EXPECT_EQ(added.err.rfind("quorvin-cli: " + f.dir.file("bad/x.vok") + ": ", 0), 0u) << added.err;
    // Adding a recording the case already holds is only a message on err, with status 0.
    const CliResult again = RunCli(Args("add", c, {f.dir.file("recs/yard")}));
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "quorvin-cli: " + f.dir.file("recs/yard/a.vok") + ": already in the case\n");

    struct Offset {
        std::string recorder, seconds;
        int status;
        std::string said;
    };
    // Rows run in order, and each message shows the value before. Recorder 2 becomes -12.345.
    // Recorder 1, named as "#1", goes from 0 to 3, then, named as a bare "1", from 3 to 0.5. An
    // unknown recorder, exponent notation and an oversized value are each refused with 2.
    const std::vector<Offset> offsets = {
        {"Recorder 2", "-12.345", 0, "Recorder 2: clock offset -12.345 s (was +0.000 s)\n"},
        {"#1", "3", 0, "Recorder 1: clock offset +3.000 s (was +0.000 s)\n"},
        {"1", "+0.5", 0, "Recorder 1: clock offset +0.500 s (was +3.000 s)\n"},
        {"Recorder 9", "1", 2, "quorvin-cli: the case has no recorder Recorder 9"},
        {"1", "1e3", 2, "quorvin-cli: not a clock offset in seconds (for instance -12.345): 1e3"},
        {"1", "99999999", 2, "not a clock offset in seconds"},
    };
    for (const Offset& o : offsets) {
        const CliResult r = RunCli(Args("offset", c, {o.recorder, o.seconds}));
        EXPECT_EQ(r.status, o.status) << o.seconds;
        EXPECT_NE((o.status == 0 ? r.out : r.err).find(o.said), std::string::npos) << r.out << r.err;
    }

    const CliResult info = RunCli(Args("info", c));
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Case        Break-in, 14 May\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("#2  Recorder 2  offset -12.345 s  identifier "), std::string::npos) << info.out;
    // The data hash info shows for b.vok must match a hash taken here from the file itself.
    EXPECT_NE(info.out.find("  recs/door/b.vok  pairing 2  version 512  ok\n    data  " +
                            Sha256Of(f.dir.file("recs/door/b.vok"))),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("    channels C01,C03  days 2024-05-14\n"), std::string::npos) << info.out;

    const CliResult json = RunCli(Args("info", c, {"--json"}));
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << json.out;
    ASSERT_EQ(doc["recorders"].size(), 2u);
    // Recorder 1's last offset of +0.5 s is given in milliseconds, as 500.
    EXPECT_EQ(doc["recorders"][0]["offset_ms"], 500);
    const nlohmann::json& yard = doc["recorders"][1]["recordings"][0];
    EXPECT_EQ(yard["path"], "recs/yard/a.vok");
    // The index hash is that of the .vkx file that WriteCaseRecording writes beside the .vok.
    EXPECT_EQ(yard["index_sha256"], Sha256Of(f.dir.file("recs/yard/a.vkx")));
    EXPECT_EQ(yard["state"], "ok");
    EXPECT_EQ(yard["channels"], nlohmann::json::array({1, 3}));
    EXPECT_EQ(yard["days"], nlohmann::json::array({"2024-05-14"}));

    const CliResult audit = RunCli(Args("audit", c));
    ASSERT_EQ(audit.status, 0) << audit.err;
    // Entries are numbered, right-aligned, so the first shows as "     1  ".
    EXPECT_NE(audit.out.find("     1  "), std::string::npos);
    // The details keep milliseconds: -12.345 s is -12345, and the previous value 0 is kept as
    // old_ms.
    EXPECT_NE(audit.out.find("  offset set  {\"recorder\":2,\"name\":\"Recorder 2\",\"old_ms\":0,\"new_ms\":-12345,\"how\":\"typed on the command line\"}"),
              std::string::npos)
        << audit.out;
    const CliResult verified = RunCli(Args("audit", c, {"--verify"}));
    EXPECT_EQ(verified.status, 0) << verified.err;
    // Ten is the number of entries the steps above left, so any new changing step before here
    // would alter the count.
    EXPECT_EQ(verified.out.rfind("the audit log is whole: 10 entries, the last one's hash ", 0), 0u) << verified.out;
    const nlohmann::json log = nlohmann::json::parse(RunCli(Args("audit", c, {"--json", "--verify"})).out, nullptr, false);
    ASSERT_TRUE(log.is_object());
    EXPECT_EQ(log["entries"].size(), 10u);
    // The entry for the first added recording keeps the path relative to the case's folder, as
    // info shows it.
    EXPECT_EQ(log["entries"][1]["details"]["path"], "recs/door/a.vok");
    EXPECT_EQ(log["verified"]["ok"], true);
}

// A log tampered with: --verify fails with 11 and names the entry; the plain listing still lists.
TEST(CliCase, ATamperedLogIsNamed)
{
    CaseFolder f;
    const std::string c = f.CasePath();
    ASSERT_EQ(RunCli(Args("new", c)).status, 0);
    WriteCaseRecording(f.dir.file("a.vok"), 1, 1);
    ASSERT_EQ(RunCli(Args("add", c, {f.dir.file("a.vok")})).status, 0);
    // Three offsets, so the log holds entries with 1000, 2000 and -3000 ms.
    for (const char* s : {"1", "2", "-3"})
        ASSERT_EQ(RunCli(Args("offset", c, {"1", s})).status, 0);
    // A snapshot taken so that each tampering starts from the same log rather than on top of the
    // last one.
    const std::string original = Bytes(c);
    struct Tampering {
        std::string sql, said;
    };
    // The first row rewrites a number inside entry 4's details without touching its hash. The
    // second deletes entry 3, so entry 4 follows entry 2. --verify must name each break and exit
    // 11, while the plain listing still exits 0.
    const std::vector<Tampering> cases = {
        {"UPDATE audit SET details = replace(details, '1000', '9000') WHERE seq = 4",
         "entry 4: its content does not match its hash (edited)"},
        {"DELETE FROM audit WHERE seq = 3", "entry 4 follows entry 2 (entry 3 removed)"},
    };
    for (const Tampering& t : cases) {
        WriteBytes(c, original);
        // Every RawSql call in these tests is expected to return an empty string.
        ASSERT_EQ(RawSql(c, t.sql), "");
        const CliResult r = RunCli(Args("audit", c, {"--verify"}));
        EXPECT_EQ(r.status, 11) << t.said;
        EXPECT_EQ(r.err, "quorvin-cli: " + c + ": the audit log is broken: " + t.said + "\n");
        const nlohmann::json doc = nlohmann::json::parse(RunCli(Args("audit", c, {"--verify", "--json"})).out);
        EXPECT_EQ(doc["verified"]["ok"], false);
        EXPECT_EQ(doc["verified"]["why"], t.said);
        EXPECT_EQ(RunCli(Args("audit", c)).status, 0);
    }
}

// Files that are no case this program may use give 3, a message naming the file, and stay as they were;
// a read-only case is listed but not changed (12).
TEST(CliCase, DamagedAndReadOnlyCases)
{
    CaseFolder f;
    const std::string c = f.CasePath();
    struct Bad {
        // make builds the damaged file. said is what err must begin with, after the program's
        // prefix.
        std::function<void()> make;
        std::string said;
    };
    // The rows are: bytes that are no database; a database with an unrelated table; a real case
    // whose user_version is set beyond what this program reads; and a real case cut to a third of
    // its length.
    const std::vector<Bad> cases = {
        {[&] { WriteBytes(c, "PK\x03\x04 not a case"); }, c + ": not a Quorvin case file"},
        {[&] { ASSERT_EQ(RawSql(c, "CREATE TABLE t (x)"), ""); }, c + ": not a Quorvin case file"},
        {[&] {
             ASSERT_EQ(RunCli(Args("new", c)).status, 0);
             ASSERT_EQ(RawSql(c, "PRAGMA user_version = 4"), "");
         },
         c + ": made by a newer version of Quorvin (schema 4; this one reads up to 2)"},
        {[&] {
             ASSERT_EQ(RunCli(Args("new", c)).status, 0);
             // Some thirty pages, so that a third of the file ends inside the tables.
             ASSERT_EQ(RawSql(c, "CREATE TABLE filler (x); INSERT INTO filler WITH RECURSIVE n(i) AS "
                                 "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) SELECT hex(randomblob(100)) FROM n"),
                       "");
             const std::string bytes = Bytes(c);
             WriteBytes(c, bytes.substr(0, bytes.size() / 3));
         },
         c + ": damaged ("},
    };
    // Every command on the case, with what it takes.
    const std::vector<std::vector<std::string>> commands = {
        Args("info", c),          Args("audit", c),        Args("add", c, {"x"}),
        Args("recorder", c, {"1", "--name", "Yard"}),      Args("merge", c, {"1", "2"}),
        Args("split", c, {"1"}),  Args("accept", c, {"1"}), Args("note", c, {"seen"}),
    };
    // The file is removed first so that each row starts from nothing. Every command must then exit
    // 3 with the row's message, and the file's bytes must stay as made.
    for (const Bad& b : cases) {
        fs::remove(c);
        b.make();
        const std::string before = Bytes(c);
        for (const std::vector<std::string>& command : commands) {
            const CliResult r = RunCli(command);
            EXPECT_EQ(r.status, 3) << command[1] << ": " << r.err;
            EXPECT_EQ(r.err.rfind("quorvin-cli: " + b.said, 0), 0u) << command[1] << ": " << r.err;
        }
        EXPECT_EQ(Bytes(c), before) << b.said;
    }

    fs::remove(c);
    ASSERT_EQ(RunCli(Args("new", c, {"--title", "kept"})).status, 0);
    WriteCaseRecording(f.dir.file("a.vok"), 1, 1);
    ASSERT_EQ(RunCli(Args("add", c, {f.dir.file("a.vok")})).status, 0);
    // With write permission removed, info still lists the case with a warning, while changing
    // commands exit 12 and leave the bytes as they were.
    ASSERT_EQ(chmod(c.c_str(), 0444), 0);
    const std::string before = Bytes(c);
    const CliResult info = RunCli(Args("info", c));
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("(read-only)"), std::string::npos);
    EXPECT_EQ(info.err, "quorvin-cli: " + c + ": read-only (the file cannot be written): nothing in it can be changed\n");
    for (const std::vector<std::string>& command :
         {Args("offset", c, {"1", "2"}), Args("recorder", c, {"1", "--name", "Yard"}), Args("note", c, {"seen"})}) {
        const CliResult r = RunCli(command);
        EXPECT_EQ(r.status, 12) << command[1];
        EXPECT_NE(r.err.find(c + ": the case is open read-only (the file cannot be written); nothing was changed"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_EQ(Bytes(c), before);
    // Gives the file its write permission back once the checks are done.
    chmod(c.c_str(), 0644);
}

// Recordings moved away are found missing by info; relink takes the new place of the same recording
// and refuses another.
TEST(CliCase, MissingAndRelinked)
{
    CaseFolder f;
    const std::string c = f.CasePath();
    WriteCaseRecording(f.dir.file("a.vok"), 1, 1);
    WriteCaseRecording(f.dir.file("b.vok"), 1, 2);
    ASSERT_EQ(RunCli(Args("new", c)).status, 0);
    ASSERT_EQ(RunCli(Args("add", c, {f.dir.file("a.vok"), f.dir.file("b.vok")})).status, 0);
    fs::create_directories(f.dir.file("disk2"));
    // The recording and its .vkx index are moved together. So info reports recording 1 missing on
    // err but still exits 0.
    for (const char* name : {"a.vok", "a.vkx"})
        fs::rename(f.dir.file(name), f.dir.file(std::string("disk2/") + name));

    const CliResult info = RunCli(Args("info", c));
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.err.rfind("quorvin-cli: recording 1: missing: ", 0), 0u) << info.err;
    EXPECT_NE(info.out.find("  a.vok  pairing 1  version 512  missing\n"), std::string::npos) << info.out;

    // relink compares pairings. b.vok has pairing 2 and a.vok had 1, so the new place is refused
    // with 9, as is an old path the case does not hold.
    const CliResult other = RunCli(Args("relink", c, {"a.vok", f.dir.file("b.vok")}));
    EXPECT_EQ(other.status, 9);
    EXPECT_NE(other.err.find("not the same recording as a.vok: its pairing is 2, not 1"), std::string::npos)
        << other.err;
    EXPECT_EQ(RunCli(Args("relink", c, {"z.vok", f.dir.file("b.vok")})).status, 9);
    const CliResult relinked = RunCli(Args("relink", c, {"a.vok", f.dir.file("disk2/a.vok")}));
    EXPECT_EQ(relinked.status, 0) << relinked.err;
    // After the relink, info shows the new path, relative to the case, as ok. The log stays whole.
    EXPECT_NE(RunCli(Args("info", c)).out.find("  disk2/a.vok  pairing 1  version 512  ok\n"), std::string::npos);
    EXPECT_EQ(RunCli(Args("audit", c, {"--verify"})).status, 0);
}

// A case in a PostgreSQL database, used from the command line as a file is: made, filled, its offset
// set, listed, read as a SOURCE, its log verified (and found broken once tampered with); read-only for a
// server that allows no changes; a password given in the URI never printed.
TEST(CliCase, AServerCase)
{
    // The same steps, but backed by a database on a test server; c is then a URI, not a file path.
    CaseFolder f(CaseBackend::Server);
    const std::string c = f.CasePath();
    WriteCaseRecording(f.dir.file("recs/a.vok"), 1, 1);
    WriteCaseRecording(f.dir.file("recs/b.vok"), 2, 1);

    const CliResult made = RunCli(Args("new", c, {"--title", "Break-in, 14 May"}));
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "made " + c + "\n");
    // new on a database that already holds a case gives 7.
    EXPECT_EQ(RunCli(Args("new", c)).status, 7);  // it holds a case now
    const CliResult added = RunCli(Args("add", c, {f.dir.file("recs")}));
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "added " + f.dir.file("recs/a.vok") + " (Recorder 1)\nadded " + f.dir.file("recs/b.vok") +
                             " (Recorder 2)\nhashed 2 recordings\n");
    const CliResult offset = RunCli(Args("offset", c, {"Recorder 2", "-12.345"}));
    EXPECT_EQ(offset.out, "Recorder 2: clock offset -12.345 s (was +0.000 s)\n") << offset.err;

    const CliResult info = RunCli(Args("info", c));
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Database    " + c + "\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("#2  Recorder 2  offset -12.345 s  identifier "), std::string::npos) << info.out;
    // Kept gives the recording's path as a server case stores and lists it.
    EXPECT_NE(info.out.find("  " + f.Kept("recs/a.vok") + "  pairing 1  version 512  ok\n    data  " +
                            Sha256Of(f.dir.file("recs/a.vok"))),
              std::string::npos)
        << info.out;
    // The case as the SOURCE of another command: its recorder picked by name.
    const CliResult frames = RunCli({"frames", c, "--recorder", "Recorder 2", "--channel", "3"});
    EXPECT_EQ(frames.status, 0) << frames.err;
    EXPECT_FALSE(frames.out.empty());
    EXPECT_EQ(RunCli({"frames", c, "--channel", "3"}).status, 2);  // two recorders, none picked

    const CliResult verified = RunCli(Args("audit", c, {"--verify"}));
    EXPECT_EQ(verified.status, 0) << verified.err;
    // Six entries here, where seq 6 is the offset entry holding -12345. Editing it makes --verify
    // exit 11 and name entry 6.
    EXPECT_EQ(verified.out.rfind("the audit log is whole: 6 entries, the last one's hash ", 0), 0u) << verified.out;
    ASSERT_EQ(f.Sql("UPDATE audit SET details = replace(details, '-12345', '-99999') WHERE seq = 6"), "");
    const CliResult broken = RunCli(Args("audit", c, {"--verify"}));
    EXPECT_EQ(broken.status, 11);
    EXPECT_EQ(broken.err, "quorvin-cli: " + c + ": the audit log is broken: entry 6: its content does not match its "
                                                  "hash (edited)\n");

    // Read-only on the server side: changes exit 12, and the message carries the server's own
    // reason from ReadOnlyWhy. Writing is allowed again afterwards.
    f.SetReadOnly(true);
    const CliResult refused = RunCli(Args("offset", c, {"1", "2"}));
    EXPECT_EQ(refused.status, 12);
    EXPECT_NE(refused.err.find("quorvin-cli: " + c + ": read-only (the server or this role allows no changes)"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find(f.ReadOnlyWhy()), std::string::npos) << refused.err;
    f.SetReadOnly(false);

    // A password in the URI reaches the server and is never printed.
    ASSERT_EQ(f.Sql("DO $$ BEGIN CREATE ROLE examiner LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END $$;"
                    "ALTER ROLE examiner PASSWORD 'Cli-S3cret';"
                    "GRANT ALL ON ALL TABLES IN SCHEMA public TO examiner;"
                    "GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO examiner"),
              "");
    const std::string secret = PgServer::Shared().Uri(f.database, "examiner", "Cli-S3cret");
    // Four runs, the last with a wrong password. Neither password may show in out or err, yet each
    // run must print something.
    for (const std::vector<std::string>& args :
         {Args("info", secret), Args("offset", secret, {"1", "1"}), Args("audit", secret, {"--verify"}),
          Args("info", PgServer::Shared().Uri(f.database, "examiner", "Wr0ng"))}) {
        const CliResult r = RunCli(args);
        EXPECT_EQ((r.out + r.err).find("S3cret"), std::string::npos) << r.out << r.err;
        EXPECT_EQ((r.out + r.err).find("Wr0ng"), std::string::npos) << r.out << r.err;
        EXPECT_NE(r.out + r.err, "");
    }
    // info shows the URI without its password.
    const CliResult shown = RunCli(Args("info", secret));
    EXPECT_NE(shown.out.find("Database    " + PgServer::Shared().Uri(f.database, "examiner") + "\n"), std::string::npos)
        << shown.out << shown.err;
}

// A case's recorders renamed, merged and split, a changed recording accepted and a note added from the
// command line: each change shows in info --json and leaves the audit log whole; what the case does not
// have, or refuses, is said and gives 2. Recorders keep the numbers info lists (#2 merged away leaves a
// gap), and a command's --recorder takes them.
TEST(CliCase, RecordersRecordingsAndNotesChanged)
{
    CaseFolder f;
    const std::string c = f.CasePath();
    WriteCaseRecording(f.dir.file("a.vok"), 1, 1);
    WriteCaseRecording(f.dir.file("b.vok"), 1, 2);
    WriteCaseRecording(f.dir.file("c.vok"), 2, 1);
    WriteCaseRecording(f.dir.file("d.vok"), 3, 1);
    ASSERT_EQ(RunCli(Args("new", c)).status, 0);
    // The first row's layout shows how the four recordings are grouped under recorders #1 to #3
    // after adding the whole folder.
    ASSERT_EQ(RunCli(Args("add", c, {f.dir.path()})).status, 0);
    const auto info = [&] {
        const CliResult r = RunCli(Args("info", c, {"--json"}));
        EXPECT_EQ(r.status, 0) << r.err;
        return nlohmann::json::parse(r.out, nullptr, false);
    };
    // Each recorder's number and name with its recordings' paths.
    const auto layout = [&] {
        // One line per recorder, "#id name: paths", compared after every step.
        const nlohmann::json doc = info();
        std::vector<std::string> list;
        for (const auto& recorder : doc["recorders"]) {
            std::string line = "#" + std::to_string(recorder["id"].get<int>()) + " " +
                               recorder["name"].get<std::string>() + ":";
            for (const auto& rec : recorder["recordings"])
                line += " " + rec["path"].get<std::string>();
            list.push_back(line);
        }
        return list;
    };
    // Counts the log's entries, to tell a change, which adds entries, from a refusal, which adds
    // none.
    const auto entries = [&] { return nlohmann::json::parse(RunCli(Args("audit", c, {"--json"})).out)["entries"].size(); };
    struct Step {
        std::vector<std::string> args;
        int status;
        std::string said;  // how out begins when done, else err
        std::vector<std::string> layout;
        // Runs before the command; only the accept row uses it, to alter a.vok.
        std::function<void()> before = [] {};
    };
    // #2 is gone after the merge and its number is never given again: the splits below make #4 and
    // #5.
    const std::vector<std::string> merged = {"#1 Shop front: a.vok b.vok c.vok", "#3 Recorder 3: d.vok"};
    const std::vector<std::string> split = {"#1 Shop front: a.vok", "#3 Recorder 3: d.vok", "#4 Recorder 4: b.vok",
                                            "#5 Car park: c.vok"};
    // The rows go in order, each on what the rows before left. A name already used, an unknown
    // recorder, a merge into itself, a recorder merged away, and a split of a recorder's only
    // recording are each refused with 2. An unchanged recording cannot be accepted either.
    const std::vector<Step> steps = {
        {Args("recorder", c, {"1", "--name", "Shop front"}), 0, "#1  Shop front (was Recorder 1)\n",
         {"#1 Shop front: a.vok b.vok", "#2 Recorder 2: c.vok", "#3 Recorder 3: d.vok"}},
        {Args("recorder", c, {"Recorder 2", "--name", "Shop front"}), 2,
         "quorvin-cli: " + c + ": recorder #1 is named Shop front already (a name is one recorder's in a case)\n",
         {"#1 Shop front: a.vok b.vok", "#2 Recorder 2: c.vok", "#3 Recorder 3: d.vok"}},
        {Args("recorder", c, {"Recorder 9", "--name", "Yard"}), 2,
         "quorvin-cli: the case has no recorder Recorder 9 (its number as info lists it, or its name)\n",
         {"#1 Shop front: a.vok b.vok", "#2 Recorder 2: c.vok", "#3 Recorder 3: d.vok"}},
        {Args("merge", c, {"#2", "Shop front"}), 0, "Recorder 2 (#2) merged into Shop front (#1): 1 recording moved\n",
         merged},
        {Args("merge", c, {"1", "Shop front"}), 2, "quorvin-cli: " + c + ": a recorder cannot be merged into itself\n",
         merged},
        {Args("merge", c, {"1", "2"}), 2, "quorvin-cli: the case has no recorder 2 ", merged},
        {Args("split", c, {"b.vok"}), 0, "#2  b.vok split off from Shop front (#1) into Recorder 4 (#4), 0 bookmarks with it\n",
         {"#1 Shop front: a.vok c.vok", "#3 Recorder 3: d.vok", "#4 Recorder 4: b.vok"}},
        {Args("split", c, {f.dir.file("c.vok"), "--name", "Car park"}), 0,
         "#3  c.vok split off from Shop front (#1) into Car park (#5)", split},
        {Args("split", c, {"#1"}), 2, "quorvin-cli: " + c + ": recording 1 (a.vok) is the only one of Shop front", split},
        {Args("split", c, {"z.vok"}), 2, "quorvin-cli: the case has no recording z.vok", split},
        {Args("split", c, {"9"}), 2, "quorvin-cli: the case has no recording 9", split},
        {Args("accept", c, {"1"}), 2,
         "quorvin-cli: " + c + ": recording 1 (a.vok) is ok, not changed: only a recording found changed is accepted\n",
         split},
        // One byte of a.vok changed, its size kept: found changed as accept looks, then taken.
        {Args("accept", c, {"a.vok"}), 0, "#1  a.vok accepted as it now is: data ", split,
         [&] {
             std::string bytes = Bytes(f.dir.file("a.vok"));
             // Flips bits of one byte near the end, keeping the size, so only the content check
             // can find the change.
             bytes[bytes.size() - 5] ^= 0x55;
             WriteBytes(f.dir.file("a.vok"), bytes);
         }},
        {Args("note", c, {"seen by the night guard"}), 0, "note added to " + c + "\n", split},
        {Args("note", c, {" "}), 2, "quorvin-cli: " + c + ": a note needs a text\n", split},
    };
    size_t nEntries = entries();
    for (const Step& step : steps) {
        step.before();
        const CliResult r = RunCli(step.args);
        // The command and its first argument after the case path, used to name the row in failure
        // messages.
        const std::string what = step.args[1] + " " + step.args[3];
        EXPECT_EQ(r.status, step.status) << what << ": " << r.err;
        EXPECT_EQ((step.status == 0 ? r.out : r.err).rfind(step.said, 0), 0u) << what << ": " << r.out << r.err;
        EXPECT_EQ(layout(), step.layout) << what;
        const CliResult verified = RunCli(Args("audit", c, {"--verify"}));
        EXPECT_EQ(verified.status, 0) << what << ": " << verified.err;
        // A change adds to the log; a refusal adds nothing.
        const size_t now = entries();
        // A status of 0 must add at least one entry, and any other status none.
        EXPECT_EQ(now > nEntries, step.status == 0) << what;
        nEntries = now;
    }

    const nlohmann::json doc = info();
    // a.vok, accepted after its change, is recorded with that state.
    EXPECT_EQ(doc["recorders"][0]["recordings"][0]["state"], "accepted-after-change");
    ASSERT_EQ(doc["notes"].size(), 1u);
    EXPECT_EQ(doc["notes"][0]["text"], "seen by the night guard");
    EXPECT_EQ(doc["notes"][0]["user"], AuditUser());
    const std::string text = RunCli(Args("info", c)).out;
    EXPECT_NE(text.find("\n#5  Car park  offset +0.000 s"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  #3  c.vok  pairing 1  version 512  ok\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nNotes\n  " + doc["notes"][0]["at"].get<std::string>() + "  " + AuditUser() +
                        "  seen by the night guard\n"),
              std::string::npos)
        << text;
    const nlohmann::json log = nlohmann::json::parse(RunCli(Args("audit", c, {"--json"})).out);
    std::vector<std::string> actions;
    for (const auto& e : log["entries"])
        actions.push_back(e["action"]);
    // The last seven actions. accept logged two of them: the change found, then the acceptance.
    EXPECT_EQ(std::vector<std::string>(actions.end() - 7, actions.end()),
              (std::vector<std::string>{"recorder renamed", "recorders merged", "recording split off",
                                        "recording split off", "recording found changed", "recording accepted",
                                        "note added"}));
    // A recorder as a command's SOURCE by the number info lists, also past the gap #2 left.
    for (const auto& [number, path] : std::vector<std::pair<std::string, std::string>>{{"3", "d.vok"}, {"#5", "c.vok"}}) {
        const CliResult r = RunCli({"info", c, "--recorder", number});
        EXPECT_EQ(r.status, 0) << number << ": " << r.err;
        EXPECT_NE(r.out.find("Recording   " + f.dir.file(path) + "\n"), std::string::npos) << number << ": " << r.out;
    }
}

// An export made on a case is verified as it is written and kept with its result; verify --case records
// what it finds later (the manifest named by any path to it), and says when the case holds no export of
// the manifest.
TEST(CliCase, ExportsVerifiedAndRecorded)
{
    CaseFolder f;
    const std::string c = f.CasePath();
    WriteCaseRecording(f.dir.file("a.vok"), 1, 1);
    ASSERT_EQ(RunCli(Args("new", c)).status, 0);
    ASSERT_EQ(RunCli(Args("add", c, {f.dir.file("a.vok")})).status, 0);
    // Exports channel 1 of 14 May in the native format into a folder under the test's folder.
    const auto exportTo = [&](const std::string& source, const std::string& folder) {
        return RunCli({"export", source, "--channel", "1", "--day", "2024-05-14", "--format", "native", "--out",
                       f.dir.file(folder)});
    };
    const CliResult exported = exportTo(c, "out");
    ASSERT_EQ(exported.status, 0) << exported.err;
    // The first line of out is the clip's path, and the next begins with that path and ":
    // verified: ".
    const std::string clip = exported.out.substr(0, exported.out.find('\n'));
    const std::string name = fs::path(clip).filename().string();
    const std::string manifest = clip + ".manifest.json";
    EXPECT_EQ(exported.out.rfind(clip + "\n" + clip + ": verified: ", 0), 0u) << exported.out;
    // Returns the case's one kept export, or a null JSON when the case does not hold exactly one.
    const auto kept = [&] {
        const nlohmann::json doc = nlohmann::json::parse(RunCli(Args("info", c, {"--json"})).out, nullptr, false);
        return doc.is_object() && doc["exports"].size() == 1 ? doc["exports"][0] : nlohmann::json();
    };
    ASSERT_TRUE(kept().is_object());
    EXPECT_EQ(kept()["manifest"], manifest);
    EXPECT_EQ(kept()["outputs"], nlohmann::json::array({clip}));
    EXPECT_EQ(kept()["verified"].get<std::string>().rfind("verified: ", 0), 0u) << kept();
    const std::string text = RunCli(Args("info", c)).out;
    EXPECT_NE(text.find("\nExports\n  #1  "), std::string::npos) << text;
    EXPECT_NE(text.find("    manifest " + manifest + "\n"), std::string::npos) << text;

    // The same export from the recording file alone prints no verification.
    const CliResult plain = exportTo(f.dir.file("a.vok"), "plain");  // no case: verified by no one
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out.find("verified"), std::string::npos) << plain.out;
    std::string clipData;
    // The clip is a folder; its .vok file is the one damaged below.
    for (const auto& entry : fs::directory_iterator(clip))
        if (entry.path().extension() == ".vok")
            clipData = entry.path().string();
    ASSERT_FALSE(clipData.empty());

    struct Check {
        std::function<void()> before;
        std::string manifest;
        int status;
        std::string said;      // on out when the status is 0 or 9, else on err
        std::string recorded;  // how the kept result begins
    };
    // The rows run in order, and their effects stack. Re-verifying the kept manifest, and reaching
    // it by a path through "..", both record "verified". Damaged clip data gives 9, and an
    // overwritten manifest gives 2. The plain export's manifest is held by no export in the case
    // and gives 13, so the kept result stays the one from the row before.
    const std::vector<Check> checks = {
        {[] {}, manifest, 0, "recorded in " + c + " as the verification of export #1: verified: ", "verified: "},
        {[] {}, f.dir.file("out/../out/" + name + ".manifest.json"), 0, "recorded in ", "verified: "},
        {[&] {
             std::string bytes = Bytes(clipData);
             bytes[bytes.size() - 3] ^= 0x55;
             WriteBytes(clipData, bytes);
         },
         manifest, 9, "recorded in " + c + " as the verification of export #1: failed: output ", "failed: output "},
        {[&] { WriteBytes(manifest, "{\"not\": \"a manifest\"}"); }, manifest, 2,
         "quorvin-cli: " + manifest, "failed: the manifest cannot be read: "},
        {[] {}, f.dir.file("plain/" + name + ".manifest.json"), 13,
         "quorvin-cli: " + c + " holds no export with the manifest " + f.dir.file("plain/" + name + ".manifest.json"),
         "failed: the manifest cannot be read: "},
    };
    for (const Check& check : checks) {
        check.before();
        const CliResult r = RunCli({"verify", check.manifest, "--case", c});
        EXPECT_EQ(r.status, check.status) << check.said << ": " << r.err;
        const std::string& said = check.status == 0 || check.status == 9 ? r.out : r.err;
        EXPECT_NE(said.find(check.said), std::string::npos) << r.out << r.err;
        EXPECT_EQ(kept()["verified"].get<std::string>().rfind(check.recorded, 0), 0u) << kept();
    }
    // The verification's own lines are printed as ever when the case holds no such export.
    const CliResult other = RunCli({"verify", f.dir.file("plain/" + name + ".manifest.json"), "--case", c});
    EXPECT_NE(other.out.find("verified: "), std::string::npos) << other.out;
    const nlohmann::json log = nlohmann::json::parse(RunCli(Args("audit", c, {"--json", "--verify"})).out);
    EXPECT_EQ(log["verified"]["ok"], true);
    std::vector<std::string> actions;
    for (const auto& e : log["entries"])
        actions.push_back(e["action"]);
    // One at export and four from the checks that matched an export. The row with 13, and the run
    // above, recorded nothing.
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "export verified"), 5);  // at export, then four checks

    // A file of 4096 identical bytes is not a case, so verify --case exits 3 and names the file.
    WriteBytes(f.dir.file("random.qvcase"), std::string(4096, '\x5a'));
    const CliResult damaged = RunCli({"verify", manifest, "--case", f.dir.file("random.qvcase")});
    EXPECT_EQ(damaged.status, 3);
    EXPECT_EQ(damaged.err.rfind("quorvin-cli: " + f.dir.file("random.qvcase") + ": ", 0), 0u) << damaged.err;
}

TEST(CliCase, BadCommandLines)
{
    struct Bad {
        std::vector<std::string> args;
        std::string said;
    };
    // Every row must exit 2. err is compared up to where any usage text begins, or whole when
    // there is none.
    const std::vector<Bad> cases = {
        {{"case"}, "quorvin-cli: no case command given\n"},
        {{"case", "open", "x.qvcase"}, "quorvin-cli: unknown case command open\n"},
        {{"case", "new"}, "quorvin-cli: no case file given\n"},
        {{"case", "new", "a", "b"}, "quorvin-cli: more than one case file given\n"},
        {{"case", "add", "a.qvcase"}, "quorvin-cli: add needs the case file and at least one recording or folder\n"},
        {{"case", "offset", "a.qvcase", "1"}, "quorvin-cli: offset needs the case file, the recorder and the seconds\n"},
        {{"case", "relink", "a", "b", "c", "d"},
         "quorvin-cli: relink takes the case file, the old path and the new one, nothing more\n"},
        {{"case", "audit", "a.qvcase", "--verbose"}, "quorvin-cli: unknown option --verbose\n"},
        {{"case", "new", "a.qvcase", "--title"}, "quorvin-cli: --title needs a text\n"},
        {{"case", "recorder", "a.qvcase", "1"}, "quorvin-cli: recorder needs --name NAME, its new name\n"},
        {{"case", "recorder", "a.qvcase", "1", "--name"}, "quorvin-cli: --name needs a name\n"},
        {{"case", "merge", "a.qvcase", "1"},
         "quorvin-cli: merge needs the case file, the recorder merged and the one it goes into\n"},
        {{"case", "split", "a.qvcase", "1", "2"}, "quorvin-cli: split takes the case file and one recording, nothing more\n"},
        {{"case", "accept", "a.qvcase"}, "quorvin-cli: accept needs the case file and the recording\n"},
        {{"case", "note", "a.qvcase", "two", "words"},
         "quorvin-cli: note takes the case file and one text (in quotes), nothing more\n"},
    };
    for (const Bad& b : cases) {
        const CliResult r = RunCli(b.args);
        EXPECT_EQ(r.status, 2) << b.said;
        EXPECT_EQ(r.err.substr(0, r.err.find("usage:")), b.said);
    }
}

}  // namespace
