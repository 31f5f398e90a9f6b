// One recorder's backup written as several file pairs (mkrec::SplitRecording) for the tests that read
// them as one recording: FOLDER/STEM-1.vok, FOLDER/STEM-2.vok, ... (the folder made when missing).
#pragma once

#include "generator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

// The data files' paths, in the order of the parts; a part that cannot be written fails the test.
inline std::vector<std::string> WriteSplitBackup(const std::string& folder, const mkrec::Recording& whole,
                                                 const mkrec::SplitPlan& split, const std::string& stem = "cam")
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::vector<std::string> paths;
    const std::vector<mkrec::Recording> parts = mkrec::SplitRecording(whole, split);
    for (size_t k = 0; k < parts.size(); ++k) {
        paths.push_back(folder + "/" + stem + "-" + std::to_string(k + 1) + ".vok");
        std::string err;
        EXPECT_TRUE(mkrec::WriteRecording(parts[k], paths.back(), &err)) << err;
    }
    return paths;
}
