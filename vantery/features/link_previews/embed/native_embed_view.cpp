#include "vantery/features/link_previews/embed/native_embed_view.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtWebChannel/QWebChannel>
#include <QtWebEngineCore/QWebEngineFileSystemAccessRequest>
#include <QtWebEngineCore/QWebEngineFullScreenRequest>
#include <QtWebEngineCore/QWebEngineLoadingInfo>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineScriptCollection>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWebEngineWidgets/QWebEngineView>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {

namespace {

using link_previews::GestureFact;

// The bridge the page calls: "window.vtyEmbedPost(message)"; messages sent before the channel
// is up wait in a queue.
const char *const kBootstrap = R"js(
(function () {
  var queue = [];
  var bridge = null;
  window.vtyEmbedPost = function (message) {
    if (bridge) { bridge.post(message); } else { queue.push(message); }
  };
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.vtyEmbed;
    queue.forEach(function (m) { bridge.post(m); });
    queue = [];
  });
})();
)js";

QWebEngineProfile *embedProfile() {
    // Off the record: nothing the providers store outlives the process.
    static QWebEngineProfile *profile = [] {
        auto *p = new QWebEngineProfile(QCoreApplication::instance());
        p->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        QWebEngineSettings *s = p->settings();
        s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);  // answered by createWindow
        s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
        QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        QString source;
        if (channelScript.open(QIODevice::ReadOnly)) {
            source = QString::fromUtf8(channelScript.readAll());
        }
        QWebEngineScript script;
        script.setName(QStringLiteral("vtyEmbedBridge"));
        script.setSourceCode(source + QString::fromLatin1(kBootstrap));
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);  // only the host page itself talks to the app
        p->scripts()->insert(script);
        return p;
    }();
    return profile;
}

// Captures the address of a window the page asks for, offers it outside and goes away.
class WindowCatcher final : public QWebEnginePage {
public:
    WindowCatcher(QWebEngineProfile *profile, QPointer<NativeEmbedView> view) : QWebEnginePage(profile), _view(view) {}

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override {
        // The web engine calls a script's window.open a link click too: the gesture is not known,
        // so only a recent press inside the view lets it out.
        if (_view) {
            _view->offerOutside(url, GestureFact::unknown);
        }
        deleteLater();
        return false;
    }

private:
    QPointer<NativeEmbedView> _view;
};

}  // namespace

class EmbedPage final : public QWebEnginePage {
public:
    EmbedPage(QWebEngineProfile *profile, NativeEmbedView *view) : QWebEnginePage(profile), _view(view) {
        connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl &origin, Feature feature) {
            setFeaturePermission(origin, feature, PermissionDeniedByUser);  // camera, microphone, location, ...
        });
        connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
                [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override {
        if (!_view) return false;
        const EmbedViewRequest &r = _view->request();
        if (embed_rules::allowNavigation(url, isMainFrame, r.origin, *r.provider)) {
            return true;
        }
        if (isMainFrame) {
            // A script's top.location counts as a link click here: the gesture is not known.
            _view->offerOutside(url, GestureFact::unknown);
        }
        return false;
    }

    QWebEnginePage *createWindow(WebWindowType) override {
        // Never a window of ours: the address it would load is offered to the browser.
        return new WindowCatcher(profile(), _view);
    }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int, const QString &) override {}

    // A player never raises the app's modal dialogs or file chooser: they would block the page,
    // and the app with it, behind a box the user did not ask for.
    void javaScriptAlert(const QUrl &, const QString &) override {
        logSafe(QStringLiteral("embed: a page's alert was refused"));
    }
    bool javaScriptConfirm(const QUrl &, const QString &) override {
        logSafe(QStringLiteral("embed: a page's confirm was refused"));
        return false;
    }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override {
        logSafe(QStringLiteral("embed: a page's prompt was refused"));
        return false;
    }
    QStringList chooseFiles(FileSelectionMode, const QStringList &, const QStringList &) override {
        logSafe(QStringLiteral("embed: a page's file chooser was refused"));
        return {};
    }

private:
    QPointer<NativeEmbedView> _view;
};

NativeEmbedView::NativeEmbedView(EmbedViewRequest request, QObject *parent)
    : EmbedView(parent), _request(std::move(request)), _outside([] { return QDateTime::currentMSecsSinceEpoch() * 1000; }) {}

NativeEmbedView::~NativeEmbedView() { dispose(); }

QWidget *NativeEmbedView::widget() {
    if (_view || _disposed) {
        return _view;
    }
    _view = new QWebEngineView;
    _view->setContextMenuPolicy(Qt::NoContextMenu);
    _page = new EmbedPage(embedProfile(), this);
    _page->setBackgroundColor(Qt::black);
    _channel = new QWebChannel(_page);
    _channel->registerObject(QStringLiteral("vtyEmbed"),
                             new EmbedBridge([this](const QJsonValue &m) { deliver(m); }, _channel));
    _page->setWebChannel(_channel, QWebEngineScript::MainWorld);
    QObject::connect(_page, &QWebEnginePage::fullScreenRequested, this, [this](QWebEngineFullScreenRequest request) {
        request.accept();
        setFullscreen(request.toggleOn());
    });
    QObject::connect(_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (_disposed || info.status() != QWebEngineLoadingInfo::LoadFailedStatus) return;
        if (embed_rules::isHostPage(info.url(), std::nullopt, _request.origin)) {
            link_previews::EmbedEvent failed;
            failed.type = link_previews::EmbedEventType::error;
            failed.code = link_previews::EmbedErrorCode::config;
            Q_EMIT event(failed);
        }
    });
    _view->setPage(_page);
    _view->installEventFilter(this);
    if (QWidget *proxy = _view->focusProxy()) proxy->installEventFilter(this);
    QObject::connect(_view, &QWebEngineView::renderProcessTerminated, this, [this] {
        if (_disposed) return;
        link_previews::EmbedEvent failed;
        failed.type = link_previews::EmbedEventType::error;
        failed.code = link_previews::EmbedErrorCode::player;
        Q_EMIT event(failed);
    });
    _page->load(_request.pageUrl);
    return _view;
}

bool NativeEmbedView::eventFilter(QObject *watched, QEvent *e) {
    if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::TouchBegin) {
        _outside.pressed();
    }
    if (e->type() == QEvent::ChildAdded && watched == _view) {
        if (QWidget *proxy = _view->focusProxy()) proxy->installEventFilter(this);
    }
    return false;
}

void NativeEmbedView::deliver(const QJsonValue &message) {
    if (_disposed || !_page) {
        return;
    }
    // The bridge is injected into the main frame only; the caller is the page shown there.
    const QJsonArray args{message};
    if (const auto parsed = embed_rules::acceptMessage(true, std::nullopt, _page->url(), args, _request.origin)) {
        Q_EMIT event(*parsed);
    }
}

void NativeEmbedView::offerOutside(const QUrl &address, link_previews::GestureFact gesture) {
    if (_disposed) {
        return;
    }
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
    const QString name = QString::fromUtf8(
        QJsonDocument(QJsonArray{link_previews::embedCommandName(command)}).toJson(QJsonDocument::Compact));
    // "[\"pause\"]" -> "\"pause\""
    _page->runJavaScript(QStringLiteral("window.vtyEmbed && window.vtyEmbed.command(") + name.mid(1, name.size() - 2) +
                         QStringLiteral(");"));
}

void NativeEmbedView::focusPage() {
    if (_disposed || !_view) {
        return;
    }
    _view->setFocus(Qt::OtherFocusReason);
    _page->runJavaScript(QStringLiteral("(document.querySelector('#frame iframe') || document.body).focus();"));
}

void NativeEmbedView::dispose() {
    if (_disposed) {
        return;
    }
    _disposed = true;
    setFullscreen(false);
    if (_view) {
        _view->removeEventFilter(this);
        _view->hide();
        _view->deleteLater();
    }
    if (_page) {
        _page->deleteLater();  // after the view, which does not own a page it was given
    }
}

std::unique_ptr<EmbedView> createEmbedView(EmbedViewRequest request) {
    return std::make_unique<NativeEmbedView>(std::move(request));
}

const Provider<EmbedViewFactory> embedViewFactoryProvider(
    QStringLiteral("embedViewFactoryProvider"), [](Ref &) -> EmbedViewFactory { return createEmbedView; },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
