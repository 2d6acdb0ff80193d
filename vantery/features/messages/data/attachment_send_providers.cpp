// The attachment sender built from the app's providers, and the video tools it uses until the
// platform's are bound.

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connection_loss.h"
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

QCoro::Task<AttachmentVideoFacts> MissingVideoTools::inspect(QString, QString, QString, qint64) {
    co_return AttachmentVideoFacts{};
}

namespace {
class UncancelledRun final : public VideoCompressionRun {
public:
    bool canceled() const override { return false; }
    void progress(double) override {}
};
}  // namespace

std::shared_ptr<VideoCompressionRun> MissingVideoTools::begin(QString, QString, QString) {
    return std::make_shared<UncancelledRun>();
}

QCoro::Task<CompressedAttachmentVideo> MissingVideoTools::compress(QString, std::shared_ptr<VideoCompressionRun>) {
    throw VideoToolsUnavailable();
    co_return CompressedAttachmentVideo{};
}

const Provider<std::shared_ptr<AttachmentVideoTools>> attachmentVideoToolsProvider(
    QStringLiteral("attachmentVideoToolsProvider"),
    [](Ref &) -> std::shared_ptr<AttachmentVideoTools> { return std::make_shared<MissingVideoTools>(); });

const Provider<KeepVideoPreview> keepVideoPreviewProvider(QStringLiteral("keepVideoPreviewProvider"),
                                                          [](Ref &) { return KeepVideoPreview(); });

std::shared_ptr<outbox::OutboxHandler> attachmentSendHandler(Ref &ref, const QString &orgId) {
    AttachmentSendContext c;
    c.database = ref.watch(local_db::orgDbProvider(orgId));
    ProviderContainer *container = &ref.container();
    c.files = [container] { return container->read(fileRepositoryProvider); };
    auto loss = ref.read(connectionLossProvider);
    auto timers = ref.read(timerFactoryProvider);
    SupabaseMessageSendRemote::ClientReader client = [container] { return container->read(supabaseClientProvider); };
    c.remote = std::make_shared<SupabaseMessageSendRemote>(std::move(client), RequestLimits(loss, timers));
    c.chat = ref.watch(chatRemoteProvider);
    c.thumbnails = std::make_shared<files::PlatformThumbnailMaker>();
    c.video = ref.watch(attachmentVideoToolsProvider);
    c.userId = ref.watch(local_db::localDataUserIdProvider).value_or(QString());
    c.orgId = orgId;
    c.outboxFiles = ref.watch(outbox::outboxFilesProvider(orgId));
    c.clock = ref.watch(clockProvider);
    c.progress = ref.read(files::uploadProgressProvider);
    c.keepVideoPreview = ref.read(keepVideoPreviewProvider);
    return std::make_shared<AttachmentSendHandler>(std::move(c));
}

}  // namespace vantery::messages
