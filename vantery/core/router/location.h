#pragma once

#include <QtCore/QString>

#include <optional>
#include <utility>
#include <vector>

namespace vantery {

// A parsed in-app location: path, decoded query parameters in their order, fragment.
struct Location {
    QString path;
    std::vector<std::pair<QString, QString>> query;
    std::optional<QString> fragment;

    static Location parse(const QString &text);
    // Prints the location, query components form-encoded; no "?" without parameters.
    QString toString() const;

    bool hasQueryKey(const QString &key) const;
    std::optional<QString> queryValue(const QString &key) const;
    // A copy without every parameter named `key`.
    Location without(const QString &key) const;
};

// The form decoding of one query component: "+" is a space, "%XX" a byte of UTF-8.
QString decodeQueryComponent(const QString &text);

// The empty path becomes "/", a longer path ending in "/" loses that last "/".
QString normalizePath(const QString &path);

}  // namespace vantery
