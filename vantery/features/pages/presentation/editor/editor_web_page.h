#pragma once

// The editor page in its web view. This part runs in the web engine's own library (loaded the
// first time an editor or a page is shown); the app reaches it through the two entries below.
// The page is served from a scheme of ours ("vty-editor://app/editor.html") out of the app's
// resources; the view may show nothing else: other navigations are cancelled, new windows and
// permissions refused, and every request to another scheme or host is blocked before it leaves
// (no remote image, font or beacon). The page reaches the app through one channel object with
// one method, `post`.

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <functional>

class QWidget;

namespace vantery::pages {

struct EditorWebView {
    QWidget *view = nullptr;  // the caller places and owns it
    // Evaluates a script in the page's main world; nothing once the page is gone.
    std::function<void(const QString &script)> run;
};

// A view of the editor page; every text the page's bridge posts goes to `receive`.
using NewEditorWebViewFn = EditorWebView (*)(std::function<void(const QString &message)> receive);
inline constexpr const char *kNewEditorWebView = "vantery_new_editor_web_view";
// Once an editor has come up, the page of the next one is loaded ahead.
using PrepareNextEditorFn = void (*)();
inline constexpr const char *kPrepareNextEditor = "vantery_prepare_next_editor";

// In the web engine's library only (its start and the tests):

// "vty-editor://app/editor.html"
QUrl editorPageUrl();
// Registers the editor's scheme with the web engine; must run before the engine starts
// (before the first profile or view). Later calls do nothing.
void registerEditorScheme();
// Draws the app's web views as images when the engine runs without its GPU (the flag
// "--disable-gpu"), unless whoever runs the app chose a graphics back end; must run before the
// first web view exists. Later calls do nothing.
void chooseWebViewGraphics();
// True when the page of the next editor has loaded and waits for its editor (the tests' figures).
bool nextEditorPageReady();
// Requests the filter refused, scheme and host only (for the tests' evidence; never the path
// or query).
QStringList refusedEditorRequests();
// Every request the filter saw (scheme and host), passed or not.
QStringList seenEditorRequests();
void clearRefusedEditorRequests();

}  // namespace vantery::pages

extern "C" {
vantery::pages::EditorWebView vantery_new_editor_web_view(std::function<void(const QString &message)> receive);
void vantery_prepare_next_editor();
}
