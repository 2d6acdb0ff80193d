/*
 * Turns a request to open a work item into either a card on the nearest overlay host or a push of
 * the item's route. The host is found by walking up from the widget the request came from, and its
 * owner's width then decides between the two.
 */
#include "vantery/features/work/application/item_opener.h"

#include <QtWidgets/QWidget>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/routes.h"

namespace vantery::work {

QString itemLocation(const QString &itemId, const std::optional<QString> &channelId,
                     const std::optional<QString> &commentId) {
    const QString path = channelId ? Routes::conversationItem(*channelId, itemId) : Routes::workItem(itemId);
    if (!commentId) {
        return path;
    }
    return buildLocation(path, {{QStringLiteral("comment"), commentId}});
}

ItemOverlayHost::ItemOverlayHost(QWidget *owner) : QObject(owner) {}

// At each level a host named by the property wins over one attached as a child. Only direct
// children are searched, since a deeper one may belong to a sibling panel that does not contain
// `context`. A null `context` gives no host.
ItemOverlayHost *ItemOverlayHost::maybeOf(const QWidget *context) {
    for (const QWidget *w = context; w; w = w->parentWidget()) {
        if (auto *host = qobject_cast<ItemOverlayHost *>(w->property("itemOverlayHost").value<QObject *>())) return host;
        if (auto *host = w->findChild<ItemOverlayHost *>(QString(), Qt::FindDirectChildrenOnly)) {
            return host;
        }
    }
    return nullptr;
}

QWidget *ItemOverlayHost::owner() const { return static_cast<QWidget *>(parent()); }

bool ItemOverlayHost::fits() const { return owner() && owner()->width() >= kItemCardMinWidth; }

void AppItemOpener::open(const QWidget *context, const QString &itemId, const std::optional<QString> &channelId,
                         const std::optional<QString> &commentId) {
    // Only the nearest host is asked: when it is too narrow the route is used, even if a wider
    // host lies further up.
    if (ItemOverlayHost *host = ItemOverlayHost::maybeOf(context); host && host->fits()) {
        host->openedFrom(context);
        host->open(itemId, channelId, commentId, host->isInOverlay(context));
        return;
    }
    if (push_) {
        push_(itemLocation(itemId, channelId, commentId), kItemFullScreenExtra);
    }
}

const Provider<std::shared_ptr<ItemOpener>> itemOpenerProvider(
    QStringLiteral("itemOpenerProvider"), [](Ref &) -> std::shared_ptr<ItemOpener> {
        return std::make_shared<AppItemOpener>([](const QString &, const QString &) {
            logSafe(QStringLiteral("work: no router bound for opening an item"));
        });
    });

}  // namespace vantery::work
