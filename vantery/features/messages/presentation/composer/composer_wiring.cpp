/*
 * Collects the services the composer works with from the provider container, and passes its sends
 * and edits on to a room's timeline controller. A repository that reads as null leaves its service
 * unset, so the composer gets a partly filled set rather than an error. A send answers at once
 * with yes or no while the work runs on in a coroutine nobody awaits. An edit is awaited, so its
 * failure reaches the caller.
 */
#include "vantery/features/messages/presentation/composer/composer_wiring.h"

#include <QtCore/QJsonArray>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/link_previews/application/link_preview_images.h"
#include "vantery/features/link_previews/application/link_preview_state.h"
#include "vantery/features/link_previews/data/link_preview_repository.h"
#include "vantery/features/link_previews/domain/internal_links.h"
#include "vantery/features/link_previews/domain/preview_links.h"
#include "vantery/features/messages/application/message_repository_provider.h"
#include "vantery/features/messages/application/timeline/room_timeline_controller.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery::composer {

namespace {

// The preview service's answer as it comes.
class ServicePreviewFetcher final : public ComposerPreviewFetcher {
public:
    explicit ServicePreviewFetcher(std::shared_ptr<LinkPreviewRepository> repo) : _repo(std::move(repo)) {}
    // The repository pointer is copied into the coroutine's frame, so the request keeps its
    // repository even when this fetcher is destroyed while the answer is pending. No member is
    // read after the wait.
    QCoro::Task<QList<ComposerLinkPreview>> fetch(QString conversationId, QStringList urls) override {
        std::shared_ptr<LinkPreviewRepository> repo = _repo;
        auto asking = repo->preview(std::move(conversationId), std::move(urls));
        QList<ComposerLinkPreview> answer = co_await std::move(asking);
        co_return answer;
    }

private:
    std::shared_ptr<LinkPreviewRepository> _repo;
};

// Answers on the device, without a request. Hosts and organisation id are copies taken at
// construction, so a change of organisation shows only once the services are built again.
class AppPreviewRules final : public ComposerPreviewRules {
public:
    AppPreviewRules(QSet<QString> hosts, std::optional<QString> orgId)
        : _hosts(std::move(hosts)), _orgId(std::move(orgId)) {}
    QStringList previewableLinks(const QString &text) const override { return link_previews::previewableLinks(text); }
    std::optional<LinkPreview> internalLinkPreview(const QString &url) const override {
        return link_previews::internalLinkPreview(url, _hosts, _orgId);
    }

private:
    QSet<QString> _hosts;
    std::optional<QString> _orgId;
};

}  // namespace

ComposerServices composerServicesFrom(ProviderContainer &container) {
    ComposerServices services;
    services.timers = container.read(timerFactoryProvider);
    if (std::shared_ptr<messages::LocalMessageRepository> local = container.read(messages::localMessageRepositoryProvider)) {
        services.drafts = std::make_shared<LocalComposerDraftStore>(local);
    }
    if (std::shared_ptr<LinkPreviewRepository> previews = container.read(linkPreviewRepositoryProvider)) {
        services.previews = std::make_shared<ServicePreviewFetcher>(previews);
    }
    // Set whether or not there is a preview repository: finding links in the text does not depend
    // on the service that describes them.
    services.previewRules =
        std::make_shared<AppPreviewRules>(container.read(appLinkHostsProvider), container.read(currentOrgIdProvider));
    std::shared_ptr<LinkPreviewImages> images;
    // Unlike the reads above, this one may throw. Catching it here keeps the services already
    // gathered, and `images` stays null, so no loader is set.
    try {
        images = container.read(linkPreviewImagesProvider);
    } catch (...) {
        // No organisation yet: the cards show without pictures.
    }
    if (images) {
        // The function holds the loader by shared pointer, so the loader lives as long as a copy
        // of the function does.
        services.previewImages = [images](QString key, std::optional<QString> messageId, std::optional<QUrl> url) {
            return images->load(std::move(key), std::move(messageId), std::move(url));
        };
    }
    return services;
}

// The container is borrowed, not owned: when one is given it must outlive this host, since
// previewsOn reads it on each call.
TimelineComposerHost::TimelineComposerHost(std::shared_ptr<messages::RoomTimelineController> timeline,
                                           ProviderContainer *container)
    : _timeline(std::move(timeline)), _container(container) {}

// Both switches must be on. No container counts as on, and so does a missing controller for the
// user's own switch; with that switch off the organisation's is not read at all.
bool TimelineComposerHost::previewsOn() const {
    if (!_container) return true;
    const std::shared_ptr<ShowLinkPreviewsController> mine = _container->read(showLinkPreviewsProvider);
    return (!mine || mine->state()) && _container->read(orgLinkPreviewsEnabledProvider);
}

namespace {

// Not awaited by the composer; a failure the timeline does not show itself is at least logged.
QCoro::Task<void> watchSend(QCoro::Task<void> sending) {
    // Nobody awaits this task, so an exception that left it would reach no one.
    try {
        co_await std::move(sending);
    } catch (...) {
        logSafe(QStringLiteral("composer: sending the message failed"));
    }
}

}  // namespace

// True means handed over, not delivered. The limit is checked on the trimmed body, in UTF-16
// units, while the body goes on untrimmed: exactly kMaxLength units of text with a trailing space
// still passes.
bool sendToTimeline(const std::shared_ptr<messages::RoomTimelineController> &timeline, const ComposerSend &m) {
    if (!timeline) return false;
    // The timeline refuses a body over the limit without storing it: the composer keeps it.
    if (m.body.trimmed().size() > messages::RoomTimelineController::kMaxLength) return false;
    std::shared_ptr<const QJsonArray> links;
    // Unset previews stay a null pointer, while an empty list becomes a pointer to an empty array,
    // so "not stated" and "none" remain distinct.
    if (m.linkPreviews) links = std::make_shared<const QJsonArray>(QJsonArray::fromStringList(*m.linkPreviews));
    // Not awaited: the timeline shows the send as pending, then sent or failed.
    auto sending =
        timeline->send(m.body, m.file, m.gif, m.image, links, m.mentions, m.photos, m.replyToId, m.alsoToChannel);
    // The send moves into watchSend's frame and lives there. Dropping the task that watchSend
    // returns does not stop it, as a QCoro coroutine runs on without its task object.
    watchSend(std::move(sending));
    return true;
}

bool TimelineComposerHost::send(ComposerSend m) { return sendToTimeline(_timeline, m); }

QCoro::Task<void> TimelineComposerHost::edit(QString messageId, QString body, QStringList mentions,
                                             std::optional<QStringList> linkPreviews) {
    // A local share keeps the controller alive until the edit ends, even if the host goes first.
    std::shared_ptr<messages::RoomTimelineController> timeline = _timeline;
    auto editing = timeline->edit(std::move(messageId), std::move(body), std::move(mentions), std::move(linkPreviews));
    co_await std::move(editing);
}

}  // namespace vantery::composer
