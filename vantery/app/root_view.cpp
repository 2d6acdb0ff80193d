#include "vantery/app/root_view.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "vantery/app/app_router.h"
#include "vantery/app/screen_registry.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/deep_links/deep_link_providers.h"
#include "vantery/core/deep_links/web_app_link.h"
#include "vantery/core/l10n/app_formats.h"
#include "vantery/core/l10n/l10n_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/routes.h"
#include "vantery/l10n/app_l10n_provider.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {

namespace {
struct Listening {
    std::unique_ptr<LinkStream> stream;
};
}  // namespace

// Incoming web-app and connect links are routed in the app.
const Provider<std::shared_ptr<Listening>> webAppLinkListenerProvider(
    QStringLiteral("webAppLinkListenerProvider"), [](Ref &ref) {
        auto source = ref.watch(deepLinkSourceProvider);
        auto go = ref.read(navigatorGoProvider);
        auto listening = std::make_shared<Listening>();
        listening->stream = source->links();
        QObject::connect(listening->stream.get(), &LinkStream::link, [go](const QUrl &link) {
            if (auto location = WebAppLink::routeFrom(link)) {
                go(*location);
            }
        });
        listening->stream->start();
        std::weak_ptr<Listening> weak = listening;
        ref.onDispose([weak] {
            if (auto l = weak.lock()) {
                l->stream->cancel();
            }
        });
        return listening;
    });

VanteryApp::VanteryApp(ProviderContainer &container, QWidget *parent) : QWidget(parent), _container(container) {
    setObjectName(QStringLiteral("vantery-app"));
    // The app-wide side-effect services live as long as the root view.
    _keepAlive.push_back(std::make_unique<ProviderSubscription>(
        container.listen<std::shared_ptr<Listening>>(webAppLinkListenerProvider, [](const auto &) {})));

    // The default formatting locale follows the resolved one, before any screen formats.
    const ResolvedLocale initial = container.read(appLocaleProvider);
    setDefaultFormattingLocale(initial.locale);
    L10nScope::install(this, initial);
    _keepAlive.push_back(std::make_unique<ProviderSubscription>(
        container.listen<ResolvedLocale>(appLocaleProvider, [this](const ResolvedLocale &locale) {
            setDefaultFormattingLocale(locale.locale);
            if (auto *scope = findChild<L10nScope *>(QString(), Qt::FindDirectChildrenOnly)) {
                scope->setResolvedLocale(locale);
            }
        })));
    AppClock::install(this, container.read(clockProvider));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _stack = new QStackedWidget(this);
    _stack->setObjectName(QStringLiteral("root-stack"));
    layout->addWidget(_stack);

    Router &router = container.read(routerProvider)->router();
    connect(&router, &Router::navigated, this, [this](const RouteMatch &m) { show(m); });
    show(router.currentMatch());
}

VanteryApp::~VanteryApp() = default;

QWidget *VanteryApp::currentScreen() const { return _stack->currentWidget(); }

QWidget *VanteryApp::notFoundScreen() {
    const AppLocalizations l10n = _container.read(appL10nProvider);
    auto *screen = new QWidget;
    screen->setObjectName(QStringLiteral("router-not-found"));
    auto *column = new QVBoxLayout(screen);
    column->addStretch();
    auto *text = new QLabel(l10n.routerNotFound(), screen);
    text->setObjectName(QStringLiteral("router-not-found-text"));
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    auto *home = new QPushButton(l10n.routerGoHome(), screen);
    home->setObjectName(QStringLiteral("router-go-home"));
    home->setFlat(true);
    column->addWidget(home, 0, Qt::AlignHCenter);
    column->addStretch();
    ProviderContainer *container = &_container;
    connect(home, &QPushButton::clicked, screen,
            [container] { container->read(routerProvider)->router().go(Routes::conversations); });
    return screen;
}

void VanteryApp::show(const RouteMatch &match) {
    QWidget *next = nullptr;
    if (match.notFound) {
        next = notFoundScreen();
    } else if (match.branch) {
        // A branch keeps its screen while the same page (same key) is shown again.
        const int b = *match.branch;
        if (_branches[b] && _branchKeys[b] == match.pageKey + QLatin1Char('|') + match.location) {
            _stack->setCurrentWidget(_branches[b]);
            return;
        }
        next = buildScreen(match, _container);
        if (_branches[b]) {
            _stack->removeWidget(_branches[b]);
            _branches[b]->deleteLater();
        }
        _branches[b] = next;
        _branchKeys[b] = match.pageKey + QLatin1Char('|') + match.location;
        _stack->addWidget(next);
        _stack->setCurrentWidget(next);
        if (_outside) {
            _stack->removeWidget(_outside);
            _outside->deleteLater();
            _outside = nullptr;
        }
        return;
    } else {
        next = buildScreen(match, _container);
    }
    if (_outside) {
        _stack->removeWidget(_outside);
        _outside->deleteLater();
    }
    _outside = next;
    _stack->addWidget(next);
    _stack->setCurrentWidget(next);
}

}  // namespace vantery
