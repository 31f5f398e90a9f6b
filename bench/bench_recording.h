// What the benchmarks share: a temporary folder for their files, and the synthetic recording every
// benchmark reads: channels 0..nChannels-1 of w x h pictures at fps frames a second, a key frame every
// nKeyInterval frames, for nSeconds from 2024-05-14 09:00:00 UTC.
#pragma once

#include "generator.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>

// A new folder under /tmp, removed with everything in it when the object goes. Ends the program with
// a message when none can be made.
class BenchFolder {
public:
    BenchFolder()
    {
        char pattern[] = "/tmp/quorvin-bench-XXXXXX";
        if (!mkdtemp(pattern)) {
            std::perror("cannot make a folder for the benchmark's files");
            std::exit(1);
        }
        m_path = pattern;
    }
    ~BenchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Writes it to folder/bench.vok and returns that path. Ends the program with a message when it cannot
// be written or, with nExpectedFrames > 0, does not hold that many frames.
inline std::string WriteBenchRecording(const std::string& folder, int nChannels, int w, int h, int fps,
                                       int nKeyInterval, int nSeconds, size_t nExpectedFrames)
{
    mkrec::Plan plan;
    plan.version = 512;
    for (int c = 0; c < nChannels; ++c)
        plan.channels.push_back(mkrec::MakeChannel(c, w, h, fps, nKeyInterval));
    plan.segments = {{1715677200, nSeconds}};
    const mkrec::Recording rec = mkrec::BuildRecording(plan);
    const std::string path = folder + "/bench.vok";
    std::string err;
    if (nExpectedFrames > 0 && rec.frames.size() != nExpectedFrames)
        err = "the plan gives " + std::to_string(rec.frames.size()) + " frames";
    if (!err.empty() || !mkrec::WriteRecording(rec, path, &err)) {
        std::fprintf(stderr, "cannot make the recording: %s\n", err.c_str());
        std::exit(1);
    }
    return path;
}

// Writes rec as the file pairs of split (mkrec::SplitRecording) in the new folder folder: NAME-1.vok,
// NAME-2.vok, ... ; returns their paths in order. Ends the program with a message when one cannot be
// written.
inline std::vector<std::string> WriteSplitRecording(const std::string& folder, const mkrec::Recording& rec,
                                                    const mkrec::SplitPlan& split, const std::string& name = "split")
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::vector<std::string> paths;
    const std::vector<mkrec::Recording> parts = mkrec::SplitRecording(rec, split);
    for (size_t k = 0; k < parts.size(); ++k) {
        paths.push_back(folder + "/" + name + "-" + std::to_string(k + 1) + ".vok");
        std::string err;
        if (!mkrec::WriteRecording(parts[k], paths.back(), &err)) {
            std::fprintf(stderr, "cannot write %s: %s\n", paths.back().c_str(), err.c_str());
            std::exit(1);
        }
    }
    return paths;
}
