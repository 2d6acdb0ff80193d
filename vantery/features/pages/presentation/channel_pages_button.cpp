/*
 * Takes the user from a button to the pages screen of one conversation. A click starts a coroutine
 * that sets the channel filter, looks up the home page on a wide window, asks about unsaved
 * changes and only then navigates.
 */
#include "vantery/features/pages/presentation/channel_pages_button.h"

#include <QtCore/QPointer>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/home/domain/breakpoints.h"
#include "vantery/features/pages/application/page_providers.h"
#include "vantery/features/pages/presentation/page_dialogs.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::pages {

namespace {
// The button is held weakly and the id and callback by value, since the button may be deleted
// while the question is open. The container is a plain pointer and must outlive the coroutine.
QCoro::Task<void> openChannelPages(QPointer<ChannelPagesButton> button, ProviderContainer *container,
                                   QString conversationId, PageGo go) {
    container->read(pageChannelFilterProvider)->set(conversationId);
    std::optional<QString> home;
    if (button && Breakpoints::isWide(button->window()->width())) {
        try {
            const AsyncValue<PageForest> forest = container->read(pageTreeProvider)->state();
            if (forest.value) {
                if (const auto page = forest.value->homeOf(conversationId)) home = page->id;
            }
        } catch (...) {
            // A failed read of the tree does not stop the click: with no home the route is the
            // general pages screen.
            home.reset();
        }
    }
    if (!button) co_return;
    auto leave = confirmLeaveUnsaved(button.data(), container, home);
    const bool may = co_await std::move(leave);
    // Checked again because the button may have gone during the wait.
    if (!may || !button) co_return;
    go(home ? Routes::page(*home) : Routes::pages);
}
}  // namespace

ChannelPagesButton::ChannelPagesButton(ProviderContainer &container, QString conversationId, PageGo go, QWidget *parent)
    : QToolButton(parent), container_(container), conversationId_(std::move(conversationId)), go_(std::move(go)) {
    setObjectName(QStringLiteral("channel-pages"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    setToolTip(l.pagesChannelPages());
    setAccessibleName(l.pagesChannelPages());
    setThemedKitIcon(this, KitGlyph::document, ColorRole::onSurfaceVariant, 20);
    setAutoRaise(true);
    setFixedSize(40, 40);
    connect(this, &QToolButton::clicked, this, [this] { open(); });
}

void ChannelPagesButton::open() {
    openChannelPages(this, &container_, conversationId_, go_);
}

}  // namespace vantery::pages
