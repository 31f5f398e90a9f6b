// The masks an examiner keeps for a recording: corrected by hand and followed, saved in the user's data
// folder and read back as they were; a masks file that cannot be used is said, put aside, never written over.
#include "search/masks.h"

#include "platform/localtime.h"
#include "support/test_recording.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class Masks : public ::testing::Test {
protected:
    void SetUp() override
    {
        start = platform::MakeLocal(2024, 5, 14, 9, 0, 0);
        for (int s = 0; s < 4; ++s)
            rec.Add(0, start + s, s == 0);
        ASSERT_TRUE(rec.Open(file));
        setenv("XDG_DATA_HOME", rec.dir.file("data").c_str(), 1);
    }
    void TearDown() override { unsetenv("XDG_DATA_HOME"); }

    KeptMask Make(int nChannel, PixelRect r) const
    {
        KeptMask k;
        k.mask.nChannel = nChannel;
        k.mask.rect = r;
        k.mask.bTimed = true;
        k.mask.tFrom = start;
        k.mask.tTo = start + 60;
        return k;
    }
    static void Write(const std::string& path, const std::string& text)
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    int64_t start = 0;
    TestRecording rec;
    CRecordFile file;
};

// By hand, a mask without a path moves; one with a path gets a key at the frame on show (replacing the
// one there), which holds until the next key. A follow keeps the keys before it and replaces the rest.
TEST_F(Masks, HandCorrectionsAndFollowsMakeThePath)
{
    CMasks masks;
    const int a = masks.Add(Make(0, {10, 10, 20, 20}));
    const int b = masks.Add(Make(2, {50, 50, 30, 30}));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    ASSERT_TRUE(masks.SetRectAt(a, start * 1'000'000 + 500'000, {12, 14, 20, 20}));
    EXPECT_EQ(masks.Find(a)->mask.rect, (PixelRect{12, 14, 20, 20}));
    EXPECT_TRUE(masks.Find(a)->mask.path.empty());
    EXPECT_EQ(masks.Find(a)->nHandKeys, 0);
    EXPECT_FALSE(masks.SetRectAt(a, 0, {0, 0, 0, 5}));
    EXPECT_FALSE(masks.SetRectAt(99, 0, {0, 0, 5, 5}));

    const int64_t t0 = (start + 1) * 1'000'000, t1 = (start + 2) * 1'000'000, t2 = (start + 3) * 1'000'000;
    ASSERT_TRUE(masks.SetFollowedPath(b, {{t0, {50, 50, 30, 30}}, {t1, {60, 50, 30, 30}}, {t2, {70, 50, 30, 30}}}));
    ASSERT_TRUE(masks.SetRectAt(b, t1, {61, 52, 30, 30}));            // replaces the key at t1
    ASSERT_TRUE(masks.SetRectAt(b, t1 + 500'000, {65, 52, 30, 30}));  // a key of its own between two
    const KeptMask* k = masks.Find(b);
    EXPECT_TRUE(k->bFollowed);
    EXPECT_EQ(k->nHandKeys, 2);
    const std::vector<MaskKey> corrected = {
        {t0, {50, 50, 30, 30}}, {t1, {61, 52, 30, 30}}, {t1 + 500'000, {65, 52, 30, 30}}, {t2, {70, 50, 30, 30}}};
    EXPECT_EQ(k->mask.path, corrected);
    EXPECT_EQ(MaskRectAt(k->mask, t1 + 700'000), (PixelRect{65, 52, 30, 30}));
    EXPECT_EQ(CheckMask(k->mask), "");

    // Followed again from t1 on: the key at t0 stays, the rest is the new path's.
    ASSERT_TRUE(masks.SetFollowedPath(b, {{t1, {61, 52, 30, 30}}, {t2, {80, 52, 30, 30}}}));
    const std::vector<MaskKey> again = {{t0, {50, 50, 30, 30}}, {t1, {61, 52, 30, 30}}, {t2, {80, 52, 30, 30}}};
    EXPECT_EQ(masks.Find(b)->mask.path, again);
    EXPECT_EQ(masks.Find(b)->nHandKeys, 0);
    EXPECT_FALSE(masks.SetFollowedPath(b, {}));

    EXPECT_EQ(masks.ForChannel(2).size(), 1u);
    EXPECT_TRUE(masks.ForChannel(1).empty());
    EXPECT_EQ(masks.ForExport().size(), 2u);
    EXPECT_TRUE(masks.Remove(a));
    EXPECT_FALSE(masks.Remove(a));
    EXPECT_EQ(masks.Add(Make(0, {1, 1, 2, 2})), 3);  // ids are not given twice
}

// Saved under the recording's identity in the user's data folder and read back as they were.
TEST_F(Masks, AreSavedAndReadBackAsTheyWere)
{
    CMasks masks;
    KeptMask pixelated = Make(3, {100, 40, 64, 48});
    pixelated.mask.fill = MaskFill::Pixelate;
    pixelated.mask.nBlock = 12;
    pixelated.mask.bOutside = true;
    masks.Add(pixelated);
    const int followed = masks.Add(Make(0, {10, 20, 30, 40}));
    masks.SetFollowedPath(followed, {{start * 1'000'000 + 250'000, {10, 20, 30, 40}}, {(start + 1) * 1'000'000, {14, 22, 30, 40}}});
    masks.SetRectAt(followed, (start + 2) * 1'000'000, {20, 22, 30, 40});
    std::string why;
    ASSERT_TRUE(masks.Save(file, &why)) << why;
    EXPECT_EQ(CMasks::PathFor(file), rec.dir.file("data") + "/quorvin/masks/" + file.GetRecordingIdHex() + "-" +
                                         std::to_string(file.GetPairing()) + ".json");
    ASSERT_TRUE(fs::exists(CMasks::PathFor(file)));

    CMasks read;
    ASSERT_TRUE(read.Load(file, &why)) << why;
    EXPECT_EQ(read.List(), masks.List());
    EXPECT_EQ(read.Add(Make(1, {0, 0, 4, 4})), 3);  // the next id comes back too
    CMasks copy;
    ASSERT_TRUE(copy.FromJson(masks.ToJson(file), &why)) << why;
    EXPECT_EQ(copy.List(), masks.List());
}

// Any bytes that are not a masks file of this recording: the file is named with what is wrong, put aside,
// and the masks start empty; the next Save writes a new file beside the one put aside.
TEST_F(Masks, ADamagedFileIsSaidAndPutAside)
{
    const std::string head = "{\"recording\": \"" + file.GetRecordingIdHex() + "\", \"pairing\": " +
                             std::to_string(file.GetPairing()) + ", \"masks\": ";
    const std::string good = R"({"id": 1, "channel": 1, "rect": [1, 2, 3, 4], "from": 10, "to": 20, "fill": "black")";
    const struct {
        std::string text;
        const char* why;
    } cases[] = {
        {"", "not JSON"},
        {"\xff\xfe{", "not JSON"},
        {"[1, 2]", "not a masks file (not a JSON object)"},
        {R"({"masks": []})", "no \"recording\" text"},
        {R"({"recording": "00", "pairing": 0, "masks": []})", "the masks of another recording"},
        {head + "{}}", "no list of masks"},
        {head + "[7]}", "a mask is not an object"},
        {head + "[" + good + "}, " + good + "}]}", "two masks have the id 1"},
        {head + R"([{"id": 0, "channel": 1, "rect": [1, 2, 3, 4], "from": 10, "to": 20, "fill": "black"}]})", "\"id\" is not from 1"},
        {head + R"([{"id": 1, "channel": 17, "rect": [1, 2, 3, 4], "from": 10, "to": 20, "fill": "black"}]})", "mask 1's \"channel\" is not from 1 to 16"},
        {head + R"([{"id": 1, "channel": 1, "rect": [1, 2, 3], "from": 10, "to": 20, "fill": "black"}]})", "not [x, y, width, height]"},
        {head + R"([{"id": 1, "channel": 1, "rect": [1, 2, 0, 4], "from": 10, "to": 20, "fill": "black"}]})", "mask 1: the rectangle needs"},
        {head + R"([{"id": 1, "channel": 1, "rect": [1, 2, 3, 4], "from": 30, "to": 20, "fill": "black"}]})", "mask 1: the time range ends before it begins"},
        {head + R"([{"id": 1, "channel": 1, "rect": [1, 2, 3, 4], "from": 10, "to": 20, "fill": "blur"}]})", "a fill that is not"},
        {head + R"([{"id": 1, "channel": 1, "rect": [1, 2, 3, 4], "from": 10, "to": 20, "fill": "pixelate", "block": 1}]})", "mask 1: the pixelate block"},
        {head + R"([{"id": 1, "channel": 1, "rect": [1, 2, 3, 4], "from": 10, "to": 20, "fill": "black", "outside": 1}]})", "\"outside\" is not true or false"},
        {head + "[" + good + R"(, "path": [{"t": 5, "rect": [1, 1, 2, 2]}, {"t": 4, "rect": [1, 1, 2, 2]}]}]})", "mask 1: the path's keys are not in time order"},
        {head + "[" + good + R"(, "path": [{"t": 1e3, "rect": [1, 1, 2, 2]}]}]})", "path key has no whole number \"t\""},
        {head + "[" + good + R"(, "path": {}}]})", "a path that is not a list"},
        {head + R"([{"id": 1, "channel": 1, "rect": [1, 2, 3, 4], "from": 99999999999, "to": 20, "fill": "black"}]})", "\"from\" is not from"},
    };
    const std::string path = CMasks::PathFor(file);
    for (const auto& c : cases) {
        fs::remove_all(fs::path(path).parent_path());
        Write(path, c.text);
        CMasks masks;
        std::string why;
        EXPECT_FALSE(masks.Load(file, &why)) << c.text;
        EXPECT_NE(why.find(path + ": "), std::string::npos) << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.text << "\n" << why;
        EXPECT_NE(why.find("put aside as " + path + ".damaged"), std::string::npos) << why;
        EXPECT_TRUE(masks.List().empty());
        EXPECT_FALSE(fs::exists(path));
        std::ifstream aside(path + ".damaged", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), c.text);
        // The next save starts a new file and leaves the damaged one where it was put.
        masks.Add(Make(0, {1, 1, 4, 4}));
        EXPECT_TRUE(masks.Save(file, &why)) << why;
        EXPECT_TRUE(fs::exists(path + ".damaged"));
    }
}

// A file that cannot be read is not damage: it stays, and nothing is saved over it.
TEST_F(Masks, AnUnreadableFileIsLeftAndNotWrittenOver)
{
    const std::string path = CMasks::PathFor(file);
    fs::create_directories(path);  // a folder where the file should be
    CMasks masks;
    std::string why;
    EXPECT_FALSE(masks.Load(file, &why));
    EXPECT_NE(why.find(path + ": "), std::string::npos) << why;
    EXPECT_NE(why.find("not kept until it can be read"), std::string::npos) << why;
    masks.Add(Make(0, {1, 1, 4, 4}));
    EXPECT_FALSE(masks.Save(file, &why));
    EXPECT_NE(why.find("is not written over"), std::string::npos) << why;
    EXPECT_TRUE(fs::is_directory(path));
}

}  // namespace
