/*
 * Checks rank making against fixed examples, random pairs and very long bounds. The outcome helper
 * turns either a rank or an exception into text, so results and errors can share one table. The
 * random and series tests check order and length instead of exact ranks, so they hold for any way
 * of choosing a rank within the bounds.
 */
#include <gtest/gtest.h>

#include <random>

#include "vantery/core/models/work/work_rank.h"

namespace vantery::work {
namespace {

// A null pointer stands for an absent bound, while "" stays an empty text; the table holds both
// because rankBetween treats them alike.
std::optional<QString> opt(const char *s) { return s ? std::optional<QString>(QString::fromLatin1(s)) : std::nullopt; }

QString outcome(const char *a, const char *b) {
    try {
        return rankBetween(opt(a), opt(b));
    } catch (const RankException &e) {
        return e.toString();
    }
}

TEST(Ranks, ReproduceTheWorkedValues) {
    struct Case {
        const char *a;
        const char *b;
        const char *expected;
    };
    // The rows cover both paths. "x" is too short for its head and "abc0" ends in a zero fraction
    // digit, so those go by fractions: "a0" and "abc0" share the a, then 0 and 37 give 19, which
    // is J.
    const Case cases[] = {
        {nullptr, nullptr, "a0"},
        {"a0", nullptr, "a1"},
        {nullptr, "a0", "Zz"},
        {nullptr, "Zz", "Zy"},
        {"Zz", nullptr, "a0"},
        {"az", nullptr, "b00"},
        {"a0", "a1", "a0V"},
        {"a0", "a0V", "a0G"},
        {"a0V", "a1", "a0l"},
        {"a0", "b00", "a1"},
        {nullptr, "a0G", "a0"},
        {"x", "y", "xV"},
        {"a0", "abc0", "aJ"},
        {"b", "b0", "RankException: no rank between b and b0"},
        {nullptr, "0", "RankException: no rank before 0"},
        {"a0", "a0", "RankException: a0 is not before a0"},
        {nullptr, "Z0", "Yzz"},
        {"a0", "a-1", "RankException: not a rank: a-1"},
        {"", "", "a0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(outcome(c.a, c.b), c.expected) << (c.a ? c.a : "-") << " .. " << (c.b ? c.b : "-");
    }
    EXPECT_EQ(ranksBetween(std::nullopt, std::nullopt, 3), QStringList({"a0", "a1", "a2"}));
    EXPECT_EQ(ranksBetween(std::nullopt, opt("a0"), 3), QStringList({"Zx", "Zy", "Zz"}));
    EXPECT_EQ(ranksBetween(opt("a0"), opt("a1"), 3), QStringList({"a0G", "a0V", "a0l"}));
    // The middle a0V is made first, then a0G and a0l in the halves. The remaining two fall below
    // those: 0 and 16 give 8, while 31 and 47 give 39, which is d.
    EXPECT_EQ(ranksBetween(opt("a0"), opt("a1"), 5), QStringList({"a08", "a0G", "a0V", "a0d", "a0l"}));
    EXPECT_THROW(ranksBetween(std::nullopt, std::nullopt, -1), RankException);
}

TEST(Ranks, EveryValidPairGivesARankBetweenOrOneKnownMessage) {
    const QString alphabet = QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const QStringList prefixes{"no rank between ", "no rank before ", "rank longer than 64 characters",
                               "no rank before the smallest", "no rank after the largest"};
    // The fixed seed gives the same pairs on each run, so a failure can be repeated.
    std::mt19937 rng(57);
    const auto randomRank = [&]() {
        QString s;
        const int n = 1 + static_cast<int>(rng() % 8);
        // Mostly near the canonical shape, so both paths are taken.
        if (rng() % 2) {
            s += QLatin1Char(rng() % 2 ? 'a' : 'Z');
        }
        while (s.size() < n) {
            s += alphabet.at(static_cast<int>(rng() % 62));
        }
        return s;
    };
    int made = 0;
    for (int i = 0; i < 20000; ++i) {
        QString a = randomRank();
        QString b = randomRank();
        // Equal bounds, or bounds in the wrong order, would raise the "is not before" message,
        // which is not among the accepted prefixes; hence the skip here and the swap below.
        if (a == b) {
            continue;
        }
        if (b < a) {
            std::swap(a, b);
        }
        try {
            const QString r = rankBetween(a, b);
            ++made;
            EXPECT_TRUE(a < r && r < b) << a.toStdString() << " < " << r.toStdString() << " < " << b.toStdString();
            EXPECT_LE(r.size(), 64);
        } catch (const RankException &e) {
            EXPECT_TRUE(std::any_of(prefixes.begin(), prefixes.end(),
                                    [&e](const QString &p) { return e.message.startsWith(p); }))
                << e.message.toStdString();
        }
    }
    // Without this the test could pass even if nearly every pair ended in an accepted error.
    EXPECT_GT(made, 10000);
}

TEST(Ranks, ManyRanksAscendInsideTheirBounds) {
    // The pairs take each route through ranksBetween: two bounds, one on either side, none, and
    // two with different integer parts.
    for (const auto &[a, b] : std::vector<std::pair<const char *, const char *>>{
             {"a0", "a1"}, {nullptr, "a0"}, {"a5", nullptr}, {nullptr, nullptr}, {"Zz", "a0V"}}) {
        const QStringList ranks = ranksBetween(opt(a), opt(b), 200);
        // An assertion that ends the test here, so the loop does not run over a list of the wrong
        // length.
        ASSERT_EQ(ranks.size(), 200);
        for (qsizetype i = 0; i < ranks.size(); ++i) {
            if (i > 0) {
                EXPECT_LT(ranks[i - 1], ranks[i]);
            }
            if (a) {
                EXPECT_LT(QString::fromLatin1(a), ranks[i]);
            }
            if (b) {
                EXPECT_LT(ranks[i], QString::fromLatin1(b));
            }
        }
    }
}

TEST(Ranks, RepeatedInsertsStopAtTheLengthLimit) {
    QString hi = QStringLiteral("a1");
    QString message;
    // Each insert goes directly after a0, the costliest place. Six inserts use up one digit (V, G,
    // 8, 4, 2, 1), so the 62 fraction digits last for 372 inserts, well within the 1000 rounds.
    for (int i = 0; i < 1000 && message.isEmpty(); ++i) {
        try {
            hi = rankBetween(QStringLiteral("a0"), hi);
        } catch (const RankException &e) {
            message = e.message;
        }
    }
    EXPECT_EQ(message, "rank longer than 64 characters");
    // A throwing call assigns nothing, so hi still holds the last rank that fitted.
    EXPECT_LE(hi.size(), 64);
}

TEST(Ranks, HugeBoundsAnswerAnErrorWithoutExhaustingTheStack) {
    // The bounds differ only in their last digit, so an answer would need the whole shared prefix.
    // This pair is canonical; the pair starting with 0 below takes the fraction path to the same
    // limit.
    const QString huge = QStringLiteral("a0") + QString(100000, QLatin1Char('V')) + QStringLiteral("1");
    const QString huger = QStringLiteral("a0") + QString(100000, QLatin1Char('V')) + QStringLiteral("3");
    EXPECT_EQ(outcome(huge.toLatin1().constData(), huger.toLatin1().constData()),
              "RankException: rank longer than 64 characters");
    const QString flat = QStringLiteral("0") + QString(100000, QLatin1Char('5'));
    const QString flatter = flat + QStringLiteral("7");
    EXPECT_EQ(outcome(flat.toLatin1().constData(), flatter.toLatin1().constData()),
              "RankException: rank longer than 64 characters");
    // A huge bound still works where the answer is short.
    EXPECT_EQ(outcome(huge.toLatin1().constData(), nullptr), "a1");
    EXPECT_EQ(outcome(nullptr, huge.toLatin1().constData()), "a0");
}

TEST(Ranks, CanonicalShape) {
    EXPECT_TRUE(isCanonicalRank("a0"));
    EXPECT_TRUE(isCanonicalRank("Zz"));
    EXPECT_TRUE(isCanonicalRank("a0V"));
    EXPECT_FALSE(isCanonicalRank("a0V0"));
    // The head b calls for three characters, so "b0" is cut short.
    EXPECT_FALSE(isCanonicalRank("b0"));
    EXPECT_FALSE(isCanonicalRank("0a"));
    EXPECT_FALSE(isCanonicalRank(QStringLiteral("A") + QString(26, QLatin1Char('0'))));
    EXPECT_TRUE(isCanonicalRank(QStringLiteral("A") + QString(26, QLatin1Char('0')) + QStringLiteral("1")));
}

}  // namespace
}  // namespace vantery::work
