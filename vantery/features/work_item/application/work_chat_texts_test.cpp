/*
 * Checks the texts made from a chat message: title, quoted description, link back and escaped
 * names. Expected links are built on `OrgLink::webOrigin()`, so the tests hold for whichever
 * origin is configured.
 */
#include <gtest/gtest.h>

#include "vantery/core/router/org_link.h"
#include "vantery/features/work_item/application/work_chat_texts.h"

namespace vantery::work {
namespace {

// The fixed ids m1 and c1 reappear in the expected links.
Message message(const QString &body) {
    Message m;
    m.id = QStringLiteral("m1");
    m.conversationId = QStringLiteral("c1");
    m.body = body;
    return m;
}

TEST(WorkChatTexts, TheTitleIsTheFirstLineWithText) {
    struct Case {
        QString body;
        QString title;
    };
    // 250 + 5 + 45 = 300 characters. A cut at 255 leaves the five blanks at the end, and dropping
    // them gives 250.
    const QString long300 = QString(250, QLatin1Char('a')) + QStringLiteral("     ") + QString(45, QLatin1Char('b'));
    for (const Case &c : {Case{QStringLiteral("\n   \n  Fix the export  \nmore"), QStringLiteral("Fix the export")},
                          Case{long300, QString(250, QLatin1Char('a'))},
                          Case{QStringLiteral(" \n\t"), QString()}})
        EXPECT_EQ(titleFromMessage(c.body), c.title) << c.body.toStdString();
    // With no blanks near the cut, the full 255 remain.
    EXPECT_EQ(titleFromMessage(QString(300, QLatin1Char('x'))).size(), 255);
}

TEST(WorkChatTexts, TheDescriptionQuotesAndLinksBack) {
    // The two blanks after "fails" go, and the empty line turns into a bare ">", so the quote
    // stays one block of three lines.
    Message m = message(QStringLiteral("Export fails  \n\nfor ACME"));
    m.fileId = QStringLiteral("f1");
    const QString link = messageLinkBack(m, QStringLiteral("o1"));
    EXPECT_EQ(link, OrgLink::webOrigin() + QStringLiteral("/conversations/c1?message=m1&org=o1"));
    EXPECT_EQ(descriptionFromMessage(m, true, QStringLiteral("From a message by Ada"), QStringLiteral("o1")),
              QStringLiteral("> Export fails\n>\n> for ACME\n\n[f1](file:f1)\n\n[From a message by Ada](") + link +
                  QStringLiteral(")"));
    // In another project's channel the file stays out; an empty body has no quote.
    EXPECT_EQ(descriptionFromMessage(message(QString()), false, QStringLiteral("x"), std::nullopt),
              QStringLiteral("[x](") + OrgLink::webOrigin() + QStringLiteral("/conversations/c1?message=m1)"));
}

TEST(WorkChatTexts, NamesCannotRewriteTheLink) {
    // A name that closes the link, breaks the line or turns the text around stays plain text.
    EXPECT_EQ(markdownPlainName(QStringLiteral("Eve](https://evil.example)")),
              QStringLiteral("Eve\\]\\(https://evil\\.example\\)"));
    // The newline is a control character and both direction marks are format characters; all three
    // vanish without a blank in their place.
    EXPECT_EQ(markdownPlainName(QStringLiteral("Line\nbreak\u202Eevil\u200F")), QStringLiteral("Linebreakevil"));
    // The emoji takes two UTF-16 units and must come through unbroken.
    EXPECT_EQ(markdownPlainName(QStringLiteral("Zoë 😀")), QStringLiteral("Zoë 😀"));
}

}  // namespace
}  // namespace vantery::work
