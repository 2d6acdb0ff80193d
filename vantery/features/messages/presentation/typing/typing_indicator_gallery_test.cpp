/*
 * Drives one typing indicator through its whole cycle (empty, one name, several names, expired),
 * first in the light theme and then in the dark one, and saves a picture for each theme. A
 * provider override builds the controller on a fake clock with a fixed user. Events are handed
 * straight to that controller, and the text and height of the widget show what came of them.
 */
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtWidgets/QVBoxLayout>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/media/motion_environment.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/messages/application/timeline/typing_controller.h"
#include "vantery/features/messages/presentation/typing/typing_indicator.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::messages {
namespace {

// Without the isolation marks that keep each name's direction.
QString plain(QString text) { return text.remove(QChar(0x2068)).remove(QChar(0x2069)); }

TEST(TypingIndicatorGallery, NamesKnownTypersAndTakesNoSpaceWithoutThem) {
    setAnimationsDisabled(true);
    auto time = std::make_shared<test::FakeTime>();
    // Null until the override below runs. The indicator is what gets the container here, so it has
    // to exist before an event is sent through this pointer.
    std::shared_ptr<TypingController> controller;
    ProviderContainer container({typingProvider.overrideWith([&](Ref &, const QString &id) {
        TypingController::Deps d;
        d.conversationId = id;
        d.userId = [] { return std::optional<QString>(QStringLiteral("me")); };
        d.now = time->nowFn();
        d.timers = time;
        controller = std::make_shared<TypingController>(std::move(d));
        return controller;
    })});
    QHash<QString, MemberProfile> members;
    // Ids are the names in lower case, so an event from "ann" is shown as "Ann".
    for (const char *name : {"Ann", "Bob", "Cy", "Dee"}) {
        MemberProfile m;
        m.userId = QString::fromLatin1(name).toLower();
        m.displayName = QString::fromLatin1(name);
        members.insert(m.userId, m);
    }
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        QWidget host;
        L10nScope::install(&host, {});
        auto *column = new QVBoxLayout(&host);
        auto *indicator = new TypingIndicator(&container, QStringLiteral("room"), &host);
        column->addStretch();
        column->addWidget(indicator);
        indicator->setMembers(members);
        AppTheme::applyTo(&host, dark ? AppTheme::dark() : AppTheme::light());
        host.resize(420, 80);
        host.show();
        // Heights are read only after the pending layout events have run.
        test::drainEvents();
        EXPECT_TRUE(indicator->text().isEmpty());
        EXPECT_EQ(indicator->height(), 0);

        auto typing = [&](const char *user) {
            controller->onEvent(FeedBroadcast{QStringLiteral("typing"),
                                              QJsonObject{{QStringLiteral("user_id"), QString::fromLatin1(user)},
                                                          {kStampedSenderKey, QString::fromLatin1(user)}}});
        };
        typing("ann");
        typing("stranger");  // not a member: neither named nor counted
        EXPECT_EQ(plain(indicator->text()), QStringLiteral("Ann is typing…"));
        typing("bob");
        typing("cy");
        typing("dee");
        // Four members type: two are named and 4 - 2 = 2 are counted. Had the stranger been
        // counted, it would say 3 others.
        EXPECT_EQ(plain(indicator->text()), QStringLiteral("Ann, Bob and 2 others are typing…"));
        // The height may need several turns of the event loop to reach its hint; a picture taken
        // earlier could cut the line off.
        ASSERT_TRUE(test::processUntil([&] { return indicator->height() == indicator->sizeHint().height(); }));
        const QString file = dir + QStringLiteral("/typing_indicator_%1.png")
                                       .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        ASSERT_TRUE(host.grab().save(file)) << file.toStdString();

        // Everyone expires after 5 s; the line goes away.
        time->advance(std::chrono::milliseconds(5000));
        // The clock and the container are shared by both passes, so the dark pass relies on the
        // typers of the light one being gone.
        EXPECT_TRUE(indicator->text().isEmpty());
    }
}

}  // namespace
}  // namespace vantery::messages
