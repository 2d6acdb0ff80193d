#pragma once

#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <functional>
#include <memory>

namespace vantery {

class DeepLinkSource;
class LinkStream;
class PendingInviteController;

// Turns incoming invitation links into the pending invitation and opens "/invite". The
// invitation is only held: redeeming it waits for the user's confirmation on that screen.
class InviteLinkListener : public QObject {
    Q_OBJECT
public:
    using GoFn = std::function<void(QString location)>;
    InviteLinkListener(DeepLinkSource &source, std::shared_ptr<PendingInviteController> pending, GoFn go,
                       QObject *parent = nullptr);
    ~InviteLinkListener() override;

private:
    void onLink(const QUrl &link);

    std::unique_ptr<LinkStream> _stream;
    std::shared_ptr<PendingInviteController> _pending;
    GoFn _go;
};

}  // namespace vantery
