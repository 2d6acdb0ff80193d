#pragma once

// Masked links: a text that may not be its address. Before such a link opens, the reader sees
// the real address and confirms, unless the text is the address itself or the reader trusts
// the site. Trust is kept per user on this device, by exact host (a leading "www." aside).

#include <QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/chat/message_text.h"

namespace vantery {
class PrefsStore;
}

namespace vantery::messages {

// The host in lower case without a leading "www."; none without a host.
std::optional<QString> trustDomainOf(const QUrl &url);
// Whether the link's text names the same address (up to a trailing "/" and the case of
// scheme and host).
bool linkTextIsItsUrl(const QString &text, const QString &url);
// The host as the confirmation shows it: in its ASCII form when it mixes scripts, so a
// look-alike cannot pass for another host.
QString displayHostOf(const QUrl &url);
// A text starting with "www." (any case) gets "https://" in front: the one of the message text.
using vantery::linkHref;

class TrustedLinkDomains : public QObject {
    Q_OBJECT
public:
    static QString keyFor(const QString &userId);

    // Reads the user's list; without a user the set is empty and nothing is saved.
    TrustedLinkDomains(std::shared_ptr<PrefsStore> prefs, std::optional<QString> userId);

    const QSet<QString> &domains() const { return _domains; }
    bool trusts(const QUrl &url) const;
    QCoro::Task<void> trust(QUrl url);
    QCoro::Task<void> clear();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> save();
    std::shared_ptr<PrefsStore> _prefs;
    std::optional<QString> _userId;
    QSet<QString> _domains;
};

// The answer of the leave dialog: none when cancelled.
struct LinkLeaveChoice {
    bool trust = false;
};

// The steps of opening a masked link, with the dialog and the opener as the caller provides
// them. Ends without opening when the dialog is cancelled or the context went away.
struct MaskedLinkSteps {
    std::function<QCoro::Task<std::optional<LinkLeaveChoice>>(QUrl)> askToLeave;
    std::function<void(QUrl)> open;
    std::function<void()> showCannotOpen;
    std::function<bool()> alive;
};
QCoro::Task<void> openMaskedLink(std::shared_ptr<TrustedLinkDomains> trusted, QString url, QString text,
                                 MaskedLinkSteps steps);

}  // namespace vantery::messages
