#include "vantery/features/pages/presentation/editor/editor_web_page.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtQuick/QQuickWindow>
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
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

#include "vantery/core/web_engine/page_focus_script.h"
#include "vantery/core/web_engine/web_engine_log.h"

namespace vantery::pages {

namespace {

constexpr auto kScheme = "vty-editor";
constexpr auto kHost = "app";

// Defines vtyEditor(message) over the channel before any of the page's scripts run and takes
// the channel's transport for itself: the page's own scripts reach the app only through this
// one function, whatever they render. The two messages that carry the whole text ("changed"
// and "markdown", given as objects) travel as frames of what changed against the text of the
// frame before: [sequence, at, removed, id or null, inserted]; sequence 0 starts from the
// empty text. When the page says what changed (a non-enumerable "edit": the texts before and
// after as its own objects, at, removed, inserted and the new length) and "before" is what the
// last frame was made from, the frame is that edit and the whole text is never read; otherwise
// the bridge compares the whole texts. A keystroke then costs the size of the change.
const char *const kBridge = R"js(
(function () {
  var real = window.qt && window.qt.webChannelTransport;
  var queue = [];
  var post = null;
  var sequence = 0;
  // The last frame's text: a string, or the message it came from (read when needed), and the
  // page's own object for it with its length.
  var base = '';
  var baseMessage = null;
  var baseSource = null;
  var baseLength = 0;
  function isHigh(c) { return c >= 0xd800 && c <= 0xdbff; }
  function isLow(c) { return c >= 0xdc00 && c <= 0xdfff; }
  function isCount(n) { return Number.isSafeInteger(n) && n >= 0; }
  // The length of the common start of a and b, found in steps of 64 Ki, 4 Ki, 256, 16 and 1.
  function sameStart(a, b, limit) {
    var i = 0;
    for (var step = 65536; step >= 1; step >>= 4) {
      while (i + step <= limit && a.slice(i, i + step) === b.slice(i, i + step)) i += step;
    }
    return i;
  }
  function sameEnd(a, b, limit) {
    var i = 0;
    for (var step = 65536; step >= 1; step >>= 4) {
      while (i + step <= limit &&
             a.slice(a.length - i - step, a.length - i) === b.slice(b.length - i - step, b.length - i)) i += step;
    }
    return i;
  }
  function editOf(message) {
    var edit = Object.prototype.hasOwnProperty.call(message, 'edit') ? message.edit : null;
    if (!edit || typeof edit !== 'object' || edit.after === undefined || edit.after === null) return null;
    return edit;
  }
  // The frame of the page's own edit, or null when it does not follow the last frame.
  function edited(edit, id) {
    if (sequence === 0 || baseSource === null || edit.before !== baseSource) return null;
    if (!isCount(edit.at) || !isCount(edit.removed) || !isCount(edit.length) || typeof edit.inserted !== 'string') return null;
    if (edit.at + edit.removed > baseLength || baseLength - edit.removed + edit.inserted.length !== edit.length) return null;
    return [sequence, edit.at, edit.removed, id, edit.inserted];
  }
  function frame(text, edit, id) {
    var old = base !== null ? base : String(baseMessage.markdown);
    var first = sequence === 0;
    var start = first ? 0 : sameStart(old, text, Math.min(old.length, text.length));
    // A pair of surrogates is never split between the kept and the sent parts.
    if (start > 0 && isHigh(text.charCodeAt(start - 1))) start--;
    var end = first ? 0 : sameEnd(old, text, Math.min(old.length, text.length) - start);
    if (end > 0 && isLow(text.charCodeAt(text.length - end))) end--;
    var removed = first ? 0 : old.length - start - end;
    base = text;
    baseMessage = null;
    baseSource = edit ? edit.after : null;
    baseLength = text.length;
    return JSON.stringify([sequence++, start, removed, id, text.slice(start, text.length - end)]);
  }
  function encodeText(message, id) {
    var edit = editOf(message);
    var short = edit && edited(edit, id);
    if (short) {
      sequence++;
      base = null;
      baseMessage = message;
      baseSource = edit.after;
      baseLength = edit.length;
      return JSON.stringify(short);
    }
    var text = message.markdown;
    if (typeof text !== 'string') return null;
    return frame(text, edit, id);
  }
  function encode(message) {
    if (typeof message === 'string') return message;
    if (message && message.vty === 'page-editor') {
      var framed = null;
      if (message.type === 'changed') framed = encodeText(message, null);
      else if (message.type === 'markdown' && Number.isSafeInteger(message.id) && message.id >= 0) {
        framed = encodeText(message, message.id);
      }
      if (framed !== null) return framed;
    }
    return JSON.stringify(message);
  }
  Object.defineProperty(window, 'vtyEditor', {
    value: function (message) {
      var text = encode(message);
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
            webEngineLog(QStringLiteral("pages: the editor page is missing from the app"));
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
        webEngineLog(QStringLiteral("pages: the editor refused a request (") + scheme + QLatin1Char(')'));
    }
};

// The one object the channel publishes; its only method is post. A bridge of a page loaded
// ahead has no editor yet: it keeps what the page says (its "ready") until an editor takes it.
class EditorBridge final : public QObject {
    Q_OBJECT
public:
    using Receive = std::function<void(const QString &)>;
    explicit EditorBridge(Receive receive, QObject *parent)
        : QObject(parent), _receive(std::move(receive)), _bound(bool(_receive)) {}
    Q_INVOKABLE void post(const QString &message) {
        // The bridge script is injected into the main frame only.
        if (_receive) {
            _receive(message);
        } else if (!_bound && _early.size() < 16) {
            _early.append(message);
        }
    }
    // An editor takes the page; what it said before arrives on the next turn of the loop, so
    // the editor's caller has set up its view first.
    void bind(Receive receive) {
        _receive = std::move(receive);
        _bound = true;
        const QStringList early = std::exchange(_early, {});
        if (early.isEmpty()) return;
        QTimer::singleShot(0, this, [this, early] {
            for (const QString &message : early) {
                if (_receive) _receive(message);
            }
        });
    }

    // The page has spoken (said "ready") and no editor has taken it yet.
    bool waiting() const { return !_bound && !_early.isEmpty(); }

private:
    Receive _receive;
    bool _bound = false;
    QStringList _early;
};

QWebEngineProfile *editorProfile();

}  // namespace

class EditorPage final : public QWebEnginePage {
public:
    explicit EditorPage(QObject *parent) : QWebEnginePage(editorProfile(), parent) {
        connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl &origin, Feature feature) {
            setFeaturePermission(origin, feature, PermissionDeniedByUser);
            refusedLog().append(QStringLiteral("permission"));
            webEngineLog(QStringLiteral("pages: the editor's permission request was denied"));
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

namespace {

// The page of the next editor, loaded ahead once an editor has come up: starting a renderer
// and the page's scripts is most of an editor's start, and the next one finds it done.
struct SparePage {
    QPointer<EditorPage> page;
    QPointer<EditorBridge> bridge;
};

// Keeps a page's ground in the colour of the window around its view, the theme's surface: set
// as the view is placed, and again whenever a theme switch changes the view's palette.
class PageGround final : public QObject {
public:
    PageGround(QWebEngineView *view, QWebEnginePage *page) : QObject(view), _view(view), _page(page) {
        view->installEventFilter(this);
        follow();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == _view && (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange ||
                                 event->type() == QEvent::Show))
            follow();
        return QObject::eventFilter(watched, event);
    }

private:
    void follow() {
        const QColor ground = _view->palette().color(QPalette::Window);
        if (_page && _page->backgroundColor() != ground) _page->setBackgroundColor(ground);
    }
    QWebEngineView *_view;
    QPointer<QWebEnginePage> _page;
};

SparePage &spare() {
    static SparePage s;
    return s;
}

// How long the next editor's page waits unused before it is let go: with the last page goes its
// renderer, a hundred megabytes, and whoever opens no page for so long can wait for a start.
constexpr int kSpareKeptMs = 2 * 60 * 1000;

// A page with its channel, loading the editor; its bridge posts to `receive` (none: later).
std::pair<EditorPage *, EditorBridge *> newEditorPage(EditorBridge::Receive receive) {
    auto *page = new EditorPage(nullptr);
    // Opaque, in the theme's ground: a clear page shows the window beneath only where the toolkit
    // composes it, and a page opened in the dark theme drew its text on a white sheet.
    page->setBackgroundColor(QApplication::palette().color(QPalette::Window));
    auto *channel = new QWebChannel(page);
    auto *bridge = new EditorBridge(std::move(receive), channel);
    channel->registerObject(QStringLiteral("vtyEditor"), bridge);
    page->setWebChannel(channel, QWebEngineScript::MainWorld);
    page->load(editorPageUrl());
    return {page, bridge};
}

void prepareSparePage() {
    if (spare().page || QCoreApplication::closingDown()) return;
    static bool cleanup = false;
    if (!cleanup) {
        cleanup = true;
        // Pages must go before the engine and the profile do.
        qAddPostRoutine([] { delete spare().page.data(); });
    }
    auto [page, bridge] = newEditorPage({});
    // A page without a view counts as hidden and the engine keeps it waiting at a background
    // pace; visible, it loads as fast as an editor on screen.
    page->setVisible(true);
    spare() = {page, bridge};
    auto *expiry = new QTimer(page);
    expiry->setSingleShot(true);
    QObject::connect(expiry, &QTimer::timeout, page, [page] {
        if (spare().page != page) return;  // an editor took it meanwhile
        spare() = {};
        page->deleteLater();
    });
    expiry->start(kSpareKeptMs);
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page, [page] {
        if (spare().page == page) spare() = {};
        page->deleteLater();
    });
}

}  // namespace

QUrl editorPageUrl() { return QUrl(QStringLiteral("vty-editor://app/editor.html")); }

bool nextEditorPageReady() { return spare().bridge && spare().bridge->waiting(); }

void registerEditorScheme() {
    static bool done = false;
    if (done) return;
    done = true;
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void chooseWebViewGraphics() {
    static bool done = false;
    if (done) return;
    done = true;
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) return;
    const QList<QByteArray> flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ');
    if (!flags.contains("--disable-gpu") && !QCoreApplication::arguments().contains(QStringLiteral("--disable-gpu"))) {
        return;
    }
    // Without its GPU the engine hands each frame over as a bitmap. Composed through OpenGL it
    // then goes through a software GL on the GUI thread (about 20 ms a frame for an editor, and
    // every message of the page waits behind it); drawn as an image it takes about 1 ms.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

namespace {

// The one off-the-record profile of every editor: scheme handler, request filter, bridge.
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
        p->scripts()->insert(pageFocusScript(false));
        return p;
    }();
    return profile;
}

}  // namespace

QStringList refusedEditorRequests() { return refusedLog(); }
QStringList seenEditorRequests() { return seenLog(); }
void clearRefusedEditorRequests() {
    refusedLog().clear();
    seenLog().clear();
}

}  // namespace vantery::pages

using namespace vantery::pages;

vantery::pages::EditorWebView vantery_new_editor_web_view(std::function<void(const QString &message)> receive) {
    auto *view = new QWebEngineView;
    EditorPage *page = spare().page;
    if (page) {
        EditorBridge *bridge = spare().bridge;
        spare() = {};
        QObject::disconnect(page, &QWebEnginePage::renderProcessTerminated, page, nullptr);
        bridge->bind(std::move(receive));
    } else {
        page = newEditorPage(std::move(receive)).first;
    }
    page->setParent(view);
    view->setPage(page);
    new PageGround(view, page);
    // Only the editing actions; the engine's own menu offers navigation and page source.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(view, &QWidget::customContextMenuRequested, view, [view, page](const QPoint &at) {
        auto *menu = new QMenu(view);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const auto action : {QWebEnginePage::Undo, QWebEnginePage::Redo, QWebEnginePage::Cut,
                                  QWebEnginePage::Copy, QWebEnginePage::Paste, QWebEnginePage::SelectAll}) {
            menu->addAction(page->action(action));
        }
        menu->popup(view->mapToGlobal(at));
    });
    const QPointer<QWebEnginePage> weakPage(page);
    EditorWebView made;
    made.view = view;
    made.run = [weakPage](const QString &script) {
        if (weakPage) weakPage->runJavaScript(script, QWebEngineScript::MainWorld);
    };
    return made;
}

void vantery_prepare_next_editor() { prepareSparePage(); }

#include "editor_web_page.moc"
