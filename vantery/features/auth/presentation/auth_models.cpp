/*
 * Holds the input rules for e-mail addresses and new passwords; one answers yes or no, the other
 * with a localised message to show.
 */
#include "vantery/features/auth/presentation/auth_models.h"

#include <QtCore/QRegularExpression>

#include "vantery/l10n/app_localizations.h"

namespace vantery {

bool looksLikeEmail(const QString &text) {
    static const QRegularExpression shape(QStringLiteral(R"(^[^@\s<>",;]+@[^@\s<>",;]+\.[^@\s<>",;]+$)"));
    return shape.match(text.trimmed()).hasMatch();
}

std::optional<QString> validateNewPassword(const AppLocalizations &l10n, const QString &value) {
    if (value.size() < kNewPasswordMin) {
        return l10n.authNewPasswordTooShort(kNewPasswordMin);
    }
    if (value.size() > kNewPasswordMax) {
        return l10n.authNewPasswordTooLong(kNewPasswordMax);
    }
    return std::nullopt;
}

}  // namespace vantery
