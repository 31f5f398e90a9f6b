/*
 * Counts the pictures a decoder produces from a file's best video stream, reading packets with
 * libavformat and decoding them with libavcodec. Every failure goes through Fail, which fills the
 * optional reason. The Closer releases the input, decoder, packet and frame on any return, so
 * later steps only need to set its members. After the last packet the decoder is drained with a
 * null packet, so that the pictures it still holds are counted too.
 */
#include "verify/picture_count.h"

#include "export/av_failure.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// Always returns false, so that callers can return its result directly.
bool Fail(std::string* pWhy, const char* pszWhat, int nAvError)
{
    char text[256];
    FormatAvFailure(text, sizeof text, pszWhat, nAvError);
    if (pWhy)
        *pWhy = text;
    return false;
}

// Takes every picture the decoder has ready; false on a decoding error.
bool Receive(AVCodecContext* decoder, AVFrame* frame, int& nPictures, int& nError)
{
    for (;;) {
        const int r = avcodec_receive_frame(decoder, frame);
        // EAGAIN means the decoder wants more input, and EOF that it has been drained; both end
        // this round without an error.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r < 0) {
            nError = r;
            return false;
        }
        ++nPictures;
        // Unreferenced so that the same frame can be reused for the next picture.
        av_frame_unref(frame);
    }
}

}  // namespace

bool CountPresentedPictures(const std::string& path, int& nPictures, std::string* pWhy)
{
    nPictures = 0;
    AVFormatContext* file = nullptr;
    int r = avformat_open_input(&file, path.c_str(), nullptr, nullptr);
    if (r < 0)
        return Fail(pWhy, "cannot open it as a video file", r);
    // Holds file by reference, so closing the input also clears the caller's pointer. Each libav
    // free call used here accepts a null member.
    struct Closer {
        AVFormatContext*& file;
        AVCodecContext* decoder = nullptr;
        AVPacket* packet = nullptr;
        AVFrame* frame = nullptr;
        ~Closer()
        {
            av_frame_free(&frame);
            av_packet_free(&packet);
            avcodec_free_context(&decoder);
            avformat_close_input(&file);
        }
    } closer{file};
    if ((r = avformat_find_stream_info(file, nullptr)) < 0)
        return Fail(pWhy, "cannot read its streams", r);
    const AVCodec* codec = nullptr;
    const int video = av_find_best_stream(file, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (video < 0 || !codec)
        return Fail(pWhy, "it has no video stream that can be decoded", video < 0 ? video : 0);
    closer.decoder = avcodec_alloc_context3(codec);
    closer.packet = av_packet_alloc();
    closer.frame = av_frame_alloc();
    if (!closer.decoder || !closer.packet || !closer.frame)
        return Fail(pWhy, "cannot set up the decoder", AVERROR(ENOMEM));
    if ((r = avcodec_parameters_to_context(closer.decoder, file->streams[video]->codecpar)) < 0 ||
        (r = avcodec_open2(closer.decoder, codec, nullptr)) < 0)
        return Fail(pWhy, "cannot set up the decoder", r);

    int nError = 0;
    while ((r = av_read_frame(file, closer.packet)) >= 0) {
        // Packets of other streams are read and released without being decoded.
        if (closer.packet->stream_index == video) {
            const int sent = avcodec_send_packet(closer.decoder, closer.packet);
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                av_packet_unref(closer.packet);
                return Fail(pWhy, "a picture does not decode", sent);
            }
        }
        av_packet_unref(closer.packet);
        if (!Receive(closer.decoder, closer.frame, nPictures, nError))
            return Fail(pWhy, "a picture does not decode", nError);
    }
    // The read loop ends on any negative value; only end of file means the whole file was read.
    if (r != AVERROR_EOF)
        return Fail(pWhy, "cannot read it to its end", r);
    avcodec_send_packet(closer.decoder, nullptr);  // drain the pictures the decoder still holds
    if (!Receive(closer.decoder, closer.frame, nPictures, nError))
        return Fail(pWhy, "a picture does not decode", nError);
    return true;
}
