#pragma once

// The platform's device changes, for every listener: sound server sources and sinks coming
// and going (PulseAudio subscription) and camera nodes appearing in /dev.

#include <QtCore/QObject>
#include <QtCore/QTimer>

#include <memory>

namespace vantery::calls {

class DeviceMonitor : public QObject {
    Q_OBJECT
public:
    // The process's monitor; it starts watching on first use.
    static DeviceMonitor &instance();
    ~DeviceMonitor() override;

    // Whether the sound server part is watching.
    bool watchingSoundServer() const;

Q_SIGNALS:
    void changed();

private:
    DeviceMonitor();
    void noteChange();
    struct Pulse;
    QTimer _coalesce;
    std::unique_ptr<Pulse> _pulse;
};

}  // namespace vantery::calls
