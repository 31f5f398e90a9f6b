#include "platform/file.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Writes bytes 0, 1, 2, ... (mod 256) of the given length and returns the path.
std::string WriteCounting(const TempDir& dir, const std::string& name, size_t length)
{
    std::string path = dir.file(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    for (size_t i = 0; i < length; ++i)
        std::fputc(static_cast<int>(i & 0xFF), f);
    std::fclose(f);
    return path;
}

}  // namespace

TEST(File, SequentialReadsAndShortReadAtTheEnd)
{
    TempDir dir;
    CFile file;
    ASSERT_TRUE(file.Open(WriteCounting(dir, "a.bin", 300)));
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.GetLength(), 300);
    EXPECT_EQ(file.GetPosition(), 0);

    unsigned char buf[256];
    ASSERT_EQ(file.Read(buf, 256), 256u);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[255], 255);
    EXPECT_EQ(file.GetPosition(), 256);

    // Only 44 bytes are left: the read is short and the position stops at the end.
    ASSERT_EQ(file.Read(buf, 100), 44u);
    EXPECT_EQ(buf[0], 0);   // byte 256
    EXPECT_EQ(buf[43], 43); // byte 299
    EXPECT_EQ(file.GetPosition(), 300);
    EXPECT_EQ(file.Read(buf, 10), 0u);
    EXPECT_EQ(file.GetPosition(), 300);
}

TEST(File, SeekAndReadAt)
{
    TempDir dir;
    CFile file;
    ASSERT_TRUE(file.Open(WriteCounting(dir, "b.bin", 1000)));

    EXPECT_EQ(file.Seek(600), 600);
    unsigned char b = 0;
    ASSERT_EQ(file.Read(&b, 1), 1u);
    EXPECT_EQ(b, 600 & 0xFF);
    EXPECT_EQ(file.GetPosition(), 601);

    // A negative target is refused and leaves the position alone.
    EXPECT_EQ(file.Seek(-1), -1);
    EXPECT_EQ(file.GetPosition(), 601);

    // ReadAt does not move the position.
    unsigned char buf[8];
    ASSERT_EQ(file.ReadAt(10, buf, 8), 8u);
    EXPECT_EQ(buf[0], 10);
    EXPECT_EQ(buf[7], 17);
    EXPECT_EQ(file.GetPosition(), 601);
    EXPECT_EQ(file.ReadAt(996, buf, 8), 4u);
    EXPECT_EQ(buf[3], 999 & 0xFF);
    EXPECT_EQ(file.ReadAt(1000, buf, 8), 0u);
    EXPECT_EQ(file.ReadAt(-5, buf, 8), 0u);

    // Seeking past the end is allowed; reading there gives nothing.
    EXPECT_EQ(file.Seek(5000), 5000);
    EXPECT_EQ(file.Read(buf, 8), 0u);
    EXPECT_EQ(file.GetLength(), 1000);
}

TEST(File, OpenFailuresAndClose)
{
    TempDir dir;
    CFile file;
    EXPECT_FALSE(file.Open(dir.file("missing.bin")));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Open(dir.path()));  // a directory is not a file to read
    EXPECT_FALSE(file.IsOpen());

    unsigned char buf[4];
    EXPECT_EQ(file.Read(buf, 4), 0u);
    EXPECT_EQ(file.GetLength(), 0);

    // An empty file opens; a second Open replaces the first file.
    ASSERT_TRUE(file.Open(WriteCounting(dir, "empty.bin", 0)));
    EXPECT_EQ(file.GetLength(), 0);
    EXPECT_EQ(file.Read(buf, 4), 0u);
    ASSERT_TRUE(file.Open(WriteCounting(dir, "four.bin", 4)));
    EXPECT_EQ(file.GetLength(), 4);
    EXPECT_EQ(file.Read(buf, 4), 4u);

    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetPosition(), 0);
    EXPECT_EQ(file.ReadAt(0, buf, 4), 0u);
}
