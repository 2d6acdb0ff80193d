#pragma once

// The web engine (its libraries take about a hundred megabytes once mapped) lives in a library
// of its own beside the app, "libAppWeb.so", that alone links it. It is loaded the first time a
// page, an editor or an embed is shown, so an app that shows none never maps the engine.

#include <QtCore/QFunctionPointer>

class QWidget;

namespace vantery {

// How the app's web views reach the screen, decided once for the run.
enum class WebViewGraphics {
    // Drawn as images, like any widget: the engine runs without its GPU (the flag
    // "--disable-gpu"), or the machine's OpenGL is a software one, through which composing the
    // engine's frames costs far more than drawing them.
    Images,
    // Composed through OpenGL by the window that shows them.
    Composed,
    // Whoever runs the app chose the scene graph's back end: theirs.
    Chosen,
};
WebViewGraphics webViewGraphics();

// Readies a main window for the web views it may show later: with composed views it draws
// through OpenGL from its creation, as the first view would otherwise make the toolkit create
// the window anew (one black frame, a new window). Call before the window is first shown.
void prepareWindowForWebViews(QWidget *window, WebViewGraphics graphics = webViewGraphics());

// The entry of that name in the web engine's library; the first call loads the library and
// starts it. Throws when the library or the entry cannot be found.
QFunctionPointer webEngineEntry(const char *name);

// The library's start entry: takes the app's log, registers what must precede the engine.
inline constexpr const char *kWebEngineStart = "vantery_web_engine_start";

}  // namespace vantery
