/*
 * Decides whether a link whose text may differ from its address opens at once or after a question,
 * and keeps the hosts a user trusts. `openMaskedLink` checks the address, then trust and the text,
 * and only then asks through the caller's steps. `TrustedLinkDomains` reads its set once, at
 * construction, answers from memory afterwards and writes the whole set back on every change.
 * Storing and looking up both go through `trustDomainOf`, so the two sides compare the same form
 * of a host.
 */
#include "vantery/features/messages/data/trusted_link_domains.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <algorithm>

#include "vantery/core/models/chat/message_text.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/prefs/account_prefs.h"

namespace vantery::messages {

namespace {
const AccountPref kTrustedDomains("links.trusted_domains");
}  // namespace

QString TrustedLinkDomains::keyFor(const QString &userId) { return kTrustedDomains.key(userId); }

std::optional<QString> trustDomainOf(const QUrl &url) {
    QString host = url.host().toLower();
    if (host.isEmpty()) {
        return std::nullopt;
    }
    if (host.startsWith(QLatin1String("www."))) {
        host = host.mid(4);
    }
    return host;
}

namespace {

QString normalised(const QString &raw) {
    const QString trimmed = raw.trimmed();
    const QUrl url(linkHref(trimmed), QUrl::TolerantMode);
    QString out;
    if (!url.isValid()) {
        out = trimmed;
    } else {
        QUrl lower = url;
        lower.setScheme(url.scheme().toLower());
        out = lower.toString();
        const QString host = url.host();
        if (!host.isEmpty()) {
            const qsizetype at = out.indexOf(host);
            if (at >= 0) {
                out.replace(at, host.size(), host.toLower());
            }
        }
    }
    if (out.endsWith(QLatin1Char('/'))) {
        out.chop(1);
    }
    return out;
}

// Digits, dots and hyphens belong to the common script and are skipped. The whole host is one run,
// so a Cyrillic name under ".com" counts as mixed too.
bool mixesScripts(const QString &host) {
    std::optional<QChar::Script> seen;
    for (const QChar c : host) {
        const QChar::Script s = c.script();
        if (s == QChar::Script_Common || s == QChar::Script_Inherited || s == QChar::Script_Unknown) {
            continue;
        }
        if (seen && *seen != s) {
            return true;
        }
        seen = s;
    }
    return false;
}

}  // namespace

bool linkTextIsItsUrl(const QString &text, const QString &url) { return normalised(text) == normalised(url); }

QString displayHostOf(const QUrl &url) {
    const QString host = url.host(QUrl::FullyDecoded);
    if (mixesScripts(host)) {
        return QString::fromLatin1(QUrl::toAce(host));
    }
    return host;
}

TrustedLinkDomains::TrustedLinkDomains(std::shared_ptr<PrefsStore> prefs, std::optional<QString> userId)
    : _prefs(std::move(prefs)), _userId(std::move(userId)) {
    if (!_userId || !_prefs) {
        return;
    }
    const std::optional<QString> stored = _prefs->getString(keyFor(*_userId));
    if (!stored) {
        return;
    }
    // Text that does not parse gives an empty document and so an empty array. Entries that are not
    // strings, or are empty, are skipped one by one, and the set folds duplicates.
    const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8());
    for (const QJsonValue &v : doc.array()) {  // not a list: nothing trusted
        if (v.isString() && !v.toString().isEmpty()) {
            _domains.insert(v.toString());
        }
    }
}

bool TrustedLinkDomains::trusts(const QUrl &url) const {
    const auto domain = trustDomainOf(url);
    return domain && _domains.contains(*domain);
}

QCoro::Task<void> TrustedLinkDomains::trust(QUrl url) {
    const auto domain = trustDomainOf(url);
    if (!domain || _domains.contains(*domain)) {
        co_return;
    }
    // The set changes and the signal goes out before the write, so `trusts` answers with the new
    // host while saving still runs. A host already present returns earlier, with neither signal
    // nor write.
    _domains.insert(*domain);
    Q_EMIT changed();
    co_await save();
}

QCoro::Task<void> TrustedLinkDomains::clear() {
    _domains.clear();
    Q_EMIT changed();
    co_await save();
}

// await-safe: each branch ends at its one wait: members are read only before it
QCoro::Task<void> TrustedLinkDomains::save() {
    // Without a user or a store the set still works, but only for the life of this object.
    if (!_userId || !_prefs) {
        co_return;
    }
    const QString key = keyFor(*_userId);
    // An empty set removes the key rather than storing "[]"; the constructor reads both the same
    // way.
    if (_domains.isEmpty()) {
        co_await _prefs->remove(key);
        co_return;
    }
    // A QSet has no fixed order; sorting makes equal sets give equal stored text.
    QStringList sorted(_domains.begin(), _domains.end());
    std::sort(sorted.begin(), sorted.end());
    const QString value = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(sorted)).toJson(QJsonDocument::Compact));
    co_await _prefs->setString(key, value);
}

QCoro::Task<void> openMaskedLink(std::shared_ptr<TrustedLinkDomains> trusted, QString url, QString text,
                                 MaskedLinkSteps steps) {
    const QUrl uri(url, QUrl::TolerantMode);
    if (!uri.isValid() || uri.host().isEmpty()) {
        steps.showCannotOpen();
        co_return;
    }
    // `trusted` may be null; then only the text can spare the question.
    if ((trusted && trusted->trusts(uri)) || linkTextIsItsUrl(text, url)) {
        steps.open(uri);
        co_return;
    }
    const std::optional<LinkLeaveChoice> choice = co_await steps.askToLeave(uri);
    // The context may go away while the dialog is up, so `alive` is asked again after each wait.
    // An unset `alive` counts as still there.
    if (!choice || (steps.alive && !steps.alive())) {
        co_return;
    }
    if (choice->trust && trusted) {
        // Saving is awaited before opening, so an error thrown by the store leaves this function
        // without opening the link.
        co_await trusted->trust(uri);
        if (steps.alive && !steps.alive()) {
            co_return;
        }
    }
    steps.open(uri);
}

}  // namespace vantery::messages
