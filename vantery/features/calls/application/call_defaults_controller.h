#pragma once

// Keeps the call defaults in the preferences and switches a freshly joined call to them.

#include <QCoroTask>

#include <chrono>
#include <memory>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/calls/application/video_provider.h"
#include "vantery/features/calls/domain/call_defaults.h"

namespace vantery {
class PrefsStore;
class TimerFactory;
}  // namespace vantery

namespace vantery::calls {

inline constexpr auto kCallDefaultsKey = "call_defaults";
inline constexpr std::chrono::seconds kDefaultsDeviceWait{12};

class CallDefaultsController : public Controller<CallDefaults> {
    Q_OBJECT
public:
    explicit CallDefaultsController(std::shared_ptr<PrefsStore> prefs);

    // The picked device (its id and label as reported), or none for the system default.
    QCoro::Task<void> setDevice(VideoDeviceKind kind, std::optional<VideoDevice> device);
    QCoro::Task<void> setJoinWithMicOff(bool on);
    QCoro::Task<void> setJoinWithCameraOff(bool on);

private:
    QCoro::Task<void> save(CallDefaults next);
    std::shared_ptr<PrefsStore> _prefs;
};

// By id first, then by label, among the devices of `kind` in list order.
std::optional<VideoDevice> matchStoredDevice(const StoredDevice &stored, VideoDeviceKind kind,
                                             const QList<VideoDevice> &devices);

// Switches the call to the stored devices; waits up to 12 s for its device list.
QCoro::Task<void> applyCallDefaults(std::shared_ptr<VideoCall> call, CallDefaults defaults,
                                    std::shared_ptr<TimerFactory> timers);

extern const Provider<std::shared_ptr<CallDefaultsController>> callDefaultsProvider;

}  // namespace vantery::calls
