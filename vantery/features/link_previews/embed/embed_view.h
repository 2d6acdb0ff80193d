#pragma once

// The embed host page in a web view: what may load inside it, what opens in the browser and
// when, the messages the page sends ("vtyEmbed") and the commands it accepts.

#include <QtCore/QJsonArray>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider.h"
#include "vantery/features/link_previews/domain/embed_allowlist.h"
#include "vantery/features/link_previews/domain/embed_protocol.h"

class QWidget;

namespace vantery {

// The player's input shield, shared with its view.
class EmbedShield : public QObject {
    Q_OBJECT
public:
    bool up() const { return _up; }
    void set(bool up) {
        if (_up != up) {
            _up = up;
            Q_EMIT changed(up);
        }
    }

Q_SIGNALS:
    void changed(bool up);

private:
    bool _up = false;
};

struct EmbedViewRequest {
    QUrl pageUrl;
    QUrl origin;
    std::shared_ptr<const link_previews::EmbedProvider> provider;
    std::shared_ptr<EmbedShield> shielded;
    std::function<bool(QUrl)> openExternal;
};

class EmbedView : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The element that shows the view (created once, reused).
    virtual QWidget *widget() = 0;
    virtual bool platformFullscreen() const = 0;
    virtual void send(link_previews::EmbedCommand command) = 0;
    virtual void focusPage() = 0;
    virtual void dispose() = 0;

Q_SIGNALS:
    void event(const link_previews::EmbedEvent &event);
    void platformFullscreenChanged(bool on);
};

using EmbedViewFactory = std::function<std::unique_ptr<EmbedView>(EmbedViewRequest)>;

// The rules of the view, apart from the web engine.
namespace embed_rules {
// The host page itself: main frame (or not reported), on the origin, path "/" or empty.
bool isHostPage(const QUrl &address, std::optional<bool> mainFrame, const QUrl &origin);
// Main frame: only the host page. Sub-frames: "about", https frame hosts of the provider, or the origin.
bool allowNavigation(const QUrl &address, bool mainFrame, const QUrl &origin, const link_previews::EmbedProvider &provider);
// A page message: only from the main frame, from the origin (else the calling page's address).
std::optional<link_previews::EmbedEvent> acceptMessage(std::optional<bool> mainFrame, const std::optional<QUrl> &callerOrigin,
                                                       const QUrl &pageAddress, const QJsonArray &args, const QUrl &origin);
}  // namespace embed_rules

// Decides whether an address the page tries to open goes to the browser: the user's gesture,
// a recent press inside the view, at most one opening per second.
class EmbedOutsideOpener {
public:
    using NowFn = std::function<qint64()>;  // microseconds
    explicit EmbedOutsideOpener(NowFn now) : _now(std::move(now)) {}
    void pressed() { _lastPress = _now(); }
    // True when the address was handed to `open`.
    bool offer(const QUrl &address, link_previews::GestureFact gesture, bool shielded,
               const std::function<bool(QUrl)> &open);

private:
    NowFn _now;
    std::optional<qint64> _lastPress;
    std::optional<qint64> _lastOpened;
};

// The embed origin; none means embeds cannot load (links then open in the browser).
extern const Provider<std::optional<QUrl>> embedOriginProvider;
// Makes the view of a request (the web engine's by default).
extern const Provider<EmbedViewFactory> embedViewFactoryProvider;

}  // namespace vantery
