#pragma once

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QVariantMap>

#include <functional>
#include <memory>

#include "vantery/core/channels/platform_channels.h"

class QTimer;
class QWidget;

namespace vantery {

// The executable's half of the app's windows: "app.vantery/app_windows" (launch mode, show,
// hide, minimise, close, state, events, hidden start, frames) and "vantery/windows" (raise,
// smallest size). Windows are found by the view id the app puts on its top-level widgets.
class AppWindowsPlugin final : public QObject {
    Q_OBJECT
public:
    static constexpr auto kChannel = "app.vantery/app_windows";
    static constexpr auto kRunnerChannel = "vantery/windows";
    // How often a window kept hidden at start is looked at, and for how long at most.
    static constexpr int kHiddenTickMs = 20;
    static constexpr qint64 kHiddenLimitMs = 30000;

    // The launch record, {"mode": "single", "startHidden": false} until the launch writes it.
    static void setLaunch(QVariantMap launch);
    static QVariantMap launch();
    // Set only where a headless launch can attach the engine's view to a window of its own.
    static void setAttachImplicitView(std::function<bool()> hook);

    // Registers both channels once; `now` gives milliseconds (a clock of the tests' own).
    static AppWindowsPlugin *registerChannels(std::function<qint64()> now = {});
    static AppWindowsPlugin *shared();
    // A later start asked for the app: tells the app ("reopen") when the plugin exists.
    static void reopen();

    static QWidget *window(qint64 viewId);
    static std::optional<qint64> viewId(const QWidget *window);
    // The frame of a window with nothing saved: 90 % of the screen's free area (no more than
    // `width` × `height`), centred on it.
    static QRect initialFrame(double width, double height, std::optional<QRect> screen);

    ~AppWindowsPlugin() override;
    void handle(const QString &method, const QVariant &arguments, ChannelResultCallback reply);
    void handleRunner(const QString &method, const QVariant &arguments, ChannelResultCallback reply);
    bool isHidingAtStart(qint64 viewId) const { return _hiddenAtStart.contains(viewId); }
    bool isObserving(qint64 viewId) const { return _observed.contains(viewId); }
    const QString &badge() const { return _badge; }

private:
    explicit AppWindowsPlugin(std::function<qint64()> now);
    void send(qint64 viewId, const QString &event);
    void startHidden(QWidget *window, qint64 viewId);
    void stopHiding(qint64 viewId, QWidget *window);
    void observe(QWidget *window, qint64 viewId);
    void autosaveFrame(QWidget *window, const QString &name, double width, double height);
    bool eventFilter(QObject *watched, QEvent *event) override;

    struct Observation {
        QPointer<QWidget> window;
        bool zoomed = false;
        bool visible = false;
        bool minimized = false;
        bool fullScreen = false;
    };
    std::function<qint64()> _now;
    QHash<qint64, Observation> _observed;
    QHash<qint64, QTimer *> _hiddenAtStart;
    QHash<QWidget *, QString> _frameNames;
    QString _badge;
};

}  // namespace vantery
