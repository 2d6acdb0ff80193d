/*
 * Links for the app reach Qt code through one platform channel. The service asks for one link at a
 * time, emits linkArrived for each valid answer and asks again; a separate call fetches the
 * initial link and turns its callback into an awaitable result through a signal. appLinksService
 * holds the one shared instance, which the provider wraps as a DeepLinkSource.
 */
#include "vantery/core/deep_links/deep_link_providers.h"

#include "vantery/core/channels/platform_channels.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/providers/provider_container.h"

#include <QtCore/QPointer>

namespace vantery {

namespace {
const QString kChannel = QStringLiteral("app.vantery/app_links");

class InitialWaiter : public QObject {
    Q_OBJECT
public:
    std::optional<QUrl> link;
Q_SIGNALS:
    void done();
};
}  // namespace

MethodChannelAppLinks::MethodChannelAppLinks() { waitForNext(); }

// One long call at a time: the executable answers "nextLink" when a link arrives.
void MethodChannelAppLinks::waitForNext() {
    // The reply can come after this object is gone; the guard is then null and the chain ends.
    QPointer<MethodChannelAppLinks> self(this);
    PlatformChannels::instance().invoke(kChannel, QStringLiteral("nextLink"), {}, [self](ChannelReply reply) {
        if (!self || !reply.ok()) {
            return;  // no host for links: nothing arrives
        }
        const QUrl url(reply.result.toString(), QUrl::StrictMode);
        if (url.isValid()) {
            Q_EMIT self->linkArrived(url);
        }
        // Asking again only after a reply keeps a single call open. An invalid link does not end
        // the chain, a failed reply does.
        self->waitForNext();
    });
}

QCoro::Task<std::optional<QUrl>> MethodChannelAppLinks::initialLink() {
    InitialWaiter waiter;
    QPointer<InitialWaiter> guard(&waiter);
    PlatformChannels::instance().invoke(kChannel, QStringLiteral("getInitialLink"), {}, [guard](ChannelReply reply) {
        if (!guard) {
            return;
        }
        if (reply.ok() && !reply.result.isNull()) {
            const QUrl url(reply.result.toString(), QUrl::StrictMode);
            if (url.isValid()) {
                guard->link = url;
            }
        }
        // Emitted for a failed, null or invalid reply as well; the link is then left empty.
        Q_EMIT guard->done();
    });
    co_await nextSignal(&waiter, &InitialWaiter::done);
    std::optional<QUrl> link = waiter.link;
    co_return link;
}

std::shared_ptr<AppLinksService> appLinksService() {
    static std::shared_ptr<AppLinksService> service = std::make_shared<MethodChannelAppLinks>();
    return service;
}

const Provider<std::shared_ptr<DeepLinkSource>> deepLinkSourceProvider(
    QStringLiteral("deepLinkSourceProvider"),
    [](Ref &) -> std::shared_ptr<DeepLinkSource> {
        return std::make_shared<AppLinksDeepLinkSource>(appLinksService());
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery

#include "deep_link_providers.moc"
