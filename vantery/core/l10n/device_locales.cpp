#include "vantery/core/l10n/device_locales.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QLocale>

namespace vantery {

DeviceLocales::DeviceLocales() : Controller<QList<Locale>>(platformLocales()) {
    // Without an application object there is nobody to tell us about changes: keep the
    // list read now.
    if (auto *app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        _observing = true;
    }
}

DeviceLocales::~DeviceLocales() {
    if (_observing) {
        if (auto *app = QCoreApplication::instance()) {
            app->removeEventFilter(this);
        }
    }
}

QList<Locale> DeviceLocales::platformLocales() {
    QList<Locale> out;
    const QStringList tags = QLocale::system().uiLanguages();
    for (const QString &tag : tags) {
        const Locale l = Locale::fromTag(tag);
        if (!l.languageCode().isEmpty() && l.languageCode() != QLatin1String("c")) {
            out.append(l);
        }
    }
    return out;
}

void DeviceLocales::didChangeLocales(const QList<Locale> &locales) { setState(locales); }

// Sees every object's events, the web engine's too (built without type information): no vptr check.
__attribute__((no_sanitize("vptr"))) bool DeviceLocales::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::LocaleChange && watched == QCoreApplication::instance()) {
        didChangeLocales(platformLocales());
    }
    return Controller<QList<Locale>>::eventFilter(watched, event);
}

}  // namespace vantery
