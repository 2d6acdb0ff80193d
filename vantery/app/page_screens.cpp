/*
 * Registers the builders for the pages screens and for the content of a conversation's Docs tab.
 * Registration builds no widget; each builder constructs its view through pagesOrNotice when
 * called, so a failure becomes a label in the same parent.
 */
#include "vantery/app/page_screens.h"

#include "vantery/app/app_router.h"
#include "vantery/app/screen_registry.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/pages/presentation/pages_screen.h"
#include "vantery/features/projects/presentation/project_tab_screens.h"
#include "vantery/l10n/app_localizations.h"

#include <QtWidgets/QLabel>

namespace vantery {

namespace {
// A page screen whose services cannot be made (no backend client yet, a closed store) says
// so instead of taking the navigation down with it.
QWidget *pagesOrNotice(const std::function<QWidget *()> &make, QWidget *parent) {
    try {
        // The provider reads sit inside `make` along with the constructor, so an exception from
        // either is caught here. Reading them before the call would let it escape.
        return make();
    } catch (...) {
        // std::current_exception() holds the error only while this handler runs, so it is logged
        // first.
        logSafe(QStringLiteral("pages: the screen could not be built"), std::current_exception());
        auto *notice = new QLabel(AppLocalizations::of(parent).pagesUnavailable(), parent);
        notice->setObjectName(QStringLiteral("pages-unavailable"));
        notice->setAlignment(Qt::AlignCenter);
        return notice;
    }
}
}  // namespace

void registerPageScreens() {
    // A function-local static is initialised once, so later calls register nothing again.
    static const bool once = [] {
        registerScreen(QStringLiteral("PagesScreen"),
                       [](const RouteMatch &, ProviderContainer &c, QWidget *parent) -> QWidget * {
                           // Capturing by reference is fine because pagesOrNotice calls the lambda
                           // before it returns.
                           return pagesOrNotice(
                               [&] {
                                   // nullopt and false: no page chosen and no editing, where
                                   // "WikiPageView" passes the route's id and edit flag.
                                   return new pages::PagesScreen(c, c.read(navigatorGoProvider),
                                                                 c.read(prefsStoreProvider), std::nullopt, false, parent);
                               },
                               parent);
                       });
        registerScreen(QStringLiteral("WikiPageView"),
                       [](const RouteMatch &match, ProviderContainer &c, QWidget *parent) -> QWidget * {
                           // Only the exact value "1" starts editing; "edit=true" or no value
                           // opens the page for reading.
                           const bool edit = match.query(QStringLiteral("edit")) == QStringLiteral("1");
                           return pagesOrNotice(
                               [&] {
                                   return new pages::PagesScreen(c, c.read(navigatorGoProvider),
                                                                 c.read(prefsStoreProvider),
                                                                 match.param(QStringLiteral("id")), edit, parent);
                               },
                               parent);
                       });
        // "ChannelDocsTab" is the conversation page with its Docs tab; the tab's content is ours.
        projects::registerDocsTabScreen([](ProviderContainer &c, const QString &conversationId,
                                           const std::optional<QString> &pageId, bool edit,
                                           std::function<void(QString)> go, QWidget *parent) -> QWidget * {
            // The page id, edit flag and `go` arrive as arguments, so this builder reads neither a
            // route match nor navigatorGoProvider.
            return pagesOrNotice(
                [&] { return new pages::ChannelDocsView(c, conversationId, pageId, edit, go, parent); }, parent);
        });
        return true;
    }();
    Q_UNUSED(once);
}

}  // namespace vantery
