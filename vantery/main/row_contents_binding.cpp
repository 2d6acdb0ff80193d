#include "vantery/main/row_contents_binding.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <map>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/files/signed_download.h"
#include "vantery/core/widgets/remote_avatar.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/media/video_compressions.h"
#include "vantery/core/media/video_providers.h"
#include "vantery/core/outbox/blobs/outbox_files_provider.h"
#include "vantery/features/calls/presentation/meeting_views.h"
#include "vantery/features/cards/presentation/card_slot_rows.h"
#include "vantery/features/cards/application/card_slot_hooks.h"
#include "vantery/features/feedback/application/feedback_state.h"
#include "vantery/features/feedback/application/feedback_templates.h"
#include "vantery/features/feedback/presentation/feedback_cards.h"
#include "vantery/features/feedback/presentation/feedback_opening.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/core/models/cards/interactive_card.h"
#include "vantery/features/files/application/cached_files.h"
#include "vantery/features/files/presentation/avatar_pictures.h"
#include "vantery/features/files/presentation/link_preview_pictures.h"
#include "vantery/features/files/presentation/queued_uploads.h"
#include "vantery/features/messages/data/queued_uploads.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/gifs/application/gif_players.h"
#include "vantery/features/gifs/presentation/gif_row_content.h"
#include "vantery/features/link_previews/application/link_preview_state.h"
#include "vantery/features/messages/presentation/timeline/attachment_row_contents.h"
#include "vantery/features/messages/presentation/timeline/link_preview_row_content.h"
#include "vantery/features/messages/presentation/timeline/timeline_media.h"
#include "vantery/features/polls/presentation/poll_row_content.h"
#include "vantery/features/threads/presentation/thread_summary_row.h"
#include "vantery/features/work_item/presentation/work_refs.h"
#ifdef VANTERY_HAVE_EMBEDS
#include "vantery/features/link_previews/embed/inline_embed.h"
#endif

namespace vantery {

namespace {

// What the views know of uploads still in this device's outbox: one watch per file asked
// about, told on as the outbox changes.
class OutboxQueuedUploads final : public files::QueuedUploadSource {
public:
    // A queued video's compression (the sender's registry, keyed by the message's file id)
    // shows on its tile while it runs.
    OutboxQueuedUploads(std::shared_ptr<local_db::OrgDatabase> db, std::shared_ptr<VideoCompressions> compressions,
                        std::shared_ptr<outbox::OutboxFiles> outboxFiles)
        : _db(std::move(db)), _compressions(std::move(compressions)), _outboxFiles(std::move(outboxFiles)) {
        if (_compressions) {
            QObject::connect(_compressions.get(), &VideoCompressions::changed, this,
                             [this] { Q_EMIT changed(QString()); });
        }
    }

    std::optional<files::QueuedUploadView> queued(const QString &fileId) const override {
        if (_settled.contains(fileId)) return std::nullopt;
        const std::optional<bool> failed = watchFor(fileId)->value();
        if (!failed) return std::nullopt;
        return files::QueuedUploadView{*failed, _compressions ? _compressions->progressOf(fileId) : std::nullopt};
    }

    std::optional<files::QueuedVideo> video(const QString &fileId) const override {
        if (_settled.contains(fileId)) return std::nullopt;
        auto &slot = _videoWatches[fileId];
        if (!slot) {
            slot = messages::watchQueuedVideoSource(_db, fileId, _outboxFiles);
            auto *self = const_cast<OutboxQueuedUploads *>(this);
            QObject::connect(slot.get(), &messages::QueuedVideoSourceWatch::changed, self,
                             [self, fileId] { Q_EMIT self->changed(fileId); });
        }
        if (!slot->value()) return std::nullopt;
        return timeline::queuedVideoOf(*slot->value());
    }

    // Read once while the entry is queued: a picture's bytes do not change in the outbox.
    QCoro::Task<std::optional<QByteArray>> bytes(QString fileId) override {
        if (const auto it = _read.constFind(fileId); it != _read.constEnd()) co_return *it;
        const std::shared_ptr<local_db::OrgDatabase> db = _db;
        QPointer<OutboxQueuedUploads> self(this);
        auto reading = messages::readQueuedUpload(*db, fileId);
        const std::optional<messages::QueuedUpload> upload = co_await std::move(reading);
        std::optional<QByteArray> out;
        if (upload) out = upload->imageBytes;
        if (self && !self->_settled.contains(fileId)) self->_read.insert(fileId, out);
        co_return out;
    }

private:
    // A file's entry is written with its message, so a file found not queued (received, or
    // sent and done) never is again: its watch goes, or every shown file would re-read the
    // outbox at each change of it for as long as the organisation is open.
    messages::QueuedUploadStateWatch *watchFor(const QString &fileId) const {
        auto &slot = _watches[fileId];
        if (!slot) {
            slot = messages::watchQueuedUploadState(_db, fileId);
            auto *self = const_cast<OutboxQueuedUploads *>(this);
            QObject::connect(slot.get(), &messages::QueuedUploadStateWatch::changed, self,
                             [self, fileId](std::optional<bool> state) {
                                 if (!state) {
                                     self->_settled.insert(fileId);
                                     self->_read.remove(fileId);
                                     // Inside the watch's own signal: it is deleted once that returns.
                                     const auto drop = [&fileId](auto &watches) {
                                         if (auto it = watches.find(fileId); it != watches.end()) {
                                             it->second.release()->deleteLater();
                                             watches.erase(it);
                                         }
                                     };
                                     drop(self->_watches);
                                     drop(self->_videoWatches);
                                 }
                                 Q_EMIT self->changed(fileId);
                             });
        }
        return slot.get();
    }

    std::shared_ptr<local_db::OrgDatabase> _db;
    std::shared_ptr<VideoCompressions> _compressions;
    std::shared_ptr<outbox::OutboxFiles> _outboxFiles;
    mutable std::map<QString, std::unique_ptr<messages::QueuedUploadStateWatch>> _watches;
    mutable std::map<QString, std::unique_ptr<messages::QueuedVideoSourceWatch>> _videoWatches;
    mutable QSet<QString> _settled;
    QHash<QString, std::optional<QByteArray>> _read;
};

}  // namespace

std::vector<ProviderOverride> rowContentsBindingOverrides() {
    return {timeline::rowContentFactoryProvider.overrideWith([](Ref &) {
        return timeline::RowContentFactory([](ProviderContainer &container) {
            std::shared_ptr<gifs::GifPlayers> players;
            try {
                players = container.read(gifs::gifPlayersProvider);
            } catch (...) {
                // Without players GIFs show their placeholder colour; the rest still shows.
            }
            auto previews = std::make_shared<timeline::LinkPreviewRowContents>(container);
#ifdef VANTERY_HAVE_EMBEDS
            // A card's video or post plays in its card, on the web engine.
            ProviderContainer *c = &container;
            previews->setEmbedFactory(
                [c](QWidget *parent, const link_previews::EmbedTarget &target, const LinkPreview &preview) -> QWidget * {
                    InlineEmbed::Options options;
                    options.source = QUrl(preview.url);
                    auto *embed = new InlineEmbed(*c, target, options, parent);
                    embed->load();
                    return embed;
                });
#endif
            return timeline::RowContentSources{
                previews,
                std::make_shared<gifs::GifRowContents>(&container, players),
                std::make_shared<polls::PollRowContents>(container),
                std::make_shared<calls::MeetingCardRows>(container),
                std::make_shared<feedback::FeedbackCardRows>(container),
                std::make_shared<CardSlotRows>(container),
                std::make_shared<threads::ThreadSummaryRows>(container),
                std::make_shared<timeline::AttachmentRowContents>(&container),
                std::make_shared<work::WorkRefCardsSource>(
                    container, std::dynamic_pointer_cast<work::LookupChipSource>(
                                   container.read(workRefChipSourceProvider))),
            };
        });
    }),
            // Which cards the feedback view takes, which the generic card view shows as the
            // feedback fallback, and which feedback-looking cards it shows without their actions.
            feedbackCardRouteProvider.overrideWith([](Ref &ref) {
                std::optional<feedback::FeedbackOrg> org = ref.watch(feedback::feedbackOrgProvider);
                AppDirectory apps;
                try {
                    apps = ref.watch(appsProvider);
                } catch (...) {
                    // No directory yet: no app counts as the platform's feedback app.
                }
                return FeedbackCardRouter([org, apps](const Message &message) {
                    const InteractiveCard *card = message.card.card();
                    if (!message.appId || !card) return FeedbackCardRoute::none;
                    const std::optional<feedback::FeedbackTemplate> templ = feedback::feedbackTemplateOf(*card);
                    if (!templ) return FeedbackCardRoute::none;
                    const bool fallback = std::holds_alternative<feedback::FeedbackFallbackTemplate>(*templ);
                    if (!feedback::isPlatformFeedbackMessage(message, org, apps)) return FeedbackCardRoute::lookalike;
                    return fallback ? FeedbackCardRoute::fallback : FeedbackCardRoute::feedback;
                });
            }),
            // A fallback feedback card's buttons open the sheet from its form.
            feedbackCardActionProvider.overrideWith([](Ref &ref) {
                ProviderContainer *c = &ref.container();
                return FeedbackCardActionRunner([c](QWidget *host, const QString &action) {
                    const feedback::FeedbackKind kind = action == QLatin1String("feedback.bug")
                                                            ? feedback::FeedbackKind::bug
                                                            : feedback::FeedbackKind::feature;
                    feedback::runFeedbackStep(
                        feedback::openFeedbackSheet(*c, host, kind, feedback::FeedbackSource::form));
                });
            }),
            // The pictures of photos and videos in every list: the files feature's cache.
            timeline::timelineMediaFactoryProvider.overrideWith([](Ref &) {
                return timeline::TimelineMediaFactory(
                    [](ProviderContainer &container) -> std::shared_ptr<const TimelineMediaSource> {
                        return std::make_shared<timeline::AppTimelineMedia>(&container);
                    });
            }),
            // Pictures and failures of files still queued on this device, from the outbox.
            files::queuedUploadProvider.overrideWith([](Ref &ref) -> std::shared_ptr<files::QueuedUploadSource> {
                const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
                if (!orgId) return nullptr;
                std::shared_ptr<VideoCompressions> compressions;
                try {
                    compressions = ref.watch(videoCompressionsProvider);
                } catch (...) {
                    // Without the registry a queued video shows no compression.
                }
                std::shared_ptr<outbox::OutboxFiles> outboxFiles;
                try {
                    outboxFiles = ref.watch(outbox::outboxFilesProvider(*orgId));
                } catch (...) {
                    // Without the outbox's files a queued video plays from its blob only.
                }
                return std::make_shared<OutboxQueuedUploads>(ref.watch(local_db::orgDbProvider(*orgId)), compressions,
                                                             outboxFiles);
            }),
            // Link preview cards' images and icons through the one picture cache.
            linkPreviewImageStoreProvider.overrideWith([](Ref &ref) -> std::shared_ptr<LinkPreviewImageStore> {
                return std::make_shared<files::LinkPreviewPictures>(ref.watch(linkPreviewImagesProvider),
                                                                    ref.watch(files::filePicturesProvider));
            }),
            // Remote avatars: the pictures behind their signed links.
            avatarImagesProvider.overrideWith([](Ref &ref) -> std::shared_ptr<AvatarImages> {
                return std::make_shared<files::DownloadedAvatarImages>(ref.watch(fileDownloadsProvider));
            }),
            // Avatars of the open organisation through its file cache (kept, shown offline).
            avatarFilesProvider.overrideWith([](Ref &ref) -> std::shared_ptr<AvatarFiles> {
                std::shared_ptr<CachedFiles> cached;
                try {
                    cached = ref.watch(cachedFilesProvider);
                } catch (...) {
                    // No cache on this device: avatars come through their links.
                }
                if (!cached) return nullptr;
                return std::make_shared<files::CachedAvatarImages>(cached);
            })};
}

}  // namespace vantery
