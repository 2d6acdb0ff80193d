/*
 * Turns the bytes of a HEIF picture into JPEG bytes: libheif parses and decodes them to
 * interleaved RGB, a QImage is laid over the decoded plane, and Qt's JPEG writer encodes that
 * view. Failures on this path travel as HeifFailure to a single catch, which logs them and returns
 * an empty optional. The coroutine runs the whole conversion on a Qt pool thread and hands the
 * result to its awaiter.
 */
#include "vantery/features/files/data/heic_decoding.h"

#include <libheif/heif.h>

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <QtGui/QImageWriter>
#include <stdexcept>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::files {

namespace {

// A type of its own, so that the catch below takes only these refusals; another exception, such as
// std::bad_alloc, passes on.
class HeifFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The fallback text matters because a std::runtime_error must not be built from a null pointer.
void check(heif_error error) {
    if (error.code != heif_error_Ok) throw HeifFailure(error.message ? error.message : "libheif error");
}

struct ContextDeleter {
    void operator()(heif_context *c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle *h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image *i) const { heif_image_release(i); }
};

}  // namespace

std::optional<QByteArray> decodeHeicToJpeg(const QByteArray &bytes, int quality) {
    try {
        std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
        if (!context) throw HeifFailure("no context");
        // Set before the read, so that the limit already holds while libheif parses the file.
        heif_context_set_maximum_image_size_limit(context.get(), PlatformImageConverter::maxSide);
        // The context keeps pointing into `bytes`, which therefore has to outlive it; as a local
        // it is freed before the caller's array can go.
        check(heif_context_read_from_memory_without_copy(context.get(), bytes.constData(), size_t(bytes.size()),
                                                         nullptr));
        heif_image_handle *raw = nullptr;
        check(heif_context_get_primary_image_handle(context.get(), &raw));
        std::unique_ptr<heif_image_handle, HandleDeleter> handle(raw);
        const qint64 width = heif_image_handle_get_width(handle.get());
        const qint64 height = heif_image_handle_get_height(handle.get());
        // The declared size decides before a single pixel is decoded.
        if (width < 1 || height < 1 || width > PlatformImageConverter::maxSide ||
            height > PlatformImageConverter::maxSide || width * height * 3 > PlatformImageConverter::maxDecodedBytes) {
            // The byte cap is the stricter one for large squares: 16384 × 16384 × 3 is 805,306,368
            // bytes, above the 536,870,912 allowed, although each side passes.
            throw HeifFailure("picture too large to decode");
        }
        heif_image *decoded = nullptr;
        check(heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr));
        std::unique_ptr<heif_image, ImageDeleter> image(decoded);
        int stride = 0;
        const uint8_t *pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
        const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
        const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
        if (!pixels || w < 1 || h < 1) throw HeifFailure("no pixels");
        // The view neither copies nor owns the pixels, so `image` must live until the write is
        // done. The stride is passed because rows may be padded beyond w × 3 bytes.
        const QImage view(pixels, w, h, stride, QImage::Format_RGB888);
        QByteArray out;
        QBuffer sink(&out);
        sink.open(QIODevice::WriteOnly);
        QImageWriter writer(&sink, "jpeg");
        writer.setQuality(quality);
        if (!writer.write(view)) throw HeifFailure("JPEG writer failed");
        return out;
    } catch (const HeifFailure &) {
        logSafe(QStringLiteral("files: HEIC conversion failed"), std::current_exception());
        return std::nullopt;
    }
}

QCoro::Task<std::optional<QByteArray>> PlatformImageConverter::heicToJpeg(QByteArray bytes) {
    // The job holds its own QByteArray, so the data stays alive on the worker without referring to
    // the coroutine's parameter.
    auto job = [bytes] { return decodeHeicToJpeg(bytes, quality); };
    QFuture<std::optional<QByteArray>> done = QtConcurrent::run(job);
    co_await done;
    std::optional<QByteArray> jpeg = done.result();
    co_return jpeg;
}

const Provider<std::shared_ptr<ImageConverter>> imageConverterProvider(
    QStringLiteral("imageConverterProvider"),
    [](Ref &) -> std::shared_ptr<ImageConverter> { return std::make_shared<PlatformImageConverter>(); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::files
