// The attachment sender built from the app's providers, and the video tools it uses until the
// platform's are bound.

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/async/shared_task.h"
#include "vantery/core/connectivity/connection_loss.h"
#include "vantery/core/file_cache/byte_stream.h"
#include "vantery/core/file_cache/db_file_cache.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/outbox/blobs/outbox_files_provider.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/features/files/application/upload_progress.h"
#include "vantery/features/files/data/file_repository.h"
#include "vantery/features/files/data/thumbnail_maker.h"
#include "vantery/features/messages/data/attachment_send_handler.h"
#include "vantery/features/messages/data/chat_remote.h"

namespace vantery::messages {

// Default-constructed facts have all three fields unset, so `isEmpty()` is true, the header's
// answer for facts that cannot be had.
QCoro::Task<AttachmentVideoFacts> MissingVideoTools::inspect(QString, QString, QString, qint64) {
    co_return AttachmentVideoFacts{};
}

namespace {
// Stands for a compression that nothing can cancel. It keeps no link to an id, and reported
// progress is dropped.
class UncancelledRun final : public VideoCompressionRun {
public:
    bool canceled() const override { return false; }
    void progress(double) override {}
};
}  // namespace

// The ids are ignored, but the run is non-null, so a caller can use it without a check.
std::shared_ptr<VideoCompressionRun> MissingVideoTools::begin(QString, QString, QString) {
    return std::make_shared<UncancelledRun>();
}

QCoro::Task<CompressedAttachmentVideo> MissingVideoTools::compress(QString, std::shared_ptr<VideoCompressionRun>) {
    // Thrown inside a coroutine, so it reaches the caller when the task is awaited. The
    // `co_return` after it is what makes this function a coroutine.
    throw VideoToolsUnavailable();
    co_return CompressedAttachmentVideo{};
}

namespace {
// The chunks a blob reader pushes, handed one at a time to a cache write that pulls them: the
// reader waits for each chunk to be taken, so no more than one is held.
class PushedChunks final : public ByteStream {
public:
    explicit PushedChunks(BlobOpener open) : _open(std::move(open)) {}
    // Lets go of a reader still waiting in `hand`; the state is shared, so it outlives this
    // object.
    ~PushedChunks() override { cancel(); }

    // For chunks A and B: the first call starts the reader and returns A. The second sets `taken`,
    // so the reader goes on and hands over B. The third sets it again, the reader finishes, and
    // the result is nullopt.
    QCoro::Task<std::optional<QByteArray>> next() override {
        // A copy of the pointer: after the wait below only `s` is used, not the members.
        const std::shared_ptr<State> s = _s;
        if (s->cancelled) co_return std::nullopt;
        if (!_started) {
            _started = true;
            // Not awaited, since the reader has to run alongside these calls. It owns the opener
            // and shares the state.
            auto producing = produce(s, std::move(_open));
            Q_UNUSED(producing);
        } else {
            OneShotEvent taken = s->taken;
            taken.set();  // the last chunk is written: the reader goes on
        }
        // The reader may have handed a chunk over or ended already, in which case there is nothing
        // to wait for.
        while (!s->chunk && !s->ended) {
            OneShotEvent ready = s->ready;
            co_await ready.wait();
        }
        if (s->chunk) {
            std::optional<QByteArray> chunk = std::exchange(s->chunk, std::nullopt);
            co_return chunk;
        }
        // A failed read must not look like the normal end, or the cache write would take a cut-off
        // file for a whole one.
        if (s->failure) std::rethrow_exception(s->failure);
        co_return std::nullopt;
    }

    void cancel() override {
        if (_s->cancelled) return;
        // Set before the event, so that the woken `hand` sees it and returns false to the reader.
        _s->cancelled = true;
        OneShotEvent taken = _s->taken;
        taken.set();
    }

private:
    struct State {
        std::optional<QByteArray> chunk;
        bool ended = false;
        bool cancelled = false;
        std::exception_ptr failure;
        OneShotEvent ready;
        OneShotEvent taken;
    };

    // The reader's side of `next()`. True asks for the next chunk, false means that the stream was
    // cancelled.
    static QCoro::Task<bool> hand(std::shared_ptr<State> s, QByteArray chunk) {
        if (s->cancelled) co_return false;
        s->chunk = std::move(chunk);
        // Renewed before `ready` is set: the consumer may ask again as soon as it wakes, and its
        // signal has to land on the event awaited here.
        s->taken = OneShotEvent();
        OneShotEvent taken = s->taken;
        // A fresh event goes in first, so that the next wait blocks until another chunk or the
        // end.
        OneShotEvent ready = std::exchange(s->ready, OneShotEvent());
        ready.set();
        co_await taken.wait();
        co_return !s->cancelled;
    }

    // Nobody awaits this task, so a failure is stored for `next()` to rethrow.
    static QCoro::Task<void> produce(std::shared_ptr<State> s, BlobOpener open) {
        try {
            auto reading = open([s](QByteArray chunk) { return hand(s, std::move(chunk)); });
            co_await std::move(reading);
        } catch (...) {
            s->failure = std::current_exception();
        }
        // Set after success and failure alike; otherwise a waiting `next()` would not wake.
        s->ended = true;
        OneShotEvent ready = std::exchange(s->ready, OneShotEvent());
        ready.set();
    }

    std::shared_ptr<State> _s = std::make_shared<State>();
    BlobOpener _open;
    bool _started = false;
};

// A file just uploaded is kept as the full file in the organisation's cache, so that its sender
// opens it without downloading it back.
QCoro::Task<void> keepUploadedFile(ProviderContainer *container, QString orgId, QString fileId, BlobOpener open,
                                   qint64 size, QString contentType) {
    const std::shared_ptr<DbFileCache> cache = container->read(fileCacheProvider(orgId));
    // Checked before the opener is used, so a file the cache would not keep is not read at all.
    if (!cache || !cache->wouldKeep(FileVariant::full, size)) co_return;
    auto writing = cache->write(fileId, FileVariant::full, std::make_shared<PushedChunks>(std::move(open)), size,
                                contentType.isEmpty() ? std::nullopt : std::optional<QString>(contentType));
    co_await std::move(writing);
}
}  // namespace

const Provider<std::shared_ptr<AttachmentVideoTools>> attachmentVideoToolsProvider(
    QStringLiteral("attachmentVideoToolsProvider"),
    [](Ref &) -> std::shared_ptr<AttachmentVideoTools> { return std::make_shared<MissingVideoTools>(); });

const Provider<KeepVideoPreview> keepVideoPreviewProvider(QStringLiteral("keepVideoPreviewProvider"),
                                                          [](Ref &) { return KeepVideoPreview(); });

std::shared_ptr<outbox::OutboxHandler> attachmentSendHandler(Ref &ref, const QString &orgId) {
    AttachmentSendContext c;
    c.database = ref.watch(local_db::orgDbProvider(orgId));
    // The callbacks below run after this call has returned, so they hold the container rather than
    // `ref`. The container has to outlive the handler.
    ProviderContainer *container = &ref.container();
    c.files = [container] { return container->read(fileRepositoryProvider); };
    auto loss = ref.read(connectionLossProvider);
    auto timers = ref.read(timerFactoryProvider);
    SupabaseMessageSendRemote::ClientReader client = [container] { return container->read(supabaseClientProvider); };
    c.remote = std::make_shared<SupabaseMessageSendRemote>(std::move(client), RequestLimits(loss, timers));
    c.chat = ref.watch(chatRemoteProvider);
    c.thumbnails = std::make_shared<files::PlatformThumbnailMaker>();
    c.video = ref.watch(attachmentVideoToolsProvider);
    // With no user id at hand, the context carries an empty string.
    c.userId = ref.watch(local_db::localDataUserIdProvider).value_or(QString());
    c.orgId = orgId;
    c.outboxFiles = ref.watch(outbox::outboxFilesProvider(orgId));
    c.clock = ref.watch(clockProvider);
    c.progress = ref.read(files::uploadProgressProvider);
    // A plain lambda that passes everything by value, so the coroutine it starts does not depend
    // on the captures.
    c.keepUploaded = [container, orgId](QString fileId, BlobOpener open, qint64 size, QString contentType) {
        return keepUploadedFile(container, orgId, std::move(fileId), std::move(open), size, std::move(contentType));
    };
    c.keepVideoPreview = ref.read(keepVideoPreviewProvider);
    return std::make_shared<AttachmentSendHandler>(std::move(c));
}

}  // namespace vantery::messages
