#include "vantery/features/link_previews/embed/embed_web_page.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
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
#include <memory>

#include "vantery/core/web_engine/page_focus_script.h"
#include "vantery/core/web_engine/web_engine_log.h"

namespace vantery {

namespace {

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
        // In every frame: a player's frame that had the focus lets go of it too.
        p->scripts()->insert(pageFocusScript(true));
        return p;
    }();
    return profile;
}

// Captures the address of a window the page asks for, hands it on and goes away.
class WindowCatcher final : public QWebEnginePage {
public:
    WindowCatcher(QWebEngineProfile *profile, std::function<void(const QUrl &)> window)
        : QWebEnginePage(profile), _window(std::move(window)) {}

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override {
        if (_window) _window(url);
        deleteLater();
        return false;
    }

private:
    std::function<void(const QUrl &)> _window;
};

class EmbedPage final : public QWebEnginePage {
public:
    EmbedPage(QWebEngineProfile *profile, std::shared_ptr<EmbedWebHooks> hooks)
        : QWebEnginePage(profile), _hooks(std::move(hooks)) {
        connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl &origin, Feature feature) {
            setFeaturePermission(origin, feature, PermissionDeniedByUser);  // camera, microphone, location, ...
        });
        connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
                [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override {
        return _hooks->navigate && _hooks->navigate(url, isMainFrame);
    }

    QWebEnginePage *createWindow(WebWindowType) override {
        // Never a window of ours: the address it would load is handed to the app.
        return new WindowCatcher(profile(), _hooks->window);
    }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int, const QString &) override {}

    // A player never raises the app's modal dialogs or file chooser: they would block the page,
    // and the app with it, behind a box the user did not ask for.
    void javaScriptAlert(const QUrl &, const QString &) override {
        webEngineLog(QStringLiteral("embed: a page's alert was refused"));
    }
    bool javaScriptConfirm(const QUrl &, const QString &) override {
        webEngineLog(QStringLiteral("embed: a page's confirm was refused"));
        return false;
    }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override {
        webEngineLog(QStringLiteral("embed: a page's prompt was refused"));
        return false;
    }
    QStringList chooseFiles(FileSelectionMode, const QStringList &, const QStringList &) override {
        webEngineLog(QStringLiteral("embed: a page's file chooser was refused"));
        return {};
    }

private:
    std::shared_ptr<EmbedWebHooks> _hooks;  // emptied when the app lets the page go
};

// The object the page reaches as "vtyEmbed" through the web channel.
class EmbedBridge final : public QObject {
    Q_OBJECT
public:
    explicit EmbedBridge(std::function<void(const QJsonValue &)> deliver, QObject *parent)
        : QObject(parent), _deliver(std::move(deliver)) {}
    Q_INVOKABLE void post(const QJsonValue &message) {
        if (_deliver) _deliver(message);
    }

private:
    std::function<void(const QJsonValue &)> _deliver;
};

// Presses inside the view (and its focus proxy, which the engine makes later).
class PressWatcher final : public QObject {
public:
    PressWatcher(QWebEngineView *view, std::function<void()> pressed) : QObject(view), _view(view), _pressed(std::move(pressed)) {
        view->installEventFilter(this);
        if (QWidget *proxy = view->focusProxy()) proxy->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *e) override {
        if ((e->type() == QEvent::MouseButtonPress || e->type() == QEvent::TouchBegin) && _pressed) _pressed();
        if (e->type() == QEvent::ChildAdded && watched == _view) {
            if (QWidget *proxy = _view->focusProxy()) proxy->installEventFilter(this);
        }
        return false;
    }

private:
    QWebEngineView *_view;
    std::function<void()> _pressed;
};

class NativeEmbedWebPage final : public EmbedWebPage {
public:
    explicit NativeEmbedWebPage(EmbedWebHooks given) : _hooks(std::make_shared<EmbedWebHooks>(std::move(given))) {
        const std::shared_ptr<EmbedWebHooks> hooks = _hooks;
        _view = new QWebEngineView;
        _view->setContextMenuPolicy(Qt::NoContextMenu);
        _page = new EmbedPage(embedProfile(), hooks);
        _page->setBackgroundColor(Qt::black);
        const QPointer<EmbedPage> page = _page;
        auto *channel = new QWebChannel(_page);
        auto *bridge = new EmbedBridge(
            [hooks, page](const QJsonValue &m) {
                if (page && hooks->message) hooks->message(m, page->url());
            },
            channel);
        channel->registerObject(QStringLiteral("vtyEmbed"), bridge);
        _page->setWebChannel(channel, QWebEngineScript::MainWorld);
        QObject::connect(_page, &QWebEnginePage::fullScreenRequested, _page, [hooks](QWebEngineFullScreenRequest request) {
            request.accept();
            if (hooks->fullscreen) hooks->fullscreen(request.toggleOn());
        });
        QObject::connect(_page, &QWebEnginePage::loadingChanged, _page, [hooks](const QWebEngineLoadingInfo &info) {
            if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && hooks->loadFailed) hooks->loadFailed(info.url());
        });
        _view->setPage(_page);
        new PressWatcher(_view, [hooks] {
            if (hooks->pressed) hooks->pressed();
        });
        QObject::connect(_view, &QWebEngineView::renderProcessTerminated, _view, [hooks] {
            if (hooks->rendererGone) hooks->rendererGone();
        });
        _page->load(hooks->pageUrl);
    }
    ~NativeEmbedWebPage() override {
        // Nothing the page does from now on reaches the app.
        *_hooks = EmbedWebHooks{};
        if (_view) {
            _view->hide();
            _view->deleteLater();
        }
        if (_page) {
            _page->deleteLater();  // after the view, which does not own a page it was given
        }
    }

    QWidget *view() override { return _view; }
    void run(const QString &script) override {
        if (_page) _page->runJavaScript(script);
    }

private:
    std::shared_ptr<EmbedWebHooks> _hooks;
    QPointer<QWebEngineView> _view;
    QPointer<EmbedPage> _page;
};

}  // namespace

}  // namespace vantery

vantery::EmbedWebPage *vantery_new_embed_web_page(vantery::EmbedWebHooks hooks) {
    return new vantery::NativeEmbedWebPage(std::move(hooks));
}

#include "embed_web_page.moc"
