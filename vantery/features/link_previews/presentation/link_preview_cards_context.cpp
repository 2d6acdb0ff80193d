/*
 * Gathers what painted cards depend on and turns a change in it into a changed() signal. The
 * constructor subscribes to the providers; when one hands out a new value, rebind() drops the old
 * connections, connects to the current objects and announces the change. env() reads the providers
 * again for each call, so their state is not copied here. Only the in-app card source is owned,
 * because it is built for one organisation.
 */
#include "vantery/features/link_previews/presentation/link_preview_cards_context.h"

#include <QtWidgets/QWidget>

#include "vantery/core/links/external_links.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/theme/theme.h"
#include "vantery/features/link_previews/application/internal_link_cards.h"
#include "vantery/features/link_previews/application/link_preview_state.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery {

LinkPreviewCardsContext::LinkPreviewCardsContext(ProviderContainer &container, QObject *parent)
    : QObject(parent), _container(container) {
    // The new value is ignored because rebind() reads what it needs from the container, so one
    // generic lambda serves providers of different types.
    auto again = [this](const auto &) { rebind(); };
    _subs.push_back(container.listen<std::shared_ptr<ShowLinkPreviewsController>>(showLinkPreviewsProvider, again));
    _subs.push_back(container.listen<bool>(orgEmbedsEnabledProvider, again));
    _subs.push_back(container.listen<std::shared_ptr<LinkPreviewImageStore>>(linkPreviewImageStoreProvider, again));
    _subs.push_back(container.listen<std::shared_ptr<GitHubFreshCards>>(gitHubFreshCardsProvider, again));
    _subs.push_back(container.listen<std::optional<QString>>(currentOrgIdProvider, again));
    rebind();
}

// Members are destroyed before the QObject base drops its connections, so cutting them first keeps
// a source from signalling a half-destroyed object.
LinkPreviewCardsContext::~LinkPreviewCardsContext() {
    for (const auto &c : _connections) disconnect(c);
}

void LinkPreviewCardsContext::rebind() {
    for (const auto &c : _connections) disconnect(c);
    _connections.clear();
    _connections << connect(_container.read(showLinkPreviewsProvider).get(), &ControllerBase::changed, this,
                            &LinkPreviewCardsContext::changed);
    if (auto store = _container.read(linkPreviewImageStoreProvider)) {
        _connections << connect(store.get(), &LinkPreviewImageStore::imageReady, this, &LinkPreviewCardsContext::changed);
    }
    _connections << connect(_container.read(gitHubFreshCardsProvider).get(), &GitHubFreshCards::changed, this,
                            &LinkPreviewCardsContext::changed);
    // With no current organisation this stays null, and env() then leaves the resolver empty.
    _internal.reset();
    if (const std::optional<QString> orgId = _container.read(currentOrgIdProvider)) {
        ProviderContainer *c = &_container;
        const QString org = *orgId;
        // The name lookup holds a copy of the id and reads the members on each call, so a name
        // that loads later is found. It gives nullopt while the list is not loaded or lacks the
        // user.
        _internal = std::make_unique<InternalLinkCards>(
            _container.read(local_db::orgDbProvider(org)), _container.read(internalLinkAccessCacheProvider),
            [c, org](const QString &userId) -> std::optional<QString> {
                const auto members = c->read(orgMembersProvider(org))->state();
                if (members.value && members.value->contains(userId)) return members.value->value(userId).displayName;
                return std::nullopt;
            });
        _connections << connect(_internal.get(), &InternalLinkCards::changed, this, &LinkPreviewCardsContext::changed);
    }
    // The embed switch and the organisation have no connection above, so their changes reach the
    // list only through this signal.
    Q_EMIT changed();
}

bool LinkPreviewCardsContext::showPreviews() const { return _container.read(showLinkPreviewsProvider)->state(); }

LinkPreviewPaintEnv LinkPreviewCardsContext::env(const Theme &theme, const QFont &font, const QString &messageId) const {
    LinkPreviewPaintEnv env = linkPreviewPaintEnvOf(theme, font);
    env.show = showPreviews();
    env.messageId = messageId;
    env.embedsEnabled = _container.read(orgEmbedsEnabledProvider);
    env.images = _container.read(linkPreviewImageStoreProvider).get();
    env.gitHub = _container.read(gitHubFreshCardsProvider).get();
    if (_internal) {
        env.internal = _internal->resolver();
    }
    return env;
}

void LinkPreviewCardsContext::open(QWidget *context, const LinkPreviewHit &hit) const {
    const QUrl url(hit.url, QUrl::StrictMode);
    if (!url.isValid()) {
        return;  // an unparsable link does nothing
    }
    openExternalLink(context, url);
}

}  // namespace vantery
