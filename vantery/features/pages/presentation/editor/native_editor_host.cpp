/*
 * Carries the app's commands to the editor page as scripts and turns what the page posts back into
 * the signals `events` and `workKeys`. Commands sent before the page reports EditorReady wait in
 * `_pending`; that event flushes them in order. build() gets the view from the web engine's
 * library and joins both directions: the view's `run` becomes the evaluator, its texts go to
 * receiveText(). After dispose(), commands and messages are dropped and build() returns null.
 */
#include "vantery/features/pages/presentation/editor/native_editor_host.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/web_engine/web_engine_library.h"
#include "vantery/features/pages/presentation/editor/editor_web_page.h"

namespace vantery::pages {

NativeEditorHost::NativeEditorHost(QObject *parent) : EditorHost(parent) {}

NativeEditorHost::~NativeEditorHost() { dispose(); }

QString NativeEditorHost::scriptFor(const QString &command) {
    // The command travels as a string literal, so its quotes cannot end the script early: {"a":1}
    // becomes window.vtyEditorReceive("{\"a\":1}");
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
    // A string may be a frame, so it takes the text path; other values are parsed directly.
    if (message.isString()) {
        receiveText(message.toString(), mainFrame);
        return;
    }
    if (const auto event = EditorEvent::parse(message)) {
        deliver(*event);
    } else if (const auto opened = EditorWorkKeyOpened::parse(message)) {
        Q_EMIT workKeys(*opened);
    }
}

void NativeEditorHost::receiveText(const QString &message, bool mainFrame) {
    if (_disposed || !mainFrame) {
        return;
    }
    if (EditorTextFrames::isFrame(message)) {
        // No message is an array: this is the bridge's short form of a whole-text message.
        if (const auto event = _frames.read(message)) deliver(*event);
        return;
    }
    if (const auto event = EditorEvent::parse(message)) {
        deliver(*event);
    } else if (const auto opened = EditorWorkKeyOpened::parse(message)) {
        Q_EMIT workKeys(*opened);
    }
}

void NativeEditorHost::deliver(const EditorEvent &event) {
    if (event.as<EditorMarkdown>() && !_answered) {
        // This editor is up and has its text; the next one's page loads now, behind it.
        _answered = true;
        // Runs on a later turn, after this event is delivered. The context is qApp, so it still
        // runs if this host is gone by then.
        QTimer::singleShot(0, qApp, [] {
            try {
                reinterpret_cast<PrepareNextEditorFn>(webEngineEntry(kPrepareNextEditor))();
            } catch (...) {
                logSafe(QStringLiteral("pages: the next editor's page was not loaded ahead"), std::current_exception());
            }
        });
    }
    if (event.as<EditorReady>()) {
        // Set before the flush, and the queue is emptied first: a command sent meanwhile goes
        // straight out instead of changing the list being walked. Listeners hear of readiness only
        // after the queued commands have gone.
        _ready = true;
        const QStringList queued = std::exchange(_pending, {});
        for (const QString &command : queued) {
            evaluate(command);
        }
    }
    Q_EMIT events(event);
}

QWidget *NativeEditorHost::build() {
    if (_view || _disposed) {
        return _view;
    }
    EditorWebView made;
    try {
        const auto newView = reinterpret_cast<NewEditorWebViewFn>(webEngineEntry(kNewEditorWebView));
        // The caller owns the view, which may outlive this host; the weak pointer turns late
        // messages into nothing.
        made = newView([weak = QPointer<NativeEditorHost>(this)](const QString &message) {
            if (weak) weak->receiveText(message, true);
        });
    } catch (...) {
        logSafe(QStringLiteral("pages: the editor has no web view"), std::current_exception());
        return nullptr;
    }
    _view = made.view;
    attach(std::move(made.run));
    return made.view;
}

void NativeEditorHost::dispose() {
    // The destructor comes here too, so a second call must do nothing.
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

