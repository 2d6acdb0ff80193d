#pragma once

// An organisation's own emoji: the record, the catalog, the policy, the naming and upload rules
// and the problems their operations report.

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/models/orgs/org_models.h"

namespace vantery {

struct CustomEmoji {
    QString id;
    QString orgId;
    QString name;
    bool animated = false;
    std::optional<QString> stillKey;
    std::optional<QString> animKey;
    std::optional<qint64> width;
    std::optional<qint64> height;
    std::optional<qint64> bytes;
    std::optional<QString> createdBy;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> renamedAt;
    std::optional<QDateTime> retiredAt;
    std::optional<QString> retiredBy;
    std::optional<QDateTime> purgedAt;
    std::optional<QString> purgedBy;

    // A row of the custom_emoji table or of the backend: times as microseconds or ISO text.
    static CustomEmoji fromRow(const QJsonObject &row);

    bool isRetired() const { return retiredAt.has_value() || purgedAt.has_value(); }
    bool isActive() const { return !isRetired(); }
    bool isPurged() const { return purgedAt.has_value(); }
    bool hasImage() const { return stillKey.has_value() && !stillKey->isEmpty() && !purgedAt; }
    QString shortcode() const { return QLatin1Char(':') + name + QLatin1Char(':'); }
    QString spokenName() const;
    friend bool operator==(const CustomEmoji &, const CustomEmoji &) = default;
};

size_t qHash(const CustomEmoji &emoji, size_t seed = 0);

class CustomEmojiCatalog {
public:
    CustomEmojiCatalog() = default;
    explicit CustomEmojiCatalog(const QList<CustomEmoji> &emoji);
    static const CustomEmojiCatalog &empty();

    // Every emoji by id, retired and purged ones too.
    const QHash<QString, CustomEmoji> &byId() const { return byId_; }
    // Active emoji by name (code-unit order).
    const QList<CustomEmoji> &active() const { return active_; }
    std::optional<CustomEmoji> find(const QString &id) const;
    std::optional<CustomEmoji> activeNamed(const QString &name) const;
    // Active emoji best first; an empty query gives them in name order. limit < 0: no limit.
    QList<CustomEmoji> search(const QString &query, int limit = -1) const;
    // Retired emoji whose picture still exists, by name.
    QList<CustomEmoji> retiredNotPurged() const;

    bool operator==(const CustomEmojiCatalog &other) const { return byId_ == other.byId_; }

private:
    QHash<QString, CustomEmoji> byId_;
    QList<CustomEmoji> active_;
    QHash<QString, CustomEmoji> activeByName_;
};

enum class EmojiPolicy { members, admins };
EmojiPolicy parseEmojiPolicy(const std::optional<QString> &text);
QString emojiPolicyName(EmojiPolicy policy);

enum class CustomEmojiProblem {
    nameInvalid,
    nameReserved,
    nameTaken,
    limit,
    notAllowed,
    notFound,
    fileTooLarge,
    badType,
    tooLarge,
    tooManyFrames,
    badImage,
    uploadLimit,
    uploadFailed,
};
QString customEmojiProblemCode(CustomEmojiProblem problem);
// The problem a backend code (and HTTP status, when there was one) names.
std::optional<CustomEmojiProblem> customEmojiProblemFromCode(const QString &code, std::optional<int> status);
QString customEmojiProblemText(const AppLocalizations &texts, CustomEmojiProblem problem);
// The problem as the error a screen shows: its code and text, with the failure that caused it.
AppException customEmojiProblemException(CustomEmojiProblem problem, std::exception_ptr cause);

namespace custom_emoji_limits {
constexpr int minName = 2;
constexpr int maxName = 32;
constexpr int maxActive = 500;
constexpr qint64 maxUploadBytes = 1048576;
constexpr int maxAnimatedFrames = 50;
constexpr int maxAnimatedSide = 128;
constexpr qint64 maxAnimatedBytes = 262144;
}  // namespace custom_emoji_limits

// Trimmed, lower-cased, one leading and one trailing ":" dropped, runs of blanks and "-" made "_".
QString normalizeCustomEmojiName(const QString &text);
// "_" made spaces, runs of blanks one space, trimmed.
QString spokenEmojiName(const QString &name);
bool isValidCustomEmojiName(const QString &name);
std::optional<CustomEmojiProblem> checkCustomEmojiUpload(const CustomEmojiCatalog &catalog,
                                                         const QString &contentType, const QString &name,
                                                         qint64 byteCount);
std::optional<CustomEmojiProblem> checkCustomEmojiRename(const CustomEmojiCatalog &catalog,
                                                         const CustomEmoji &emoji, const QString &name);
// The frame count and size of a chosen animated picture (more than one frame).
std::optional<CustomEmojiProblem> checkAnimatedPicture(int frames, int width, int height, qint64 byteCount);
QString customEmojiNameFromFile(const QString &fileName);
bool canAddCustomEmoji(OrgRole role, EmojiPolicy policy);
bool canRemoveCustomEmoji(OrgRole role, const std::optional<QString> &userId, const CustomEmoji &emoji);
bool canRenameCustomEmoji(OrgRole role, const CustomEmoji &emoji);
bool canPurgeCustomEmoji(OrgRole role, const CustomEmoji &emoji);
bool canManageEmojiPolicy(OrgRole role);

}  // namespace vantery
