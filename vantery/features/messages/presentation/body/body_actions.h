#pragma once

// What a click in a message body does, and the app's one way of handing an address to the
// operating system.

#include <QCoroTask>
#include <QtCore/QUrl>
#include <functional>

#include "vantery/core/providers/provider.h"

class QWidget;

namespace vantery {

class MessageBodyLayout;
class ProviderContainer;
struct BodyAction;

// Opens an address in an outside application (the system browser) and yields whether that worked.
using ExternalLinkOpener = std::function<QCoro::Task<bool>(QUrl)>;
// Opens only http, https and mailto addresses; a host may override it.
extern const Provider<ExternalLinkOpener> externalLinkOpenerProvider;

// Whether a link's text names the address it goes to (then it opens without asking).
bool linkTextIsItsUrl(const QString &text, const QString &url);

// Opens `url` through the opener; a failure becomes the "Couldn't open the link." toast.
QCoro::Task<void> openExternalLink(ProviderContainer &container, QWidget *host, QUrl url);
// A link under a text of the writer's choosing: opens at once when the text is the address,
// else after the reader confirmed the real address.
QCoro::Task<void> openMaskedLink(ProviderContainer &container, QWidget *host, QString url, QString label);

// Runs a click of a body: reveals a spoiler, opens a link or a member card, copies or folds a
// code block. `changed` is called when the body must be laid out and painted again.
QCoro::Task<void> runBodyAction(ProviderContainer &container, QWidget *host, MessageBodyLayout &body,
                                BodyAction action, std::function<void()> changed);

}  // namespace vantery
