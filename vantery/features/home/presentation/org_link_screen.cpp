/*
 * Waits for the account's organisation list and then carries out an organisation link exactly
 * once. The constructor draws a busy bar and arranges two triggers for tryOpen, the account's
 * change signal and a first check from the event loop. tryOpen asks orgLinkOutcome for the case
 * and leaves through the account: a switch, the two-factor place, or the conversations with a
 * toast.
 */
#include "vantery/features/home/presentation/org_link_screen.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QVBoxLayout>

#include "vantery/l10n/app_formats.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/home/application/shell_account.h"
#include "vantery/features/home/domain/shell_rules.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

// The query class escapes the id, so an id cannot break the location apart: "org1" gives
// "/two-factor?org=org1" and "a&b" gives "/two-factor?org=a%26b".
QString twoFactorLocationFor(const QString &orgId) {
    QUrl url(QStringLiteral("/two-factor"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("org"), orgId);
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

OrgLinkScreen::OrgLinkScreen(ShellAccount *account, std::optional<QString> org, std::optional<QString> to,
                             QWidget *parent)
    : QWidget(parent), _account(account), _org(std::move(org)), _to(std::move(to)) {
    setObjectName(QStringLiteral("org-link-screen"));
    auto *column = new QVBoxLayout(this);
    auto *busy = new QProgressBar(this);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(160);
    column->addStretch();
    column->addWidget(busy, 0, Qt::AlignCenter);
    column->addStretch();
    connect(account, &ShellAccount::changed, this, &OrgLinkScreen::tryOpen);
    // The list may be loaded already, with no further change to wait for. The zero timer lets
    // construction finish before tryOpen may navigate away.
    QTimer::singleShot(0, this, &OrgLinkScreen::tryOpen);
}

void OrgLinkScreen::tryOpen() {
    if (_opened || !_account->orgsLoaded()) return;
    // Set before acting: a change signalled during the switch or navigation would otherwise run
    // the link again.
    _opened = true;
    const OrgLinkOutcome outcome = orgLinkOutcome(_account->twoFactorBlockedOrgIds(), _account->orgs(), _org, _to);
    if (const auto *sw = std::get_if<OrgLinkSwitch>(&outcome)) {
        _account->switchTo(sw->orgId, sw->target);
    } else if (const auto *locked = std::get_if<OrgLinkLocked>(&outcome)) {
        _account->go(twoFactorLocationFor(locked->orgId));
    } else {
        // Take the toaster and the text before leaving: this screen goes away with the navigation.
        std::optional<Toaster> toaster = Toaster::app();
        if (!toaster) toaster = Toaster::maybeOf(this);
        const QString text = AppFormats::of(this).l10n().orgsLinkNotMember();
        _account->go(QStringLiteral("/conversations"));
        if (toaster) toaster->show(text);
    }
}

}  // namespace vantery
