/*
 * Runs the command-line program against small test recordings to check bookmarks end to end. The
 * first test writes one bookmark as JSON with the library's own exporter. It then imports that
 * file through the bookmarks command, lists it, and exports it again; the exported text must equal
 * the original. It also checks the exit status and message for bad arguments. The second test
 * saves bookmarks beside a generated two-channel recording, exports one channel over a time range
 * to MP4, and checks the manifest, the verify command and the MP4 chapters. Both tests point
 * XDG_DATA_HOME into their own folder and unset it at the end.
 */
#include "support/cli_run.h"
#include "support/test_recording.h"
#include "support/video_probe.h"

#include "generator.h"

#include "platform/localtime.h"
#include "search/bookmarks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Reads the whole file as bytes. It is used to compare an exported file with the printed JSON and
// to edit a manifest in place.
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
    // Three entries, one second apart from 09:00:00, so the bookmark below falls inside the
    // recording.
    TestRecording rec;
    const int64_t start = platform::MakeLocal(2024, 5, 14, 9, 0, 0);
    for (int s = 0; s < 3; ++s)
        rec.Add(1, start + s, s == 0);
    CRecordFile file;
    ASSERT_TRUE(rec.Open(file));
    // Points into the test's own folder, so the command starts with no stored bookmarks; the first
    // listing expects 0.
    setenv("XDG_DATA_HOME", rec.dir.file("data").c_str(), 1);

    CBookmarks marks;
    Bookmark b;
    // Times are in microseconds: (start + 1) * 1'000'000 + 500'000 lists as 09:00:01.500, and tEnd
    // as 09:00:02.000.
    b.tStart = (start + 1) * 1'000'000 + 500'000;
    b.tEnd = (start + 2) * 1'000'000;
    // Bit 1 and bit 10 list as C02,C11, so bit n stands for channel n + 1.
    b.dwChannels = 0x2 | 0x400;
    b.title = "van at the gate";
    b.note = "white, no plates";
    b.tags = {"vehicle", "gate"};
    marks.Add(b);
    const std::string in = rec.dir.file("in.json");
    {
        std::ofstream f(in);
        // The import file is made by ExportJson, so the later --json output can be compared with
        // this same text.
        f << marks.ExportJson(file);
    }

    // Before the import, the listing shows no bookmarks and exits 0.
    const CliResult none = RunCli({"bookmarks", rec.Path()});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "0 bookmarks\n");
    const CliResult imported = RunCli({"bookmarks", rec.Path(), "--import", in});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, "#1  C02,C11  2024-05-14 09:00:01.500 - 2024-05-14 09:00:02.000  van at the gate  "
                            "[vehicle, gate]  white, no plates\n1 bookmark\n");
    // --json prints the bookmarks and --export writes them to a file. Both must equal the first
    // ExportJson text, so nothing is lost in the round trip.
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
        // An entry with only an id and no startMicros, which the import must reject.
        f << "{\"bookmarks\": [{\"id\": 1}]}";
    }
    // Each row is appended to "bookmarks <recording>", and its text must appear on err. Bad input
    // or arguments give 2. The export path goes through in.json, which is a regular file, so it
    // cannot be written and gives 7.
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

// An export over a range carries the bookmarks of its channel in its manifest, under a hash that verify
// checks; an MP4 marks them as chapters, the stretches between them as chapters without a title.
TEST(CliBookmarks, AnExportCarriesItsBookmarks)
{
    TempDir dir;
    mkrec::Plan plan;
    plan.channels = {mkrec::MakeChannel(0, 176, 144, 4, 8), mkrec::MakeChannel(1, 176, 144, 4, 8)};
    const int64_t start = platform::MakeLocal(2024, 5, 14, 10, 0, 0);
    plan.segments = {{start, 40}};
    std::string why;
    ASSERT_TRUE(mkrec::WriteRecording(mkrec::BuildRecording(plan), dir.file("rec.vok"), &why)) << why;
    CRecordFile file;
    ASSERT_TRUE(file.Open(dir.file("rec.vok").c_str()));
    setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    CBookmarks marks;
    // Takes offsets in whole seconds from 10:00:00 and a channel bit mask, and stores the bookmark
    // in microseconds.
    const auto mark = [&](int from, int to, uint32_t channels, const char* title) {
        Bookmark b;
        b.tStart = (start + from) * 1'000'000;
        b.tEnd = (start + to) * 1'000'000;
        b.dwChannels = channels;
        b.title = title;
        marks.Add(b);
    };
    // The export below covers channel 1 (bit 0x1) from 2 s to 30 s. So door (5–8 s) and car (12–15
    // s, mask 0x3) are carried. The one on channel 2 only, and the one at 35–39 s, are left out.
    mark(5, 8, 0x1, "door");
    mark(12, 15, 0x3, "car");
    mark(16, 18, 0x2, "only channel 2");
    mark(35, 39, 0x1, "after the range");
    ASSERT_TRUE(marks.Save(file, &why)) << why;

    // Exports channel 1 of 14 May from 10:00:02 to 10:00:30 as MP4 into the test folder.
    const CliResult r = RunCli({"export", dir.file("rec.vok"), "--channel", "1", "--day", "2024-05-14", "--from",
                                "10:00:02", "--to", "10:00:30", "--format", "mp4", "--out", dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The output name holds the channel and the range as the command writes it.
    const std::string mp4 = dir.file("C01-20240514(100002-100030).mp4");
    ExportManifest m;
    ASSERT_TRUE(ReadManifest(mp4 + ".manifest.json", m, &why)) << why;
    ASSERT_EQ(m.bookmarks.size(), 2u);
    EXPECT_EQ(m.bookmarks[0].title, "door");
    // car's mask 0x3 appears in the manifest as channels 1 and 2.
    EXPECT_EQ(m.bookmarks[1].channels, std::vector<int>({1, 2}));
    const CliResult v = RunCli({"verify", mp4 + ".manifest.json"});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_NE(v.out.find("bookmarks: ok (2 bookmarks)"), std::string::npos) << v.out;

    // Chapters: before, door (3 s after the first frame), between, car.
    AVFormatContext* fmt = OpenMediaFile(mp4);
    ASSERT_NE(fmt, nullptr);
    std::vector<std::pair<double, std::string>> chapters;
    // Collects each chapter's start in seconds (start × time_base) and its title, or an empty
    // title when it has none.
    for (unsigned i = 0; i < fmt->nb_chapters; ++i) {
        const AVDictionaryEntry* title = av_dict_get(fmt->chapters[i]->metadata, "title", nullptr, 0);
        chapters.emplace_back(fmt->chapters[i]->start * av_q2d(fmt->chapters[i]->time_base), title ? title->value : "");
    }
    avformat_close_input(&fmt);
    // The clip starts at 10:00:02. door at 10:00:05 begins at 3 s, its end at 10:00:08 opens an
    // untitled chapter at 6 s, and car at 10:00:12 begins at 10 s.
    const std::vector<std::pair<double, std::string>> expected = {{0, ""}, {3, "door"}, {6, ""}, {10, "car"}};
    EXPECT_EQ(chapters, expected);
    // 10:00:02 through 10:00:30 is 29 whole seconds, with four pictures each.
    EXPECT_EQ(ProbeVideo(mp4).pictures.size(), 29u * 4);

    // A bookmark changed in the manifest: verify says so.
    std::string text = ReadAll(mp4 + ".manifest.json");
    // Six characters, quotes included, are replaced, so the manifest keeps its length and only the
    // bookmark content differs. verify must then exit 9.
    text.replace(text.find("\"door\""), 6, "\"DOOR\"");
    {
        std::ofstream f(mp4 + ".manifest.json");
        f << text;
    }
    const CliResult changed = RunCli({"verify", mp4 + ".manifest.json"});
    EXPECT_EQ(changed.status, 9);
    EXPECT_NE(changed.out.find("bookmarks: DIFFERS"), std::string::npos) << changed.out;
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
