/*
 * Drives PageWorkRefs through a fake editor host and checks the commands the page receives. The
 * Chips fixture plays the page's side, with a map as the device and FakeLookup as the shared
 * lookup. Tests change one input at a time, such as text, target, language or protocol, and then
 * count the workRefs commands or read the last one. The last test puts a real WorkRefLookup in
 * place of the fake to cover the path from a missing key to a peek.
 */
#include "vantery/features/pages/application/editor/page_work_refs.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include "tests/support/task_helpers.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/features/pages/application/editor/editor_fakes.h"

using namespace vantery;
using namespace vantery::pages;
using work::WorkRef;
using work::WorkRefAccess;
using work::WorkRefTarget;

namespace {

class FakeLookup final : public WorkRefLookup {
public:
    // Keeps the latest list alone and ignores the holder, which is enough for tests with one
    // PageWorkRefs.
    void hold(const void *, const QList<WorkRef> &refs) override { held = refs; }
    void release(const void *) override {
        held.clear();
        ++releases;
    }
    std::optional<WorkRefTarget> target(const QString &key) const override {
        if (!targets.contains(key)) return std::nullopt;
        return targets.value(key);
    }
    void resolve(const QString &key, WorkRefTarget target) {
        targets.insert(key, std::move(target));
        // Runs the connected PageWorkRefs::send at once, so a test can check the host right after
        // resolve().
        Q_EMIT changed();
    }
    QList<WorkRef> held;
    QHash<QString, WorkRefTarget> targets;
    int releases = 0;
};

// Leaves target.status unset, so chips made from this take their colour and status name from the
// "started" category.
WorkRefTarget itemTarget(const QString &id, const QString &title, WorkRefAccess access = WorkRefAccess::live) {
    WorkRefTarget t;
    t.ref.key = "ENG";
    t.ref.number = 1;
    t.ref.id = id;
    t.access = access;
    work::WorkItemSummary item;
    item.id = id;
    item.title = title;
    item.statusCategory = work::WorkStatusCategory::started;
    t.item = item;
    return t;
}

// A live item's chip as the page reads it.
QString liveChipJson(const AppLocalizations &l, const QString &title) {
    return editorWorkRefOf(l, itemTarget("i1", title))->toJson();
}

// The device and open callbacks capture `this`, so a Chips object must stay where it was built.
struct Chips {
    fakes::FakeEditorHost *host = nullptr;
    std::unique_ptr<PageBodyController> body;
    std::shared_ptr<FakeLookup> lookup = std::make_shared<FakeLookup>();
    std::unique_ptr<PageWorkRefs> refs;
    QHash<QString, WorkRef> onDevice;  // key text -> ref with id
    int watches = 0;
    std::vector<std::pair<WorkRef, std::optional<WorkRefTarget>>> opened;

    explicit Chips(const QString &text, int protocol = 5) {
        auto h = std::make_unique<fakes::FakeEditorHost>();
        // The controller takes ownership of the host below; this plain pointer stays usable while
        // `body` lives.
        host = h.get();
        body = std::make_unique<PageBodyController>(true, std::move(h), PageContent{text}, PageImageResolver{});
        auto device = [this]() -> std::optional<PageWorkRefs::DeviceWatch> {
            return PageWorkRefs::DeviceWatch([this](const QList<work::WorkKeyRef> &keys) {
                ++watches;
                WorkKeyResolution found;
                for (const auto &k : keys) {
                    if (onDevice.contains(k.toString())) found.append({k.toString(), onDevice.value(k.toString())});
                }
                // The watch is created with its answer already inside, so bodyStep takes it from
                // value() without waiting for a changed signal.
                return std::make_unique<work::WorkTablesWatch<WorkKeyResolution>>(found);
            });
        };
        refs = std::make_unique<PageWorkRefs>(
            *body, device, [this] { return lookup; },
            [this](const WorkRef &r, const std::optional<WorkRefTarget> &t) {
                opened.push_back({r, t});
            });
        // Language and ready state come before the body's answer, so chips could be sent as soon
        // as a target resolves.
        refs->setL10n(AppLocalizations(QStringLiteral("en")));
        host->ready(protocol);
        // The reply must carry the id of the getMarkdown request it belongs to, which is read back
        // from the last command.
        host->answer(host->last("getMarkdown").value("id").toInteger(), text);
    }
    int workRefsSent() const { return int(host->types().count("workRefs")); }
};

}  // namespace

TEST(PageWorkRefs, ChipsAreSentToProtocolFourAndOnlyWhenTheyChange) {
    {
        Chips c(QStringLiteral("See ENG-1."), 3);
        c.onDevice.insert("ENG-1", WorkRef{"ENG", 1, QStringLiteral("i1"), work::WorkRefKind::item});
        c.lookup->resolve("ENG-1", itemTarget("i1", "Fix"));
        EXPECT_EQ(c.workRefsSent(), 0);  // protocol 3 never gets chips
        // The second ready turns support on and forgets the sent set, so the target resolved
        // earlier goes out without another change.
        c.host->ready(4);                // reloaded into protocol 4
        EXPECT_EQ(c.workRefsSent(), 1);
    }
    Chips c(QStringLiteral("See ENG-1."));
    c.lookup->resolve("ENG-1", itemTarget("i1", "Fix"));
    // Before the target was resolved the chip list was empty, the same as the initial sent set, so
    // no command was spent on it.
    ASSERT_EQ(c.workRefsSent(), 1);
    const QJsonObject chip = c.host->last("workRefs").value("refs").toObject().value("ENG-1").toObject();
    EXPECT_EQ(chip.value("title").toString(), isolatedName(QStringLiteral("Fix")));
    EXPECT_EQ(chip.value("state").toString(), "live");
    EXPECT_EQ(chip.value("category").toString(), "started");
    EXPECT_EQ(chip.value("color").toString(), "#2563eb");

    const int watches = c.watches;
    c.host->edit("See ENG-1. More words.");
    EXPECT_EQ(c.watches, watches);  // the keys did not change
    EXPECT_EQ(c.workRefsSent(), 1);
    c.host->edit("See ENG-1. And ENG-2.");
    EXPECT_EQ(c.watches, watches + 1);
    // Neither key is in the device map, so both are held as provisional references.
    EXPECT_EQ(c.lookup->held.size(), 2);
    c.host->edit("No keys left.");
    // An empty key set makes apply() release the lookup, and the page still gets one last, empty
    // set to clear its chips.
    EXPECT_GE(c.lookup->releases, 1);
    EXPECT_TRUE(c.host->last("workRefs").value("refs").toObject().isEmpty());
}

TEST(PageWorkRefs, AtMostTwoHundredKeysAreTracked) {
    QString text;
    for (int i = 1; i <= 250; ++i) text += QStringLiteral("AB-%1 ").arg(i);
    // The search stops at AB-200, so neither the last 50 keys nor the repeated AB-1 at the end
    // adds anything.
    const auto keys = pageWorkKeys(text + QStringLiteral("AB-1"));
    ASSERT_EQ(keys.size(), 200);
    EXPECT_EQ(keys.front().toString(), "AB-1");
    EXPECT_EQ(keys.back().toString(), "AB-200");
    Chips c(text);
    EXPECT_EQ(c.refs->keys().size(), 200);
}

TEST(PageWorkRefs, ChipsOfEveryAccess) {
    const AppLocalizations l(QStringLiteral("en"));
    const auto deleted = editorWorkRefOf(l, itemTarget("i1", "Gone", WorkRefAccess::deleted));
    ASSERT_TRUE(deleted);
    // The target does carry the title "Gone"; the chip must not show it.
    EXPECT_EQ(deleted->title, ShownText());
    EXPECT_EQ(deleted->status, "Deleted");
    EXPECT_EQ(deleted->state, EditorWorkRefState::deleted);
    const auto archivedItem = editorWorkRefOf(l, itemTarget("i1", "Old", WorkRefAccess::archived));
    EXPECT_EQ(archivedItem->status, "Archived");

    WorkRefTarget initiative;
    // No item is set on this target, so the chip has to come from the initiative alone.
    initiative.ref.kind = work::WorkRefKind::initiative;
    initiative.ref.number = 4;
    initiative.access = WorkRefAccess::archived;
    work::Initiative i;
    i.name = MemberText(QStringLiteral("Launch"));
    i.status = "done";
    initiative.initiative = i;
    const auto archived = editorWorkRefOf(l, initiative);
    ASSERT_TRUE(archived);
    EXPECT_EQ(archived->title, shownIsolated(QStringLiteral("Launch"), QStringLiteral("Untitled initiative")));
    EXPECT_EQ(archived->status, "Archived");
    EXPECT_EQ(archived->state, EditorWorkRefState::archived);
    // Archiving replaces the status text and the state, while the category still follows the
    // initiative's own "done".
    EXPECT_EQ(archived->category, "done");

    WorkRefTarget joinable;
    joinable.access = WorkRefAccess::joinable;
    EXPECT_FALSE(editorWorkRefOf(l, joinable));  // no peek, no chip
    joinable.peek = work::WorkRefPeek{"r", "ENG-9", "Secret plan", "c1", "design"};
    const auto peek = editorWorkRefOf(l, joinable);
    ASSERT_TRUE(peek);
    // The channel's name is a member's text, isolated in the app's words.
    EXPECT_EQ(peek->status, "in #" + isolatedName(QStringLiteral("design")));
    EXPECT_EQ(peek->state, EditorWorkRefState::joinable);
    // A joinable chip is built from the peek alone, which brings no status colour.
    EXPECT_FALSE(peek->color);
    WorkRefTarget none;
    none.access = WorkRefAccess::noAccess;
    EXPECT_FALSE(editorWorkRefOf(l, none));
}

// The page lays a chip's title out beside its status: a member's title reaches it only as the
// helper makes a line of it, whichever way the chip was resolved.
TEST(PageWorkRefs, AChipsTitleIsOneIsolatedLineWhateverItsWriterTyped) {
    const AppLocalizations l(QStringLiteral("en"));
    // U+2068 opens a first-strong isolate and U+2069 closes it, so the direction of a title's text
    // can't spread to what stands next to it.
    const QString fsi(QChar(0x2068)), pdi(QChar(0x2069));
    // Each case gives what was typed and the single line expected inside the isolate marks. Breaks
    // and runs of spaces become one space, direction controls vanish, markup stays as plain
    // characters, and a title with nothing visible becomes the untitled text.
    const struct {
        const char *why;
        QString title;
        QString shown;
    } cases[] = {
        {"breaks", QStringLiteral("Fix\nthe\u2028build\r\nnow"), QStringLiteral("Fix the build now")},
        {"an override", QStringLiteral("\u202Egnp.exe"), QStringLiteral("gnp.exe")},
        {"padding", QStringLiteral("\u3000\u3000Ship \t\t\u3000 it   "), QStringLiteral("Ship it")},
        {"markup", QStringLiteral("<b>bold</b><img src=x onerror=alert(1)>"),
         QStringLiteral("<b>bold</b><img src=x onerror=alert(1)>")},
        {"an isolate's end", QStringLiteral("A\u2069\u202E B"), QStringLiteral("A B")},
        {"nothing that shows", QStringLiteral("\u3000 \u3164\u200B"), QStringLiteral("Untitled item")},
    };
    for (const auto &c : cases) {
        // Names the failing case in the output, since the same checks run for each row.
        SCOPED_TRACE(c.why);
        const QString want = fsi + c.shown + pdi;
        // Live and archived titles are set in separate branches. Deleted is left out because its
        // title is empty whatever was typed.
        for (const WorkRefAccess access : {WorkRefAccess::live, WorkRefAccess::archived}) {
            const auto chip = editorWorkRefOf(l, itemTarget("i1", c.title, access));
            ASSERT_TRUE(chip && chip->title);
            EXPECT_EQ(chip->title->line(), want);
        }
        // The third route for a title: it comes from the peek, with no item on the target.
        WorkRefTarget joinable;
        joinable.access = WorkRefAccess::joinable;
        joinable.peek = work::WorkRefPeek{"r", "ENG-9", c.title, "c1", "design"};
        const auto peek = editorWorkRefOf(l, joinable);
        ASSERT_TRUE(peek && peek->title);
        EXPECT_EQ(peek->title->line(), want);
        // What the page is sent: the same line, markup only as JSON text it sets as text.
        const QJsonObject sent = QJsonDocument::fromJson(liveChipJson(l, c.title).toUtf8()).object();
        EXPECT_EQ(sent.value("title").toString(), want);
    }
    // Sent to the page through the editor's command as the chip holds it.
    Chips c(QStringLiteral("See ENG-1."));
    c.lookup->resolve("ENG-1", itemTarget("i1", QStringLiteral("Ship\u2028\u202Eit")));
    const QJsonObject chip = c.host->last("workRefs").value("refs").toObject().value("ENG-1").toObject();
    EXPECT_EQ(chip.value("title").toString(), fsi + QStringLiteral("Ship it") + pdi);
}

TEST(PageWorkRefs, OnlyDeviceItemsAndJoinableReferencesOpen) {
    Chips c(QStringLiteral("ENG-1 ENG-2 ENG-3"));
    // The fixture's watch has already answered without ENG-1, so this entry shows up only when a
    // new watch is made. The first edit keeps the same keys and makes none; the second adds ENG-4
    // and does.
    c.onDevice.insert("ENG-1", WorkRef{"ENG", 1, QStringLiteral("i1"), work::WorkRefKind::item});
    c.host->edit("ENG-1 ENG-2 ENG-3 ");  // same keys: no new watch
    c.host->edit("ENG-1 ENG-2 ENG-3 ENG-4");
    WorkRefTarget joinable;
    // No peek is set, so ENG-2 gets no chip, yet it may still be opened: opening depends on the
    // access alone.
    joinable.access = WorkRefAccess::joinable;
    c.lookup->resolve("ENG-2", joinable);
    // ENG-1 has an id and ENG-2 is joinable. ENG-3 is tracked but has neither, and XY-1 is not in
    // the text, so two of the four open.
    for (const char *key : {"ENG-1", "ENG-2", "ENG-3", "XY-1"}) {
        c.host->page(
            QStringLiteral(R"({"vty":"page-editor","type":"openWorkItem","key":"%1"})").arg(QLatin1String(key)));
    }
    ASSERT_EQ(c.opened.size(), 2u);
    EXPECT_EQ(c.opened[0].first.id, QStringLiteral("i1"));
    EXPECT_EQ(c.opened[1].first.text(), "ENG-2");
    ASSERT_TRUE(c.opened[1].second);
}

TEST(PageWorkRefs, ANewLanguageResendsTheChips) {
    Chips c(QStringLiteral("ENG-1"));
    // A deleted chip has an empty title and a localised status, so a change of language shows up
    // in the status text.
    c.lookup->resolve("ENG-1", itemTarget("i1", "Fix", WorkRefAccess::deleted));  // a provisional ref
    const int before = c.workRefsSent();
    ASSERT_GE(before, 1);
    c.refs->setL10n(AppLocalizations(QStringLiteral("en")));
    EXPECT_EQ(c.workRefsSent(), before);  // the same language: nothing
    c.refs->setL10n(AppLocalizations(QStringLiteral("fr")));
    // The French status makes the chips differ from the last set, which is what lets send() go
    // through.
    EXPECT_EQ(c.workRefsSent(), before + 1);
    EXPECT_NE(c.host->last("workRefs").value("refs").toObject().value("ENG-1").toObject().value("status").toString(),
              "Deleted");
}

TEST(PageWorkRefs, KeysNotOnTheDeviceGetTheirChipsFromTheSharedLookup) {
    // The shared lookup itself: nothing readable on the device, peeks answered for OPS-3 only.
    QStringList asked;
    auto lookup = std::make_shared<WorkRefLookup>(
        [](const QList<WorkRef> &refs) {
            work::WorkRefTargets targets;
            for (const WorkRef &r : refs) {
                WorkRefTarget t;
                t.ref = r;
                // No reference is readable here, so the lookup has to go on to the peek function
                // for them.
                t.access = WorkRefAccess::noAccess;
                targets.insert(r.target(), t);
            }
            return std::make_unique<work::WorkTablesWatch<work::WorkRefTargets>>(targets);
        },
        nullptr,
        [&asked](QStringList keys) -> QCoro::Task<std::optional<QList<work::WorkRefPeek>>> {
            asked += keys;
            QList<work::WorkRefPeek> out;
            // XY-1 gets no peek and keeps noAccess, for which editorWorkRefOf makes no chip.
            if (keys.contains("OPS-3")) out.append({"OPS-3", "OPS-3", "Rotate the keys", "c9", "ops"});
            co_return out;
        });
    auto h = std::make_unique<fakes::FakeEditorHost>();
    fakes::FakeEditorHost *host = h.get();
    const QString text = QStringLiteral("Ask OPS-3 and XY-1.");
    PageBodyController body(true, std::move(h), PageContent{text}, PageImageResolver{});
    std::vector<WorkRef> opened;
    PageWorkRefs refs(
        body,
        [] {
            return std::optional<PageWorkRefs::DeviceWatch>([](const QList<work::WorkKeyRef> &) {
                // An empty answer means that no key is on the device, so both become provisional
                // references without an id.
                return std::make_unique<work::WorkTablesWatch<WorkKeyResolution>>(WorkKeyResolution{});
            });
        },
        [lookup] { return lookup; },
        [&opened](const WorkRef &r, const std::optional<WorkRefTarget> &) { opened.push_back(r); });
    refs.setL10n(AppLocalizations(QStringLiteral("en")));
    host->ready(5);
    host->answer(host->last("getMarkdown").value("id").toInteger(), text);
    // The peek comes from a coroutine, so the chip may arrive later than the body's answer; the
    // test waits for the first set that isn't empty.
    ASSERT_TRUE(test::processUntil([&] { return !host->last("workRefs").value("refs").toObject().isEmpty(); }));
    // Sorted so that the check doesn't depend on the order or grouping in which the keys were
    // asked.
    asked.sort();
    EXPECT_EQ(asked, QStringList({"OPS-3", "XY-1"}));  // both asked of the backend
    const QJsonObject chips = host->last("workRefs").value("refs").toObject();
    EXPECT_EQ(chips.keys(), QStringList{"OPS-3"});  // XY-1: nobody may see it, no chip
    EXPECT_EQ(chips.value("OPS-3").toObject().value("title").toString(),
              isolatedName(QStringLiteral("Rotate the keys")));
    EXPECT_EQ(chips.value("OPS-3").toObject().value("status").toString(), "in #" + isolatedName(QStringLiteral("ops")));
    EXPECT_EQ(chips.value("OPS-3").toObject().value("state").toString(), "joinable");
    for (const char *key : {"OPS-3", "XY-1"}) {
        host->page(QStringLiteral(R"({"vty":"page-editor","type":"openWorkItem","key":"%1"})").arg(QLatin1String(key)));
    }
    // XY-1 is a tracked key, but without an id or joinable access the request to open it is
    // dropped.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].text(), "OPS-3");
    // PageWorkRefs goes first, so it gives back its hold while the lookup is still in use.
    refs.dispose();
    lookup->dispose();
}
