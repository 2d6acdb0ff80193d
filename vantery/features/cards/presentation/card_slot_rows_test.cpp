// The timeline's card rows: a card's view lives while its row is on screen and is made again
// when the row comes back.

#include "vantery/features/cards/presentation/card_slot_rows.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtWidgets/QApplication>

#include "tests/support/task_helpers.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/models/cards/card_test_json.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/cards/presentation/interactive_card_view.h"
#include "vantery/features/messages/presentation/timeline/timeline_sample.h"
#include "vantery/features/messages/presentation/timeline/timeline_view.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

// A card row leaving the screen frees its view; the rows forget it without reading the view
// while it is being destroyed (a sanitizer build stops at such a read), and a row back on
// screen gets a new one.
TEST(CardSlotRows, AViewFreedWithItsRowIsForgottenAndMadeAgainWhenTheRowComesBack) {
    ProviderContainer container({clockProvider.overrideWithValue(NowFn([] { return QDateTime::currentDateTimeUtc(); })),
                                 connectivityProvider.overrideWithValue(ConnectivityState::online)});
    QWidget host;
    L10nScope::installForApplication(&host, ResolvedLocale{});
    AppTheme::applyTo(&host, AppTheme::light());
    auto rows = std::make_shared<CardSlotRows>(container);
    timeline::TimelineView view(&host);
    view.setTheme(AppTheme::light());
    view.setFormats(timeline::test::english());
    view.setContext(timeline::test::context());
    view.setRowContents({rows});
    view.resize(700, 500);
    host.resize(700, 500);
    host.show();
    const QJsonValue card = test::json(QStringLiteral(
        R"({"v":1,"header":{"title":"Release 4.2"},"inputs":[{"type":"date","id":"day","label":"Release day"}],
            "actions":[{"type":"submit","label":"Schedule"}]})"));
    QList<Message> list;
    const QDateTime start = timeline::test::at(2026, 1, 5, 8, 0);
    for (int i = 0; i < 40; ++i) {
        Message m = timeline::test::msg(QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0')), std::nullopt,
                                        start.addSecs(qint64(i) * 60), QStringLiteral("When does 4.2 go out?"));
        m.appId = QStringLiteral("app1");
        m.card = MessageCard::fromJson(card, m.appId);
        list << m;
    }
    messages::ConversationViewState s;
    s.timeline = MessageTimeline::of(list, false, std::nullopt);
    view.setState(s);
    const QString last = list.last().id;
    ASSERT_TRUE(test::processUntil([&] { return rows->viewOf(last) != nullptr; }));
    QPointer<InteractiveCardView> first = rows->viewOf(last);

    view.setScrollValue(0);
    ASSERT_TRUE(test::processUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !first;
    })) << "the row off screen frees its card";
    EXPECT_EQ(rows->viewOf(last), nullptr);

    view.setScrollValue(view.scrollMaximum());
    ASSERT_TRUE(test::processUntil([&] { return rows->viewOf(last) != nullptr; }));
    EXPECT_EQ(rows->viewOf(last)->inputs().messageId, last);
}

}  // namespace
}  // namespace vantery
