#include "vantery/core/search/folding.h"
#include "vantery/core/search/transliteration_table.h"

#include <QtCore/QThread>

#include <gtest/gtest.h>

namespace vantery::search {
namespace {

TEST(FoldForSearchTest, Cases) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"", ""},
        {"Hello, World! 42", "hello, world! 42"},
        {"ÉCOLE", "école"},                    // precomposed accents stay
        {"Réunion", "réunion"},
        {"e\u0301te\u0301", "ete"},            // combining acute is removed
        {"İstanbul", "istanbul"},              // dotted capital I gives a plain i
        {"Straße", "strasse"},
        {"Đorđe", "djordje"},
        {"Ђорђе", "djordje"},
        {"ЉУБОВ Џеп", "ljubov džep"},
        {"Ǉ", "lj"},
        {"½", " 1/2"},
        {"ʀ", "R"},                             // small capital without a lower case of its own
        {"ﬁle", "file"},
        {"ＡＢＣ", "abc"},                      // fullwidth
        {"ά ᾧ Ё", "α ω е"},
        {"Ⅻ № ㎏", "xii No kg"},
        {"“quoted” – dash", "\"quoted\" - dash"},
        {"Ĳssel", "ijssel"},
        {"日本語 Привет Ы", "日本語 privet ы"},   // letters without a row are only lower-cased
        {"😀 x", "😀 x"},                       // a surrogate pair stays one code point
    };
    for (const auto &c : cases) {
        EXPECT_EQ(foldForSearch(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    }
}

// The tables are built from ranges and the platform's Unicode data: a slipped range or a
// different decomposition shows up as a changed count.
TEST(FoldTables, HoldTheirRowCounts) {
    const auto codePoints = [](const detail::CodePointRange *ranges, std::size_t n) {
        std::size_t total = 0;
        for (std::size_t i = 0; i < n; ++i) total += std::size_t(ranges[i].last - ranges[i].first + 1);
        return total;
    };
    EXPECT_EQ(codePoints(detail::kRemovedRanges, detail::kRemovedRangeCount), 106u);
    EXPECT_EQ(codePoints(detail::kCompatibilityRanges, detail::kCompatibilityRangeCount), 635u);
    EXPECT_EQ(detail::kSpecialRowCount, 423u);
    EXPECT_EQ(detail::baseLetterRowCount(), 486u);
}

TEST(FoldForSearchTest, UnpairedSurrogateDoesNotCrash) {
    const QString text = QString(QChar(0xD800)) + QStringLiteral("A");
    EXPECT_EQ(foldForSearch(text), QString(QChar(0xD800)) + QStringLiteral("a"));
}

TEST(MarkdownSearchTextTest, Cases) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"see ![a cat](http://x/c.png) here", "see a cat here"},
        {"a [link label](https://example.com) b", "a link label b"},
        {"- [ ] todo\n- [x] done", "-   todo\n-   done"},
        {"above\n---\nbelow |:---:| x", "above\n \nbelow     x"},
        {"a-b", "a-b"},
        {"**bold** _it_ ~~s~~ `c` > q # h \\", " bold   it   s   c    q   h  "},
        {"1. item", "1. item"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(markdownSearchText(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    }
}

TEST(FoldMarkdownForSearchTest, StripsThenFolds) {
    EXPECT_EQ(foldMarkdownForSearch(QStringLiteral("# Réunion [Notes](http://x) **ÉTÉ**")),
              QStringLiteral("  réunion notes  été "));
    EXPECT_EQ(foldMarkdownForSearch(QString()), QString());
}

// Every connection's worker folds with its own caches.
TEST(FoldForSearchTest, FoldsTheSameOnOtherThreads) {
    QString fromThread;
    std::unique_ptr<QThread> thread(QThread::create([&] { fromThread = foldForSearch(QStringLiteral("ÉCOLE Ђорђе")); }));
    thread->start();
    thread->wait();
    EXPECT_EQ(fromThread, foldForSearch(QStringLiteral("ÉCOLE Ђорђе")));
}

}  // namespace
}  // namespace vantery::search
