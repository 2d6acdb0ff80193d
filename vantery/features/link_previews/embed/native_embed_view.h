#pragma once

// The embed view on the web engine: the host page in its own profile, with the page bridge
// "vtyEmbed" over a web channel. The page and its view (embed_web_page.h) come from the web
// engine's library, loaded when the first view is made.

#include <QtCore/QJsonValue>
#include <memory>

#include "vantery/features/link_previews/embed/embed_view.h"

namespace vantery {

class EmbedWebPage;

class NativeEmbedView final : public EmbedView {
    Q_OBJECT
public:
    explicit NativeEmbedView(EmbedViewRequest request, QObject *parent = nullptr);
    ~NativeEmbedView() override;

    QWidget *widget() override;
    bool platformFullscreen() const override { return _fullscreen; }
    void send(link_previews::EmbedCommand command) override;
    void focusPage() override;
    void dispose() override;

    // For the page: a navigation the page starts that may go to the browser.
    void offerOutside(const QUrl &address, link_previews::GestureFact gesture);
    const EmbedViewRequest &request() const { return _request; }

private:
    void deliver(const QJsonValue &message, const QUrl &pageAddress);
    void failed(link_previews::EmbedErrorCode code);
    void setFullscreen(bool on);
    EmbedViewRequest _request;
    std::unique_ptr<EmbedWebPage> _page;
    EmbedOutsideOpener _outside;
    bool _disposed = false;
    bool _fullscreen = false;
};

std::unique_ptr<EmbedView> createEmbedView(EmbedViewRequest request);

}  // namespace vantery
