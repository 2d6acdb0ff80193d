/*
 * Checks which text and key textOf() picks for a notice, then that a signal from the current
 * source ends up as a toast. The first test changes the account and the claims between calls on
 * one host, so its steps depend on their order: member before owner, claim before release.
 */
#include "vantery/features/home/application/outbox_notices.h"

#include <gtest/gtest.h>

#include <QtWidgets/QWidget>

#include "vantery/core/widgets/toast.h"
#include "vantery/features/home/presentation/home_test_support.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

TEST(OutboxNoticeHost, ChoosesTheText) {
    QWidget window;
    L10nScope::install(&window, {});
    test::FakeShellAccount account;
    account.memberships = test::sampleOrgs(2);
    account.current = account.memberships[1].orgId;  // a member
    auto claims = std::make_shared<OutboxNoticeClaims>();
    // Stands for a second feature's texts: it answers by table alone, whatever the reason.
    const OutboxNoticeText cards = [](const AppLocalizations &, const ShellOutboxNotice &n) -> std::optional<QString> {
        if (n.entityTable == QLatin1String("card_responses")) return QStringLiteral("card text");
        return std::nullopt;
    };
    // The chat function is asked first; cards gets only what it leaves unanswered.
    OutboxNoticeHost host(&window, &account, {chatOutboxNoticeText, cards}, claims);
    using Result = std::optional<std::pair<QString, QString>>;
    // messages with pin_limit matches neither function, as the chat one wants both values of a
    // pair. The read-only case on messages shows that the reason alone decides it.
    const std::pair<ShellOutboxNotice, Result> cases[] = {
        {{"messages", "edit_not_saved_deleted"},
         std::make_pair(QStringLiteral("Your edit wasn't saved: the message was deleted."),
                        QStringLiteral("outbox-notice"))},
        {{"conversation_user_state", "pin_limit"},
         std::make_pair(QStringLiteral("A pin you made offline wasn't kept: you can pin up to 10 in each section."),
                        QStringLiteral("outbox-notice"))},
        {{"messages", "pin_limit"}, std::nullopt},
        {{"card_responses", "poll_closed"},
         std::make_pair(QStringLiteral("card text"), QStringLiteral("outbox-notice"))},
        {{"messages", "org_read_only"},
         std::make_pair(QStringLiteral("This organization is read-only. Contact your organization's admin."),
                        QStringLiteral("outbox-notice-org-read-only"))},
    };
    for (const auto &[notice, expected] : cases) {
        EXPECT_EQ(host.textOf(notice), expected)
            << notice.entityTable.toStdString() << " " << notice.reason.toStdString();
    }
    account.current = account.memberships[0].orgId;  // the owner
    // No text function knows tasks, yet the reason is enough, and the host reads the role anew at
    // each call.
    EXPECT_EQ(host.textOf({"tasks", "org_read_only"})->first,
              QStringLiteral("This organization is read-only. Check its plan in the organization settings."));
    claims->claim(QStringLiteral("card_responses"));
    EXPECT_EQ(host.textOf({"card_responses", "poll_closed"}), std::nullopt);
    // One release balances the one claim, so the count is 0 and the text comes back.
    claims->release(QStringLiteral("card_responses"));
    EXPECT_TRUE(host.textOf({"card_responses", "poll_closed"}));
}

TEST(OutboxNoticeHost, ToastsWhatTheSourceDelivers) {
    QWidget window;
    L10nScope::install(&window, {});
    window.resize(600, 400);
    window.show();
    test::FakeShellAccount account;
    OutboxNoticeHost host(&window, &account, {chatOutboxNoticeText}, std::make_shared<OutboxNoticeClaims>());
    OutboxNoticeSource first;
    OutboxNoticeSource second;
    host.setSource(&first);
    host.setSource(&second);  // the organisation changed: the old source is not heard
    Q_EMIT first.notice({QStringLiteral("messages"), QStringLiteral("edit_not_saved_deleted")});
    ToastHost *toasts = ToastHost::of(&window);
    ASSERT_NE(toasts, nullptr);
    // Sender and host share a thread, so the slot would already have run by now: null proves the
    // first source is disconnected.
    EXPECT_EQ(toasts->current(), nullptr);
    Q_EMIT second.notice({QStringLiteral("messages"), QStringLiteral("edit_not_saved_deleted")});
    ASSERT_NE(toasts->current(), nullptr);
    EXPECT_EQ(toasts->current()->objectName(), QStringLiteral("outbox-notice"));
}

}  // namespace
}  // namespace vantery
