/*
 * Parses JSON text for tests, throwing on text that is no JSON, and prints QString legibly in
 * googletest failures.
 */
#pragma once

// Test helper: any JSON value written as text.

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <ostream>
#include <stdexcept>

// Global because googletest looks it up in QString's own namespace.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace vantery::test {

inline QJsonValue json(const QString &text) {
    QJsonParseError error;
    // The brackets let bare values parse: 3 becomes [3], then element 0.
    const QJsonDocument document =
        QJsonDocument::fromJson((QStringLiteral("[") + text + QStringLiteral("]")).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        throw std::invalid_argument("bad test JSON: " + text.toStdString());
    }
    return document.array().at(0);
}

inline QJsonValue json(const char *text) { return json(QString::fromUtf8(text)); }

}  // namespace vantery::test
