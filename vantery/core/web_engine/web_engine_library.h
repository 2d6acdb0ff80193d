#pragma once

// The web engine (its libraries take about a hundred megabytes once mapped) lives in a library
// of its own beside the app, "libAppWeb.so", that alone links it. It is loaded the first time a
// page, an editor or an embed is shown, so an app that shows none never maps the engine.

#include <QtCore/QFunctionPointer>

namespace vantery {

// The entry of that name in the web engine's library; the first call loads the library and
// starts it. Throws when the library or the entry cannot be found.
QFunctionPointer webEngineEntry(const char *name);

// The library's start entry: takes the app's log, registers what must precede the engine.
inline constexpr const char *kWebEngineStart = "vantery_web_engine_start";

}  // namespace vantery
