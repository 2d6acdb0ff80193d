/*
 * Pins down how typed text becomes search terms, how matches are marked and cut into excerpts, and
 * which inputs count as work keys or numbers. The helpers build long numbered texts and the
 * excerpts expected from them, so a window that is off by one word shows up as a wrong number.
 */
#include "vantery/core/search/search_query.h"

#include <gtest/gtest.h>

#include "vantery/core/search/folding.h"
#include "vantery/core/search/stop_words.h"
#include "vantery/core/search/work_search.h"

namespace vantery::search {
namespace {

// Folding can lengthen a word, as "đ" becomes "dj". foldForSearch lowers the case but keeps
// accents. Stop words are compared exactly as spelled.
TEST(NormalizeForSearch, StripsAccentsOfLatinLetters) {
    EXPECT_EQ(normalizeForSearch(QStringLiteral("ÉCOLE")), "ecole");
    EXPECT_EQ(normalizeForSearch(QStringLiteral("Čačak Ñandú")), "cacak nandu");
    EXPECT_EQ(normalizeForSearch(QStringLiteral("Đorđe")), "djordje");
    EXPECT_EQ(normalizeForSearch(QString()), "");
    EXPECT_EQ(foldForSearch(QStringLiteral("Čačak")), "čačak");
    EXPECT_TRUE(isSearchStopWord(QStringLiteral("the")));
    EXPECT_TRUE(isSearchStopWord(QStringLiteral("estuviéramos")));
    EXPECT_FALSE(isSearchStopWord(QStringLiteral("estuvieramos")));
    EXPECT_FALSE(isSearchStopWord(QStringLiteral("report")));
}

QStringList termsOf(const char *text) { return SearchQuery::parse(QString::fromUtf8(text)).terms(); }

TEST(SearchQuery, TermsMatchesAndTheMatchExpression) {
    EXPECT_TRUE(termsOf("the and of").isEmpty());
    EXPECT_TRUE(termsOf(" ,.;- ").isEmpty());
    EXPECT_EQ(termsOf("the report"), QStringList({"report"}));
    EXPECT_EQ(termsOf("Ñandú, São-Paulo"), QStringList({"nandu", "sao", "paulo"}));
    // Of the first 8 words, the first 4 that are no stop words; a ninth is never looked at.
    EXPECT_EQ(termsOf("the a an alpha of beta gamma to nine"), QStringList({"alpha", "beta", "gamma"}));
    EXPECT_EQ(termsOf("one two three four five"), QStringList({"one", "two", "three", "four"}));
    EXPECT_EQ(SearchQuery::parse(QStringLiteral("plan q3")).ftsMatch(), "\"plan\"* \"q3\"*");
    const SearchQuery plan = SearchQuery::parse(QStringLiteral("plan"));
    EXPECT_TRUE(plan.matchesWord(QStringLiteral("Planning")));
    EXPECT_TRUE(plan.matchesWord(QStringLiteral("e-PLAN")));
    EXPECT_FALSE(plan.matchesWord(QStringLiteral("replan")));
    // The brackets and comma survive, and "replan" stays unmarked because a term matches only at
    // the start of a piece.
    EXPECT_EQ(plan.highlight(QStringLiteral("(Plan, replan)")), QStringLiteral("(\uE000Plan\uE001, replan)"));
    EXPECT_EQ(plan.highlight(QStringLiteral("...")), "...");
}

// The excerpt expected for words `from` to `to`, both included, with the word at `marked` replaced
// by a marked "plan".
QString words(int from, int to, int marked) {
    QStringList out;
    for (int i = from; i <= to; ++i) {
        const QString w = i == marked ? QStringLiteral("plan") : QStringLiteral("w%1").arg(i);
        out << (i == marked ? QString(kMatchStart) + w + kMatchEnd : w);
    }
    return out.join(QLatin1Char(' '));
}

TEST(SearchQuery, SnippetsAreWindowsAroundMatches) {
    const SearchQuery plan = SearchQuery::parse(QStringLiteral("plan"));
    // A thousand words, "w0" to "w999", with "plan" in place of the one at `at`.
    const auto textWithMatchAt = [](int at) {
        QStringList out;
        for (int i = 0; i < 1000; ++i) {
            out << (i == at ? QStringLiteral("plan") : QStringLiteral("w%1").arg(i));
        }
        return out.join(QLatin1Char(' '));
    };
    EXPECT_EQ(plan.snippet(textWithMatchAt(500)), words(492, 515, 500));
    // A window from 8 words before the match would run to 1011, past the end, so it is moved back
    // to the last 24 words.
    EXPECT_EQ(plan.snippet(textWithMatchAt(995)), words(976, 999, 995));
    EXPECT_EQ(plan.snippet(QStringLiteral("a b c d e f g h i j")), "a b c d e f g h");
    const QString shortText = QStringLiteral("-- plan --");
    // Within the limit the dashes stay; a window would begin and end at a word and lose them.
    EXPECT_EQ(plan.snippet(shortText, 300), QStringLiteral("-- \uE000plan\uE001 --"));
    QStringList two;
    for (int i = 0; i < 200; ++i) {
        // The windows cover words 2 to 25 and 92 to 115. The match at 190 would need a third
        // window, so two marks are expected.
        two << (i == 10 || i == 100 || i == 190 ? QStringLiteral("plan") : QStringLiteral("w%1").arg(i));
    }
    const QString both = plan.snippet(two.join(QLatin1Char(' ')));
    EXPECT_EQ(both.count(kMatchStart), 2);
    EXPECT_TRUE(both.contains(QStringLiteral(" \u2026 ")));
}

TEST(WorkSearchQueries, KeysAndNumbers) {
    // Outer spaces and the leading # are dropped, and the letters come back in upper case.
    EXPECT_EQ(parseWorkKeyQuery(QStringLiteral(" #abc-12 ")), (std::pair<QString, qint64>(QStringLiteral("ABC"), 12)));
    EXPECT_EQ(parseWorkKeyQuery(QStringLiteral("ENG-999999999"))->second, 999999999);
    // Refused in turn: a single letter, a number with a leading zero, seven letters, text after
    // the number, and a leading digit.
    for (const char *no : {"A-12", "ABC-012", "ABCDEFG-1", "ABC-12 x", "1BC-2"}) {
        EXPECT_FALSE(parseWorkKeyQuery(QString::fromLatin1(no))) << no;
    }
    EXPECT_EQ(parseWorkNumberQuery(QStringLiteral("#42")), 42);
    EXPECT_FALSE(parseWorkNumberQuery(QStringLiteral("042")));
}

}  // namespace
}  // namespace vantery::search
