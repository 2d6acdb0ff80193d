/*
 * Checks what clicks in a message body do, with a real window and dialog but a recording opener in
 * place of the desktop. `Fixture` supplies the window, the provider container and the opener; the
 * link tests then drive the confirmation by finding its widgets by object name and clicking them.
 * The last test works on a body alone and looks at its revealed state and its height.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QPushButton>

#include "tests/support/task_helpers.h"
#include "vantery/core/links/external_links.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/messages/data/trusted_link_domains.h"
#include "vantery/features/messages/presentation/body/body_actions.h"
#include "vantery/features/messages/presentation/body/body_test_support.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

// Each pair differs in one respect, so a failing row names the rule that broke. The case of the
// path makes a difference, the case of the host does not, and two full addresses on different
// hosts never match.
TEST(BodyLinks, LinkTextIsItsUrl) {
    const std::vector<std::tuple<const char *, const char *, bool>> cases{
        {"https://a.example", "https://a.example", true},
        {" www.example.com ", "https://www.example.com", true},
        {"HTTPS://A.Example/x", "https://a.example/x", true},
        {"https://a.example/X", "https://a.example/x", false},
        {"docs", "https://b.example", false},
        {"https://evil.example", "https://good.example", false},
        // A trailing "/" does not count.
        {"https://a.example/", "https://a.example", true},
    };
    for (const auto &[text, url, same] : cases) {
        EXPECT_EQ(messages::linkTextIsItsUrl(QString::fromUtf8(text), QString::fromUtf8(url)), same)
            << text << " " << url;
    }
}

// Accepts whatever reaches it, so the length of `opened` tells how many addresses passed the
// checks before it.
class RecordingOpener final : public ExternalLinkOpener {
public:
    bool open(const QUrl &url) override {
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
};

// The order of the members matters: `toasts` is built on `window`, so the window must be declared
// first, which also makes it go last. The opener is global and is taken back in the destructor, so
// it does not leak into the next test.
struct Fixture {
    Fixture() : toasts(&window, true) {
        setExternalLinkOpener(opener);
        L10nScope::install(&window, {});
        window.resize(400, 300);
        window.show();
    }
    ~Fixture() { setExternalLinkOpener(nullptr); }
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    ProviderContainer container;
    QWidget window;
    ToastHost toasts;
};

TEST(BodyLinks, MaskedLinksAskUnlessTheirTextIsTheAddress) {
    Fixture f;
    test::await(openMaskedLink(&f.window, QStringLiteral("https://a.example"),
                               QStringLiteral("https://a.example")));
    ASSERT_EQ(f.opener->opened.size(), 1);
    EXPECT_EQ(f.window.findChild<QDialog *>(QStringLiteral("link-leave-dialog")), nullptr);

    // The task is kept rather than awaited at once, because it ends only when the dialog is
    // answered and this test has to do the answering. The call already runs up to its first wait,
    // and `processUntil` then turns the event loop until the dialog is visible.
    auto asking = openMaskedLink(&f.window, QStringLiteral("https://b.example/x"), QStringLiteral("docs"));
    QDialog *dialog = nullptr;
    ASSERT_TRUE(test::processUntil([&] {
        dialog = f.window.findChild<QDialog *>(QStringLiteral("link-leave-dialog"));
        return dialog && dialog->isVisible();
    }));
    // One address is already recorded from the first half of the test, so an unchanged 1 means
    // that the masked link is still held back.
    EXPECT_EQ(f.opener->opened.size(), 1) << "nothing opens before the reader confirms";
    dialog->findChild<QPushButton *>(QStringLiteral("link-leave-open"))->click();
    test::await(std::move(asking));
    ASSERT_EQ(f.opener->opened.size(), 2);
    EXPECT_EQ(f.opener->opened.last(), QUrl(QStringLiteral("https://b.example/x")));
}

TEST(BodyLinks, ASiteTrustedFromTheConfirmationOpensWithoutAskingNextTime) {
    Fixture f;
    // With no store and no user the trust lives in this object only. The same pointer therefore
    // has to go into both calls, or the second would ask again.
    auto trusted = std::make_shared<messages::TrustedLinkDomains>(nullptr, std::nullopt);
    auto asking = openMaskedLink(&f.window, QStringLiteral("https://www.c.example/a"), QStringLiteral("docs"), trusted);
    QDialog *dialog = nullptr;
    ASSERT_TRUE(test::processUntil([&] {
        dialog = f.window.findChild<QDialog *>(QStringLiteral("link-leave-dialog"));
        return dialog && dialog->isVisible();
    }));
    // The box is read when the dialog is accepted, so it must be ticked before the open button is
    // clicked.
    dialog->findChild<QCheckBox *>(QStringLiteral("link-leave-trust"))->setChecked(true);
    dialog->findChild<QPushButton *>(QStringLiteral("link-leave-open"))->click();
    test::await(std::move(asking));
    ASSERT_EQ(f.opener->opened.size(), 1);
    test::drainEvents();
    // Another page of the same site: no second confirmation.
    test::await(openMaskedLink(&f.window, QStringLiteral("https://c.example/b"), QStringLiteral("more"), trusted));
    ASSERT_EQ(f.opener->opened.size(), 2);
    EXPECT_EQ(f.opener->opened.last(), QUrl(QStringLiteral("https://c.example/b")));
}

TEST(BodyLinks, LinkClicksGoThroughTheAppOpenerAndItsAllowList) {
    Fixture f;
    auto body = test::bodyOf(QStringLiteral("x"));
    const auto click = [&](const char *target) {
        // The link action never calls `changed`, so an empty callback will do.
        test::await(runBodyAction(f.container, &f.window, *body,
                                  BodyAction{BodyActionKind::link, QString::fromUtf8(target), {}}, {}));
    };
    click("https://a.example/p");
    click("file:///etc/passwd");
    click("javascript:alert(1)");
    // Three clicks and one recorded address: the count shows that the other two were stopped
    // before the opener, not refused by it.
    ASSERT_EQ(f.opener->opened.size(), 1) << "refused schemes never reach the opener";
    EXPECT_EQ(f.opener->opened.first(), QUrl(QStringLiteral("https://a.example/p")));
}

// The text holds a spoiler and a code block of 20 lines, long enough to be folded at first, so
// that the toggle has something to unfold.
TEST(BodyActions, SpoilerAndCodeActionsChangeTheBody) {
    Fixture f;
    auto body = test::bodyOf(QStringLiteral("a ||b|| c\n```\n") + QStringLiteral("x\n").repeated(20) +
                             QStringLiteral("```"));
    // The body needs a layout before its height means anything; the later comparison relies on
    // this width staying the same.
    body->layout(300);
    int changes = 0;
    test::await(runBodyAction(f.container, &f.window, *body, BodyAction{BodyActionKind::spoiler, {}, {}, 2},
                              [&] { ++changes; }));
    EXPECT_TRUE(body->isRevealed(2));
    // Measured after the spoiler is revealed and before the toggle, so the difference comes from
    // the code block alone.
    const qreal before = body->size().height();
    test::await(runBodyAction(f.container, &f.window, *body, BodyAction{BodyActionKind::codeToggle, {}, {}, -1, 1},
                              [&] { ++changes; }));
    // One call for each action. The callback only counts and lays nothing out, so the greater
    // height below does not come from it.
    EXPECT_EQ(changes, 2);
    EXPECT_GT(body->size().height(), before);
}

}  // namespace
}  // namespace vantery
