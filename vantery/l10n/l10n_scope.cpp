/*
 * Resolves which localisation table a widget reads and moves open widgets to a new one when the
 * locale changes. A scope is a direct QObject child of its host widget, so Qt deletes it with the
 * host. A lookup climbs the parent chain from the asking object and falls back to one scope shared
 * by the process.
 */
#include "vantery/l10n/l10n_scope.h"

#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <stdexcept>

#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/app_localizations_lookup.h"
#include "vantery/l10n/retranslation.h"

namespace vantery {

namespace {
// QPointer turns null when the scope dies with its host, so later lookups get null rather than a
// dangling pointer.
QPointer<L10nScope> &applicationScope() {
    static QPointer<L10nScope> scope;
    return scope;
}
}  // namespace

L10nScope *L10nScope::install(QWidget *host, const ResolvedLocale &locale) {
    // Direct children only, so a scope on a nested widget is not mistaken for the host's own.
    // Reusing the scope keeps callers' pointers and localeChanged connections valid.
    if (auto *existing = host->findChild<L10nScope *>(QString(), Qt::FindDirectChildrenOnly)) {
        existing->setResolvedLocale(locale);
        return existing;
    }
    return new L10nScope(locale, host);
}

L10nScope *L10nScope::installForApplication(QWidget *host, const ResolvedLocale &locale) {
    L10nScope *scope = install(host, locale);
    applicationScope() = scope;
    return scope;
}

L10nScope::L10nScope(const ResolvedLocale &locale, QWidget *host) : QObject(host), _locale(locale) {
    applyLayoutDirection();
}

Qt::LayoutDirection L10nScope::layoutDirectionFor(const Locale &locale) {
    // Only the language code counts; script and region have no effect.
    return QLocale(locale.languageCode()).textDirection();
}

void L10nScope::applyLayoutDirection() {
    const Qt::LayoutDirection direction = layoutDirectionFor(_locale.locale);
    if (auto *host = qobject_cast<QWidget *>(parent())) {
        host->setLayoutDirection(direction);
    }
    QApplication::setLayoutDirection(direction);
}

const L10nScope *L10nScope::of(const QObject *context) {
    // Starts at the context itself, so a host finds its own scope; a null context goes straight to
    // the application's.
    for (const QObject *o = context; o; o = o->parent()) {
        if (auto *scope = o->findChild<L10nScope *>(QString(), Qt::FindDirectChildrenOnly)) {
            return scope;
        }
    }
    return applicationScope().data();
}

void L10nScope::setResolvedLocale(const ResolvedLocale &locale) {
    if (locale == _locale) {
        return;
    }
    // Taken before the locale is replaced: shown texts are recognised by looking them up in the
    // old table.
    const AppLocalizations before = lookupAppLocalizations(_locale.locale);
    _locale = locale;
    applyLayoutDirection();
    // Every open text follows at once: the host's widgets, and for the application's scope
    // every window and dialog too.
    const AppLocalizations after = lookupAppLocalizations(_locale.locale);
    if (applicationScope() == this) {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            // A dialog with a parent window is reached through that window.
            if (!window->parentWidget()) retranslateWidgets(window, before, after);
        }
    } else if (auto *host = qobject_cast<QWidget *>(parent())) {
        retranslateWidgets(host, before, after);
    }
    // Emitted last, so directly connected slots see the new locale and retranslated widgets.
    // Callbacks given to followLanguage are queued and run later.
    Q_EMIT localeChanged();
}

AppLocalizations AppLocalizations::of(const QObject *context) {
    const L10nScope *scope = L10nScope::of(context);
    if (!scope) {
        // There is no fallback table: a screen outside the app's scope is a bug.
        throw std::logic_error("AppLocalizations::of called outside a localisation scope");
    }
    return lookupAppLocalizations(scope->resolvedLocale().locale);
}

}  // namespace vantery
