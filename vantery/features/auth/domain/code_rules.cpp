/*
 * Reduces typed or pasted codes to plain ASCII and reads the resend delay from a backend answer.
 * The functions share no mutable state and can be called in any order. The totp functions accept
 * four digit scripts, while the recovery functions recognise ASCII characters alone.
 */
#include "vantery/features/auth/domain/code_rules.h"

#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <cmath>

namespace vantery {

QString digitsOf(const QString &text) {
    static constexpr char32_t kZeros[] = {U'0', U'\uFF10', U'\u0660', U'\u06F0'};
    QString out;
    for (const char32_t c : text.toUcs4()) {
        for (const char32_t zero : kZeros) {
            // Each script's ten digits are contiguous, so the distance from its zero is the value:
            // U+0663 minus U+0660 gives '3'.
            if (c >= zero && c < zero + 10) {
                out.append(QLatin1Char(char('0' + (c - zero))));
                break;
            }
        }
    }
    return out;
}

QString totpCodeOf(const QString &text) { return digitsOf(text).left(6); }

QString groupTotpSecret(const QString &secret) {
    QString out;
    for (qsizetype i = 0; i < secret.size(); ++i) {
        // Skipping index 0 avoids a leading space: "ABCDEFGH" becomes "ABCD EFGH".
        if (i > 0 && i % 4 == 0) {
            out.append(QLatin1Char(' '));
        }
        out.append(secret.at(i));
    }
    return out;
}

bool looksLikeRecoveryCode(const QString &text) {
    int count = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
            ++count;
        }
    }
    return count == 10;
}

QString normalizeRecoveryCode(const QString &text) {
    static const QRegularExpression nonDigit(QStringLiteral("[^0-9]"));
    static const QRegularExpression group(QStringLiteral("(?<![0-9])([0-9]{3})[ -]?([0-9]{3})(?![0-9])"));
    QString digits = text;
    digits.remove(nonDigit);
    // A half-typed code comes back as it is, so it survives every keystroke.
    if (digits.size() <= 6) {
        return digits;
    }
    // With more than six digits, a standalone group wins over the first six: "482 913 (valid 60
    // min)" holds eight digits and gives "482913".
    const QRegularExpressionMatch m = group.match(text);
    if (m.hasMatch()) {
        return m.captured(1) + m.captured(2);
    }
    return digits.left(6);
}

bool isCompleteRecoveryCode(const QString &text) {
    static const QRegularExpression six(QStringLiteral("^[0-9]{6}$"));
    return six.match(text).hasMatch();
}

std::chrono::seconds resendWaitOf(const QJsonValue &answer) {
    const QJsonValue v = answer.toObject().value(QLatin1String("resend_after_seconds"));
    // Rounding up means 0.2 waits 1 s, not 0. A number sent as text falls through to the default.
    if (v.isDouble() && v.toDouble() > 0) {
        return std::chrono::seconds(qint64(std::ceil(v.toDouble())));
    }
    return std::chrono::seconds(60);
}

}  // namespace vantery
