#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <functional>

#include "vantery/features/home/domain/breakpoints.h"

class QWidget;

namespace vantery {

enum class DeviceChromeSource { iosChannel, displayFeatures, none };
// The parts of the data a reader can follow.
enum DeviceChromeAspect { barEdgeAspect = 1, foldAspect = 2, sizeClassAspect = 4, hingeAspect = 8 };

// Provides the device chrome to everything below the widget it is attached to. The desktop
// source is none: the data stays empty and nothing is started. The channel source calls
// "listen" on "app.vantery/device_chrome" ("cancel" when it goes); the native side sends
// each snapshot to "app.vantery/device_chrome/events" as {"value": map} or {"error": …},
// and every parsed snapshot that differs is applied.
class DeviceChromeScope final : public QObject {
    Q_OBJECT
public:
    static inline const QString kChannel = QStringLiteral("app.vantery/device_chrome");
    static inline const QString kEvents = QStringLiteral("app.vantery/device_chrome/events");

    explicit DeviceChromeScope(QWidget *owner, DeviceChromeSource source = DeviceChromeSource::none);
    ~DeviceChromeScope() override;

    DeviceChromeSource source() const { return _source; }
    const DeviceChromeData &data() const { return _data; }
    // Applies new data; readers hear which aspects changed.
    void apply(const DeviceChromeData &data);
    // The aspects in which `next` differs from `previous`.
    static int changedAspects(const DeviceChromeData &previous, const DeviceChromeData &next);

Q_SIGNALS:
    void changed(int aspects);

private:
    void startChannel();
    void onMessage(const QVariant &message);

    DeviceChromeSource _source;
    DeviceChromeData _data;
    bool _listening = false;
};

// Tells a reader when the bar side changes: attached when the reader is shown, it follows
// the scope above the reader's place then.
class BarSideListener {
public:
    void attach(QWidget *reader, std::function<void()> onChange);

private:
    QPointer<const DeviceChromeScope> _scope;
    QMetaObject::Connection _connection;
};

// Readers: the nearest scope at or above a widget, else the empty data.
struct DeviceChrome {
    static const DeviceChromeScope *scopeOf(const QWidget *widget);
    static DeviceChromeData of(const QWidget *widget);
    static BarSide barSideOf(const QWidget *widget) { return of(widget).bar; }
    static bool foldInEffectOf(const QWidget *widget) { return of(widget).foldInEffect(); }
};

}  // namespace vantery
