#pragma once

#include <QCoroTask>
#include <QtCore/QVariant>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/providers/async_value.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"

namespace vantery {

enum class RenderingSetting { automatic, gpu, cpu };
enum class RenderingPath { gpu, cpu };

QString renderingSettingName(RenderingSetting setting);
QString renderingPathName(RenderingPath path);

// What the native host knows of the rendering choice and the path this run uses.
struct RenderingState {
    bool present = false;
    RenderingSetting stored = RenderingSetting::automatic;
    RenderingSetting started = RenderingSetting::automatic;
    RenderingPath path = RenderingPath::gpu;
    QString reason;

    // The run fell back to software rendering.
    bool fellBack() const;
    QString toString() const;
    // Tolerant: anything that is not a map reads as an empty one.
    static RenderingState fromMap(const QVariant &value);
    bool operator==(const RenderingState &) const = default;
};

class RenderingChannel {
public:
    virtual ~RenderingChannel() = default;
    // None when the host has no handler for the channel.
    virtual QCoro::Task<std::optional<RenderingState>> read() = 0;
    virtual QCoro::Task<void> write(RenderingSetting setting) = 0;
    virtual QCoro::Task<void> relaunchAfterQuit() = 0;
};

// Over the "app.vantery/motion" and "app.vantery/desktop" platform channels.
class MethodChannelRendering : public RenderingChannel {
public:
    QCoro::Task<std::optional<RenderingState>> read() override;
    QCoro::Task<void> write(RenderingSetting setting) override;
    QCoro::Task<void> relaunchAfterQuit() override;
};

// The rendering state, or none where the choice is not offered or the host cannot tell.
class RenderingController : public Controller<AsyncValue<std::optional<RenderingState>>> {
    Q_OBJECT
public:
    explicit RenderingController(std::shared_ptr<RenderingChannel> channel);

    // Reads the host once; the first state of the process is logged.
    void load();
    void setNone();
    // Stores the setting for the next start; the known state then shows it as stored.
    QCoro::Task<void> set(RenderingSetting setting);
    // GPU for the next start, ask the host to start again after quitting, then quit.
    QCoro::Task<void> switchToGpuAndRestart(std::function<QCoro::Task<void>()> quit);

private:
    static QCoro::Task<void> loadInto(QPointer<RenderingController> self, std::shared_ptr<RenderingChannel> channel);
    std::shared_ptr<RenderingChannel> _channel;
};

extern const Provider<std::shared_ptr<RenderingChannel>> renderingChannelProvider;
// A build-time switch; off.
extern const Provider<bool> renderingSettingDefineProvider;
// Whether the choice is offered (never on macOS).
extern const Provider<bool> renderingSettingAvailableProvider;
extern const Provider<std::shared_ptr<RenderingController>> renderingProvider;
// Video is drawn unless this run is known to render on the CPU.
extern const Provider<bool> videoDrawnProvider;

}  // namespace vantery
