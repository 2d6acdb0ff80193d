#pragma once

// The editor host on the web engine: the editor page's view (editor_web_page.h) comes from the
// web engine's library, loaded when the first view is built.

#include <QtCore/QJsonArray>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <functional>

#include "vantery/features/pages/application/editor/editor_host.h"

namespace vantery::pages {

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
    QWidget *view() const { return _view; }
    int pendingCount() const { return int(_pending.size()); }

private:
    void evaluate(const QString &command);
    void deliver(const EditorEvent &event);

    QStringList _pending;
    EditorTextFrames _frames;
    Evaluator _evaluate;
    QPointer<QWidget> _view;
    bool _ready = false;
    bool _answered = false;  // a first "markdown" came
    bool _disposed = false;
};

std::unique_ptr<EditorHost> createEditorHost();

}  // namespace vantery::pages
