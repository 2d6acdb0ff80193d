/*
 * Reads the user's profile and overrides from rows, maps the push preview setting to and from its
 * stored text, and applies the rules for a person's name. In rows only the ids are required, and a
 * bad one throws from requiredRowText; other fields of the wrong type read as absent or empty.
 */
#include "vantery/core/models/profiles/profile_models.h"

#include "vantery/core/models/chat/visible_text.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

std::optional<QString> textOrNone(const QJsonValue &v) {
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

}  // namespace

MyProfile MyProfile::fromRow(const QJsonObject &row) {
    return MyProfile{requiredRowText(row.value(QLatin1String("id"))),
                     row.value(QLatin1String("display_name")).toString(),
                     textOrNone(row.value(QLatin1String("avatar_key")))};
}

OrgOverride OrgOverride::fromRow(const QJsonObject &row) {
    return OrgOverride{requiredRowText(row.value(QLatin1String("org_id"))),
                       textOrNone(row.value(QLatin1String("display_name"))),
                       textOrNone(row.value(QLatin1String("avatar_key")))};
}

QString wireName(PushPreview value) {
    switch (value) {
        case PushPreview::sender:
            return QStringLiteral("sender");
        case PushPreview::none:
            return QStringLiteral("none");
        case PushPreview::full:
            break;
    }
    return QStringLiteral("full");
}

// The match is exact and case-sensitive, so "Sender" reads as full.
PushPreview parsePushPreview(const QJsonValue &value) {
    if (value == QJsonValue(QStringLiteral("sender"))) {
        return PushPreview::sender;
    }
    if (value == QJsonValue(QStringLiteral("none"))) {
        return PushPreview::none;
    }
    return PushPreview::full;
}

std::optional<QString> validateDisplayName(const AppLocalizations &texts, const std::optional<QString> &value) {
    // The size counts UTF-16 units, so an emoji above U+FFFF counts as two: 50 of them fit the
    // limit of 100, and 51 make 102 and are refused.
    const qsizetype units = value.value_or(QString()).trimmed().size();
    // A name of only invisible characters (zero-width spaces, bidi controls) shows as nothing.
    if (units == 0 || !hasVisibleText(value.value_or(QString()))) {
        return texts.profileNameEmpty();
    }
    if (units > 100) {
        return texts.profileNameTooLong(100);
    }
    return std::nullopt;
}

std::optional<QString> memberName(const AppLocalizations &texts, const QHash<QString, MemberProfile> *members,
                                  const std::optional<QString> &userId) {
    if (!userId) {
        return std::nullopt;
    }
    // Tested before the member list, so a deleted user gets their text even when `members` is null
    // or still holds the id.
    if (isDeletedUser(*userId)) {
        return texts.profileDeletedUser();
    }
    // The null test must come first, as it guards the lookup.
    if (!members || !members->contains(*userId)) {
        return std::nullopt;
    }
    return members->value(*userId).displayName;
}

}  // namespace vantery
