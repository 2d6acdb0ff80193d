// The pseudo-locale tables as the app reads them: lookup, branch choice, arguments and
// fixed values at run time. Every quoted text is compared by the generator's own test.
#include <gtest/gtest.h>

#include "vantery/core/l10n/locale.h"
#include "vantery/l10n/app_localizations_lookup.h"

namespace vantery {
namespace {

AppLocalizations table(const char *tag) { return lookupAppLocalizations(Locale::fromTag(QString::fromLatin1(tag))); }

const QString kMarker = QString(QChar(0xE000));

TEST(PseudoLocales, LookupGivesEachPseudoLocaleItsOwnTable) {
    EXPECT_EQ(table("ar-XB").localeName(), QStringLiteral("ar_XB"));
    EXPECT_EQ(table("ar").localeName(), QStringLiteral("ar"));
    EXPECT_EQ(table("en-XA").localeName(), QStringLiteral("en_XA"));
    // Texts come from the rule, not from English.
    EXPECT_EQ(table("en-XA").workImportBack(), QStringLiteral("[Ɓåçķ o]"));
    EXPECT_EQ(table("ar-EG").workImportBack(), QStringLiteral("kcaB"));
}

TEST(PseudoLocales, ArXbAnswersWithTheArTexts) {
    const AppLocalizations ar = table("ar");
    const AppLocalizations arXb = table("ar-XB");
    EXPECT_EQ(arXb.workImportCheckAdds(), ar.workImportCheckAdds());
    for (qint64 n : {0, 1, 2, 1234567}) {
        EXPECT_EQ(arXb.workImportCheckReady(n), ar.workImportCheckReady(n)) << n;
    }
    EXPECT_EQ(arXb.workImportPreset(QStringLiteral("asana")), ar.workImportPreset(QStringLiteral("asana")));
}

TEST(PseudoLocales, PluralBranchAndPadPerCount) {
    const AppLocalizations xa = table("en-XA");
    const AppLocalizations ar = table("ar-XB");
    const struct {
        qint64 count;
        const char16_t *enXa;
        const char16_t *ar;
    } cases[] = {
        // "=0" is shown but the pad still comes from the "other" branch.
        {0, u"[Ñö ŕöŵ çåñ ƀé îɱþöŕţéð. one two thr]", u".detropmi eb nac wor oN"},
        {1, u"[1 ŕöŵ îš ŕéåðý ţö îɱþöŕţ. one two thr]", u"1.tropmi ot ydaer si wor "},
        // Arabic's two, few and many categories have no branch of their own.
        {2, u"[2 ŕöŵš åŕé ŕéåðý ţö îɱþöŕţ. one two thr]", u"2.tropmi ot ydaer era swor "},
        {5, u"[5 ŕöŵš åŕé ŕéåðý ţö îɱþöŕţ. one two thr]", u"5.tropmi ot ydaer era swor "},
        {11, u"[11 ŕöŵš åŕé ŕéåðý ţö îɱþöŕţ. one two thr]", u"11.tropmi ot ydaer era swor "},
        // Western digits and separators in ar too; its minus sign keeps a left-to-right mark.
        {1234, u"[1,234 ŕöŵš åŕé ŕéåðý ţö îɱþöŕţ. one two thr]", u"1,234.tropmi ot ydaer era swor "},
        {-5, u"[-5 ŕöŵš åŕé ŕéåðý ţö îɱþöŕţ. one two thr]", u"\u200e-5.tropmi ot ydaer era swor "},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(xa.workImportCheckReady(c.count), QString::fromUtf16(c.enXa)) << c.count;
        EXPECT_EQ(ar.workImportCheckReady(c.count), QString::fromUtf16(c.ar)) << c.count;
    }
    // Without "=0", zero takes "other"; a real count that is not whole takes "other" too.
    EXPECT_EQ(xa.pollsVoteCount(0), QStringLiteral("[Ñö ṽöţéš ýéţ one]"));
    EXPECT_EQ(xa.workImportFileRows(0), QStringLiteral("[0 ŕöŵš one]"));
    EXPECT_EQ(xa.workBacklogVelocityItems(1.0), QStringLiteral("[Åṽéŕåĝé ṽéļöçîţý: 1 îţéɱ one two thr]"));
    EXPECT_EQ(xa.workBacklogVelocityItems(1.5), QStringLiteral("[Åṽéŕåĝé ṽéļöçîţý: 1.5 îţéɱš one two thr]"));
    EXPECT_EQ(ar.workBacklogVelocityItems(1.5), QStringLiteral(" :yticolev egarevA1.5smeti "));
    // A count written as plain digits has no grouping.
    EXPECT_EQ(xa.workBacklogSelectedCount(1234), QStringLiteral("[1234 šéļéçţéð one t]"));
}

TEST(PseudoLocales, SelectCasesKeepTheirNamesAndThePadOfOther) {
    const AppLocalizations xa = table("en-XA");
    const AppLocalizations ar = table("ar-XB");
    const struct {
        const char *choice;
        const char16_t *enXa;
        const char16_t *ar;
    } cases[] = {
        {"jira", u"[Ĵîŕå one two thr]", u"ariJ"},
        {"ImportPreset.trello", u"[Ţŕéļļö one two thr]", u"ollerT"},  // the part after the last "."
        {"nothing-like-it", u"[Å šþŕéåðšĥééţ öŕ åñöţĥéŕ ţööļ one two thr]", u"loot rehtona ro teehsdaerps A"},
    };
    for (const auto &c : cases) {
        const QString choice = QString::fromLatin1(c.choice);
        EXPECT_EQ(xa.workImportPreset(choice), QString::fromUtf16(c.enXa)) << c.choice;
        EXPECT_EQ(ar.workImportPreset(choice), QString::fromUtf16(c.ar)) << c.choice;
    }
    // Text after the select sits between the chosen case and the pad.
    EXPECT_EQ(xa.workImportDateFormatName(QStringLiteral("iso"), QStringLiteral("2026-01-31")),
              QStringLiteral("[Ýéåŕ-ɱöñţĥ-ðåý (2026-01-31) one]"));
    EXPECT_EQ(ar.workImportDateFormatName(QStringLiteral("iso"), QStringLiteral("2026-01-31")),
              QStringLiteral("yad-htnom-raeY( 2026-01-31)"));
    // An empty "other" case shows nothing and keeps the pad.
    EXPECT_EQ(xa.messagesTileSemantics(QStringLiteral("Ann"), QStringLiteral("hi"), QStringLiteral("plain")),
              QStringLiteral("[Ann, hi one]"));
}

TEST(PseudoLocales, ArgumentsAreInsertedUnaltered) {
    const AppLocalizations xa = table("en-XA");
    const AppLocalizations ar = table("ar-XB");
    // Letters, brackets and right-to-left text in an argument pass through as they are.
    const QString arg = QStringLiteral("Bug [x] (abc) ") + QString::fromUtf16(u"שלום");
    EXPECT_EQ(xa.workImportCreatedLabels(arg), QStringLiteral("[Ļåƀéļš: ") + arg + QStringLiteral(" one]"));
    EXPECT_EQ(ar.workImportCreatedLabels(arg), QStringLiteral(" :slebaL") + arg);
    // Folding a list nests one wrap per step.
    const auto joined =
        xa.planningJoined(xa.planningJoined(QStringLiteral("a"), QStringLiteral("b")), QStringLiteral("c"));
    EXPECT_EQ(joined, QStringLiteral("[[a · b one] · c one]"));
    EXPECT_EQ(ar.formatRangeCompact(QStringLiteral("1"), QStringLiteral("5")), QStringLiteral("1–5"));
}

TEST(PseudoLocales, FixedValuesAreKeptWhole) {
    const AppLocalizations en = table("en");
    const AppLocalizations xa = table("en-XA");
    const AppLocalizations ar = table("ar-XB");
    EXPECT_EQ(xa.messagesLinkLeaveTitle(), QStringLiteral("[Ýöû'ŕé ļéåṽîñĝ Vantery one two]"));
    EXPECT_EQ(ar.messagesLinkLeaveTitle(), QStringLiteral(" gnivael er'uoYVantery"));
    // The slot marker stays one character that the history line can split at.
    EXPECT_EQ(xa.gitHistoryMergedBy(QStringLiteral("Ann")),
              QStringLiteral("[ÞŔ ") + kMarker + QStringLiteral(" ɱéŕĝéð ƀý Ann one two]"));
    EXPECT_EQ(ar.gitHistoryMergedBy(QStringLiteral("Ann")),
              QStringLiteral(" RP") + kMarker + QStringLiteral(" yb degrem Ann"));
    // The support address is the configured one, neither accented nor reversed.
    const QString prefix = QStringLiteral("You've sent the most reports allowed today. Try again tomorrow, or email ");
    const QString english = en.feedbackErrorLimitPerson();
    ASSERT_TRUE(english.startsWith(prefix));
    const QString address = english.mid(prefix.size()).chopped(1);
    ASSERT_FALSE(address.isEmpty());
    EXPECT_TRUE(xa.feedbackErrorLimitPerson().contains(address + QStringLiteral(". one two three four five six sev]")))
        << xa.feedbackErrorLimitPerson().toStdString();
    EXPECT_TRUE(ar.feedbackErrorLimitPerson().endsWith(QStringLiteral("Y") + address + QStringLiteral(".")))
        << ar.feedbackErrorLimitPerson().toStdString();
}

}  // namespace
}  // namespace vantery
