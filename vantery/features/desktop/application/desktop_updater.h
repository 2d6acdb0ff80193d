#pragma once

// The app's updater over the native host's updater channel: a check once a day and on demand.
// What the host found and verified is kept as the status the About page shows.

#include <QCoroTask>
#include <QtCore/QUrl>
#include <chrono>
#include <memory>
#include <optional>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"

namespace vantery {

struct DesktopUpdateStatus {
    enum class Phase { idle, checking, upToDate, downloading, downloaded, failed };
    Phase phase = Phase::idle;
    QString version;       // the offered or downloaded version
    QString filePath;      // the verified download
    QString releaseNotes;  // the release notes' address, or empty
    friend bool operator==(const DesktopUpdateStatus &, const DesktopUpdateStatus &) = default;
};

class DesktopUpdater : public Controller<DesktopUpdateStatus> {
    Q_OBJECT
public:
    virtual bool isSupported() const = 0;
    virtual QCoro::Task<void> start() = 0;
    virtual QCoro::Task<void> checkNow() = 0;

protected:
    void publish(DesktopUpdateStatus s) {
        if (!(s == state())) setState(std::move(s));
    }
};

class NoopDesktopUpdater final : public DesktopUpdater {
public:
    bool isSupported() const override { return false; }
    QCoro::Task<void> start() override { co_return; }
    QCoro::Task<void> checkNow() override { co_return; }
};

class ChannelDesktopUpdater final : public DesktopUpdater {
public:
    static constexpr auto kChannel = "vantery/updater";
    static constexpr auto kEventChannel = "vantery/updater_event";

    ChannelDesktopUpdater(QUrl feed, std::chrono::seconds interval);
    ~ChannelDesktopUpdater() override;
    bool isSupported() const override { return true; }
    // Subscribes to the host's events, sets the feed and the interval; once, shared.
    QCoro::Task<void> start() override;
    QCoro::Task<void> checkNow() override;
    // An event of the host: {"type", "data"}.
    void onEvent(const QVariant &event);

private:
    QCoro::Task<bool> startOnce();
    QUrl _feed;
    std::chrono::seconds _interval;
    std::optional<bool> _started;
    bool _starting = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The update feed: the configured address (as the backend address is configured), else
// the build's base address joined with "/linux/appcast.xml"; only https outside test builds.
std::optional<QUrl> desktopUpdateFeedUrl();

extern const Provider<std::shared_ptr<DesktopUpdater>> desktopUpdaterProvider;

}  // namespace vantery
