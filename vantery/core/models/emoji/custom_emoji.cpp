/*
 * Reads custom emoji from JSON rows, indexes them in a catalog and decides what may be done with
 * them. The catalog is built once from a list and then answers lookups by id over all entries, but
 * by name and search over the active ones. The upload and rename checks rest on that split and
 * return the first problem found, or nothing. Problems travel as an enum that is mapped to and
 * from backend codes and to localized text. The role checks at the end look only at their
 * arguments.
 */
#include "vantery/core/models/emoji/custom_emoji.h"

#include <QtCore/QRegularExpression>
#include <algorithm>

#include "vantery/core/models/time/timestamp_text.h"
#include "vantery/core/models/emoji/emoji_text.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// A missing key, a null and a value of another type all give nothing, while an empty string stays
// a value.
std::optional<QString> textOf(const QJsonObject &row, const char *key) {
    const QJsonValue v = row.value(QLatin1String(key));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

std::optional<qint64> intOf(const QJsonObject &row, const char *key) {
    const QJsonValue v = row.value(QLatin1String(key));
    // The argument of toInteger is its fallback for numbers that are not whole, so 12.7 gives 12.
    // Whole numbers take the direct way and keep digits that a double would round.
    return v.isDouble() ? std::optional<qint64>(v.toInteger(qint64(v.toDouble()))) : std::nullopt;
}

// Local rows keep microseconds; backend rows send ISO text.
std::optional<QDateTime> timeOf(const QJsonObject &row, const char *key) {
    const QJsonValue v = row.value(QLatin1String(key));
    qint64 micros = 0;
    if (v.isDouble()) {
        micros = v.toInteger(qint64(v.toDouble()));
    } else if (v.isString()) {
        // Text that cannot be parsed counts as no time, so one bad field does not lose the whole
        // row.
        try {
            micros = parseTimestampMicros(v.toString());
        } catch (const TimestampFormatException &) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    // Division rounds towards zero, so a negative remainder takes one more off: -1 microsecond
    // becomes -1 ms, not 0. Microseconds are dropped here.
    return QDateTime::fromMSecsSinceEpoch(micros / 1000 - (micros % 1000 < 0 ? 1 : 0), Qt::UTC);
}

bool isBlank(QChar c) { return c.isSpace(); }

// Indexed by the value of CustomEmojiProblem in both directions, so the order must match the enum.
// A code put in the wrong place would silently stand for another problem.
constexpr const char *kProblemCodes[] = {
    "emoji_name_invalid", "emoji_name_reserved", "emoji_name_taken",     "emoji_limit",
    "emoji_not_allowed",  "emoji_not_found",     "emoji_file_too_large", "emoji_bad_type",
    "emoji_too_large",    "emoji_too_many_frames", "emoji_bad_image",    "emoji_upload_limit",
    "upload_failed",
};

}  // namespace

// Does not fail on an incomplete row: a missing id, org_id or name becomes an empty string, and
// the optional fields stay unset.
CustomEmoji CustomEmoji::fromRow(const QJsonObject &row) {
    CustomEmoji e;
    e.id = row.value(QLatin1String("id")).toString();
    e.orgId = row.value(QLatin1String("org_id")).toString();
    e.name = row.value(QLatin1String("name")).toString();
    const QJsonValue animated = row.value(QLatin1String("animated"));
    // Accepts a JSON boolean as well as a number, where anything but 0 means true; a missing value
    // reads as false.
    e.animated = animated.isBool() ? animated.toBool() : animated.toInt() != 0;
    e.stillKey = textOf(row, "still_key");
    e.animKey = textOf(row, "anim_key");
    e.width = intOf(row, "width");
    e.height = intOf(row, "height");
    e.bytes = intOf(row, "bytes");
    e.createdBy = textOf(row, "created_by");
    e.createdAt = timeOf(row, "created_at");
    e.renamedAt = timeOf(row, "renamed_at");
    e.retiredAt = timeOf(row, "retired_at");
    e.retiredBy = textOf(row, "retired_by");
    e.purgedAt = timeOf(row, "purged_at");
    e.purgedBy = textOf(row, "purged_by");
    return e;
}

QString CustomEmoji::spokenName() const { return spokenEmojiName(name); }

// An absent field hashes like an empty string or -1, and width, height, retiredBy and purgedBy are
// left out. That costs some collisions at most, provided that equality compares at least the
// fields hashed here.
size_t qHash(const CustomEmoji &e, size_t seed) {
    auto t = [](const std::optional<QDateTime> &v) { return v ? v->toMSecsSinceEpoch() : qint64(-1); };
    return qHashMulti(seed, e.id, e.orgId, e.name, e.animated, e.stillKey.value_or(QString()),
                      e.animKey.value_or(QString()), e.bytes.value_or(-1), e.createdBy.value_or(QString()),
                      t(e.createdAt), t(e.renamedAt), t(e.retiredAt), t(e.purgedAt));
}

// Builds the indexes in a fixed order: all entries by id, then the active ones sorted, then the
// names of those. The later methods rely on active_ being sorted.
CustomEmojiCatalog::CustomEmojiCatalog(const QList<CustomEmoji> &emoji) {
    for (const CustomEmoji &e : emoji) {
        byId_.insert(e.id, e);
    }
    for (const CustomEmoji &e : std::as_const(byId_)) {
        if (e.isActive()) {
            active_.append(e);
        }
    }
    // The id breaks ties between equal names, so the order does not depend on how byId_ is walked.
    std::stable_sort(active_.begin(), active_.end(), [](const CustomEmoji &a, const CustomEmoji &b) {
        return a.name != b.name ? a.name < b.name : a.id < b.id;
    });
    for (const CustomEmoji &e : active_) {
        // Names of inactive emoji are left out, which frees them for a new emoji, while find still
        // reaches the old one by its id.
        activeByName_.insert(e.name, e);
    }
}

// Built on the first call and kept until the program ends, so the reference may be held.
const CustomEmojiCatalog &CustomEmojiCatalog::empty() {
    static const CustomEmojiCatalog catalog;
    return catalog;
}

// Finds inactive entries too and hands out a copy, which does not depend on the catalog's
// lifetime.
std::optional<CustomEmoji> CustomEmojiCatalog::find(const QString &id) const {
    const auto it = byId_.constFind(id);
    return it == byId_.constEnd() ? std::nullopt : std::optional<CustomEmoji>(*it);
}

std::optional<CustomEmoji> CustomEmojiCatalog::activeNamed(const QString &name) const {
    const auto it = activeByName_.constFind(name);
    return it == activeByName_.constEnd() ? std::nullopt : std::optional<CustomEmoji>(*it);
}

// An empty query lists all active emoji in name order. A negative limit means no limit, and 0
// gives an empty list.
QList<CustomEmoji> CustomEmojiCatalog::search(const QString &query, int limit) const {
    const QString q = query.toLower();
    QList<CustomEmoji> out;
    if (q.isEmpty()) {
        out = active_;
    } else {
        QList<std::pair<int, CustomEmoji>> ranked;
        for (const CustomEmoji &e : active_) {
            // Names without a rank are dropped; among the others a lower rank comes first.
            if (const std::optional<int> rank = emojiNameRank(e.name, q)) {
                ranked.append({*rank, e});
            }
        }
        // active_ is in name order already, so a stable sort by rank keeps names in order.
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &r : ranked) {
            out.append(r.second);
        }
    }
    if (limit >= 0 && out.size() > limit) {
        out.resize(limit);
    }
    return out;
}

QList<CustomEmoji> CustomEmojiCatalog::retiredNotPurged() const {
    QList<CustomEmoji> out;
    for (const CustomEmoji &e : byId_) {
        // Between the two steps of removal: an entry with a purge time is left out even though it
        // is retired as well.
        if (e.retiredAt && !e.purgedAt) {
            out.append(e);
        }
    }
    std::sort(out.begin(), out.end(), [](const CustomEmoji &a, const CustomEmoji &b) {
        return a.name != b.name ? a.name < b.name : a.id < b.id;
    });
    return out;
}

// Only the exact text "admins" restricts; a missing or unknown value falls back to members, the
// more open policy.
EmojiPolicy parseEmojiPolicy(const std::optional<QString> &text) {
    return text && *text == QLatin1String("admins") ? EmojiPolicy::admins : EmojiPolicy::members;
}

QString emojiPolicyName(EmojiPolicy policy) {
    return policy == EmojiPolicy::admins ? QStringLiteral("admins") : QStringLiteral("members");
}

// The value is used as an index without a check, so it must be one that the table covers.
QString customEmojiProblemCode(CustomEmojiProblem problem) { return QLatin1String(kProblemCodes[int(problem)]); }

std::optional<CustomEmojiProblem> customEmojiProblemFromCode(const QString &code, std::optional<int> status) {
    // Must come before the table, which would read this code as tooLarge, the problem of an
    // animated picture. With status 413 it is about the size of the file instead. An absent status
    // does not equal 413 and goes on to the table.
    if (code == QLatin1String("emoji_too_large") && status == 413) {
        return CustomEmojiProblem::fileTooLarge;
    }
    for (size_t i = 0; i < std::size(kProblemCodes); ++i) {
        if (code == QLatin1String(kProblemCodes[i])) {
            return CustomEmojiProblem(i);
        }
    }
    struct Other {
        const char *code;
        CustomEmojiProblem problem;
    };
    // Further codes that share a problem with the table above. The way back is not the same:
    // "forbidden" becomes notAllowed, whose code is "emoji_not_allowed".
    static constexpr Other others[] = {
        {"invalid_content_type", CustomEmojiProblem::badType},
        {"unsupported_type", CustomEmojiProblem::badType},
        {"invalid_size", CustomEmojiProblem::fileTooLarge},
        {"too_large", CustomEmojiProblem::fileTooLarge},
        {"upload_not_found", CustomEmojiProblem::uploadFailed},
        {"upload_missing", CustomEmojiProblem::uploadFailed},
        {"upload_not_processed", CustomEmojiProblem::uploadFailed},
        {"upload_mismatch", CustomEmojiProblem::uploadFailed},
        {"forbidden", CustomEmojiProblem::notAllowed},
        {"not_found", CustomEmojiProblem::notFound},
    };
    for (const Other &o : others) {
        if (code == QLatin1String(o.code)) {
            return o.problem;
        }
    }
    // An unknown code is left to the caller and not turned into a general failure.
    return std::nullopt;
}

QString customEmojiProblemText(const AppLocalizations &t, CustomEmojiProblem problem) {
    using namespace custom_emoji_limits;
    switch (problem) {
    case CustomEmojiProblem::nameInvalid:
        return t.customEmojiErrorNameInvalid(minName, maxName);
    case CustomEmojiProblem::nameReserved:
        return t.customEmojiErrorNameReserved();
    case CustomEmojiProblem::nameTaken:
        return t.customEmojiErrorNameTaken();
    case CustomEmojiProblem::limit:
        return t.customEmojiErrorLimit(maxActive);
    case CustomEmojiProblem::notAllowed:
        return t.customEmojiErrorNotAllowed();
    case CustomEmojiProblem::notFound:
        return t.customEmojiErrorNotFound();
    case CustomEmojiProblem::fileTooLarge:
        return t.customEmojiErrorFileTooLarge();
    case CustomEmojiProblem::badType:
        return t.customEmojiErrorBadType();
    case CustomEmojiProblem::tooLarge:
        // The limit is shown in units of 1,024 bytes, so it should stay a multiple of that for the
        // text to be exact.
        return t.customEmojiErrorAnimatedTooLarge(maxAnimatedBytes / 1024, maxAnimatedSide);
    case CustomEmojiProblem::tooManyFrames:
        return t.customEmojiErrorTooManyFrames(maxAnimatedFrames);
    case CustomEmojiProblem::badImage:
        return t.customEmojiErrorBadImage();
    case CustomEmojiProblem::uploadLimit:
        return t.customEmojiErrorUploadLimit();
    case CustomEmojiProblem::uploadFailed:
        return t.customEmojiErrorUploadFailed();
    }
    // Reached only by a value that none of the cases names.
    return t.customEmojiErrorUploadFailed();
}

// Brings typed text close to a valid name: ":Party - Cat:" loses its colons and case, and the run
// of blanks and hyphen becomes one underscore, giving "party_cat". Other characters pass through,
// so the result still has to be validated.
QString normalizeCustomEmojiName(const QString &text) {
    QString s = text.trimmed().toLower();
    // One colon at most goes from each end. For ":" alone the first step leaves an empty string
    // and the second finds nothing.
    if (s.startsWith(QLatin1Char(':'))) {
        s.remove(0, 1);
    }
    if (s.endsWith(QLatin1Char(':'))) {
        s.chop(1);
    }
    QString out;
    out.reserve(s.size());
    bool inRun = false;
    for (const QChar c : s) {
        if (isBlank(c) || c == QLatin1Char('-')) {
            // Underscores already in the text do not belong to a run, so "a_ b" becomes "a__b".
            if (!inRun) {
                out += QLatin1Char('_');
            }
            inRun = true;
        } else {
            out += c;
            inRun = false;
        }
    }
    return out;
}

QString spokenEmojiName(const QString &name) {
    QString s = name;
    s.replace(QLatin1Char('_'), QLatin1Char(' '));
    // Collapses the blanks left by repeated or outer underscores: "_a__b_" is spoken as "a b".
    return s.simplified();
}

bool isValidCustomEmojiName(const QString &name) {
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9_]{2,32}$"));
    return pattern.match(name).hasMatch();
}

// The order decides which problem the user sees when there are several: the name first, then the
// room in the catalog, then the file.
std::optional<CustomEmojiProblem> checkCustomEmojiUpload(const CustomEmojiCatalog &catalog,
                                                         const QString &contentType, const QString &name,
                                                         qint64 byteCount) {
    if (!isValidCustomEmojiName(name)) {
        return CustomEmojiProblem::nameInvalid;
    }
    if (isReservedEmojiName(name)) {
        return CustomEmojiProblem::nameReserved;
    }
    if (catalog.activeNamed(name)) {
        return CustomEmojiProblem::nameTaken;
    }
    // Counts before the new emoji is added, so a catalog that already holds maxActive has no room.
    if (catalog.active().size() >= custom_emoji_limits::maxActive) {
        return CustomEmojiProblem::limit;
    }
    static const QStringList types{QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
                                   QStringLiteral("image/webp"), QStringLiteral("image/gif")};
    // Compared exactly, so a type in capitals or with parameters after it is refused.
    if (!types.contains(contentType)) {
        return CustomEmojiProblem::badType;
    }
    // A file of exactly maxUploadBytes passes.
    if (byteCount > custom_emoji_limits::maxUploadBytes) {
        return CustomEmojiProblem::fileTooLarge;
    }
    return std::nullopt;
}

std::optional<CustomEmojiProblem> checkCustomEmojiRename(const CustomEmojiCatalog &catalog,
                                                         const CustomEmoji &emoji, const QString &name) {
    if (!isValidCustomEmojiName(name)) {
        return CustomEmojiProblem::nameInvalid;
    }
    if (isReservedEmojiName(name)) {
        return CustomEmojiProblem::nameReserved;
    }
    const std::optional<CustomEmoji> holder = catalog.activeNamed(name);
    // The emoji itself may hold the name, so renaming it to its present name is no conflict. There
    // is no check of the limit, since a rename adds nothing.
    if (holder && holder->id != emoji.id) {
        return CustomEmojiProblem::nameTaken;
    }
    return std::nullopt;
}

std::optional<CustomEmojiProblem> checkAnimatedPicture(int frames, int width, int height, qint64 byteCount) {
    using namespace custom_emoji_limits;
    // A still picture has no limits here, whatever its size.
    if (frames <= 1) {
        return std::nullopt;
    }
    if (frames > maxAnimatedFrames) {
        return CustomEmojiProblem::tooManyFrames;
    }
    // One side or the byte count over its limit is enough, and each limit itself is still allowed.
    if (width > maxAnimatedSide || height > maxAnimatedSide || byteCount > maxAnimatedBytes) {
        return CustomEmojiProblem::tooLarge;
    }
    return std::nullopt;
}

// Suggests a name from a file name: "My Cat.v2.png" loses its last extension, becomes "my_cat.v2"
// and then "my_catv2", as the inner dot is not a name character.
QString customEmojiNameFromFile(const QString &fileName) {
    QString base = fileName;
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    // A dot at the very start does not count as an extension, so ".png" gives "png" and not an
    // empty name.
    if (dot > 0 && base.indexOf(QLatin1Char('.'), 1) >= 0) {
        base = base.left(dot);
    }
    const QString normalized = normalizeCustomEmojiName(base);
    QString kept;
    for (const QChar c : normalized) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_') {
            // Dropping characters can bring underscores together: "a_é_b" would leave two in a
            // row, and this keeps one.
            if (u == '_' && kept.endsWith(QLatin1Char('_'))) {
                continue;
            }
            kept += c;
        }
    }
    // Runs are already down to one underscore, so removing a single one at each end is enough.
    if (kept.startsWith(QLatin1Char('_'))) {
        kept.remove(0, 1);
    }
    if (kept.endsWith(QLatin1Char('_'))) {
        kept.chop(1);
    }
    // May be empty or too short when few characters were kept, so the result still needs
    // isValidCustomEmojiName.
    return kept.left(custom_emoji_limits::maxName);
}

bool canAddCustomEmoji(OrgRole role, EmojiPolicy policy) {
    switch (role) {
    case OrgRole::owner:
    case OrgRole::admin:
        return true;
    case OrgRole::member:
        // The policy matters for members alone; owners and admins may add under both, guests under
        // neither.
        return policy == EmojiPolicy::members;
    case OrgRole::guest:
        return false;
    }
    return false;
}

bool canRemoveCustomEmoji(OrgRole role, const std::optional<QString> &userId, const CustomEmoji &emoji) {
    // Comes before the roles, so not even an owner can remove an emoji that is no longer active.
    if (!emoji.isActive()) {
        return false;
    }
    if (role == OrgRole::owner || role == OrgRole::admin) {
        return true;
    }
    // Members may remove only what they created. An emoji without a known creator equals no user,
    // which leaves it to owners and admins.
    return role == OrgRole::member && userId && emoji.createdBy == *userId;
}

bool canRenameCustomEmoji(OrgRole role, const CustomEmoji &emoji) {
    return (role == OrgRole::owner || role == OrgRole::admin) && emoji.isActive();
}

// Unlike renaming, this does not ask for an active emoji: a retired one can still be purged, but
// not twice.
bool canPurgeCustomEmoji(OrgRole role, const CustomEmoji &emoji) {
    return (role == OrgRole::owner || role == OrgRole::admin) && !emoji.isPurged();
}

bool canManageEmojiPolicy(OrgRole role) { return role == OrgRole::owner || role == OrgRole::admin; }

AppException customEmojiProblemException(CustomEmojiProblem problem, std::exception_ptr cause) {
    return AppException(
        std::nullopt, [problem](const AppLocalizations &t) { return customEmojiProblemText(t, problem); }, false,
        customEmojiProblemCode(problem), std::move(cause));
}

}  // namespace vantery
