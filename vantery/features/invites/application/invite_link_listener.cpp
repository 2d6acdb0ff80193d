/*
 * Listens to the app's deep links from construction to destruction, and passes each invite token
 * it finds to the pending controller before it asks the router callback to navigate.
 */
#include "vantery/features/invites/application/invite_link_listener.h"

#include "vantery/core/deep_links/deep_link_source.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/invites/domain/invite_link.h"

namespace vantery {

InviteLinkListener::InviteLinkListener(DeepLinkSource &source, std::shared_ptr<PendingInviteController> pending,
                                       GoFn go, QObject *parent)
    : QObject(parent), _stream(source.links()), _pending(std::move(pending)), _go(std::move(go)) {
    // Errors of the link stream are left to the other link handlers.
    connect(_stream.get(), &LinkStream::link, this, &InviteLinkListener::onLink);
    // Started after the connect, so a link delivered straight away still reaches onLink.
    _stream->start();
}

InviteLinkListener::~InviteLinkListener() {
    if (_stream) {
        _stream->cancel();
    }
}

void InviteLinkListener::onLink(const QUrl &link) {
    const std::optional<QString> token = InviteLink::tokenFrom(link);
    if (!token) {
        return;
    }
    // Stored before navigating, so the token is already held when "/invite" opens.
    _pending->set(*token);
    if (_go) {
        _go(QStringLiteral("/invite"));
    }
}

}  // namespace vantery
