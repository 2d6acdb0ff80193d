#pragma once

// The transport between one page body and the editor page in its web view. Every body
// controller owns one host; hosts come from `editorHostFactoryProvider`, so tests and other
// views can put another host in its place.

#include <QtCore/QObject>
#include <QtCore/QString>
#include <functional>
#include <memory>

#include "vantery/core/providers/provider.h"
#include "vantery/features/pages/domain/editor/editor_protocol.h"

class QWidget;

namespace vantery::pages {

class EditorHost : public QObject {
    Q_OBJECT
public:
    explicit EditorHost(QObject *parent = nullptr) : QObject(parent) {}
    ~EditorHost() override = default;

    // One command's JSON text (EditorCommands). Held back until the page is ready; dropped
    // after dispose.
    virtual void send(const QString &command) = 0;
    // The view showing the editor page. Called once per host; the caller places the widget
    // and owns it.
    virtual QWidget *build() = 0;
    // Drops queued commands and stops both streams; later calls do nothing.
    virtual void dispose() = 0;

Q_SIGNALS:
    // Every event from the page, in arrival order.
    void events(const vantery::pages::EditorEvent &event);
    // Work-key chips the user opened.
    void workKeys(const vantery::pages::EditorWorkKeyOpened &opened);
};

using EditorHostFactory = std::function<std::unique_ptr<EditorHost>()>;

// The factory of editor hosts; the app binds the web engine host (vantery/main). Reading it
// unbound gives a factory that throws, so a missing binding is never silent.
extern const Provider<EditorHostFactory> editorHostFactoryProvider;

}  // namespace vantery::pages
