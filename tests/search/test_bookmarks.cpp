/*
 * Exercises a bookmark list kept per recording. The fixture writes a four-second recording and
 * opens it, then points XDG_DATA_HOME into the test folder so that saves and loads stay inside it.
 * The tests cover start-time ordering, time and channel lookups, and ids that are never reused.
 * They also check round trips through the saved file and through JSON, that bad input is refused
 * without touching bookmarks already held, and that a damaged file is moved aside rather than
 * overwritten.
 */
#include "search/bookmarks.h"

#include "platform/localtime.h"
#include "support/test_recording.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

class Bookmarks : public ::testing::Test {
protected:
    void SetUp() override
    {
        start = platform::MakeLocal(2024, 5, 14, 9, 0, 0);
        // Four one-second frames on channel 0, with the third argument true only for the first,
        // give the file a time range to open.
        for (int s = 0; s < 4; ++s)
            rec.Add(0, start + s, s == 0);
        ASSERT_TRUE(rec.Open(file));
        // Set only after the recording is open; TearDown unsets it so the next test starts without
        // it.
        setenv("XDG_DATA_HOME", rec.dir.file("data").c_str(), 1);
    }
    void TearDown() override { unsetenv("XDG_DATA_HOME"); }

    // Offsets are whole seconds after start, turned into microseconds: from = 10 gives (start +
    // 10) * 1'000'000.
    Bookmark Make(int64_t from, int64_t to, uint32_t channels, std::string title) const
    {
        Bookmark b;
        b.tStart = (start + from) * 1'000'000;
        b.tEnd = (start + to) * 1'000'000;
        b.dwChannels = channels;
        b.title = std::move(title);
        return b;
    }

    int64_t start = 0;
    TestRecording rec;
    CRecordFile file;
};

TEST_F(Bookmarks, AreKeptInOrderAndFoundByTimeAndChannel)
{
    CBookmarks marks;
    const int a = marks.Add(Make(30, 40, 0x1, "car"));
    const int b = marks.Add(Make(10, 20, 0x6, "door"));
    // Given 50 and 45, it is stored as 45..50, which is what the check on List()[2].tStart reads
    // back.
    const int c = marks.Add(Make(50, 45, 0x1, "reversed"));  // its ends are put in order
    EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({1, 2, 3}));
    ASSERT_EQ(marks.List().size(), 3u);
    // The list runs by start: door at 10, car at 30, reversed at 45.
    EXPECT_EQ(marks.List()[0].title, "door");
    EXPECT_EQ(marks.List()[2].tStart, (start + 45) * 1'000'000);

    // 15..35 overlaps door (10..20) and car (30..40). Mask 0x4 matches only door's 0x6, because
    // car has 0x1.
    EXPECT_EQ(marks.InRange((start + 15) * 1'000'000, (start + 35) * 1'000'000, 0xFFFF).size(), 2u);
    EXPECT_EQ(marks.InRange((start + 15) * 1'000'000, (start + 35) * 1'000'000, 0x4).size(), 1u);
    // 21..29 lies in the gap between door's end and car's start.
    EXPECT_TRUE(marks.InRange((start + 21) * 1'000'000, (start + 29) * 1'000'000, 0xFFFF).empty());
    ASSERT_NE(marks.Next((start + 10) * 1'000'000), nullptr);
    // Door starts exactly at 10 and is passed over, so Next looks strictly after the instant.
    // Previous at 10 then finds nothing earlier.
    EXPECT_EQ(marks.Next((start + 10) * 1'000'000)->title, "car");
    EXPECT_EQ(marks.Previous((start + 10) * 1'000'000), nullptr);
    EXPECT_EQ(marks.Previous((start + 31) * 1'000'000)->title, "car");
    // Reversed starts exactly at 45, so nothing lies strictly after it.
    EXPECT_EQ(marks.Next((start + 45) * 1'000'000), nullptr);

    Bookmark changed = marks.List()[0];
    changed.title = "front door";
    changed.tStart = (start + 60) * 1'000'000;
    changed.tEnd = (start + 61) * 1'000'000;
    // Update finds the bookmark by its id. The new start of 60 makes it sort last.
    EXPECT_TRUE(marks.Update(changed));
    EXPECT_EQ(marks.List().back().title, "front door");
    EXPECT_TRUE(marks.Remove(a));
    EXPECT_FALSE(marks.Remove(a));
    changed.nId = 99;
    EXPECT_FALSE(marks.Update(changed));
    EXPECT_EQ(marks.List().size(), 2u);
    // Ids 1 to 3 were handed out, so the next one is 4 even though id 1 has been removed.
    EXPECT_EQ(marks.Add(Make(1, 2, 0x1, "next")), 4);  // ids are not given twice
}

// Saved in the user's data folder under the recording's identity and read back as they were, texts of any
// script included; JSON out and in again loses nothing.
TEST_F(Bookmarks, RoundTripThroughTheirFileAndJson)
{
    CBookmarks marks;
    // The title holds a quote and a newline. 0x8005 names channels 1, 3 and 16, and the extra
    // 250'000 µs checks that sub-second starts survive.
    Bookmark b = Make(10, 20, 0x8005, "Tür \"hinten\"\nzweite Zeile");
    b.note = "Ein Mann mit Hund — 犬";
    b.tags = {"person", "dog", ""};
    b.tStart += 250'000;
    marks.Add(b);
    // A zero-length bookmark with an empty title.
    marks.Add(Make(3, 3, 0x1, ""));
    std::string why;
    ASSERT_TRUE(marks.Save(file, &why)) << why;
    EXPECT_EQ(CBookmarks::PathFor(file),
              rec.dir.file("data") + "/quorvin/bookmarks/" + file.GetRecordingIdHex() + "-1.json");
    ASSERT_TRUE(std::filesystem::exists(CBookmarks::PathFor(file)));

    CBookmarks read;
    ASSERT_TRUE(read.Load(file, &why)) << why;
    EXPECT_TRUE(read.List() == marks.List());
    // Loading restores the next id as well: the file held ids 1 and 2, so Add gives 3.
    EXPECT_EQ(read.Add(Make(1, 1, 1, "x")), 3);

    CBookmarks imported;
    ASSERT_TRUE(imported.ImportJson(marks.ExportJson(file), &why)) << why;
    EXPECT_TRUE(imported.List() == marks.List());
    // Exporting the same bookmarks twice gives identical text.
    EXPECT_EQ(imported.ExportJson(file), marks.ExportJson(file));

    // Importing into bookmarks that have some: the same id is replaced, other ids are kept.
    CBookmarks mixed;
    mixed.Add(Make(100, 101, 1, "old one"));
    mixed.Add(Make(200, 201, 1, "old two"));
    mixed.Add(Make(300, 301, 1, "old three"));
    // The imported ids 1 and 2 replace mixed's first two. Id 3 stays and sorts last at 300 s, and
    // the next id is 4.
    ASSERT_TRUE(mixed.ImportJson(marks.ExportJson(file)));
    ASSERT_EQ(mixed.List().size(), 3u);
    EXPECT_EQ(mixed.List()[2].title, "old three");
    EXPECT_EQ(mixed.Add(Make(1, 1, 1, "new")), 4);
}

TEST_F(Bookmarks, BadJsonAndForeignFilesAreRefused)
{
    CBookmarks marks;
    marks.Add(Make(10, 20, 1, "keep"));
    const std::string good = marks.ExportJson(file);
    struct Case {
        std::string text;
        std::string why;
    };
    // Replaces the first match in the good export. The expectation flags a text not found, so a
    // case cannot quietly test the unchanged file.
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    const std::vector<Case> cases = {
        {"{", "not JSON of bookmarks"},
        {"[]", "not JSON of bookmarks"},
        {"{\"bookmarks\": 3}", "no list of bookmarks"},
        {with("\"startMicros\"", "\"beginMicros\""), "a bookmark has no whole number \"startMicros\""},
        {with("\"channels\": [\n        1\n      ]", "\"channels\": [17]"), "bookmark 1 names a channel that is not 1 to 16"},
        {with("\"tags\": []", "\"tags\": [1]"), "bookmark 1 has a tag that is not a text"},
        {with("\"title\": \"keep\"", "\"title\": 5"), "a bookmark's \"title\" is not a text"},
        {with("\"id\": 1", "\"id\": 0"), "a bookmark's id is not from 1 to 2147483647"},
    };
    // Each refused import must leave the single bookmark already there as it was.
    for (const Case& c : cases) {
        CBookmarks into;
        into.Add(Make(1, 2, 1, "mine"));
        std::string why;
        EXPECT_FALSE(into.ImportJson(c.text, &why)) << c.text;
        EXPECT_EQ(why, c.why) << c.text;
        ASSERT_EQ(into.List().size(), 1u);
        EXPECT_EQ(into.List()[0].title, "mine");
    }

    // None yet is no failure.
    const std::string path = CBookmarks::PathFor(file);
    CBookmarks read;
    std::string why;
    // No file is returned as success with an empty list.
    EXPECT_TRUE(read.Load(file, &why));
    EXPECT_TRUE(read.List().empty());
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Returns the whole file as bytes, or an empty string when it cannot be opened.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    // The data folder may not exist yet, and the file goes into its own subfolders.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Whatever bytes lie in the recording's bookmark file, opening it goes on: the file is put aside whole,
// the message names it and where it went, and the next save starts a new file beside it.
TEST_F(Bookmarks, ADamagedFileIsPutAsideNamedAndNeverWrittenOver)
{
    CBookmarks marks;
    marks.Add(Make(10, 20, 1, "keep"));
    const std::string good = marks.ExportJson(file);
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    const std::string id = "\"" + file.GetRecordingIdHex() + "\"";
    struct Case {
        std::string bytes;
        std::string what;
    };
    // The cases give the bytes written, then the reason expected in the message. The second case
    // is built with an explicit length of 4 so that its leading NUL is kept.
    const std::vector<Case> cases = {
        {"", "not JSON"},
        {std::string("\x00\xff\xfe{", 4), "not JSON"},
        {"[1, 2]", "not a bookmark file (not a JSON object)"},
        {with(id, "null"), "not a bookmark file (no \"recording\" text and \"pairing\" number)"},
        {with(id, "{}"), "not a bookmark file (no \"recording\" text and \"pairing\" number)"},
        {with("\"pairing\": 1", "\"pairing\": \"one\""), "not a bookmark file (no \"recording\" text and \"pairing\" number)"},
        {with("\"pairing\": 1", "\"pairing\": 2"), "the bookmarks of another recording"},
        {with("\"pairing\": 1", "\"pairing\": 18446744073709551615"), "the bookmarks of another recording"},
        {good.substr(0, good.size() / 2), "not JSON"},
        {with("\"startMicros\": ", "\"startMicros\": -9223372036854775808, \"x\": "),
         "bookmark 1 has an instant no recording can hold"},
        {with("\"endMicros\": ", "\"endMicros\": 18446744073709551615, \"x\": "), "a bookmark has no whole number \"endMicros\""},
        {with("\"channels\": [\n        1\n      ]", "\"channels\": [18446744073709551615]"),
         "bookmark 1 names a channel that is not 1 to 16"},
    };
    const std::string path = CBookmarks::PathFor(file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + " from " + c.bytes.substr(0, 60));
        WriteAll(path, c.bytes);
        CBookmarks read;
        // A bookmark held before a failed Load must be gone afterwards.
        read.Add(Make(1, 2, 1, "left from before"));
        std::string why;
        EXPECT_FALSE(read.Load(file, &why));
        EXPECT_EQ(why, path + ": " + c.what + "; it was put aside as " + path + ".damaged and the bookmarks start empty");
        EXPECT_TRUE(read.List().empty());
        EXPECT_EQ(ReadAll(path + ".damaged"), c.bytes);
        EXPECT_FALSE(std::filesystem::exists(path));
        // The next save starts a new file; a second damaged file goes beside the first.
        read.Add(Make(3, 4, 2, "new"));
        // Saving after the failed load writes a fresh file, which then loads cleanly.
        ASSERT_TRUE(read.Save(file, &why)) << why;
        EXPECT_TRUE(CBookmarks().Load(file, &why)) << why;
        WriteAll(path, "x");
        EXPECT_FALSE(CBookmarks().Load(file, &why));
        // A second damaged file goes to the name with -2, and the first one set aside keeps its
        // bytes.
        EXPECT_EQ(ReadAll(path + ".damaged-2"), "x");
        EXPECT_EQ(ReadAll(path + ".damaged"), c.bytes);
        // Both are removed so that the next case starts with neither name taken.
        std::filesystem::remove(path + ".damaged");
        std::filesystem::remove(path + ".damaged-2");
    }

    // A file that cannot be read (here a folder in its place) stays, and nothing is saved over it.
    std::filesystem::create_directories(path);
    // A folder sits where the file should be, so it cannot be read as a file at all.
    CBookmarks read;
    std::string why;
    EXPECT_FALSE(read.Load(file, &why));
    EXPECT_EQ(why.rfind(path + ": ", 0), 0u) << why;
    EXPECT_NE(why.find("bookmarks are not kept until it can be read"), std::string::npos) << why;
    read.Add(Make(3, 4, 2, "new"));
    // Save refuses because the earlier Load could not read the path, and the folder is left in
    // place.
    EXPECT_FALSE(read.Save(file, &why));
    EXPECT_EQ(why, path + " could not be read when the recording opened and is not written over");
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

// The largest id a file may give (2147483647) leaves Add an id that is free, from the ids not taken.
TEST_F(Bookmarks, TheLargestIdLeavesAddAFreeId)
{
    CBookmarks marks;
    marks.Add(Make(10, 20, 1, "one"));
    std::string text = marks.ExportJson(file);
    // Seven is the length of the text "id": 1 with its quotes, so only the value changes.
    text.replace(text.find("\"id\": 1"), 7, "\"id\": 2147483647");
    CBookmarks into;
    EXPECT_EQ(into.Add(Make(1, 2, 1, "first")), 1);
    std::string why;
    ASSERT_TRUE(into.ImportJson(text, &why)) << why;
    // Importing the largest id does not move Add past the top: it goes on with 2 and 3, the ids
    // still free.
    EXPECT_EQ(into.Add(Make(3, 4, 1, "next")), 2);
    EXPECT_EQ(into.Add(Make(5, 6, 1, "after")), 3);
    ASSERT_EQ(into.List().size(), 4u);
    EXPECT_NE(into.Find(2147483647), nullptr);
    // The file written then reads back the same.
    ASSERT_TRUE(into.Save(file, &why)) << why;
    CBookmarks read;
    ASSERT_TRUE(read.Load(file, &why)) << why;
    // The file holds ids 1, 2, 3 and 2147483647, and it must read back unchanged.
    EXPECT_EQ(read.List(), into.List());
}

}  // namespace
