// Reads an exported video file back with libavformat and libavcodec as a player would (any container:
// MP4 or AVI): the stream's codec and pixel format, every decoded picture with its presentation time,
// and the order of an MP4 file's top-level boxes. Also the picture the export should show for a frame
// of a recording, computed with the project's own decoder and caption stamping.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "support/avi_probe.h"
#include "codec/frame_decoder.h"
#include "output/caption.h"
#include "store/record_file.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

struct VideoProbe {
    bool opened = false;
    std::string codec;       // "h264", "msmpeg4v2"
    std::string pixelFormat; // "yuv420p"
    int width = 0;
    int height = 0;
    int packets = 0;
    std::vector<double> times;                  // presentation time of each decoded picture, seconds
    std::vector<std::vector<uint8_t>> pictures; // I420 without padding, in presentation order
};

inline VideoProbe ProbeVideo(const std::string& path)
{
    VideoProbe p;
    AVFormatContext* fmt = OpenMediaFile(path);
    if (!fmt)
        return p;
    const int video = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) {
        avformat_close_input(&fmt);
        return p;
    }
    p.opened = true;
    AVStream* st = fmt->streams[video];
    p.codec = avcodec_get_name(st->codecpar->codec_id);
    if (const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(st->codecpar->format)))
        p.pixelFormat = name;
    p.width = st->codecpar->width;
    p.height = st->codecpar->height;
    ReadVideoStream(
        fmt, video, [&](const AVPacket*) { ++p.packets; },
        [&](const AVFrame* frame) {
            p.times.push_back(static_cast<double>(frame->best_effort_timestamp) * av_q2d(st->time_base));
            p.pictures.push_back(FramePicture(frame));
        });
    avformat_close_input(&fmt);
    return p;
}

// The four-letter types of an MP4 file's top-level boxes, in file order.
inline std::vector<std::string> TopLevelBoxes(const std::string& path)
{
    std::vector<std::string> boxes;
    std::ifstream f(path, std::ios::binary);
    f.seekg(0, std::ios::end);
    const uint64_t size = static_cast<uint64_t>(f.tellg());
    uint64_t at = 0;
    while (at + 8 <= size) {
        unsigned char h[16];
        f.seekg(static_cast<std::streamoff>(at));
        f.read(reinterpret_cast<char*>(h), 8);
        uint64_t length = (uint64_t{h[0]} << 24) | (uint64_t{h[1]} << 16) | (uint64_t{h[2]} << 8) | h[3];
        if (length == 1) {  // a 64-bit size follows the type
            f.read(reinterpret_cast<char*>(h + 8), 8);
            length = 0;
            for (int i = 8; i < 16; ++i)
                length = (length << 8) | h[i];
        } else if (length == 0) {
            length = size - at;
        }
        boxes.emplace_back(reinterpret_cast<const char*>(h + 4), 4);
        if (length < 8)
            break;
        at += length;
    }
    return boxes;
}

// What the export shows for the nth frame of the channel counted from its first key frame: the frame
// decoder's picture, line-doubled when the shape asks for it, with the channel and the time burnt into
// the luma plane when captions is true.
inline std::vector<uint8_t> ExpectedPicture(const std::string& recording, int channel, int nth, bool captions = true)
{
    CRecordFile file;
    if (!file.Open(recording.c_str()))
        return {};
    CFrameDecoder decoder;
    FrameInfo info;
    const BYTE* payload = nullptr;
    bool started = false;
    int n = 0;
    BYTE* picture = nullptr;
    while ((payload = file.ReadNextFrame(1u << channel, info)) != nullptr) {
        started = started || info.bKeyFrame;
        if (!started)
            continue;
        if (!decoder.m_bReady || decoder.m_nWidth != info.nWidth || decoder.m_nHeight != info.nHeight)
            decoder.Init(info.nWidth, info.nHeight, 0);
        picture = decoder.Decode(payload, info.nLength, info.bKeyFrame, info.nBlocks);
        if (n++ == nth)
            break;
    }
    if (!picture)
        return {};
    const int w = info.nWidth, h = info.nHeight;
    const double ratio = static_cast<double>(w) / h;
    const int factor = ratio > 2.22 && ratio < 2.94 ? 2 : 1;
    std::vector<uint8_t> out;
    const int planeW[3] = {w, w / 2, w / 2};
    const int planeH[3] = {h, h / 2, h / 2};
    const BYTE* src = picture;
    for (int plane = 0; plane < 3; ++plane) {
        for (int y = 0; y < planeH[plane]; ++y, src += planeW[plane])
            for (int k = 0; k < factor; ++k)
                out.insert(out.end(), src, src + planeW[plane]);
    }
    if (captions)
        StampLumaCaptions(out.data(), w, w, h * factor, channel, info.tTime);
    return out;
}

inline std::string FileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
