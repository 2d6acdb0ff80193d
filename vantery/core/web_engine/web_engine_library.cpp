#include "vantery/core/web_engine/web_engine_library.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLibrary>
#include <QtGui/QOpenGLContext>
#include <dlfcn.h>
#include <stdexcept>

#include "vantery/core/logging/log_safe.h"

// The context every later one shares, as QtGui keeps it for the web engine (exported by QtGui,
// declared as the engine itself declares it).
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
Q_GUI_EXPORT QOpenGLContext *qt_gl_global_share_context();
QT_END_NAMESPACE

namespace vantery {

namespace {

using StartFn = void (*)(void (*log)(const QString &line));

void logLine(const QString &line) { logSafe(line); }

// The web views share the widgets' graphics context with the engine, which reads it as it starts
// (even without its GPU). Made here, as the engine is loaded, not when the application starts:
// the graphics driver (a software one takes about 50 MB) is then loaded only by an app that shows
// a page, an editor or an embed.
void shareGraphicsContext() {
    if (qt_gl_global_share_context()) return;
    // Kept for the process's life: the engine uses it until its own end, after the application's.
    auto *context = new QOpenGLContext;
    context->setFormat(QSurfaceFormat::defaultFormat());
    // Set even when it cannot be made, as the application would: the engine reads its format.
    if (!context->create()) logSafe(QStringLiteral("web engine: the shared graphics context could not be made"));
    qt_gl_set_global_share_context(context);
}

struct WebEngineLibrary {
    QLibrary library;
    bool tried = false;
    bool linked = false;  // a program that links the library itself (its tests)
    bool started = false;

    QFunctionPointer find(const char *name) {
        if (linked) return reinterpret_cast<QFunctionPointer>(dlsym(RTLD_DEFAULT, name));
        return library.resolve(name);
    }

    void load() {
        tried = true;
        shareGraphicsContext();  // before the engine's library starts, which looks for it
        linked = dlsym(RTLD_DEFAULT, kWebEngineStart) != nullptr;
        if (!linked) {
            library.setFileName(QCoreApplication::applicationDirPath() + QStringLiteral("/libAppWeb.so"));
            library.setLoadHints(QLibrary::PreventUnloadHint);
            if (!library.load()) {
                logSafe(QStringLiteral("web engine: its library could not be loaded: ") + library.errorString());
                return;
            }
        }
        const auto start = reinterpret_cast<StartFn>(find(kWebEngineStart));
        if (!start) {
            logSafe(QStringLiteral("web engine: its library has no start"));
            return;
        }
        start(&logLine);
        started = true;
        logSafe(QStringLiteral("web engine: loaded"));
    }
};

WebEngineLibrary &webEngineLibrary() {
    static WebEngineLibrary library;
    return library;
}

}  // namespace

QFunctionPointer webEngineEntry(const char *name) {
    WebEngineLibrary &lib = webEngineLibrary();
    if (!lib.tried) lib.load();
    if (!lib.started) throw std::runtime_error("the web engine's library is not loaded");
    QFunctionPointer entry = lib.find(name);
    if (!entry) throw std::runtime_error(std::string("the web engine's library has no ") + name);
    return entry;
}

}  // namespace vantery
