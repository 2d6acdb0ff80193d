// The meeting chat's thread: the replies without their root, a composer for replies under the
// meeting message, the archived notice in its place once the channel is archived, and no
// replies to a deleted meeting message.

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>

#include "tests/support/task_helpers.h"
#include "vantery/features/conversation/presentation/meeting_thread.h"
#include "vantery/features/conversation/tests/screen_test_support.h"
#include "vantery/features/messages/application/composer/composer_state.h"
#include "vantery/features/messages/presentation/composer/composer.h"
#include "vantery/features/messages/presentation/timeline/message_list.h"
#include "vantery/features/messages/presentation/timeline/timeline_view.h"
#include "vantery/l10n/l10n_scope.h"

using namespace vantery;
using namespace vantery::screen_test;
using vantery::test::drainEvents;
using vantery::test::processUntil;

TEST(MeetingThreadView, RepliesAndAComposerUntilTheChannelIsArchivedOrTheMeetingMessageDeleted) {
    // Declared before the host, so the host and the widgets under it are destroyed while the
    // container and the database they use are still there.
    ScreenDevice d;
    QWidget host;
    L10nScope::install(&host, {});
    d.channel(kGeneralId, QStringLiteral("general"));
    // The times are microseconds before the device's clock: the meeting message is 9 seconds old
    // and its reply 8, so the reply comes after its root.
    d.t.d.row(QStringLiteral("m"), d.t.d.clock - 9'000'000, QStringLiteral("meeting"));
    d.t.d.row(QStringLiteral("r1"), d.t.d.clock - 8'000'000, QStringLiteral("text"), QStringLiteral("m"), kGeneralId,
              kAliceId);
    // The list fills as events run, so the channel is waited for before the thread is built on it.
    ASSERT_TRUE(processUntil([&] { return d.listHas(kGeneralId); }));
    auto &thread = *new MeetingThread(*d.c, kGeneralId, QStringLiteral("m"), &host);
    // The host is never shown. As a window of its own the thread can still be visible, which the
    // wait for the archived notice depends on.
    thread.setWindowFlag(Qt::Window);
    thread.resize(360, 600);
    thread.show();
    // A negative top means the row is not in the timeline. Waiting for the reply first makes the
    // missing root below a finding about a loaded timeline, not an empty one.
    ASSERT_TRUE(processUntil([&] { return thread.timeline()->view()->rowTop(QStringLiteral("r1")) >= 0; }));
    EXPECT_LT(thread.timeline()->view()->rowTop(QStringLiteral("m")), 0);  // the card is not repeated here
    ASSERT_TRUE(processUntil([&] { return thread.composerEnabled(); }));
    const composer::ComposerConfig config = thread.composer()->state().config();
    EXPECT_EQ(config.rootId, QStringLiteral("m"));
    EXPECT_EQ(config.hint, QStringLiteral("Message the meeting"));
    EXPECT_FALSE(config.showAlsoToChannel);

    // The thread is told nothing directly: it has to notice the changed row in the database by
    // itself.
    d.exec(QStringLiteral("UPDATE conversations SET is_archived = 1 WHERE id = ?"), {kGeneralId});
    ASSERT_TRUE(processUntil([&] { return thread.archivedNotice() && thread.archivedNotice()->isVisible(); }));
    // The composer is taken away, not merely disabled, so a pointer to it from before the
    // archiving must not be used here.
    EXPECT_EQ(thread.composer(), nullptr);
    EXPECT_EQ(thread.findChild<QLabel *>(QStringLiteral("archived-text"))->text(),
              QStringLiteral("This channel is archived."));
    EXPECT_GE(thread.timeline()->view()->rowTop(QStringLiteral("r1")), 0);

    // The composer has to be back before the message is deleted, otherwise its absence afterwards
    // could still come from the archiving.
    d.exec(QStringLiteral("UPDATE conversations SET is_archived = 0 WHERE id = ?"), {kGeneralId});
    ASSERT_TRUE(processUntil([&] { return thread.composerEnabled(); }));
    d.exec(QStringLiteral("UPDATE messages SET deleted_at = ? WHERE id = 'm'"), {d.t.d.clock});
    ASSERT_TRUE(processUntil([&] { return !thread.composerEnabled(); }));
    // Deleted by hand so that what its going leaves in the event queue runs in the drain below,
    // with the device still alive.
    delete &thread;
    drainEvents();
}
