#pragma once

#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <chrono>

namespace vantery {

// The decimal digits of a typed code as ASCII digits (ASCII, full-width, Arabic-Indic and
// extended Arabic-Indic digits count); everything else is dropped.
QString digitsOf(const QString &text);
// digitsOf cut to the first six digits.
QString totpCodeOf(const QString &text);
// The secret with a space before every fourth character.
QString groupTotpSecret(const QString &secret);
// Ten ASCII letters or digits once every other character is removed.
bool looksLikeRecoveryCode(const QString &text);

// The six digits of an e-mailed code, also out of a pasted sentence.
QString normalizeRecoveryCode(const QString &text);
// Exactly six ASCII digits.
bool isCompleteRecoveryCode(const QString &text);

// The resend wait of a code request's answer: its positive "resend_after_seconds" rounded
// up to whole seconds, else 60 s.
std::chrono::seconds resendWaitOf(const QJsonValue &answer);

}  // namespace vantery
