#pragma once

#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace vantery {

// One reader's stream of incoming links. Nothing happens before start().
class LinkStream : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start() = 0;
    virtual void cancel() = 0;

Q_SIGNALS:
    void link(const QUrl &link);
    void error(const QString &safeText);
};

// Links opened elsewhere and handed to the app; each read of links() is a new stream.
class DeepLinkSource {
public:
    virtual ~DeepLinkSource() = default;
    virtual std::unique_ptr<LinkStream> links() = 0;
};

// The platform's app-links service: links that arrive while the app runs, and the
// link that started it.
class AppLinksService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QCoro::Task<std::optional<QUrl>> initialLink() = 0;

Q_SIGNALS:
    void linkArrived(const QUrl &link);
    void failed(const QString &safeText);
};

// The source over the platform's app-links service: every reader sees the launch link
// once (or not at all when the live stream brought it first), and every later link once.
class AppLinksDeepLinkSource final : public DeepLinkSource {
public:
    explicit AppLinksDeepLinkSource(std::shared_ptr<AppLinksService> service) : _service(std::move(service)) {}
    std::unique_ptr<LinkStream> links() override;

private:
    std::shared_ptr<AppLinksService> _service;
};

}  // namespace vantery
