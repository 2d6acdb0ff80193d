#pragma once

// The editor host on the web engine. The page is served from a scheme of ours
// ("vty-editor://app/editor.html") out of the app's resources; the view may show nothing
// else: other navigations are cancelled, new windows and permissions refused, and every
// request to another scheme or host is blocked before it leaves (no remote image, font or
// beacon). The page reaches the app through one channel object with one method, `post`.

#include <QtCore/QJsonArray>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <functional>

#include "vantery/features/pages/application/editor/editor_host.h"

#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineWidgets/QWebEngineView>

namespace vantery::pages {

class EditorPage;

// "vty-editor://app/editor.html"
QUrl editorPageUrl();
// Registers the editor's scheme with the web engine; must run before the engine starts
// (before the first profile or view). Later calls do nothing.
void registerEditorScheme();
// Draws the app's web views as images when the engine runs without its GPU (the flag
// "--disable-gpu"), unless whoever runs the app chose a graphics back end; must run before the
// first web view exists. Later calls do nothing.
void chooseWebViewGraphics();
// The one off-the-record profile of every editor: scheme handler, request filter, bridge.
QWebEngineProfile *editorProfile();

// Once an editor has come up, the page of the next one is loaded ahead; true when it has
// loaded and waits for its editor (for the tests' figures).
bool nextEditorPageReady();

// Requests the filter refused, scheme and host only (for the tests' evidence; never the path
// or query).
QStringList refusedEditorRequests();
// Every request the filter saw (scheme and host), passed or not.
QStringList seenEditorRequests();
void clearRefusedEditorRequests();

class NativeEditorHost final : public EditorHost {
    Q_OBJECT
public:
    using Evaluator = std::function<void(const QString &script)>;

    explicit NativeEditorHost(QObject *parent = nullptr);
    ~NativeEditorHost() override;

    void send(const QString &command) override;
    QWidget *build() override;
    void dispose() override;

    // The web view came up: scripts are evaluated through `evaluate` from now on (the view
    // does this itself; tests give their own).
    void attach(Evaluator evaluate);
    // One call of the page's `vtyEditor` bridge.
    void receive(const QJsonArray &arguments, bool mainFrame);
    // The same with the one text the bridge posts (a message, or a frame of a whole-text one).
    void receiveText(const QString &message, bool mainFrame);
    // "window.vtyEditorReceive(" + the command as a JSON string literal + ");"
    static QString scriptFor(const QString &command);

    bool ready() const { return _ready; }
    bool disposed() const { return _disposed; }
    QWebEngineView *view() const { return _view; }
    int pendingCount() const { return int(_pending.size()); }

private:
    void evaluate(const QString &command);
    void deliver(const EditorEvent &event);

    QStringList _pending;
    EditorTextFrames _frames;
    Evaluator _evaluate;
    QPointer<QWebEngineView> _view;
    bool _ready = false;
    bool _answered = false;  // a first "markdown" came
    bool _disposed = false;
};

std::unique_ptr<EditorHost> createEditorHost();

}  // namespace vantery::pages
