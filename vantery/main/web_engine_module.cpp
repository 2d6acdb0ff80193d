// The entry that starts the web engine's library, called by the App when it loads it.
#include <QtCore/QByteArray>
#include <QtCore/QList>

#include "vantery/core/web_engine/web_engine_log.h"
#include "vantery/features/pages/presentation/editor/editor_web_page.h"

namespace {

// Pages of one site share one renderer process: every editor and page body is our own editor
// page, and the engine otherwise starts one renderer per page and keeps it after the page has
// gone. Read by the engine when it starts, after this.
void oneRendererPerSite() {
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.split(' ').contains("--process-per-site")) return;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.isEmpty() ? QByteArray("--process-per-site")
                                                          : flags + " --process-per-site");
}

// The engine hands its pages' text to a screen reader on Linux only when asked to: without this a
// page body reads as an empty document. Read by the engine when it starts, after this.
void pagesForReaders() {
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"))
        qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void vantery_web_engine_start(vantery::WebEngineLogFn log) {
    vantery::webEngineLogHook() = log;
    oneRendererPerSite();
    pagesForReaders();
    // Both before the engine starts: the first profile or view comes after this.
    vantery::pages::chooseWebViewGraphics();
    vantery::pages::registerEditorScheme();
}
