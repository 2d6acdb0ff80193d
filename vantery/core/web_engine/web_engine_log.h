#pragma once

#include <QtCore/QString>

namespace vantery {

// The log of the web engine's library: it links none of the app's libraries, so the app hands
// it its log when it loads it. Each library has its own copy of this hook.
using WebEngineLogFn = void (*)(const QString &line);

inline WebEngineLogFn &webEngineLogHook() {
    static WebEngineLogFn hook = nullptr;
    return hook;
}

inline void webEngineLog(const QString &line) {
    if (WebEngineLogFn hook = webEngineLogHook()) hook(line);
}

}  // namespace vantery
