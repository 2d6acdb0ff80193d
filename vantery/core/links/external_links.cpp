/*
 * Checks an address by its scheme and passes it to a replaceable opener kept in one function-local
 * static, which the setter and both open functions share. A refusal, a false from the opener and
 * an exception all end as false, and openExternalLink also shows a toast for them.
 */
#include "vantery/core/links/external_links.h"

#include <QtCore/QPointer>
#include <QtGui/QDesktopServices>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {
std::shared_ptr<ExternalLinkOpener> &slot() {
    static std::shared_ptr<ExternalLinkOpener> opener = std::make_shared<DesktopLinkOpener>();
    return opener;
}
}  // namespace

bool DesktopLinkOpener::open(const QUrl &url) { return QDesktopServices::openUrl(url); }

std::shared_ptr<ExternalLinkOpener> externalLinkOpener() { return slot(); }

void setExternalLinkOpener(std::shared_ptr<ExternalLinkOpener> opener) {
    // Null puts the desktop opener back, so the slot is never empty and callers may dereference it
    // unchecked.
    slot() = opener ? std::move(opener) : std::make_shared<DesktopLinkOpener>();
}

bool isOpenableLink(const QUrl &url) {
    if (!url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        // "http:page" is a valid QUrl without a host and is refused here.
        return !url.host().isEmpty();
    }
    return scheme == QLatin1String("mailto") && !url.path().isEmpty();
}

bool openLinkOutside(const QUrl &url) {
    if (!isOpenableLink(url)) {
        return false;
    }
    try {
        return externalLinkOpener()->open(url);
    } catch (...) {
        return false;
    }
}

bool openExternalLink(QWidget *context, const QUrl &url) {
    // Reads null once the widget is destroyed, even while the opener runs; no toast is shown then.
    QPointer<QWidget> alive(context);
    bool opened = false;
    std::exception_ptr error;
    if (isOpenableLink(url)) {
        try {
            opened = externalLinkOpener()->open(url);
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (!opened && alive) {
        if (error) {
            showErrorToast(alive, error);
        } else {
            showToast(alive, AppLocalizations::of(alive).messagesErrorLinkOpen());
        }
    }
    return opened;
}

}  // namespace vantery
