// The Serbian tables at run time: Serbian plural categories and number format in both
// scripts, and the Latin table made from the Cyrillic one when the app is built.

#include <gtest/gtest.h>

#include <QtCore/QString>

#include "vantery/core/l10n/locale.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/app_localizations_lookup.h"

namespace vantery {
namespace {

// A u8 literal is UTF-8 whatever the compiler's own character set, so the Cyrillic texts here
// decode the same on each platform.
QString utf8(const char8_t *text) { return QString::fromUtf8(text); }

// Built on the first call and kept until the program ends, so the tests can share the reference.
// The table is named directly, without the lookup, so a fault in choosing a table can't show up as
// a wrong text.
const AppLocalizations &sr() {
    static const AppLocalizations table(QStringLiteral("sr"));
    return table;
}

const AppLocalizations &srLatn() {
    static const AppLocalizations table(QStringLiteral("sr_Latn"));
    return table;
}

// "One" is for counts ending in 1 but not 11, "few" for those ending in 2 to 4 but not 12 to 14,
// and the rest take "other". So 21 reads like 1, and 111 ends in 11 and takes "other". 1234 ends
// in 34, which makes it "few", and its thousands are grouped with a full stop.
TEST(SerbianTexts, CountsChooseOneFewOrOtherByTheSerbianRule) {
    const struct {
        qint64 count;
        const char8_t *cyrillic;
        const char8_t *latin;
    } cases[] = {
        {0, u8"0 измена није послато.", u8"0 izmena nije poslato."},
        {1, u8"1 измена није послата.", u8"1 izmena nije poslata."},
        {2, u8"2 измене нису послате.", u8"2 izmene nisu poslate."},
        {4, u8"4 измене нису послате.", u8"4 izmene nisu poslate."},
        {5, u8"5 измена није послато.", u8"5 izmena nije poslato."},
        {11, u8"11 измена није послато.", u8"11 izmena nije poslato."},
        {12, u8"12 измена није послато.", u8"12 izmena nije poslato."},
        {14, u8"14 измена није послато.", u8"14 izmena nije poslato."},
        {21, u8"21 измена није послата.", u8"21 izmena nije poslata."},
        {22, u8"22 измене нису послате.", u8"22 izmene nisu poslate."},
        {25, u8"25 измена није послато.", u8"25 izmena nije poslato."},
        {101, u8"101 измена није послата.", u8"101 izmena nije poslata."},
        {111, u8"111 измена није послато.", u8"111 izmena nije poslato."},
        {1234, u8"1.234 измене нису послате.", u8"1.234 izmene nisu poslate."},
    };
    for (const auto &c : cases) {
        // Both scripts are checked with the same count in one pass, so a plural branch that went
        // missing in one of them shows up beside the other.
        EXPECT_EQ(sr().localDataNotSentCount(c.count), utf8(c.cyrillic)) << c.count;
        EXPECT_EQ(srLatn().localDataNotSentCount(c.count), utf8(c.latin)) << c.count;
    }
}

// Each message has its own branches, so the same count may read differently. At 0 the submit
// button drops the number and says just "Додај", while the result message keeps it: "Додато је 0
// особа." With 21 the verb, too, goes back to the singular.
TEST(SerbianTexts, CountedNounsAgreeWithTheirCount) {
    const auto &l = sr();
    const struct {
        // Holds the finished text, since the calls differ in method and arguments and can't be
        // made from a shared loop.
        QString got;
        const char8_t *want;
    } cases[] = {
        {l.conversationsAddPeopleSubmit(0), u8"Додај"},
        {l.conversationsAddPeopleSubmit(1), u8"Додај 1 особу"},
        {l.conversationsAddPeopleSubmit(4), u8"Додај 4 особе"},
        {l.conversationsAddPeopleSubmit(12), u8"Додај 12 особа"},
        {l.conversationsAddPeopleSubmit(101), u8"Додај 101 особу"},
        {l.conversationsAddPeopleAdded(0), u8"Додато је 0 особа."},
        {l.conversationsAddPeopleAdded(21), u8"Додата је 21 особа."},
        {l.conversationsAddPeopleAdded(22), u8"Додате су 22 особе."},
        {l.messagesCodeShowAll(2), u8"Прикажи 2 реда"},
        {l.messagesCodeShowAll(11), u8"Прикажи 11 редова"},
        {l.agentAccessExpiresInDays(0), u8"Истиче данас"},
        {l.agentAccessExpiresInDays(21), u8"Истиче за 21 дан"},
        {l.agentsRowSessionsRunning(3), u8"3 покренуте сесије"},
        {l.agentsRowSessionsRunning(12), u8"12 покренутих сесија"},
        {l.agentAccessLimitsProjects(0), u8"0 пројеката"},
        {l.agentsApprovalMoreFields(14), u8"Још 14 поља није приказано"},
        {l.agentsApprovalFieldCut(1234), u8"1.234 знака нису приказана"},
        {l.agentsQuestionsProgress(1, 3), u8"Питање 1 од 3"},
        {l.agentsSubscriptionsButtonCount(2), u8"Претплате (2)"},
        // Fixed limits always read with their own value.
        {l.agentsCapabilitiesTooLong(32), u8"Највише 32 знака."},
        {l.signupErrorName(100), u8"Унесите своје име, највише 100 знакова."},
        {l.conversationsErrorDmTooMany(16), u8"Директна порука може имати највише 16 особа, укључујући вас."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.got, utf8(c.want));
    }
}

// With a fraction, the digits after the comma choose the category and the whole part is ignored:
// 1,5 takes "other" because of its 5, though 1 alone would be "one". Likewise 1234 alone is "few",
// but 1.234,5 is "other". Without a fraction the whole number decides, so 21.0 reads as 21.
TEST(SerbianTexts, RealCountsUseTheirFractionDigits) {
    const struct {
        double value;
        const char8_t *text;
    } cases[] = {
        {1.5, u8"Просечна брзина: 1,5 ставки"},  // other
        {2.3, u8"Просечна брзина: 2,3 ставке"},  // few: the fraction ends in 3
        {0.1, u8"Просечна брзина: 0,1 ставка"},  // one: the fraction ends in 1
        {2.0, u8"Просечна брзина: 2 ставке"},    // a whole real counts as 2
        {21.0, u8"Просечна брзина: 21 ставка"}, {1234.5, u8"Просечна брзина: 1.234,5 ставки"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(sr().workBacklogVelocityItems(c.value), utf8(c.text)) << c.value;
    }
}

// Without its own branch 0 would fall to "other" and read like the 5 below, with a number in
// front. The Latin table must keep that branch as well.
TEST(SerbianTexts, ZeroBranchStatesTheCaseInWords) {
    EXPECT_EQ(sr().projectDesignerArchiveItems(0), utf8(u8"На овом уређају нема ставки у овом статусу."));
    EXPECT_EQ(sr().projectDesignerArchiveItems(5), utf8(u8"5 ставки је у овом статусу."));
    EXPECT_EQ(srLatn().projectDesignerArchiveItems(0), utf8(u8"Na ovom uređaju nema stavki u ovom statusu."));
}

TEST(SerbianTexts, SelectsFallBackToOtherAndReadTheCaseAfterTheLastFullStop) {
    // The bare name and the one with a prefix must give the same text: "Issue.statusName" is cut
    // after its full stop to "statusName" before the case is chosen.
    EXPECT_EQ(sr().projectDesignerIssue(QStringLiteral("statusName")), utf8(u8"Дајте назив сваком новом статусу."));
    EXPECT_EQ(sr().projectDesignerIssue(QStringLiteral("Issue.statusName")),
              utf8(u8"Дајте назив сваком новом статусу."));
    // An empty choice is no error; it takes "other", as does the unknown "nothing" in the next
    // check.
    EXPECT_EQ(sr().projectDesignerIssue(QString()), utf8(u8"Овај ток рада не може да се сачува."));
    EXPECT_EQ(srLatn().projectDesignerIssue(QStringLiteral("nothing")), utf8(u8"Ovaj tok rada ne može da se sačuva."));
}

// Only the table's own words change script. An argument is put in as it is, or a person's name
// would be shown in a spelling they did not give.
TEST(SerbianTexts, LatinTableTransliteratesLiteralsButNeverInsertedValues) {
    // The words around the name are Latin and the name stays Cyrillic. Transliterating the
    // finished sentence instead of the literals would turn it into "Milan Ljubić".
    EXPECT_EQ(srLatn().authNewPasswordTitle(utf8(u8"Милан Љубић")), utf8(u8"Nova lozinka za Милан Љубић"));
    EXPECT_EQ(sr().authNewPasswordTitle(QStringLiteral("ana@example.com")), utf8(u8"Нова лозинка за ana@example.com"));
    // The separators are not letters, so the middle dot here and the en dash in the range below
    // are the same in both scripts.
    EXPECT_EQ(srLatn().planningJoined(QStringLiteral("A"), QStringLiteral("B")), utf8(u8"A · B"));
    EXPECT_EQ(srLatn().formatRangeCompact(QStringLiteral("A"), QStringLiteral("B")), utf8(u8"A–B"));
    // Љ, Њ and Џ become two letters; quotes, ellipsis and Latin names pass through.
    EXPECT_EQ(srLatn().projectTemplateSoftwareKanbanName(), utf8(u8"Softver · Kanban"));
    EXPECT_EQ(srLatn().localDataNotSentHint(), utf8(u8"Ponovite ili odbacite tamo gde piše „Nije poslato“."));
    EXPECT_EQ(srLatn().localDataConnecting(), utf8(u8"Povezivanje…"));
    // A capital Љ at the start of a word becomes "Lj" with a small j, not "LJ".
    EXPECT_EQ(srLatn().projectSettingsPeople(), utf8(u8"Ljudi"));
    EXPECT_EQ(srLatn().settingsNotificationsTitle(), utf8(u8"Obaveštenja"));
    // The small џ gives "dž", two letters for one, so a Latin text can be longer than its Cyrillic
    // source.
    EXPECT_EQ(srLatn().messagesComposerEmoji(), utf8(u8"Emodži"));
}

// The script in the tag decides and the region does not matter. Tags are written with a hyphen,
// table names with an underscore: "sr-Latn-RS" finds "sr_Latn". Cyrillic is the default script, so
// "sr-Cyrl-RS" and plain "sr" share the table named "sr".
TEST(SerbianTexts, LookupPicksTheScriptTableAndItsLocaleName) {
    EXPECT_EQ(lookupAppLocalizations(Locale::fromTag(QStringLiteral("sr-Latn-RS"))).localeName(),
              QLatin1String("sr_Latn"));
    EXPECT_EQ(lookupAppLocalizations(Locale::fromTag(QStringLiteral("sr-Cyrl-RS"))).localeName(), QLatin1String("sr"));
    // The retired code "sh" always meant the Latin script.
    EXPECT_EQ(lookupAppLocalizations(Locale::fromTag(QStringLiteral("sh"))).localeName(), QLatin1String("sr_Latn"));
    EXPECT_EQ(lookupAppLocalizations(Locale::fromTag(QStringLiteral("sh-RS"))).localeName(), QLatin1String("sr_Latn"));
    // A real text is compared as well as the name, as a table could report the right name and
    // still hold the other script.
    EXPECT_EQ(lookupAppLocalizations(Locale::fromTag(QStringLiteral("sr-Latn"))).commonCancel(), utf8(u8"Otkaži"));
    EXPECT_EQ(lookupAppLocalizations(Locale::fromTag(QStringLiteral("sr"))).commonCancel(), utf8(u8"Откажи"));
}

}  // namespace
}  // namespace vantery
