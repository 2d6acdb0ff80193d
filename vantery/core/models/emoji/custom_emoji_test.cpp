/*
 * These tests fix the rules for custom emoji: how names are cleaned and validated, what a catalog
 * shows, which uploads and renames are refused, who may do what, and how backend codes become
 * problems and texts. The small emoji() builder supplies records to the catalog, upload and rights
 * tests, and each test builds its own data, so none depends on another. Table rows print the input
 * on failure, which tells apart cases that share one assertion.
 */
#include <gtest/gtest.h>

#include "vantery/core/models/emoji/custom_emoji.h"
#include "vantery/core/l10n/locale.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/app_localizations_lookup.h"

namespace vantery {
namespace {

// The fixed times make two calls with the same arguments give equal records, which the catalog
// comparison below relies on. Each flag sets only its own time, so a purged emoji that was also
// retired needs both flags.
CustomEmoji emoji(const QString &id, const QString &name, bool retired = false, bool purged = false) {
    CustomEmoji e;
    e.id = id;
    e.orgId = QStringLiteral("o");
    e.name = name;
    e.stillKey = QStringLiteral("still/") + id;
    if (retired) {
        e.retiredAt = QDateTime::fromSecsSinceEpoch(1, Qt::UTC);
    }
    if (purged) {
        e.purgedAt = QDateTime::fromSecsSinceEpoch(2, Qt::UTC);
    }
    return e;
}

TEST(CustomEmojiNamesTest, NormalisesAndProposesNames) {
    EXPECT_EQ(normalizeCustomEmojiName(QStringLiteral(" :Party-Parrot: ")), QStringLiteral("party_parrot"));
    EXPECT_EQ(normalizeCustomEmojiName(QStringLiteral("thumbs  up")), QStringLiteral("thumbs_up"));
    // A lone colon leaves nothing. Qt compares null and empty strings as equal, so this accepts
    // either.
    EXPECT_EQ(normalizeCustomEmojiName(QStringLiteral(":")), QString());
    EXPECT_EQ(spokenEmojiName(QStringLiteral("party__parrot_")), QStringLiteral("party parrot"));

    struct Row {
        const char *file;
        const char *name;
    };
    // Only the last extension goes, and only when something stands before it: ".gif" keeps its
    // letters, while "a.b.c.png" loses ".png" and then its inner dots. Blanks and hyphens turn
    // into "_", other signs vanish.
    const Row rows[] = {
        {"My Cool-Logo!!.GIF", "my_cool_logo"},
        {".gif", "gif"},
        {"snake.png", "snake"},
        {"a.b.c.png", "abc"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(customEmojiNameFromFile(QString::fromUtf8(row.file)), QString::fromUtf8(row.name)) << row.file;
    }
    // With no usable letter there is no proposal, so a caller must cope with an empty name. Long
    // names are cut: 40 letters become 32, the value of maxName.
    EXPECT_EQ(customEmojiNameFromFile(QStringLiteral("Привет.png")), QString());
    EXPECT_EQ(customEmojiNameFromFile(QString(40, QLatin1Char('x')) + QStringLiteral(".png")).size(), 32);

    // The last good name has 26 letters and 6 digits, exactly 32 characters; the first list's
    // shortest has 2. The bad list goes one past each end, with 1 and 33.
    for (const char *ok : {"ab", "a_1", "abcdefghijklmnopqrstuvwxyz012345"}) {
        EXPECT_TRUE(isValidCustomEmojiName(QString::fromLatin1(ok))) << ok;
    }
    for (const char *bad : {"a", "abcdefghijklmnopqrstuvwxyz0123456", "Ab", "a-b", "a b"}) {
        EXPECT_FALSE(isValidCustomEmojiName(QString::fromLatin1(bad))) << bad;
    }
}

TEST(CustomEmojiCatalogTest, RetiredEmojiAreFoundOnlyById) {
    // "zeta" is given before "alpha", so the check on the first active emoji proves that the
    // catalog sorts.
    const CustomEmojiCatalog catalog(
        {emoji("1", "zeta"), emoji("2", "alpha"), emoji("3", "gone", true), emoji("4", "purged", true, true)});
    EXPECT_EQ(catalog.active().size(), 2);
    EXPECT_EQ(catalog.active().first().name, QStringLiteral("alpha"));
    EXPECT_TRUE(catalog.find(QStringLiteral("3")));
    EXPECT_FALSE(catalog.activeNamed(QStringLiteral("gone")));
    // ASSERT rather than EXPECT, because calling first() on an empty list is undefined.
    ASSERT_EQ(catalog.retiredNotPurged().size(), 1);
    EXPECT_EQ(catalog.retiredNotPurged().first().id, QStringLiteral("3"));
    // Equality compares the emoji by id, so the order in which they were given must not matter.
    EXPECT_EQ(catalog, CustomEmojiCatalog({emoji("4", "purged", true, true), emoji("3", "gone", true),
                                           emoji("2", "alpha"), emoji("1", "zeta")}));
    EXPECT_FALSE(catalog == CustomEmojiCatalog::empty());
}

TEST(CustomEmojiRulesTest, UploadChecksInOrder) {
    QList<CustomEmoji> many;
    // 500 is maxActive, so this catalog has no room for one more active emoji.
    for (int i = 0; i < 500; ++i) {
        many.append(emoji(QString::number(i), QStringLiteral("e%1").arg(i)));
    }
    const CustomEmojiCatalog full(many);
    const CustomEmojiCatalog some({emoji("1", "taken"), emoji("2", "freed", true)});
    const QString png = QStringLiteral("image/png");
    struct Row {
        const CustomEmojiCatalog *catalog;
        const char *type;
        const char *name;
        qint64 bytes;
        std::optional<CustomEmojiProblem> problem;
    };
    // The first two rows fix the order of the checks: a full catalog is reported before a bad
    // type, but an invalid name is reported before the full catalog. "freed" passes because a
    // retired emoji gives its name back. The size limit is inclusive: 1048576 bytes pass and
    // 1048577 do not.
    const Row rows[] = {
        {&full, "text/plain", "fresh", 10, CustomEmojiProblem::limit},
        {&full, "image/png", "x", 10, CustomEmojiProblem::nameInvalid},
        {&some, "image/png", "smile", 10, CustomEmojiProblem::nameReserved},
        {&some, "image/png", "taken", 10, CustomEmojiProblem::nameTaken},
        {&some, "image/png", "freed", 10, std::nullopt},
        {&some, "image/bmp", "fresh", 10, CustomEmojiProblem::badType},
        {&some, "image/webp", "fresh", 1048576, std::nullopt},
        {&some, "image/gif", "fresh", 1048577, CustomEmojiProblem::fileTooLarge},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(checkCustomEmojiUpload(*row.catalog, QString::fromLatin1(row.type), QString::fromLatin1(row.name),
                                         row.bytes),
                  row.problem)
            << row.name << " " << row.type;
    }
    Q_UNUSED(png);
    // Each of the first three calls breaks one limit: 51 frames against 50, 129 pixels against
    // 128, 300000 bytes against 262144. A single frame is a still picture, so the animated limits
    // do not apply to it, even at 2000 by 2000.
    EXPECT_EQ(checkAnimatedPicture(51, 64, 64, 1000), CustomEmojiProblem::tooManyFrames);
    EXPECT_EQ(checkAnimatedPicture(10, 129, 64, 1000), CustomEmojiProblem::tooLarge);
    EXPECT_EQ(checkAnimatedPicture(10, 64, 64, 300000), CustomEmojiProblem::tooLarge);
    EXPECT_EQ(checkAnimatedPicture(1, 2000, 2000, 900000), std::nullopt);

    const CustomEmoji mine = some.activeNamed(QStringLiteral("taken")).value();
    // An emoji may keep its own name: the catalog holds "taken", but the holder is the emoji being
    // renamed.
    EXPECT_EQ(checkCustomEmojiRename(some, mine, QStringLiteral("taken")), std::nullopt);
    EXPECT_EQ(checkCustomEmojiRename(CustomEmojiCatalog({mine, emoji("9", "other")}), mine, QStringLiteral("other")),
              CustomEmojiProblem::nameTaken);
}

TEST(CustomEmojiRulesTest, RightsByRole) {
    // Members may remove what they created, so the record needs a creator to compare with; a
    // missing user id matches nobody.
    CustomEmoji own = emoji("1", "own");
    own.createdBy = QStringLiteral("me");
    const CustomEmoji retired = emoji("2", "old", true);
    const QString me = QStringLiteral("me");
    EXPECT_TRUE(canAddCustomEmoji(OrgRole::member, EmojiPolicy::members));
    EXPECT_FALSE(canAddCustomEmoji(OrgRole::member, EmojiPolicy::admins));
    EXPECT_TRUE(canAddCustomEmoji(OrgRole::owner, EmojiPolicy::admins));
    EXPECT_FALSE(canAddCustomEmoji(OrgRole::guest, EmojiPolicy::members));
    EXPECT_TRUE(canRemoveCustomEmoji(OrgRole::member, me, own));
    EXPECT_FALSE(canRemoveCustomEmoji(OrgRole::member, QStringLiteral("else"), own));
    EXPECT_FALSE(canRemoveCustomEmoji(OrgRole::member, std::nullopt, own));
    // Removal applies to active emoji, even for an admin. Purging is the step after it: it needs a
    // retired emoji and is refused once the emoji is purged.
    EXPECT_FALSE(canRemoveCustomEmoji(OrgRole::admin, me, retired));
    EXPECT_TRUE(canPurgeCustomEmoji(OrgRole::admin, retired));
    EXPECT_FALSE(canPurgeCustomEmoji(OrgRole::admin, emoji("3", "x", true, true)));
    EXPECT_FALSE(canRenameCustomEmoji(OrgRole::admin, retired));
    EXPECT_EQ(parseEmojiPolicy(QStringLiteral("admins")), EmojiPolicy::admins);
    // The match is case-sensitive, and unknown or absent text falls back to the members policy.
    EXPECT_EQ(parseEmojiPolicy(QStringLiteral("Admins")), EmojiPolicy::members);
    EXPECT_EQ(parseEmojiPolicy(std::nullopt), EmojiPolicy::members);
}

TEST(CustomEmojiProblemTest, CodesAndTexts) {
    // One code stands for two problems and the status decides: 413 means the file itself is too
    // large, 400 that the animated picture is.
    EXPECT_EQ(customEmojiProblemFromCode(QStringLiteral("emoji_too_large"), 413), CustomEmojiProblem::fileTooLarge);
    EXPECT_EQ(customEmojiProblemFromCode(QStringLiteral("emoji_too_large"), 400), CustomEmojiProblem::tooLarge);
    EXPECT_EQ(customEmojiProblemFromCode(QStringLiteral("emoji_name_taken"), std::nullopt),
              CustomEmojiProblem::nameTaken);
    EXPECT_EQ(customEmojiProblemFromCode(QStringLiteral("upload_mismatch"), 409), CustomEmojiProblem::uploadFailed);
    EXPECT_EQ(customEmojiProblemFromCode(QStringLiteral("forbidden"), 403), CustomEmojiProblem::notAllowed);
    EXPECT_EQ(customEmojiProblemFromCode(QStringLiteral("something"), 500), std::nullopt);
    const AppLocalizations &en = lookupAppLocalizations(Locale::fromTag(QStringLiteral("en-US")));
    // The texts carry the limits as words, so they must change with the constants: 262144 bytes
    // are 256 KB.
    EXPECT_EQ(customEmojiProblemText(en, CustomEmojiProblem::tooLarge),
              QStringLiteral("An animated emoji can be at most 128 × 128 pixels and 256 KB."));
    EXPECT_EQ(customEmojiProblemText(en, CustomEmojiProblem::nameTaken), QStringLiteral("An emoji already has that name."));
    EXPECT_EQ(customEmojiProblemText(en, CustomEmojiProblem::nameInvalid),
              QStringLiteral("Use 2 to 32 lowercase letters, numbers or _."));
}

}  // namespace
}  // namespace vantery
