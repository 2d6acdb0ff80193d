/*
 * Teaches the screen registry to build the sign-in, invite, account, organisation, app and agent
 * screens by name. A registered factory gets the route match and the provider container, turns the
 * container into an AccountEnv with envOf, and returns a new widget, taking path or query values
 * from the match where the screen needs them. The environment carries navigation, organisation
 * switching and organisation refresh as callbacks, the last two as coroutines. These hold a bare
 * pointer to the container, so it must outlive the screens and their running tasks. The same
 * one-time registration also installs a tile for the integrations page and an anchor maker for the
 * agent pages.
 */
#include "vantery/app/account_screens.h"

#include <QtCore/QTimer>
#include <QtCore/QUrl>

#include "vantery/app/app_router.h"
#include "vantery/app/app_shell_account.h"
#include "vantery/app/screen_registry.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/agents/access/presentation/agent_access_pages.h"
#include "vantery/features/agents/access/presentation/agent_access_views.h"
#include "vantery/features/agents/presentation/agent_connect_screen.h"
#include "vantery/features/agents/presentation/agents_page.h"
#include "vantery/features/apps/presentation/apps_settings_pages.h"
#include "vantery/features/auth/presentation/login_screen.h"
#include "vantery/features/calls/presentation/call_notices.h"
#include "vantery/features/auth/presentation/password_reset_screens.h"
#include "vantery/features/auth/presentation/two_factor_screens.h"
#include "vantery/features/emoji/presentation/custom_emoji_settings.h"
#include "vantery/features/git/presentation/git_settings_page.h"
#include "vantery/features/invites/domain/invite_link.h"
#include "vantery/features/invites/presentation/invite_screen.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs_admin/presentation/members_settings_page.h"
#include "vantery/features/orgs_admin/presentation/org_overview_page.h"
#include "vantery/features/profile_settings/presentation/profile_settings_page.h"
#include "vantery/features/settings/presentation/account_pages.h"
#include "vantery/features/settings/presentation/more_settings_pages.h"
#include "vantery/features/settings/presentation/notifications_settings_page.h"
#include "vantery/features/settings/presentation/settings_shell.h"
#include "vantery/features/settings/presentation/two_factor_settings_page.h"
#include "vantery/features/signup/presentation/start_screen.h"

namespace vantery {

namespace {

// Reloads the organisations and waits until the list is known again (at most 10 s).
QCoro::Task<void> refreshOrgsOf(ProviderContainer *container) {
    // The reload has to be asked for before the state is looked at. The other way round, a list
    // settled by an earlier load would return at once and nothing would be reloaded.
    container->read(shellRefreshOrgsProvider)();
    auto orgs = container->read(myOrgsProvider);
    if (!orgs->state().isLoading()) {
        co_return;
    }
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(10000);
    // A change signal does not by itself mean that the list is known, so the state is looked at
    // again after each one. Only the loading flag counts: a reload that ends in an error ends the
    // wait too, and the caller is not told which it was.
    while (orgs->state().isLoading() && limit.isActive()) {
        co_await nextSignal(orgs.get(), &ControllerBase::changed);
    }
}

// The strings are taken by value because a coroutine keeps its parameters in its own frame:
// references could dangle once the caller has gone on and the switch is still suspended. The
// container is only pointed to and must stay alive until the task ends.
QCoro::Task<void> switchOrgOf(ProviderContainer *container, QString orgId, QString location) {
    // This object stays in the coroutine's frame until the awaited task is over, so the task can
    // go on using it. Returning the inner task directly would destroy it first.
    OrgSwitch to(*container);
    auto task = to.to(orgId, location);
    co_await std::move(task);
}

// Makes a new environment at each call, so screens share the container but not the AccountEnv
// object. The callbacks capture the container's pointer and not the environment, which would
// otherwise hold a shared pointer to itself and never be freed.
AccountEnvPtr envOf(ProviderContainer &container) {
    auto env = std::make_shared<AccountEnv>();
    ProviderContainer *c = &container;
    env->container = c;
    // The navigator is read when the callback runs, not when the environment is made, so a screen
    // uses whatever the provider gives at that moment.
    env->go = [c](QString location) { c->read(navigatorGoProvider)(location); };
    env->switchOrg = [c](QString orgId, QString location) { return switchOrgOf(c, orgId, location); };
    env->refreshOrgs = [c] { return refreshOrgsOf(c); };
    return env;
}

// For screens that need nothing from the route: the match is ignored and the environment is the
// only constructor argument. Nothing is built at registration; each run of the factory makes a new
// widget, with no parent passed to it.
template <class Screen>
void registerPlain(const QString &name) {
    registerScreen(name, [](const RouteMatch &, ProviderContainer &container) -> QWidget * {
        return new Screen(envOf(container));
    });
}

}  // namespace

void registerAccountScreens() {
    // The initialiser of a function-local static runs once, even with calls from several threads,
    // so calling this function again registers nothing twice.
    static const bool once = [] {
        registerPlain<SplashScreen>(QStringLiteral("SplashScreen"));
        registerPlain<LoginScreen>(QStringLiteral("LoginScreen"));
        registerPlain<ForgotPasswordScreen>(QStringLiteral("ForgotPasswordScreen"));
        registerPlain<ResetCodeScreen>(QStringLiteral("ResetCodeScreen"));
        registerPlain<ResetPasswordScreen>(QStringLiteral("ResetPasswordScreen"));
        registerPlain<TwoFactorCodeScreen>(QStringLiteral("TwoFactorCodeScreen"));
        // The organisation goes on as the query gave it, absent or not. The flag is true for
        // exactly "recovered=1"; a missing value or "recovered=true" gives false.
        registerScreen(QStringLiteral("TwoFactorSetupScreen"),
                       [](const RouteMatch &m, ProviderContainer &container) -> QWidget * {
                           return new TwoFactorSetupScreen(envOf(container), m.query(QStringLiteral("org")),
                                                           m.query(QStringLiteral("recovered")) == QStringLiteral("1"));
                       });
        registerPlain<StartScreen>(QStringLiteral("StartScreen"));
        registerScreen(QStringLiteral("InviteScreen"),
                       [](const RouteMatch &m, ProviderContainer &container) -> QWidget * {
                           QString query;
                           // Puts the parsed pairs back into one query string, the form the token
                           // lookup takes. Both sides are percent-encoded so that a separator
                           // inside a value cannot split it: key "a" with value "b&c" becomes
                           // "a=b%26c", not two parameters.
                           for (const auto &[key, value] : m.parsed.query) {
                               if (!query.isEmpty()) query += QLatin1Char('&');
                               query += QString::fromLatin1(QUrl::toPercentEncoding(key)) + QLatin1Char('=') +
                                        QString::fromLatin1(QUrl::toPercentEncoding(value));
                           }
                           // A link without a fragment passes an empty string here, and the query
                           // is passed beside it in either case.
                           const auto token = InviteLink::tokenFromParts(m.parsed.fragment.value_or(QString()), query);
                           return new InviteScreen(envOf(container), token);
                       });
        registerPlain<AccountSettingsPage>(QStringLiteral("AccountSettingsPage"));
        registerPlain<AccountDeleteSettingsPage>(QStringLiteral("AccountDeleteSettingsPage"));
        registerPlain<PreferencesSettingsPage>(QStringLiteral("PreferencesSettingsPage"));
        registerPlain<StorageSettingsPage>(QStringLiteral("StorageSettingsPage"));
        registerPlain<IntegrationsSettingsPage>(QStringLiteral("IntegrationsSettingsPage"));
        registerPlain<AboutSettingsPage>(QStringLiteral("AboutSettingsPage"));
        registerPlain<OfflineSettingsPage>(QStringLiteral("OfflineSettingsPage"));
        registerScreen(QStringLiteral("CallsSettingsPage"), [](const RouteMatch &, ProviderContainer &container) -> QWidget * {
            const AccountEnvPtr env = envOf(container);
            const calls::CallDefaultsSectionFactory section = container.read(calls::callDefaultsSectionProvider);
            // The provider may hold no factory for the calls section. The route then still opens,
            // on a plain page, and calling the empty factory is avoided.
            if (!section) return new PlainSettingsPage(env, QStringLiteral("calls"));
            auto *page = new SettingsPageScaffold(env, QStringLiteral("settings-calls"),
                                                  [](const AppLocalizations &t) { return t.settingsCallsTitle(); });
            // The section's keyed rows each sit in the anchor the settings search scrolls to.
            page->list()->addRow(section(container, page->list(), [](const QString &anchorId, QWidget *row) -> QWidget * {
                return new SettingsAnchor(anchorId, row);
            }));
            return page;
        });
        registerScreen(QStringLiteral("AppsSettingsPage"), [](const RouteMatch &, ProviderContainer &container) -> QWidget * {
            const AccountEnvPtr env = envOf(container);
            auto *page = new SettingsPageScaffold(env, QStringLiteral("settings-org-apps"),
                                                  [](const AppLocalizations &t) { return t.appsTitle(); });
            // Back leads to a fixed path, not to the page the user came from. The callback holds
            // the environment by shared pointer, so it is still there when the button is used long
            // after this factory has returned.
            page->setBack([env] {
                if (env->go) env->go(QStringLiteral("/settings/org/integrations"));
            });
            page->list()->addRow(new apps::AppsSettingsPage(*env->container, env->go, page->list()));
            return page;
        });
        registerScreen(QStringLiteral("AppAdminPage"), [](const RouteMatch &m, ProviderContainer &container) -> QWidget * {
            const AccountEnvPtr env = envOf(container);
            const QString appId = m.param(QStringLiteral("appId"));
            // The app's id is part of the page's id, so pages of different apps differ: "42" gives
            // "app-settings-42".
            auto *page = new SettingsPageScaffold(env, QStringLiteral("app-settings-") + appId,
                                                  [](const AppLocalizations &t) { return t.appsSettingsTitle(); });
            page->setBack([env] {
                if (env->go) env->go(QStringLiteral("/settings/org/integrations/apps"));
            });
            page->list()->addRow(new apps::AppAdminPage(*env->container, env->go, appId, page->list()));
            return page;
        });
        // The query value is passed without a default, so the page itself can tell a missing
        // "github" from an empty one.
        registerScreen(QStringLiteral("GitHubSettingsPage"), [](const RouteMatch &m, ProviderContainer &container) -> QWidget * {
            return new git::GitHubSettingsPage(envOf(container), m.query(QStringLiteral("github")));
        });
        registerScreen(QStringLiteral("AgentsSettingsPage"), [](const RouteMatch &, ProviderContainer &container) -> QWidget * {
            const AccountEnvPtr env = envOf(container);
            auto *page = new SettingsPageScaffold(env, QStringLiteral("settings-agents"),
                                                  [](const AppLocalizations &t) { return t.agentsDmOpenSettings(); });
            page->list()->addRow(new agents::AgentsBody(env, page->list()));
            return page;
        });
        // One factory body serves two pages: false registers the user's tokens page, true the
        // organisation's access page. The flag is captured by value, here and in the title
        // callback, since both run after the loop variable is gone.
        for (const bool admin : {false, true}) {
            registerScreen(admin ? QStringLiteral("AgentAccessSettingsPage") : QStringLiteral("AgentTokensSettingsPage"),
                           [admin](const RouteMatch &, ProviderContainer &container) -> QWidget * {
                               const AccountEnvPtr env = envOf(container);
                               auto *page = new SettingsPageScaffold(
                                   env, admin ? QStringLiteral("settings-org-agent-access") : QStringLiteral("settings-tokens"),
                                   [admin](const AppLocalizations &t) {
                                       return admin ? t.agentAccessTitle() : t.agentAccessTokensTitle();
                                   });
                               page->list()->addRow(new agents::AgentAccessBody(env, admin, page->list()));
                               return page;
                           });
        }
        // Builds the row first because the entry is given it, then asks the entry whether it is to
        // be shown. If not, the row is deleted and null tells the caller that there is no tile.
        // The question is asked only while building: a later change updates the subtitle but
        // neither adds nor removes the row.
        setIntegrationTile(QStringLiteral("org-agent-access"), [](AccountEnvPtr env, QWidget *parent) -> SettingsRow * {
            auto *row = new SettingsRow(QStringLiteral("org-agent-access"), AppLocalizations::of(parent).agentAccessTitle(), parent);
            auto *entry = new agents::AgentAccessOrgEntry(*env->container, row);
            if (!entry->shown()) {
                delete row;
                return nullptr;
            }
            row->subtitleLabel()->setObjectName(QStringLiteral("org-agent-access-status"));
            row->setIcon(QStringLiteral("robot"));
            row->setChevron(true);
            row->setAction([env] { env->go(agents::AgentAccessOrgEntry::path()); });
            auto update = [row, entry] {
                row->setSubtitle(entry->subtitle(AppLocalizations::of(row)));
                agents::traceAgentAccessKeys(row->window(), QStringLiteral("integrations"));
            };
            // The row is the context object of both the connection and the timer below, so neither
            // calls the update, which uses bare pointers, once the row is destroyed.
            QObject::connect(entry, &agents::AgentAccessOrgEntry::changed, row, update);
            // The first update waits for the next turn of the event loop. By then the caller can
            // have placed the row, so that row->window() gives the window it ended up in.
            QTimer::singleShot(0, row, update);
            return row;
        });
        // Gives the agent pages a function that makes the settings anchor around a child, so they
        // can create one through this hook.
        agents::setAgentAccessAnchor([](const QString &id, QWidget *child, QWidget *parent) -> QWidget * {
            return new SettingsAnchor(id, child, parent);
        });
        registerScreen(QStringLiteral("AgentConnectScreen"), [](const RouteMatch &m, ProviderContainer &container) -> QWidget * {
            return new agents::AgentConnectScreen(envOf(container), m.query(QStringLiteral("code")));
        });
        registerPlain<ChangePasswordSettingsPage>(QStringLiteral("ChangePasswordSettingsPage"));
        registerPlain<TwoFactorSettingsPage>(QStringLiteral("TwoFactorSettingsPage"));
        registerPlain<OrgSecuritySettingsPage>(QStringLiteral("OrgSecuritySettingsPage"));
        registerPlain<ProfileSettingsPage>(QStringLiteral("ProfileSettingsPage"));
        registerPlain<NotificationsSettingsPage>(QStringLiteral("NotificationsSettingsPage"));
        registerPlain<OrgOverviewSettingsPage>(QStringLiteral("OrgOverviewSettingsPage"));
        registerPlain<CustomEmojiSettingsPage>(QStringLiteral("CustomEmojiSettingsPage"));
        // A missing "tab" or "focus" becomes an empty string, so to this page "tab=" and no tab at
        // all are the same.
        registerScreen(
            QStringLiteral("MembersSettingsPage"), [](const RouteMatch &m, ProviderContainer &container) -> QWidget * {
                return new MembersSettingsPage(envOf(container), m.query(QStringLiteral("tab")).value_or(QString()),
                                               m.query(QStringLiteral("focus")).value_or(QString()));
            });
        registerPlain<DeleteAccountScreen>(QStringLiteral("DeleteAccountScreen"));
        return true;
    }();
    // The variable exists only for its initialiser; this keeps the compiler from warning that it
    // is never read.
    Q_UNUSED(once);
}

}  // namespace vantery
