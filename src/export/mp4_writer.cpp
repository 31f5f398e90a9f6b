#include "export/mp4_writer.h"

#include "export/av_failure.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
}

#include <cstdio>

const char kMp4Preset[] = "veryfast";

Mp4Writer::Mp4Writer() = default;

Mp4Writer::~Mp4Writer()
{
    Close();
}

void Mp4Writer::Fail(const char* pszWhat, int nAvError, bool bFileError)
{
    std::lock_guard<std::mutex> lock(m_errorLock);
    if (m_szError[0] == '\0' || (bFileError && !m_bFileError))
        FormatAvFailure(m_szError, sizeof m_szError, pszWhat, nAvError);
    m_bFileError = m_bFileError || bFileError;
}

const char* Mp4Writer::GetLastError() const
{
    std::lock_guard<std::mutex> lock(m_errorLock);
    return m_szError;
}

bool Mp4Writer::Open(const std::string& path)
{
    if (m_bOpen)
        Close();
    {
        std::lock_guard<std::mutex> lock(m_errorLock);
        m_szError[0] = '\0';
        m_bFileError = false;
    }
    m_bFailed = false;
    if (path.empty()) {
        Fail("no file name given", 0, false);
        return false;
    }
    AVFormatContext* file = nullptr;
    if (const int err = avformat_alloc_output_context2(&file, nullptr, "mp4", path.c_str()); err < 0 || !file) {
        Fail("cannot set up an MP4 file", err < 0 ? err : AVERROR(ENOMEM), false);
        return false;
    }
    if (const int err = avio_open(&file->pb, path.c_str(), AVIO_FLAG_WRITE); err < 0) {
        avformat_free_context(file);
        Fail("cannot create the file", err, true);
        return false;
    }
    m_pFile = file;
    m_bOpen = true;
    m_nPictures = 0;
    m_nEncoded = 0;
    m_nPacketsWritten = 0;
    return true;
}

bool Mp4Writer::CreateStream(const BITMAPINFOHEADER& picture, int nRate)
{
    if (!m_bOpen || m_bStream) {
        Fail(!m_bOpen ? "no file is open" : "the file has its video stream already", 0, false);
        return false;
    }
    const int w = picture.biWidth;
    const int h = picture.biHeight;
    if (w <= 0 || h <= 0 || (w & 1) || (h & 1) || w > 16384 || h > 16384) {
        char what[96];
        std::snprintf(what, sizeof what, "the picture size %d x %d is not even or not within 2..16384", w, h);
        Fail(what, 0, false);
        return false;
    }
    if (nRate < 1)
        nRate = 1;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        Fail("this FFmpeg has no libx264 encoder", 0, false);
        return false;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    m_pPacket = av_packet_alloc();
    if (!ctx || !m_pPacket) {
        avcodec_free_context(&ctx);
        av_packet_free(&m_pPacket);
        Fail("cannot set up the encoder", AVERROR(ENOMEM), false);
        return false;
    }
    ctx->width = w;
    ctx->height = h;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    // Times count in ticks of the recorder's clock; the nominal rate is one frame a tick.
    ctx->time_base = AVRational{1, nRate};
    ctx->framerate = AVRational{nRate, 1};
    ctx->gop_size = kMp4KeyInterval;
    // No B-frames: every picture is decoded in the order it is shown, so its decode time is its
    // presentation time. With x264's default B-frames, a day whose periods lie hours apart got decode
    // times that repeat and an edit list that starts after the first two pictures: FFmpeg presented
    // 1,078 of the 1,080 pictures of a demo channel's day.
    ctx->max_b_frames = 0;
    // One encoder thread: x264's output depends on its thread count, so a fixed count keeps exports
    // repeatable on every machine, and a `--channel all` export runs one encoder per core.
    ctx->thread_count = 1;
    // The decoded pictures are BT.601 with luma in 16..235 (as the player shows them).
    ctx->color_range = AVCOL_RANGE_MPEG;
    ctx->colorspace = AVCOL_SPC_SMPTE170M;
    if (m_pFile->oformat->flags & AVFMT_GLOBALHEADER)
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", kMp4Preset, 0);
    av_dict_set_int(&options, "crf", kMp4Crf, 0);
    const int opened = avcodec_open2(ctx, codec, &options);
    av_dict_free(&options);
    if (opened < 0) {
        avcodec_free_context(&ctx);
        av_packet_free(&m_pPacket);
        Fail("the encoder refuses the sequence", opened, false);
        return false;
    }
    m_pEncoder = ctx;

    AVStream* stream = avformat_new_stream(m_pFile, nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, ctx) < 0) {
        FreeStream();
        Fail("cannot add the video stream", AVERROR(ENOMEM), false);
        return false;
    }
    stream->time_base = ctx->time_base;
    AVDictionary* muxOptions = nullptr;
    av_dict_set(&muxOptions, "movflags", "+faststart", 0);
    // The chapters, in the stream's ticks: the muxer sets up their track with the header and writes
    // them with the index. The file context frees them.
    if (!m_chapters.empty() && !m_pFile->chapters) {
        m_pFile->chapters = static_cast<AVChapter**>(av_calloc(m_chapters.size(), sizeof(AVChapter*)));
        for (size_t i = 0; m_pFile->chapters && i < m_chapters.size(); ++i) {
            AVChapter* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
            if (!chapter)
                break;
            chapter->id = static_cast<int64_t>(i) + 1;
            chapter->time_base = ctx->time_base;
            chapter->start = m_chapters[i].nStart;
            chapter->end = std::max(m_chapters[i].nEnd, m_chapters[i].nStart);
            av_dict_set(&chapter->metadata, "title", m_chapters[i].title.c_str(), 0);
            m_pFile->chapters[i] = chapter;
            m_pFile->nb_chapters = static_cast<unsigned>(i) + 1;
        }
    }
    const int written = avformat_write_header(m_pFile, &muxOptions);
    av_dict_free(&muxOptions);
    if (written < 0) {
        FreeStream();
        Fail("cannot write the header", written, true);
        m_bFailed = true;
        return false;
    }
    m_pStream = stream;

    // The pictures that travel between the job and the encoder, allocated once per stream.
    for (int i = 0; i < kMp4QueueDepth; ++i) {
        AVFrame* frame = av_frame_alloc();
        if (frame) {
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = w;
            frame->height = h;
        }
        if (!frame || av_frame_get_buffer(frame, 0) < 0) {
            av_frame_free(&frame);
            FreeStream();
            Fail("cannot allocate the pictures", AVERROR(ENOMEM), false);
            return false;
        }
        m_frames.push_back(frame);
        m_free.push_back(frame);
    }
    m_nWidth = w;
    m_nHeight = h;
    m_bEnd = false;
    m_nLastTime = INT64_MIN;
    m_bStream = true;
    m_encoder = std::thread(&Mp4Writer::EncoderLoop, this);
    return true;
}

bool Mp4Writer::WritePicture(const uint8_t* pPicture, int64_t nTime)
{
    if (!m_bStream || !pPicture) {
        Fail(!m_bStream ? "no video stream to write to" : "no picture given", 0, false);
        return false;
    }
    if (nTime <= m_nLastTime) {
        char what[96];
        std::snprintf(what, sizeof what, "frame %d: its time %lld does not come after %lld", m_nPictures,
                      static_cast<long long>(nTime), static_cast<long long>(m_nLastTime));
        Fail(what, 0, false);
        return false;
    }
    AVFrame* frame = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return !m_free.empty() || m_bFailed.load(); });
        if (m_bFailed)
            return false;
        frame = m_free.back();
        m_free.pop_back();
    }
    // The encoder has let go of this picture (x264 copies what it is sent), unless a reference is
    // still held, in which case the frame gets a buffer of its own.
    if (const int err = av_frame_make_writable(frame); err < 0) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_free.push_back(frame);
        Fail("cannot allocate a picture", err, false);
        return false;
    }
    const int w = m_nWidth, h = m_nHeight;
    const size_t luma = static_cast<size_t>(w) * h;
    const uint8_t* planes[4] = {pPicture, pPicture + luma, pPicture + luma + luma / 4, nullptr};
    const int strides[4] = {w, w / 2, w / 2, 0};
    av_image_copy(frame->data, frame->linesize, planes, strides, AV_PIX_FMT_YUV420P, w, h);
    frame->pts = nTime;
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    m_nLastTime = nTime;
    m_nPictures += 1;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_queued.push_back(frame);
    }
    m_changed.notify_all();
    return true;
}

void Mp4Writer::EncoderLoop()
{
    for (;;) {
        AVFrame* frame = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_changed.wait(lock, [this] { return !m_queued.empty() || m_bEnd; });
            if (m_queued.empty())
                break;
            frame = m_queued.front();
            m_queued.pop_front();
        }
        if (!m_bFailed && !Encode(frame))
            m_bFailed = true;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_free.push_back(frame);
        }
        m_changed.notify_all();
    }
    // The encoder holds back pictures for its look-ahead and B-frames: draining writes them.
    if (!m_bFailed && !Encode(nullptr))
        m_bFailed = true;
}

bool Mp4Writer::Encode(AVFrame* pFrame)
{
    const int nFrame = m_nEncoded;
    if (pFrame)
        m_nEncoded += 1;
    if (const int err = avcodec_send_frame(m_pEncoder, pFrame); err < 0) {
        char what[48];
        std::snprintf(what, sizeof what, "cannot compress frame %d", nFrame);
        Fail(what, err, false);
        return false;
    }
    for (;;) {
        const int got = avcodec_receive_packet(m_pEncoder, m_pPacket);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return true;
        if (got < 0) {
            char what[48];
            std::snprintf(what, sizeof what, "cannot compress frame %d", nFrame);
            Fail(what, got, false);
            return false;
        }
        // Each frame lasts one tick unless a later one follows sooner; the muxer takes the last frame's
        // duration from here.
        if (m_pPacket->duration <= 0)
            m_pPacket->duration = 1;
        av_packet_rescale_ts(m_pPacket, m_pEncoder->time_base, m_pStream->time_base);
        m_pPacket->stream_index = m_pStream->index;
        const int result = av_write_frame(m_pFile, m_pPacket);
        av_packet_unref(m_pPacket);
        if (result < 0) {
            char what[48];
            std::snprintf(what, sizeof what, "cannot write frame %d", m_nPacketsWritten);
            Fail(what, result, true);
            return false;
        }
        m_nPacketsWritten += 1;
    }
}

void Mp4Writer::FreeStream()
{
    for (AVFrame*& frame : m_frames)
        av_frame_free(&frame);
    m_frames.clear();
    m_free.clear();
    m_queued.clear();
    av_packet_free(&m_pPacket);
    avcodec_free_context(&m_pEncoder);
    m_pStream = nullptr;
}

bool Mp4Writer::Close()
{
    if (!m_bOpen)
        return true;
    bool complete = !m_bFailed;
    if (m_bStream) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_bEnd = true;
        }
        m_changed.notify_all();
        m_encoder.join();
        complete = !m_bFailed;
        // The trailer writes the index and, with faststart, rewrites the file with it in front.
        if (const int err = av_write_trailer(m_pFile); err < 0) {
            Fail("cannot write the index", err, true);
            complete = false;
        }
    }
    FreeStream();
    if (const int err = avio_closep(&m_pFile->pb); err < 0) {
        Fail("cannot close the file", err, true);
        complete = false;
    }
    avformat_free_context(m_pFile);
    m_pFile = nullptr;
    m_bStream = false;
    m_bOpen = false;
    if (!complete)
        m_bFailed = true;
    return complete;
}
