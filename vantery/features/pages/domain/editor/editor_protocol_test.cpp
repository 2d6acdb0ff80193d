/*
 * Holds the message format to exact values in both directions. Page messages, frames and work keys
 * are parsed and compared with the expected events, and commands are compared as whole JSON texts,
 * so a changed member order fails as well. The cases stand in tables that a loop walks, with
 * SCOPED_TRACE naming the row that failed. Rows are independent except in the frame test, where
 * one reader goes through all steps and each step builds on the text left by those before it.
 */
#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include "vantery/features/pages/domain/editor/editor_protocol.h"

using namespace vantery::pages;

namespace {

struct EventCase {
    const char *message;
    // None means the message has to be refused.
    std::optional<EditorEvent::Kind> expected;
};

}  // namespace

TEST(EditorProtocol, EventsParseByTheirFieldTests) {
    const std::vector<EventCase> cases = {
        {R"({"vty":"page-editor","type":"ready"})", EditorReady{0}},
        {R"({"vty":"page-editor","type":"ready","protocol":null})", EditorReady{0}},
        {R"({"vty":"page-editor","type":"ready","protocol":5.7})", EditorReady{5}},
        {R"({"vty":"page-editor","type":"ready","protocol":"5"})", std::nullopt},
        {R"({"vty":"page-editor","type":"changed","markdown":"# A"})", EditorChanged{"# A"}},
        {R"({"vty":"page-editor","type":"changed","markdown":3})", std::nullopt},
        {R"({"vty":"page-editor","type":"changed"})", std::nullopt},
        {R"({"vty":"page-editor","type":"markdown","id":3,"markdown":""})", EditorMarkdown{3, ""}},
        {R"({"vty":"page-editor","type":"markdown","id":"3","markdown":""})", std::nullopt},
        {R"({"vty":"page-editor","type":"markdown","id":3})", std::nullopt},
        // The whole-text messages as the page writes them are read without a JSON document:
        // escapes, and every shape that is not exactly the page's own, read as Qt's JSON
        // reader reads it (which takes a raw tab and an unknown escape).
        {R"({"vty":"page-editor","type":"changed","markdown":"a\"b\\c\/d\n\r\t\b\f\u00e9\ud83d\ude00 \"}\""})",
         EditorChanged{QString::fromUtf8("a\"b\\c/d\n\r\t\b\f\u00e9\U0001F600 \"}\"")}},
        {R"({"vty":"page-editor","type":"changed","markdown":"a","x":"b"})", EditorChanged{"a"}},
        {R"({"vty":"page-editor","type":"changed","markdown":"a"}  )", EditorChanged{"a"}},
        {"{\"vty\":\"page-editor\",\"type\":\"changed\",\"markdown\":\"a\tb\"}", EditorChanged{"a\tb"}},
        {R"({"vty":"page-editor","type":"changed","markdown":"a\xb"})", EditorChanged{"axb"}},
        {R"({"vty":"page-editor","type":"changed","markdown":"a\u00g1"})", std::nullopt},
        {R"({"vty":"page-editor","type":"changed","markdown":"a"b"})", std::nullopt},
        {R"({"vty":"page-editor","type":"changed","markdown":"a)", std::nullopt},
        {R"({"vty":"page-editor","type":"markdown","id":12,"markdown":"x\ny"})", EditorMarkdown{12, "x\ny"}},
        {R"({"vty":"page-editor","type":"markdown","id":012,"markdown":"x"})", std::nullopt},
        {R"({"vty":"page-editor","type":"markdown","id":3.5,"markdown":"x"})", EditorMarkdown{3, "x"}},
        {R"({"vty":"page-editor","type":"save","extra":1})", EditorSaveRequested{}},
        {R"({"vty":"page-editor","type":"openLink","href":"https://a.example/"})", EditorOpenLink{"https://a.example/"}},
        {R"({"vty":"page-editor","type":"openLink","href":null})", std::nullopt},
        {R"({"vty":"page-editor","type":"requestImage"})", EditorImageRequested{}},
        {R"({"vty":"page-editor","type":"resolveImages","ids":[1,"a",null,"b"]})", EditorResolveImages{{"a", "b"}}},
        {R"({"vty":"page-editor","type":"resolveImages","ids":"a"})", std::nullopt},
        {R"({"vty":"page-editor","type":"imageFile","name":"a.png","mimeType":"image/png","size":3.9,"data":"AAEC"})",
         EditorImageFile{"a.png", "image/png", 3, QByteArray("\x00\x01\x02", 3)}},
        {R"({"vty":"page-editor","type":"imageFile","size":3,"data":"not base64!"})",
         EditorImageFile{"", "", 3, std::nullopt}},
        {R"({"vty":"page-editor","type":"imageFile","name":7,"size":0})", EditorImageFile{"", "", 0, std::nullopt}},
        {R"({"vty":"page-editor","type":"imageFile","name":"a.png","data":"AAEC"})", std::nullopt},
        {R"({"vty":"page-editor","type":"escape"})", EditorEscape{}},
        {R"({"vty":"page-editor","type":"focused"})", EditorFocused{}},
        {R"({"vty":"page-editor","type":"pointerDown"})", EditorPointerDown{}},
        {R"({"vty":"other","type":"save"})", std::nullopt},
        {R"({"type":"save"})", std::nullopt},
        {R"({"vty":"page-editor","type":"unknown"})", std::nullopt},
        {R"({"vty":"page-editor","type":"openWorkItem","key":"AB-12"})", std::nullopt},
        {R"(["vty","page-editor"])", std::nullopt},
        {R"(not json)", std::nullopt},
    };
    for (const EventCase &c : cases) {
        SCOPED_TRACE(c.message);
        const auto parsed = EditorEvent::parse(QString::fromUtf8(c.message));
        // An assertion, not an expectation: it ends the test on a mismatch, so the dereference of
        // `expected` below cannot meet an empty value. Rows after a failing one are therefore not
        // run.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            // The variants are equal when they hold the same event type with equal fields.
            EXPECT_TRUE(parsed->kind == *c.expected);
        }
        // An already decoded object parses the same.
        const QJsonDocument doc = QJsonDocument::fromJson(c.message);
        // A decoded object does not pass through the quick text reader, so for the whole-text rows
        // this compares that reader with Qt's parser on the same message. Malformed texts and
        // arrays have no object to hand over and are tested as text alone.
        if (doc.isObject()) {
            const auto decoded = EditorEvent::parse(QJsonValue(doc.object()));
            EXPECT_EQ(decoded, parsed);
        }
    }
}

TEST(EditorProtocol, TextFramesRebuildTheWholeTextInTheirOrder) {
    struct Step {
        const char *frame;
        std::optional<EditorEvent::Kind> expected;  // none: dropped, the text held stays
        // The text the reader must hold after this step, whether the frame was taken or dropped.
        const char *held;
    };
    // The first four frames go from 11 units to 12 (a comma at 5), to 9 (five removed, "Hi" put
    // in) and back to 12 (three appended at 9). The reader then expects sequence 4: 3 is a repeat,
    // 5 skips one, at 13 lies past the end, and at 10 with 3 removed reaches 13. Sequence 4 is
    // still accepted after all those refusals, and removing 11 of 12 units leaves the last
    // character.
    const std::vector<Step> steps = {
        {R"([0,0,0,null,"hello world"])", EditorChanged{"hello world"}, "hello world"},
        {R"([1,5,0,null,","])", EditorChanged{"hello, world"}, "hello, world"},
        {R"([2,0,5,7,"Hi"])", EditorMarkdown{7, "Hi, world"}, "Hi, world"},
        {R"([3,9,0,null,"\n\"\u00e9"])", EditorChanged{"Hi, world\n\"\u00e9"}, "Hi, world\n\"\u00e9"},
        // Out of order, past the end, or malformed: dropped.
        {R"([3,0,0,null,"x"])", std::nullopt, "Hi, world\n\"\u00e9"},
        {R"([5,0,0,null,"x"])", std::nullopt, "Hi, world\n\"\u00e9"},
        {R"([4,13,0,null,"x"])", std::nullopt, "Hi, world\n\"\u00e9"},
        {R"([4,10,3,null,"x"])", std::nullopt, "Hi, world\n\"\u00e9"},
        {R"([4,0,0,null,"x])", std::nullopt, "Hi, world\n\"\u00e9"},
        {R"([4,0,0,"7","x"])", std::nullopt, "Hi, world\n\"\u00e9"},
        {R"([4,-1,0,null,"x"])", std::nullopt, "Hi, world\n\"\u00e9"},
        {R"([4,01,0,null,"x"])", std::nullopt, "Hi, world\n\"\u00e9"},
        {R"([4,0,0,null,"a"b"])", std::nullopt, "Hi, world\n\"\u00e9"},
        {R"([4,0,11,null,""])", EditorChanged{"\u00e9"}, "\u00e9"},
        // A reloaded page starts again from the empty text.
        {R"([0,0,0,0,"new"])", EditorMarkdown{0, "new"}, "new"},
        {R"([1,3,0,null,"\ud83d\ude00"])", EditorChanged{QString::fromUtf8("new\U0001F600")}, "new\U0001F600"},
    };
    // One reader for all steps: a row moved, added or taken out changes the sequence number and
    // the text that later rows rely on.
    EditorTextFrames frames;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.frame);
        const auto event = frames.read(QString::fromUtf8(step.frame));
        ASSERT_EQ(event.has_value(), step.expected.has_value());
        if (event) {
            EXPECT_TRUE(event->kind == *step.expected);
        }
        // Checked after dropped frames too, to catch a refusal that has already altered the text.
        EXPECT_EQ(frames.text(), QString::fromUtf8(step.held));
    }
    // Messages are objects, never arrays.
    EXPECT_FALSE(EditorTextFrames::isFrame(R"({"vty":"page-editor","type":"save"})"));
}

TEST(EditorProtocol, WorkKeysMatchThePattern) {
    // The rows sit on the limits of the pattern. "ABCDEF-123456789" has the longest prefix and
    // number allowed, and one more character in either is refused, as is a prefix of a single
    // letter. "AB-0" and "AB-012" fail because the number must start with 1 to 9.
    const std::vector<std::pair<const char *, bool>> keys = {
        {"AB-12", true},       {"A1-1", true},         {"ABCDEF-123456789", true}, {"A-1", false},
        {"ab-1", false},       {"ABCDEFG-1", false},   {"AB-012", false},          {"AB-1234567890", false},
        {"AB-0", false},       {" AB-1", false},       {"1B-1", false},
    };
    for (const auto &[key, accepted] : keys) {
        SCOPED_TRACE(key);
        // The key is put in without escaping, so a row must not contain a quote or a backslash.
        const QString message = QStringLiteral(R"({"vty":"page-editor","type":"openWorkItem","key":")") +
                                QString::fromLatin1(key) + QStringLiteral("\"}");
        const auto opened = EditorWorkKeyOpened::parse(message);
        // EXPECT is enough here because the key is read only inside the `if`, so the remaining
        // rows still run.
        EXPECT_EQ(opened.has_value(), accepted);
        if (opened) {
            EXPECT_EQ(opened->key, QString::fromLatin1(key));
        }
    }
    // The key is acceptable here and the marker alone causes the refusal; in the next line it is
    // the type of the key.
    EXPECT_FALSE(EditorWorkKeyOpened::parse(QStringLiteral(R"({"vty":"other","type":"openWorkItem","key":"AB-1"})")));
    EXPECT_FALSE(EditorWorkKeyOpened::parse(QStringLiteral(R"({"vty":"page-editor","type":"openWorkItem","key":1})")));
}

TEST(EditorProtocol, CommandsWriteMarkerTypeThenFieldsInOrder) {
    EditorLocale locale;
    locale.lang = "sr-Latn";
    locale.rtl = true;
    // The quotes inside the second text show that values are escaped within the nested object too.
    locale.strings = {{"bold", "Bold"}, {"title", "Page \"editor\""}};
    EditorTheme theme;
    theme.fontFamily = "Noto Sans";
    // A fraction, next to the default 16 in the init row, covers both ways a number is written.
    theme.fontSize = 14.5;
    // The expected texts are adjacent literals that the compiler joins. Pieces holding the
    // selection colour use the ~ delimiter, since the )" after 0.25 would end a plain raw literal.
    // In the init row autofocus differs from editable, so swapping those two shows up. The images
    // row lists "b" before "a" to prove that the order given is kept and the keys are not sorted.
    const std::vector<std::pair<QString, QString>> cases = {
        {EditorCommands::init(true, false, false, EditorLocale{}, "# A\n", EditorTheme{}),
         R"({"vty":"page-editor","type":"init","markdown":"# A\n","editable":false,"theme":{"dark":false,)"
         R"("background":"#fffbff","foreground":"#1d1b1e","muted":"#4b454d","accent":"#7318a7","border":"#cdc4ce",)"
         R"~("surface":"#f3edf3","selection":"rgba(115, 24, 167, 0.25)","fontSize":16},)~"
         R"("locale":{"lang":"en","dir":"ltr","strings":{}},"autofocus":true,"keyboardButton":false})"},
        {EditorCommands::setLocale(locale),
         R"({"vty":"page-editor","type":"setLocale","locale":{"lang":"sr-Latn","dir":"rtl","strings":)"
         R"({"bold":"Bold","title":"Page \"editor\""}}})"},
        {EditorCommands::setTheme(theme),
         R"({"vty":"page-editor","type":"setTheme","theme":{"dark":false,"background":"#fffbff","foreground":"#1d1b1e",)"
         R"("muted":"#4b454d","accent":"#7318a7","border":"#cdc4ce","surface":"#f3edf3",)"
         R"~("selection":"rgba(115, 24, 167, 0.25)","fontFamily":"Noto Sans","fontSize":14.5}})~"},
        {EditorCommands::setMarkdown("a\u00e9"), QString::fromUtf8(R"({"vty":"page-editor","type":"setMarkdown","markdown":"aé"})")},
        {EditorCommands::getMarkdown(7), R"({"vty":"page-editor","type":"getMarkdown","id":7})"},
        {EditorCommands::insertImage("f1"), R"({"vty":"page-editor","type":"insertImage","fileId":"f1","alt":""})"},
        {EditorCommands::insertImage("f1", "cat.png", QStringLiteral("data:image/png;base64,AA==")),
         R"({"vty":"page-editor","type":"insertImage","fileId":"f1","alt":"cat.png","dataUrl":"data:image/png;base64,AA=="})"},
        {EditorCommands::images({{"b", std::nullopt}, {"a", QStringLiteral("data:x")}}),
         R"({"vty":"page-editor","type":"images","images":{"b":null,"a":"data:x"}})"},
        {EditorCommands::mentionables({{"u1", "Ada"}, {"u2", "Ben"}}),
         R"({"vty":"page-editor","type":"mentionables","people":[{"id":"u1","name":"Ada"},{"id":"u2","name":"Ben"}]})"},
        {EditorCommands::workRefs({{"AB-1", EditorWorkRef{std::nullopt, "Deleted", "done", std::nullopt,
                                                          EditorWorkRefState::deleted}},
                                   {"AB-2", EditorWorkRef{vantery::ShownText::appWords(QStringLiteral("Fix")), "In progress", std::nullopt, "#00ff0a",
                                                          EditorWorkRefState::live}}}),
         R"({"vty":"page-editor","type":"workRefs","refs":{"AB-1":{"title":null,"status":"Deleted","category":"done",)"
         R"("state":"deleted"},"AB-2":{"title":"Fix","status":"In progress","color":"#00ff0a","state":"live"}}})"},
        {EditorCommands::focus(), R"({"vty":"page-editor","type":"focus"})"},
    };
    for (const auto &[written, expected] : cases) {
        EXPECT_EQ(written, expected);
        // The commands are joined by hand, so this confirms that Qt's parser reads them as an
        // object; it would also catch an expected text that is itself malformed.
        EXPECT_TRUE(QJsonDocument::fromJson(written.toUtf8()).isObject()) << written.toStdString();
    }
}

TEST(EditorProtocol, RecordsCompareByTheirJson) {
    EditorTheme a;
    EditorTheme b;
    EXPECT_EQ(a, b);
    // Equal themes must have equal hashes. The reverse is not asserted for the changed theme
    // below, as different values may share a hash.
    EXPECT_EQ(qHash(a), qHash(b));
    b.dark = true;
    EXPECT_NE(a, b);
    EditorLocale x;
    EditorLocale y;
    // One added text is enough to make the locales differ, because the strings are part of the
    // JSON compared.
    y.strings = {{"bold", "Bold"}};
    EXPECT_NE(x, y);
    EXPECT_EQ(EditorMentionable({"u1", "Ada"}).debugText(), "EditorMentionable(u1, Ada)");
    // With no title, category or color, the text shows the difference between them: the title is
    // written as null and the other two are absent.
    const EditorWorkRef ref{std::nullopt, "Deleted", std::nullopt, std::nullopt, EditorWorkRefState::deleted};
    EXPECT_EQ(ref.debugText(), R"(EditorWorkRef({"title":null,"status":"Deleted","state":"deleted"}))");
    // The quote and the line feed are escaped, while U+2028 goes through as the character itself.
    EXPECT_EQ(editorJsonString("a\"\n\u2028"), QString::fromUtf8("\"a\\\"\\n\u2028\""));
}
