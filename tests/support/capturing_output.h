// A VideoOutput for the export tests that keeps every picture the conversion job hands it (I420, as the
// stream was created) without writing a file: the pictures exactly as the job made them, before any
// lossy encoder.
#pragma once

#include "export/video_output.h"

#include <cstdint>
#include <string>
#include <vector>

class CapturingOutput final : public VideoOutput {
public:
    bool Open(const std::string&) override { return true; }
    bool KeepsPresentationTimes() const override { return false; }
    bool CreateStream(const BITMAPINFOHEADER& picture, int) override
    {
        width = picture.biWidth;
        height = picture.biHeight;
        return true;
    }
    bool HasStream() const override { return width > 0; }
    bool WritePicture(const uint8_t* p, int64_t) override
    {
        pictures.emplace_back(p, p + static_cast<size_t>(width) * height * 3 / 2);
        return true;
    }
    bool WriteFailed() const override { return false; }
    bool Close() override { return true; }
    const char* GetLastError() const override { return ""; }

    int width = 0;
    int height = 0;
    std::vector<std::vector<uint8_t>> pictures;
};
