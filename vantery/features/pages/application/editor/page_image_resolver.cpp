/*
 * Answers requests for page images with data URLs, going from content type to bytes to a scaled
 * copy. makePageImageResolver puts an ImageMemo behind a shared pointer, so the returned function
 * and its running coroutines use the same memo. resolveWith looks in the finished answers first,
 * then joins a running load, and starts loadImage when there is neither. Decoding and scaling run
 * in QtConcurrent jobs that work on captured data, while the memo, which has no lock, is used
 * outside those jobs.
 */
#include "vantery/features/pages/application/editor/page_image_resolver.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QBuffer>
#include <QtCore/QHash>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>
#include <list>

#include "vantery/core/async/shared_task.h"
#include "vantery/features/files/domain/file_models.h"

namespace vantery::pages {

namespace {

using Source = std::optional<QString>;

struct ImageMemo {
    PageImageSources sources;
    qint64 capBytes = 0;
    qint64 bytes = 0;
    QHash<QString, SharedTask<Source>> loading;
    std::list<QString> order;  // least recently used first
    // Each entry holds an iterator to its own node in `order`, so the two containers must gain and
    // lose an id together.
    QHash<QString, std::pair<Source, std::list<QString>::iterator>> done;

    // Counts UTF-16 storage, two bytes per character. A "no image" answer counts as 0, so it takes
    // nothing from the cap.
    static qint64 sizeOf(const Source &source) { return source ? source->size() * qint64(sizeof(QChar)) : 0; }

    std::optional<Source> hit(const QString &id) {
        auto it = done.find(id);
        if (it == done.end()) return std::nullopt;
        // splice moves the node without copying it, so the iterator stored in `done` stays valid.
        order.splice(order.end(), order, it->second);
        return it->first;
    }
    void keep(const QString &id, const Source &source) {
        const qint64 size = sizeOf(source);
        // An answer larger than the whole cap would push out all the others and still not fit. A
        // second insert of the same id would leave a stale node in `order`.
        if (size > capBytes || done.contains(id)) return;
        order.push_back(id);
        done.insert(id, {source, std::prev(order.end())});
        bytes += size;
        // The new id is at the back and fits the cap alone, so this loop ends before reaching it.
        while (bytes > capBytes && !order.empty()) {
            const QString oldest = order.front();
            order.pop_front();
            bytes -= sizeOf(done.value(oldest).first);
            done.remove(oldest);
        }
    }
};

struct Scaled {
    QByteArray bytes;
    QString contentType;
};

Scaled scaleJob(QByteArray bytes, QString contentType) {
    Scaled out{bytes, contentType};
    // The call rewrites out.contentType when it encodes the picture again, so type and bytes stay
    // a matching pair.
    out.bytes = pageImageAtDisplaySize(bytes, out.contentType);
    return out;
}

QString dataUrlOf(const Scaled &scaled) {
    return QStringLiteral("data:") + scaled.contentType + QStringLiteral(";base64,") +
           QString::fromLatin1(scaled.bytes.toBase64());
}

QCoro::Task<Source> loadImage(PageImageSources sources, QString id) {
    auto typing = sources.contentType(id);
    const std::optional<QString> contentType = co_await std::move(typing);
    if (!contentType || !files::isPhotoType(*contentType)) {
        co_return std::nullopt;
    }
    std::optional<QByteArray> bytes;
    if (sources.cached) {
        auto reading = sources.cached(id);
        bytes = co_await std::move(reading);
    }
    if (!bytes) {
        auto fetching = sources.fetch(id);
        bytes = co_await std::move(fetching);
        // The device keeps the bytes as fetched; scaling comes later and is repeated when the memo
        // no longer has the answer.
        if (sources.keep) sources.keep(id, *bytes);
    }
    // Decoding a camera picture takes long enough to be kept off the UI thread.
    auto job = [data = *bytes, type = *contentType] { return scaleJob(data, type); };
    QFuture<Scaled> scaling = QtConcurrent::run(job);
    const Scaled scaled = co_await scaling;
    Source source = dataUrlOf(scaled);
    co_return source;
}

QCoro::Task<Source> resolveWith(std::shared_ptr<ImageMemo> memo, QString id) {
    if (const auto hit = memo->hit(id)) {
        Source copy = *hit;
        co_return copy;
    }
    // An id without a running load gives an empty task, which tests false below.
    SharedTask<Source> task = memo->loading.value(id);
    if (!task) {
        task = SharedTask<Source>::start(loadImage(memo->sources, id));
        memo->loading.insert(id, task);
    }
    Source result;
    bool failed = false;
    try {
        auto waiting = task.wait();
        result = co_await waiting;
    } catch (...) {
        failed = true;  // shown as a missing image; a later request tries again
    }
    // Several waiters can resume from one task. The first removes the entry and stores the answer;
    // the comparison stops later ones from removing a newer load of the same id.
    if (memo->loading.value(id) == task) {
        memo->loading.remove(id);
        if (!failed) memo->keep(id, result);
    }
    co_return failed ? Source{} : result;
}

}  // namespace

QByteArray pageImageAtDisplaySize(const QByteArray &bytes, QString &contentType) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || (size.width() <= kPageImageMaxSide && size.height() <= kPageImageMaxSide)) {
        return bytes;
    }
    reader.setAutoTransform(true);
    // A 4000x3000 photo becomes 2048x1536. The bounding box is square, so the limit also holds
    // after the orientation is applied.
    reader.setScaledSize(size.scaled(kPageImageMaxSide, kPageImageMaxSide, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull()) {
        return bytes;
    }
    QByteArray out;
    QBuffer written(&out);
    written.open(QIODevice::WriteOnly);
    const bool alpha = image.hasAlphaChannel();
    QImageWriter writer(&written, alpha ? "png" : "jpeg");
    if (!alpha) writer.setQuality(85);
    if (!writer.write(image)) {
        return bytes;
    }
    contentType = alpha ? QStringLiteral("image/png") : QStringLiteral("image/jpeg");
    return out;
}

PageImageResolver makePageImageResolver(PageImageSources sources, qint64 memoBytes) {
    auto memo = std::make_shared<ImageMemo>();
    memo->sources = std::move(sources);
    memo->capBytes = memoBytes;
    return [memo](QString id) { return resolveWith(memo, std::move(id)); };
}

QCoro::Task<QString> pageImagePreview(QByteArray bytes, QString contentType) {
    auto job = [data = std::move(bytes), type = std::move(contentType)] { return scaleJob(data, type); };
    QFuture<Scaled> scaling = QtConcurrent::run(job);
    const Scaled scaled = co_await scaling;
    QString url = dataUrlOf(scaled);
    co_return url;
}

}  // namespace vantery::pages
