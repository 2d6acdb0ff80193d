/*
 * These tests pin the output of the scrubbers, from single text rules up to a whole event. Tables
 * of literal input and result cover scrubText and scrubUrl; the later tests check what the
 * message, breadcrumb and event functions drop, shorten or keep. Since a text case runs through
 * the full rule list, changing one rule or its position can break a case written for another.
 */
#include "vantery/core/crash_reporting/scrubber.h"

#include "vantery/core/crash_reporting/crash_event.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/logging/log_safe.h"

#include <gtest/gtest.h>

namespace vantery {
namespace {

const QString ell = QString(QChar(0x2026));

// The cases also fix where a match ends: a cookie stops at the semicolon, the port after an IP
// address stays, and in "Q3 report.PDF" only the word with the extension goes, as a file name
// match cannot cross a space.
TEST(ScrubText, EachRuleHasACase) {
    // 40 characters with digits: past the 32 at which a run counts as a long code, so it is
    // redacted.
    const QString key40 = QStringLiteral("a1b2c3d4e5f6g7h8i9j0a1b2c3d4e5f6g7h8i9j0");
    // Same length but no digit, so it must come back unchanged.
    const QString letters40(40, QLatin1Char('q'));
    struct Case {
        // The position of the rule in the list, counted from 1 and used only in the failure text;
        // 0 marks an input that must pass through unchanged.
        int rule;
        QString in;
        QString out;
    } cases[] = {
        {1, QStringLiteral("Authorization: Bearer abc.def-123"), QStringLiteral("Authorization: <redacted>")},
        {1, QStringLiteral("set-cookie=sid=42; Path=/"), QStringLiteral("set-cookie=<redacted>; Path=/")},
        {2, QStringLiteral("sent bearer abc123 twice"), QStringLiteral("sent bearer <redacted> twice")},
        {2, QStringLiteral("Basic dXNlcjpwdw=="), QStringLiteral("Basic <redacted>")},
        {3, QStringLiteral("open file:///Users/ann/x now"), QStringLiteral("open <path> now")},
        {4, QStringLiteral("img data:image/png;base64,AAAA end"), QStringLiteral("img <data> end")},
        {5, QStringLiteral("see https://files.example.com/abc/report.pdf?sig=xyz."),
         QStringLiteral("see https://files.example.com/abc/<redacted>?<redacted>.")},
        {6, QStringLiteral("password=hunter2&next=1"), QStringLiteral("password=<redacted>&next=1")},
        {6, QStringLiteral("refresh_token: 'r-tok'"), QStringLiteral("refresh_token: '<redacted>'")},
        {6, QStringLiteral("x-amz-credential=AKIA/2026"), QStringLiteral("x-amz-credential=<redacted>")},
        {7, QStringLiteral("got eyJhbGciOiJ.eyJzdWIiOiJ.abcdef"), QStringLiteral("got <jwt>")},
        {8, QStringLiteral("use vty_pat_AbC123 here"), QStringLiteral("use <token> here")},
        {9, QStringLiteral("vty_app_xyz9"), QStringLiteral("<token>")},
        {10, QStringLiteral("vty_whsec_k3y"), QStringLiteral("<secret>")},
        {11, QStringLiteral("mail ann.lee+x@example.co.uk now"), QStringLiteral("mail <email> now")},
        {12, QStringLiteral("open '/Users/ann/My Docs/x' now"), QStringLiteral("open '<path>' now")},
        {13, QStringLiteral("at C:\\Users\\ann done"), QStringLiteral("at <path> done")},
        {14, QStringLiteral("at \\\\server\\share here"), QStringLiteral("at <path> here")},
        {15, QStringLiteral("at /home/ann/project/src here"), QStringLiteral("at <path> here")},
        {15, QStringLiteral("(~/docs/notes)"), QStringLiteral("(<path>)")},
        {16, QStringLiteral("attached Q3 report.PDF ok"), QStringLiteral("attached Q3 <file> ok")},
        {17, QStringLiteral("Key (org_id, name)=(7, ops) already exists"),
         QStringLiteral("Key (org_id, name)=(<redacted>) already exists")},
        {18, QStringLiteral("name \"Ann Smith\" taken"), QStringLiteral("name \"<redacted>\" taken")},
        {19, QStringLiteral("title \u201CPlan\u201D"), QStringLiteral("title \u201C<redacted>\u201D")},
        {20, QStringLiteral("titre \u00ABPlan\u00BB"), QStringLiteral("titre \u00AB<redacted>\u00BB")},
        {21, QStringLiteral("from 192.168.1.20:80"), QStringLiteral("from <ip>:80")},
        {22, QStringLiteral("key ") + key40, QStringLiteral("key <redacted>")},
        {22, QStringLiteral("id 3f2504e0-4f89-11d3-9a0c-0305e82c3301 ok"),
         QStringLiteral("id 3f2504e0-4f89-11d3-9a0c-0305e82c3301 ok")},
        {22, QStringLiteral("word ") + letters40, QStringLiteral("word ") + letters40},
        {23, QStringLiteral("went to /connect?code=BCDF-GHJK now"), QStringLiteral("went to /connect?code=<redacted> now")},
        {23, QStringLiteral("code=bcdfghjk"), QStringLiteral("code=<redacted>")},
        {0, QStringLiteral("sync: pull failed: PostgrestException(PGRST301)"),
         QStringLiteral("sync: pull failed: PostgrestException(PGRST301)")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(scrubText(c.in), c.out) << "rule " << c.rule << ": " << c.in.toStdString();
    }
}

// In the first case the user and password vanish because the result is rebuilt from host and port,
// and b.c is redacted for its dot. 65 letters are one more than a plain segment may have; mailto:
// has no host and the bracket in "[::1" is not closed, so both become "<url>".
TEST(ScrubUrl, KeepsOnlySchemeHostPortAndPlainSegments) {
    struct Case {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("https://user:pw@h.io:8443/a/b.c?x=1#frag"),
         QStringLiteral("https://h.io:8443/a/<redacted>?<redacted>#<redacted>")},
        {QStringLiteral("https://h.io/"), QStringLiteral("https://h.io/")},
        {QStringLiteral("https://h.io/x),"), QStringLiteral("https://h.io/x),")},
        {QStringLiteral("https://h.io/") + QString(65, QLatin1Char('a')), QStringLiteral("https://h.io/<redacted>")},
        {QStringLiteral("mailto:ann@example.com"), QStringLiteral("<url>")},
        {QStringLiteral("https://[::1/x"), QStringLiteral("<url>")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(scrubUrl(c.in), c.out) << c.in.toStdString();
    }
}

TEST(ScrubMessage, FirstLineScrubbedThenCut) {
    // The second line is gone before any rule runs, so not even a placeholder for the password
    // appears.
    EXPECT_EQ(scrubMessage(QStringLiteral("ok line\npassword=x")), QStringLiteral("ok line"));
    // 200 letters without a digit escape the long-code rule, so only the limit acts: 160 of them
    // plus the ellipsis, 161 characters.
    EXPECT_EQ(scrubMessage(QString(200, QLatin1Char('a')) + QLatin1Char(' ')), QString(160, QLatin1Char('a')) + ell);
    EXPECT_EQ(scrubMessage(QStringLiteral("abcdef"), 3), QStringLiteral("abc") + ell);
}

TEST(ScrubBreadcrumb, DropsConsoleAndUnsupportedData) {
    Breadcrumb console;
    console.category = QStringLiteral("console");
    // The category alone decides; nothing else is set on this breadcrumb.
    EXPECT_FALSE(scrubBreadcrumb(console));
    EXPECT_FALSE(scrubBreadcrumb(std::nullopt));

    Breadcrumb b;
    b.category = QStringLiteral("log");
    b.message = QStringLiteral("auth: refresh failed for ann@example.com");
    // The list under ids has to disappear, the scalars have to keep type and value, and both
    // strings go through first line, scrubbing and cut.
    b.data = QVariantMap{
        {QStringLiteral("count"), 3},
        {QStringLiteral("ok"), true},
        {QStringLiteral("ratio"), 0.5},
        {QStringLiteral("ids"), QVariantList{1, 2}},
        {QStringLiteral("note"), QString(130, QLatin1Char('n')) + QStringLiteral("\nsecond")},
        {QStringLiteral("url"), QStringLiteral("https://h.io/p?token=abc")},
    };
    const auto out = scrubBreadcrumb(b);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->message, QStringLiteral("auth: refresh failed for <email>"));
    // note has 130 letters before its line break: "second" is dropped first, then 120 letters and
    // the ellipsis remain. ids is missing altogether rather than empty.
    const QVariantMap expected{
        {QStringLiteral("count"), 3},
        {QStringLiteral("ok"), true},
        {QStringLiteral("ratio"), 0.5},
        {QStringLiteral("note"), QString(120, QLatin1Char('n')) + ell},
        {QStringLiteral("url"), QStringLiteral("https://h.io/p?<redacted>")},
    };
    EXPECT_EQ(*out->data, expected);
}

TEST(ScrubBreadcrumb, ARegisteredServiceKeyInAUrlPathIsRedacted) {
    // A plain 64-letter segment would otherwise pass as an ordinary path segment.
    const QString key = QStringLiteral("K3yK3yK3yK3yK3yK3yK3yK3yK3yK3yK3yK3yK3yK3yK3yK3yK3yK3yK3yK3yK3yK3");
    addLogSecret(key);
    Breadcrumb b;
    b.category = QStringLiteral("http");
    b.message = QStringLiteral("GET https://api.gifs.test/api/v1/") + key + QStringLiteral("/gifs/trending?page=1");
    b.data = QVariantMap{{QStringLiteral("url"), QStringLiteral("https://api.gifs.test/api/v1/") + key + QStringLiteral("/x")}};
    const auto out = scrubBreadcrumb(b);
    ASSERT_TRUE(out);
    // Even page=1 goes, because scrubUrl replaces a query whole. The segments around the key are
    // plain and stay.
    EXPECT_EQ(out->message, QStringLiteral("GET https://api.gifs.test/api/v1/<redacted>/gifs/trending?<redacted>"));
    // The string in data goes through scrubText too; only the absence of the key is checked here,
    // not the exact text.
    EXPECT_FALSE(out->data->value(QStringLiteral("url")).toString().contains(key));
}

// Fills many parts of one event, scrubs it once and checks the parts in turn. scrubEvent takes the
// event by value, so e still holds the unscrubbed data afterwards.
TEST(ScrubEvent, KeepsOnlyWhatMayLeaveTheDevice) {
    CrashEvent e;
    e.serverName = QStringLiteral("anns-macbook");
    e.request = QJsonObject{{QStringLiteral("url"), QStringLiteral("https://h.io")}};
    e.extra = QJsonObject{{QStringLiteral("k"), 1}};
    CrashUser user;
    user.id = QStringLiteral("u-1");
    user.email = QStringLiteral("ann@example.com");
    user.ipAddress = QStringLiteral("10.0.0.1");
    e.user = user;

    // No value is set on this one, so the expected "AppException(22023)" can only come from
    // safeErrorText; 22023 is the code passed to AppException below.
    ExceptionValue withError;
    withError.type = QStringLiteral("AppException");
    withError.error = std::make_exception_ptr(
        AppException(QStringLiteral("duplicate \"Ann\" for ann@example.com"), nullptr, true, QStringLiteral("22023")));
    StackTrace trace;
    // The file name has no slash, so isLibraryIdentifier exempts it from scrubText; the context
    // line goes in any case.
    StackFrame lib;
    lib.package = QStringLiteral("libApp.so");
    lib.fileName = QStringLiteral("app_main.cpp");
    lib.contextLine = QStringLiteral("auto password = \"x\";");
    // This path has slashes, so it goes to scrubText, where the rule for absolute paths takes it
    // from the first slash to the end.
    StackFrame onDisk;
    onDisk.absPath = QStringLiteral("/home/ann/src/vantery/app_main.cpp");
    trace.frames = {lib, onDisk};
    withError.stackTrace = trace;
    // Without an exception object the stored value is used: the text after the line break is
    // dropped, then the path is replaced.
    ExceptionValue valueOnly;
    valueOnly.type = QStringLiteral("SIGSEGV");
    valueOnly.value = QStringLiteral("at /Users/ann/secret/file here\nline two");
    e.exceptions = {withError, valueOnly};

    ThreadInfo t;
    t.name = QStringLiteral("worker for ann@example.com");
    e.threads = {t};

    Breadcrumb keep;
    keep.category = QStringLiteral("log");
    keep.message = QStringLiteral("password=hunter2");
    Breadcrumb drop;
    drop.category = QStringLiteral("console");
    e.breadcrumbs = {keep, drop};

    // Only the device context loses its name entry, so arch stays beside it. "response", added
    // below, goes as a whole because it is not among the allowed contexts.
    e.contexts.insert(QStringLiteral("device"),
                      QJsonObject{{QStringLiteral("name"), QStringLiteral("Ann's Mac")}, {QStringLiteral("arch"), QStringLiteral("x86_64")}});
    e.contexts.insert(QStringLiteral("os"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Linux")}});
    e.contexts.insert(QStringLiteral("response"), QJsonObject{{QStringLiteral("body"), QStringLiteral("x")}});
    e.tags.insert(QStringLiteral("note"), QStringLiteral("mail ann@example.com"));

    const CrashEvent s = scrubEvent(e);
    EXPECT_FALSE(s.serverName);
    EXPECT_FALSE(s.request);
    EXPECT_TRUE(s.extra.isEmpty());
    ASSERT_TRUE(s.user);
    EXPECT_EQ(s.user->id, QStringLiteral("u-1"));
    EXPECT_FALSE(s.user->email);
    EXPECT_FALSE(s.user->ipAddress);

    EXPECT_EQ(s.exceptions[0].value, QStringLiteral("AppException(22023)")) << "safe text, not the message";
    const auto &frames = s.exceptions[0].stackTrace->frames;
    EXPECT_EQ(frames[0].fileName, QStringLiteral("app_main.cpp")) << "a library identifier stays";
    EXPECT_FALSE(frames[0].contextLine);
    EXPECT_EQ(frames[1].absPath, QStringLiteral("<path>"));
    EXPECT_EQ(s.exceptions[1].value, QStringLiteral("at <path> here"));

    EXPECT_EQ(s.threads[0].name, QStringLiteral("worker for <email>"));
    // ASSERT, because the next line reads element 0; the console breadcrumb must not be counted.
    ASSERT_EQ(s.breadcrumbs.size(), 1u);
    EXPECT_EQ(s.breadcrumbs[0].message, QStringLiteral("password=<redacted>"));
    EXPECT_EQ(s.contexts.keys(), (QStringList{QStringLiteral("device"), QStringLiteral("os")}));
    EXPECT_FALSE(s.contexts[QStringLiteral("device")].contains(QStringLiteral("name")));
    EXPECT_EQ(s.tags[QStringLiteral("note")], QStringLiteral("mail <email>"));

    CrashEvent anonymous;
    // No id is set, so scrubEvent takes the branch that clears the user instead of keeping an
    // empty one.
    anonymous.user = CrashUser{};
    EXPECT_FALSE(scrubEvent(anonymous).user) << "a user without id is no user";
}

}  // namespace
}  // namespace vantery
