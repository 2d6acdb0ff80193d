/*
 * Shows how many link domains are trusted and lets the user clear them, following a shared list
 * that it doesn't change except through the button. The list's change signal leads to refresh(),
 * which recomputes the subtitle and the button's visibility from the list, so no count is stored
 * here. The button starts a coroutine that clears the list and then shows a toast. A null list is
 * allowed and reads as zero domains.
 */
#include "vantery/features/messages/presentation/links/trusted_link_domains_tile.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/messages/data/trusted_link_domains.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::messages {

namespace {
// Holds the list by shared pointer so that it outlives the await, and the tile by QPointer because
// the tile may be destroyed meanwhile; the list is then still cleared, without a toast.
QCoro::Task<void> clearAll(std::shared_ptr<TrustedLinkDomains> domains, QPointer<QWidget> tile) {
    co_await domains->clear();
    if (tile) {
        showToast(tile, AppLocalizations::of(tile).settingsTrustedDomainsCleared());
    }
}
}  // namespace

TrustedLinkDomainsTile::TrustedLinkDomainsTile(std::shared_ptr<TrustedLinkDomains> domains, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("trusted-link-domains"));
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    auto *row = new QHBoxLayout(this);
    // Drawn at paint time in the theme in force.
    row->addWidget(new KitGlyphIcon(KitGlyph::shield, ColorRole::onSurface, 24, this));
    auto *texts = new QVBoxLayout;
    auto *title = new QLabel(t.settingsTrustedDomainsTitle(), this);
    title->setWordWrap(true);
    _subtitle = new QLabel(this);
    _subtitle->setObjectName(QStringLiteral("trusted-link-domains-subtitle"));
    _subtitle->setWordWrap(true);
    setColorRole(_subtitle, RolePart::text, ColorRole::onSurfaceVariant);
    texts->addWidget(title);
    texts->addWidget(_subtitle);
    row->addLayout(texts, 1);
    _clear = new QPushButton(t.settingsStorageClearConfirm(), this);
    _clear->setObjectName(QStringLiteral("trusted-link-domains-clear"));
    _clear->setFlat(true);
    row->addWidget(_clear);
    connect(_clear, &QPushButton::clicked, this, [this] {
        if (_domains) {
            auto job = clearAll(_domains, QPointer<QWidget>(this));
            // The handle can be dropped: a QCoro task starts at once and runs on without it.
            Q_UNUSED(job);
        }
    });
    // Comes last because it ends in refresh(), which writes to the subtitle and button made above.
    setDomains(std::move(domains));
}

// Drops the old list's connection first, or that list would go on refreshing a tile that no longer
// shows it. On the first call the connection is empty and disconnecting does nothing.
void TrustedLinkDomainsTile::setDomains(std::shared_ptr<TrustedLinkDomains> domains) {
    QObject::disconnect(_changed);
    _domains = std::move(domains);
    if (_domains) {
        _changed = connect(_domains.get(), &TrustedLinkDomains::changed, this, &TrustedLinkDomainsTile::refresh);
    }
    refresh();
}

void TrustedLinkDomainsTile::refresh() {
    const AppLocalizations t = AppLocalizations::of(this);
    const int count = _domains ? int(_domains->domains().size()) : 0;
    _subtitle->setText(count == 0 ? t.settingsTrustedDomainsNone() : t.settingsTrustedDomainsCount(count));
    _clear->setVisible(count > 0);
}

}  // namespace vantery::messages
