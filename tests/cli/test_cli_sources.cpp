// The commands read a recording, several (one recorder's backup of several file pairs, read as one), a
// folder, or a case file; --recorder picks the recorder when there are several.
#include "support/cli_run.h"
#include "support/split_backup.h"
#include "support/tempdir.h"

#include "generator.h"
#include "case/case.h"
#include "manifest/manifest.h"
#include "platform/localtime.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class CliSources : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Gate: one backup, also split into three file pairs (two frames repeated at each seam); Car: one pair.
        mkrec::Plan plan;
        plan.channels = {mkrec::MakeChannel(0, 64, 48, 4, 5), mkrec::MakeChannel(2, 64, 48, 2, 4)};
        plan.segments = {{platform::MakeLocal(2024, 5, 14, 10, 0, 0), 12}};
        gate = mkrec::BuildRecording(plan);
        mkrec::Recording car = gate;
        Name(gate, "Gate");
        Name(car, "Car");
        for (const char* folder : {"whole", "usb/gate", "usb/car"})
            std::filesystem::create_directories(dir.file(folder));
        std::string err;
        ASSERT_TRUE(mkrec::WriteRecording(gate, dir.file("whole/gate.vok"), &err)) << err;
        ASSERT_TRUE(mkrec::WriteRecording(car, dir.file("usb/car/car.vok"), &err)) << err;
        pairs = WriteSplitBackup(dir.file("usb/gate"), gate, {3, false, 2, 1}, "gate");
    }
    static void Name(mkrec::Recording& rec, const std::string& name)
    {
        std::fill(std::begin(rec.identifier), std::end(rec.identifier), uint8_t{0});
        std::copy(name.begin(), name.end(), std::begin(rec.identifier));
    }
    // What a command prints of the gate read whole, and read from the named source.
    std::string Body(const CliResult& r) { return r.out.substr(std::min(r.out.size(), r.out.find('\n') + 1)); }

    TempDir dir;
    mkrec::Recording gate;
    std::vector<std::string> pairs;
};

}  // namespace

TEST_F(CliSources, SeveralPairsReadAsTheWholeBackup)
{
    const CliResult whole = RunCli({"frames", dir.file("whole/gate.vok"), "--channel", "1"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    // The pairs named out of order, or their folder, or the recorder picked among two.
    const std::vector<std::vector<std::string>> sources = {
        {pairs[2], pairs[0], pairs[1]},
        {dir.file("usb/gate")},
        {dir.file("usb"), "--recorder", "Gate"},
        {dir.file("usb"), "--recorder", "2"},
    };
    for (const auto& source : sources) {
        std::vector<std::string> args = {"frames"};
        args.insert(args.end(), source.begin(), source.end());
        args.insert(args.end(), {"--channel", "1"});
        const CliResult r = RunCli(args);
        SCOPED_TRACE(args[1]);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, whole.out);
        EXPECT_EQ(r.err, "");
    }
    const CliResult info = RunCli({"info", dir.file("usb/gate")});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("File pairs  3, read as one recording (4 frames held twice taken once, 0 moments"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("Entries     " + std::to_string(gate.frames.size())), std::string::npos) << info.out;
    const CliResult json = RunCli({"info", dir.file("usb/gate"), "--json"});
    EXPECT_NE(json.out.find("\"file_pairs\":[\"" + pairs[0] + "\",\"" + pairs[1] + "\",\"" + pairs[2] + "\"]"),
              std::string::npos)
        << json.out;

    // An export across the pairs is one output whose manifest verify checks against all of them.
    const CliResult exported = RunCli({"export", dir.file("usb/gate"), "--channel", "1", "--day", "2024-05-14",
                                       "--format", "native", "--out", dir.file("out")});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const std::string clip = exported.out.substr(0, exported.out.find('\n'));
    const CliResult verified = RunCli({"verify", clip + ".manifest.json"});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find("parts: ok (3 file pairs)"), std::string::npos) << verified.out;
}

TEST_F(CliSources, WhatCannotBeReadOrPickedIsSaid)
{
    {
        std::ofstream junk(dir.file("usb/car/broken.vok"), std::ios::binary);
        junk << "not a recording";
    }
    std::filesystem::create_directories(dir.file("empty"));
    const struct {
        std::vector<std::string> args;
        int status;
        const char* said;
    } cases[] = {
        {{"info", dir.file("usb/gate"), dir.file("usb/car/car.vok")}, 2, "pick one with --recorder"},
        {{"info", dir.file("usb/gate"), dir.file("usb/car/car.vok"), "--recorder", "3"}, 2, "no recorder 3"},
        {{"info", dir.file("usb")}, 3, "broken.vok"},
        {{"info", dir.file("empty")}, 3, "no recording found"},
        {{"info", pairs[0], dir.file("gone.vok")}, 3, "gone.vok: no recording found"},
        {{"info", dir.file("whole/gate.vok"), "--recorder", "Car"}, 2, "no recorder Car"},
        {{"check", dir.file("x.qvcase"), pairs[0]}, 2, "a case file is read alone"},
        {{"info", dir.file("nothing.qvcase")}, 3, "nothing.qvcase"},
        {{"motion", dir.file("usb/gate"), "--channel", "1", "--recorder"}, 2, "--recorder"},
    };
    for (const auto& c : cases) {
        const CliResult r = RunCli(c.args);
        SCOPED_TRACE(c.args[1]);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    // The listing names each recorder with its number and pairs.
    const CliResult r = RunCli({"info", dir.file("usb/gate"), dir.file("usb/car/car.vok")});
    EXPECT_NE(r.err.find("  1  Gate (3 file pairs: gate-1.vok, gate-2.vok, gate-3.vok)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  2  Car (1 file pair: car.vok)"), std::string::npos) << r.err;
}

// A case file as the source: its recorders by number or name, a recording changed since it was added
// left out and named.
TEST_F(CliSources, ACaseReadsItsRecorders)
{
    const std::string caseFile = dir.file("inquiry.qvcase");
    ASSERT_EQ(RunCli({"case", "new", caseFile}).status, 0);
    const CliResult added = RunCli({"case", "add", caseFile, dir.file("usb")});
    ASSERT_EQ(added.status, 0) << added.err;
    const CliResult whole = RunCli({"frames", dir.file("whole/gate.vok"), "--channel", "3"});
    EXPECT_EQ(RunCli({"frames", caseFile, "--channel", "3"}).status, 2);
    // Recorders are numbered as the case adds them: the car's folder comes first.
    for (const char* recorder : {"2", "Recorder 2"}) {
        const CliResult r = RunCli({"frames", caseFile, "--recorder", recorder, "--channel", "3"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, whole.out);
    }
    // The middle pair written again: left out until the case accepts it.
    {
        std::ofstream more(pairs[1], std::ios::binary | std::ios::app);
        more << '\0';
    }
    const CliResult r = RunCli({"info", caseFile, "--recorder", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("gate-2.vok: changed since it was added to the case, left out"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("File pairs  2"), std::string::npos) << r.out;
}

// A case recorder's clock offset: times are shown corrected with the recorded ones beside them, times
// typed are corrected, and an export's manifest records the offset and the corrected times (and still
// verifies).
TEST_F(CliSources, ACaseRecordersClockCorrectsTheTimes)
{
    const std::string caseFile = dir.file("inquiry.qvcase");
    ASSERT_EQ(RunCli({"case", "new", caseFile}).status, 0);
    ASSERT_EQ(RunCli({"case", "add", caseFile, dir.file("usb/gate")}).status, 0);
    const CliResult set = RunCli({"case", "offset", caseFile, "1", "83.5"});
    ASSERT_EQ(set.status, 0) << set.err;

    const CliResult info = RunCli({"info", caseFile});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.err.find("recorder Recorder 1: clock offset +83.500 s; times are corrected by it"), std::string::npos)
        << info.err;
    EXPECT_NE(info.out.find("First frame 2024-05-14 10:01:23.500 (recorded 2024-05-14 10:00:00)"), std::string::npos)
        << info.out;

    // Corrected 10:01:30..10:01:32 is met by the recorded seconds 10:00:06 (corrected 10:01:29.5) to 10:00:09.
    const CliResult frames = RunCli({"frames", caseFile, "--channel", "1", "--from", "2024-05-14 10:01:30", "--to",
                                     "2024-05-14 10:01:32", "--json"});
    ASSERT_EQ(frames.status, 0) << frames.err;
    const nlohmann::json listed = nlohmann::json::parse(frames.out);
    ASSERT_FALSE(listed["frames"].empty());
    const int64_t ten = platform::MakeLocal(2024, 5, 14, 10, 0, 0);
    EXPECT_EQ(listed["frames"].front()["epoch"], ten + 6);
    EXPECT_EQ(listed["frames"].back()["epoch"], ten + 9);
    for (const auto& f : listed["frames"])
        EXPECT_EQ(f["corrected_epoch_ms"], f["epoch"].get<int64_t>() * 1000 + 83'500);
    EXPECT_EQ(listed["frames"].front()["corrected_time"], "2024-05-14 10:01:29.500");

    const CliResult exported = RunCli({"export", caseFile, "--channel", "1", "--day", "2024-05-14", "--from", "10:01:25",
                                       "--to", "10:01:35", "--format", "native", "--out", dir.file("out")});
    ASSERT_EQ(exported.status, 0) << exported.err;
    std::string output = exported.out.substr(0, exported.out.find('\n'));
    const std::string manifestPath = output + ".manifest.json";
    ExportManifest m;
    std::string why;
    ASSERT_TRUE(ReadManifest(manifestPath, m, &why)) << why;
    EXPECT_EQ(m.nClockOffsetMs, 83'500);
    EXPECT_EQ(m.clockRecorder, "Recorder 1");
    EXPECT_EQ(m.tRequestedStart, ten + 1);  // corrected 10:01:24.5 meets 10:01:25
    std::ifstream manifestFile(manifestPath);
    const nlohmann::json doc = nlohmann::json::parse(manifestFile);
    EXPECT_EQ(doc["exported"]["first"]["time"]["corrected"]["epochMillis"], m.first.tTime * 1000 + 83'500);
    const CliResult verified = RunCli({"verify", manifestPath});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;

    // What was done on the case's recording is recorded in the case: the export, a search, bookmarks
    // imported (added as the case's own, listed from the case after).
    const CliResult searched = RunCli({"motion", caseFile, "--channel", "1"});
    ASSERT_EQ(searched.status, 0) << searched.err;
    {
        std::ofstream marks(dir.file("marks.json"));
        marks << R"({"recording": "00", "pairing": 1, "nextId": 8, "bookmarks": [{"id": 7, "startMicros": )"
              << (ten + 3) * 1'000'000 << R"(, "endMicros": )" << (ten + 4) * 1'000'000
              << R"(, "channels": [1], "title": "gate opens", "note": "", "tags": []}]})";
    }
    const CliResult imported = RunCli({"bookmarks", caseFile, "--import", dir.file("marks.json")});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_NE(imported.out.find("gate opens"), std::string::npos) << imported.out;
    std::unique_ptr<CCase> c;
    ASSERT_TRUE(CCase::Open(caseFile, c));
    std::vector<CaseExport> exports;
    std::vector<CaseSearch> searches;
    std::vector<CaseBookmark> bookmarks;
    ASSERT_TRUE(c->GetExports(exports) && c->GetSearches(searches) && c->GetBookmarks(bookmarks));
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0].manifestPath, manifestPath);
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_NE(searches[0].queryJson.find("\"clockOffsetMillis\":83500"), std::string::npos) << searches[0].queryJson;
    ASSERT_EQ(bookmarks.size(), 1u);
    EXPECT_EQ(bookmarks[0].title, "gate opens");
    EXPECT_EQ(RunCli({"bookmarks", caseFile}).out, imported.out);
}
