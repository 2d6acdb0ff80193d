/*
 * Builds page locations for the place a widget sits in and finds that place by walking up the
 * widget tree. setPageHostScope attaches a hidden child object with the host and the navigation
 * function; PageHost::of and pageGoOf both read the nearest one through scopeOf.
 */
#include "vantery/features/pages/presentation/page_host.h"

#include <QtWidgets/QWidget>

#include "vantery/core/router/routes.h"

namespace vantery::pages {

namespace {
const char *const kHostProperty = "vanteryPageHost";

// The scope's values live in a child object, so the widget's own properties stay plain.
class PageHostScopeData final : public QObject {
public:
    PageHostScopeData(QWidget *owner, PageHost host_, PageGo go_)
        : QObject(owner), host(std::move(host_)), go(std::move(go_)) {
        setObjectName(QLatin1String(kHostProperty));
    }
    PageHost host;
    PageGo go;
};

const PageHostScopeData *scopeOf(const QWidget *widget) {
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        // Direct children only: a deeper search would find the scope of some widget below and hand
        // it to an ancestor.
        if (auto *data = w->findChild<PageHostScopeData *>(QLatin1String(kHostProperty), Qt::FindDirectChildrenOnly))
            return data;
    }
    return nullptr;
}
}  // namespace

QString pageLocation(const QString &pageId, bool edit) {
    QString location = Routes::page(pageId);
    if (edit) location += QStringLiteral("?edit=1");
    return location;
}

QString PageHost::index() const {
    if (!conversationId) return Routes::pages;
    return Routes::conversationTab(*conversationId, QStringLiteral("docs"));
}

QString PageHost::page(const QString &pageId, bool edit) const {
    if (!conversationId) return pageLocation(pageId, edit);
    QString location = Routes::conversationDocsPage(*conversationId, pageId);
    if (edit) location += QStringLiteral("?edit=1");
    return location;
}

QString PageHost::debugText() const {
    return QStringLiteral("PageHost(") + conversationId.value_or(QStringLiteral("pages")) + QLatin1Char(')');
}

PageHost PageHost::of(const QWidget *widget) {
    const PageHostScopeData *data = scopeOf(widget);
    return data ? data->host : PageHost{};
}

void setPageHostScope(QWidget *widget, const PageHost &host, PageGo go) {
    // The old scope is deleted at once, not later, so that a lookup by name cannot meet two of
    // them.
    if (auto *old = widget->findChild<PageHostScopeData *>(QLatin1String(kHostProperty), Qt::FindDirectChildrenOnly))
        delete old;
    new PageHostScopeData(widget, host, std::move(go));
}

PageGo pageGoOf(const QWidget *widget) {
    const PageHostScopeData *data = scopeOf(widget);
    // The nearest scope decides even when its function is empty: an outer scope is not asked, and
    // the caller gets a function that does nothing.
    if (data && data->go) return data->go;
    return [](QString) {};
}

}  // namespace vantery::pages
