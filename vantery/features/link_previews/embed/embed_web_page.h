#pragma once

// The embed host page in a web view, on the web engine. This part runs in the web engine's own
// library (loaded the first time an embed plays); the rules of what it may load and say are
// the app's (embed_view.h), asked through the hooks.

#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <functional>

class QWidget;

namespace vantery {

struct EmbedWebHooks {
    QUrl pageUrl;
    // A navigation the page starts: true lets it load. Refused in the main frame, the app may
    // offer it to the browser.
    std::function<bool(const QUrl &address, bool mainFrame)> navigate;
    // The address of a window the page asked for (never opened here).
    std::function<void(const QUrl &address)> window;
    // A message the page's bridge posted, with the address the page then showed.
    std::function<void(const QJsonValue &message, const QUrl &pageAddress)> message;
    std::function<void(bool on)> fullscreen;
    std::function<void(const QUrl &address)> loadFailed;
    std::function<void()> rendererGone;
    // A press or touch inside the view.
    std::function<void()> pressed;
};

class EmbedWebPage {
public:
    // Hides the view and deletes it and its page on the next turn of the loop.
    virtual ~EmbedWebPage() = default;
    // The view, made with the page (the page owns it until it goes).
    virtual QWidget *view() = 0;
    virtual void run(const QString &script) = 0;
};

using NewEmbedWebPageFn = EmbedWebPage *(*)(EmbedWebHooks hooks);
inline constexpr const char *kNewEmbedWebPage = "vantery_new_embed_web_page";

}  // namespace vantery

extern "C" vantery::EmbedWebPage *vantery_new_embed_web_page(vantery::EmbedWebHooks hooks);
