// Reads an AVI file back with libavformat and libavcodec, as a player would: the stream's codec, tag,
// size and rate, every packet's key flag, and the first decoded picture.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "export/avi_writer.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

// The export turns FFmpeg's own log down to errors when it starts; the tests do the same, so the
// encoder's remarks on clipped coefficients stay out of the test output.
inline const bool kFfmpegLogQuiet = (AVIFileInit(), true);

struct AviProbe {
    bool opened = false;
    int videoStreams = 0;
    int otherStreams = 0;
    std::string codec;
    uint32_t codecTag = 0;
    std::string title;
    int width = 0;
    int height = 0;
    AVRational frameRate{0, 1};
    std::vector<bool> keys;           // one per coded frame, in order
    int decoded = 0;                  // frames the decoder returned
    std::vector<uint8_t> firstPicture;  // I420, width x height, no padding

    int Frames() const { return static_cast<int>(keys.size()); }
    std::vector<int> KeyIndexes() const
    {
        std::vector<int> v;
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i])
                v.push_back(static_cast<int>(i));
        return v;
    }
};

// The file opened and its streams' parameters read; null when either fails. The caller closes it
// with avformat_close_input.
inline AVFormatContext* OpenMediaFile(const std::string& path)
{
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return nullptr;
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        avformat_close_input(&fmt);
        return nullptr;
    }
    return fmt;
}

// A decoded picture as I420 without padding (width x height, then the two half-size chroma planes).
inline std::vector<uint8_t> FramePicture(const AVFrame* frame)
{
    std::vector<uint8_t> picture;
    const int w = frame->width, h = frame->height;
    for (int plane = 0; plane < 3; ++plane) {
        const int pw = plane ? w / 2 : w, ph = plane ? h / 2 : h;
        for (int y = 0; y < ph; ++y)
            picture.insert(picture.end(), frame->data[plane] + y * frame->linesize[plane],
                           frame->data[plane] + y * frame->linesize[plane] + pw);
    }
    return picture;
}

// Reads every packet of stream `video` of fmt: onPacket(const AVPacket*) for each one that is not empty
// (an empty chunk stands for a frame that was left out and carries no picture), and onFrame(const
// AVFrame*) for each picture its decoder returns, the delayed ones at the end included. Without a
// decoder for the stream only the packets are seen. fmt stays open.
template <typename OnPacket, typename OnFrame>
void ReadVideoStream(AVFormatContext* fmt, int video, OnPacket onPacket, OnFrame onFrame)
{
    const AVStream* st = fmt->streams[video];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* dec = codec ? avcodec_alloc_context3(codec) : nullptr;
    const bool decoderOpen =
        dec && avcodec_parameters_to_context(dec, st->codecpar) >= 0 && avcodec_open2(dec, codec, nullptr) >= 0;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto take = [&]() {
        while (avcodec_receive_frame(dec, frame) >= 0) {
            onFrame(frame);
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == video && pkt->size > 0) {
            onPacket(pkt);
            if (decoderOpen && avcodec_send_packet(dec, pkt) >= 0)
                take();
        }
        av_packet_unref(pkt);
    }
    if (decoderOpen && avcodec_send_packet(dec, nullptr) >= 0)
        take();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
}

inline AviProbe ProbeAvi(const std::string& path)
{
    AviProbe p;
    AVFormatContext* fmt = OpenMediaFile(path);
    if (!fmt)
        return p;
    p.opened = true;
    int video = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            ++p.videoStreams;
            if (video < 0)
                video = static_cast<int>(i);
        } else {
            ++p.otherStreams;
        }
    }
    if (video < 0) {
        avformat_close_input(&fmt);
        return p;
    }
    AVStream* st = fmt->streams[video];
    p.codec = avcodec_get_name(st->codecpar->codec_id);
    p.codecTag = st->codecpar->codec_tag;
    p.width = st->codecpar->width;
    p.height = st->codecpar->height;
    p.frameRate = st->avg_frame_rate;
    if (const AVDictionaryEntry* e = av_dict_get(st->metadata, "title", nullptr, 0))
        p.title = e->value;

    ReadVideoStream(
        fmt, video, [&](const AVPacket* pkt) { p.keys.push_back((pkt->flags & AV_PKT_FLAG_KEY) != 0); },
        [&](const AVFrame* frame) {
            if (p.decoded++ == 0)
                p.firstPicture = FramePicture(frame);
        });
    avformat_close_input(&fmt);
    return p;
}

// Peak signal-to-noise ratio of b against a (equal sizes), in dB; 99 for identical pictures.
inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 0.0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    if (sum == 0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}
