// Video files through libavformat, libavcodec and libswscale. Frames arrive
// as palette indices; they are turned into RGB, converted to limited-range
// BT.709 yuv420p (and tagged so, so that every player shows the same colours)
// and encoded at a constant quality. The whole screen is fine texture in
// motion, and yuv420p's half-size colour planes alone already cost it (about
// 37 dB of PSNR at 1600x1200, its colour averaged over each 2x2 square), so
// the quality is set high: libx264 at CRF 12, libvpx-vp9 at CRF 12 in its
// constant-quality mode, both about 36 dB. The MP4 gets its index at the
// front, so that it plays while it loads.
#include "video_file.h"

#include <cstdio>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "common/alloc.h"

struct VideoWriter {
    AVFormatContext *format = nullptr;
    AVCodecContext *encoder = nullptr;
    AVStream *stream = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    SwsContext *convert = nullptr;
    uint8_t *rgb = nullptr;     // width x height x 3, the frame before conversion
    int width = 0;
    int height = 0;
    int64_t next_pts = 0;
};

namespace {

enum : int { VIDEO_FRAME_RATE = 70, VIDEO_REASON_MAX = 256 };

struct VideoFiles {
    char reason[VIDEO_REASON_MAX] = {}; // the last failure's words, for *why
};

VideoFiles g_video;

const char *reason_for(int error, const char *what)
{
    char words[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, words, sizeof words);
    std::snprintf(g_video.reason, sizeof g_video.reason, "%s: %s", what, words);
    return g_video.reason;
}

// Hands every packet the encoder has ready to the muxer: 0, or an error.
int drain_packets(VideoWriter *video)
{
    for (;;) {
        int status = avcodec_receive_packet(video->encoder, video->packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return 0;
        if (status < 0)
            return status;
        av_packet_rescale_ts(video->packet, video->encoder->time_base, video->stream->time_base);
        video->packet->stream_index = video->stream->index;
        status = av_interleaved_write_frame(video->format, video->packet);
        av_packet_unref(video->packet);
        if (status < 0)
            return status;
    }
}

void release(VideoWriter *video)
{
    sws_freeContext(video->convert);
    av_frame_free(&video->frame);
    av_packet_free(&video->packet);
    avcodec_free_context(&video->encoder);
    if (video->format) {
        avio_closep(&video->format->pb);
        avformat_free_context(video->format);
    }
    mem_free(video->rgb);
    mem_free(video);
}

// The encoder for kind at the writer's size, opened: 0, or -1 with *why set.
int open_encoder(VideoWriter *video, VideoKind kind, int frame_step, const char **why)
{
    const char *name = kind == VIDEO_MP4 ? "libx264" : "libvpx-vp9";
    const AVCodec *codec = avcodec_find_encoder_by_name(name);
    if (!codec) {
        std::snprintf(g_video.reason, sizeof g_video.reason, "no %s encoder (%s) in FFmpeg",
                      kind == VIDEO_MP4 ? "H.264" : "VP9", name);
        *why = g_video.reason;
        return -1;
    }
    AVCodecContext *encoder = avcodec_alloc_context3(codec);
    video->encoder = encoder;
    if (!encoder) {
        *why = reason_for(AVERROR(ENOMEM), "encoder");
        return -1;
    }
    encoder->width = video->width;
    encoder->height = video->height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = AVRational{frame_step, VIDEO_FRAME_RATE};
    encoder->framerate = AVRational{VIDEO_FRAME_RATE, frame_step};
    encoder->sample_aspect_ratio = AVRational{1, 1};
    encoder->color_range = AVCOL_RANGE_MPEG;
    encoder->colorspace = AVCOL_SPC_BT709;
    encoder->color_primaries = AVCOL_PRI_BT709;
    encoder->color_trc = AVCOL_TRC_BT709;
    if (video->format->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *options = nullptr;
    if (kind == VIDEO_MP4) {
        av_dict_set(&options, "crf", "12", 0);
        av_dict_set(&options, "preset", "medium", 0);
    } else {
        // Constant quality needs the bit rate at 0; cpu-used 4 with row
        // threading keeps 1600x1200 at several frames a second.
        encoder->bit_rate = 0;
        // At most 8 threads: here 15 made it three times slower than 8.
        encoder->thread_count = av_cpu_count() < 8 ? av_cpu_count() : 8;
        av_dict_set(&options, "crf", "12", 0);
        av_dict_set(&options, "deadline", "good", 0);
        av_dict_set(&options, "cpu-used", "4", 0);
        av_dict_set(&options, "row-mt", "1", 0);
    }
    const int status = avcodec_open2(encoder, codec, &options);
    av_dict_free(&options);
    if (status < 0) {
        *why = reason_for(status, name);
        return -1;
    }
    return 0;
}

} // namespace

VideoWriter *video_writer_open(const char *path, VideoKind kind, int width, int height,
                               int frame_step, const char **why)
{
    av_log_set_level(AV_LOG_QUIET); // failures are reported as the recorder's own lines
    void *block = mem_alloc(sizeof(VideoWriter));
    if (!block) {
        *why = reason_for(AVERROR(ENOMEM), "video");
        return nullptr;
    }
    VideoWriter *video = new (block) VideoWriter{};
    video->width = width;
    video->height = height;
    const char *format_name = kind == VIDEO_MP4 ? "mp4" : "webm";
    int status = avformat_alloc_output_context2(&video->format, nullptr, format_name, nullptr);
    if (status < 0 || !video->format) {
        *why = reason_for(status < 0 ? status : AVERROR(ENOMEM), format_name);
        release(video);
        return nullptr;
    }
    if (open_encoder(video, kind, frame_step, why) != 0) {
        release(video);
        return nullptr;
    }
    video->stream = avformat_new_stream(video->format, nullptr);
    video->frame = av_frame_alloc();
    video->packet = av_packet_alloc();
    video->rgb = static_cast<uint8_t *>(mem_alloc(static_cast<size_t>(width) * height * 3));
    video->convert = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height,
                                    AV_PIX_FMT_YUV420P,
                                    SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr,
                                    nullptr, nullptr);
    if (!video->stream || !video->frame || !video->packet || !video->rgb || !video->convert) {
        *why = reason_for(AVERROR(ENOMEM), "video");
        release(video);
        return nullptr;
    }
    // Full-range RGB in, limited-range BT.709 out, as the stream is tagged.
    const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(video->convert, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);

    video->frame->format = AV_PIX_FMT_YUV420P;
    video->frame->width = width;
    video->frame->height = height;
    status = av_frame_get_buffer(video->frame, 0);
    if (status >= 0)
        status = avcodec_parameters_from_context(video->stream->codecpar, video->encoder);
    if (status < 0) {
        *why = reason_for(status, "video");
        release(video);
        return nullptr;
    }
    video->stream->time_base = video->encoder->time_base;
    video->stream->avg_frame_rate = video->encoder->framerate;
    video->stream->sample_aspect_ratio = video->encoder->sample_aspect_ratio;

    // "file:" keeps the name a local file: no protocol of FFmpeg's is ever
    // taken from what the user typed.
    char url[4200];
    std::snprintf(url, sizeof url, "file:%s", path);
    // The muxer reads its own url back when it moves the MP4's index.
    video->format->url = av_strdup(url);
    status = video->format->url ? avio_open(&video->format->pb, url, AVIO_FLAG_WRITE)
                                : AVERROR(ENOMEM);
    AVDictionary *options = nullptr;
    if (kind == VIDEO_MP4)
        av_dict_set(&options, "movflags", "+faststart", 0);
    if (status >= 0)
        status = avformat_write_header(video->format, &options);
    av_dict_free(&options);
    if (status < 0) {
        *why = reason_for(status, format_name);
        release(video);
        return nullptr;
    }
    return video;
}

int video_writer_frame(VideoWriter *video, const uint8_t *indices, const uint8_t *palette_rgb8,
                       const char **why)
{
    const long pixels = static_cast<long>(video->width) * video->height;
    for (long k = 0; k < pixels; ++k)
        std::memcpy(video->rgb + 3 * k, palette_rgb8 + 3 * indices[k], 3);
    int status = av_frame_make_writable(video->frame);
    if (status < 0) {
        *why = reason_for(status, "video");
        return -1;
    }
    const uint8_t *planes[1] = {video->rgb};
    const int strides[1] = {3 * video->width};
    sws_scale(video->convert, planes, strides, 0, video->height, video->frame->data,
              video->frame->linesize);
    video->frame->pts = video->next_pts++;
    status = avcodec_send_frame(video->encoder, video->frame);
    if (status >= 0)
        status = drain_packets(video);
    if (status < 0) {
        *why = reason_for(status, "video");
        return -1;
    }
    return 0;
}

int video_writer_close(VideoWriter *video, int finish, const char **why)
{
    if (!video)
        return 0;
    int status = 0;
    if (finish) {
        status = avcodec_send_frame(video->encoder, nullptr);
        if (status >= 0)
            status = drain_packets(video);
        if (status >= 0)
            status = av_write_trailer(video->format);
        if (status >= 0 && video->format->pb->error < 0)
            status = video->format->pb->error;
    }
    if (video->format && video->format->pb) {
        const int closed = avio_closep(&video->format->pb);
        if (finish && status >= 0 && closed < 0)
            status = closed;
    }
    if (status < 0)
        *why = reason_for(status, "video");
    release(video);
    return status < 0 ? -1 : 0;
}
