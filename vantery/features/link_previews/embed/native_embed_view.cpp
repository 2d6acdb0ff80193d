/*
 * Connects the app's embed rules to a web page created through the web engine library. The first
 * widget() call builds the page with a set of hooks; navigations, window requests and bridge
 * messages come back through them, are checked by the embed rules or the outside opener, and leave
 * as events or external links. Commands go the other way, as scripts run in the page. dispose()
 * ends both directions for good.
 */
#include "vantery/features/link_previews/embed/native_embed_view.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/web_engine/web_engine_library.h"
#include "vantery/features/link_previews/embed/embed_web_page.h"

namespace vantery {

using link_previews::GestureFact;

// The opener's clock is in microseconds, so milliseconds are multiplied: 1500 ms becomes 1500000.
NativeEmbedView::NativeEmbedView(EmbedViewRequest request, QObject *parent)
    : EmbedView(parent), _request(std::move(request)), _outside([] { return QDateTime::currentMSecsSinceEpoch() * 1000; }) {}

NativeEmbedView::~NativeEmbedView() { dispose(); }

QWidget *NativeEmbedView::widget() {
    // Later calls return the same view, and a disposed object never builds a new page.
    if (_page || _disposed) {
        return _page ? _page->view() : nullptr;
    }
    // The hooks belong to the page side and may be called when this object is gone, so each one
    // checks this guarded pointer.
    const QPointer<NativeEmbedView> self(this);
    EmbedWebHooks hooks;
    hooks.pageUrl = _request.pageUrl;
    hooks.navigate = [self](const QUrl &url, bool mainFrame) {
        if (!self || self->_disposed) return false;
        const EmbedViewRequest &r = self->_request;
        // Allowed addresses load in place. A refused one is offered outside only from the main
        // frame; a refused subframe just stays unloaded.
        if (embed_rules::allowNavigation(url, mainFrame, r.origin, *r.provider)) return true;
        // A script's top.location counts as a link click here: the gesture is not known.
        if (mainFrame) self->offerOutside(url, GestureFact::unknown);
        return false;
    };
    hooks.window = [self](const QUrl &url) {
        // The web engine calls a script's window.open a link click too: the gesture is not known,
        // so only a recent press inside the view lets it out.
        if (self) self->offerOutside(url, GestureFact::unknown);
    };
    hooks.message = [self](const QJsonValue &message, const QUrl &pageAddress) {
        if (self) self->deliver(message, pageAddress);
    };
    hooks.fullscreen = [self](bool on) {
        if (self) self->setFullscreen(on);
    };
    hooks.loadFailed = [self](const QUrl &url) {
        // Only the host page failing to load breaks the embed; other addresses are ignored.
        if (self && embed_rules::isHostPage(url, std::nullopt, self->_request.origin)) {
            self->failed(link_previews::EmbedErrorCode::config);
        }
    };
    hooks.rendererGone = [self] {
        if (self) self->failed(link_previews::EmbedErrorCode::player);
    };
    hooks.pressed = [self] {
        if (self) self->_outside.pressed();
    };
    try {
        // The entry is found by name at run time and the cast checks nothing, so its signature
        // must match NewEmbedWebPageFn exactly.
        const auto newPage = reinterpret_cast<NewEmbedWebPageFn>(webEngineEntry(kNewEmbedWebPage));
        _page.reset(newPage(std::move(hooks)));
    } catch (...) {
        logSafe(QStringLiteral("embed: no web view"), std::current_exception());
        return nullptr;
    }
    return _page->view();
}

void NativeEmbedView::failed(link_previews::EmbedErrorCode code) {
    if (_disposed) return;
    link_previews::EmbedEvent failed;
    failed.type = link_previews::EmbedEventType::error;
    failed.code = code;
    // Keep this emit last: InlineEmbed answers an error by destroying this object.
    Q_EMIT event(failed);
}

void NativeEmbedView::deliver(const QJsonValue &message, const QUrl &pageAddress) {
    if (_disposed || !_page) {
        return;
    }
    // The bridge is injected into the main frame only; the caller is the page shown there.
    const QJsonArray args{message};
    if (const auto parsed = embed_rules::acceptMessage(true, std::nullopt, pageAddress, args, _request.origin)) {
        Q_EMIT event(*parsed);
    }
}

void NativeEmbedView::offerOutside(const QUrl &address, link_previews::GestureFact gesture) {
    if (_disposed) {
        return;
    }
    // Read at the moment of the offer, as the shield goes up and down while the page lives. A
    // request without a shield counts as unshielded.
    const bool shielded = _request.shielded && _request.shielded->up();
    _outside.offer(address, gesture, shielded, _request.openExternal);
}

void NativeEmbedView::setFullscreen(bool on) {
    if (_fullscreen != on) {
        _fullscreen = on;
        Q_EMIT platformFullscreenChanged(on);
    }
}

void NativeEmbedView::send(link_previews::EmbedCommand command) {
    if (_disposed || !_page) {
        return;
    }
    // JSON encoding quotes and escapes the name for the script; the array is there because a JSON
    // document needs a container at its top. The script does nothing while the page has no
    // vtyEmbed.
    const QString name = QString::fromUtf8(
        QJsonDocument(QJsonArray{link_previews::embedCommandName(command)}).toJson(QJsonDocument::Compact));
    // "[\"pause\"]" -> "\"pause\""
    _page->run(QStringLiteral("window.vtyEmbed && window.vtyEmbed.command(") + name.mid(1, name.size() - 2) +
               QStringLiteral(");"));
}

void NativeEmbedView::focusPage() {
    if (_disposed || !_page || !_page->view()) {
        return;
    }
    // Two steps: the widget takes Qt's focus, then the script moves it inside the page to the
    // player's iframe, or to the body if there is none.
    _page->view()->setFocus(Qt::OtherFocusReason);
    _page->run(QStringLiteral("(document.querySelector('#frame iframe') || document.body).focus();"));
}

void NativeEmbedView::dispose() {
    if (_disposed) {
        return;
    }
    // Set first, so calls arriving during teardown are turned away. setFullscreen() does not check
    // it, so leaving fullscreen is still reported.
    _disposed = true;
    setFullscreen(false);
    _page.reset();  // hides the view; it and its page go on the next turn
}

std::unique_ptr<EmbedView> createEmbedView(EmbedViewRequest request) {
    return std::make_unique<NativeEmbedView>(std::move(request));
}

const Provider<EmbedViewFactory> embedViewFactoryProvider(
    QStringLiteral("embedViewFactoryProvider"), [](Ref &) -> EmbedViewFactory { return createEmbedView; },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
