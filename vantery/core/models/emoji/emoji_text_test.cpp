/*
 * Pins the behaviour declared in emoji_text.h with tables of inputs and exact results. The rows
 * run from a reaction's single form, through counting, tokens and shortcodes in parsed messages,
 * to the built-in table, its search and the query at the caret. Emoji are spelled as code points
 * or escapes, so a missing selector or joiner shows in the source, while expected offsets count
 * UTF-16 units. Most loops stream the input or a label into the check, so a failure names its row.
 * Custom emoji come from small catalogs built inside each test.
 */
#include <gtest/gtest.h>

#include <QtCore/QSet>

#include "vantery/core/models/chat/message_text.h"
#include "vantery/core/models/emoji/custom_emoji.h"
#include "vantery/core/models/emoji/emoji_text.h"

namespace vantery {
namespace {

// The record carries no retirement date unless a test sets one, and lookups by active name below
// rely on that. The text is copied into the record, so the pointers need to live only for the
// call.
CustomEmoji custom(const char *id, const char *name) {
    CustomEmoji e;
    e.id = QString::fromLatin1(id);
    e.name = QString::fromLatin1(name);
    e.stillKey = QStringLiteral("k");
    return e;
}

// Rows are Markdown source, not plain text: a smiley in a quote or in bold gives 0 because the
// parsed document holds more than a bare paragraph of emoji.
int jumbo(const QString &text) { return jumboEmojiCount(parseMarkdown(text)); }

// Takes whole code points, since most emoji lie above U+FFFF and need two UTF-16 units: U+1F389
// gives a string of size 2, U+FE0F one of size 1.
QString cps(std::initializer_list<char32_t> points) { return QString::fromUcs4(points.begin(), qsizetype(points.size())); }

// A reaction is one emoji in its one form or a custom emoji's name: lookalikes become that form,
// everything else is refused. The service keeps only the form (isReactionEmoji), the app sends it.
TEST(ReactionForm, OneEmojiInItsOneFormOrRefused) {
    const QString tada = cps({0x1F389});
    const QString thumbs = cps({0x1F44D});
    const QString heart = cps({0x2764, 0xFE0F});
    // A black flag, five tag letters and the closing tag. The row with other tag letters has the
    // same structure but is refused, so being well formed is not enough for a flag.
    const QString england = cps({0x1F3F4, 0xE0067, 0xE0062, 0xE0065, 0xE006E, 0xE0067, 0xE007F});
    // One man and fifteen joined to him make 16 * 2 + 15 = 47 UTF-16 units. That is under
    // kLongestReactionEmoji, so the refusal cannot come from the length limit.
    QString chain = cps({0x1F468});
    for (int i = 0; i < 15; ++i) chain += cps({0x200D, 0x1F468});
    const struct {
        QString reaction;
        std::optional<QString> form;
        const char *what;
    } cases[] = {
        {tada, tada, "an emoji in its form"},
        {tada + cps({0xFE0F}), tada, "one selector more"},
        {tada + cps({0xFE0F, 0xFE0F, 0xFE0F, 0xFE0F, 0xFE0F}), tada, "five selectors more"},
        {cps({0x2764}), heart, "a heart without its selector"},
        {cps({0x2764, 0xFE0F, 0xFE0F}), heart, "a heart with two"},
        {thumbs + cps({0x1F3FD}), thumbs + cps({0x1F3FD}), "a hand with its tone"},
        {thumbs + cps({0xFE0F, 0x1F3FD}), thumbs + cps({0x1F3FD}), "a selector before the tone"},
        {thumbs + cps({0x1F3FB, 0x1F3FC, 0x1F3FD, 0x1F3FE, 0x1F3FF}), std::nullopt, "five tones"},
        {tada + cps({0x1F3FD}), std::nullopt, "a tone on what takes none"},
        {england, england, "a subdivision flag"},
        {cps({0x1F3F4, 0xE0076, 0xE0061, 0xE006E, 0xE0074, 0xE0065, 0xE0072, 0xE0079, 0xE0061, 0xE0064, 0xE006D, 0xE0069,
              0xE006E, 0xE007F}),
         std::nullopt, "a black flag with hidden tag letters"},
        {cps({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}), cps({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}), "a family"},
        {chain, std::nullopt, "a chain of sixteen"},
        {cps({U'1', 0x20E3}), cps({U'1', 0xFE0F, 0x20E3}), "a keycap without its selector"},
        {cps({U'#', 0xFE0F, 0x20E3}), cps({U'#', 0xFE0F, 0x20E3}), "a keycap"},
        {tada + cps({0x20E3}), std::nullopt, "an enclosing keycap on an emoji"},
        {cps({0x1F1EB, 0x1F1F7}), cps({0x1F1EB, 0x1F1F7}), "a flag"},
        {QStringLiteral(":party_parrot:"), QStringLiteral(":party_parrot:"), "a custom emoji's name"},
        {QStringLiteral(":no spaces:"), std::nullopt, "not a custom emoji's name"},
        {QStringLiteral("ok"), std::nullopt, "words"},
        {tada + tada, std::nullopt, "two emoji"},
        {QString(), std::nullopt, "nothing"},
    };
    for (const auto &c : cases) {
        // The rows split three ways: input already in its form, input that is brought to it, and
        // input with none. A bare U+2764 is of the second kind, as its form gains U+FE0F.
        EXPECT_EQ(reactionForm(c.reaction), c.form) << c.what;
        // Having a form is not enough, the input must equal it. The bare heart has a form yet is
        // no reaction itself. Testing c.form first keeps an empty optional from being
        // dereferenced.
        EXPECT_EQ(isReactionEmoji(c.reaction), c.form && *c.form == c.reaction) << c.what;
    }
}


TEST(EmojiTextTest, JumboCount) {
    // These four are sequences of several code points that must count as one emoji each: hand and
    // tone, two regional letters, three people with joiners, and digit, selector and keycap.
    const QString thumbsTone = QString::fromUtf8("\U0001F44D\U0001F3FD");
    const QString flag = QString::fromUtf8("\U0001F1EB\U0001F1F7");
    const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const QString keycap = QString::fromUtf8("1\uFE0F\u20E3");
    const QString smiley = QString::fromUtf8("\U0001F600");
    // Joins n smileys with single blanks, which do not add to the count: repeat(27) is 27 emoji
    // and 26 blanks.
    auto repeat = [&](int n) {
        QStringList parts;
        for (int i = 0; i < n; ++i) {
            parts.append(smiley);
        }
        return parts.join(QLatin1Char(' '));
    };
    struct Row {
        QString text;
        int count;
    };
    // Boundaries come in pairs. A plain "1" is text but its keycap counts; U+263A counts only with
    // its selector; 27 emoji give 27, while 28 give 0 and are not capped at 27. Custom tokens
    // count like standard emoji, but an ordinary link does not.
    const Row rows[] = {
        {thumbsTone, 1},
        {flag, 1},
        {family, 1},
        {keycap, 1},
        {QStringLiteral("1"), 0},
        {QString(QChar(0x263A)), 0},
        {QString(QChar(0x263A)) + QChar(0xFE0F), 1},
        {repeat(27), 27},
        {repeat(28), 0},
        {smiley + QStringLiteral("a"), 0},
        {QStringLiteral("> ") + smiley, 0},
        {QStringLiteral("**") + smiley + QStringLiteral("**"), 0},
        {QStringLiteral("[:a_b:](emoji:11111111-1111-4111-8111-111111111111)[:cd:](emoji:22222222-2222-4222-8222-222222222222)"), 2},
        {QStringLiteral("[x](https://a.b)"), 0},
        {QStringLiteral("`") + smiley + QStringLiteral("`"), 0},
        {QString(QChar(0xD83D)), 0},  // a lone surrogate
    };
    for (const Row &row : rows) {
        EXPECT_EQ(jumbo(row.text), row.count) << row.text.toStdString();
    }
}

TEST(EmojiTextTest, TokensAndShortcodes) {
    // The token in the text below says "name" while the catalog says "new_name", so the result
    // shows which of the two wins.
    CustomEmoji renamed = custom("11111111-1111-4111-8111-111111111111", "new_name");
    CustomEmoji retired = custom("22222222-2222-4222-8222-222222222222", "old");
    // Retiring an emoji must not lose its name: old messages still hold its token, and it is
    // expected as ":old:".
    retired.retiredAt = QDateTime::currentDateTimeUtc();
    const CustomEmojiCatalog catalog({renamed, retired});
    // Four tokens for four cases: a renamed emoji, one inside code that stays as written, a
    // retired one, and an id the catalog does not know, which falls back to the name in the token.
    const QString text = QStringLiteral("hi [:name:](emoji:11111111-1111-4111-8111-111111111111) `[:x:](emoji:22222222-2222-4222-8222-222222222222)` [:old:](emoji:22222222-2222-4222-8222-222222222222) [:zz:](emoji:99999999-9999-4999-8999-999999999999)");
    EXPECT_EQ(emojiTokensAsShortcodes(text, catalog), QStringLiteral("hi :new_name: `[:x:](emoji:22222222-2222-4222-8222-222222222222)` :old: :zz:"));
    // The span starts after "a ", at 2. "[:ab:]" takes 6 units, "(emoji:" 7, the id 36 and ")" 1,
    // so the end is 2 + 50 = 52, one past the parenthesis.
    EXPECT_EQ(emojiTokensIn(parseMarkdown(QStringLiteral("a [:ab:](emoji:11111111-1111-4111-8111-111111111111) b"))),
              (QList<EmojiTokenSpan>{{2, 52, QStringLiteral("11111111-1111-4111-8111-111111111111"), QStringLiteral("ab")}}));

    const CustomEmojiCatalog bar({custom("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb", "bar"), custom("ffffffff-ffff-4fff-8fff-ffffffffffff", "foo")});
    // Hides "foo" although the catalog has it, so the first two rows run the same text with and
    // without a match for its first name.
    auto onlyBar = [&](const QString &name) -> std::optional<CustomEmoji> {
        return name == QLatin1String("bar") ? bar.activeNamed(name) : std::nullopt;
    };
    auto both = [&](const QString &name) { return bar.activeNamed(name); };
    struct Row {
        const char *in;
        bool onlyBar;
        const char *out;
    };
    // A letter touching the outer side of either colon keeps a shortcode as text, which is why
    // ":foo:bar:" stays whole under both lookups. An underscore before it or parentheses around it
    // do not. Code, links and existing tokens come back unchanged, and ":Bar:" shows that case
    // matters.
    const Row rows[] = {
        {":foo:bar:", true, ":foo:bar:"},
        {":foo:bar:", false, ":foo:bar:"},
        {":foo: :bar:", false, "[:foo:](emoji:ffffffff-ffff-4fff-8fff-ffffffffffff) [:bar:](emoji:bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb)"},
        {"a :bar: b", true, "a [:bar:](emoji:bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb) b"},
        {"x:bar:", true, "x:bar:"},
        {":bar:x", true, ":bar:x"},
        {"_:bar:", true, "_[:bar:](emoji:bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb)"},
        {"(:bar:)", true, "([:bar:](emoji:bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb))"},
        {"`:bar:`", true, "`:bar:`"},
        {"```\n:bar:\n```", true, "```\n:bar:\n```"},
        {"[:bar:](https://a.b)", true, "[:bar:](https://a.b)"},
        {"[:bar:](emoji:bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb)", true, "[:bar:](emoji:bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb)"},
        {":Bar:", false, ":Bar:"},
        {":nope:", false, ":nope:"},
    };
    for (const Row &row : rows) {
        const QString in = QString::fromUtf8(row.in);
        // The choice is made between two calls because the lambdas have different types and cannot
        // be the two arms of one conditional.
        EXPECT_EQ(row.onlyBar ? shortcodesToEmojiTokens(in, onlyBar) : shortcodesToEmojiTokens(in, both),
                  QString::fromUtf8(row.out))
            << row.in;
    }
}

TEST(StandardEmojiTest, TableShape) {
    const QList<StandardEmoji> &rows = standardEmojiNames();
    // Stops the test on a wrong size, so first() and last() below never run on an empty list.
    ASSERT_EQ(rows.size(), 1903);
    QSet<QString> emoji;
    QSet<QString> names;
    for (const StandardEmoji &row : rows) {
        emoji.insert(row.emoji);
        names.insert(row.name);
        // Standard names follow the rule for custom names, so one shortcode syntax can carry both.
        EXPECT_TRUE(isValidCustomEmojiName(row.name)) << row.name.toStdString();
    }
    // Names are unique but emoji are not: 1903 - 1861 = 42 rows are further names for an emoji
    // already listed. A lookup by name is therefore unambiguous, while one by emoji may meet
    // several rows.
    EXPECT_EQ(emoji.size(), 1861);
    EXPECT_EQ(names.size(), 1903);
    EXPECT_EQ(rows.first(), (StandardEmoji{QString::fromUtf8("\U0001F600"), QStringLiteral("grinning")}));
    EXPECT_EQ(rows.last().name, QStringLiteral("wales"));
    EXPECT_EQ(rows.last().emoji, QString::fromUtf8("\U0001F3F4\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F"));
    // The thumbs-down is listed as "_1", as a sign is not valid in a name. That is also why "+1"
    // and "-1" are not reserved below.
    EXPECT_EQ(standardEmojiNamed(QStringLiteral("_1")), QString::fromUtf8("\U0001F44E"));
    EXPECT_EQ(standardEmojiNamed(QStringLiteral("heart")), QString::fromUtf8("\u2764\uFE0F"));
    EXPECT_TRUE(isReservedEmojiName(QStringLiteral("tada")));
    EXPECT_FALSE(isReservedEmojiName(QStringLiteral("Tada")));
    EXPECT_FALSE(isReservedEmojiName(QStringLiteral("+1")));
    EXPECT_FALSE(isReservedEmojiName(QStringLiteral("-1")));
}

TEST(StandardEmojiTest, SearchAndSuggestions) {
    const QList<StandardEmoji> poo = searchStandardEmoji(QStringLiteral("poo"), 8);
    ASSERT_FALSE(poo.isEmpty());
    EXPECT_EQ(poo.first(), (StandardEmoji{QString::fromUtf8("\U0001F4A9"), QStringLiteral("poop")}));
    EXPECT_EQ(searchStandardEmoji(QStringLiteral("hea"), 8).first().name, QStringLiteral("heart"));
    QSet<QString> seen;
    // Several names of one emoji can match the same query, yet a result list may show each emoji
    // once.
    for (const StandardEmoji &s : searchStandardEmoji(QStringLiteral("thumbs"), 8)) {
        EXPECT_FALSE(seen.contains(s.emoji));
        seen.insert(s.emoji);
    }
    EXPECT_TRUE(seen.contains(QString::fromUtf8("\U0001F44D")));
    EXPECT_TRUE(seen.contains(QString::fromUtf8("\U0001F44E")));
    EXPECT_TRUE(searchStandardEmoji(QString(), 8).isEmpty());

    QList<CustomEmoji> hearts;
    for (int i = 0; i < 8; ++i) {
        // The temporary byte arrays last until the whole expression ends, so both pointers stay
        // valid while custom() reads them.
        hearts.append(custom(QByteArray::number(i).constData(), QStringLiteral("heart_%1").arg(i).toLatin1().constData()));
    }
    // Eight matching custom emoji use up the limit of 8, leaving no place for a standard one.
    const QList<EmojiSuggestion> onlyCustom = emojiSuggestions(QStringLiteral("heart"), CustomEmojiCatalog(hearts));
    ASSERT_EQ(onlyCustom.size(), 8);
    for (const EmojiSuggestion &s : onlyCustom) {
        EXPECT_TRUE(std::holds_alternative<CustomEmojiSuggestion>(s));
    }
    // With three custom matches, indexes 0 to 2 are theirs and the standard ones fill the other
    // five places. Index 3 is thus the best standard match, the exact name "heart".
    const QList<EmojiSuggestion> mixed =
        emojiSuggestions(QStringLiteral("heart"), CustomEmojiCatalog(hearts.mid(0, 3)));
    ASSERT_EQ(mixed.size(), 8);
    EXPECT_TRUE(std::holds_alternative<StandardEmojiSuggestion>(mixed[3]));
    EXPECT_EQ(suggestionName(mixed[3]), QStringLiteral("heart"));
}

TEST(EmojiQueryTest, QueryAtTheCaret) {
    struct Row {
        const char *text;
        int caret;
        std::optional<EmojiQuery> query;
    };
    // A query needs at least two characters after the colon, no letter right before the colon and
    // no blank inside. A "+" is accepted although no table name has one. The last row puts the
    // caret at 9 in a text of 5 units, which must give no query, not a read past the end.
    const Row rows[] = {
        {" :sm", 4, EmojiQuery{1, 4, QStringLiteral("sm")}},
        {":SMi", 4, EmojiQuery{0, 4, QStringLiteral("smi")}},
        {":s", 2, std::nullopt},
        {"a:sm", 4, std::nullopt},
        {"(:+1", 4, EmojiQuery{1, 4, QStringLiteral("+1")}},
        {":a b", 4, std::nullopt},
        {"x :sm", 9, std::nullopt},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(activeEmojiQuery(QString::fromUtf8(row.text), row.caret), row.query) << row.text;
    }
    // The colon is not part of the limit: 33 characters after it still make a query, 34 do not.
    const QString longest = QStringLiteral(":") + QString(33, QLatin1Char('a'));
    EXPECT_TRUE(activeEmojiQuery(longest, int(longest.size())));
    const QString tooLong = QStringLiteral(":") + QString(34, QLatin1Char('a'));
    EXPECT_FALSE(activeEmojiQuery(tooLong, int(tooLong.size())));
    const QString code = QStringLiteral("`:sm");
    // The same text and caret give a query in the first row above, so the callback alone causes
    // the refusal.
    EXPECT_FALSE(activeEmojiQuery(QStringLiteral(" :sm"), 4, [](int) { return true; }));
    Q_UNUSED(code);

    const QString grin = QString::fromUtf8("\U0001F601");
    // Units 3 to 7 are replaced. The emoji takes two units and a blank is added at the end of the
    // text, so the caret is 3 + 2 + 1 = 6.
    EXPECT_EQ(applyEmojiQuery(QStringLiteral("hi :gri"), EmojiQuery{3, 7, QStringLiteral("gri")}, grin),
              (AppliedEmoji{6, QStringLiteral("hi ") + grin + QStringLiteral(" ")}));
    // A blank already follows the query, so none is added. The caret steps over the existing one:
    // 0 + 2 + 1 = 3.
    EXPECT_EQ(applyEmojiQuery(QStringLiteral(":gri more"), EmojiQuery{0, 4, QStringLiteral("gri")}, grin),
              (AppliedEmoji{3, grin + QStringLiteral(" more")}));
}

}  // namespace
}  // namespace vantery
