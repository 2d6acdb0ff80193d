// The French table through the message runtime: the plural branch ICU's French rules
// choose (0 and 1.5 take "one"), the narrow no-break space that groups digits, plain
// digits where English writes them plain, and select cases found by the part after a dot.

#include <gtest/gtest.h>

#include <QtCore/QString>
#include <QtCore/QVariant>
#include <vector>

#include "vantery/core/l10n/locale.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/app_localizations_lookup.h"
#include "vantery/l10n/text_cases.h"

namespace vantery {
namespace {

using text_cases::Case;
using text_cases::expectAll;
using text_cases::utf8;

// Unlike the English cases, this goes through lookupAppLocalizations, so a broken lookup fails the
// cases here too.
const AppLocalizations &fr() {
    static const AppLocalizations table = lookupAppLocalizations(Locale::fromTag(QStringLiteral("fr")));
    return table;
}

TEST(FrenchTexts, CanadianLocaleGetsTheFrenchTable) {
    const AppLocalizations canada = lookupAppLocalizations(Locale::fromTag(QStringLiteral("fr-CA")));
    EXPECT_EQ(canada.localeName().toStdString(), "fr");
    EXPECT_EQ(canada.commonCancel().toStdString(), "Annuler");
    EXPECT_EQ(canada.workBacklogItemCount(12345).toStdString(), utf8(u8"12\u202f345 éléments").toStdString());
}

// French uses the singular for 0 as well as 1, so 0 gives "0 jour" where English would write "0
// days". The category follows the whole number, not its last digit, so 21 is plural. One million
// is "many" in French, and a message without that branch uses "other".
TEST(FrenchTexts, ZeroAndOneTakeTheOneBranchUnlessThereIsAZeroBranch) {
    const auto &l = fr();
    expectAll({
        {"days 0", l.projectSettingsDays(0), utf8(u8"0 jour")},
        {"days 1", l.projectSettingsDays(1), utf8(u8"1 jour")},
        {"days 2", l.projectSettingsDays(2), utf8(u8"2 jours")},
        {"watchers 0", l.workItemSectionWatchersCount(0), utf8(u8"0 personne")},
        {"watchers 21", l.workItemSectionWatchersCount(21), utf8(u8"21 personnes")},
        {"zero branch", l.projectDesignerArchiveItems(0),
         utf8(u8"Aucun élément de cet appareil n’est dans ce statut.")},
        {"zero branch, 1", l.projectDesignerArchiveItems(1), utf8(u8"1 élément est dans ce statut.")},
        {"thread 0", l.workItemTabThreadCount(0), utf8(u8"Fil, aucun commentaire")},
        {"no one branch", l.appsChannelHeading(1), utf8(u8"Applications (1)")},
        {"many falls to other", l.workBacklogItemCount(1000000), utf8(u8"1\u202f000\u202f000 éléments")},
    });
}

TEST(FrenchTexts, FractionsFollowTheCldrRuleIcuApplies) {
    // French "one" is i = 0,1: 0.5 and 1.5 are one, 2.5 is other.
    const auto &l = fr();
    // The decimal sign is a comma, and 1.0 prints as "1" with no fraction.
    expectAll({
        {"0.5", l.workEstimatePointsShort(0.5), utf8(u8"0,5 pt")},
        {"1.5", l.workEstimatePointsShort(1.5), utf8(u8"1,5 pt")},
        {"2.5", l.workEstimatePointsShort(2.5), utf8(u8"2,5 pts")},
        {"1.0 is 1", l.workEstimatePointsShort(1.0), utf8(u8"1 pt")},
        {"velocity", l.workBacklogVelocityPoints(1234.5), utf8(u8"Vélocité moyenne\u00a0: 1\u202f234,5 pts")},
    });
}

// Plain digits affect just the printing: 12345 still goes through the plural rule and gets
// "jours".
TEST(FrenchTexts, PlainDigitsStayUngrouped) {
    const auto &l = fr();
    expectAll({
        {"plain", l.projectSettingsDays(12345), utf8(u8"12345 jours")},
        {"formatted", l.workTableSelectedCount(12345), utf8(u8"12\u202f345 éléments sélectionnés")},
        {"step", l.projectEnableStepOf(1000, 2000, QStringLiteral("x")), utf8(u8"Étape 1000 sur 2000\u00a0: x")},
    });
}

// The "?" matches no key, so the inner select falls back to "autorisé" while A and B are still
// filled in. formatRange has a no-break space before its dash and an ordinary one after it, so a
// line can break after the dash but not before it.
TEST(FrenchTexts, SelectsAndJoiners) {
    const auto &l = fr();
    expectAll({
        {"case", l.gitDevPrState(QStringLiteral("merged")), utf8(u8"Fusionnée")},
        {"after the dot", l.gitDevPrState(QStringLiteral("PrState.closed")), utf8(u8"Fermée")},
        {"no case", l.gitDevPrState(QStringLiteral("")), utf8(u8"Inconnu")},
        {"nested", l.projectDesignerCellSemantics(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("?")),
         utf8(u8"De A à B : autorisé")},
        {"planningJoined", l.planningJoined(QStringLiteral("a"), QStringLiteral("b")), utf8(u8"a · b")},
        {"formatRangeCompact", l.formatRangeCompact(QStringLiteral("lun."), QStringLiteral("ven.")),
         utf8(u8"lun.–ven.")},
        {"formatRange", l.formatRange(QStringLiteral("1"), QStringLiteral("2")), utf8(u8"1\u00a0– 2")},
        {"product", l.desktopTrayQuit(), utf8(u8"Quitter Vantery")},
    });
}

}  // namespace
}  // namespace vantery
