// Text another member wrote, made to read as typed, stay in its box and claim nothing its body
// does not carry.

#include <gtest/gtest.h>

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
