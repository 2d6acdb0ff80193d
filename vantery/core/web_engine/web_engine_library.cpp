#include "vantery/core/web_engine/web_engine_library.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLibrary>
#include <QtGui/QOpenGLContext>
#include <QtOpenGLWidgets/QOpenGLWidget>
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
// (even without its GPU). Made as the engine is loaded, not when the application starts: the
// graphics driver (a software one takes about 50 MB) is then loaded only by an app that shows a
// page, an editor or an embed, unless its window composes the views through OpenGL, which makes
// it with the window. True when it could be made.
bool shareGraphicsContext() {
    if (QOpenGLContext *made = qt_gl_global_share_context()) return made->isValid();
    // Kept for the process's life: the engine uses it until its own end, after the application's.
    auto *context = new QOpenGLContext;
    context->setFormat(QSurfaceFormat::defaultFormat());
    // Set even when it cannot be made, as the application would: the engine reads its format.
    const bool created = context->create();
    if (!created) logSafe(QStringLiteral("web engine: the shared graphics context could not be made"));
    qt_gl_set_global_share_context(context);
    return created;
}

bool withoutGpu() {
    return qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ').contains("--disable-gpu") ||
           QCoreApplication::arguments().contains(QStringLiteral("--disable-gpu"));
}

// Mesa's OpenGL without a graphics card: asked for, or no render node to reach one through.
bool softwareOpenGl() {
    if (qEnvironmentVariableIntValue("LIBGL_ALWAYS_SOFTWARE") > 0) return true;
    const QByteArray gallium = qgetenv("GALLIUM_DRIVER");
    if (gallium == "llvmpipe" || gallium == "softpipe") return true;
    const bool renderNode = !QDir(QStringLiteral("/dev/dri"))
                                 .entryList({QStringLiteral("renderD*")}, QDir::System | QDir::Files)
                                 .isEmpty();
    return !renderNode && !QFileInfo::exists(QStringLiteral("/dev/nvidiactl"));
}

// Through a software OpenGL the engine's GPU frames cost far more than its bitmaps drawn as
// images, and the window would compose every paint through it: the engine runs without its GPU,
// its views drawn as images. Read by the engine's library as it starts, after this.
void withoutGpuOnSoftwareOpenGl() {
    if (webViewGraphics() != WebViewGraphics::Images || withoutGpu()) return;
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.isEmpty() ? QByteArray("--disable-gpu") : flags + " --disable-gpu");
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
        withoutGpuOnSoftwareOpenGl();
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

WebViewGraphics webViewGraphics() {
    static const WebViewGraphics chosen = [] {
        if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) {
            return WebViewGraphics::Chosen;
        }
        return withoutGpu() || softwareOpenGl() ? WebViewGraphics::Images : WebViewGraphics::Composed;
    }();
    return chosen;
}

void prepareWindowForWebViews(QWidget *window, WebViewGraphics graphics) {
    if (!window || graphics != WebViewGraphics::Composed) return;
    // Without OpenGL the views cannot be composed at all; the window stays as it is.
    if (!shareGraphicsContext()) return;
    // A child that draws through OpenGL makes the toolkit create the window for it; hidden, it
    // draws nothing itself.
    auto *surface = new QOpenGLWidget(window);
    surface->setObjectName(QStringLiteral("web-view-surface"));
    surface->setFocusPolicy(Qt::NoFocus);
    surface->hide();
}

QFunctionPointer webEngineEntry(const char *name) {
    WebEngineLibrary &lib = webEngineLibrary();
    if (!lib.tried) lib.load();
    if (!lib.started) throw std::runtime_error("the web engine's library is not loaded");
    QFunctionPointer entry = lib.find(name);
    if (!entry) throw std::runtime_error(std::string("the web engine's library has no ") + name);
    return entry;
}

}  // namespace vantery
