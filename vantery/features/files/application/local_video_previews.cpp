/*
 * Keeps previews of local videos in a bounded memory and makes sure that callers asking for the
 * same file at once share one read. A request is answered from the memory, then from a read in
 * flight, and only then starts its own; a finished read removes itself, stores its preview and
 * signals the change.
 */
#include "vantery/features/files/application/local_video_previews.h"

#include "vantery/core/media/video_facts.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::files {

LocalVideoPreview LocalVideoPreview::withPoster(QByteArray bytes) const {
    LocalVideoPreview out = *this;
    out.poster = std::move(bytes);
    return out;
}

// A length of 0 or below counts as unknown, so callers never get an empty duration.
std::optional<std::chrono::milliseconds> LocalVideoPreview::duration() const {
    if (!durationMs || *durationMs <= 0) return std::nullopt;
    return std::chrono::milliseconds(*durationMs);
}

LocalVideoPreview LocalVideoPreview::fromFacts(const VideoFacts &facts) {
    LocalVideoPreview out;
    if (facts.thumbnail && !facts.thumbnail->bytes.isEmpty()) out.poster = facts.thumbnail->bytes;
    if (facts.image) {
        out.width = facts.image->width;
        out.height = facts.image->height;
    }
    out.durationMs = facts.durationMs;
    return out;
}

void LocalVideoPreviews::remember(const QString &fileId, LocalVideoPreview preview, std::optional<QString> sameAs) {
    if (sameAs) {
        const auto known = _previews.constFind(*sameAs);
        if (known != _previews.constEnd() && known->poster && !known->poster->isEmpty()) {
            preview = preview.withPoster(*known->poster);
        }
    }
    // Checked after the poster is borrowed, so a preview with nothing but a borrowed poster is
    // still kept.
    if (preview.isEmpty()) return;
    // Removing the id first keeps it in the order once; a stale duplicate would later evict the
    // fresh preview.
    _order.removeOne(fileId);
    _order.append(fileId);
    _previews.insert(fileId, std::move(preview));
    while (_order.size() > kMax) _previews.remove(_order.takeFirst());
    Q_EMIT changed(fileId);
}

LocalVideoPreviews::Result LocalVideoPreviews::of(const QString &fileId) const {
    const auto it = _previews.constFind(fileId);
    if (it == _previews.constEnd()) return std::nullopt;
    return *it;
}

// await-safe: `self` is read after the wait only once `*alive` says it lives
QCoro::Task<LocalVideoPreviews::Result> LocalVideoPreviews::run(std::shared_ptr<bool> alive, LocalVideoPreviews *self,
                                                                 QString fileId, Read read) {
    Result out;
    std::exception_ptr failure;
    try {
        auto reading = read();
        out = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (*alive) {
        // The read is forgotten before remember emits changed, so a slot that runs then no longer
        // sees it in flight.
        self->_reads.remove(fileId);
        if (out) self->remember(fileId, *out);
    }
    // Rethrown only after the bookkeeping, so a failed read does not block the next attempt.
    if (failure) std::rethrow_exception(failure);
    co_return out;
}

QCoro::Task<LocalVideoPreviews::Result> LocalVideoPreviews::readOnce(QString fileId, Read read) {
    if (Result known = of(fileId)) co_return known;
    SharedTask<Result> shared;
    if (const auto it = _reads.constFind(fileId); it != _reads.constEnd()) {
        shared = *it;
    } else {
        auto running = run(_alive, this, fileId, std::move(read));
        shared = SharedTask<Result>::start(std::move(running));
        // A read that ended at once has already forgotten itself.
        if (!shared.isDone()) _reads.insert(fileId, shared);
    }
    // The wait uses the local shared handle, so removal from _reads meanwhile does not affect it.
    Result result = co_await shared.wait();
    co_return result;
}

const Provider<std::shared_ptr<LocalVideoPreviews>> localVideoPreviewsProvider(
    QStringLiteral("localVideoPreviewsProvider"),
    [](Ref &) -> std::shared_ptr<LocalVideoPreviews> { return std::make_shared<LocalVideoPreviews>(); });

}  // namespace vantery::files
