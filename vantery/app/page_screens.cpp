#include "vantery/app/page_screens.h"

#include "vantery/app/app_router.h"
#include "vantery/app/screen_registry.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/pages/presentation/pages_screen.h"
#include "vantery/features/projects/presentation/project_tab_screens.h"

namespace vantery {

void registerPageScreens() {
    static const bool once = [] {
        registerScreen(QStringLiteral("PagesScreen"),
                       [](const RouteMatch &, ProviderContainer &c, QWidget *parent) -> QWidget * {
                           return new pages::PagesScreen(c, c.read(navigatorGoProvider), c.read(prefsStoreProvider),
                                                         std::nullopt, false, parent);
                       });
        registerScreen(QStringLiteral("WikiPageView"),
                       [](const RouteMatch &match, ProviderContainer &c, QWidget *parent) -> QWidget * {
                           const bool edit = match.query(QStringLiteral("edit")) == QStringLiteral("1");
                           return new pages::PagesScreen(c, c.read(navigatorGoProvider), c.read(prefsStoreProvider),
                                                         match.param(QStringLiteral("id")), edit, parent);
                       });
        // "ChannelDocsTab" is the conversation page with its Docs tab; the tab's content is ours.
        projects::registerDocsTabScreen([](ProviderContainer &c, const QString &conversationId,
                                           const std::optional<QString> &pageId, bool edit,
                                           std::function<void(QString)> go, QWidget *parent) -> QWidget * {
            return new pages::ChannelDocsView(c, conversationId, pageId, edit, std::move(go), parent);
        });
        return true;
    }();
    Q_UNUSED(once);
}

}  // namespace vantery
