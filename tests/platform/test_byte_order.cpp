#include "platform/byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using namespace platform;

// The loads work in constant expressions, so file-format constants can be checked at compile time.
constexpr unsigned char kBytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
static_assert(LoadLe16(kBytes) == 0x2301);
static_assert(LoadBe16(kBytes) == 0x0123);
static_assert(LoadLe32(kBytes) == 0x67452301u);
static_assert(LoadBe32(kBytes) == 0x01234567u);
static_assert(LoadLe64(kBytes) == 0xEFCDAB8967452301ull);
static_assert(LoadBe64(kBytes) == 0x0123456789ABCDEFull);

constexpr std::array<unsigned char, 4> StoredLe32(uint32_t v)
{
    std::array<unsigned char, 4> b{};
    StoreLe32(b.data(), v);
    return b;
}
static_assert(StoredLe32(0x4D42u) == std::array<unsigned char, 4>{0x42, 0x4D, 0, 0});

// Every width and order at an odd address inside a larger buffer: the value lands in exactly its own
// bytes, in the right order, and loads back whole (top bits set, so no sign extension slips in).
TEST(ByteOrder, StoresWriteExactlyTheirBytesAndLoadsReadThemBack)
{
    struct Case {
        const char* name;
        int bytes;
        uint64_t value;
        std::array<unsigned char, 8> expected;  // the stored bytes, first one first
    };
    const Case cases[] = {
        {"LE16", 2, 0xFEDC, {0xDC, 0xFE}},
        {"BE16", 2, 0xFEDC, {0xFE, 0xDC}},
        {"LE32", 4, 0xF1E2D3C4, {0xC4, 0xD3, 0xE2, 0xF1}},
        {"BE32", 4, 0xF1E2D3C4, {0xF1, 0xE2, 0xD3, 0xC4}},
        {"LE64", 8, 0xF1E2D3C4B5A69788, {0x88, 0x97, 0xA6, 0xB5, 0xC4, 0xD3, 0xE2, 0xF1}},
        {"BE64", 8, 0xF1E2D3C4B5A69788, {0xF1, 0xE2, 0xD3, 0xC4, 0xB5, 0xA6, 0x97, 0x88}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<unsigned char, 12> buffer;
        buffer.fill(0x5A);
        unsigned char* p = buffer.data() + 1;
        const bool be = c.name[0] == 'B';
        uint64_t loaded = 0;
        switch (c.bytes) {
        case 2:
            be ? StoreBe16(p, static_cast<uint16_t>(c.value)) : StoreLe16(p, static_cast<uint16_t>(c.value));
            loaded = be ? LoadBe16(p) : LoadLe16(p);
            break;
        case 4:
            be ? StoreBe32(p, static_cast<uint32_t>(c.value)) : StoreLe32(p, static_cast<uint32_t>(c.value));
            loaded = be ? LoadBe32(p) : LoadLe32(p);
            break;
        default:
            be ? StoreBe64(p, c.value) : StoreLe64(p, c.value);
            loaded = be ? LoadBe64(p) : LoadLe64(p);
            break;
        }
        EXPECT_EQ(loaded, c.value);
        EXPECT_EQ(buffer[0], 0x5A);
        for (int i = 0; i < c.bytes; ++i)
            EXPECT_EQ(p[i], c.expected[static_cast<size_t>(i)]) << "byte " << i;
        for (size_t i = 1 + static_cast<size_t>(c.bytes); i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], 0x5A) << "byte " << i << " after the value";
    }
}

}  // namespace
