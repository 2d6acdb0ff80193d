// Which links may leave the app, masked links, and the trusted domains kept per user.
#include <gtest/gtest.h>

#include "tests/support/task_helpers.h"
#include "vantery/core/links/external_links.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/features/messages/data/trusted_link_domains.h"

namespace vantery::messages {
namespace {

using vantery::test::await;

// Stands in for the desktop: it records each address that gets past the checks and returns a
// preset answer, so no test starts a real browser.
class RecordingOpener final : public ExternalLinkOpener {
public:
    bool open(const QUrl &url) override {
        opened.append(url);
        return answer;
    }
    QList<QUrl> opened;
    bool answer = true;
};

// The opener is process-wide state, so the destructor resets it; otherwise later tests would keep
// using this recorder. The member initialiser of `opener` runs before the constructor body, which
// is why it can be installed there although it is declared below.
class LinkOpenerTest : public ::testing::Test {
protected:
    LinkOpenerTest() { setExternalLinkOpener(opener); }
    ~LinkOpenerTest() override { setExternalLinkOpener(nullptr); }
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
};

TEST_F(LinkOpenerTest, OnlyWebAndMailAddressesReachTheDesktop) {
    struct Case {
        const char *url;
        bool opens;
    } cases[] = {
        {"https://example.com/a", true},  {"HTTP://Example.com", true},      {"mailto:someone@example.com", true},
        {"file:///etc/passwd", false},    {"smb://h/x", false},              {"vantery-helper://run?x=1", false},
        {"javascript:alert(1)", false},   {"https:///no-host", false},       {"mailto:", false},
    };
    for (const Case &c : cases) {
        // Cleared for each case because `openExternalLink` further down records an accepted
        // address as well; without this the next count would include it.
        opener->opened.clear();
        EXPECT_EQ(openLinkOutside(QUrl(QString::fromLatin1(c.url))), c.opens) << c.url;
        EXPECT_EQ(opener->opened.size(), c.opens ? 1 : 0) << c.url;
        // Without a screen to show it on, the refusal still opens nothing.
        EXPECT_EQ(openExternalLink(nullptr, QUrl(QString::fromLatin1(c.url))), c.opens) << c.url;
    }
    // An allowed address still reports failure when the opener itself says no, so the result means
    // opened, not merely permitted.
    opener->answer = false;
    EXPECT_FALSE(openLinkOutside(QUrl(QStringLiteral("https://example.com"))));
}

TEST(MaskedLinks, TextThatIsItsAddress) {
    struct Case {
        const char *text;
        const char *url;
        bool same;
    } cases[] = {
        {"https://example.com/", "https://example.com", true},
        {"HTTPS://EXAMPLE.com/Path", "https://example.com/Path", true},
        {"  https://example.com  ", "https://example.com/", true},
        {"www.example.com", "https://www.example.com/", true},
        {"example.com/path", "https://example.com/path", false},
        {"https://example.com/path", "https://example.com/PATH", false},
        {"click here", "https://example.com", false},
        {"https://other.com", "https://example.com", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(linkTextIsItsUrl(QString::fromUtf8(c.text), QString::fromUtf8(c.url)), c.same) << c.text;
    }
}

TEST(MaskedLinks, TrustIsByHostWithOrWithoutWww) {
    EXPECT_EQ(trustDomainOf(QUrl(QStringLiteral("https://WWW.Example.com/x"))), QStringLiteral("example.com"));
    EXPECT_EQ(trustDomainOf(QUrl(QStringLiteral("https://m.example.com"))), QStringLiteral("m.example.com"));
    // A mail address has no "//" part, so QUrl reports no host and there is nothing to trust.
    EXPECT_EQ(trustDomainOf(QUrl(QStringLiteral("mailto:a@b.c"))), std::nullopt);

    auto prefs = std::make_shared<MemoryPrefsStore>();
    TrustedLinkDomains trusted(prefs, QStringLiteral("u1"));
    await(trusted.trust(QUrl(QStringLiteral("https://www.h.example"))));
    EXPECT_TRUE(trusted.trusts(QUrl(QStringLiteral("https://h.example/page"))));
    EXPECT_TRUE(trusted.trusts(QUrl(QStringLiteral("http://WWW.h.example"))));
    EXPECT_FALSE(trusted.trusts(QUrl(QStringLiteral("https://m.h.example"))));
    EXPECT_FALSE(trusted.trusts(QUrl(QStringLiteral("mailto:x@h.example"))));

    // Stored sorted; another user sees none of it; clearing removes the key.
    await(trusted.trust(QUrl(QStringLiteral("https://a.example"))));
    // "h.example" was trusted first, so the expected order shows the sorting and not the order of
    // insertion.
    EXPECT_EQ(prefs->getString(TrustedLinkDomains::keyFor(QStringLiteral("u1"))),
              QStringLiteral("[\"a.example\",\"h.example\"]"));
    // A fresh object has only the store to read from, so this proves the list survives the object
    // that wrote it.
    EXPECT_TRUE(TrustedLinkDomains(prefs, QStringLiteral("u1")).trusts(QUrl(QStringLiteral("https://a.example"))));
    EXPECT_TRUE(TrustedLinkDomains(prefs, QStringLiteral("u2")).domains().isEmpty());
    await(trusted.clear());
    EXPECT_FALSE(prefs->getString(TrustedLinkDomains::keyFor(QStringLiteral("u1"))).has_value());

    // Stored text that is not a list of texts.
    for (const QString &stored : {QStringLiteral("not json"), QStringLiteral("{\"a\":1}"),
                                  QStringLiteral("[1, \"\", \"ok.example\", \"ok.example\"]")}) {
        // The first text is not JSON and the second is an object, so both give no domains. In the
        // third the number and the empty text are dropped and the two equal hosts become one,
        // hence the size of 1.
        await(prefs->setString(TrustedLinkDomains::keyFor(QStringLiteral("u3")), stored));
        const TrustedLinkDomains read(prefs, QStringLiteral("u3"));
        EXPECT_EQ(read.domains().size(), stored.contains(QLatin1String("ok")) ? 1 : 0) << stored.toStdString();
    }
    // Without a user nothing is saved.
    TrustedLinkDomains nobody(prefs, std::nullopt);
    // The trust itself succeeds in memory; what is checked is that nothing lands under the key an
    // empty user id would give.
    await(nobody.trust(QUrl(QStringLiteral("https://x.example"))));
    EXPECT_FALSE(prefs->getString(TrustedLinkDomains::keyFor(QString())).has_value());
}

// The first host puts U+0430 among Latin letters and so falls back to the "xn--" form. The last
// one is Cyrillic in both labels and keeps its letters.
TEST(MaskedLinks, MixedScriptHostsShowTheirAsciiForm) {
    // A Cyrillic "а" inside a Latin name.
    const QUrl lookalike(QStringLiteral("https://ex\u0430mple.com/login"));
    EXPECT_TRUE(displayHostOf(lookalike).startsWith(QLatin1String("xn--")));
    EXPECT_EQ(displayHostOf(QUrl(QStringLiteral("https://example.com"))), QStringLiteral("example.com"));
    // One script throughout is shown as written.
    EXPECT_EQ(displayHostOf(QUrl(QStringLiteral("https://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444"))),
              QStringLiteral("\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444"));
}

// Runs `openMaskedLink` with counters in place of the dialog, the opener and the error message.
// The counts and the trusted set carry over from one `run` to the next, so the expected numbers in
// the test add up. An empty `answer` plays a cancelled dialog.
struct Flow {
    std::shared_ptr<TrustedLinkDomains> trusted =
        std::make_shared<TrustedLinkDomains>(std::make_shared<MemoryPrefsStore>(), QStringLiteral("u"));
    std::optional<LinkLeaveChoice> answer;
    int asked = 0;
    int cannot = 0;
    QList<QUrl> opened;
    // `alive` is left unset, which the flow treats as a context that is still there. The lambdas
    // capture `this`, so the Flow must outlive the run; `run` awaits the whole task and so ensures
    // it.
    MaskedLinkSteps steps() {
        MaskedLinkSteps s;
        s.askToLeave = [this](QUrl) -> QCoro::Task<std::optional<LinkLeaveChoice>> {
            ++asked;
            return answerNow(answer);
        };
        s.open = [this](QUrl u) { opened.append(u); };
        s.showCannotOpen = [this] { ++cannot; };
        return s;
    }
    // The lambda passes its answer by value into this coroutine, whose frame then owns it, so the
    // task does not depend on the lambda or on later changes to `answer`.
    static QCoro::Task<std::optional<LinkLeaveChoice>> answerNow(std::optional<LinkLeaveChoice> a) { co_return a; }
    void run(const QString &url, const QString &text) { await(openMaskedLink(trusted, url, text, steps())); }
};

// The steps build on each other and their order matters: the cancelled run must come before the
// trusting one, because after that "h.example" no longer asks.
TEST(MaskedLinks, ConfirmationTrustAndCancel) {
    Flow f;
    // Its own address: no dialog.
    f.run(QStringLiteral("https://example.com/"), QStringLiteral("HTTPS://Example.com"));
    EXPECT_EQ(f.asked, 0);
    EXPECT_EQ(f.opened.size(), 1);
    // No host: the error, no dialog.
    f.run(QStringLiteral("mailto:a@b.c"), QStringLiteral("write to us"));
    EXPECT_EQ(f.cannot, 1);
    EXPECT_EQ(f.asked, 0);
    // Cancel with the box ticked (the dialog answers nothing): no trust, nothing opened.
    f.run(QStringLiteral("https://h.example/x"), QStringLiteral("prize"));
    EXPECT_EQ(f.asked, 1);
    EXPECT_EQ(f.opened.size(), 1);
    EXPECT_TRUE(f.trusted->domains().isEmpty());
    // Open with trust: trusted, opened, and the next link there opens without asking.
    f.answer = LinkLeaveChoice{true};
    f.run(QStringLiteral("https://h.example/x"), QStringLiteral("prize"));
    EXPECT_EQ(f.opened.size(), 2);
    EXPECT_TRUE(f.trusted->domains().contains(QStringLiteral("h.example")));
    f.run(QStringLiteral("https://www.h.example/y"), QStringLiteral("more"));
    EXPECT_EQ(f.asked, 2);
    EXPECT_EQ(f.opened.size(), 3);
}

}  // namespace
}  // namespace vantery::messages
