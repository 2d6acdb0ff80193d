#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QSet>
#include <memory>
#include <optional>

#include "vantery/core/connectivity/connectivity_state.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"

namespace vantery {

class Timer;
class TimerFactory;

enum class ConnectivityBarKind { hidden, offline, connecting, slow, notSent };
QString keyName(ConnectivityBarKind kind);

// What the strip shows: `count` only for notSent, `updatedAt` only for offline.
struct ConnectivityBarState {
    ConnectivityBarKind kind = ConnectivityBarKind::hidden;
    int count = 0;
    std::optional<QDateTime> updatedAt;
    // Offline or slow while the organisation is kept only in memory: the writes waiting, which
    // end with the app.
    int memoryUnsent = 0;
    // Slow while the disk refuses the device's copy: what waits is not saved on the device, and
    // the connection is not what holds it up.
    bool diskFull = false;
    bool operator==(const ConnectivityBarState &) const = default;
};

// One outbox entry as the strip reads it: its sequence number and the stored names of its
// operation and state.
struct ConnectivityBarEntry {
    qint64 seq = 0;
    QString op;
    QString state;
};

// A summary of the organisation's outbox: queued or in-flight sequence numbers, failed
// ones, and whether an attachment is being uploaded.
struct ConnectivityBarWrites {
    QSet<qint64> pending;
    QSet<qint64> failed;
    bool uploading = false;
    bool operator==(const ConnectivityBarWrites &) const = default;

    // Drafts and read marks never count; an attachment send in flight is an upload, not
    // a pending write; blocked entries are left out.
    static ConnectivityBarWrites of(const QList<ConnectivityBarEntry> &entries);
};

// The connectivity strip's state machine: offline at once, connecting after 10 s (at
// once when coming from offline), slow after 10 s online without a queued write
// completing, not-sent while failed writes remain that were not dismissed.
class ConnectivityBarController final : public Controller<ConnectivityBarState> {
    Q_OBJECT
public:
    static constexpr int kDelayMs = 10000;

    ConnectivityBarController(std::shared_ptr<TimerFactory> timers,
                              ConnectivityState initial = ConnectivityState::online, ConnectivityBarWrites writes = {},
                              std::optional<QDateTime> updatedAt = {});
    ~ConnectivityBarController() override;

    void setConnectivity(ConnectivityState next);
    void setWrites(ConnectivityBarWrites writes);
    void setUpdatedAt(std::optional<QDateTime> updatedAt);
    // The organisation keeps no copy on this device.
    void setInMemory(bool inMemory);
    // The disk refused the organisation's copy the last time.
    void setDiskFull(bool full);
    // Hides the failed writes shown now until another one fails.
    void dismiss();

private:
    ConnectivityBarState evaluate() const;
    void reevaluate();
    void armConnecting();
    void armSlow();
    void resetSlow();

    std::shared_ptr<TimerFactory> _timers;
    ConnectivityState _connectivity = ConnectivityState::online;
    ConnectivityBarWrites _writes;
    std::optional<QDateTime> _updatedAt;
    bool _inMemory = false;
    bool _diskFull = false;
    bool _connectingShown = false;
    bool _slow = false;
    QSet<qint64> _dismissed;
    std::unique_ptr<Timer> _connectingTimer;
    std::unique_ptr<Timer> _slowTimer;
};

// The strip's controller for the whole app, following the connectivity state. The data
// layer feeds it the organisation's writes and last sync.
extern const Provider<std::shared_ptr<ConnectivityBarController>> connectivityBarProvider;

}  // namespace vantery
