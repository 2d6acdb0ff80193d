/*
 * Shows a page's subpage count on a tool button; a click builds a fresh menu of the subpages,
 * opens it under the button and hands the chosen page to the callback given at construction. One
 * width test picks the menu's form: a narrow window gets a heading, longer titles and child
 * counts, a wide one a bounded width.
 */
#include "vantery/features/pages/presentation/page_subpages.h"

#include <QtCore/QPointer>
#include <QtWidgets/QMenu>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/home/domain/breakpoints.h"
#include "vantery/features/pages/presentation/pages_trace.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::pages {

PageSubpagesButton::PageSubpagesButton(QList<PageSummary> subpages, std::function<void(PageSummary)> onOpen,
                                       std::function<int(const PageSummary &)> childCount, QWidget *parent)
    : QToolButton(parent), subpages_(std::move(subpages)), onOpen_(std::move(onOpen)), childCount_(std::move(childCount)) {
    setObjectName(QStringLiteral("page-subpages"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    setText(l.pagesSubpageCount(int(subpages_.size())));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setThemedKitIcon(this, KitGlyph::document, ColorRole::primary, 18);
    setAutoRaise(true);
    setColorRole(this, RolePart::text, ColorRole::primary);
    connect(this, &QToolButton::clicked, this, [this] { showList(); });
}

// The button owns the menu as its parent, so a caller that wants it gone sooner must delete it or
// set it to delete itself, as showList() does.
QMenu *PageSubpagesButton::buildList(double windowWidth) {
    const bool wide = Breakpoints::isWide(windowWidth);
    const AppLocalizations l = AppLocalizations::of(this);
    auto *menu = new QMenu(this);
    menu->setObjectName(wide ? QStringLiteral("page-subpages-list") : QStringLiteral("page-subpages-sheet"));
    const QColor muted = AppTheme::resolve(this)->color(ColorRole::onSurfaceVariant);
    if (!wide) {
        QAction *heading = menu->addSection(l.pagesSubpageCount(int(subpages_.size())));
        heading->setObjectName(QStringLiteral("page-subpages-heading"));
    }
    const QFontMetrics fm(menu->font());
    for (const PageSummary &page : subpages_) {
        // The title is cut twice: first to a number of columns, then to the pixels the form
        // allows.
        QString text = fm.elidedText(memberLine(page.title, l.pagesUntitled(), kLongestShownColumns), Qt::ElideRight,
                                     wide ? 320 : 640);
        // The sheet names each subpage's own subpages.
        if (!wide && childCount_) {
            // A count of 0 leaves the title on its own, with no second line.
            const int n = childCount_(page);
            if (n > 0) text += QStringLiteral("\n") + l.pagesSubpageCount(n);
        }
        QAction *action = menu->addAction(kitIcon(KitGlyph::document, muted, 18), text);
        action->setObjectName(QStringLiteral("subpage-") + page.id);
        // The lambda needs its own copy, as it runs long after the loop's reference is gone.
        const PageSummary chosen = page;
        connect(action, &QAction::triggered, this, [this, chosen] {
            if (onOpen_) onOpen_(chosen);
        });
    }
    if (wide) {
        menu->setMinimumWidth(qMax(240, width()));
        menu->setMaximumWidth(360);
    }
    menu->setMaximumHeight(420);
    return menu;
}

void PageSubpagesButton::showList() {
    QMenu *menu = buildList(window()->width());
    // Without this each click would leave one more hidden menu alive under the button.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(mapToGlobal(QPoint(0, height())));
    traceMenuLater(menu, QStringLiteral("subpages"));
}

}  // namespace vantery::pages
