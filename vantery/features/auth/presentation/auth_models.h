#pragma once

#include <QtCore/QString>
#include <optional>

namespace vantery {

class AppLocalizations;

// Something, "@", something, ".", something, with no whitespace, "<", ">", '"', "," or ";"
// anywhere; the text is trimmed first.
bool looksLikeEmail(const QString &text);

// The rule of every new password: 10 to 72 UTF-16 code units, untrimmed. None when accepted.
std::optional<QString> validateNewPassword(const AppLocalizations &l10n, const QString &value);

inline constexpr int kNewPasswordMin = 10;
inline constexpr int kNewPasswordMax = 72;

}  // namespace vantery
