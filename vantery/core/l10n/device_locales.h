#pragma once

#include <QtCore/QList>

#include "vantery/core/l10n/locale.h"
#include "vantery/core/providers/controller.h"

namespace vantery {

// The platform's preferred locales, most preferred first; follows changes of the
// system's language list while the application object exists.
class DeviceLocales : public Controller<QList<Locale>> {
    Q_OBJECT
public:
    // Reads the current list and, when an application object exists, starts observing it.
    DeviceLocales();
    ~DeviceLocales() override;

    // The platform's current list (QLocale::system().uiLanguages()).
    static QList<Locale> platformLocales();

    // A change of the system's languages: `locales` becomes the value.
    void didChangeLocales(const QList<Locale> &locales);

    bool observing() const { return _observing; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool _observing = false;
};

}  // namespace vantery
