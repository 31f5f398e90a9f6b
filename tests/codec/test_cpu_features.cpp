// The codec's choice of kernels: feature detection, the QUORVIN_SIMD cap, the level each decoder takes
// at construction, and the same pictures from every level.
#include "codec/cpu_features.h"
#include "codec/frame_decoder.h"
#include "codec/jpeg_decoder.h"
#include "picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using codec::SimdLevel;

// Sets QUORVIN_SIMD (or removes it) for the life of the object, then puts the old value back.
class ScopedSimdVariable {
public:
    // Saves the old value before overwriting it; a null value removes the variable.
    explicit ScopedSimdVariable(const char* value)
    {
        if (const char* old = std::getenv("QUORVIN_SIMD"))
            m_old = old;
        if (value)
            setenv("QUORVIN_SIMD", value, 1);
        else
            unsetenv("QUORVIN_SIMD");
    }
    // Puts back the saved value, or removes the variable if it was unset when the object was made.
    ~ScopedSimdVariable()
    {
        if (m_old)
            setenv("QUORVIN_SIMD", m_old->c_str(), 1);
        else
            unsetenv("QUORVIN_SIMD");
    }
    // Copying is deleted, so the old value is restored exactly once.
    ScopedSimdVariable(const ScopedSimdVariable&) = delete;
    ScopedSimdVariable& operator=(const ScopedSimdVariable&) = delete;

private:
    // Empty when the variable was unset, which is kept apart from a variable set to an empty
    // string.
    std::optional<std::string> m_old;
};

// The processor's level before any cap from QUORVIN_SIMD.
SimdLevel Detected()
{
    return codec::LevelOf(codec::DetectCpuFeatures());
}

TEST(CpuFeatures, DetectionMatchesTheBuild)
{
    const codec::CpuFeatures& cpu = codec::DetectCpuFeatures();
    // Both calls return the same object, so detection runs once and the result is kept.
    EXPECT_EQ(&cpu, &codec::DetectCpuFeatures()) << "detected once";
#if QUORVIN_WITH_SIMD
    EXPECT_TRUE(cpu.sse2) << "every x86-64 processor has SSE2";
    EXPECT_GE(Detected(), SimdLevel::Sse2);
#else
    EXPECT_FALSE(cpu.sse2 || cpu.sse41 || cpu.avx2) << "a build without vector kernels uses no feature";
    EXPECT_EQ(Detected(), SimdLevel::None);
#endif
    std::printf("detected: sse2 %d, sse4.1 %d, avx2 %d: level %s; in use (QUORVIN_SIMD): %s\n", cpu.sse2, cpu.sse41,
                cpu.avx2, codec::SimdLevelName(Detected()), codec::SimdLevelName(codec::ActiveSimdLevel()));

    // SSE4.1 without AVX2 stays at Sse2; only the case with all three features set gives Avx2.
    const struct {
        codec::CpuFeatures cpu;
        SimdLevel level;
    } cases[] = {
        {{false, false, false}, SimdLevel::None},
        {{true, false, false}, SimdLevel::Sse2},
        {{true, true, false}, SimdLevel::Sse2},
        {{true, true, true}, SimdLevel::Avx2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(codec::LevelOf(c.cpu), c.level) << c.cpu.sse2 << c.cpu.sse41 << c.cpu.avx2;
}

// The variable lowers the level and never raises it; other values leave it.
TEST(CpuFeatures, CapLowersTheDetectedLevelOnly)
{
    // Names match regardless of case; empty, unknown or space-padded values leave the level as
    // detected; a known name above the detected level does not raise it.
    const struct {
        SimdLevel detected;
        const char* cap;
        SimdLevel level;
    } cases[] = {
        {SimdLevel::Avx2, nullptr, SimdLevel::Avx2}, {SimdLevel::Avx2, "", SimdLevel::Avx2},
        {SimdLevel::Avx2, "none", SimdLevel::None},  {SimdLevel::Avx2, "NONE", SimdLevel::None},
        {SimdLevel::Avx2, "sse2", SimdLevel::Sse2},  {SimdLevel::Avx2, "avx2", SimdLevel::Avx2},
        {SimdLevel::Avx2, "avx512", SimdLevel::Avx2}, {SimdLevel::Avx2, "sse2 ", SimdLevel::Avx2},
        {SimdLevel::Sse2, "avx2", SimdLevel::Sse2},  {SimdLevel::Sse2, "Sse2", SimdLevel::Sse2},
        {SimdLevel::Sse2, "none", SimdLevel::None},  {SimdLevel::None, "avx2", SimdLevel::None},
        {SimdLevel::None, "sse2", SimdLevel::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(codec::CapLevel(c.detected, c.cap), c.level)
            << codec::SimdLevelName(c.detected) << " capped by " << (c.cap ? c.cap : "(unset)");
}

// Each decoder takes the level of the variable as it is when the decoder is constructed.
TEST(CpuFeatures, DecodersTakeTheLevelOfTheVariable)
{
    // "fast" is not a known level, so its case expects no cap, the same as unset.
    const struct {
        const char* value;  // null: unset
        SimdLevel cap;
    } cases[] = {
        {nullptr, SimdLevel::Avx2}, {"none", SimdLevel::None}, {"sse2", SimdLevel::Sse2},
        {"avx2", SimdLevel::Avx2},  {"fast", SimdLevel::Avx2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        const ScopedSimdVariable variable(c.value);
        // The expected level is the lower of detected and cap; this relies on the ordering of
        // SimdLevel, which DetectionMatchesTheBuild also relies on with EXPECT_GE.
        const SimdLevel want = std::min(Detected(), c.cap);
        EXPECT_EQ(codec::ActiveSimdLevel(), want);
        const CJpegDecoder jpeg;
        EXPECT_EQ(jpeg.GetSimdLevel(), want);
        // The frame decoder's own JPEG decoder also takes the level at construction.
        const CFrameDecoder frames;
        EXPECT_EQ(frames.m_jpeg.GetSimdLevel(), want);
    }
    // A decoder keeps its kernels when the variable changes afterwards.
    std::optional<CJpegDecoder> none;
    {
        const ScopedSimdVariable variable("none");
        // Constructed while the variable says none; the inner scope then restores the variable,
        // and "avx2" is set before the check.
        none.emplace();
    }
    const ScopedSimdVariable variable("avx2");
    EXPECT_EQ(none->GetSimdLevel(), SimdLevel::None);
}

// The whole path, JPEG planes and BGR pictures, gives the same bytes at every level: the scalar
// kernels are the reference the vector ones must match.
TEST(CpuFeatures, EveryLevelDecodesTheSameBytes)
{
    const int w = 352, h = 288;
    std::vector<uint8_t> first, second;
    // Two scenes one second apart give a key frame and a changed-block frame. The ASSERT makes
    // sure there are changed blocks, so the second decode runs the changed-block path.
    mkrec::RenderScene(6, w, h, 1715689805, 0, first);
    mkrec::RenderScene(6, w, h, 1715689806, 5, second);
    const std::vector<uint8_t> key = mkrec::KeyPayload(first, w, h, 90);
    std::vector<uint16_t> blocks;
    const std::vector<uint8_t> changed = mkrec::ChangedPayload(first, second, w, h, 90, &blocks);
    ASSERT_FALSE(blocks.empty());

    struct Output {
        std::vector<BYTE> planes;
        std::vector<BYTE> rgb[2];  // after the key frame, after the changed-block frame
    };
    auto run = [&](const char* level) {
        // Held for the whole lambda, so both decoders are constructed under the same cap.
        const ScopedSimdVariable variable(level);
        Output out;
        CJpegDecoder jpeg;
        jpeg.BeginImage();
        int size = 0;
        const BYTE* planes = jpeg.DecodeImage(key.data(), static_cast<int>(key.size()), &size);
        EXPECT_NE(planes, nullptr) << jpeg.GetLastError();
        if (planes)
            out.planes.assign(planes, planes + static_cast<size_t>(w) * h * 3 / 2);
        jpeg.EndImage();
        CFrameDecoder frames;
        EXPECT_TRUE(frames.Init(w, h, 1));
        // Decodes the key frame with no block count, then the changed frame with its block count,
        // and keeps the picture after each.
        frames.Decode(key.data(), static_cast<int>(key.size()), TRUE, 0);
        EXPECT_TRUE(frames.m_bApplied) << frames.GetLastFailure();
        out.rgb[0].assign(frames.m_pPicture, frames.m_pPicture + frames.m_nBufSize);
        frames.Decode(changed.data(), static_cast<int>(changed.size()), FALSE, static_cast<int>(blocks.size()));
        EXPECT_TRUE(frames.m_bApplied) << frames.GetLastFailure();
        out.rgb[1].assign(frames.m_pPicture, frames.m_pPicture + frames.m_nBufSize);
        return out;
    };
    const Output scalar = run("none");
    ASSERT_FALSE(scalar.planes.empty());
    // The two pictures must differ, or the changed-block comparison would show nothing.
    EXPECT_NE(scalar.rgb[0], scalar.rgb[1]);
    for (const char* level : {"sse2", "avx2"}) {
        SCOPED_TRACE(level);
        const Output vector = run(level);
        EXPECT_TRUE(vector.planes == scalar.planes) << "JPEG planes differ";
        EXPECT_TRUE(vector.rgb[0] == scalar.rgb[0]) << "key frame picture differs";
        EXPECT_TRUE(vector.rgb[1] == scalar.rgb[1]) << "changed-block picture differs";
    }
    // Skipped only after the comparisons, since on a processor without vector kernels every run is
    // the scalar one.
    if (Detected() == SimdLevel::None)
        GTEST_SKIP() << "no vector kernels here: every level is the scalar one";
}

}  // namespace
