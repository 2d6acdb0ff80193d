/*
 * Drives one upload through three stages: preparing gets an optional thumbnail and a ticket,
 * uploading puts the bytes, completing confirms the file. A coroutine tests the current stage
 * before each step, so a first run falls through all three and a retry enters at whichever stage
 * was chosen. Everything the coroutine needs sits in one shared block that it co-owns, so it can
 * finish after the flow object is gone. Cancelling sets a flag there, which the coroutine reads
 * after each await before it touches the state again.
 */
#include "vantery/features/files/application/upload_flow.h"

#include "vantery/core/files/upload_ticket.h"
#include "vantery/features/files/data/file_repository.h"
#include "vantery/features/files/data/thumbnail_maker.h"

namespace vantery::files {

namespace {

// A kept ticket is used again only while it has more than a minute left.
constexpr qint64 kTicketMarginSecs = 60;

// The match is exact, so image/heic or a type with parameters gets no thumbnail.
bool thumbnailType(const QString &contentType) {
    return contentType == QLatin1String("image/jpeg") || contentType == QLatin1String("image/png") ||
           contentType == QLatin1String("image/gif") || contentType == QLatin1String("image/webp") ||
           contentType == QLatin1String("image/bmp");
}

}  // namespace

struct UploadFlow::Inner {
    QString conversationId;
    PickedFile file;
    std::optional<ImageMeta> image;
    StateFn onState;
    std::shared_ptr<FileRepository> repository;
    std::shared_ptr<ThumbnailMaker> thumbnails;
    NowFn now;
    bool pageImage = false;
    UploadState state;
    // The outer optional tells whether making was tried, the inner one whether it gave a
    // thumbnail. A retry from preparing therefore reuses the earlier result, even when that was
    // none.
    std::optional<std::optional<ThumbnailUpload>> thumbnail;  // made at most once
    std::optional<UploadTicket> ticket;
    bool cancelled = false;

    Inner(UploadState first) : state(std::move(first)) {}

    // After a cancel, late results are dropped here. Only the cancelled state itself is forced
    // through, which keeps it the last one published.
    void set(const UploadState &next, bool force = false) {
        if (cancelled && !force) {
            return;
        }
        state = next;
        if (onState) {
            onState(state);
        }
    }
};

namespace {

// No image details, an unlisted type or no maker all give an empty result, and the upload goes on
// without a thumbnail.
QCoro::Task<std::optional<ThumbnailUpload>> makeThumbnail(std::shared_ptr<UploadFlow::Inner> in) {
    if (!in->image || !thumbnailType(in->file.contentType) || !in->thumbnails) {
        co_return std::nullopt;
    }
    std::optional<ThumbnailUpload> made;
    try {
        auto making = in->thumbnails->make(in->file);
        made = co_await std::move(making);
    } catch (...) {
        // A thumbnail that cannot be made never fails the upload.
        made.reset();
    }
    co_return made;
}

// Gives the file id when the stage ends at ready. Failures from the steps become a failed state
// and an empty result instead of an exception to the awaiting caller.
QCoro::Task<std::optional<QString>> drive(std::shared_ptr<UploadFlow::Inner> in) {
    try {
        if (in->state.stage() == UploadStage::preparing) {
            if (!in->thumbnail) {
                auto making = makeThumbnail(in);
                std::optional<ThumbnailUpload> made = co_await std::move(making);
                in->thumbnail = made;
                if (in->cancelled) co_return std::nullopt;
            }
            // A file known only by its path has empty bytes, so its recorded size is used. The
            // constructor picks the total for progress by the same rule.
            const qint64 size = in->file.bytes.isEmpty() && in->file.path ? in->file.size : in->file.bytes.size();
            auto asking = in->repository->requestUpload(in->file.contentType, in->conversationId, in->file.name,
                                                        in->image, size, *in->thumbnail, in->pageImage);
            UploadTicket ticket = co_await std::move(asking);
            if (in->cancelled) co_return std::nullopt;
            // The ticket is stored before the stage becomes uploading, because the next step
            // dereferences it.
            in->ticket = ticket;
            in->set(in->state.prepared(ticket.fileId));
        }
        if (in->state.stage() == UploadStage::uploading) {
            // A weak pointer keeps a progress callback held elsewhere from prolonging the life of
            // the shared block.
            std::weak_ptr<UploadFlow::Inner> weak = in;
            ProgressFn progress = [weak](qint64 sent) {
                // The stage is checked because progressed() throws outside uploading, and a late
                // report must not throw into the code that sends the bytes.
                if (auto i = weak.lock(); i && !i->cancelled && i->state.stage() == UploadStage::uploading) {
                    i->set(i->state.progressed(sent));
                }
            };
            auto putting = in->repository->put(*in->ticket, in->file.bytes, progress);
            co_await std::move(putting);
            if (in->cancelled) co_return std::nullopt;
            in->set(in->state.uploaded());
        }
        if (in->state.stage() == UploadStage::completing) {
            // The file id is present here: prepared() sets it, and retrying() refuses to resume at
            // this stage without one.
            auto completing = in->repository->complete(*in->state.fileId());
            co_await std::move(completing);
            if (in->cancelled) co_return std::nullopt;
            in->set(in->state.completed());
        }
    } catch (...) {
        // A failure that arrives after a cancel stays unpublished, since the screen has already
        // seen the final state.
        if (in->cancelled) {
            co_return std::nullopt;
        }
        in->set(in->state.failed(AppException::from(std::current_exception())));
        co_return std::nullopt;
    }
    if (in->state.stage() == UploadStage::ready) {
        std::optional<QString> id = in->state.fileId();
        co_return id;
    }
    co_return std::nullopt;
}

}  // namespace

// The byte total is read from the file in the initializer, before the body moves the file away.
UploadFlow::UploadFlow(QString conversationId, PickedFile file, std::optional<ImageMeta> image, StateFn onState,
                       std::shared_ptr<FileRepository> repository, std::shared_ptr<ThumbnailMaker> thumbnails,
                       NowFn now, bool pageImage)
    : _inner(std::make_shared<Inner>(UploadState(
          file.name, file.path && file.bytes.isEmpty() ? file.size : file.bytes.size(), file.contentType))) {
    _inner->conversationId = std::move(conversationId);
    _inner->file = std::move(file);
    _inner->image = std::move(image);
    _inner->onState = std::move(onState);
    _inner->repository = std::move(repository);
    _inner->thumbnails = std::move(thumbnails);
    _inner->now = std::move(now);
    _inner->pageImage = pageImage;
}

const UploadState &UploadFlow::state() const { return _inner->state; }

QCoro::Task<std::optional<QString>> UploadFlow::run() {
    // The first state is published before the work starts, so the callback sees preparing ahead of
    // any later stage.
    _inner->set(_inner->state);
    return drive(_inner);
}

QCoro::Task<std::optional<QString>> UploadFlow::retry() {
    // The local copy keeps the shared block alive across the await, so nothing after it depends on
    // this object.
    std::shared_ptr<Inner> in = _inner;
    if (in->state.stage() != UploadStage::failed) {
        std::optional<QString> id = in->state.fileId();
        co_return id;
    }
    const QDateTime now = in->now ? in->now() : QDateTime::currentDateTimeUtc();
    // With the 60 second margin, a ticket with 300 seconds left is used again and one with 30 is
    // not. Exactly 60 does not count as usable.
    const bool usable = in->ticket && in->ticket->expiresAt > now.addSecs(kTicketMarginSecs);
    const std::optional<QString> code = in->state.error() ? in->state.error()->code() : std::nullopt;
    const UploadStage chosen = retryStage(in->state, code, usable);
    if (chosen == UploadStage::preparing) {
        // Starting over asks for a new ticket and thus a new file id, so the old ticket must not
        // linger.
        in->ticket.reset();
    }
    // This must come before drive(), which picks its first step from the stage set here.
    in->set(in->state.retrying(chosen));
    auto driving = drive(in);
    std::optional<QString> id = co_await std::move(driving);
    co_return id;
}

void UploadFlow::cancel() {
    if (!_inner->cancelled) {
        // The flag goes up before the state is published, so a callback that calls cancel() again
        // changes nothing.
        _inner->cancelled = true;
        _inner->set(_inner->state.cancelled(), true);
    }
}

}  // namespace vantery::files
