/*
 * Exercises the code highlighter through its public functions: scope mapping, language lookup, the
 * length limit, curly quotes and the shared cache. The cache lives as long as the process and
 * other tests write to it too, so both cache tests push in enough codes of their own to know
 * exactly what it holds before they check it. Where tokens come back, their joined text is
 * compared with the input.
 */
#include <gtest/gtest.h>

#include <QtConcurrent/QtConcurrentRun>

#include "vantery/core/theme/code_theme.h"
#include "vantery/features/messages/presentation/body/code_highlight.h"

namespace vantery {
namespace {

// Equality of this with the input shows that the tokens cover the code with no gap, overlap or
// changed character.
QString joined(const QList<CodeToken> &tokens) {
    QString s;
    for (const CodeToken &t : tokens) s += t.text;
    return s;
}

TEST(ThemeClassOf, MapsDottedScopesToTheLongestKnownClass) {
    const std::vector<std::pair<std::optional<QString>, std::optional<QString>>> cases{
        {QStringLiteral("title.class.inherited"), QStringLiteral("title.class_.inherited__")},
        {QStringLiteral("title.function"), QStringLiteral("title.function_")},
        {QStringLiteral("title.unknown"), QStringLiteral("title")},
        {QStringLiteral("keyword"), QStringLiteral("keyword")},
        {QStringLiteral("variable.language"), QStringLiteral("variable.language_")},
        {QStringLiteral("language:xml"), std::nullopt},
        {QStringLiteral("section"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto &[scope, cls] : cases) EXPECT_EQ(themeClassOf(scope), cls) << scope.value_or("none").toStdString();
}

TEST(HighlightCode, FindsTheLanguageByAliasAndLeavesUnknownOrLongCodePlain) {
    // The upper-case alias shows that the lookup depends neither on case nor on the main tag.
    const auto js = highlightCode(QStringLiteral("const a = 1;"), QStringLiteral("JS"));
    ASSERT_TRUE(js);
    EXPECT_EQ(joined(*js), QStringLiteral("const a = 1;"));
    EXPECT_EQ(js->first(), (CodeToken{QStringLiteral("const"), QStringLiteral("keyword")}));
    EXPECT_FALSE(highlightCode(QStringLiteral("x"), QStringLiteral("brainfork")));
    EXPECT_FALSE(highlightCode(QStringLiteral("x"), std::nullopt));
    // The limit itself is still allowed: 10000 characters give tokens, 10001 give none.
    EXPECT_TRUE(highlightCode(QString(kHighlightLimit, u'a'), QStringLiteral("python")));
    EXPECT_FALSE(highlightCode(QString(kHighlightLimit + 1, u'a'), QStringLiteral("python")));
}

TEST(HighlightCode, KeepsCurlyQuotesAndColoursTheirStrings) {
    const QString code = QStringLiteral("print(\u201chello\u201d, \u2018x\u2019)");
    const auto tokens = highlightCode(code, QStringLiteral("py"));
    ASSERT_TRUE(tokens);
    EXPECT_EQ(joined(*tokens), code);
    EXPECT_TRUE(tokens->contains(CodeToken{QStringLiteral("\u201chello\u201d"), QStringLiteral("string")}));
    EXPECT_EQ(straightenQuotes(code), QStringLiteral("print(\"hello\", 'x')"));
}

TEST(HighlightCode, TheSixtyFifthCodeEvictsTheLeastRecentlyUsed) {
    // Fill the cache with codes of our own so the oldest is known.
    auto codeOf = [](int i) { return QStringLiteral("x = %1  # lru").arg(i); };
    // 64 new codes fill all the places, so whatever earlier tests left is gone and code 0 is the
    // oldest.
    for (int i = 0; i < kHighlightCacheSize; ++i) highlightCode(codeOf(i), QStringLiteral("python"));
    EXPECT_EQ(highlightCacheCount(), kHighlightCacheSize);
    highlightCode(codeOf(0), QStringLiteral("python"));  // 0 becomes the newest; 1 is now the oldest
    highlightCode(codeOf(kHighlightCacheSize), QStringLiteral("python"));
    EXPECT_EQ(highlightCacheCount(), kHighlightCacheSize);
    EXPECT_TRUE(highlightCacheHolds(QStringLiteral("python"), codeOf(0)));
    EXPECT_FALSE(highlightCacheHolds(QStringLiteral("python"), codeOf(1)));
    EXPECT_TRUE(highlightCacheHolds(QStringLiteral("python"), codeOf(2)));
}

// Threads that miss the same code at once both store it; the cache keeps one entry per code.
TEST(HighlightCode, ConcurrentMissesOfOneCodeLeaveOneEntry) {
    // A line has 16 or 17 characters, so 400 of them make at most 6800. That is under the
    // highlight limit, so these codes do reach the cache.
    auto codeOf = [](int i) { return QStringLiteral("y = %1  # shared\n").arg(i).repeated(400); };
    for (int round = 0; round < 8; ++round) {
        QList<QFuture<void>> runs;
        for (int t = 0; t < 6; ++t) {
            auto job = [round, codeOf] { highlightCode(codeOf(round), QStringLiteral("python")); };
            runs.append(QtConcurrent::run(job));
        }
        // A round ends before the next begins, which makes the order of age between codes known:
        // round 0 is the oldest, round 7 the newest.
        for (QFuture<void> &run : runs) run.waitForFinished();
    }
    // Push the early entries out: a stale duplicate would take the place of a held code.
    for (int i = 8; i < kHighlightCacheSize + 4; ++i) highlightCode(codeOf(i), QStringLiteral("python"));
    // The rounds stored codes 0 to 7 and the loop added 8 to 67. That is 68 codes for 64 places,
    // so 0 to 3 must have gone and 4 to 67 stay.
    EXPECT_EQ(highlightCacheCount(), kHighlightCacheSize);
    for (int i = 4 + 8; i < kHighlightCacheSize + 4; ++i) {
        EXPECT_TRUE(highlightCacheHolds(QStringLiteral("python"), codeOf(i))) << i;
    }
    // These come from the last four rounds and are the oldest still held, so a duplicate entry
    // would push them out first.
    for (int i = 4; i < 8; ++i) EXPECT_TRUE(highlightCacheHolds(QStringLiteral("python"), codeOf(i))) << i;
}

TEST(HighlightCode, EveryLanguageOfThePickerHighlights) {
    for (const char *tag : {"javascript", "typescript", "json", "sql", "bash", "powershell", "python", "kotlin",
                            "swift", "csharp", "cpp", "java", "yaml", "markdown"}) {
        const auto tokens = highlightCode(QStringLiteral("a \"b\" 1 # c `x`"), QString::fromLatin1(tag));
        ASSERT_TRUE(tokens) << tag;
        EXPECT_EQ(joined(*tokens), QStringLiteral("a \"b\" 1 # c `x`")) << tag;
        bool coloured = false;
        // A scope alone is not enough: it must be a class the themes know, or the token would have
        // no colour.
        for (const CodeToken &t : *tokens) coloured = coloured || (t.scope && CodeTheme::classes().contains(*t.scope));
        EXPECT_TRUE(coloured) << tag;
    }
}

}  // namespace
}  // namespace vantery
