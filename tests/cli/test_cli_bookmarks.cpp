#include "support/cli_run.h"
#include "support/test_recording.h"

#include "platform/localtime.h"
#include "search/bookmarks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Bookmarks written as JSON, imported by the command into the recording's own, listed, and written out
// again unchanged; what it refuses.
TEST(CliBookmarks, ImportListAndExportRoundTrip)
{
    TestRecording rec;
    const int64_t start = platform::MakeLocal(2024, 5, 14, 9, 0, 0);
    for (int s = 0; s < 3; ++s)
        rec.Add(1, start + s, s == 0);
    CRecordFile file;
    ASSERT_TRUE(rec.Open(file));
    setenv("XDG_DATA_HOME", rec.dir.file("data").c_str(), 1);

    CBookmarks marks;
    Bookmark b;
    b.tStart = (start + 1) * 1'000'000 + 500'000;
    b.tEnd = (start + 2) * 1'000'000;
    b.dwChannels = 0x2 | 0x400;
    b.title = "van at the gate";
    b.note = "white, no plates";
    b.tags = {"vehicle", "gate"};
    marks.Add(b);
    const std::string in = rec.dir.file("in.json");
    {
        std::ofstream f(in);
        f << marks.ExportJson(file);
    }

    const CliResult none = RunCli({"bookmarks", rec.Path()});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "0 bookmarks\n");
    const CliResult imported = RunCli({"bookmarks", rec.Path(), "--import", in});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, "#1  C02,C11  2024-05-14 09:00:01.500 - 2024-05-14 09:00:02.000  van at the gate  "
                            "[vehicle, gate]  white, no plates\n1 bookmark\n");
    const CliResult json = RunCli({"bookmarks", rec.Path(), "--json", "--export", rec.dir.file("out.json")});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, marks.ExportJson(file));
    EXPECT_EQ(ReadAll(rec.dir.file("out.json")), json.out);

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;
    };
    {
        std::ofstream f(rec.dir.file("bad.json"));
        f << "{\"bookmarks\": [{\"id\": 1}]}";
    }
    const std::vector<Case> cases = {
        {{"--import", rec.dir.file("bad.json")}, 2, "bad.json: a bookmark has no whole number \"startMicros\""},
        {{"--import", rec.dir.file("none.json")}, 2, "none.json: cannot be read"},
        {{"--import"}, 2, "--import needs a file"},
        {{"--export", rec.dir.file("no/such/../../in.json/x")}, 7, "in.json/x"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"bookmarks", rec.Path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.status, c.status) << c.said;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    // Still the one bookmark.
    EXPECT_EQ(RunCli({"bookmarks", rec.Path(), "--json"}).out, json.out);
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
