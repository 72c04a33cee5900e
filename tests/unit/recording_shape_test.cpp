// What the recorder makes to be shared: runs that loop without a jump, every
// K-th frame, frames enlarged with the right pixel shape, and videos, decoded
// back with FFmpeg's libraries and compared with the recorded frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "common/screen.h"
#include "driver/driver.h"
#include "machine/pc.h"
#include "recorder/capture.h"
#include "recorder/frame_loop.h"
#include "recorder/frame_scale.h"
#include "texture/colour_table.h"
#include "texture/texture.h"
#include "tunnel/renderer.h"
#include "tunnel/tunnel_mapping.h"
#include "support/demo_run.h"
#include "support/files.h"
#include "support/pictures.h"

namespace {

// Made-up frame n: every pixel different from its neighbours, so a block
// taken from the wrong pixel shows.
std::vector<uint8_t> made_up_frame(int n)
{
    std::vector<uint8_t> indices(SCREEN_PIXELS);
    for (int k = 0; k < SCREEN_PIXELS; ++k)
        indices[k] = static_cast<uint8_t>(k * 7 + (k / SCREEN_WIDTH) * 3 + n * 13);
    return indices;
}

std::vector<uint8_t> made_up_palette()
{
    std::vector<uint8_t> palette(768);
    for (int i = 0; i < 768; ++i)
        palette[i] = static_cast<uint8_t>(i * 3);
    return palette;
}

// Runs the capture display over made-up frames 0..count-1 the way the
// adapter shows them (the cleared memory first); close's result.
int record_made_up(const CaptureSettings &settings, int count)
{
    capture_configure(&settings);
    if (display_capture.open(0) != 0)
        return -2;
    display_capture.set_mode(0x13);
    std::vector<uint8_t> cleared(SCREEN_PIXELS, 0), palette = made_up_palette();
    display_capture.refresh(cleared.data(), palette.data());
    for (int n = 0; n < count && !display_capture.key_waiting(); ++n) {
        std::vector<uint8_t> frame = made_up_frame(n);
        display_capture.refresh(frame.data(), palette.data());
    }
    return display_capture.close();
}

// Whether picture (width x height) shows frame with each pixel of the frame
// as a block of block_w x block_h pixels, every one of them the same.
::testing::AssertionResult shows_in_blocks(const std::vector<uint8_t> &picture, int width,
                                           int height, const std::vector<uint8_t> &frame,
                                           int block_w, int block_h)
{
    if (width != SCREEN_WIDTH * block_w || height != SCREEN_HEIGHT * block_h)
        return ::testing::AssertionFailure() << "size " << width << "x" << height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t want = frame[(y / block_h) * SCREEN_WIDTH + x / block_w];
            if (picture[size_t(y) * width + x] != want)
                return ::testing::AssertionFailure()
                       << "pixel " << x << "," << y << " is " << int(picture[size_t(y) * width + x])
                       << ", its block's frame pixel " << int(want);
        }
    return ::testing::AssertionSuccess();
}

TEST(FrameLoop, PictureRepeatsEvery2048TimeUnitsAndMovesInEighths)
{
    // The rule the loop lengths rest on, checked on the renderer itself.
    tunnel_mapping_release();
    ASSERT_EQ(precalc_tunnel_mapping(), 0);
    std::vector<uint8_t> pixels(64 * 64);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    Texture texture{64, 64, pixels.data(), nullptr};
    static Framebuffer frame;
    tunnel_bind(&frame, &texture, 32);
    auto picture = [&](uint32_t t) {
        tunnel_render_frame(t);
        return std::vector<uint8_t>(frame.pixel, frame.pixel + SCREEN_PIXELS);
    };
    for (uint32_t t : {0u, 2013u, 33u * 1000u, 4294967280u}) {
        SCOPED_TRACE(t);
        const std::vector<uint8_t> here = picture(t);
        EXPECT_TRUE(here == picture(t + 2048u));
        EXPECT_TRUE(here == picture(t + 2048u * 1000u));
        EXPECT_TRUE(here == picture((t & ~7u) + 7u));
        EXPECT_FALSE(here == picture(t + 8u));
        EXPECT_FALSE(here == picture(t + 1024u));
    }
    tunnel_bind(nullptr, nullptr, 0);
    tunnel_mapping_release();
}

TEST(FrameLoop, ShortestSeamlessRunForEachStep)
{
    // step: frames; the last frame's time, and how the return to frame 0
    // (at 2048 * turns) moves the depth and angle offsets, matching a step
    // between two recorded frames.
    const struct {
        int step, frames;
    } cases[] = {
        {1, 62},   // t = 2013, return 35: (5, 1), as from t = 31 to 64
        {2, 31},   // t = 1980, return 68: (9, 2), as from t = 62 to 128
        {4, 31},   // t = 3960, return 136 to 4096: (17, 3), as from t = 60 to 192
        {8, 256},  // 264 moves the depth by 33 exactly: only the whole period returns so
        {64, 32},  // 2112 = 2048 + 64: every step moves (8, 1), one period in 32
        {62, 1},   // 2046: each step nearly a whole period, the picture stands
        {3, 269},  // no shorter run returns by (12 or 13, 1 or 2)
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step);
        EXPECT_EQ(frame_loop_length(c.step), c.frames);
    }
    EXPECT_EQ(frame_loop_length(0), -1);
    EXPECT_EQ(frame_loop_length(FRAME_LOOP_STEP_MAX + 1), -1);
    for (int step = 1; step <= FRAME_LOOP_STEP_MAX; ++step) {
        // Never longer than the frames take to come back to frame 0's time.
        const int frames = frame_loop_length(step);
        ASSERT_GE(frames, 1) << step;
        ASSERT_LE(frames, 2048) << step;
    }
}

TEST(FrameScale, ParsesFactorsAndTheSquareForm)
{
    const struct {
        const char *text;
        int ok, factor, width, height, video_width, video_height;
    } cases[] = {
        {"1", 1, 1, 320, 200, 320, 240},     {"2", 1, 2, 640, 400, 640, 480},
        {"5", 1, 5, 1600, 1000, 1600, 1200}, {"12", 1, 12, 3840, 2400, 3840, 2880},
        {"4:3", 1, 0, 1600, 1200, 1600, 1200}, {"0", 0, 0, 0, 0, 0, 0},
        {"13", 0, 0, 0, 0, 0, 0},            {"16:9", 0, 0, 0, 0, 0, 0},
        {"4:3x", 0, 0, 0, 0, 0, 0},          {"", 0, 0, 0, 0, 0, 0},
        {"-2", 0, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        FrameScale scale;
        scale.factor = 7;
        ASSERT_EQ(frame_scale_parse(c.text, &scale), c.ok ? 0 : -1);
        if (!c.ok) {
            EXPECT_EQ(scale.factor, 7);
            continue;
        }
        EXPECT_EQ(scale.factor, c.factor);
        EXPECT_EQ(frame_scale_is_square(&scale), c.factor == 0);
        int width = 0, height = 0;
        frame_scale_picture_size(&scale, &width, &height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        frame_scale_video_size(&scale, &width, &height);
        EXPECT_EQ(width, c.video_width);
        EXPECT_EQ(height, c.video_height);
        EXPECT_EQ(width * 3, height * 4);
    }
}

TEST(FrameScale, ScaledFramesAreBlocksOfTheUnscaledWithTheirPixelShape)
{
    const struct {
        const char *scale; // null: not given
        int block_w, block_h, square;
    } cases[] = {
        {nullptr, 1, 1, 0},
        {"3", 3, 3, 0},
        {"4:3", 5, 6, 1},
    };
    const std::vector<uint8_t> palette = made_up_palette();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scale ? c.scale : "none");
        TempDir dir;
        const std::string gif = dir.path + "/m.gif", png = dir.path + "/p%d.png",
                          ppm = dir.path + "/q%d.ppm";
        for (const std::string &output : {gif, png, ppm}) {
            CaptureSettings settings;
            settings.output = output.c_str();
            settings.frames = 2;
            if (c.scale) {
                ASSERT_EQ(frame_scale_parse(c.scale, &settings.scale), 0);
                settings.scale_given = 1;
            }
            ASSERT_EQ(record_made_up(settings, 2), 0) << output;
        }
        GifMovie movie;
        ASSERT_EQ(read_gif(gif, &movie), 0);
        // The GIF's aspect byte: the VGA's 5:6 pixels as (38 + 15) / 64, or
        // none for square pixels.
        EXPECT_EQ(movie.aspect, c.square ? 0 : 38);
        ASSERT_EQ(movie.frames.size(), 2u);
        for (int n = 0; n < 2; ++n) {
            SCOPED_TRACE(n);
            const std::vector<uint8_t> frame = made_up_frame(n);
            EXPECT_TRUE(shows_in_blocks(movie.frames[n].indices, movie.width, movie.height, frame,
                                        c.block_w, c.block_h));
            Picture picture;
            ASSERT_EQ(read_png(dir.path + "/p" + std::to_string(n) + ".png", &picture), 0);
            EXPECT_TRUE(shows_in_blocks(picture.indices, picture.width, picture.height, frame,
                                        c.block_w, c.block_h));
            EXPECT_TRUE(picture.palette == palette);
            EXPECT_EQ(picture.phys_x, c.square ? 1u : 6u);
            EXPECT_EQ(picture.phys_y, c.square ? 1u : 5u);
            Picture rgb;
            ASSERT_EQ(read_ppm(dir.path + "/q" + std::to_string(n) + ".ppm", &rgb), 0);
            ASSERT_EQ(rgb.width, picture.width);
            ASSERT_EQ(rgb.height, picture.height);
            for (size_t k = 0; k < picture.indices.size(); ++k)
                ASSERT_EQ(std::memcmp(&rgb.rgb[3 * k], &palette[3 * picture.indices[k]], 3), 0)
                    << k;
        }
    }
}

TEST(FrameScale, UnevenVideoRowsTakeTheRowUnderThem)
{
    // 320x240: every fifth row of the frame is shown twice, nothing blends.
    std::vector<uint8_t> frame = made_up_frame(0), out(320 * 240);
    frame_enlarge(frame.data(), 320, 240, out.data());
    for (int y = 0; y < 240; ++y)
        ASSERT_EQ(std::memcmp(&out[size_t(y) * 320], &frame[size_t(y * 5 / 6) * 320], 320), 0)
            << y;
}

// The demo recorded end to end in a child process with these settings (the
// file size limited to fsize_limit bytes when not 0); its exit status.
int record_in_child(CaptureSettings settings, long fsize_limit = 0)
{
    const std::string texture = std::string(TUNNEL_SOURCE_DIR) + "/data/wall2.ppm";
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        if (fsize_limit) {
            signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG
            struct rlimit limit = {rlim_t(fsize_limit), rlim_t(fsize_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        capture_configure(&settings);
        _exit(demo_run_fresh(&display_capture, "tunnel-record", texture));
    }
    int wait_status = 0;
    if (pid < 0 || waitpid(pid, &wait_status, 0) != pid || !WIFEXITED(wait_status))
        return -1;
    return WEXITSTATUS(wait_status);
}

CaptureSettings settings_for(const std::string &output, int frames, int step)
{
    CaptureSettings settings;
    settings.output = output.c_str();
    settings.frames = frames;
    settings.step = step;
    return settings;
}

TEST(FrameStep, EveryKthFrameExactlyAsPresented)
{
    TempDir dir;
    const std::string all = dir.path + "/a%d.ppm", third = dir.path + "/t%d.ppm";
    ASSERT_EQ(record_in_child(settings_for(all, 10, 1)), 0);
    ASSERT_EQ(record_in_child(settings_for(third, 4, 3)), 0);
    EXPECT_EQ(dir.names().size(), 14u);
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        Picture every, kth;
        ASSERT_EQ(read_ppm(dir.path + "/a" + std::to_string(3 * n) + ".ppm", &every), 0);
        ASSERT_EQ(read_ppm(dir.path + "/t" + std::to_string(n) + ".ppm", &kth), 0);
        EXPECT_TRUE(every.rgb == kth.rgb);
    }
}

// A decoded video: its stream's facts and its frames as RGB.
struct Video {
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0, height = 0;
    AVPixelFormat pixel_format = AV_PIX_FMT_NONE;
    AVRational sample_aspect = {0, 1}, frame_rate = {0, 1};
    std::vector<std::vector<uint8_t>> frames;
};

int decode_video(const std::string &path, Video *video)
{
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return -1;
    int status = avformat_find_stream_info(format, nullptr) < 0 ? -1 : 0;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        avformat_close_input(&format);
        return -1;
    }
    const AVStream *stream = format->streams[index];
    const AVCodecParameters *parameters = stream->codecpar;
    video->codec = parameters->codec_id;
    video->width = parameters->width;
    video->height = parameters->height;
    video->pixel_format = static_cast<AVPixelFormat>(parameters->format);
    video->sample_aspect = av_guess_sample_aspect_ratio(format, const_cast<AVStream *>(stream),
                                                        nullptr);
    video->frame_rate = stream->avg_frame_rate;
    const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
    AVCodecContext *decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, parameters);
    if (avcodec_open2(decoder, codec, nullptr) < 0)
        status = -1;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // Back to full-range RGB through the same BT.709 that the stream is tagged with.
    SwsContext *convert = sws_getContext(video->width, video->height, AV_PIX_FMT_YUV420P,
                                         video->width, video->height, AV_PIX_FMT_RGB24,
                                         SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                         nullptr, nullptr, nullptr);
    const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(convert, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
    auto take_frames = [&]() {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            std::vector<uint8_t> rgb(size_t(video->width) * size_t(video->height) * 3);
            uint8_t *planes[1] = {rgb.data()};
            int strides[1] = {3 * video->width};
            sws_scale(convert, frame->data, frame->linesize, 0, video->height, planes, strides);
            video->frames.push_back(std::move(rgb));
            av_frame_unref(frame);
        }
    };
    while (status == 0 && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(decoder, packet) < 0)
            status = -1;
        av_packet_unref(packet);
        take_frames();
    }
    avcodec_send_packet(decoder, nullptr);
    take_frames();
    sws_freeContext(convert);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return status;
}

// The 320x200 RGB frame enlarged to width x height, each output pixel taking
// the frame's pixel under it.
std::vector<uint8_t> enlarged(const Picture &frame, int width, int height)
{
    std::vector<uint8_t> out(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::memcpy(&out[(size_t(y) * width + x) * 3],
                        &frame.rgb[(size_t(y * 200 / height) * 320 + x * 320 / width) * 3], 3);
    return out;
}

double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The picture through yuv420p and back without any encoder: what the pixel
// format itself keeps of it.
std::vector<uint8_t> through_yuv420(const std::vector<uint8_t> &rgb, int width, int height)
{
    const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
    SwsContext *down = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height,
                                      AV_PIX_FMT_YUV420P,
                                      SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr,
                                      nullptr, nullptr);
    SwsContext *up = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height,
                                    AV_PIX_FMT_RGB24,
                                    SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                    nullptr, nullptr);
    sws_setColorspaceDetails(down, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    sws_setColorspaceDetails(up, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
    AVFrame *yuv = av_frame_alloc();
    yuv->format = AV_PIX_FMT_YUV420P;
    yuv->width = width;
    yuv->height = height;
    std::vector<uint8_t> back(rgb.size());
    if (av_frame_get_buffer(yuv, 0) == 0) {
        const uint8_t *in[1] = {rgb.data()};
        uint8_t *out[1] = {back.data()};
        const int strides[1] = {3 * width};
        sws_scale(down, in, strides, 0, height, yuv->data, yuv->linesize);
        sws_scale(up, yuv->data, yuv->linesize, 0, height, out, strides);
    }
    av_frame_free(&yuv);
    sws_freeContext(down);
    sws_freeContext(up);
    return back;
}

TEST(Video, DecodesToTheRecordedFramesAt4To3)
{
    const struct {
        const char *name, *scale;
        AVCodecID codec;
        int step, frames, width, height;
    } cases[] = {
        {"/v.mp4", nullptr, AV_CODEC_ID_H264, 2, 6, 1600, 1200},
        {"/v.webm", nullptr, AV_CODEC_ID_VP9, 1, 6, 1600, 1200},
        {"/small.webm", "1", AV_CODEC_ID_VP9, 2, 4, 320, 240},
        {"/half.mp4", "2", AV_CODEC_ID_H264, 1, 4, 640, 480},
    };
    TempDir dir;
    const std::string frames = dir.path + "/f%d.ppm";
    ASSERT_EQ(record_in_child(settings_for(frames, 11, 1)), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = dir.path + c.name;
        CaptureSettings settings = settings_for(output, c.frames, c.step);
        if (c.scale) {
            ASSERT_EQ(frame_scale_parse(c.scale, &settings.scale), 0);
            settings.scale_given = 1;
        }
        ASSERT_EQ(record_in_child(settings), 0);
        Video video;
        ASSERT_EQ(decode_video(output, &video), 0);
        EXPECT_EQ(video.codec, c.codec);
        EXPECT_EQ(video.pixel_format, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(video.width, c.width);
        EXPECT_EQ(video.height, c.height);
        // Square pixels (or none said, which means square), 4:3 on screen.
        const AVRational sar = video.sample_aspect.num ? video.sample_aspect : AVRational{1, 1};
        EXPECT_EQ(int64_t(video.width) * sar.num * 3, int64_t(video.height) * sar.den * 4);
        EXPECT_EQ(av_cmp_q(sar, AVRational{1, 1}), 0);
        EXPECT_EQ(av_cmp_q(video.frame_rate, AVRational{70, c.step}), 0)
            << video.frame_rate.num << "/" << video.frame_rate.den;
        ASSERT_EQ(video.frames.size(), size_t(c.frames));
        for (int n = 0; n < c.frames; ++n) {
            SCOPED_TRACE(n);
            Picture frame;
            ASSERT_EQ(read_ppm(dir.path + "/f" + std::to_string(n * c.step) + ".ppm", &frame), 0);
            const std::vector<uint8_t> expected = enlarged(frame, c.width, c.height);
            const double db = psnr(video.frames[n], expected);
            // At 1600x1200 at least 35 dB against the frames themselves.
            // Smaller sizes have one- and two-pixel colour detail that
            // yuv420p's half-size colour planes cannot hold (29 dB at
            // 320x240 before any encoding), so there what the encoder
            // itself loses is held to 35 dB: against the frames as yuv420p
            // alone shows them.
            const double codec_db = psnr(video.frames[n], through_yuv420(expected, c.width,
                                                                         c.height));
            if (c.width == 1600) {
                EXPECT_GE(db, 35.0);
            }
            EXPECT_GE(codec_db, 35.0);
            std::printf("%s frame %d: %.1f dB, %.1f dB against yuv420p alone\n", c.name, n, db,
                        codec_db);
        }
    }
}

TEST(Video, FullDiskLeavesNothingBehind)
{
    // The file size limit makes a write fail part way (EFBIG, as a full disk
    // gives ENOSPC): no video and no temporary may stay.
    for (const char *name : {"/v.mp4", "/v.webm"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string output = dir.path + name;
        testing::internal::CaptureStderr();
        const int status = record_in_child(settings_for(output, 20, 1), 200000);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 91);
        EXPECT_EQ(err.rfind("tunnel-record: cannot write " + output + ": ", 0), 0u) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
        EXPECT_EQ(dir.names(), std::vector<std::string>{});
    }
}

} // namespace
