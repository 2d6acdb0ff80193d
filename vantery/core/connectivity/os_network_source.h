#pragma once

#include <QtCore/QList>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace vantery {

// The connection kinds of the operating system's network status.
enum class ConnectionKind { bluetooth, wifi, ethernet, mobile, vpn, satellite, other, none };

// No value for an empty list; true when any kind is other than none; else false.
std::optional<bool> hasNetworkIn(const QList<ConnectionKind> &kinds);

// The operating system's "is there any network" signal.
class OsNetworkSource {
public:
    virtual ~OsNetworkSource() = default;
    // Calls `onChange` with each answer; returns the function that stops listening.
    virtual std::function<void()> listen(std::function<void(bool)> onChange) = 0;
};

// The OS source of the app: a one-shot check, a change stream and the app's resume events.
class PlatformOsNetworkSource final : public OsNetworkSource {
public:
    using Check = std::function<QCoro::Task<QList<ConnectionKind>>()>;
    // Subscribes to the change stream; returns the function that cancels the subscription.
    using Changes = std::function<std::function<void()>(std::function<void(const QList<ConnectionKind> &)> onList,
                                                        std::function<void(std::exception_ptr)> onError)>;
    // Registers a resume callback; returns the function that removes it.
    using ResumeListener = std::function<std::function<void()>(std::function<void()> onResume)>;

    PlatformOsNetworkSource(Check check, Changes changes, ResumeListener onResume);

    std::function<void()> listen(std::function<void(bool)> onChange) override;

private:
    Check _check;
    Changes _changes;
    ResumeListener _onResume;
};

// A PlatformOsNetworkSource over QNetworkInformation and the application's activation.
// Without a network-information backend on this machine it reports nothing.
std::shared_ptr<OsNetworkSource> makeQtOsNetworkSource();

}  // namespace vantery
