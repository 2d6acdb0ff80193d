/*
 * Ties the work area's route names to the widgets that show them. Each registered builder reads
 * what it needs from the route match, wraps it in a build function and returns a WorkFeatureGate,
 * which is given that function to make the page behind it. The hub, inbox entry, initiative and
 * saved filter routes build their page directly. The key and item-link routes may learn only later
 * where to go, and then leave through handOffPlace(), which drops their own location before it
 * navigates. registerWorkHubScreens() has to run before these names can be built.
 */
#include "vantery/app/work_hub_screens.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "vantery/app/app_router.h"
#include "vantery/app/screen_registry.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/router.h"
#include "vantery/features/home/presentation/org_branch_stack.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/projects/presentation/project_tab_screens.h"
#include "vantery/features/work_hub/application/item_link.h"
#include "vantery/features/work_hub/domain/work_hub_rules.h"
#include "vantery/features/work_hub/presentation/initiative_screens.h"
#include "vantery/features/work_hub/presentation/my_work_screen.h"
#include "vantery/features/work_hub/presentation/saved_filter_screen.h"
#include "vantery/features/work_hub/presentation/work_key_redirect.h"
#include "vantery/features/work_hub/presentation/work_search_screen.h"
#include "vantery/features/work_hub/presentation/work_hub.h"
#include "vantery/features/work_hub/presentation/work_inbox_entry_screen.h"
#include "vantery/features/work_hub/presentation/work_inbox_screen.h"
#include "vantery/features/work_hub/presentation/work_projects_section.h"

namespace vantery {

namespace {
// The link's place opened its item at another at once: it is neither the branch's place nor a
// way back, and its screen, done, is not shown again (the next visit of the link resolves anew,
// and the branch's rail entry leads where it led before the link).
// On the next turn: an answer may come while the screen is still being built, before the branch
// holds it; a screen let go meanwhile (the user went elsewhere) hands nothing on.
void handOffPlace(ProviderContainer &container, QWidget *screen, const QString &from, const QString &to) {
    // The callback runs after this function has returned: the container is kept by address and
    // must still be alive then, while from and to are copied.
    ProviderContainer *c = &container;
    // With screen as the context object Qt drops the call when the screen is deleted first, so the
    // raw pointer is not used after that.
    QTimer::singleShot(0, screen, [c, screen, from, to] {
        // Navigation comes last because it may change what the branch shows, and the stack is
        // looked up from the screen itself. Outside a branch stack only the remembered route is
        // forgotten.
        if (auto *branches = OrgBranchStack::enclosing(screen)) branches->handOff(screen, from);
        c->read(orgRoutesProvider)->forget(c->read(currentOrgIdProvider), from);
        if (const auto go = c->read(navigatorGoProvider)) go(to);
    });
}

using work_hub::WorkHubSection;

// Makes the body for one hub section, with parent as its parent. Search leaves the switch and is
// built by the last return, which also serves a value without a case, so a new section that is not
// added here would open as search.
QWidget *sectionScreen(ProviderContainer &c, WorkHubSection section, QWidget *parent) {
    const std::function<void(QString)> go = c.read(navigatorGoProvider);
    switch (section) {
    case WorkHubSection::myWork: return new work_hub::MyWorkScreen(c, parent);
    case WorkHubSection::inbox: return new work_hub::WorkInboxScreen(c, go, parent);
    case WorkHubSection::projects: return new work_hub::WorkProjectsSection(c, go, parent);
    case WorkHubSection::initiatives: return new work_hub::InitiativesScreen(c, go, parent);
    case WorkHubSection::search: break;
    }
    return new work_hub::WorkSearchScreen(c, go, parent);
}

}  // namespace

void registerWorkHubScreens() {
    // The static's initialiser runs on the first call only, so a repeated call registers nothing
    // twice. The lambda returns true just to give the static a value.
    static const bool once = [] {
        registerScreen(QStringLiteral("WorkHubScreen"), [](const RouteMatch &m, ProviderContainer &c, QWidget *parent) -> QWidget * {
            // Only the first section is settled here; later ones arrive through the navigated
            // signal below. A path that names no section opens myWork.
            const WorkHubSection section = work_hub::sectionOfPath(m.parsed.path).value_or(WorkHubSection::myWork);
            const std::function<void(QString)> go = c.read(navigatorGoProvider);
            ProviderContainer *container = &c;
            auto build = [container, section, go](QWidget *gateParent) -> QWidget * {
                auto *hub = new work_hub::WorkHub(
                    section, [container](WorkHubSection s, QWidget *p) { return sectionScreen(*container, s, p); }, go,
                    gateParent);
                // The sections are one page: a section's location changes the hub's body.
                if (const std::shared_ptr<AppRouter> r = container->read(routerProvider)) {
                    QObject::connect(&r->router(), &Router::navigated, hub, [hub](const RouteMatch &match) {
                        // Matches for other screens leave the hub's section as it is. So does a
                        // path without a section, unlike the first build, which falls back to
                        // myWork.
                        if (match.screen != QLatin1String("WorkHubScreen")) return;
                        if (const auto s = work_hub::sectionOfPath(match.parsed.path)) hub->follow(*s);
                    });
                }
                return hub;
            };
            return new work_hub::WorkFeatureGate(c, build, go, parent);
        });
        registerScreen(QStringLiteral("WorkInboxEntryScreen"),
                       [](const RouteMatch &m, ProviderContainer &c, QWidget *parent) -> QWidget * {
                           const std::function<void(QString)> go = c.read(navigatorGoProvider);
                           const QString id = m.param(QStringLiteral("id"));
                           auto build = [&c, id, go](QWidget *p) -> QWidget * {
                               // The extra callback leads to the inbox list. go may be empty, and
                               // calling an empty std::function throws, hence the test.
                               return new work_hub::WorkInboxEntryScreen(
                                   c, id, go, [go] { if (go) go(QStringLiteral("/work/inbox")); }, p);
                           };
                           return new work_hub::WorkFeatureGate(c, build, go, parent);
                       });
        registerScreen(QStringLiteral("InitiativeScreen"),
                       [](const RouteMatch &m, ProviderContainer &c, QWidget *parent) -> QWidget * {
                           const std::function<void(QString)> go = c.read(navigatorGoProvider);
                           const QString id = m.param(QStringLiteral("id"));
                           auto build = [&c, id, go](QWidget *p) -> QWidget * {
                               return new work_hub::InitiativeScreen(c, id, go, p);
                           };
                           return new work_hub::WorkFeatureGate(c, build, go, parent);
                       });
        registerScreen(QStringLiteral("SavedFilterScreen"),
                       [](const RouteMatch &m, ProviderContainer &c, QWidget *parent) -> QWidget * {
                           const std::function<void(QString)> go = c.read(navigatorGoProvider);
                           const QString id = m.param(QStringLiteral("id"));
                           auto build = [&c, id, go](QWidget *p) -> QWidget * {
                               return new work_hub::SavedFilterScreen(c, id, go, {}, p);
                           };
                           return new work_hub::WorkFeatureGate(c, build, go, parent);
                       });
        registerScreen(QStringLiteral("WorkKeyScreen"),
                       [](const RouteMatch &m, ProviderContainer &c, QWidget *parent) -> QWidget * {
                           const std::function<void(QString)> go = c.read(navigatorGoProvider);
                           // A segment that is not a work key becomes an empty string and is still
                           // passed on, so WorkKeyRedirect can be given an empty key.
                           const QString key =
                               work_hub::workKeyOfSegment(m.param(QStringLiteral("key"))).value_or(QString());
                           // The key's place hands on to the item's: it stays neither the branch's
                           // place nor a way back.
                           auto build = [&c, key, go, from = m.location](QWidget *p) -> QWidget * {
                               ProviderContainer *container = &c;
                               // The place handed off is the parent, not the redirect widget: it
                               // exists before the redirect's constructor runs, so an answer
                               // during construction already has a screen to name. The QPointer
                               // turns null once that parent is deleted.
                               QPointer<QWidget> gate(p);
                               auto replace = [container, gate, from, go](const QString &to) {
                                   if (gate) {
                                       handOffPlace(*container, gate, from, to);
                                   } else if (go) {
                                       // With the page gone there is no screen left to hand off;
                                       // only the move is made.
                                       go(to);
                                   }
                               };
                               return new work_hub::WorkKeyRedirect(c, key, replace, go, p);
                           };
                           return new work_hub::WorkFeatureGate(c, build, go, parent);
                       });
        registerScreen(QStringLiteral("WorkItemLinkScreen"),
                       [](const RouteMatch &m, ProviderContainer &c, QWidget *parent) -> QWidget * {
                           // A copy of the match under the item screen's name: buildScreen() goes
                           // by that name, so passing m itself would come back to this builder.
                           // Parameters, location and extra stay those of the link.
                           RouteMatch item = m;
                           item.screen = QStringLiteral("WorkItemScreen");
                           const std::function<void(QString)> go = c.read(navigatorGoProvider);
                           ProviderContainer *container = &c;
                           // Behind the projects feature, as the rest of the work area.
                           auto build = [m, item, container](QWidget *gateParent) -> QWidget * {
                               // The window's width is taken when the page is built and not
                               // followed later. Without a parent it is unknown and passed as
                               // nullopt.
                               const std::optional<int> width = gateParent && gateParent->window()
                                                                    ? std::optional<int>(gateParent->window()->width())
                                                                    : std::nullopt;
                               if (!work_hub::itemLinkMayRedirect(m.extra, width))
                                   return buildScreen(item, *container, gateParent);
                               // While the device answers where the item lives, an empty page; then
                               // the channel's location, or the full-screen item after all.
                               auto *holder = new QWidget(gateParent);
                               auto *layout = new QVBoxLayout(holder);
                               layout->setContentsMargins(0, 0, 0, 0);
                               // A child of holder, so a page closed before the answer takes the
                               // resolver with it.
                               auto *resolver = new work_hub::ItemLinkResolver(
                                   *container, m.param(QStringLiteral("itemId")), m.query(QStringLiteral("comment")), holder);
                               QObject::connect(resolver, &work_hub::ItemLinkResolver::done, holder,
                                                [holder, layout, container, item](const std::optional<QString> &location) {
                                                    if (location) {
                                                        handOffPlace(*container, holder, item.location, *location);
                                                        return;
                                                    }
                                                    // No other place was found: the item goes into the
                                                    // page already shown, so the link's location stays
                                                    // and nothing is navigated.
                                                    layout->addWidget(buildScreen(item, *container, holder));
                                                });
                               // Started after done is connected, since an answer given inside
                               // start() would otherwise be lost.
                               resolver->start();
                               return holder;
                           };
                           return new work_hub::WorkFeatureGate(c, build, go, parent);
                       });
        return true;
    }();
    Q_UNUSED(once);
}

}  // namespace vantery
