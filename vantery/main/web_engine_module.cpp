// The entry that starts the web engine's library, called by the App when it loads it.
#include "vantery/core/web_engine/web_engine_log.h"
#include "vantery/features/pages/presentation/editor/editor_web_page.h"

extern "C" __attribute__((visibility("default"))) void vantery_web_engine_start(vantery::WebEngineLogFn log) {
    vantery::webEngineLogHook() = log;
    // Both before the engine starts: the first profile or view comes after this.
    vantery::pages::chooseWebViewGraphics();
    vantery::pages::registerEditorScheme();
}
