/*
 * Settles a notification link in tryOpen, which runs once from the event loop and again whenever
 * the account reports a change, until a run sets _done. A link that does not parse leaves for the
 * conversations at once, without a toast. A parsed one waits for the organisations to load.
 */
#include "vantery/app/push_open_screen.h"

#include <QtCore/QTimer>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/notifications/push_payload.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/home/application/shell_account.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

QString pushOpenLocation(const QString &link) {
    return buildLocation(QStringLiteral("/open"), {{QStringLiteral("link"), link}});
}

PushOpenScreen::PushOpenScreen(ShellAccount *account, std::optional<QString> link, QWidget *parent)
    : QWidget(parent), _account(account), _link(std::move(link)) {
    setObjectName(QStringLiteral("push-open-screen"));
    auto *column = new QVBoxLayout(this);
    column->addStretch();
    column->addWidget(new ProgressRing(32, 3, this), 0, Qt::AlignCenter);
    column->addStretch();
    connect(account, &ShellAccount::changed, this, &PushOpenScreen::tryOpen);
    // Deferred so that navigation, which may remove this screen, cannot start inside its
    // constructor; it also covers organisations loaded before the connection above.
    QTimer::singleShot(0, this, &PushOpenScreen::tryOpen);
}

void PushOpenScreen::tryOpen() {
    if (_done) return;
    const std::optional<PushLink> link = PushLink::tryParse(_link);
    if (!link) {
        _done = true;
        _account->go(QStringLiteral("/conversations"));
        return;
    }
    if (!_account->orgsLoaded()) return;
    // Set before navigating, so a change reported during the switch cannot navigate a second time.
    _done = true;
    for (const OrgMembership &m : _account->orgs()) {
        // Only the membership's id is lowercased, so the match relies on the link's id being lower
        // case already.
        if (m.orgId.toLower() == link->orgId()) {
            _account->switchTo(m.orgId, link->location());
            return;
        }
    }
    // The toaster and the text first: this screen goes away with the navigation.
    std::optional<Toaster> toaster = Toaster::app();
    // With neither toaster the user still lands on the conversations, just without the message.
    if (!toaster) toaster = Toaster::maybeOf(this);
    const QString text = AppFormats::of(this).l10n().pushOpenUnavailable();
    _account->go(QStringLiteral("/conversations"));
    if (toaster) toaster->show(text);
}

}  // namespace vantery
