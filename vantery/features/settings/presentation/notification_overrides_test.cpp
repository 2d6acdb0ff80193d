// The notifications page's list of conversations whose level differs from the default.
#include "vantery/features/settings/presentation/notification_overrides.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

#include "tests/support/task_helpers.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/conversations/tests/conversation_test_support.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/settings/presentation/settings_shell.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

using conversations::test::summary;
using conversations::Conversation;
using conversations::ConversationKind;
using conversations::NotifyLevel;

// Each member group holds one conversation at the default level and one that differs, so a filter
// that lets everything or nothing through is noticed. The same extra conversation sits in both the
// joinable and the archived group and must not turn up in the result.
ConversationListData sampleList() {
    ConversationListData list;
    list.channels = {summary(QStringLiteral("general"), QStringLiteral("general")),
                     summary(QStringLiteral("design"), QStringLiteral("design"), {}, NotifyLevel::mentions)};
    list.dms = {summary(QStringLiteral("dm-1"), {}, {}, NotifyLevel::none, ConversationKind::dm),
                summary(QStringLiteral("dm-2"), {}, {}, NotifyLevel::all, ConversationKind::dm)};
    Conversation quiet;
    quiet.id = QStringLiteral("joinable");
    list.joinable = {quiet};
    list.archived = {quiet};
    return list;
}

TEST(NotificationOverrides, MemberChannelsThenDirectOnesThatLeftTheDefault) {
    QStringList ids;
    // The loop binds to a member of the returned struct, which keeps that struct alive until the
    // loop ends. The sample list may be gone by then, as the summaries are copies.
    for (const auto &s : notificationOverridesOf(sampleList()).conversations) ids << s.id();
    EXPECT_EQ(ids, QStringList({QStringLiteral("design"), QStringLiteral("dm-1")}));
    EXPECT_TRUE(notificationOverridesOf(ConversationListData{}).empty());
}

// Shows the section in a real window with a fixed provider value and records the routes it asks
// for. The container is declared before the window, so it is destroyed after it: the section is a
// child of the window and holds a reference to the container. The callback captures this, so a
// Section has to stay where it was built.
struct Section {
    std::unique_ptr<ProviderContainer> container;
    QWidget window;
    QStringList went;
    NotificationOverridesSection *section = nullptr;

    explicit Section(AsyncValue<NotificationOverrides> value) {
        // The override replaces the derived provider itself, so a test can set loaded, empty or
        // failed directly without a conversation list behind it.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            notificationOverridesProvider.overrideWithValue(std::move(value)),
            currentOrgProvider.overrideWithValue(std::optional<OrgMembership>()),
            currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("me"))),
        });
        // Has to come before the section is built, since its constructor looks up the texts
        // through the parent.
        L10nScope::install(&window, ResolvedLocale{});
        AppTheme::applyTo(&window, AppTheme::light());
        section = new NotificationOverridesSection(*container, [this](QString l) { went << l; }, &window);
        section->resize(600, 400);
        window.resize(600, 400);
        window.show();
        test::drainEvents();
    }
    SettingsRow *row(const QString &key) const { return window.findChild<SettingsRow *>(key); }
};

TEST(NotificationOverrides, RowsOpenTheirConversationAndTheEmptyAndFailedStatesShow) {
    {
        Section s(AsyncValue<NotificationOverrides>::data(notificationOverridesOf(sampleList())));
        SettingsRow *design = s.row(QStringLiteral("notification-override-design"));
        SettingsRow *dm = s.row(QStringLiteral("notification-override-dm-1"));
        ASSERT_NE(design, nullptr);
        ASSERT_NE(dm, nullptr);
        EXPECT_EQ(s.row(QStringLiteral("notification-override-general")), nullptr);
        EXPECT_EQ(design->subtitle(), QStringLiteral("Messages: Mentions and replies"));
        EXPECT_EQ(dm->subtitle(), QStringLiteral("Messages: Nothing"));
        // The clicks run against the row order, so the recorded routes show that each row carries
        // its own target. The direct conversation goes under /dms and the channel under
        // /conversations.
        QTest::mouseClick(dm, Qt::LeftButton, {}, dm->rect().center());
        QTest::mouseClick(design, Qt::LeftButton, {}, design->rect().center());
        EXPECT_EQ(s.went, QStringList({QStringLiteral("/dms/dm-1"), QStringLiteral("/conversations/design")}));
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        // Saving an image does not create missing folders, so the folder is made first.
        QDir().mkpath(dir);
        EXPECT_TRUE(s.window.grab().save(dir + QStringLiteral("/notification_overrides.png")));
    }
    {
        // A loaded value with no conversations, unlike a value that is still loading: it must give
        // the explanatory row, not the progress ring.
        Section s(AsyncValue<NotificationOverrides>::data({}));
        SettingsRow *none = s.row(QStringLiteral("notification-overrides-empty"));
        ASSERT_NE(none, nullptr);
        EXPECT_EQ(none->title(), QStringLiteral("None yet: every conversation and project uses the default."));
    }
    {
        Section s(AsyncValue<NotificationOverrides>::failure(std::make_exception_ptr(std::runtime_error("gone"))));
        EXPECT_NE(s.window.findChild<QWidget *>(QStringLiteral("error-view")), nullptr);
        // The explanatory row is a SettingsRow too, so a count of zero also proves that a failure
        // is not presented as "no overrides".
        EXPECT_EQ(s.window.findChildren<SettingsRow *>().size(), 0);
    }
}

}  // namespace
}  // namespace vantery
