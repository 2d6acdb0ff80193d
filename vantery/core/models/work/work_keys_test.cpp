/*
 * Pins down the key grammar, the key suggestions and the reading of stored references by comparing
 * exact results. Found keys are flattened to text together with their offsets, so one comparison
 * covers value, order and position. The tables pair accepted input with near misses, and a failing
 * row prints its input.
 */
#include <gtest/gtest.h>

#include "vantery/core/models/work/work_keys.h"

namespace vantery::work {
namespace {

// Writes each match as "KEY@start-end", with the end exclusive: "ENG-12@4-10" covers six
// characters from offset 4.
QStringList keysIn(const QString &text) {
    QStringList out;
    for (const WorkKeyMatch &m : findWorkKeys(text)) {
        out.push_back(m.ref.toString() + QLatin1Char('@') + QString::number(m.start) + QLatin1Char('-') +
                      QString::number(m.end));
    }
    return out;
}

TEST(WorkKeys, FoundInTextOnlyAtTokenEdges) {
    EXPECT_EQ(keysIn("see ENG-12 and ENG-7."), QStringList({"ENG-12@4-10", "ENG-7@15-20"}));
    EXPECT_EQ(keysIn("(OPS2-3), done"), QStringList({"OPS2-3@1-7"}));
    // Near misses, each breaking one rule: a forbidden neighbour on either side, a leading zero,
    // lower case, a prefix of seven letters or a number of ten digits.
    for (const char *text : {"v.ENG-2", "/ENG-2", "xENG-2", "ENG-2-3", "ENG-012", "eng-12", "ABCDEFG-1",
                             "ENG-1234567890", "_ENG-2", "ENG-2_"}) {
        EXPECT_TRUE(keysIn(text).isEmpty()) << text;
    }
}

TEST(WorkKeys, ParseTypedKeys) {
    EXPECT_EQ(parseWorkKey("  eng-7 "), (WorkKeyRef{"ENG", 7}));
    EXPECT_FALSE(parseWorkKey("ENG-0"));
    EXPECT_FALSE(parseWorkKey("ENG-1234567890"));
    // Nine digits is the longest number accepted; the ten digits above are refused.
    EXPECT_EQ(parseWorkKey("ENG-999999999"), (WorkKeyRef{"ENG", 999999999}));
    // Only ASCII letters fold: "ı" and "ſ" upper-case to I and S under Unicode rules.
    for (const char *text : {"\u0131nit-1", "\u017fec-2", "ENG\uFF0D3", "\uFF25NG-3"}) {
        EXPECT_FALSE(parseWorkKey(QString::fromUtf8(text))) << text;
    }
    EXPECT_EQ(formatWorkKey("ENG", 4), QStringLiteral("ENG-4"));
    EXPECT_FALSE(formatWorkKey("ENG", std::nullopt));
    // The end of the text is its end: a final line break is no part of a key.
    EXPECT_TRUE(isValidProjectKey("ENG"));
    for (const char *key : {"ENG\n", "ENG\r\n", "\nENG"}) {
        EXPECT_FALSE(isValidProjectKey(key)) << key;
    }
    EXPECT_TRUE(keyCollidesWithCommonToken("HTTP"));
    EXPECT_FALSE(keyCollidesWithCommonToken("http"));
}

TEST(WorkKeys, SuggestProjectKeys) {
    struct Case {
        QString name;
        QSet<QString> taken;
        const char *expected;
    };
    // The first rows cover how the base is derived, the last ones what happens when it is taken.
    // "Équipe Café" loses its accents before the cut, and "!!! 42" leaves no word that starts with
    // a letter, so the default key is used.
    const QList<Case> cases{
        {"Mobile App", {}, "MOB"},
        {"Core", {}, "CORE"},
        {"Marketing", {}, "MAR"},
        {"Customer Success Team", {}, "CST"},
        {"2024 Roadmap", {}, "ROA"},
        {"Q3 Plans", {}, "Q3P"},
        {"AI", {}, "AI"},
        {"X", {}, "XX"},
        {QString::fromUtf8("Équipe Café"), {}, "EQU"},
        {"Team 2 Alpha", {}, "T2A"},
        {"one two three four five six seven eight", {}, "OTTFFS"},
        {"", {}, "PRJ"},
        {"!!! 42", {}, "PRJ"},
        {"Mobile App", {"MOB"}, "MOB2"},
        {"Mobile App", {"MOB", "MOB2"}, "MOB3"},
        {"Core", {"CORE"}, "CORE2"},
        {"AI", {"AI"}, "AI2"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(suggestProjectKey(c.name, c.taken), c.expected) << c.name.toStdString();
    }
}

TEST(WorkRefs, ListKeepsValidEntriesAndWritesInitiativesWithoutId) {
    // Of the five entries two survive: the item with a text id and the initiative without one. The
    // others lack a number, carry a numeric id, or are an item without an id.
    const auto refs = WorkRef::listFrom(Json(R"([{"k":"ENG","n":4,"id":"i4"},{"k":"ENG","id":"i5"},
                                              {"k":"INI","n":2,"t":"initiative"},{"k":"ENG","n":6,"id":7},
                                              {"k":"ENG","n":8}])"));
    ASSERT_TRUE(refs);
    ASSERT_EQ(refs->size(), 2);
    EXPECT_EQ(refs->at(0).target(), "i4");
    EXPECT_EQ(refs->at(1).target(), "initiative:2");
    EXPECT_EQ(refs->at(1).toJson().dump(), R"({"k":"INI","n":2,"t":"initiative"})");
    // Without an id an item falls back to its key text.
    EXPECT_EQ((WorkRef{"ENG", 9, std::nullopt, WorkRefKind::item}.target()), "ENG-9");
    // Plain text that is no list gives absent, while a list that breaks off is an error and
    // throws.
    EXPECT_FALSE(WorkRef::listFrom(Json("not a list")));
    EXPECT_THROW(WorkRef::listFrom(Json("[broken")), WorkFormatException);
}

}  // namespace
}  // namespace vantery::work
