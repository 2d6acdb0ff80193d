#include "vantery/features/messages/presentation/links/trusted_link_domains_tile.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/widgets/toast.h"
#include "vantery/features/messages/data/trusted_link_domains.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::messages {

namespace {
// An outlined shield with a check mark.
QPixmap shieldIcon(const QColor &color, qreal dpr) {
    const int side = 24;
    QPixmap pm(int(side * dpr), int(side * dpr));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath shield;
    shield.moveTo(12, 2.5);
    shield.lineTo(20, 5.5);
    shield.lineTo(20, 11);
    shield.cubicTo(20, 16, 16.5, 19.5, 12, 21.5);
    shield.cubicTo(7.5, 19.5, 4, 16, 4, 11);
    shield.lineTo(4, 5.5);
    shield.closeSubpath();
    p.drawPath(shield);
    p.drawPolyline(QPolygonF{QPointF(8.5, 12), QPointF(11, 14.5), QPointF(15.5, 9.5)});
    return pm;
}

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
    auto *icon = new QLabel(this);
    setThemedPixmap(icon, ColorRole::onSurface, shieldIcon);
    row->addWidget(icon);
    auto *texts = new QVBoxLayout;
    auto *title = new QLabel(t.settingsTrustedDomainsTitle(), this);
    _subtitle = new QLabel(this);
    _subtitle->setObjectName(QStringLiteral("trusted-link-domains-subtitle"));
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
            Q_UNUSED(job);
        }
    });
    setDomains(std::move(domains));
}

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
