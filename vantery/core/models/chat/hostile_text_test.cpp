// Text another member wrote, made to read as typed, stay in its box and claim nothing its body
// does not carry.

#include <gtest/gtest.h>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/mentions.h"
#include "vantery/core/models/chat/message.h"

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
