// VideoOutput: what the conversion job writes its pictures to. The job decodes, line-doubles and
// captions a picture, then hands it over with its presentation time; the output compresses it and keeps
// it in a file. Two outputs implement it: AviOutput (the described "MP42" AVI through CAviWriter, frames
// one after another at a fixed rate) and Mp4Writer (H.264 in MP4, each frame at its recorded time).
//
// Threads: an output is used by one thread at a time. The owner opens it, the conversion thread creates
// the stream and writes the pictures, and the owner closes it after the thread has posted its result.
// Failures are return values; GetLastError says why. No exception leaves an output.
#pragma once

#include "platform/bitmap.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CAviWriter;

class VideoOutput {
public:
    virtual ~VideoOutput() = default;

    // Creates (or replaces) the file. An output that is still open is closed first.
    virtual bool Open(const std::string& path) = 0;
    // True: the output shows each picture at the time WritePicture gives (variable frame rate), and the
    // rate given to CreateStream is the number of ticks per second of that clock. False: pictures follow
    // one another at the stream's fixed rate, and the times given are not used.
    virtual bool KeepsPresentationTimes() const = 0;
    // Sets up the encoder and the one video stream for planar 4:2:0 pictures of the size in picture
    // (biWidth x biHeight, even) at nRate frames (or clock ticks) per second; below 1 counts as 1.
    virtual bool CreateStream(const BITMAPINFOHEADER& picture, int nRate) = 0;
    // A named span of the stream, in ticks of the clock CreateStream is given, from the stream's start.
    struct Chapter {
        int64_t nStart = 0;
        int64_t nEnd = 0;
        std::string title;
    };
    // Marks chapters in the file (players list them and jump to them); before CreateStream. Outputs that
    // keep no chapters (the AVI) pass them over.
    virtual void SetChapters(const std::vector<Chapter>&) {}
    virtual bool HasStream() const = 0;
    // Takes one picture (width * height * 3 / 2 bytes: Y, then U and V at half size) shown at nTime ticks
    // after the stream's start. False when it was not taken.
    virtual bool WritePicture(const uint8_t* pPicture, int64_t nTime) = 0;
    // True once the output cannot keep further pictures, so that the export ends as failed: the file
    // refused data (both outputs), or the H.264 encoder failed. (A frame the "MP42" compressor fails on
    // only leaves an empty frame position in the AVI.)
    virtual bool WriteFailed() const = 0;
    // Finishes the stream and completes the file; a file closed after an abort plays the pictures taken
    // so far. False when the file could not be completed. Closing a closed output does nothing.
    virtual bool Close() = 0;
    // Why a call failed since Open ("cannot write frame 12: No space left on device"); "" when nothing
    // has. Close keeps it.
    virtual const char* GetLastError() const = 0;
};

// The described AVI export as a VideoOutput: CAviWriter with the "MP42" compressor at a fixed rate.
// Wraps a writer the caller owns (the Convert dialog's m_writer) or, made without one, owns its own.
class AviOutput final : public VideoOutput {
public:
    AviOutput();
    explicit AviOutput(CAviWriter& writer);
    ~AviOutput() override;

    bool Open(const std::string& path) override;
    bool KeepsPresentationTimes() const override { return false; }
    bool CreateStream(const BITMAPINFOHEADER& picture, int nRate) override;
    bool HasStream() const override;
    bool WritePicture(const uint8_t* pPicture, int64_t nTime) override;
    bool WriteFailed() const override;
    bool Close() override;
    const char* GetLastError() const override;

    CAviWriter& Writer() { return *m_pWriter; }

private:
    std::unique_ptr<CAviWriter> m_pOwned;
    CAviWriter* m_pWriter;
};
