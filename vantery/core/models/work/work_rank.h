#pragma once

// Fractional ranks: texts over 62 digits compared in plain text order, so that a rank can always
// be made between two others without touching other rows.

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>
#include <stdexcept>

namespace vantery::work {

class RankException : public std::runtime_error {
public:
    explicit RankException(QString message_) : std::runtime_error("rank error"), message(std::move(message_)) {}
    QString message;
    // "RankException: " + message.
    QString toString() const { return QStringLiteral("RankException: ") + message; }
};

inline constexpr int kMaxRankLength = 64;

// A rank strictly between `a` and `b` (absent or empty: unbounded), at most 64 characters.
QString rankBetween(const std::optional<QString> &a, const std::optional<QString> &b);
// `n` ascending ranks strictly between `a` and `b`.
QStringList ranksBetween(const std::optional<QString> &a, const std::optional<QString> &b, qsizetype n);
bool isCanonicalRank(const QString &text);

}  // namespace vantery::work
