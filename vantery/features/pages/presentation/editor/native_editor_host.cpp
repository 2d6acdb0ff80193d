#include "vantery/features/pages/presentation/editor/native_editor_host.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtWebChannel/QWebChannel>
#include <QtWebEngineCore/QWebEngineFileSystemAccessRequest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineRegisterProtocolHandlerRequest>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineScriptCollection>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWebEngineCore/QWebEngineUrlRequestInterceptor>
#include <QtWebEngineCore/QWebEngineUrlRequestJob>
#include <QtWebEngineCore/QWebEngineUrlScheme>
#include <QtWebEngineCore/QWebEngineUrlSchemeHandler>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QMenu>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::pages {

namespace {

constexpr auto kScheme = "vty-editor";
constexpr auto kHost = "app";

// Defines vtyEditor(message) over the channel before any of the page's scripts run and takes
// the channel's transport for itself: the page's own scripts reach the app only through this
// one function, whatever they render.
const char *const kBridge = R"js(
(function () {
  var real = window.qt && window.qt.webChannelTransport;
  var queue = [];
  var post = null;
  Object.defineProperty(window, 'vtyEditor', {
    value: function (message) {
      var text = typeof message === 'string' ? message : JSON.stringify(message);
      if (post) { post(text); } else { queue.push(text); }
    },
    writable: false, configurable: false
  });
  if (!real) return;
  // The channel talks through a proxy of the transport; the transport itself can no longer
  // send, so the page's own scripts cannot call other members of the channel's object.
  var send = real.send.bind(real);
  var proxy = { send: function (data) { send(data); }, onmessage: null };
  Object.defineProperty(real, 'send', { value: function () {}, writable: false, configurable: false });
  Object.defineProperty(real, 'onmessage', {
    value: function (message) { if (proxy.onmessage) proxy.onmessage(message); },
    writable: false, configurable: false
  });
  Object.defineProperty(window, 'qt', { value: window.qt, writable: false, configurable: false });
  new QWebChannel(proxy, function (channel) {
    var bridge = channel.objects.vtyEditor;
    post = function (text) { bridge.post(text); };
    queue.forEach(post);
    queue = [];
  });
})();
)js";

QStringList &refusedLog() {
    static QStringList log;
    return log;
}

QStringList &seenLog() {
    static QStringList log;
    return log;
}

// The files of the page, from the app's resources.
class EditorSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob *job) override {
        const QUrl url = job->requestUrl();
        static const QHash<QString, QByteArray> types = {
            {QStringLiteral("/editor.html"), QByteArrayLiteral("text/html")},
            {QStringLiteral("/editor.js"), QByteArrayLiteral("text/javascript")},
            {QStringLiteral("/editor.css"), QByteArrayLiteral("text/css")},
        };
        if (job->requestMethod() != "GET" || url.host() != QLatin1String(kHost) || !types.contains(url.path())) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        QFile file(QStringLiteral(":/page_editor") + url.path());
        if (!file.open(QIODevice::ReadOnly)) {
            logSafe(QStringLiteral("pages: the editor page is missing from the app"));
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto *buffer = new QBuffer(job);
        buffer->setData(file.readAll());
        buffer->open(QIODevice::ReadOnly);
        job->reply(types.value(url.path()), buffer);
    }
};

// Every request of an editor view: only the page's own files and inline data pass.
class EditorRequestFilter final : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme().toLower();
        seenLog().append(scheme == QLatin1String("data") ? QStringLiteral("data:") : scheme + QStringLiteral("://") + url.host());
        if ((scheme == QLatin1String(kScheme) && url.host() == QLatin1String(kHost)) || scheme == QLatin1String("data")) {
            return;
        }
        info.block(true);
        const QString what = scheme + QStringLiteral("://") + url.host();
        refusedLog().append(what);
        logSafe(QStringLiteral("pages: the editor refused a request (") + scheme + QLatin1Char(')'));
    }
};

// The one object the channel publishes; its only method is post.
class EditorBridge final : public QObject {
    Q_OBJECT
public:
    explicit EditorBridge(NativeEditorHost *host, QObject *parent) : QObject(parent), _host(host) {}
    Q_INVOKABLE void post(const QString &message) {
        // The bridge script is injected into the main frame only.
        if (_host) _host->receive(QJsonArray{message}, true);
    }

private:
    QPointer<NativeEditorHost> _host;
};

}  // namespace

class EditorPage final : public QWebEnginePage {
public:
    explicit EditorPage(QObject *parent) : QWebEnginePage(editorProfile(), parent) {
        connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl &origin, Feature feature) {
            setFeaturePermission(origin, feature, PermissionDeniedByUser);
            refusedLog().append(QStringLiteral("permission"));
            logSafe(QStringLiteral("pages: the editor's permission request was denied"));
        });
        connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
                [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
        connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
                [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override {
        // The page itself, and its reload; links are reported by the page, never followed.
        const bool allowed = isMainFrame && url.adjusted(QUrl::RemoveFragment) == editorPageUrl();
        if (!allowed) {
            refusedLog().append(QStringLiteral("navigation:") + url.scheme().toLower() + QStringLiteral("://") + url.host());
        }
        return allowed;
    }
    QWebEnginePage *createWindow(WebWindowType) override {
        refusedLog().append(QStringLiteral("window"));
        return nullptr;
    }
    void javaScriptAlert(const QUrl &, const QString &) override {}
    bool javaScriptConfirm(const QUrl &, const QString &) override { return false; }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override { return false; }
    QStringList chooseFiles(FileSelectionMode, const QStringList &, const QStringList &) override { return {}; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                  const QString &) override {
        // Only a developer asks for the page's console; it may hold page text.
        if (qEnvironmentVariableIsSet("VANTERY_EDITOR_CONSOLE")) {
            qInfo("editor console %d:%d: %s", int(level), line, qPrintable(message));
        }
    }
};

QUrl editorPageUrl() { return QUrl(QStringLiteral("vty-editor://app/editor.html")); }

void registerEditorScheme() {
    static bool done = false;
    if (done) return;
    done = true;
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QWebEngineProfile *editorProfile() {
    static QWebEngineProfile *profile = [] {
        registerEditorScheme();
        // No storage name: off the record, nothing outlives the process.
        auto *p = new QWebEngineProfile(QCoreApplication::instance());
        p->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        p->setSpellCheckEnabled(false);
        p->installUrlSchemeHandler(kScheme, new EditorSchemeHandler(p));
        p->setUrlRequestInterceptor(new EditorRequestFilter(p));
        QWebEngineSettings *s = p->settings();
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
        s->setAttribute(QWebEngineSettings::WebGLEnabled, false);
        s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
        s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
        s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
        s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
        s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
        QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        QString source;
        if (channelScript.open(QIODevice::ReadOnly)) {
            source = QString::fromUtf8(channelScript.readAll());
        }
        QWebEngineScript script;
        script.setName(QStringLiteral("vtyEditorBridge"));
        script.setSourceCode(source + QString::fromLatin1(kBridge));
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        p->scripts()->insert(script);
        return p;
    }();
    return profile;
}

QStringList refusedEditorRequests() { return refusedLog(); }
QStringList seenEditorRequests() { return seenLog(); }
void clearRefusedEditorRequests() {
    refusedLog().clear();
    seenLog().clear();
}

NativeEditorHost::NativeEditorHost(QObject *parent) : EditorHost(parent) {}

NativeEditorHost::~NativeEditorHost() { dispose(); }

QString NativeEditorHost::scriptFor(const QString &command) {
    return QStringLiteral("window.vtyEditorReceive(") + editorJsonString(command) + QStringLiteral(");");
}

void NativeEditorHost::send(const QString &command) {
    if (_disposed) {
        return;
    }
    if (!_ready || !_evaluate) {
        _pending.append(command);
        return;
    }
    evaluate(command);
}

void NativeEditorHost::evaluate(const QString &command) {
    if (_evaluate) _evaluate(scriptFor(command));
}

void NativeEditorHost::attach(Evaluator evaluate) {
    if (!_disposed) {
        _evaluate = std::move(evaluate);
    }
}

void NativeEditorHost::receive(const QJsonArray &arguments, bool mainFrame) {
    if (_disposed || arguments.isEmpty() || !mainFrame) {
        return;
    }
    const QJsonValue message = arguments.first();
    const auto event = EditorEvent::parse(message);
    if (!event) {
        if (const auto opened = EditorWorkKeyOpened::parse(message)) {
            Q_EMIT workKeys(*opened);
        }
        return;
    }
    if (event->as<EditorReady>()) {
        _ready = true;
        const QStringList queued = std::exchange(_pending, {});
        for (const QString &command : queued) {
            evaluate(command);
        }
    }
    Q_EMIT events(*event);
}

QWidget *NativeEditorHost::build() {
    if (_view || _disposed) {
        return _view;
    }
    auto *view = new QWebEngineView;
    _view = view;
    auto *page = new EditorPage(view);
    page->setBackgroundColor(Qt::transparent);
    auto *channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("vtyEditor"), new EditorBridge(this, channel));
    page->setWebChannel(channel, QWebEngineScript::MainWorld);
    view->setPage(page);
    // Only the editing actions; the engine's own menu offers navigation and page source.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, view, [view, page](const QPoint &at) {
        auto *menu = new QMenu(view);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const auto action : {QWebEnginePage::Undo, QWebEnginePage::Redo, QWebEnginePage::Cut,
                                  QWebEnginePage::Copy, QWebEnginePage::Paste, QWebEnginePage::SelectAll}) {
            menu->addAction(page->action(action));
        }
        menu->popup(view->mapToGlobal(at));
    });
    const QPointer<QWebEnginePage> weakPage(page);
    attach([weakPage](const QString &script) {
        if (weakPage) weakPage->runJavaScript(script, QWebEngineScript::MainWorld);
    });
    page->load(editorPageUrl());
    return view;
}

void NativeEditorHost::dispose() {
    if (_disposed) {
        return;
    }
    _disposed = true;
    _pending.clear();
    _evaluate = nullptr;
    _view.clear();  // the view goes away with the screen that holds it
}

std::unique_ptr<EditorHost> createEditorHost() { return std::make_unique<NativeEditorHost>(); }

}  // namespace vantery::pages

#include "native_editor_host.moc"
