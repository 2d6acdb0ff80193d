// FFmpeg's libraries used directly: probe, poster frame and the re-encode.

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>
#include <QtGui/QImage>
#include <QtGui/QTransform>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "packages/video_tools/ffmpeg_native.h"
#include "packages/video_tools/video_records.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace vantery::video_tools {

namespace {

// One failed library call: ends the work with its code and a plain message.
struct FfFailure {
    // Short fixed key such as "no_video" or "canceled"; failed() hands it on unchanged, so callers
    // can branch on it while the message holds the readable text.
    QString code;
    QString message;
};

// The buffer starts zeroed and av_strerror ends its text within the given size, so the conversion
// reads a terminated string for unknown codes too.
QString ffError(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromUtf8(text);
}

// Negative results are the library's error codes; zero and positive ones pass through, so a call
// can be wrapped in place. A missing file gives "the video cannot be opened: No such file or
// directory". Thrown failures must be caught inside the public function that started the work.
int check(int result, const char *code, const char *what) {
    if (result < 0) throw FfFailure{QString::fromLatin1(code), QString::fromLatin1(what) + QStringLiteral(": ") + ffError(result)};
    return result;
}

// Counterpart of check() for calls that report failure with a null pointer. There is no error
// number to translate, so the message stands alone.
template <class T>
T *need(T *value, const char *code, const char *what) {
    if (!value) throw FfFailure{QString::fromLatin1(code), QString::fromLatin1(what)};
    return value;
}

// Only local files in video containers are read: a playlist or concatenation list posing as a
// video must not make the demuxer open other files or addresses.
constexpr const char *kFormatWhitelist = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,h264,hevc,mpegts";

// Owns the opened demuxer plus the indexes of the chosen streams. Once built, `video` is a valid
// index, while a negative `audio` means the file has no usable sound.
struct Input {
    AVFormatContext *format = nullptr;
    int video = -1;
    int audio = -1;
    ~Input() { avformat_close_input(&format); }

    explicit Input(const QString &path, const char *failCode) {
        AVDictionary *options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
        // The explicit "file:" prefix settles the protocol, so a colon inside the path is not
        // taken for a protocol name. It also has to agree with the whitelist set above.
        const QByteArray name = QFile::encodeName(QStringLiteral("file:") + path);
        const int opened = avformat_open_input(&format, name.constData(), nullptr, &options);
        // The open call leaves the options it did not use in the dictionary, so it is freed before
        // check() can throw.
        av_dict_free(&options);
        check(opened, failCode, "the video cannot be opened");
        check(avformat_find_stream_info(format, nullptr), failCode, "the video's streams cannot be read");
        video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video < 0) throw FfFailure{QStringLiteral("no_video"), QStringLiteral("no video stream")};
        // Passing the video index makes the search prefer sound from the same programme. No result
        // is not an error here; compression then writes a silent file.
        audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
    }
    AVStream *videoStream() const { return format->streams[video]; }
};

// Prefers the stream's own length, counted in its time base: 450000 ticks of 1/90000 s give 5000
// ms. The container's length is in microseconds, hence the plain division by 1000. Nothing is
// returned when neither is positive, and callers must handle that.
std::optional<qint64> durationMsOf(const Input &input) {
    const AVStream *stream = input.videoStream();
    if (stream->duration > 0) return av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
    if (input.format->duration > 0) return input.format->duration / 1000;
    return std::nullopt;
}

// Clockwise degrees a player turns the picture by.
int rotationOf(const AVStream *stream) {
    size_t size = 0;
    const uint8_t *matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // A display matrix is nine 32-bit values, 36 bytes; a shorter block must not be read as one
    // and counts as no rotation.
    if (!matrix || size < 9 * sizeof(int32_t)) return 0;
    const double angle = av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
    if (std::isnan(angle)) return 0;
    // The library reports counterclockwise degrees, so the sign is flipped: -90 from the matrix
    // becomes 90 clockwise. NaN, which a degenerate matrix gives, is handled above because it
    // cannot be rounded to an integer.
    return normalisedRotation(qint64(std::lround(-angle)));
}

// PQ and HLG are the two transfer curves treated as HDR. Both the poster and the compression
// decide on tone mapping with this test, so their pictures agree.
bool isHdrTransfer(AVColorTransferCharacteristic trc) {
    return trc == AVCOL_TRC_SMPTE2084 || trc == AVCOL_TRC_ARIB_STD_B67;
}

// An opened decoder for one stream. The order in the constructor matters: parameters, time base
// and thread count have to be set before avcodec_open2. A codec without a decoder or one that will
// not open gives "unsupported", other failures "compress_failed".
struct Decoder {
    AVCodecContext *context = nullptr;
    ~Decoder() { avcodec_free_context(&context); }
    Decoder(const AVStream *stream, int threads) {
        const AVCodec *codec = need(avcodec_find_decoder(stream->codecpar->codec_id), "unsupported", "no decoder for the video");
        context = need(avcodec_alloc_context3(codec), "compress_failed", "out of memory");
        check(avcodec_parameters_to_context(context, stream->codecpar), "compress_failed", "decoder parameters");
        context->pkt_timebase = stream->time_base;
        // Zero lets the library choose the number of threads, which the compression uses for
        // video; the poster asks for two.
        context->thread_count = threads;
        check(avcodec_open2(context, codec, nullptr), "unsupported", "the decoder cannot be opened");
    }
};

// One packet is reused for many reads. The destructor frees it at the end, but its data must be
// released with av_packet_unref after each read.
struct Packet {
    AVPacket *p = av_packet_alloc();
    ~Packet() { av_packet_free(&p); }
};
struct Frame {
    AVFrame *f = av_frame_alloc();
    ~Frame() { av_frame_free(&f); }
};

// Fills the answer in the order value, code, message. Successful answers use the same order with
// the last two left empty.
NativeAnswer failed(const FfFailure &failure) { return {QVariant(), failure.code, failure.message}; }

// One filter chain with its entry and exit. `source` and `sink` belong to the graph and are freed
// with it, so they must not be freed or used on their own afterwards.
struct Graph {
    AVFilterGraph *graph = avfilter_graph_alloc();
    AVFilterContext *source = nullptr;
    AVFilterContext *sink = nullptr;
    ~Graph() { avfilter_graph_free(&graph); }

    void build(const char *sourceName, const QByteArray &sourceArgs, const char *sinkName, const QByteArray &chain, int threads) {
        need(graph, "compress_failed", "out of memory");
        // The thread count has to be set before the first filter is created to take effect.
        graph->nb_threads = threads;
        check(avfilter_graph_create_filter(&source, avfilter_get_by_name(sourceName), "in", sourceArgs.constData(), nullptr, graph),
              "compress_failed", "filter source");
        check(avfilter_graph_create_filter(&sink, avfilter_get_by_name(sinkName), "out", nullptr, nullptr, graph),
              "compress_failed", "filter sink");
        // The names are seen from outside the chain: the source's open output feeds the chain's
        // "in", and the chain's "out" ends in the sink's open input. That is why `outputs` holds
        // the source and `inputs` the sink.
        AVFilterInOut *outputs = avfilter_inout_alloc();
        AVFilterInOut *inputs = avfilter_inout_alloc();
        outputs->name = av_strdup("in");
        outputs->filter_ctx = source;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink;
        // Parsing updates both lists to whatever is left unconnected. They are freed before the
        // result is checked, as a throw would otherwise skip that.
        const int parsed = avfilter_graph_parse_ptr(graph, chain.constData(), &inputs, &outputs, nullptr);
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        check(parsed, "compress_failed", "filter graph");
        // Settles formats, sizes and time bases between the filters. Questions to the sink, such
        // as its time base or sample aspect, have meaningful answers only after this.
        check(avfilter_graph_config(graph, nullptr), "compress_failed", "filter graph setup");
    }
};

// Everything that is not HLG is named PQ, so call it only for a curve that isHdrTransfer()
// accepts.
const char *transferName(AVColorTransferCharacteristic trc) {
    return trc == AVCOL_TRC_ARIB_STD_B67 ? "arib-std-b67" : "smpte2084";
}


// Scaled to width x height, to linear light and BT.709 primaries, tone-mapped, back to BT.709
// video range (one zscale each way and no dither: a fifth faster than separate steps).
QByteArray toneMappingChain(int width, int height, AVColorTransferCharacteristic trc, const char *format) {
    // Scaling comes first so that the costly floating-point steps work on fewer pixels: going from
    // 1920x1080 to 1280x720 leaves 2.25 times fewer. The input is declared as limited-range
    // BT.2020, and `format` is the pixel layout the receiver expects, rgb24 for the poster and
    // yuv420p for encoding.
    return QStringLiteral("scale=%1:%2:flags=bicubic").arg(width).arg(height).toLatin1() + ",zscale=tin=" +
           transferName(trc) +
           ":min=bt2020nc:pin=bt2020:rin=tv:t=linear:npl=100:p=bt709,format=gbrpf32le,"
           "tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv:d=none,format=" + format;
}

// Describes the frames a buffer source will receive; they must match what is pushed later. The
// pixel format goes in as its number, for example
// "video_size=1920x1080:pix_fmt=0:time_base=1/90000:pixel_aspect=1/1" for yuv420p.
QByteArray bufferArgs(int width, int height, int format, AVRational timeBase, AVRational aspect) {
    return QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=%4/%5:pixel_aspect=%6/%7")
        .arg(width)
        .arg(height)
        .arg(format)
        .arg(timeBase.num)
        .arg(timeBase.den)
        .arg(aspect.num)
        .arg(aspect.den)
        .toLatin1();
}


}  // namespace

// Reads only headers and stream information and opens no decoder of its own. Width and height are
// those stored in the file, before rotation, so for 90 or 270 degrees the shown picture has them
// swapped. Unknown duration or frame rate leaves its key out of the map.
NativeAnswer probeVideoFile(const QString &path) {
    try {
        const Input input(path, "probe_failed");
        const AVStream *stream = input.videoStream();
        const AVCodecParameters *par = stream->codecpar;
        QVariantMap map{{QStringLiteral("width"), par->width},
                        {QStringLiteral("height"), par->height},
                        {QStringLiteral("rotation"), rotationOf(stream)},
                        {QStringLiteral("codec"), QString::fromLatin1(avcodec_get_name(par->codec_id))},
                        {QStringLiteral("isHdr"), isHdrTransfer(par->color_trc)}};
        if (const std::optional<qint64> duration = durationMsOf(input)) map.insert(QStringLiteral("durationMs"), *duration);
        // The average rate comes first; the stream's base rate stands in when the average is
        // unset. Both terms are tested because an unknown rate can have a zero denominator.
        AVRational rate = stream->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
        if (rate.num > 0 && rate.den > 0) map.insert(QStringLiteral("frameRate"), av_q2d(rate));
        return {map, {}, {}};
    } catch (const FfFailure &failure) {
        return failed(failure);
    }
}

// Seeks to a key frame before the wanted time, decodes forward to it, scales the frame within the
// bounds, turns it upright and returns JPEG bytes. Bad arguments are thrown inside the try block
// so they come back as an answer like any other failure.
NativeAnswer posterOfVideoFile(const QString &path, int atMs, int maxWidth, int maxHeight, int quality) {
    try {
        if (maxWidth < 1 || maxHeight < 1 || atMs < 0) throw FfFailure{QStringLiteral("bad_args"), QStringLiteral("bad poster size or time")};
        const Input input(path, "poster_failed");
        AVStream *stream = input.videoStream();
        const Decoder decoder(stream, 2);
        qint64 targetMs = atMs;
        const std::optional<qint64> duration = durationMsOf(input);
        // A time at or past the end falls back to the middle: 10000 ms asked of a 4000 ms video
        // gives 2000 ms. With an unknown duration the time is kept and the last decodable frame
        // may be used.
        if (duration && targetMs >= *duration) targetMs = *duration / 2;
        // Frame timestamps are in the stream's time base, so the target is converted once: 1500 ms
        // at 1/90000 is 135000.
        const qint64 target = av_rescale_q(targetMs, AVRational{1, 1000}, stream->time_base);
        // Decoding can only start at a key frame, so the seek goes to one at or before the target
        // and the loop below drops the frames in between. A failed seek does not end the work;
        // reading simply goes on from the demuxer's position.
        if (targetMs > 0) av_seek_frame(input.format, input.video, target, AVSEEK_FLAG_BACKWARD);
        Packet packet;
        Frame frame;
        // Holds the newest decoded frame. If the stream ends before the target is reached, this
        // last one becomes the poster.
        Frame kept;
        bool have = false;
        bool flushing = false;
        bool reached = false;
        while (!reached) {
            if (!flushing) {
                const int read = av_read_frame(input.format, packet.p);
                // Any read failure, not just the end of the file, is treated as the end of input.
                // The null packet then makes the decoder hand out the frames it still holds.
                if (read < 0) {
                    flushing = true;
                    avcodec_send_packet(decoder.context, nullptr);
                } else {
                    if (packet.p->stream_index == input.video) avcodec_send_packet(decoder.context, packet.p);
                    av_packet_unref(packet.p);
                }
            }
            // The decoder is emptied after each packet, so it has room for the next one. EAGAIN
            // means it wants more input.
            for (;;) {
                const int got = avcodec_receive_frame(decoder.context, frame.f);
                if (got == AVERROR(EAGAIN)) break;
                if (got < 0) {
                    // Before flushing, a decoding error only moves on to the next packet. While
                    // flushing there is no more input, so an error or the end of the stream must
                    // stop the outer loop.
                    if (flushing) reached = true;
                    break;
                }
                // av_frame_move_ref expects an empty destination; without this the previous
                // frame's buffers would leak.
                av_frame_unref(kept.f);
                av_frame_move_ref(kept.f, frame.f);
                have = true;
                const qint64 pts = kept.f->best_effort_timestamp;
                // A frame without a timestamp cannot be compared with the target, so it is
                // accepted at once.
                if (pts == AV_NOPTS_VALUE || pts >= target) {
                    reached = true;
                    break;
                }
            }
        }
        if (!have) throw FfFailure{QStringLiteral("no_frame"), QStringLiteral("no frame decoded")};
        const int rotation = rotationOf(stream);
        const bool turned = rotation == 90 || rotation == 270;
        // The picture is scaled before it is turned, so for a quarter turn the bounds are swapped.
        // A 1920x1080 frame with rotation 90 and bounds 360x640 is fitted into 640x360, and
        // turning it gives 360x640.
        const int boundW = turned ? maxHeight : maxWidth;
        const int boundH = turned ? maxWidth : maxHeight;
        const int w = kept.f->width;
        const int h = kept.f->height;
        // The 1.0 keeps small frames from being enlarged. The smaller of the two ratios makes both
        // sides fit, and the minimum of one pixel below protects very narrow pictures from
        // rounding to zero.
        const double scale = std::min({1.0, double(boundW) / w, double(boundH) / h});
        const int ow = std::max(1, int(std::lround(w * scale)));
        const int oh = std::max(1, int(std::lround(h * scale)));
        QImage image(ow, oh, QImage::Format_RGB888);
        if (isHdrTransfer(stream->codecpar->color_trc)) {
            // An HDR frame shown as it is looks grey and dim: tone-mapped as compression does.
            Graph graph;
            const AVRational aspect = kept.f->sample_aspect_ratio.num > 0 ? kept.f->sample_aspect_ratio : AVRational{1, 1};
            graph.build("buffer", bufferArgs(w, h, kept.f->format, stream->time_base, aspect), "buffersink",
                        toneMappingChain(ow, oh, stream->codecpar->color_trc, "rgb24"), 1);
            // KEEP_REF gives the graph a reference of its own and leaves kept.f intact.
            check(av_buffersrc_add_frame_flags(graph.source, kept.f, AV_BUFFERSRC_FLAG_KEEP_REF), "poster_failed",
                  "the frame cannot be tone-mapped");
            Frame toned;
            check(av_buffersink_get_frame(graph.sink, toned.f), "poster_failed", "the frame cannot be tone-mapped");
            for (int y = 0; y < oh; ++y) {
                // Rows are copied one at a time because the image and the filtered frame can pad
                // their lines differently; only the ow * 3 bytes of pixels are taken.
                std::memcpy(image.scanLine(y), toned.f->data[0] + qsizetype(y) * toned.f->linesize[0], size_t(ow) * 3);
            }
        } else {
            SwsContext *sws = need(sws_getContext(w, h, AVPixelFormat(kept.f->format), ow, oh, AV_PIX_FMT_RGB24,
                                                  SWS_BICUBIC, nullptr, nullptr, nullptr),
                                   "poster_failed", "the frame cannot be converted");
            // The scaler writes straight into the image's memory. RGB24 is a packed format, so
            // only the first plane is used, with the image's own padded line length as the stride.
            uint8_t *planes[4] = {image.bits(), nullptr, nullptr, nullptr};
            int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
            sws_scale(sws, kept.f->data, kept.f->linesize, 0, h, planes, strides);
            sws_freeContext(sws);
        }
        if (rotation != 0) image = image.transformed(QTransform().rotate(rotation));
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "JPEG", std::clamp(quality, 1, 100))) {
            throw FfFailure{QStringLiteral("poster_failed"), QStringLiteral("the frame cannot be written")};
        }
        return {jpeg, {}, {}};
    } catch (const FfFailure &failure) {
        return failed(failure);
    }
}

namespace {

// Starts empty; compressVideoFile allocates, configures and opens the context. The destructor
// frees it on every way out.
struct Encoder {
    AVCodecContext *context = nullptr;
    ~Encoder() { avcodec_free_context(&context); }
};

// Everything one compression owns, gathered so that a failure thrown at any step releases it.
// Frames travel from a decoder through a graph to an encoder and from there to the output; HDR
// video first passes through the tone-mapping graphs.
struct Job {
    Input input;
    AVFormatContext *output = nullptr;
    std::optional<Decoder> videoDecoder;
    std::optional<Decoder> audioDecoder;
    Graph videoGraph;
    Graph audioGraph;
    Encoder videoEncoder;
    Encoder audioEncoder;
    AVStream *videoOut = nullptr;
    AVStream *audioOut = nullptr;
    bool headerWritten = false;

    explicit Job(const QString &path) : input(path, "compress_failed") {}
    ~Job() {
        for (AVFrame *&frame : toneWaiting) av_frame_free(&frame);
        if (output) {
            // Freeing the format context does not close its file, so that comes first. After a
            // normal finish `pb` is already null and this is skipped.
            if (output->pb) avio_closep(&output->pb);
            avformat_free_context(output);
        }
    }

    // Empties the encoder into the muxer. It runs after each frame sent, and stops when the
    // encoder wants more input or is fully flushed.
    void writeEncoded(AVCodecContext *encoder, AVStream *stream) {
        Packet packet;
        for (;;) {
            const int got = avcodec_receive_packet(encoder, packet.p);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            check(got, "compress_failed", "encoding");
            // Without a duration the last frame would be cut off the track's length.
            if (packet.p->duration == 0 && encoder->codec_type == AVMEDIA_TYPE_VIDEO && encoder->framerate.num > 0 &&
                encoder->framerate.den > 0) {
                // One frame's length in encoder ticks: at 30 frames a second and a time base of
                // 1/15360 that is 512.
                packet.p->duration = av_rescale_q(1, av_inv_q(encoder->framerate), encoder->time_base);
            }
            // The muxer may replace the stream's time base when the header is written, so it is
            // read here for each packet. With 1/30 for the encoder and 1/15360 for the stream,
            // timestamp 15 becomes 7680.
            av_packet_rescale_ts(packet.p, encoder->time_base, stream->time_base);
            packet.p->stream_index = stream->index;
            // The muxer takes over the packet's data and leaves the packet blank, so the next
            // round can reuse it. It also holds packets back to put sound and picture in order.
            check(av_interleaved_write_frame(output, packet.p), "compress_failed", "writing the video");
        }
    }

    // Pulls what the graph has ready into the encoder (a null frame flushes it).
    void drainGraph(Graph &graph, AVCodecContext *encoder, AVStream *stream, bool flush) {
        Frame filtered;
        for (;;) {
            const int got = av_buffersink_get_frame(graph.sink, filtered.f);
            if (got == AVERROR(EAGAIN)) break;
            // The sink reports its end only after a null frame was pushed into the source. With
            // `flush` set, the encoder is then told to finish, and the packets it was holding are
            // written.
            if (got == AVERROR_EOF) {
                if (flush) {
                    check(avcodec_send_frame(encoder, nullptr), "compress_failed", "encoder flush");
                    writeEncoded(encoder, stream);
                }
                return;
            }
            check(got, "compress_failed", "filtering");
            // Clears the frame type carried over from the source file, so the encoder chooses its
            // own key frames.
            filtered.f->pict_type = AV_PICTURE_TYPE_NONE;
            if (filtered.f->pts != AV_NOPTS_VALUE) {
                // Video uses the sink's time base in the encoder, so its value stays the same;
                // sound is converted to units of one sample.
                filtered.f->pts = av_rescale_q(filtered.f->pts, av_buffersink_get_time_base(graph.sink), encoder->time_base);
            }
            check(avcodec_send_frame(encoder, filtered.f), "compress_failed", "encoding a frame");
            av_frame_unref(filtered.f);
            // Emptying the encoder after each frame leaves it ready to accept the next one.
            writeEncoded(encoder, stream);
        }
    }

    // Tone mapping works on one frame at a time without any state between frames, so it runs
    // in several graphs at once, one frame each, and their results go on in order.
    std::vector<std::unique_ptr<Graph>> toneGraphs;
    // Owned frames in decoding order, never more than there are graphs: the frame at position i is
    // handled by graph i.
    std::vector<AVFrame *> toneWaiting;

    // Works in two phases: all waiting frames are mapped in parallel, then the results enter the
    // video graph one by one in their original order. A last batch may be smaller than the number
    // of graphs; two frames then use graphs 0 and 1.
    void toneBatch(Graph &graph, AVCodecContext *encoder, AVStream *stream) {
        const size_t n = toneWaiting.size();
        std::vector<AVFrame *> mapped(n, nullptr);
        std::vector<int> results(n, 0);
        // Each call touches only slot i of the vectors and its own graph, so no lock is needed.
        // Errors are stored rather than thrown, because an exception leaving a std::thread would
        // end the program.
        auto one = [&](size_t i) {
            Graph &tone = *toneGraphs[i];
            int result = av_buffersrc_add_frame_flags(tone.source, toneWaiting[i], 0);
            if (result >= 0) {
                AVFrame *out = av_frame_alloc();
                result = out ? av_buffersink_get_frame(tone.sink, out) : AVERROR(ENOMEM);
                if (result >= 0) mapped[i] = out;
                else av_frame_free(&out);
            }
            results[i] = result;
        };
        std::vector<std::thread> helpers;
        // The calling thread takes slot 0 itself, so four frames need three helpers.
        for (size_t i = 1; i < n; ++i) helpers.emplace_back(one, i);
        if (n > 0) one(0);
        // All helpers must be done before frames are freed or results read; they refer to this
        // function's local vectors.
        for (std::thread &helper : helpers) helper.join();
        for (AVFrame *&frame : toneWaiting) av_frame_free(&frame);
        toneWaiting.clear();
        for (size_t i = 0; i < n; ++i) {
            // EAGAIN means the graph gave no frame for this input; the slot stays null and is
            // passed over below. Other errors end the work, after the frames still held by raw
            // pointers are freed.
            if (results[i] < 0 && results[i] != AVERROR(EAGAIN)) {
                for (AVFrame *&frame : mapped) av_frame_free(&frame);
                check(results[i], "compress_failed", "tone mapping");
            }
            if (!mapped[i]) continue;
            // On success the graph takes over the frame's buffers. The frame itself is freed
            // either way, before the result is looked at.
            const int added = av_buffersrc_add_frame_flags(graph.source, mapped[i], 0);
            av_frame_free(&mapped[i]);
            if (added < 0) {
                for (AVFrame *&frame : mapped) av_frame_free(&frame);
                check(added, "compress_failed", "filter input");
            }
            drainGraph(graph, encoder, stream, false);
        }
    }

    // Decodes what the decoder has ready and pushes it through the graph; the last pts seen.
    qint64 decodeInto(AVCodecContext *decoder, Graph &graph, AVCodecContext *encoder, AVStream *stream) {
        Frame frame;
        qint64 last = AV_NOPTS_VALUE;
        // Only the video graph can take the tone-mapping detour; the address tells it apart from
        // the audio graph that goes through this same method.
        const bool toned = &graph == &videoGraph && !toneGraphs.empty();
        for (;;) {
            const int got = avcodec_receive_frame(decoder, frame.f);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
            if (got < 0) break;  // a damaged frame is skipped, as players do
            // Filters and encoders go by `pts`, so it gets the decoder's best estimate, which also
            // covers frames whose own timestamp is missing or unreliable.
            frame.f->pts = frame.f->best_effort_timestamp;
            last = frame.f->pts;
            if (toned) {
                // `frame` is reused by the next receive call, so a frame that waits for its batch
                // needs a holder of its own.
                AVFrame *held = need(av_frame_alloc(), "compress_failed", "out of memory");
                av_frame_move_ref(held, frame.f);
                toneWaiting.push_back(held);
                if (toneWaiting.size() == toneGraphs.size()) toneBatch(graph, encoder, stream);
                continue;
            }
            check(av_buffersrc_add_frame_flags(graph.source, frame.f, 0), "compress_failed", "filter input");
            av_frame_unref(frame.f);
            drainGraph(graph, encoder, stream, false);
        }
        return last;
    }

    // What is still waiting for tone mapping, at the end of the input.
    void flushTone(Graph &graph, AVCodecContext *encoder, AVStream *stream) {
        // Full batches have already gone through, so this handles the remainder: ten frames with
        // four graphs leave two.
        if (!toneWaiting.empty()) toneBatch(graph, encoder, stream);
    }
};

}  // namespace

// Sets up decoder, filters, encoders and muxer in that order, since each takes its settings from
// the one before, then feeds packets through and flushes the stages from front to back. It blocks
// until done, calls `progress` on the calling thread and looks at `canceled` between packets. On
// failure or cancellation the output file is left in place for the caller.
NativeAnswer compressVideoFile(const QString &inputPath, const QString &outputPath, const QVariantMap &options,
                               const std::function<void(double)> &progress, const std::atomic<bool> &canceled) {
    try {
        // Missing options take the defaults. A value that cannot be read as a number converts to 0
        // and is then raised to the lower limit, as are values that are too small.
        const int maxLongEdge = std::max(16, options.value(QStringLiteral("maxLongEdge"), 1280).toInt());
        const qint64 videoBitrate = std::max(100'000, options.value(QStringLiteral("videoBitrate"), 2'500'000).toInt());
        const qint64 audioBitrate = std::max(16'000, options.value(QStringLiteral("audioBitrate"), 128'000).toInt());
        const bool toSdr = options.value(QStringLiteral("toSdr"), true).toBool();
        const int maxFrameRate = std::max(1, options.value(QStringLiteral("maxFrameRate"), 30).toInt());

        Job job(inputPath);
        AVStream *videoIn = job.input.videoStream();
        job.videoDecoder.emplace(videoIn, 0);
        AVCodecContext *vdec = job.videoDecoder->context;

        // Size: the long edge at most maxLongEdge, even numbers (4:2:0).
        const int w = vdec->width;
        const int h = vdec->height;
        // Checked before the scale is worked out, which divides by the longer side.
        if (w < 1 || h < 1) throw FfFailure{QStringLiteral("no_video"), QStringLiteral("no video size")};
        const double scale = std::min(1.0, double(maxLongEdge) / std::max(w, h));
        // Halving, rounding and doubling gives the nearest even number. With a limit of 1280,
        // 1920x1080 becomes 1280x720, while 1000x563 is not scaled but still becomes 1000x564.
        const int ow = std::max(2, int(std::lround(w * scale / 2)) * 2);
        const int oh = std::max(2, int(std::lround(h * scale / 2)) * 2);
        const AVRational inRate = av_guess_frame_rate(job.input.format, videoIn, nullptr);
        // The small margin keeps rates that only just exceed the limit from being resampled. With
        // a limit of 30, 29.97 passes unchanged and 60 is reduced; an unknown rate is left alone.
        const bool limitRate = inRate.num > 0 && inRate.den > 0 && av_q2d(inRate) > maxFrameRate + 0.01;
        const bool toneMap = toSdr && isHdrTransfer(videoIn->codecpar->color_trc);

        const QByteArray scaling = QStringLiteral("scale=%1:%2:flags=bicubic").arg(ow).arg(oh).toLatin1();
        const AVRational sar = vdec->sample_aspect_ratio.num > 0 ? vdec->sample_aspect_ratio : AVRational{1, 1};
        const auto sourceArgs = [&](int width, int height, int format, AVRational aspect) {
            return bufferArgs(width, height, format, videoIn->time_base, aspect);
        };
        const int cores = std::max(1, QThread::idealThreadCount());
        QByteArray chain;
        if (toneMap) {
            const QByteArray toning = toneMappingChain(ow, oh, videoIn->codecpar->color_trc, "yuv420p");
            // One to four graphs, each with a single thread, because the parallel work comes from
            // mapping several frames at once.
            const int graphs = std::clamp(cores, 1, 4);
            for (int i = 0; i < graphs; ++i) {
                auto tone = std::make_unique<Graph>();
                tone->build("buffer", sourceArgs(w, h, int(vdec->pix_fmt), sar), "buffersink", toning, 1);
                job.toneGraphs.push_back(std::move(tone));
            }
            chain = limitRate ? "fps=" + QByteArray::number(maxFrameRate) + ",format=yuv420p" : QByteArray("format=yuv420p");
            // The scale filter may adjust the pixel aspect to keep the shown shape, so the next
            // graph takes it from the tone-mapping sink; the source's own value is the fallback.
            const AVRational toned = av_buffersink_get_sample_aspect_ratio(job.toneGraphs.front()->sink);
            // These frames arrive already scaled and in yuv420p, so size and format here must
            // match the end of the tone-mapping chain. Only the frame rate is left to do.
            job.videoGraph.build("buffer", sourceArgs(ow, oh, int(AV_PIX_FMT_YUV420P), toned.num > 0 ? toned : sar),
                                 "buffersink", chain, 1);
        } else {
            chain = scaling;
            if (limitRate) chain += ",fps=" + QByteArray::number(maxFrameRate);
            chain += ",format=yuv420p";
            job.videoGraph.build("buffer", sourceArgs(w, h, int(vdec->pix_fmt), sar), "buffersink", chain, std::min(cores, 8));
        }

        // The name is kept for the muxer's second pass, which moves the index to the front.
        const QByteArray outName = QFile::encodeName(QStringLiteral("file:") + outputPath);
        check(avformat_alloc_output_context2(&job.output, nullptr, "mp4", outName.constData()), "compress_failed",
              "output format");

        const AVCodec *x264 = need(avcodec_find_encoder_by_name("libx264"), "unsupported", "no H.264 encoder");
        AVCodecContext *venc = job.videoEncoder.context = need(avcodec_alloc_context3(x264), "compress_failed", "out of memory");
        venc->width = ow;
        venc->height = oh;
        venc->pix_fmt = AV_PIX_FMT_YUV420P;
        // Aspect and time base come from the configured sink, so the encoder agrees with the
        // frames it will get, including after a change of frame rate.
        venc->sample_aspect_ratio = av_buffersink_get_sample_aspect_ratio(job.videoGraph.sink);
        venc->time_base = av_buffersink_get_time_base(job.videoGraph.sink);
        const AVRational outRate = limitRate ? AVRational{maxFrameRate, 1} : inRate;
        // With an unknown rate this stays unset, and writeEncoded() then adds no duration of its
        // own.
        if (outRate.num > 0 && outRate.den > 0) venc->framerate = outRate;
        venc->bit_rate = videoBitrate;
        // Peaks may reach one and a half times the average, and the buffer holds two seconds of
        // it: 2,500,000 gives 3,750,000 and 5,000,000.
        venc->rc_max_rate = videoBitrate * 3 / 2;
        venc->rc_buffer_size = int(videoBitrate * 2);
        // A key frame at least about every two seconds, for quick seeking: 29.97 frames a second
        // gives 60, which is also the value for an unknown rate.
        venc->gop_size = std::max(1, int(std::lround(outRate.den > 0 && outRate.num > 0 ? 2 * av_q2d(outRate) : 60)));
        venc->thread_count = 0;
        if (toneMap) {
            // These labels must describe what the tone-mapping chain produces; with the source's
            // HDR labels a player would show the colours wrongly.
            venc->color_primaries = AVCOL_PRI_BT709;
            venc->color_trc = AVCOL_TRC_BT709;
            venc->colorspace = AVCOL_SPC_BT709;
            venc->color_range = AVCOL_RANGE_MPEG;
        } else if (!isHdrTransfer(vdec->color_trc)) {
            venc->color_primaries = vdec->color_primaries;
            venc->color_trc = vdec->color_trc;
            venc->colorspace = vdec->colorspace;
            venc->color_range = AVCOL_RANGE_MPEG;
        }
        // MP4 keeps the codec headers once in the container instead of in the stream. The flag has
        // to be set before the encoder is opened.
        if (job.output->oformat->flags & AVFMT_GLOBALHEADER) venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary *x264Options = nullptr;
        av_dict_set(&x264Options, "preset", "veryfast", 0);
        av_dict_set(&x264Options, "profile", "high", 0);
        const int openedVideo = avcodec_open2(venc, x264, &x264Options);
        av_dict_free(&x264Options);
        check(openedVideo, "compress_failed", "the H.264 encoder cannot be opened");
        job.videoOut = need(avformat_new_stream(job.output, nullptr), "compress_failed", "output stream");
        // Copied after opening, because only then do the encoder's headers exist.
        check(avcodec_parameters_from_context(job.videoOut->codecpar, venc), "compress_failed", "output stream");
        job.videoOut->time_base = venc->time_base;
        // The picture is not turned: the player turns it, as it did the original.
        size_t matrixSize = 0;
        if (const uint8_t *matrix = av_stream_get_side_data(videoIn, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize)) {
            if (uint8_t *copy = av_stream_new_side_data(job.videoOut, AV_PKT_DATA_DISPLAYMATRIX, matrixSize)) {
                std::memcpy(copy, matrix, matrixSize);
            }
        }

        AVStream *audioIn = job.input.audio >= 0 ? job.input.format->streams[job.input.audio] : nullptr;
        if (audioIn) {
            // Only a failure to open the decoder is forgiven. Later errors in setting up the sound
            // end the whole compression.
            try {
                job.audioDecoder.emplace(audioIn, 1);
            } catch (const FfFailure &) {
                audioIn = nullptr;  // an audio track no decoder reads is left out, the picture still goes
                job.audioDecoder.reset();
            }
        }
        if (audioIn) {
            AVCodecContext *adec = job.audioDecoder->context;
            if (adec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
                // Some files give a channel count without saying which speakers they are. The
                // count is read before the layout is cleared, then turned into the usual layout: 2
                // becomes stereo, and 0 is treated as mono.
                const int channels = adec->ch_layout.nb_channels;
                av_channel_layout_uninit(&adec->ch_layout);
                av_channel_layout_default(&adec->ch_layout, std::max(1, channels));
            }
            char layout[128] = {};
            av_channel_layout_describe(&adec->ch_layout, layout, sizeof layout);
            const QByteArray audioArgs = QStringLiteral("time_base=%1/%2:sample_rate=%3:sample_fmt=%4:channel_layout=%5")
                                             .arg(audioIn->time_base.num)
                                             .arg(audioIn->time_base.den)
                                             .arg(adec->sample_rate)
                                             .arg(QString::fromLatin1(av_get_sample_fmt_name(adec->sample_fmt)))
                                             .arg(QString::fromLatin1(layout))
                                             .toLatin1();
            // Sound is resampled to 48 kHz planar float, and other layouts are mixed to one of the
            // two allowed ones.
            job.audioGraph.build("abuffer", audioArgs, "abuffersink",
                                 "aresample=48000,aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo|mono", 1);
            const AVCodec *aac = need(avcodec_find_encoder(AV_CODEC_ID_AAC), "unsupported", "no AAC encoder");
            AVCodecContext *aenc = job.audioEncoder.context = need(avcodec_alloc_context3(aac), "compress_failed", "out of memory");
            aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
            aenc->sample_rate = av_buffersink_get_sample_rate(job.audioGraph.sink);
            check(av_buffersink_get_ch_layout(job.audioGraph.sink, &aenc->ch_layout), "compress_failed", "audio layout");
            aenc->bit_rate = audioBitrate;
            aenc->time_base = AVRational{1, aenc->sample_rate};
            if (job.output->oformat->flags & AVFMT_GLOBALHEADER) aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            check(avcodec_open2(aenc, aac, nullptr), "compress_failed", "the AAC encoder cannot be opened");
            // The AAC encoder takes a fixed number of samples per frame, known only once it is
            // open. The sink cuts the sound into pieces of that size; just the last may be
            // shorter.
            av_buffersink_set_frame_size(job.audioGraph.sink, aenc->frame_size);
            job.audioOut = need(avformat_new_stream(job.output, nullptr), "compress_failed", "output stream");
            check(avcodec_parameters_from_context(job.audioOut->codecpar, aenc), "compress_failed", "output stream");
            job.audioOut->time_base = aenc->time_base;
        }

        // The app made the output file, private and exclusively; it is opened, never made here.
        check(avio_open(&job.output->pb, outName.constData(), AVIO_FLAG_WRITE), "compress_failed", "the output cannot be opened");
        AVDictionary *muxOptions = nullptr;
        av_dict_set(&muxOptions, "movflags", "+faststart", 0);
        job.output->flags |= AVFMT_FLAG_BITEXACT;
        // All streams must exist by now, and packets can be written only after this call. It may
        // also change the streams' time bases.
        const int header = avformat_write_header(job.output, &muxOptions);
        av_dict_free(&muxOptions);
        check(header, "compress_failed", "the output header cannot be written");

        const std::optional<qint64> durationMs = durationMsOf(job.input);
        const qint64 duration = durationMs.value_or(0);
        // Streams may begin at a timestamp other than zero; progress is measured from this point.
        const qint64 start = videoIn->start_time == AV_NOPTS_VALUE ? 0 : videoIn->start_time;
        Packet packet;
        for (;;) {
            if (canceled.load()) throw FfFailure{QStringLiteral("canceled"), QStringLiteral("compression canceled")};
            const int read = av_read_frame(job.input.format, packet.p);
            if (read == AVERROR_EOF) break;
            check(read, "compress_failed", "reading the video");
            if (packet.p->stream_index == job.input.video) {
                // A packet the decoder refuses is skipped, so damage in the file does not stop the
                // work.
                if (avcodec_send_packet(vdec, packet.p) >= 0) {
                    const qint64 pts = job.decodeInto(vdec, job.videoGraph, venc, job.videoOut);
                    if (pts != AV_NOPTS_VALUE && duration > 0 && progress) {
                        // For a start of 9000 and a frame at 99000 in 1/90000 s this is 1000 ms,
                        // or 0.25 of a 4000 ms video. The value stops at 0.99 because flushing and
                        // finishing the file still follow.
                        const double ms = double(av_rescale_q(pts - start, videoIn->time_base, AVRational{1, 1000}));
                        progress(std::clamp(ms / double(duration), 0.0, 0.99));
                    }
                }
            } else if (audioIn && packet.p->stream_index == job.input.audio) {
                if (avcodec_send_packet(job.audioDecoder->context, packet.p) >= 0) {
                    job.decodeInto(job.audioDecoder->context, job.audioGraph, job.audioEncoder.context, job.audioOut);
                }
            }
            // Runs for packets of every stream, also those that are not used, since the packet is
            // read into again.
            av_packet_unref(packet.p);
        }
        // The stages are flushed in the order frames pass through them. The null packet releases
        // the decoder's delayed frames, which may add to those waiting for tone mapping.
        avcodec_send_packet(vdec, nullptr);
        job.decodeInto(vdec, job.videoGraph, venc, job.videoOut);
        job.flushTone(job.videoGraph, venc, job.videoOut);
        // Marks the end of the graph's input. It must come after flushTone(), as the source
        // accepts no frames once it has been closed.
        check(av_buffersrc_add_frame_flags(job.videoGraph.source, nullptr, 0), "compress_failed", "filter flush");
        job.drainGraph(job.videoGraph, venc, job.videoOut, true);
        if (audioIn) {
            avcodec_send_packet(job.audioDecoder->context, nullptr);
            job.decodeInto(job.audioDecoder->context, job.audioGraph, job.audioEncoder.context, job.audioOut);
            check(av_buffersrc_add_frame_flags(job.audioGraph.source, nullptr, 0), "compress_failed", "filter flush");
            job.drainGraph(job.audioGraph, job.audioEncoder.context, job.audioOut, true);
        }
        if (canceled.load()) throw FfFailure{QStringLiteral("canceled"), QStringLiteral("compression canceled")};
        // Writes the held-back packets and the index, then does the pass that moves the index to
        // the front, so it needs the file still open.
        check(av_write_trailer(job.output), "compress_failed", "the output cannot be finished");
        // Closing writes out buffered data; the size read below is complete only after it.
        avio_closep(&job.output->pb);

        // Width and height are those of the encoded picture, before the rotation that the copied
        // display matrix asks of the player.
        QVariantMap map{{QStringLiteral("path"), outputPath},
                        {QStringLiteral("sizeBytes"), QFileInfo(outputPath).size()},
                        {QStringLiteral("width"), ow},
                        {QStringLiteral("height"), oh}};
        if (durationMs) map.insert(QStringLiteral("durationMs"), *durationMs);
        return {map, {}, {}};
    } catch (const FfFailure &failure) {
        // The job went out of scope when the failure left the try block, so its output is closed
        // and its memory released before the answer is built.
        return failed(failure);
    }
}

}  // namespace vantery::video_tools
