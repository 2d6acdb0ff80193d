/*
 * Reads, stores and reports the choice between GPU and CPU rendering through the native host. The
 * host's reply is a map that fromMap turns into a state, and the controller publishes it as data
 * or as a failure. Storing a setting changes only the stored value; the path of the running
 * process stays as the host reported it. The providers at the end decide whether the host is asked
 * at all and whether video is drawn.
 */
#include "vantery/core/media/rendering.h"

#include <QtCore/QPointer>

#include "vantery/core/channels/method_channel.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {
namespace {

RenderingSetting settingNamed(const QVariant &value) {
    // Only a real string counts and the match is exact, so "GPU" or a number gives automatic.
    const QString name = value.typeId() == QMetaType::QString ? value.toString() : QString();
    if (name == QLatin1String("gpu")) return RenderingSetting::gpu;
    if (name == QLatin1String("cpu")) return RenderingSetting::cpu;
    return RenderingSetting::automatic;
}

// One flag for the whole process, so a second controller does not log the state again.
bool &renderingLogged() {
    static bool logged = false;
    return logged;
}

}  // namespace

QString renderingSettingName(RenderingSetting setting) {
    switch (setting) {
        case RenderingSetting::automatic:
            return QStringLiteral("automatic");
        case RenderingSetting::gpu:
            return QStringLiteral("gpu");
        case RenderingSetting::cpu:
            return QStringLiteral("cpu");
    }
    return {};
}

QString renderingPathName(RenderingPath path) {
    return path == RenderingPath::cpu ? QStringLiteral("cpu") : QStringLiteral("gpu");
}

bool RenderingState::fellBack() const {
    // Exact matches only; any other reason, an empty one included, counts as no fallback.
    return reason == QLatin1String("last-start-failed") || reason == QLatin1String("hook-failed") ||
           reason == QLatin1String("engine-failed");
}

QString RenderingState::toString() const {
    return QStringLiteral("RenderingState(present: ") + (present ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(", stored: ") + renderingSettingName(stored) + QStringLiteral(", started: ") +
           renderingSettingName(started) + QStringLiteral(", path: ") + renderingPathName(path) +
           QStringLiteral(", reason: ") + reason + QLatin1Char(')');
}

RenderingState RenderingState::fromMap(const QVariant &value) {
    const QVariantMap map = value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
    RenderingState state;
    const QVariant present = map.value(QStringLiteral("present"));
    // Only a boolean false clears this. A missing key or another type counts as present, so an
    // empty map gives true although a default-constructed state has false.
    state.present = !(present.typeId() == QMetaType::Bool && !present.toBool());
    state.stored = settingNamed(map.value(QStringLiteral("stored")));
    // The host's key for the started value is "setting".
    state.started = settingNamed(map.value(QStringLiteral("setting")));
    const QVariant path = map.value(QStringLiteral("path"));
    state.path = path.typeId() == QMetaType::QString && path.toString() == QLatin1String("cpu") ? RenderingPath::cpu
                                                                                                : RenderingPath::gpu;
    const QVariant reason = map.value(QStringLiteral("reason"));
    state.reason = reason.typeId() == QMetaType::QString ? reason.toString() : QString();
    return state;
}

QCoro::Task<std::optional<RenderingState>> MethodChannelRendering::read() {
    const MethodChannel channel(QStringLiteral("app.vantery/motion"));
    QVariant result;
    // Only a missing handler becomes none. Other exceptions pass through, and the controller turns
    // them into a failure state.
    try {
        result = co_await channel.invokeMethod(QStringLiteral("getRendering"));
    } catch (const MissingPluginException &) {
        co_return std::nullopt;
    }
    co_return RenderingState::fromMap(result);
}

QCoro::Task<void> MethodChannelRendering::write(RenderingSetting setting) {
    const MethodChannel channel(QStringLiteral("app.vantery/motion"));
    // Nothing is caught here, so an error from the host reaches the caller, and the controller's
    // set ends before it touches the state.
    co_await channel.invokeMethod(QStringLiteral("setRendering"), renderingSettingName(setting));
}

QCoro::Task<void> MethodChannelRendering::relaunchAfterQuit() {
    const MethodChannel channel(QStringLiteral("app.vantery/desktop"));
    co_await channel.invokeMethod(QStringLiteral("relaunchAfterQuit"));
}

RenderingController::RenderingController(std::shared_ptr<RenderingChannel> channel) : _channel(std::move(channel)) {}

void RenderingController::setNone() { setState(AsyncValue<std::optional<RenderingState>>::data(std::nullopt)); }

void RenderingController::load() { loadInto(QPointer<RenderingController>(this), _channel); }

// Static, with its own copies of the guarded pointer and the channel, because the read may outlast
// the controller. After the co_await no member is touched unless self is still set.
QCoro::Task<void> RenderingController::loadInto(QPointer<RenderingController> self,
                                                std::shared_ptr<RenderingChannel> channel) {
    std::optional<RenderingState> state;
    try {
        state = co_await channel->read();
    } catch (...) {
        if (self) self->setState(AsyncValue<std::optional<RenderingState>>::failure(std::current_exception()));
        co_return;
    }
    // A none result is not logged and leaves the flag clear, so a later load can still log the
    // first real state.
    if (state && !renderingLogged()) {
        renderingLogged() = true;
        logSafe(QStringLiteral("rendering: path=") + renderingPathName(state->path) + QStringLiteral(" setting=") +
                renderingSettingName(state->started) + QStringLiteral(" reason=") + state->reason);
    }
    if (self) self->setState(AsyncValue<std::optional<RenderingState>>::data(state));
}

QCoro::Task<void> RenderingController::set(RenderingSetting setting) {
    // Both copies must be made before the co_await, since the controller may be destroyed while
    // the write is running.
    QPointer<RenderingController> self(this);
    auto channel = _channel;
    co_await channel->write(setting);
    // The outer optional tells whether data has arrived, the inner one whether it holds a state.
    // If either is empty the write still stands, but there is no state to update.
    if (!self || !self->state().value || !*self->state().value) co_return;
    RenderingState next = **self->state().value;
    next.stored = setting;
    next.present = true;
    self->setState(AsyncValue<std::optional<RenderingState>>::data(next));
}

// Each step waits for the one before it, and an exception stops the rest: if the write fails, no
// relaunch is requested and the app does not quit. The channel is copied first because the
// controller may be gone once set returns.
QCoro::Task<void> RenderingController::switchToGpuAndRestart(std::function<QCoro::Task<void>()> quit) {
    auto channel = _channel;
    co_await set(RenderingSetting::gpu);
    co_await channel->relaunchAfterQuit();
    // The function was taken by value, so its captures stay alive in this coroutine's frame until
    // the quit task ends.
    auto quitting = quit();
    co_await std::move(quitting);
}

const Provider<std::shared_ptr<RenderingChannel>> renderingChannelProvider(
    QStringLiteral("renderingChannelProvider"),
    [](Ref &) -> std::shared_ptr<RenderingChannel> { return std::make_shared<MethodChannelRendering>(); });

const Provider<bool> renderingSettingDefineProvider(QStringLiteral("renderingSettingDefineProvider"),
                                                    [](Ref &) { return false; });

const Provider<bool> renderingSettingAvailableProvider(QStringLiteral("renderingSettingAvailableProvider"),
                                                       [](Ref &ref) {
#ifdef Q_OS_MACOS
                                                           Q_UNUSED(ref);
                                                           return false;
#else
                                                           return ref.watch(renderingSettingDefineProvider);
#endif
                                                       });

const Provider<std::shared_ptr<RenderingController>> renderingProvider(
    QStringLiteral("renderingProvider"), [](Ref &ref) {
        auto controller = std::make_shared<RenderingController>(ref.watch(renderingChannelProvider));
        // Where the choice is not offered the host is never asked, and the state is none at once.
        if (ref.watch(renderingSettingAvailableProvider)) {
            controller->load();
        } else {
            controller->setNone();
        }
        return controller;
    });

const Provider<bool> videoDrawnProvider(QStringLiteral("videoDrawnProvider"), [](Ref &ref) {
    const auto state = ref.watch(renderingProvider)->state();
    // No data yet, a failure without a value and none all count as drawn; only a known CPU path
    // gives false.
    return !(state.value && *state.value && (*state.value)->path == RenderingPath::cpu);
});

}  // namespace vantery
