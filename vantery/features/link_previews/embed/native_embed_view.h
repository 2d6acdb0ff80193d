#pragma once

// The embed view on the web engine: the host page in its own profile, with the page bridge
// "vtyEmbed" over a web channel.

#include <QtCore/QJsonValue>
#include <QtCore/QPointer>

#include "vantery/features/link_previews/embed/embed_view.h"

class QWebChannel;
class QWebEngineView;

namespace vantery {

class EmbedPage;

// The object the page reaches as "vtyEmbed" through the web channel.
class EmbedBridge : public QObject {
    Q_OBJECT
public:
    explicit EmbedBridge(std::function<void(const QJsonValue &)> deliver, QObject *parent = nullptr)
        : QObject(parent), _deliver(std::move(deliver)) {}
    Q_INVOKABLE void post(const QJsonValue &message) {
        if (_deliver) _deliver(message);
    }

private:
    std::function<void(const QJsonValue &)> _deliver;
};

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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void deliver(const QJsonValue &message);
    void setFullscreen(bool on);
    EmbedViewRequest _request;
    QPointer<QWebEngineView> _view;
    QPointer<EmbedPage> _page;
    QWebChannel *_channel = nullptr;
    EmbedOutsideOpener _outside;
    bool _disposed = false;
    bool _fullscreen = false;
};

std::unique_ptr<EmbedView> createEmbedView(EmbedViewRequest request);

}  // namespace vantery
