#include "cli/cli.h"

#include "app/texts.h"
#include "common/tempdir.h"
#include "platform/localtime.h"
#include "recording_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

Result RunCli(std::vector<std::string> args)
{
    args.insert(args.begin(), "quorvin-cli");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    char* outBuf = nullptr;
    char* errBuf = nullptr;
    size_t outLen = 0, errLen = 0;
    FILE* out = open_memstream(&outBuf, &outLen);
    FILE* err = open_memstream(&errBuf, &errLen);
    Result r;
    r.status = CliMain(static_cast<int>(argv.size()), argv.data(), out, err);
    std::fclose(out);
    std::fclose(err);
    r.out.assign(outBuf, outLen);
    r.err.assign(errBuf, errLen);
    std::free(outBuf);
    std::free(errBuf);
    return r;
}

mkrec::Frame MakeFrame(int ch, int64_t t, bool key, int sub, size_t payload = 40)
{
    mkrec::Frame f;
    f.channel = ch;
    f.time = t;
    f.key = key;
    f.subSecond = sub;
    mkrec::FrameHeader h;
    h.frameType = key ? 1 : 2;
    h.blocks = key ? 0 : 2;
    h.width = 352;
    h.height = 288;
    f.record = mkrec::BuildFrameRecord(h, std::vector<uint8_t>(payload, 0xAB));
    return f;
}

class Cli : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("cam.vok");
    int64_t midnight = platform::MakeLocal(2024, 5, 14, 0, 0, 0);
    int64_t nextMidnight = platform::MakeLocal(2024, 5, 15, 0, 0, 0);

    void SetUp() override
    {
        mkrec::Recording rec;
        rec.version = 512;
        rec.writeKif = true;
        rec.kifBias = platform::StandardBias();
        rec.frames = {MakeFrame(0, midnight + 5, true, 0),  MakeFrame(2, midnight + 5, true, 0),
                      MakeFrame(0, midnight + 6, false, 24), MakeFrame(0, midnight + 8, false, 1),
                      MakeFrame(2, nextMidnight + 3600, false, 3)};
        rec.frames[3].length = 1000000;  // unreadable
        std::string err;
        ASSERT_TRUE(mkrec::WriteRecording(rec, path, &err)) << err;
    }
};

TEST_F(Cli, InfoJson)
{
    Result r = RunCli({"info", path, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected =
        "{\"version\":512,\"entries\":5,\"bias\":" + std::to_string(platform::StandardBias()) +
        ",\"first\":\"2024-05-14 00:00:05\",\"first_epoch\":" + std::to_string(midnight + 5) +
        ",\"channels\":["
        "{\"channel\":1,\"frames\":3,\"frame_rate\":25,\"days\":[{\"date\":\"2024-05-14\",\"periods\":[-5,2,-1,1]}]},"
        "{\"channel\":3,\"frames\":2,\"frame_rate\":3,\"days\":[{\"date\":\"2024-05-14\",\"periods\":[-5,1]},"
        "{\"date\":\"2024-05-15\",\"periods\":[-3600,1]}]}]}\n";
    EXPECT_EQ(r.out, expected);
}

TEST_F(Cli, InfoTable)
{
    Result r = RunCli({"info", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("C01"), std::string::npos);
    EXPECT_NE(r.out.find("2024-05-15"), std::string::npos);
    EXPECT_NE(r.out.find("-5 2 -1 1"), std::string::npos);
    EXPECT_EQ(r.out.find("C02"), std::string::npos);
}

TEST_F(Cli, FramesJsonCountsUnreadableFrames)
{
    Result r = RunCli({"frames", path, "--channel", "1", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected =
        "{\"frames\":["
        "{\"index\":0,\"epoch\":" + std::to_string(midnight + 5) +
        ",\"time\":\"2024-05-14 00:00:05\",\"key\":1,\"key_distance\":0,\"sub_second\":0,\"width\":352,"
        "\"height\":288,\"blocks\":0,\"length\":40},"
        "{\"index\":2,\"epoch\":" + std::to_string(midnight + 6) +
        ",\"time\":\"2024-05-14 00:00:06\",\"key\":0,\"key_distance\":2,\"sub_second\":24,\"width\":352,"
        "\"height\":288,\"blocks\":2,\"length\":40}"
        "],\"unreadable\":1}\n";
    EXPECT_EQ(r.out, expected);
}

TEST_F(Cli, FramesInARange)
{
    Result r = RunCli({"frames", path, "--channel", "3", "--from", "2024-05-15 00:00:00", "--to", "2024-05-15 23:59:59",
                    "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"index\":4"), std::string::npos);
    EXPECT_EQ(r.out.find("\"index\":1,"), std::string::npos);

    r = RunCli({"frames", path, "--channel", "3", "--from", "2025-01-01 00:00:00", "--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"frames\":[],\"unreadable\":0}\n");
}

TEST_F(Cli, OpenErrorsExitWith3AndTheText)
{
    Result r = RunCli({"info", dir.file("none.vok")});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find(get_text(64)), std::string::npos);
    EXPECT_NE(r.err.find("code 1"), std::string::npos);

    std::filesystem::remove(dir.file("cam.vkx"));
    r = RunCli({"frames", path, "--channel", "1"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find(get_text(65)), std::string::npos);
    EXPECT_NE(r.err.find("code 2"), std::string::npos);
}

TEST_F(Cli, BadArgumentsExitWith2)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"play", path},
        {"info"},
        {"info", path, "--bogus"},
        {"info", path, path},
        {"frames", path},
        {"frames", path, "--channel", "0"},
        {"frames", path, "--channel", "17"},
        {"frames", path, "--channel", "x"},
        {"frames", path, "--channel"},
        {"frames", path, "--channel", "1", "--from", "yesterday"},
        {"frames", path, "--channel", "1", "--from", "2024-05-15 00:00:00", "--to", "2024-05-14 00:00:00"},
    };
    for (const auto& args : cases) {
        Result r = RunCli(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "(none)" : args[0]) << " " << args.size();
        EXPECT_NE(r.err.find("usage"), std::string::npos);
    }
}

}  // namespace
