// Mp4Writer: an MP4 file with one H.264 video stream (libavcodec's libx264 encoder, planar 4:2:0,
// libavformat's mp4 muxer) that keeps each picture at its own presentation time, so that an export
// runs on the recorder's clock (variable frame rate). The index ('moov') is moved to the front of the
// file when it is closed, so that browsers and phones start playing before the whole file has arrived.
//
// The output is repeatable: the same pictures at the same times give the same bytes. The encoder runs
// with one thread and fixed settings (kMp4Preset, kMp4Crf, kMp4KeyInterval), and nothing in the file
// depends on the wall clock or the machine.
//
// Threads: the owner calls Open and Close; the conversion thread calls CreateStream, WritePicture,
// HasStream and WriteFailed (one thread at a time). Between CreateStream and Close the encoder and the
// muxer run on a thread of the writer's own, fed through a queue of kMp4QueueDepth pictures, so that
// the job decodes the next picture while this one is compressed (1,000 key frames of 62 KB at 704 x 576:
// 2.9 to 3.4 s with it, 3.7 to 4.0 s without); Close (and the destructor) joins it.
// An encoder or file failure on that thread shows at the next WritePicture, WriteFailed or Close.
// Failures are return values; GetLastError says why. No exception leaves the writer.
#pragma once

#include "export/video_output.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

// x264's "veryfast" preset: at 704 x 576 on one thread about 450 frames per second here, and on the
// synthetic test scenes the smallest files of the presets from "ultrafast" to "medium" at the same
// constant quality (1.23 MB for 2,000 frames against 1.26 to 4.5 MB).
extern const char kMp4Preset[];
// Constant quality 20: the burnt-in captions stay sharp (about 50 dB against the captioned pictures of
// the test scenes).
constexpr int kMp4Crf = 20;
// At most 100 frames from one key frame to the next, as in the AVI export: a seek decodes at most that.
constexpr int kMp4KeyInterval = 100;
// Pictures queued for the encoder's thread.
constexpr int kMp4QueueDepth = 3;

class Mp4Writer final : public VideoOutput {
public:
    Mp4Writer();
    ~Mp4Writer() override;
    Mp4Writer(const Mp4Writer&) = delete;
    Mp4Writer& operator=(const Mp4Writer&) = delete;

    bool Open(const std::string& path) override;
    bool KeepsPresentationTimes() const override { return true; }
    // nRate is the number of clock ticks per second: WritePicture's times count in 1 / nRate seconds.
    bool CreateStream(const BITMAPINFOHEADER& picture, int nRate) override;
    // Written as the MP4's chapter track (a text track players list chapters from).
    void SetChapters(const std::vector<Chapter>& chapters) override { m_chapters = chapters; }
    bool HasStream() const override { return m_bStream; }
    // Queues the picture for the encoder (it is copied; the caller may reuse its buffer at once). The
    // times must increase from picture to picture; a time that does not is refused.
    bool WritePicture(const uint8_t* pPicture, int64_t nTime) override;
    bool WriteFailed() const override { return m_bFailed.load(); }
    // Encodes what is queued, drains the encoder, writes the index and moves it to the front.
    bool Close() override;
    const char* GetLastError() const override;

private:
    void EncoderLoop();
    // Sends a picture (null: the end of the stream) to the encoder and writes every packet it hands
    // out. Runs on the encoder's thread.
    bool Encode(AVFrame* pFrame);
    // Records a failure, as CAviWriter does: the first is kept, except that the file refusing data
    // replaces an earlier failure of another kind. Any thread.
    void Fail(const char* pszWhat, int nAvError, bool bFileError);
    void FreeStream();

    AVFormatContext* m_pFile = nullptr;
    AVStream* m_pStream = nullptr;
    AVCodecContext* m_pEncoder = nullptr;
    AVPacket* m_pPacket = nullptr;  // used on the encoder's thread only
    std::vector<Chapter> m_chapters;
    bool m_bOpen = false;
    bool m_bStream = false;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int64_t m_nLastTime = 0;
    int m_nPictures = 0;       // pictures taken (the job's thread)
    int m_nEncoded = 0;        // pictures sent to the encoder (the encoder's thread)
    int m_nPacketsWritten = 0; // compressed frames in the file, in decoding order (the encoder's thread)

    // The queue between the job's thread and the encoder's thread, guarded by m_lock.
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<AVFrame*> m_free;     // pictures ready to be filled
    std::deque<AVFrame*> m_queued;    // filled, waiting for the encoder, oldest first
    std::vector<AVFrame*> m_frames;   // all of them, for freeing
    bool m_bEnd = false;              // no further picture comes
    std::thread m_encoder;

    std::atomic<bool> m_bFailed{false};
    bool m_bFileError = false;        // guarded by m_errorLock
    mutable std::mutex m_errorLock;
    char m_szError[256] = "";
};
