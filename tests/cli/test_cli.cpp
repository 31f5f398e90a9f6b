#include "cli/cli.h"

#include "app/texts.h"
#include "common/test_recording.h"
#include "platform/localtime.h"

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

class Cli : public ::testing::Test {
protected:
    TestRecording r{512};
    std::string path = r.Path();
    TempDir& dir = r.dir;
    int64_t midnight = platform::MakeLocal(2024, 5, 14, 0, 0, 0);
    int64_t nextMidnight = platform::MakeLocal(2024, 5, 15, 0, 0, 0);

    void SetUp() override
    {
        r.rec.writeKif = true;
        r.rec.kifBias = platform::StandardBias();
        r.Add(0, midnight + 5, true, 0);
        r.Add(2, midnight + 5, true, 0);
        r.Add(0, midnight + 6, false, 24);
        r.Add(0, midnight + 8, false, 1).length = 1000000;  // unreadable
        r.Add(2, nextMidnight + 3600, false, 3);
        r.Write();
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
        "\"height\":288,\"blocks\":3,\"length\":48},"
        "{\"index\":2,\"epoch\":" + std::to_string(midnight + 6) +
        ",\"time\":\"2024-05-14 00:00:06\",\"key\":0,\"key_distance\":2,\"sub_second\":24,\"width\":352,"
        "\"height\":288,\"blocks\":3,\"length\":48}"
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

    std::filesystem::remove(dir.file("rec.vkx"));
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
