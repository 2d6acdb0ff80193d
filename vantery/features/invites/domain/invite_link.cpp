/*
 * Recognises invitation links and takes the token out of them. tokenFrom first checks the address
 * with isInviteUri, then tokenFromParts looks in the fragment and after that in the query, and the
 * decoded value must still pass isToken. A link that fails at any step yields no token rather than
 * an error.
 */
#include "vantery/features/invites/domain/invite_link.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include "vantery/core/deep_links/web_app_link.h"

namespace vantery {

namespace {

// The "token" value of a form-encoded part; none for an empty part or value, or an
// undecodable one.
std::optional<QString> tokenParam(const QString &part) {
    if (part.isEmpty()) {
        return std::nullopt;
    }
    for (const QString &pair : part.split(QLatin1Char('&'))) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? pair : pair.left(eq);
        // The first pair named "token" decides: if its value is empty or broken, later ones are
        // not tried.
        if (name != QLatin1String("token")) {
            continue;
        }
        QByteArray raw = (eq < 0 ? QString() : pair.mid(eq + 1)).toUtf8();
        // Done before the percent-decoding, so an escaped plus survives: "a+b%2Bc" becomes "a
        // b+c".
        raw.replace('+', ' ');
        static const QRegularExpression badEscape(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
        if (badEscape.match(QString::fromUtf8(raw)).hasMatch()) {
            return std::nullopt;
        }
        const QByteArray decoded = QByteArray::fromPercentEncoding(raw);
        const QString value = QString::fromUtf8(decoded);
        // Bytes that are not valid UTF-8 do not survive the round trip: "%FF" becomes a
        // replacement character, which encodes to three other bytes.
        if (value.toUtf8() != decoded || value.isEmpty()) {
            return std::nullopt;
        }
        return value;
    }
    return std::nullopt;
}

bool ownWebHost(const QString &host) {
    const QString h = host.toLower();
    return h == WebAppLink::webHost() || h == WebAppLink::devHost();
}

}  // namespace

bool InviteLink::isToken(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_\\-.~+/=]{16,512}$"));
    return pattern.match(text).hasMatch();
}

bool InviteLink::isInviteUri(const QUrl &uri) {
    const QString scheme = uri.scheme().toLower();
    const QString path = uri.path();
    if (scheme == QLatin1String("vantery")) {
        if (!uri.host().isEmpty()) {
            return uri.host().compare(QLatin1String("invite"), Qt::CaseInsensitive) == 0;
        }
        QString trimmed = path;
        while (trimmed.startsWith(QLatin1Char('/'))) {
            trimmed.remove(0, 1);
        }
        while (trimmed.endsWith(QLatin1Char('/'))) {
            trimmed.chop(1);
        }
        return trimmed == QLatin1String("invite");
    }
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme.isEmpty()) {
        // A web link counts only for the app's own web host; a bare location has none.
        const bool hostOk = scheme.isEmpty() ? uri.host().isEmpty() : ownWebHost(uri.host());
        const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // Only the last non-empty segment counts, so "/app/invite/" matches and "/invite/app" does
        // not.
        return hostOk && !segments.isEmpty() && segments.last() == QLatin1String("invite");
    }
    return false;
}

std::optional<QString> InviteLink::tokenFrom(const QUrl &uri) {
    if (!isInviteUri(uri)) {
        return std::nullopt;
    }
    // Taken still encoded, so an escaped "&" or "=" inside the value cannot split the pair before
    // tokenParam decodes it.
    return tokenFromParts(uri.fragment(QUrl::FullyEncoded), uri.query(QUrl::FullyEncoded));
}

std::optional<QString> InviteLink::tokenFromParts(const QString &fragment, const QString &query) {
    std::optional<QString> token = tokenParam(fragment);
    // The query is read only when the fragment yields no value; a fragment value that then fails
    // isToken does not fall back to it.
    if (!token) {
        token = tokenParam(query);
    }
    if (token && isToken(*token)) {
        return token;
    }
    return std::nullopt;
}

}  // namespace vantery
