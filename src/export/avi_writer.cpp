#include "export/avi_writer.h"

#include "export/av_failure.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>

const char kAviStreamName[] = "quorvin.org video";

namespace {

// The key rate handed to the encoder when only the first frame is forced: libavcodec's MPEG-4 family
// encoders cut longer key-frame intervals down to this one.
constexpr int kLongestGop = 600;


}  // namespace

void AVIFileInit()
{
    av_log_set_level(AV_LOG_ERROR);
}

void AVIFileExit() {}

// One quantiser step per 1000 of quality from 10000 (quantiser 3) down to 5000 (quantiser 8), then
// evenly on to 31 at quality 0. The export's quality 9000 gives 4. Quantiser 2 is left out: msmpeg4v2
// codes levels of -127..127 only, and at 2 the hard edges of the burnt-in captions (255 strokes beside
// 63 outlines on any background) overflow that range in many blocks and come out smeared, worse than at
// 3. At 4 caption glyphs and picture detail stay clean (on the demo scenes 49.9 dB against the
// uncompressed pictures, 1 dB below 3 for 10 % fewer bytes).
int QuantiserForQuality(LONG nQuality)
{
    const LONG quality = std::clamp<LONG>(nQuality, 0, 10000);
    if (quality >= 5000)
        return 3 + static_cast<int>((10000 - quality + 500) / 1000);
    return 8 + static_cast<int>(((5000 - quality) * 23 + 2500) / 5000);
}

// ---------------------------------------------------------------------------------------------------
// CVideoCompressor

CVideoCompressor::CVideoCompressor() = default;

CVideoCompressor::~CVideoCompressor()
{
    Finish();
    std::lock_guard<std::mutex> lock(m_lock);
    av_frame_free(&m_pFrame);
    av_packet_free(&m_pPacked);
    m_hCompressor = nullptr;
}

void CVideoCompressor::Fail(const char* pszWhat, int nAvError)
{
    FormatAvFailure(m_szError, sizeof m_szError, pszWhat, nAvError);
}

BOOL CVideoCompressor::OpenCompressor(FOURCC fccHandler, const BITMAPINFOHEADER* pIn)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!pIn || m_hCompressor) {
        Fail(!pIn ? "no input format given" : "the compressor is open already");
        return FALSE;
    }

    // The handler code names the encoder as AVI files name their codec.
    const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
    const AVCodecID id = av_codec_get_id(tags, fccHandler);
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id);
    if (!codec) {
        char what[64];
        const auto ch = [fccHandler](int i) {
            const char c = static_cast<char>((fccHandler >> (8 * i)) & 0xFF);
            return c >= 0x20 && c < 0x7F ? c : '?';
        };
        std::snprintf(what, sizeof what, "no encoder for the handler code \"%c%c%c%c\"", ch(0), ch(1), ch(2), ch(3));
        Fail(what);
        return FALSE;
    }

    // Only planar 4:2:0 input of a size the planes divide evenly, and only for encoders that take it.
    const bool planar420 = pIn->biCompression == kFourccI420 || pIn->biCompression == kFourccIYUV;
    if (pIn->biSize < sizeof(BITMAPINFOHEADER) || !planar420 || pIn->biBitCount != 12) {
        Fail("the input is not planar 4:2:0 (\"I420\" or \"IYUV\", 12 bits)");
        return FALSE;
    }
    if (pIn->biWidth <= 0 || pIn->biHeight <= 0 || (pIn->biWidth & 1) || (pIn->biHeight & 1) ||
        pIn->biWidth > 16384 || pIn->biHeight > 16384) {
        char what[96];
        std::snprintf(what, sizeof what, "the picture size %d x %d is not even or not within 2..16384",
                      static_cast<int>(pIn->biWidth), static_cast<int>(pIn->biHeight));
        Fail(what);
        return FALSE;
    }
    bool takesYuv420 = false;
    for (const AVPixelFormat* p = codec->pix_fmts; p && *p != AV_PIX_FMT_NONE; ++p)
        takesYuv420 = takesYuv420 || *p == AV_PIX_FMT_YUV420P;
    if (!takesYuv420) {
        Fail("the encoder does not take planar 4:2:0 pictures");
        return FALSE;
    }

    // The header alone is kept: a planar format has no colour table.
    m_pInFormat.assign(reinterpret_cast<const BYTE*>(pIn), reinterpret_cast<const BYTE*>(pIn) + sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER* in = reinterpret_cast<BITMAPINFOHEADER*>(m_pInFormat.data());
    in->biSize = sizeof(BITMAPINFOHEADER);
    in->biClrUsed = 0;
    in->biSizeImage = static_cast<DWORD>(in->biWidth) * static_cast<DWORD>(in->biHeight) * 3 / 2;

    // The compressed format: the picture size under the handler code, as an AVI stream describes it.
    BITMAPINFOHEADER out = {};
    out.biSize = sizeof(BITMAPINFOHEADER);
    out.biWidth = in->biWidth;
    out.biHeight = in->biHeight;
    out.biPlanes = 1;
    out.biBitCount = 24;
    out.biCompression = fccHandler;
    out.biSizeImage = static_cast<DWORD>(out.biWidth) * static_cast<DWORD>(out.biHeight) * 3;
    m_pOutFormat.assign(reinterpret_cast<const BYTE*>(&out), reinterpret_cast<const BYTE*>(&out) + sizeof out);
    m_cbOutFormat = static_cast<LONG>(m_pOutFormat.size());

    // The encoders of this family predict from their own reconstructed pictures and take a quantiser.
    m_dwCaps = VIDCF_QUALITY | VIDCF_TEMPORAL | VIDCF_FASTTEMPORALC;

    // The picture handed to the encoder and the packet it fills, allocated once per sequence.
    m_pFrame = av_frame_alloc();
    m_pPacked = av_packet_alloc();
    if (!m_pFrame || !m_pPacked) {
        av_frame_free(&m_pFrame);
        av_packet_free(&m_pPacked);
        Fail("cannot allocate the picture", AVERROR(ENOMEM));
        return FALSE;
    }
    m_pFrame->format = AV_PIX_FMT_YUV420P;
    m_pFrame->width = in->biWidth;
    m_pFrame->height = in->biHeight;
    if (const int err = av_frame_get_buffer(m_pFrame, 0); err < 0) {
        av_frame_free(&m_pFrame);
        av_packet_free(&m_pPacked);
        Fail("cannot allocate the picture", err);
        return FALSE;
    }

    m_hCompressor = codec;
    m_nFrameBudget = 0;
    return TRUE;
}

BOOL CVideoCompressor::GetOutputFormat(BITMAPINFOHEADER* pOut, LONG* pcb)
{
    if (m_pOutFormat.empty() || !pcb)
        return FALSE;
    if (!pOut || *pcb < m_cbOutFormat) {
        *pcb = m_cbOutFormat;
        return FALSE;
    }
    std::memcpy(pOut, m_pOutFormat.data(), m_pOutFormat.size());
    return TRUE;
}

void CVideoCompressor::SetParameters(LONG nQuality, LONG nDataRate, LONG nMicrosecondsPerFrame, LONG nKeyInterval)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // A frame budget only for compressors that can compress to a size; this one cannot.
    if (nDataRate != 0 && (m_dwCaps & VIDCF_CRUNCH))
        m_nFrameBudget = static_cast<LONG>(static_cast<int64_t>(nDataRate) * nMicrosecondsPerFrame / 1000000);
    else
        m_nFrameBudget = 0;
    m_nKeyInterval = nKeyInterval;
    if (!m_hCompressor)
        return;
    m_nQuality = (m_dwCaps & VIDCF_QUALITY) ? nQuality : 0;
    // What ICM_COMPRESS_FRAMES_INFO told the compressor: the frame duration and the key rate; Start
    // hands them to the encoder.
    m_nMicrosecondsPerFrame = nMicrosecondsPerFrame;
}

BOOL CVideoCompressor::Start()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_hCompressor || m_bRunning) {
        Fail(!m_hCompressor ? "no compressor is open" : "the sequence has started already");
        return FALSE;
    }
    const BITMAPINFOHEADER* in = reinterpret_cast<const BITMAPINFOHEADER*>(m_pInFormat.data());

    AVCodecContext* ctx = avcodec_alloc_context3(m_hCompressor);
    if (!ctx) {
        Fail("cannot set up the encoder", AVERROR(ENOMEM));
        return FALSE;
    }
    ctx->width = in->biWidth;
    ctx->height = in->biHeight;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->codec_tag = reinterpret_cast<const BITMAPINFOHEADER*>(m_pOutFormat.data())->biCompression;
    int num = 1, den = 25;
    if (m_nMicrosecondsPerFrame > 0)
        av_reduce(&num, &den, m_nMicrosecondsPerFrame, 1000000, INT32_MAX);
    ctx->time_base = AVRational{num, den};
    ctx->framerate = AVRational{den, num};
    // The encoder's own key-frame rhythm follows the key rate; any key frame it makes restarts its
    // count as it restarts ours, so with no scene cut its key frames fall on the forced ones.
    ctx->gop_size = m_nKeyInterval > 0 ? std::min<LONG>(m_nKeyInterval, kLongestGop) : kLongestGop;
    ctx->max_b_frames = 0;
    ctx->thread_count = 1;
    // A fixed quantiser: the flag and global_quality set it up, and every frame carries it again
    // (CompressFrame), or the encoder falls back to its finest quantiser.
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = FF_QP2LAMBDA * QuantiserForQuality(m_nQuality);
    if (const int err = avcodec_open2(ctx, m_hCompressor, nullptr); err < 0) {
        avcodec_free_context(&ctx);
        Fail("the encoder refuses the sequence", err);
        return FALSE;
    }
    m_pContext = ctx;
    m_bRunning = TRUE;
    m_nFrameIndex = 0;
    m_nKeyCountdown = 1;
    return TRUE;
}

void CVideoCompressor::Finish()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_bRunning)
        return;
    // An encoder without delay has handed out every packet already; draining ends the sequence and
    // frees what it still holds.
    if (avcodec_send_frame(m_pContext, nullptr) >= 0) {
        while (avcodec_receive_packet(m_pContext, m_pPacked) >= 0)
            av_packet_unref(m_pPacked);
    }
    av_packet_unref(m_pPacked);
    avcodec_free_context(&m_pContext);
    m_bRunning = FALSE;
}

const BYTE* CVideoCompressor::CompressFrame(const void* pBits, BYTE* pbKey, LONG* pcbSize)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_bRunning || !pBits) {
        Fail(!m_bRunning ? "the sequence has not started" : "no picture given");
        return nullptr;
    }
    const LONG nFrame = m_nFrameIndex;
    const auto FailFrame = [this, nFrame](int nAvError) {
        char what[48];
        std::snprintf(what, sizeof what, "cannot compress frame %d", static_cast<int>(nFrame));
        Fail(what, nAvError);
    };

    // Key decision: frame 0 always, then every m_nKeyInterval frames.
    bool forced;
    if (m_nKeyInterval == 0) {
        forced = m_nFrameIndex == 0;
    } else {
        forced = --m_nKeyCountdown == 0;
        if (forced)
            m_nKeyCountdown = m_nKeyInterval;
    }

    // The picture goes to the encoder in its own frame buffer; the encoder may still hold the previous
    // one, and then gets a fresh buffer.
    av_packet_unref(m_pPacked);
    if (const int err = av_frame_make_writable(m_pFrame); err < 0) {
        FailFrame(err);
        return nullptr;
    }
    const int w = m_pFrame->width;
    const int h = m_pFrame->height;
    const BYTE* src = static_cast<const BYTE*>(pBits);
    const uint8_t* planes[4] = {src, src + static_cast<size_t>(w) * h,
                                src + static_cast<size_t>(w) * h + static_cast<size_t>(w / 2) * (h / 2), nullptr};
    const int strides[4] = {w, w / 2, w / 2, 0};
    av_image_copy(m_pFrame->data, m_pFrame->linesize, planes, strides, AV_PIX_FMT_YUV420P, w, h);
    m_pFrame->pts = m_nFrameIndex;
    m_pFrame->pict_type = forced ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    m_pFrame->quality = m_pContext->global_quality;

    const int sent = avcodec_send_frame(m_pContext, m_pFrame);
    const int received = sent < 0 ? sent : avcodec_receive_packet(m_pContext, m_pPacked);
    m_nFrameIndex += 1;
    if (received < 0 || m_pPacked->size <= 0) {
        av_packet_unref(m_pPacked);
        // An encoder without delay hands out a packet for every picture: none is a failure too.
        FailFrame(received < 0 ? received : AVERROR(EAGAIN));
        return nullptr;
    }
    if (pcbSize)
        *pcbSize = m_pPacked->size;
    const bool key = (m_pPacked->flags & AV_PKT_FLAG_KEY) != 0;
    if (pbKey)
        *pbKey = key ? 1 : 0;
    // A key frame chosen by the encoder restarts the count as a forced one does.
    if (key)
        m_nKeyCountdown = m_nKeyInterval;
    return m_pPacked->data;
}

// ---------------------------------------------------------------------------------------------------
// CAviWriter

CAviWriter::CAviWriter() = default;

CAviWriter::~CAviWriter()
{
    Close();
}

void CAviWriter::Fail(const char* pszWhat, int nAvError, bool bFileError)
{
    if (m_szError[0] == '\0' || (bFileError && !m_bWriteError))
        FormatAvFailure(m_szError, sizeof m_szError, pszWhat, nAvError);
    if (bFileError)
        m_bWriteError = TRUE;
}

BOOL CAviWriter::Open(const char* pszPath)
{
    if (m_bOpen)
        Close();
    m_szError[0] = '\0';
    if (!pszPath || !*pszPath) {
        Fail("no file name given");
        return FALSE;
    }
    AVFormatContext* file = nullptr;
    if (const int err = avformat_alloc_output_context2(&file, nullptr, "avi", pszPath); err < 0 || !file) {
        Fail("cannot set up an AVI file", err < 0 ? err : AVERROR(ENOMEM));
        return FALSE;
    }
    // Creates the file or truncates an existing one.
    if (const int err = avio_open(&file->pb, pszPath, AVIO_FLAG_WRITE); err < 0) {
        avformat_free_context(file);
        Fail("cannot create the file", err);
        return FALSE;
    }
    // Every frame goes to the file as it is written, so that a full disk shows at the frame it happens
    // rather than only when the file is closed.
    file->flush_packets = 1;
    m_pFile = file;
    m_nNextFrame = 0;
    m_bWriteError = FALSE;
    m_bOpen = TRUE;
    return TRUE;
}

void CAviWriter::DestroyCompressor()
{
    if (m_pCompressor)
        m_pCompressor->Finish();
    m_pCompressor.reset();
}

BOOL CAviWriter::CreateVideoStream(FOURCC fccHandler, const BITMAPINFOHEADER* pIn, int nFrameRate)
{
    if (!m_bOpen || m_bStream) {
        Fail(!m_bOpen ? "no file is open" : "the file has its video stream already");
        return FALSE;
    }
    // A channel whose frame-rate estimate is 0 still gets a valid stream; nothing divides by 0.
    if (nFrameRate < 1)
        nFrameRate = 1;

    m_pCompressor = std::make_unique<CVideoCompressor>();
    if (!m_pCompressor->OpenCompressor(fccHandler, pIn)) {
        char what[224];
        std::snprintf(what, sizeof what, "the compressor refuses the picture format: %s",
                      m_pCompressor->GetLastError());
        Fail(what);
        m_pCompressor.reset();
        return FALSE;
    }
    LONG cb = 0;
    m_pCompressor->GetOutputFormat(nullptr, &cb);
    if (cb < static_cast<LONG>(sizeof(BITMAPINFOHEADER))) {
        Fail("the compressor gives no output format");
        m_pCompressor.reset();
        return FALSE;
    }
    m_pFormat.assign(static_cast<size_t>(cb), 0);
    BITMAPINFOHEADER* format = reinterpret_cast<BITMAPINFOHEADER*>(m_pFormat.data());
    m_pCompressor->GetOutputFormat(format, &cb);

    m_info = AviStreamInfo();
    m_info.fccType = kFourccVids;
    m_info.fccHandler = fccHandler;
    m_info.dwScale = 10000;
    m_info.dwRate = static_cast<DWORD>(nFrameRate) * 10000;
    m_info.dwQuality = 10000;
    m_info.rcFrame.right = format->biWidth;
    m_info.rcFrame.bottom = format->biHeight;
    std::snprintf(m_info.szName, sizeof m_info.szName, "%s", kAviStreamName);
    m_nFrameRate = nFrameRate;

    // The encoder is started before the stream goes into the file, so that a stream is only written for
    // a sequence the encoder accepted.
    m_pCompressor->SetParameters(9000, 64000, 1000000 / nFrameRate, 100);
    if (!m_pCompressor->Start()) {
        char what[224];
        std::snprintf(what, sizeof what, "cannot start the compressor: %s", m_pCompressor->GetLastError());
        Fail(what);
        DestroyCompressor();
        m_pFormat.clear();
        return FALSE;
    }
    // The Windows program ignored a failure here and then reported a finished export without a picture
    // in it; here the caller learns that the stream does not exist.
    if (!CreateStreamInFile()) {
        DestroyCompressor();
        m_pFormat.clear();
        return FALSE;
    }
    m_bStream = TRUE;
    return TRUE;
}

BOOL CAviWriter::CreateStreamInFile()
{
    const BITMAPINFOHEADER* format = reinterpret_cast<const BITMAPINFOHEADER*>(m_pFormat.data());
    const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
    const AVCodecID id = av_codec_get_id(tags, m_info.fccHandler);

    AVStream* stream = avformat_new_stream(m_pFile, nullptr);
    if (!stream) {
        Fail("cannot add the video stream", AVERROR(ENOMEM));
        return FALSE;
    }
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = id;
    stream->codecpar->codec_tag = format->biCompression;
    stream->codecpar->width = format->biWidth;
    stream->codecpar->height = format->biHeight;
    stream->codecpar->format = AV_PIX_FMT_YUV420P;
    // dwScale / dwRate; the muxer stores the reduced fraction, the same rate.
    stream->time_base = AVRational{static_cast<int>(m_info.dwScale), static_cast<int>(m_info.dwRate)};
    stream->avg_frame_rate = AVRational{m_nFrameRate, 1};
    stream->r_frame_rate = stream->avg_frame_rate;
    av_dict_set(&stream->metadata, "title", m_info.szName, 0);
    m_pPacket = av_packet_alloc();
    if (!m_pPacket) {
        Fail("cannot add the video stream", AVERROR(ENOMEM));
        return FALSE;
    }

    if (const int err = avformat_write_header(m_pFile, nullptr); err < 0) {
        Fail("cannot write the header", err, true);
        return FALSE;
    }
    m_pStream = stream;
    return TRUE;
}

BOOL CAviWriter::WriteFrame(const void* pBits)
{
    BYTE bKey = 0;
    LONG cb = 0;
    const BYTE* data = m_pCompressor ? m_pCompressor->CompressFrame(pBits, &bKey, &cb) : nullptr;
    if (!data)
        Fail(m_pCompressor ? m_pCompressor->GetLastError() : "no video stream to write to");
    BOOL bWritten = FALSE;
    if (data && m_bStream && !m_bWriteError) {
        // The muxer takes the bytes as they are (no copy); frame numbers become times in the stream's
        // time base, and a position left out by a failed frame becomes an empty chunk.
        av_packet_unref(m_pPacket);
        m_pPacket->data = const_cast<BYTE*>(data);
        m_pPacket->size = cb;
        m_pPacket->stream_index = m_pStream->index;
        m_pPacket->pts = av_rescale_q(m_nNextFrame, AVRational{1, m_nFrameRate}, m_pStream->time_base);
        m_pPacket->dts = m_pPacket->pts;
        m_pPacket->duration = av_rescale_q(1, AVRational{1, m_nFrameRate}, m_pStream->time_base);
        m_pPacket->flags = bKey ? AV_PKT_FLAG_KEY : 0;
        const int result = av_write_frame(m_pFile, m_pPacket);
        m_pPacket->data = nullptr;
        m_pPacket->size = 0;
        if (result < 0) {
            char what[48];
            std::snprintf(what, sizeof what, "cannot write frame %d", static_cast<int>(m_nNextFrame));
            Fail(what, result, true);
        } else {
            bWritten = TRUE;
        }
    }
    m_nNextFrame += 1;
    return bWritten;
}

BOOL CAviWriter::Close()
{
    if (!m_bOpen)
        return TRUE;
    BOOL bComplete = !m_bWriteError;
    DestroyCompressor();
    if (m_bStream) {
        // The trailer writes the index and the frame counts into the headers.
        if (const int err = av_write_trailer(m_pFile); err < 0) {
            Fail("cannot write the trailer", err, true);
            bComplete = FALSE;
        }
    }
    av_packet_free(&m_pPacket);
    m_pFormat.clear();
    if (const int err = avio_closep(&m_pFile->pb); err < 0) {
        Fail("cannot close the file", err, true);
        bComplete = FALSE;
    }
    avformat_free_context(m_pFile);
    m_pFile = nullptr;
    m_pStream = nullptr;
    m_bStream = FALSE;
    m_bOpen = FALSE;
    m_nNextFrame = 0;
    m_nFrameRate = 0;
    if (!bComplete)
        m_bWriteError = TRUE;
    return bComplete;
}
