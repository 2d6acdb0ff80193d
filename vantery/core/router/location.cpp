/*
 * Splits an in-app location into path, query and fragment, and prints it back through
 * buildLocation(). Query parameters are decoded while parsing and keep their order and duplicates;
 * path and fragment stay as written.
 */
#include "vantery/core/router/location.h"

#include "vantery/core/router/routes.h"

namespace vantery {

QString decodeQueryComponent(const QString &text) {
    QByteArray bytes = text.toUtf8();
    // Must come before the percent decoding, so that an encoded plus survives: "a+b%2Bc" becomes
    // "a b+c".
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

QString normalizePath(const QString &path) {
    if (path.isEmpty()) {
        return QStringLiteral("/");
    }
    if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        return path.left(path.size() - 1);
    }
    return path;
}

Location Location::parse(const QString &text) {
    Location l;
    QString rest = text;
    // The fragment is cut off first, so a "?" inside it does not start a query. "/a#" gives an
    // empty fragment, "/a" none.
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        l.fragment = rest.mid(hash + 1);
        rest = rest.left(hash);
    }
    const qsizetype q = rest.indexOf(QLatin1Char('?'));
    l.path = q >= 0 ? rest.left(q) : rest;
    if (q >= 0) {
        const QString query = rest.mid(q + 1);
        for (const QString &pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            // Only the first "=" separates: "k=a=b" has the value "a=b".
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            if (eq < 0) {
                l.query.emplace_back(decodeQueryComponent(pair), QString());
            } else {
                l.query.emplace_back(decodeQueryComponent(pair.left(eq)), decodeQueryComponent(pair.mid(eq + 1)));
            }
        }
    }
    return l;
}

QString Location::toString() const {
    std::vector<std::pair<QString, std::optional<QString>>> q;
    q.reserve(query.size());
    for (const auto &[k, v] : query) {
        q.emplace_back(k, v);
    }
    QString out = buildLocation(path, q);
    if (fragment) {
        out += QLatin1Char('#') + *fragment;
    }
    return out;
}

bool Location::hasQueryKey(const QString &key) const {
    for (const auto &[k, v] : query) {
        if (k == key) {
            return true;
        }
    }
    return false;
}

// With duplicates the first value wins. A parameter without "=" gives an empty string, not none.
std::optional<QString> Location::queryValue(const QString &key) const {
    for (const auto &[k, v] : query) {
        if (k == key) {
            return v;
        }
    }
    return std::nullopt;
}

Location Location::without(const QString &key) const {
    Location l = *this;
    std::erase_if(l.query, [&](const auto &p) { return p.first == key; });
    return l;
}

}  // namespace vantery
