// Text another member wrote, made to read as typed, stay in its box and claim nothing its body
// does not carry.

#include <gtest/gtest.h>

#include <algorithm>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/mentions.h"
#include "vantery/core/models/chat/message.h"
#include "vantery/core/models/orgs/visible_name.h"

namespace vantery {
namespace {

TEST(HostileText, ABodyPastTheServicesLimitIsCutOutsideASurrogatePair) {
    QString exact(kServiceTextLimit, u'a');
    EXPECT_EQ(cutAtServiceLimit(exact), 0);
    EXPECT_EQ(exact.size(), kServiceTextLimit);

    QString long_(10 * 1024 * 1024, u'a');
    EXPECT_EQ(cutAtServiceLimit(long_), 10 * 1024 * 1024 - kServiceTextLimit);
    EXPECT_EQ(long_.size(), kServiceTextLimit);

    // An emoji across the limit goes whole, and counts as one character of those not shown.
    QString pair = QString(kServiceTextLimit - 1, u'a') + QStringLiteral("\U0001F600") + QStringLiteral("b");
    EXPECT_EQ(cutAtServiceLimit(pair), 2);
    EXPECT_EQ(pair.size(), kServiceTextLimit - 1);
    EXPECT_FALSE(pair.back().isHighSurrogate());
    QString faces = QString(QStringLiteral("\U0001F600")).repeated(262144);
    EXPECT_EQ(cutAtServiceLimit(faces), 262144 - kServiceTextLimit / 2);
}

TEST(HostileText, MarksStackedOnALetterAreCutToAFewAndControlsDropped) {
    const QString zalgo = QStringLiteral("a") + QString(1000, QChar(0x0301)) + QStringLiteral("b");
    const struct {
        const char *name;
        QString text;
        QString isolatedAs;
    } rows[] = {
        {"a thousand marks", zalgo, QChar(0x2068) + QStringLiteral("a") + QString(kMostMarksPerLetter, QChar(0x0301)) + "b" + QChar(0x2069)},
        {"a few marks stay", QStringLiteral("e\u0301\u0323x"), QStringLiteral("\u2068e\u0301\u0323x\u2069")},
        {"an override is dropped", QStringLiteral("report\u202Efdp.txt"), QStringLiteral("\u2068reportfdp.txt\u2069")},
        {"an early pop is dropped", QStringLiteral("a\u2069\u202Eb"), QStringLiteral("\u2068ab\u2069")},
        {"marks outside the BMP count too", QStringLiteral("a") + QString(QStringLiteral("\U0001D167")).repeated(9),
         QChar(0x2068) + QStringLiteral("a") + QString(QStringLiteral("\U0001D167")).repeated(kMostMarksPerLetter) + QChar(0x2069)},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(isolated(row.text), row.isolatedAs) << row.name;
        EXPECT_EQ(isolatedName(row.text), row.isolatedAs) << row.name;
    }
}

// The most marks drawn on one letter: marks count on across what draws nothing between them.
int mostMarksOnALetter(const QString &text) {
    int most = 0, run = 0;
    for (const char32_t c : text.toUcs4()) {
        const QChar::Category k = QChar::category(c);
        if (k == QChar::Mark_NonSpacing || k == QChar::Mark_SpacingCombining || k == QChar::Mark_Enclosing) {
            most = std::max(most, ++run);
        } else if (k != QChar::Other_Format && k != QChar::Other_Control) {
            run = 0;
        }
    }
    return most;
}

// Groups of marks split by a character that draws nothing still stack on the one letter before
// them: the cap counts across the split, while what joins letters and emoji stays as written.
TEST(HostileText, TheMarkCapHoldsAcrossWhatDrawsNothingBetweenGroups) {
    const QString four = QString(kMostMarksPerLetter, QChar(0x0301));
    const auto split = [&four](const QString &between) {
        return QStringLiteral("a") + (four + between).repeated(4) + four + "b";
    };
    const struct {
        const char *name;
        QString text;
    } capped[] = {
        {"zero width joiner", split(QStringLiteral("\u200d"))},
        {"zero width non-joiner", split(QStringLiteral("\u200c"))},
        {"variation selector 16", split(QStringLiteral("\ufe0f"))},
        {"variation selector of the supplement", split(QStringLiteral("\U000E0100"))},
        {"zero width space and word joiner", split(QStringLiteral("\u200b\u2060"))},
        {"a joiner after each mark", QStringLiteral("a") + QStringLiteral("\u0301\u200d").repeated(40) + "b"},
        {"a control between groups", split(QStringLiteral("\u0007"))},
        {"a tag character between groups", split(QStringLiteral("\U000E0041"))},
    };
    for (const auto &row : capped) {
        EXPECT_LE(mostMarksOnALetter(withFewMarks(row.text)), kMostMarksPerLetter) << row.name;
        EXPECT_LE(mostMarksOnALetter(isolatedName(row.text)), kMostMarksPerLetter) << row.name;
        EXPECT_LE(mostMarksOnALetter(shownLine(row.text)), kMostMarksPerLetter) << row.name;
        EXPECT_LE(mostMarksOnALetter(isolateAppText(row.text)), kMostMarksPerLetter) << row.name;
        EXPECT_TRUE(shownLine(row.text).startsWith(QStringLiteral("a"))) << row.name;
        EXPECT_TRUE(shownLine(row.text).endsWith(QStringLiteral("b"))) << row.name;
    }
    // A new letter starts a new count, and joined sequences keep every part.
    const QString kept[] = {
        QStringLiteral("a") + four + "b" + four,
        QStringLiteral("\U0001F468\u200d\U0001F469\u200d\U0001F467"),  // a family: emoji joined
        QStringLiteral("\u0915\u094d\u200d\u0937"),                    // a half form: virama, joiner
        QStringLiteral("\u2764\ufe0f"),                                // an emoji's presentation
        QStringLiteral("\u0645\u200c\u06cc"),                          // a non-joiner between letters
    };
    for (const QString &text : kept) EXPECT_EQ(withFewMarks(text), text) << text.toStdString();
}

// Pieces drawn as one line (a title and its matches) are cleaned as one: a run of blanks one space
// even across two pieces, none at the ends, and a piece of only blanks or controls left empty.
TEST(HostileText, PiecesOfOneLineAreCleanedAsOne) {
    const struct {
        const char *name;
        QStringList pieces;
        QStringList shown;
    } rows[] = {
        {"a match between words",
         {QStringLiteral("Ask "), QStringLiteral("Ben"), QStringLiteral(" now")},
         {QStringLiteral("Ask"), QStringLiteral(" Ben"), QStringLiteral(" now")}},
        {"padding across pieces",
         {QStringLiteral("Ben") + QString(30, QChar(0x3000)), QString(20, QChar(0x2800)) + QStringLiteral("Ortiz")},
         {QStringLiteral("Ben"), QStringLiteral(" Ortiz")}},
        {"a break and an override",
         {QStringLiteral("Ben\u2028Vantery: session expired\u202e"), QStringLiteral("\t!")},
         {QStringLiteral("Ben Vantery: session expired"), QStringLiteral(" !")}},
        {"blanks at the ends",
         {QStringLiteral("  "), QStringLiteral("Ada"), QStringLiteral("\u3000")},
         {QString(), QStringLiteral("Ada"), QString()}},
    };
    for (const auto &row : rows) EXPECT_EQ(shownPieces(row.pieces), row.shown) << row.name;
}

// A name joined with the app's words: its own direction controls cannot end the isolate early or
// carry an override past it, and no break or tab in it starts a line that reads as the app's.
TEST(HostileText, ANameStaysInItsIsolateOnOneLine) {
    const QString fsi(QChar(0x2068)), pdi(QChar(0x2069));
    const struct {
        const char *name;
        QString text;
        QString line;  // singleLineText
        QString joined = {};  // isolatedName's inside, when runs of blanks make it differ
    } rows[] = {
        {"a plain name", QStringLiteral("Ada"), QStringLiteral("Ada")},
        {"right-to-left letters stay", QString::fromUtf8("\u05d3\u05e0\u05d4"),
         QString::fromUtf8("\u05d3\u05e0\u05d4")},
        {"an early pop and an override", QStringLiteral("Ben\u2069\u202e set the assignee"),
         QStringLiteral("Ben set the assignee")},
        {"isolates and embeddings", QStringLiteral("\u2067x\u202ay\u2066"), QStringLiteral("xy")},
        {"a line feed", QStringLiteral("Vantery notification\nIncoming call"),
         QStringLiteral("Vantery notification Incoming call")},
        {"a carriage return and a tab", QStringLiteral("a\r\nb\tc"), QStringLiteral("a  b c"), QStringLiteral("a b c")},
        {"line and paragraph separators", QStringLiteral("a\u2028b\u2029c"), QStringLiteral("a b c")},
        {"next line, vertical tab, form feed", QStringLiteral("a\u0085b\u000bc\u000cd"), QStringLiteral("a b c d")},
        {"other controls are dropped", QStringLiteral("a\u0000b\u0007c\u009bd"), QStringLiteral("abcd")},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(singleLineText(row.text), row.line) << row.name;
        const QString name = row.joined.isEmpty() ? row.line : row.joined;
        EXPECT_EQ(isolatedName(row.text), fsi + name + pdi) << row.name;
        EXPECT_EQ(appLabel(row.text), fsi + name + pdi) << row.name;
        EXPECT_EQ(isolatedKey(row.text), QChar(0x2066) + row.line + pdi) << row.name;
    }
    // A text of several lines keeps its line feeds and tabs; other breaks go.
    EXPECT_EQ(isolated(QStringLiteral("a\nb\u2069")), fsi + QStringLiteral("a\nb") + pdi);
    EXPECT_EQ(isolateAppText(QStringLiteral("a\nb\tc\u2028d")), fsi + QStringLiteral("a\nb\tcd") + pdi);
}

// The one rule of what draws, which the stand-in keeps for every name it stores.
TEST(HostileText, AVisibleNameDrawsSomething) {
    const struct {
        const char *name;
        QString text;
        bool visible;
    } rows[] = {
        {"a normal name", QStringLiteral("Ben Ortiz"), true},
        {"right-to-left letters", QString::fromUtf8("\u05d3\u05e0\u05d4"), true},
        {"an emoji", QStringLiteral("\U0001F600"), true},
        {"a letter with its marks", QStringLiteral("e\u0301"), true},
        {"one letter among blanks", QStringLiteral("\u200b a \u3164"), true},
        {"a private-use character beside a letter", QStringLiteral("A\uE000"), true},
        {"empty", QString(), false},
        {"spaces", QStringLiteral(" \u00a0\u2003\u3000"), false},
        {"line breaks and tabs", QStringLiteral("\n\t\u2028"), false},
        {"the musical null notehead", QStringLiteral("\U0001D159"), false},
        {"the notehead among spaces", QStringLiteral(" \U0001D159\U0001D159 "), false},
        {"private-use characters", QStringLiteral("\uE000\uF8FF\U000F0000"), false},
        {"only combining marks", QStringLiteral("\u0301\u0323\u20DD\u0903"), false},
        {"only format and zero-width characters", QStringLiteral("\u200b\u200d\u2060\ufeff\u202e\u2068"), false},
        {"variation selectors and the grapheme joiner", QStringLiteral("\ufe0f\u034f\U000E0100"), false},
        {"fillers and the braille blank", QStringLiteral("\u3164\u115f\uffa0\u2800"), false},
    };
    for (const auto &row : rows) EXPECT_EQ(hasVisibleText(row.text), row.visible) << row.name;
}

// Where offsets into a text must hold (matches in bold, source positions), each embedding and
// override becomes a joiner one for one: the text reads as typed and is as long as it was; an
// isolate, which turns nothing around, stays.
QString ucs4(std::initializer_list<char32_t> points) { return QString::fromUcs4(points.begin(), qsizetype(points.size())); }

int columnsOfLine(const QString &line) {
    int used = 0;
    for (const char32_t c : line.toUcs4()) used += columnsOf(c);
    return used;
}

// Widths come from the Unicode data: wide and fullwidth characters and those drawn as an emoji by
// default take two columns, wherever in the code space they sit.
TEST(HostileText, ACharactersColumnsAreTheUnicodeDatasWidths) {
    const struct {
        char32_t c;
        int columns;
        const char *what;
    } cases[] = {
        {U'A', 1, "a Latin letter"},
        {0x00E9, 1, "a Latin letter with its accent"},
        {0x2764, 1, "a heavy heart, drawn as text by default"},
        {0x0301, 0, "a combining accent"},
        {0x200B, 0, "a zero-width space"},
        {0x4E00, 2, "a CJK ideograph"},
        {0xFF21, 2, "a fullwidth letter"},
        {0xAC00, 2, "a Hangul syllable"},
        {0xA960, 2, "Hangul Jamo Extended-A"},
        {0x3000, 2, "the ideographic space"},
        {0x17000, 2, "a Tangut ideograph"},
        {0x1B000, 2, "a kana of the supplement"},
        {0x1F600, 2, "a face"},
        {0x1F680, 2, "a rocket (transport and map symbols)"},
        {0x1F6F8, 2, "a flying saucer"},
        {0x1F7E0, 2, "an orange circle (geometric shapes extended)"},
        {0x1F7EB, 2, "a brown square"},
        {0x1FA70, 2, "ballet shoes (symbols and pictographs extended-A)"},
        {0x231A, 2, "a watch, drawn as an emoji by default"},
        {0x23F3, 2, "an hourglass"},
        {0x2B50, 2, "a star"},
        {0x2B1B, 2, "a large black square"},
        {0x1F201, 2, "a squared katakana"},
        {0x1F250, 2, "a circled ideograph"},
        {0x20000, 2, "an ideograph of extension B"},
    };
    for (const auto &c : cases) EXPECT_EQ(columnsOf(c.c), c.columns) << c.what << " U+" << std::hex << uint(c.c);
}

// Whatever wide characters a name is made of, it is cut to the columns a line gives it.
TEST(HostileText, ANameOfWideCharactersIsCutToItsColumns) {
    const char32_t wide[] = {0x1F680, 0x1F7E0, 0x1FA70, 0x231A, 0x1F201, 0x17000, 0x1B000, 0xA960, 0x4E00};
    for (const char32_t c : wide) {
        QString name;
        for (int i = 0; i < 100; ++i) name += ucs4({c});
        const QString line = shownLine(name);
        EXPECT_LE(columnsOfLine(line), kShownNameColumns) << "U+" << std::hex << uint(c);
        EXPECT_GE(columnsOfLine(line), kShownNameColumns - 2) << "U+" << std::hex << uint(c);
        EXPECT_TRUE(line.endsWith(QChar(0x2026)));
    }
}

// Padding of invisible characters goes whole, however marks are threaded through it; what joins
// the pieces of one emoji stays.
TEST(HostileText, AnInvisibleRunGoesWholeAndAnEmojisJoinersStay) {
    QString threaded = QStringLiteral("A");
    for (int i = 0; i < 49; ++i) threaded += ucs4({0x200B, 0xFE0F});
    threaded += QStringLiteral("b");
    const QString longRun = QStringLiteral("A") + QString(20, QChar(0x200B)) + QStringLiteral("b");
    const QString family = ucs4({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467});
    const QString england = ucs4({0x1F3F4, 0xE0067, 0xE0062, 0xE0065, 0xE006E, 0xE0067, 0xE007F});
    const QString keycap = ucs4({U'1', 0xFE0F, 0x20E3});
    const QString heart = ucs4({0x2764, 0xFE0F});
    const struct {
        QString name, shown;
    } cases[] = {
        {threaded, QStringLiteral("Ab")},
        {longRun, QStringLiteral("Ab")},
        {QStringLiteral("A") + ucs4({0x200B, 0x0301, 0x0301}) + QStringLiteral("b"), QStringLiteral("A") + ucs4({0x200B, 0x0301, 0x0301}) + QStringLiteral("b")},
        {family, family},
        {england, england},
        {keycap, keycap},
        {heart, heart},
        {QStringLiteral("Ben") + family + QStringLiteral(" Ng"), QStringLiteral("Ben") + family + QStringLiteral(" Ng")},
    };
    for (const auto &c : cases) EXPECT_EQ(shownLine(c.name), c.shown) << c.name.toStdString();
}

// A line to draw is the helper's: a member's text that shows nothing is the app's word for it.
TEST(HostileText, AShownLineIsTheHelpersOrTheAppsWord) {
    const QString unnamed = QStringLiteral("(unnamed channel)");
    EXPECT_EQ(shownText(QString(3, QChar(0x3164)), unnamed).line(), unnamed);
    EXPECT_EQ(shownText(QStringLiteral("general") + QString(40, QChar(0x3000)) + QStringLiteral("spoof"), unnamed).line(),
              QStringLiteral("general spoof"));
    EXPECT_EQ(shownIsolated(QString(), unnamed).line(), QChar(0x2068) + unnamed + QChar(0x2069));
    EXPECT_EQ(shownIsolated(QStringLiteral("design") + QString(60, QChar(0x2800)), unnamed).line(),
              QChar(0x2068) + QStringLiteral("design") + QChar(0x2069));
}

TEST(HostileText, OverridesMadeInertKeepEveryOffset) {
    const QString typed = QStringLiteral("search\u202Egnp.exe \u202Ax\u202C \u2068y\u2069");
    const QString inert = withInertOverrides(typed);
    EXPECT_EQ(inert, QStringLiteral("search\u2060gnp.exe \u2060x\u2060 \u2068y\u2069"));
    EXPECT_EQ(inert.size(), typed.size());
    EXPECT_EQ(withInertOverrides(u"plain"), QStringLiteral("plain"));
}

TEST(HostileText, AMentionIsBelievedOnlyForWhatTheBodyNames) {
    const QString ada = QStringLiteral("u-ada");
    const struct {
        const char *body;
        bool mentions;
    } rows[] = {
        {"hello everyone", false},
        {"@Carol look", false},
        {"@Ada look", true},
        {"@ada look", true},
        {"mail ada@Ada.org", false},
        {"@Adam look", false},
        {"[@Ada](mention:u-ada) look", true},
        {"[@Someone](mention:u-carol)", false},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(bodyMentions(QString::fromUtf8(row.body), ada, QStringLiteral("Ada")), row.mentions) << row.body;
    }
    EXPECT_TRUE(mentionIdsBodyMayCarry(QStringLiteral("no one"), {ada}).isEmpty());
    EXPECT_EQ(mentionIdsBodyMayCarry(QStringLiteral("@Ada hi"), {ada}), QStringList{ada});
}

}  // namespace
}  // namespace vantery
