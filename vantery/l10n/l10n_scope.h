#pragma once

#include <QtCore/QObject>

#include "vantery/core/l10n/locale_resolution.h"

class QWidget;

namespace vantery {

// Carries the resolved locale to every widget below the one it is installed on; the
// root views install it and replace its locale when the resolved locale changes. The
// locale's writing direction becomes the layout direction of the host and of the
// application (windows and dialogs take the application's), so ar-XB lays out right to left.
class L10nScope : public QObject {
    Q_OBJECT
public:
    static L10nScope *install(QWidget *host, const ResolvedLocale &locale);
    // Installs the scope of the application's root view: it also serves every window and
    // dialog that has no scope of its own above it (a dialog parented to the main window,
    // a separate top-level window).
    static L10nScope *installForApplication(QWidget *host, const ResolvedLocale &locale);
    // Right to left for a language written that way (ar), else left to right.
    static Qt::LayoutDirection layoutDirectionFor(const Locale &locale);
    // The nearest scope at or above `context`, else the application's scope, or null.
    static const L10nScope *of(const QObject *context);

    const ResolvedLocale &resolvedLocale() const { return _locale; }
    void setResolvedLocale(const ResolvedLocale &locale);
    // The platform's "always use the 24-hour clock" setting; false unless the root view sets it.
    bool use24HourFormat() const { return _use24HourFormat; }
    void setUse24HourFormat(bool on) { _use24HourFormat = on; }

Q_SIGNALS:
    void localeChanged();

private:
    L10nScope(const ResolvedLocale &locale, QWidget *host);
    void applyLayoutDirection();
    ResolvedLocale _locale;
    bool _use24HourFormat = false;
};

}  // namespace vantery
