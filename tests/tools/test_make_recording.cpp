#include "support/tempdir.h"
#include "support/jpeg_check.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct ProgramRun {
    int exitCode = -1;
    std::string out, err;
};

ProgramRun MakeRecording(const TempDir& dir, const std::string& args)
{
    const std::string outFile = dir.file("stdout.txt"), errFile = dir.file("stderr.txt");
    const std::string command =
        std::string("cd ") + dir.path() + " && " + MAKE_RECORDING_PATH + " " + args + " >" + outFile + " 2>" + errFile;
    const int status = std::system(command.c_str());
    ProgramRun r;
    if (WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    const std::vector<uint8_t> out = ReadWholeFile(outFile), err = ReadWholeFile(errFile);
    r.out.assign(out.begin(), out.end());
    r.err.assign(err.begin(), err.end());
    return r;
}

}  // namespace

TEST(MakeRecording, BadArgumentsGiveUsageAndExitCode2)
{
    TempDir dir;
    const char* cases[] = {
        "",
        "a.vok b.vok",
        "a.vkx",
        "a.vok --version 300",
        "a.vok --channels 0",
        "a.vok --channels 1,17",
        "a.vok --channels 2,2",
        "a.vok --channels 1,,3",
        "a.vok --size 100x96",
        "a.vok --size 352x290",
        "a.vok --size 352",
        "a.vok --fps 0",
        "a.vok --fps",
        "a.vok --seconds 10x",
        "a.vok --start '2024-02-30 10:00:00'",
        "a.vok --empty-every 1",
        "a.vok --broken nothing-like-this",
        "a.vok --demo --fps 5",
        "a.vok --bogus",
    };
    for (const char* args : cases) {
        SCOPED_TRACE(args);
        const ProgramRun r = MakeRecording(dir, args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("usage: make-recording"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.vok")));
}

TEST(MakeRecording, WritesThePlanIntoANewFolder)
{
    TempDir dir;
    const ProgramRun r = MakeRecording(dir, "new/sub/cam.vok --version 256 --channels 2,5 --size 160x120 --fps 2 "
                                     "--seconds 3 --segments 2 --gap 10 --start '2024-05-14 23:59:58' --synthetic");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("24 index records"), std::string::npos) << r.out;

    const std::vector<uint8_t> index = ReadWholeFile(dir.file("new/sub/cam.vkx"));
    ASSERT_EQ(index.size(), 1080u + 40 * 24);
    EXPECT_EQ(Get32(index, 28), 24u);
    EXPECT_EQ(Get32(ReadWholeFile(dir.file("new/sub/cam.vok")), 4), 256u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("new/sub/ksinfo.kif")));
    // Channels 2 and 5 on the command line are channel bytes 1 and 4; periods 13 seconds apart.
    EXPECT_EQ(index[1080 + 16], 1);
    EXPECT_EQ(index[1080 + 40 + 16], 4);
    EXPECT_EQ(Get32(index, 1080 + 40 * 12 + 12) - Get32(index, 1080 + 12), 13u);
}

TEST(MakeRecording, DemoWithOptionsOnTop)
{
    TempDir dir;
    const ProgramRun r = MakeRecording(dir, "demo/demo.vok --demo --synthetic --surplus 2 --kif-bias 120");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<uint8_t> index = ReadWholeFile(dir.file("demo/demo.vkx"));
    // Four channels, 4 frames per second, 465 recorded seconds; the last two beyond the count.
    ASSERT_EQ(index.size(), 1116u + 60 * 7440);
    EXPECT_EQ(Get32(index, 28), 7438u);
    const std::vector<uint8_t> kif = ReadWholeFile(dir.file("demo/ksinfo.kif"));
    ASSERT_EQ(kif.size(), 68u);
    EXPECT_EQ(Get32(kif, 52), 120u);
}
