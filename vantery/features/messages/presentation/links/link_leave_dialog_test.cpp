// The leave dialog as it renders, and what its buttons answer.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "tests/support/task_helpers.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/features/messages/presentation/links/link_leave_dialog.h"
#include "vantery/features/messages/presentation/links/trusted_link_domains_tile.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::messages {
namespace {

// The two optionals say different things: the outer one stays empty while the dialog is open, and
// the inner one is empty when the user cancelled. A caller can so wait for an answer without
// taking "no answer yet" for "cancelled". The URL and the result holder are taken by value, so
// they live in the coroutine's frame across the await.
QCoro::Task<void> askInto(QWidget *parent, QUrl url, std::shared_ptr<std::optional<std::optional<LinkLeaveChoice>>> out) {
    const std::optional<LinkLeaveChoice> choice = co_await LinkLeaveDialog::ask(parent, url);
    *out = choice;
}

// Finds the dialog that ask() put under the host. The visibility check matters: the first test
// keeps a dialog of its own under the same host that is never shown, and it must not be taken for
// the asked one. Gives null when none appears in time.
LinkLeaveDialog *openDialog(QWidget &host) {
    LinkLeaveDialog *found = nullptr;
    vantery::test::processUntil([&] {
        for (LinkLeaveDialog *d : host.findChildren<LinkLeaveDialog *>()) {
            if (d->isVisible()) {
                found = d;
            }
        }
        return found != nullptr;
    });
    return found;
}

TEST(LinkLeaveDialog, ShowsTheRealHostAndAnswersTheTrustFlag) {
    QWidget host;
    L10nScope::install(&host, {});
    // A look-alike host (a Cyrillic letter among Latin ones) shows in its ASCII form.
    LinkLeaveDialog dialog(QUrl(QStringLiteral("https://www.ex\u0430mple.com/login?next=1")), &host);
    dialog.resize(dialog.sizeHint());
    const auto *domain = dialog.findChild<QLabel *>(QStringLiteral("link-leave-domain"));
    ASSERT_NE(domain, nullptr);
    EXPECT_TRUE(domain->text().startsWith(QLatin1String("www.xn--"))) << domain->text().toStdString();
    EXPECT_LE(dialog.maximumWidth(), 420);
    const auto *trust = dialog.findChild<QCheckBox *>(QStringLiteral("link-leave-trust"));
    ASSERT_NE(trust, nullptr);
    EXPECT_EQ(trust->text(), QStringLiteral("Trust links to ") + domain->text().mid(4));
    EXPECT_TRUE(dialog.findChild<QLabel *>(QStringLiteral("link-leave-url"))->text().contains(domain->text()));
    EXPECT_FALSE(trust->isChecked());
    const QImage shot = dialog.grab().toImage();
    EXPECT_GT(shot.width(), 100);

    host.show();
    struct Case {
        bool tick;
        const char *button;
        std::optional<bool> trust;  // none: cancelled
    } cases[] = {{true, "link-leave-cancel", std::nullopt}, {true, "link-leave-open", true}, {false, "link-leave-open", false}};
    // The first case ticks the box and then cancels, which must still give no choice, so a tick
    // alone trusts nothing.
    for (const Case &c : cases) {
        auto out = std::make_shared<std::optional<std::optional<LinkLeaveChoice>>>();
        auto task = askInto(&host, QUrl(QStringLiteral("https://h.example/x")), out);
        LinkLeaveDialog *shown = openDialog(host);
        ASSERT_NE(shown, nullptr);
        if (c.tick) {
            shown->findChild<QCheckBox *>(QStringLiteral("link-leave-trust"))->setChecked(true);
        }
        shown->findChild<QPushButton *>(QLatin1String(c.button))->click();
        ASSERT_TRUE(vantery::test::processUntil([&] { return out->has_value(); }));
        ASSERT_EQ(out->value().has_value(), c.trust.has_value()) << c.button;
        if (c.trust) {
            EXPECT_EQ(out->value()->trust, *c.trust);
        }
        // Waits until the unshown dialog built above is the last one under the host. Otherwise the
        // next round could find the dialog that has just been answered.
        vantery::test::processUntil([&] { return host.findChildren<LinkLeaveDialog *>().size() == 1; });
    }
}

TEST(TrustedLinkDomainsTile, CountsDomainsAndClearsThem) {
    QWidget host;
    L10nScope::install(&host, {});
    auto domains = std::make_shared<TrustedLinkDomains>(std::make_shared<MemoryPrefsStore>(), QStringLiteral("u"));
    auto *tile = new TrustedLinkDomainsTile(domains, &host);
    host.resize(420, 80);
    tile->resize(420, 80);
    host.show();
    const auto *subtitle = tile->findChild<QLabel *>(QStringLiteral("trusted-link-domains-subtitle"));
    auto *clear = tile->findChild<QPushButton *>(QStringLiteral("trusted-link-domains-clear"));
    EXPECT_EQ(subtitle->text(), QStringLiteral("Links to other sites ask before opening."));
    EXPECT_FALSE(clear->isVisible());
    // The tile isn't told anything here: trust() makes the list signal its change, and the tile
    // rewrites its subtitle from that. The text is read straight after the await, so the signal
    // must have arrived by then.
    vantery::test::await(domains->trust(QUrl(QStringLiteral("https://b.example"))));
    EXPECT_EQ(subtitle->text(), QStringLiteral("1 domain opens without asking on this device"));
    vantery::test::await(domains->trust(QUrl(QStringLiteral("https://a.example"))));
    EXPECT_EQ(subtitle->text(), QStringLiteral("2 domains open without asking on this device"));
    EXPECT_TRUE(clear->isVisible());
    clear->click();
    // The click starts a coroutine and returns, so the emptied list has to be waited for.
    ASSERT_TRUE(vantery::test::processUntil([&] { return domains->domains().isEmpty(); }));
    EXPECT_FALSE(clear->isVisible());
}

TEST(MaskedLinkSheet, CopyTakesTheAddressNotTheText) {
    QWidget host;
    L10nScope::install(&host, {});
    host.show();
    // The trust list is null because this test copies and never opens the link. The address and
    // the text differ, so copying the wrong one would show.
    showMaskedLinkSheet(&host, nullptr, QStringLiteral("https://h.example/real"), QStringLiteral("a prize"));
    MaskedLinkSheet *sheet = nullptr;
    // The condition also stores the sheet it finds, for use after the wait.
    ASSERT_TRUE(vantery::test::processUntil([&] { return (sheet = host.findChild<MaskedLinkSheet *>()) != nullptr; }));
    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("masked-link-sheet-url"))->text(),
              QStringLiteral("https://h.example/real"));
    sheet->findChild<QPushButton *>(QStringLiteral("masked-link-sheet-copy"))->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://h.example/real"));
    // Copying also ends the sheet: it has to be gone from the host, not just hidden.
    ASSERT_TRUE(vantery::test::processUntil([&] { return host.findChild<MaskedLinkSheet *>() == nullptr; }));
}

}  // namespace
}  // namespace vantery::messages
