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

inline AviProbe ProbeAvi(const std::string& path)
{
    AviProbe p;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return p;
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        avformat_close_input(&fmt);
        return p;
    }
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

    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* dec = codec ? avcodec_alloc_context3(codec) : nullptr;
    bool decoderOpen = dec && avcodec_parameters_to_context(dec, st->codecpar) >= 0 && avcodec_open2(dec, codec, nullptr) >= 0;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto take = [&]() {
        while (decoderOpen && avcodec_receive_frame(dec, frame) >= 0) {
            if (p.decoded++ == 0) {
                const int w = frame->width, h = frame->height;
                for (int plane = 0; plane < 3; ++plane) {
                    const int pw = plane ? w / 2 : w, ph = plane ? h / 2 : h;
                    for (int y = 0; y < ph; ++y)
                        p.firstPicture.insert(p.firstPicture.end(), frame->data[plane] + y * frame->linesize[plane],
                                              frame->data[plane] + y * frame->linesize[plane] + pw);
                }
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        // Empty chunks stand for frames that were left out; they carry no picture.
        if (pkt->stream_index == video && pkt->size > 0) {
            p.keys.push_back((pkt->flags & AV_PKT_FLAG_KEY) != 0);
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
