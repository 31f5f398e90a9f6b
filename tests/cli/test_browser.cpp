// Plays an MP4 export in a real browser: Debian's chromium, headless, opens a small page from a file://
// URL whose script waits for the video's first frame, draws it to a canvas and writes the video's
// duration, size and a grid of pixel values into the page; the test reads the page back (--dump-dom) and
// compares them with the recording: the duration with the range's first and last frame times, the pixels
// with the frame decoder's picture of the first frame exported. It also opens a case report, which must
// show every one of its pictures.
//
// Skipped (with the reason) when chromium is not installed or when quorvin-cli cannot export MP4 yet.
// Not registered with CTest: scripts/test.sh runs it in a stage of its own.
#include "codec/frame_decoder.h"
#include "support/cli_run.h"
#include "support/export_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const char kChromium[] = "/usr/bin/chromium";
// Pixels are compared on a grid of this spacing.
constexpr int kGridStep = 8;
// Rows left out of the comparison at the top and the bottom: the burnt-in captions.
constexpr int kCaptionRows = 20;

// The page: the video, a canvas, and the result as text in <pre id="result">.
const char kPage[] = R"(<!doctype html>
<html><body>
<video id="video" muted playsinline preload="auto" src="video.mp4"></video>
<canvas id="canvas"></canvas>
<pre id="result">pending</pre>
<script>
const video = document.getElementById('video');
const result = document.getElementById('result');
video.addEventListener('error', () => {
  result.textContent = 'error ' + (video.error ? video.error.code + ' ' + video.error.message : 'unknown');
});
video.addEventListener('loadeddata', () => {
  const w = video.videoWidth, h = video.videoHeight;
  const canvas = document.getElementById('canvas');
  canvas.width = w;
  canvas.height = h;
  const context = canvas.getContext('2d');
  context.drawImage(video, 0, 0, w, h);
  let data;
  try {
    data = context.getImageData(0, 0, w, h).data;
  } catch (e) {
    result.textContent = 'error ' + e;
    return;
  }
  const pixels = [];
  for (let y = 0; y < h; y += STEP)
    for (let x = 0; x < w; x += STEP) {
      const i = (y * w + x) * 4;
      pixels.push(data[i], data[i + 1], data[i + 2]);
    }
  result.textContent = 'ok ' + video.duration + ' ' + w + ' ' + h + ' ' + pixels.join(' ');
});
</script>
</body></html>
)";

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs headless chromium on url with its DOM dumped into domPath once the page has settled; false with
// why when it cannot be started or does not end within timeoutSeconds (its process group is killed).
bool DumpDom(const std::string& url, const std::string& profile, const std::string& domPath, int timeoutSeconds,
             std::string& why)
{
    std::vector<std::string> args = {kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                     "--no-first-run", "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--user-data-dir=" + profile,
                                     // The canvas may read back a video of another file:// URL.
                                     "--allow-file-access-from-files",
                                     // Lets the page's media events run before the DOM is dumped.
                                     "--virtual-time-budget=10000", "--dump-dom", url};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, domPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);  // its own group, so that a timeout ends its helpers too
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, kChromium, &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) {
        why = std::string("cannot start chromium: ") + std::strerror(spawned);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            why = "chromium did not finish within " + std::to_string(timeoutSeconds) + " seconds";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = "chromium failed (status " + std::to_string(status) + ")";
        return false;
    }
    return true;
}

struct PlayedVideo {
    double duration = 0;
    int width = 0;
    int height = 0;
    std::vector<int> rgb;  // R, G, B of the grid's pixels, row by row
};

// The page's result text: "ok DURATION W H R G B R G B ..." or "error ...".
bool ParseResult(const std::string& dom, PlayedVideo& video, std::string& why)
{
    const std::string open = "<pre id=\"result\">";
    const size_t at = dom.find(open);
    const size_t end = at == std::string::npos ? at : dom.find("</pre>", at);
    if (end == std::string::npos) {
        why = "the page holds no result";
        return false;
    }
    const std::string text = dom.substr(at + open.size(), end - at - open.size());
    std::istringstream in(text);
    std::string word;
    in >> word;
    if (word != "ok" || !(in >> video.duration >> video.width >> video.height)) {
        why = "the page says: " + text.substr(0, 200);
        return false;
    }
    for (int v; in >> v;)
        video.rgb.push_back(v);
    return true;
}

TEST(Browser, PlaysAnExportedMp4WithTheRangesDurationAndTheDecodersPicture)
{
    if (access(kChromium, X_OK) != 0)
        GTEST_SKIP() << kChromium << " is not installed (scripts/install-deps.sh installs it)";

    // 20 seconds of channel 1 at four frames a second, a key frame every 8 frames.
    const int64_t t0 = TestStart();
    constexpr int kFps = 4;
    const mkrec::Recording plan = Build({mkrec::MakeChannel(0, 352, 288, kFps, 8)}, {{t0, 20}});
    OpenRecording rec;
    ASSERT_TRUE(rec.Open(plan));
    TempDir out;
    const CliResult exported = RunCli({"export", rec.Path(), "--channel", "1", "--day", "2024-05-14", "--format",
                                       "mp4", "--out", out.path()});
    if (exported.status == 2 && exported.err.find("--format") != std::string::npos)
        GTEST_SKIP() << "quorvin-cli cannot export MP4 yet: " << exported.err;
    ASSERT_EQ(exported.status, 0) << exported.err;
    const std::string mp4 = exported.out.substr(0, exported.out.find('\n'));
    ASSERT_TRUE(std::filesystem::exists(mp4)) << exported.out;

    TempDir page;
    std::filesystem::copy_file(mp4, page.file("video.mp4"));
    std::string html = kPage;
    html.replace(html.find("STEP"), 4, std::to_string(kGridStep));
    html.replace(html.find("STEP"), 4, std::to_string(kGridStep));
    std::ofstream(page.file("page.html")) << html;
    std::string why;
    ASSERT_TRUE(DumpDom("file://" + page.file("page.html"), page.file("profile"), page.file("dom.html"), 90, why))
        << why;
    PlayedVideo video;
    ASSERT_TRUE(ParseResult(ReadText(page.file("dom.html")), video, why)) << why;

    // The duration runs from the first frame's time to the last one's, within one frame.
    const auto timeOf = [&](const mkrec::Frame& f) { return static_cast<double>(f.time) + f.subSecond / double(kFps); };
    const double span = timeOf(plan.frames.back()) - timeOf(plan.frames.front());
    EXPECT_NEAR(video.duration, span, 1.0 / kFps + 1e-3);

    // The first frame as the browser draws it against the frame decoder's picture of it, away from the
    // captions: the encoder's loss and the browser's colour conversion stay small.
    ASSERT_EQ(video.width, 352);
    ASSERT_EQ(video.height, 288);
    const std::vector<uint8_t>& record = plan.frames.front().record;
    CFrameDecoder decoder;
    ASSERT_TRUE(decoder.Init(352, 288, 1));
    const BYTE* bgr = decoder.Decode(record.data() + 40, static_cast<int>(record.size() - 40), TRUE, 0);
    ASSERT_TRUE(bgr && decoder.m_bApplied) << decoder.GetLastFailure();
    const int columns = (video.width + kGridStep - 1) / kGridStep;
    const int rows = (video.height + kGridStep - 1) / kGridStep;
    ASSERT_EQ(video.rgb.size(), static_cast<size_t>(columns * rows * 3));
    double sum = 0, squares = 0;
    int compared = 0, worst = 0;
    for (int gy = 0; gy < rows; ++gy) {
        const int y = gy * kGridStep;
        if (y < kCaptionRows || y >= video.height - kCaptionRows)
            continue;
        for (int gx = 0; gx < columns; ++gx) {
            const int x = gx * kGridStep;
            for (int c = 0; c < 3; ++c) {
                const int drawn = video.rgb[static_cast<size_t>((gy * columns + gx) * 3 + c)];
                const int decoded = bgr[(static_cast<size_t>(y) * 352 + x) * 3 + (2 - c)];
                const int d = std::abs(drawn - decoded);
                sum += d;
                squares += static_cast<double>(d) * d;
                worst = std::max(worst, d);
                ++compared;
            }
        }
    }
    ASSERT_GT(compared, 0);
    const double mean = sum / compared;
    const double psnr = squares == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * compared / squares);
    // Another frame would differ around the moving square, a wrong colour range everywhere.
    EXPECT_LT(mean, 4.0) << "worst " << worst << ", PSNR " << psnr << " dB";
    EXPECT_GT(psnr, 32.0) << "mean " << mean << ", worst " << worst;
    EXPECT_LT(worst, 40) << "mean " << mean << ", PSNR " << psnr << " dB";
}

}  // namespace

// The case report opens in the browser on its own: a copy of report.html with a script added at its end
// writes what chromium made of it (the title, how many pictures it decoded, the width the page laid out)
// into the page, which the test reads back.
TEST(Browser, ShowsTheCaseReportWithItsPictures)
{
    if (access(kChromium, X_OK) != 0)
        GTEST_SKIP() << kChromium << " is not installed (scripts/install-deps.sh installs it)";
    TempDir dir;
    setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    const std::string vok = dir.file("rec.vok");
    std::string why;
    ASSERT_TRUE(mkrec::WriteRecording(Build({mkrec::MakeChannel(0, 352, 288, 4, 8)}, {{TestStart(), 20}}), vok, &why))
        << why;
    const std::string c = dir.file("inquiry.qvcase");
    ASSERT_EQ(RunCli({"case", "new", c, "--title", "Break-in"}).status, 0);
    ASSERT_EQ(RunCli({"case", "add", c, vok}).status, 0);
    ASSERT_EQ(RunCli({"motion", c, "--channel", "1", "--day", "2024-05-14"}).status, 0);
    const CliResult reported = RunCli({"case", "report", c, "--out", dir.file("report")});
    unsetenv("XDG_DATA_HOME");
    ASSERT_EQ(reported.status, 0) << reported.err;

    std::string html = ReadText(dir.file("report/report.html"));
    const size_t nPictures = [&] {
        size_t n = 0;
        for (size_t at = html.find("<img "); at != std::string::npos; at = html.find("<img ", at + 1))
            ++n;
        return n;
    }();
    ASSERT_GT(nPictures, 0u) << "the search found no event to picture";
    html.insert(html.rfind("</body>"),
                "<pre id=\"result\">pending</pre><script>\n"
                "window.addEventListener('load', () => {\n"
                "  const images = Array.from(document.images);\n"
                "  const decoded = images.filter(i => i.complete && i.naturalWidth > 0).length;\n"
                "  document.getElementById('result').textContent = 'title=' + document.title + ';images=' +\n"
                "    images.length + ';decoded=' + decoded + ';tables=' + document.querySelectorAll('table').length;\n"
                "});\n</script>\n");
    std::ofstream(dir.file("page.html")) << html;
    ASSERT_TRUE(DumpDom("file://" + dir.file("page.html"), dir.file("profile"), dir.file("dom.html"), 90, why)) << why;
    const std::string dom = ReadText(dir.file("dom.html"));
    const std::string expected = "title=Case report: Break-in;images=" + std::to_string(nPictures) +
                                 ";decoded=" + std::to_string(nPictures) + ";";
    EXPECT_NE(dom.find(expected), std::string::npos) << dom.substr(dom.find("<pre id=\"result\">"), 200);
}
