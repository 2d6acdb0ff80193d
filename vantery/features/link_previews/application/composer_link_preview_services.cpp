/*
 * Connects the composer's preview interfaces to this feature. The fetcher asks the repository
 * about a conversation's links and copies each answer into the composer's own type, while the
 * rules hand text and addresses to the domain functions. The factory at the end builds both from
 * the container.
 */
#include "vantery/features/link_previews/application/composer_link_preview_services.h"

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/link_previews/application/link_preview_state.h"
#include "vantery/features/link_previews/domain/internal_links.h"
#include "vantery/features/link_previews/domain/preview_links.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery {

QCoro::Task<QList<composer::ComposerLinkPreview>> LinkPreviewComposerFetcher::fetch(QStringList urls) {
    auto asking = _repository->preview(_conversationId, urls);
    const QList<ComposerLinkPreview> answer = co_await std::move(asking);
    QList<composer::ComposerLinkPreview> out;
    for (const ComposerLinkPreview &p : answer) {
        composer::ComposerLinkPreview c;
        c.url = p.url;
        // Only ok and pending carry over. Every other status becomes none, so one added to the
        // repository's enum later also reads as none until it is mapped here.
        c.status = p.status == ComposerPreviewStatus::ok        ? composer::ComposerPreviewStatus::ok
                   : p.status == ComposerPreviewStatus::pending ? composer::ComposerPreviewStatus::pending
                                                                : composer::ComposerPreviewStatus::none;
        c.card = p.card;
        c.imageUrl = p.imageUrl;
        c.iconUrl = p.iconUrl;
        c.messageId = p.messageId;
        out.append(c);
    }
    co_return out;
}

QStringList LinkPreviewComposerRules::previewableLinks(const QString &text) const {
    return link_previews::previewableLinks(text);
}

std::optional<LinkPreview> LinkPreviewComposerRules::internalLinkPreview(const QString &url) const {
    return link_previews::internalLinkPreview(url, _hosts, _orgId);
}

// The hosts and the organisation id are read once and stored in the rules by value. After either
// changes, call this again, since existing rules keep judging links by the old values.
ComposerLinkPreviewServices composerLinkPreviewServices(ProviderContainer &container, const QString &conversationId) {
    return {std::make_shared<LinkPreviewComposerFetcher>(container.read(linkPreviewRepositoryProvider), conversationId),
            std::make_shared<LinkPreviewComposerRules>(container.read(appLinkHostsProvider),
                                                       container.read(currentOrgIdProvider))};
}

}  // namespace vantery
