#pragma once

// What a click in a message body does. Addresses leave the app through the core link opener.

#include <QCoroTask>
#include <QtCore/QUrl>
#include <functional>
#include <memory>


class QWidget;

namespace vantery {

class MessageBodyLayout;
class ProviderContainer;
struct BodyAction;

namespace messages {
class TrustedLinkDomains;
}

// A link under a text of the writer's choosing: opens at once when the text is the address or
// its site is trusted, else after the reader confirmed the real address (and maybe trusted it).
QCoro::Task<void> openMaskedLink(QWidget *host, QString url, QString label,
                                 std::shared_ptr<messages::TrustedLinkDomains> trusted = nullptr);
// The user's trusted sites, none when the app has no user.
std::shared_ptr<messages::TrustedLinkDomains> trustedLinkDomainsOf(ProviderContainer *container);

// Runs a click of a body: reveals a spoiler, opens a link or a member card, copies or folds a
// code block. `changed` is called when the body must be laid out and painted again.
QCoro::Task<void> runBodyAction(ProviderContainer &container, QWidget *host, MessageBodyLayout &body,
                                BodyAction action, std::function<void()> changed);

}  // namespace vantery
