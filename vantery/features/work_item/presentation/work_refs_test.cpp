// Work keys in chat: the chip format of every access, the cards a message gets (one per
// reference, none for four or without access, the join line), and light and dark renders of a
// timeline with chips and cards (gallery/).

#include "vantery/features/work_item/presentation/work_refs.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtWidgets/QApplication>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/messages/presentation/timeline/message_list.h"
#include "vantery/features/work/application/work_ref_lookup.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations_lookup.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::work {
namespace {

// Answers from a table the tests fill. Holding and releasing do nothing, so these tests say
// nothing about leases, and it doesn't emit changed by itself: a target has to be in the table
// before it is asked for.
class FixedLookup final : public WorkRefLookup {
public:
    void hold(const void *, const QList<WorkRef> &) override {}
    void release(const void *) override {}
    std::optional<WorkRefTarget> target(const QString &key) const override {
        // Tells a missing key from a stored one, since value() alone would return a default target
        // that looks resolved.
        if (!targets.contains(key)) return std::nullopt;
        return targets.value(key);
    }
    QHash<QString, WorkRefTarget> targets;
};

// ref(1) is ENG-1 with the id "item-1". The tests take lookup keys from ref(n).target() and don't
// spell them out.
WorkRef ref(qint64 n) { return WorkRef{QStringLiteral("ENG"), n, QStringLiteral("item-%1").arg(n), WorkRefKind::item}; }

// Builds what the lookup would know at each access: nothing but the access for noAccess, a peek
// for joinable, and item plus project for the others. No status is set, so colours and second
// lines come from `category`.
WorkRefTarget target(qint64 n, WorkRefAccess access, WorkStatusCategory category = WorkStatusCategory::started) {
    WorkRefTarget t;
    t.ref = ref(n);
    t.access = access;
    if (access == WorkRefAccess::noAccess || access == WorkRefAccess::joinable) {
        if (access == WorkRefAccess::joinable)
            t.peek = WorkRefPeek{t.ref.target(), QStringLiteral("ENG-%1").arg(n), QStringLiteral("Billing export"),
                                 QStringLiteral("c-design"), QStringLiteral("design")};
        return t;
    }
    WorkItemSummary item;
    // ref() fills in the id every time, so value() can't throw here.
    item.id = t.ref.id.value();
    item.projectId = QStringLiteral("p1");
    item.number = n;
    item.title = QStringLiteral("Item number %1").arg(n);
    item.statusCategory = category;
    t.item = item;
    Project project;
    project.id = QStringLiteral("p1");
    project.key = QStringLiteral("ENG");
    project.channelId = QStringLiteral("c1");
    t.project = project;
    return t;
}

// `minute` keeps the messages of one timeline apart and in order.
Message message(const QString &id, const QString &body, QList<WorkRef> refs, int minute) {
    Message m;
    m.id = id;
    m.conversationId = QStringLiteral("c1");
    m.senderId = QStringLiteral("u-ada");
    m.body = body;
    m.createdAt = QDateTime(QDate(2026, 12, 18), QTime(9, minute), Qt::UTC);
    // The same instant again in microseconds; both fields have to agree.
    m.createdAtMicros = m.createdAt.toMSecsSinceEpoch() * 1000;
    m.workRefs = std::move(refs);
    return m;
}

// One item for each access: 1 live, 2 deleted, 3 archived, 4 joinable, 5 no access. Other numbers,
// such as 9, are missing from the table and stand for unresolved references.
class WorkRefsTest : public ::testing::Test {
protected:
    WorkRefsTest() {
        lookup = std::make_shared<FixedLookup>();
        lookup->targets.insert(ref(1).target(), target(1, WorkRefAccess::live));
        lookup->targets.insert(ref(2).target(), target(2, WorkRefAccess::deleted));
        lookup->targets.insert(ref(3).target(), target(3, WorkRefAccess::archived));
        lookup->targets.insert(ref(4).target(), target(4, WorkRefAccess::joinable));
        lookup->targets.insert(ref(5).target(), target(5, WorkRefAccess::noAccess));
        // Converted to the base type here because the provider's value is a pointer to
        // WorkRefLookup, while the fixture keeps the concrete type to reach `targets`.
        std::shared_ptr<WorkRefLookup> shared = lookup;
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            workRefLookupProvider.overrideWithValue(shared),
            workRefChipSourceProvider.overrideWith([](Ref &ref) -> std::shared_ptr<WorkRefChipSource> {
                return std::make_shared<LookupChipSource>(ref.container());
            }),
            timeline::rowContentFactoryProvider.overrideWithValue(timeline::RowContentFactory([](ProviderContainer &c) {
                // Gives the rows of a real MessageList their cards, built on the chip source from
                // the same container.
                return timeline::RowContentSources{std::make_shared<WorkRefCardsSource>(
                    c, std::dynamic_pointer_cast<LookupChipSource>(c.read(workRefChipSourceProvider)))};
            })),
        });
        // The provider hands out the base type, but the cards need LookupChipSource for its
        // target().
        chips = std::dynamic_pointer_cast<LookupChipSource>(container->read(workRefChipSourceProvider));
        cards = std::make_shared<WorkRefCardsSource>(*container, chips);
    }

    // The part keys of the content a message gets, in order; an empty list means no cards and no
    // markers. The theme and the formats are locals the env points to, so the contents must not
    // leave this function.
    QStringList cardKeys(const Message &m) {
        timeline::RowContentEnv env;
        const std::shared_ptr<const Theme> theme = AppTheme::light();
        env.theme = theme.get();
        const Locale locale = Locale::fromTag(QStringLiteral("en-US"));
        const AppFormats formats(lookupAppLocalizations(locale), locale);
        env.formats = &formats;
        QStringList out;
        // 600 is wider than the cards may be, so the width check in the loop really tests the cap
        // of 420.
        for (const auto &content : cards->contentsFor(m, 600, env)) {
            EXPECT_LE(content->size().width(), kWorkRefCardsWidth);
            for (const timeline::RowContentPart &p : content->parts()) out << p.key;
        }
        return out;
    }

    // Members are destroyed from the last to the first. The cards and chips declared below the
    // container refer to it, so the fixture lets go of them before the container goes.
    std::shared_ptr<FixedLookup> lookup;
    std::unique_ptr<ProviderContainer> container;
    std::shared_ptr<LookupChipSource> chips;
    std::shared_ptr<WorkRefCardsSource> cards;
};

// An initiative's chip goes to the initiative's screen; one the lookup knows only by its key
// goes to that key's place, which resolves it.
TEST(WorkRefOpen, AnInitiativeChipGoesToItsScreen) {
    QStringList went;
    // Its own small container: this path reads nothing but the function that goes to a place, and
    // here that function records the addresses.
    ProviderContainer container(std::vector<ProviderOverride>{channels::channelGoProvider.overrideWithValue(
        std::function<void(QString)>([&went](QString to) { went << to; }))});
    QWidget host;
    // openWorkRef takes its texts from the host before it looks at the kind of the reference.
    L10nScope::install(&host, ResolvedLocale{});
    const WorkRef initiative{QStringLiteral("INIT"), 1, std::nullopt, WorkRefKind::initiative};
    // Neither target sets an access, so the default has to be one that opens; otherwise a toast
    // would come up and `went` would stay empty.
    WorkRefTarget known;
    known.ref = initiative;
    Initiative record;
    record.id = QStringLiteral("i1");
    record.number = 1;
    known.initiative = record;
    known.initiativePrefix = QStringLiteral("INIT");
    openWorkRef(&host, container, initiative, known);
    // Without the initiative's record there is no id, and the address is made from the key INIT-1.
    WorkRefTarget keyOnly;
    keyOnly.ref = initiative;
    openWorkRef(&host, container, initiative, keyOnly);
    EXPECT_EQ(went, (QStringList{"/work/initiatives/i1", "/work/INIT-1"}));
}

TEST_F(WorkRefsTest, ChipFormatsFollowTheAccess) {
    const QColor text(Qt::black);
    const QTextCharFormat base;
    // Goes through the real source and workRefChipLook, so the access and the dot colour are
    // tested together with the format.
    const auto look = [this](qint64 n) { return chips->look(ref(n)); };
    const QTextCharFormat live = workRefChipFormat(base, look(1), text);
    EXPECT_EQ(live.fontWeight(), 700);
    EXPECT_EQ(live.underlineStyle(), QTextCharFormat::SingleUnderline);
    // The target has no status, so this is the colour of its item's category.
    EXPECT_EQ(live.underlineColor(), QColor(0x25, 0x63, 0xEB));  // started
    EXPECT_NEAR(live.background().color().alphaF(), 0.16, 0.01);
    const QTextCharFormat deleted = workRefChipFormat(base, look(2), text);
    EXPECT_TRUE(deleted.fontStrikeOut());
    const QTextCharFormat joinable = workRefChipFormat(base, look(4), text);
    EXPECT_EQ(joinable.underlineStyle(), QTextCharFormat::DashUnderline);
    // No fill, unlike a live chip: the dashed grey line alone marks an item that can be joined.
    EXPECT_EQ(joinable.background().style(), Qt::NoBrush);
    EXPECT_EQ(joinable.underlineColor(), QColor(0x9E, 0x9E, 0x9E));
    const QTextCharFormat hidden = workRefChipFormat(base, look(5), text);
    // The same grey as the joinable one, because workRefDotColor treats both alike before it looks
    // at any status.
    EXPECT_EQ(hidden.underlineColor(), QColor(0x9E, 0x9E, 0x9E));
    EXPECT_EQ(hidden.background().style(), Qt::NoBrush);
    // Unresolved: grey in the live style.
    const QTextCharFormat unresolved = workRefChipFormat(base, chips->look(ref(9)), text);
    // ENG-9 isn't in the table, so look() returns nullopt and not a look with noAccess; a solid
    // line and not a dashed one is expected.
    EXPECT_EQ(unresolved.underlineStyle(), QTextCharFormat::SingleUnderline);
    EXPECT_EQ(unresolved.underlineColor(), QColor(0x9E, 0x9E, 0x9E));
}

TEST_F(WorkRefsTest, OneCardPerReferenceNoneForFourOrWithoutAccess) {
    const QString id1 = ref(1).target(), id4 = ref(4).target();
    // Two mentions of ENG-1 make one card.
    EXPECT_EQ(cardKeys(message(QStringLiteral("m1"), QStringLiteral("ENG-1 and ENG-1 again"), {ref(1), ref(1)}, 1)),
              QStringList{QStringLiteral("work-ref-card-") + id1});
    // The order follows parts(): the card first, then the join button lying on it.
    EXPECT_EQ(cardKeys(message(QStringLiteral("m2"), QStringLiteral("ENG-4"), {ref(4)}, 2)),
              (QStringList{QStringLiteral("work-ref-card-") + id4, QStringLiteral("work-ref-join-") + id4}));
    EXPECT_TRUE(cardKeys(message(QStringLiteral("m3"), QStringLiteral("ENG-5"), {ref(5)}, 3)).isEmpty());
    // Each of these four would get a card if it came alone, so the empty result shows the limit on
    // the number and not a lack of access.
    EXPECT_TRUE(cardKeys(message(QStringLiteral("m4"), QStringLiteral("ENG-1 ENG-2 ENG-3 ENG-4"),
                                 {ref(1), ref(2), ref(3), ref(4)}, 4))
                    .isEmpty());
}

TEST_F(WorkRefsTest, ACommentSharedFromAnItemNamesItWhileItCanBeOpened) {
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    window.resize(720, 400);
    MessageListContext context;
    context.viewerId = QStringLiteral("u-ben");
    // The list belongs to the window, which deletes it at the end of the test.
    auto *list = new timeline::MessageList(container.get(), nullptr, context, {}, &window);
    list->setGeometry(0, 0, 720, 400);
    Message seen = message(QStringLiteral("m1"), QStringLiteral("The export fails again"), {}, 1);
    seen.forwardedFromId = QStringLiteral("comment-1");
    // The item is named by its id and the message carries no references, so a label with ENG-1 has
    // to come from resolving that id.
    seen.forwardedWorkItemId = ref(1).id;
    Message hidden = message(QStringLiteral("m2"), QStringLiteral("Not for everyone"), {}, 2);
    hidden.forwardedFromId = QStringLiteral("comment-2");
    hidden.forwardedWorkItemId = ref(5).id;
    messages::ConversationViewState state;
    state.timeline = MessageTimeline::of({seen, hidden}, false, std::nullopt);
    list->setState(state);
    window.show();
    // Lets the pending show and layout events run, so that the tiles exist when they are looked
    // for below.
    QApplication::processEvents();
    struct Case {
        const char *message;
        const char *text;
        timeline::HitKind kind;
    } cases[] = {
        {"m1", "Forwarded from ENG-1", timeline::HitKind::workForwarded},
        {"m2", "Forwarded from a work item", timeline::HitKind::decoration},  // no access: not a link
    };
    // Both messages are forwarded from an item's comment and differ in whether the viewer may open
    // the item. The label is there either way, but just the first names the key and can be
    // clicked.
    for (const Case &c : cases) {
        const QString id = QString::fromLatin1(c.message);
        const timeline::MessageTile *tile = list->view()->tileFor(id);
        // ASSERT and not EXPECT, since the pointer is dereferenced next; the same goes for the
        // label.
        ASSERT_TRUE(tile) << c.message;
        const timeline::HitArea *label = tile->part(QStringLiteral("work-forwarded-") + id);
        ASSERT_TRUE(label) << c.message;
        EXPECT_EQ(label->tooltip, QString::fromUtf8(c.text));
        EXPECT_EQ(label->kind, c.kind) << c.message;
        // Never the ordinary forwarded label as well.
        EXPECT_FALSE(tile->part(QStringLiteral("forwarded-") + id));
    }
}

// Renders chips and cards for every access into pictures for people to look at. The test itself
// checks that the files could be written and doesn't compare pixels.
TEST_F(WorkRefsTest, GalleryChipsAndCards) {
    // Next to the test program, so the place doesn't depend on the working directory.
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    // Between them the messages cover a live card, a struck out and an archived one in the same
    // row, a joinable card beside a reference without access, which stays a chip, and a comment
    // forwarded from an item.
    QList<Message> messages{
        message(QStringLiteral("m1"), QStringLiteral("Please look at ENG-1, it blocks the release"), {ref(1)}, 1),
        message(QStringLiteral("m2"), QStringLiteral("ENG-2 was removed and ENG-3 is archived"), {ref(2), ref(3)}, 2),
        message(QStringLiteral("m3"), QStringLiteral("Billing lives in ENG-4; ENG-5 is not for us"), {ref(4), ref(5)}, 3),
        message(QStringLiteral("m4"), QStringLiteral("Found the cause: the export skips archived rows"), {}, 4),
    };
    messages[3].forwardedFromId = QStringLiteral("comment-1");
    messages[3].forwardedWorkItemId = ref(1).id;
    // A new window and list for each theme, so nothing laid out or coloured for light is carried
    // into dark.
    for (const bool dark : {false, true}) {
        const std::shared_ptr<const Theme> theme = dark ? AppTheme::dark() : AppTheme::light();
        AppTheme::applyToApplication(theme);
        QWidget window;
        L10nScope::install(&window, ResolvedLocale{});
        AppTheme::applyTo(&window, theme);
        window.resize(720, 560);
        MessageListContext context;
        context.viewerId = QStringLiteral("u-ben");
        auto *list = new timeline::MessageList(container.get(), nullptr, context, {}, &window);
        list->setGeometry(0, 0, 720, 560);
        messages::ConversationViewState state;
        state.timeline = MessageTimeline::of(messages, false, std::nullopt);
        list->setState(state);
        window.show();
        // The picture is taken from the laid out window, so its events have to run first.
        QApplication::processEvents();
        const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
        ASSERT_TRUE(window.grab().save(dir + QStringLiteral("/work_refs_timeline_%1.png").arg(mode)));
    }
}

}  // namespace
}  // namespace vantery::work
