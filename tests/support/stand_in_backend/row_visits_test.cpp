// The stand-in answers one request at a time: what one member's request makes the world visit
// is what everyone else waits for. Every row the world hands out is charged to the request in
// flight (World::Visits), whoever asks, and past its bound the request stops, naming the walker.
// Measured as the processor time of the request on the calling thread: a write that takes less
// than kWriteMs keeps a read sent 300 ms into it under 100 ms, as the standalone server's
// side-work test measures it. Those are the figures printed; the pass mark is what a walk per row
// breaks (the walks named here took 8 to 57 s), which a busy machine does not reach.

#include <gtest/gtest.h>
#include <time.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QUuid>
#include <functional>

#include "tests/support/load_allowance.h"
#include "tests/support/stand_in_backend/storage.h"
#include "tests/support/stand_in_backend/world_client.h"

namespace vantery::row_visits {
namespace {

using namespace test;

// Goal for one heavy write, in milliseconds of processor time. expectWithin multiplies a goal by
// kTimesTheGoal before failing, so a write fails at 1600 ms, not at 400.
constexpr double kWriteMs = 400;
// Goal for a plain read, and for backlinks once their index is built. It fails at 400 ms.
constexpr double kReadMs = 100;
// What fails: a few times the goal, far below any walk per row at these sizes.
constexpr double kTimesTheGoal = 4;

// Without braces the id can be appended as it is to a filter such as "id=eq.", and it compares
// equal to the same id read back from a row.
QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Only objects and arrays are serialised. A scalar, null or undefined value gives a null
// QByteArray, so a request without a body sends none, and an Answer holding a bare number prints
// as nothing in a failure message.
QByteArray compact(const QJsonValue &v) {
    return v.isObject()  ? QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)
           : v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                         : QByteArray();
}

// An organisation world with more rows added to its seed's tables.
QJsonObject seedWith(const QHash<QString, QJsonArray> &more) {
    // Rows are appended after those the seed already has, never in their place, so a table may
    // hold more than the test gave. A table the seed lacks starts from an empty array. Qt's JSON
    // values are copies: without the insert of the rows and then of the tables, the additions
    // would be lost.
    QJsonObject seed = orgWorldSeed();
    QJsonObject tables = seed.value(QLatin1String("tables")).toObject();
    for (auto it = more.begin(); it != more.end(); ++it) {
        QJsonArray rows = tables.value(it.key()).toArray();
        for (const QJsonValue &r : it.value()) rows.append(r);
        tables.insert(it.key(), rows);
    }
    seed.insert(QStringLiteral("tables"), tables);
    return seed;
}

// A request's processor time beside its goal: printed, and failed only far past it.
void expectWithin(const char *what, double ms, double goalMs) {
    // Reported before the check, so the figure is printed whether the test passes or fails.
    reportMs(what, ms, goalMs);
    EXPECT_LT(ms, goalMs * kTimesTheGoal) << what;
}

// What came back from one request. The body is an object, an array or a bare value, and undefined
// when the reply was empty, as for a 204.
struct Answer {
    int status = 0;
    QJsonValue body;
    // Covers only the backend answering: building the request and parsing the reply are left out.
    double cpuMs = 0;
    QByteArray text() const { return compact(body); }
};

// One backend with its own world and two signed-in members. Each test or case builds a fresh one
// from its seed, so rows, indexes and counters of one case can't help or hinder another.
struct Held {
    WorldBackend backend;
    QString ada;  // the member whose requests are at their bounds
    QString ben;  // the member who only reads

    // Sessions are made directly on the auth part, so no sign-in request has been answered before
    // the first one a test measures.
    explicit Held(const QJsonObject &seed) : backend(seed) {
        ada = token(kAliceId);
        ben = token(kBobId);
    }
    // Keeps only the access token of a new session; each call makes another session for the user.
    QString token(const QString &user, const QString &aal = QStringLiteral("aal1")) {
        return session(user, aal).value(QLatin1String("access_token")).toString();
    }
    QJsonObject session(const QString &user, const QString &aal = QStringLiteral("aal1")) {
        return backend.auth().newSession(user, aal);
    }
    // Sends one request through the backend and times it. `bytes` wins over `body` whenever it is
    // not null: a non-null but empty buffer is sent as an empty body, while the default leaves the
    // JSON in place.
    Answer send(const QString &token, const QByteArray &method, const QString &target, const QJsonValue &body = {},
                const QByteArray &contentType = "application/json", const QByteArray &bytes = {}) {
        // Built before the clock is read, so serialising a body of thousands of rows isn't charged
        // to the server's time.
        const StandInRequest r =
            appRequest(backend, token, method, target, bytes.isNull() ? compact(body) : bytes, contentType);
        // Thread time is enough because answer() runs on this thread and returns the finished
        // reply. Waiting for the processor on a busy machine is not counted, as it would be with
        // wall time.
        const double before = threadCpuMs();
        const StandInReply reply = backend.answer(r);
        Answer a;
        a.cpuMs = threadCpuMs() - before;
        a.status = reply.status;
        // fromJson takes only an object or an array at the top, so a reply of 2 is wrapped to [2]
        // and read at index 0. An empty reply becomes [], whose item 0 is out of range and
        // therefore undefined.
        const QJsonDocument d = QJsonDocument::fromJson(reply.body);
        // A procedure may answer a bare value: read it as the one item of an array.
        a.body = d.isArray()    ? QJsonValue(d.array())
                 : d.isObject() ? QJsonValue(d.object())
                                : QJsonDocument::fromJson("[" + reply.body + "]").array().at(0);
        return a;
    }
    // Parameters travel as one JSON object keyed by name. With none given the body is still "{}",
    // not an empty one.
    Answer rpc(const QString &token, const QString &name, const QJsonObject &params) {
        return send(token, "POST", QStringLiteral("/rest/v1/rpc/") + name, params);
    }
    // Ben's plain read, after whatever Ada sent: answered, and quickly.
    void benReadsQuickly(const char *after) {
        // Sent on the same backend right after the heavy request, so visits still charged from
        // that one, or work it left to be done, would show here as a status other than 200 or as
        // extra time.
        const Answer read = send(ben, "GET", QStringLiteral("/rest/v1/orgs?select=id"));
        EXPECT_EQ(read.status, 200) << after;
        expectWithin(after, read.cpuMs, kReadMs);
    }
};

// A page row as the table holds it, for seeding. The parent is a QJsonValue so that a top page can
// pass Null. The position also makes the title, and siblings are told apart by id alone, so titles
// may repeat under different parents.
QJsonObject page(const QString &id, const QJsonValue &parent, int position) {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("org_id"), kOrgId},
                       {QStringLiteral("conversation_id"), kGeneralId},
                       {QStringLiteral("title"), QStringLiteral("Page %1").arg(position)},
                       {QStringLiteral("body"), QString()},
                       {QStringLiteral("parent_id"), parent},
                       {QStringLiteral("position"), position},
                       {QStringLiteral("version"), 1},
                       {QStringLiteral("is_home"), false},
                       {QStringLiteral("created_by"), kAliceId},
                       {QStringLiteral("updated_by"), kAliceId}};
}

// The key doubles as the name. It is also what message text refers to: with key "ENG", item 7 is
// written ENG-7.
QJsonObject project(const QString &id, const QString &key) {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("org_id"), kOrgId},
                       {QStringLiteral("channel_id"), kGeneralId},
                       {QStringLiteral("key"), key},
                       {QStringLiteral("name"), key},
                       {QStringLiteral("archived_at"), QJsonValue::Null}};
}

QJsonObject item(const QString &projectId, int number, QJsonObject more = {}) {
    more.insert(QStringLiteral("id"), more.value(QLatin1String("id")).toString(newId()));
    more.insert(QStringLiteral("org_id"), kOrgId);
    more.insert(QStringLiteral("project_id"), projectId);
    more.insert(QStringLiteral("number"), number);
    more.insert(QStringLiteral("title"), QStringLiteral("Item %1").arg(number));
    more.insert(QStringLiteral("version"), 1);
    return more;
}

// A hook that walks a whole table for each change it hears: the world's counter stops the
// request it runs in, and names it.
int walkItemsForEachChange(const World &world) { return int(world.rows(QStringLiteral("work_items")).size()); }
// A procedure that walks a whole table for each item of its input.
QJsonValue walkItemsForEachName(RpcCall &call) {
    // The table is asked for again for each name, so the visits multiply: 400 names over 20,000
    // items are 8,000,000 rows, two names are 40,000. The test looks for this function's name in
    // the refusal, so renaming it means changing the case's `walker` too.
    int n = 0;
    for (const QJsonValue &v : call.param(QStringLiteral("p_names")).toArray()) {
        for (const QJsonObject &r : call.world.rows(QStringLiteral("work_items")))
            n += r.value(QLatin1String("title")) == v ? 1 : 0;
    }
    return n;
}

// Two kinds of code are tried, a procedure and a commit hook, because both run inside a member's
// request and must be charged to it. After the refusals the test checks the other side: walks
// outside a request, and a small walk inside one, still finish.
TEST(StandInRowVisits, AWalkOfATableForEachRowIsStoppedWhereverItRunsAndNamed) {
    const QString eng = newId();
    QJsonArray items;
    // Numbered from 1, so the titles run from "Item 1" to "Item 20000". The later check that a
    // walk finds exactly 20,000 also relies on the seed having no items of its own.
    for (int i = 1; i <= 20000; ++i) items.append(item(eng, i));
    Held h(seedWith({{QStringLiteral("projects"), QJsonArray{project(eng, QStringLiteral("ENG"))}},
                     {QStringLiteral("work_items"), items}}));
    h.backend.rpcs().add(QStringLiteral("walk_items_for_each_name"), {QStringLiteral("p_names")}, walkItemsForEachName);
    // Keeps the hook idle until the second case switches it on. It then stays on, which does no
    // harm to the later requests, since none of them writes saved_filters.
    bool hooked = false;
    // Looks only at saved_filters, so one posted filter means one walk of the 20,000 items, and
    // changes to other tables cost nothing.
    h.backend.world().onCommit([&](const Change &c) {
        if (hooked && c.table == QLatin1String("saved_filters")) walkItemsForEachChange(h.backend.world());
    });

    struct Case {
        // `what` labels the output; `walker` is the name of the function that must be blamed,
        // spelled as in the code.
        const char *what;
        std::function<Answer()> send;
        const char *walker;
    };
    // 400 names, "Item 0" to "Item 399". How many of them match is of no matter here, because the
    // request is stopped before the count is returned.
    QJsonArray names;
    for (int i = 0; i < 400; ++i) names.append(QStringLiteral("Item %1").arg(i));
    // 400 rows in a single POST: one request, but a change for the hook to hear for each row.
    QJsonArray filters;
    for (int i = 0; i < 400; ++i)
        filters.append(QJsonObject{{QStringLiteral("org_id"), kOrgId},
                                   {QStringLiteral("project_id"), eng},
                                   {QStringLiteral("name"), QStringLiteral("F%1").arg(i)},
                                   {QStringLiteral("view"), QJsonObject{}}});
    // The lambdas hold references to the locals above and run within this test, after the list is
    // built. That is why `hooked` is set inside the second one: setting it while building the list
    // would switch the hook on for the first case as well.
    const QList<Case> cases{
        {"a procedure walking the items for each name it is given",
         [&] {
             return h.rpc(h.ada, QStringLiteral("walk_items_for_each_name"), {{QStringLiteral("p_names"), names}});
         },
         "walkItemsForEachName"},
        {"a commit hook walking the items for each row written",
         [&] {
             hooked = true;
             return h.send(h.ada, "POST", QStringLiteral("/rest/v1/saved_filters"), filters);
         },
         "walkItemsForEachChange"},
    };
    for (const Case &c : cases) {
        const Answer a = c.send();
        // An overrun reaches the member as a refusal with a status, a code and details, not as a
        // server error. The details must name both the function that walked and the table it
        // walked, or a maintainer couldn't tell which code to change.
        EXPECT_EQ(a.status, 413) << c.what << " " << a.text().constData();
        EXPECT_EQ(a.body.toObject().value(QLatin1String("code")).toString(), QStringLiteral("54000")) << c.what;
        const QString named = a.body.toObject().value(QLatin1String("details")).toString();
        EXPECT_TRUE(named.contains(QLatin1String(c.walker)) && named.contains(QLatin1String("work_items")))
            << c.what << ": " << named.toStdString();
        // The world keeps the same text after the request has ended, so a test can read it without
        // having the reply.
        EXPECT_EQ(h.backend.world().lastOverrun(), named) << c.what;
        expectWithin(c.what, a.cpuMs, kWriteMs);
        h.benReadsQuickly(c.what);
    }
    // Outside any request (a test's own reads, the server's timers) nothing is counted.
    for (int i = 0; i < 60; ++i) ASSERT_EQ(walkItemsForEachChange(h.backend.world()), 20000);
    // Within its bound the same walk runs, and the next request starts from nothing.
    const Answer few =
        h.rpc(h.ada, QStringLiteral("walk_items_for_each_name"),
              {{QStringLiteral("p_names"), QJsonArray{QStringLiteral("Item 1"), QStringLiteral("Item 2")}}});
    // Two names over 20,000 items are 40,000 visits. Each title occurs once, so the answer is 2,
    // which also shows that the walk ran to its end and that nothing was carried over from the
    // refused requests.
    EXPECT_EQ(few.status, 200) << few.text().constData();
    EXPECT_EQ(few.body.toInt(), 2);
}

// Each case seeds a world with many rows beside the ones it writes, then checks three things: the
// write's status, its time, and its effect on a row that had to be found among the many. The last
// matters because a write that skipped its side work would be quick too.
TEST(StandInRowVisits, WritesBesideManyRowsReadThemByIndex) {
    struct Case {
        const char *what;
        QHash<QString, QJsonArray> seed;
        // Runs after the block that built the case has ended, so these lambdas capture by value. A
        // reference to an id or array of that block would dangle.
        std::function<void(Held &)> run;  // the write and what it must have done
    };
    QList<Case> cases;

    {  // Pages: a parent of 10,000 moved, 2,000 children more, and a parent of 2,000 deleted (its
       // children move up: as many row writes as a REST write's bound).
        const QString parent = newId(), other = newId(), small = newId();
        // `parent` and `other` are top pages and `small` hangs under `parent`. So `parent` has
        // 10,001 children, one of which has 2,000 of its own.
        QJsonArray pages{page(parent, QJsonValue::Null, 0), page(other, QJsonValue::Null, 1), page(small, parent, 2)};
        for (int i = 0; i < 10000; ++i) pages.append(page(newId(), parent, i));
        for (int i = 0; i < 2000; ++i) pages.append(page(newId(), small, i));
        // Read after the loops, so it is the page appended last: the one at position 1999 under
        // `small`. It is followed through the deletion below.
        const QString firstChild = pages.last().toObject().value(QLatin1String("id")).toString();
        cases.append(
            {"pages: a page with 10,000 children moved, children added, one of 2,000 deleted",
             {{QStringLiteral("pages"), pages}},
             [=](Held &h) {
                 // Only the moved page's own parent_id is written; its children keep pointing at
                 // it. The cost to watch is in checking what lies below it.
                 const Answer moved = h.send(h.ada, "PATCH", QStringLiteral("/rest/v1/pages?id=eq.") + parent,
                                             QJsonObject{{QStringLiteral("parent_id"), other}});
                 EXPECT_EQ(moved.status, 204) << moved.text().constData();
                 expectWithin("a page of 10,000 children moved", moved.cpuMs, kWriteMs);
                 QJsonArray more;
                 for (int i = 0; i < 2000; ++i) {
                     QJsonObject p = page(newId(), other, i);
                     // Seeded rows carry these columns, but a client posting pages here leaves
                     // them out, so they are taken off the ready-made row.
                     for (const char *k : {"org_id", "version", "created_by", "updated_by"}) p.remove(QLatin1String(k));
                     more.append(p);
                 }
                 const Answer added = h.send(h.ada, "POST", QStringLiteral("/rest/v1/pages"), more);
                 EXPECT_EQ(added.status, 201) << added.text().constData();
                 expectWithin("2,000 pages added", added.cpuMs, kWriteMs);
                 const Answer deleted =
                     h.rpc(h.ada, QStringLiteral("delete_page"), {{QStringLiteral("p_page_id"), small}});
                 EXPECT_EQ(deleted.status, 204) << deleted.text().constData();
                 expectWithin("a page of 2,000 children deleted", deleted.cpuMs, kWriteMs);
                 // `small` was a child of `parent`, so its children must now have `parent` as
                 // theirs. The move of `parent` under `other` changes nothing in this, as it left
                 // `small` where it was.
                 EXPECT_EQ(
                     h.backend.world().row(QStringLiteral("pages"), firstChild)->value(QLatin1String("parent_id")),
                     QJsonValue(parent));
             }});
    }
    {  // Items: 1,990 of them change status beside 19,900 watchers of others.
        const QString eng = newId(), flow = newId(), todo = newId(), done = newId();
        QJsonArray items, watchers;
        // Indexes run from 0 and numbers from 1: items.at(i) has number i + 1. The loop below
        // starts at index 1990, number 1991, just past the last item the PATCH changes, so its
        // 1,990 × 10 = 19,900 watchers all belong to items that stay as they are.
        for (int i = 1; i <= 3980; ++i) items.append(item(eng, i, {{QStringLiteral("status_id"), todo}}));
        for (int i = 1990; i < 3980; ++i)
            for (int w = 0; w < 10; ++w)
                watchers.append(
                    QJsonObject{{QStringLiteral("id"), newId()},
                                {QStringLiteral("org_id"), kOrgId},
                                {QStringLiteral("work_item_id"), items.at(i).toObject().value(QLatin1String("id"))},
                                {QStringLiteral("user_id"), w == 0 ? kBobId : newId()},
                                {QStringLiteral("watching"), true}});
        // Index 5 is number 6, inside the changed range. Its one watcher is the single row that
        // the write has to find among the 19,900 others.
        const QString watched = items.at(5).toObject().value(QLatin1String("id")).toString();
        watchers.append(QJsonObject{{QStringLiteral("id"), newId()},
                                    {QStringLiteral("org_id"), kOrgId},
                                    {QStringLiteral("work_item_id"), watched},
                                    {QStringLiteral("user_id"), kBobId},
                                    {QStringLiteral("watching"), true}});
        // Captures by reference, which is fine because it is called only while this case is being
        // built and isn't kept in it. Both statuses get the same category, so the change is one of
        // status_id alone.
        const auto status = [&](const QString &id, const char *name) {
            return QJsonObject{
                {QStringLiteral("id"), id},          {QStringLiteral("org_id"), kOrgId},
                {QStringLiteral("project_id"), eng}, {QStringLiteral("workflow_id"), flow},
                {QStringLiteral("name"), name},      {QStringLiteral("category"), QStringLiteral("not_started")}};
        };
        cases.append(
            {"items: 1,990 change status beside 19,900 watchers",
             {{QStringLiteral("projects"), QJsonArray{project(eng, QStringLiteral("ENG"))}},
              {QStringLiteral("workflows"), QJsonArray{QJsonObject{{QStringLiteral("id"), flow},
                                                                   {QStringLiteral("org_id"), kOrgId},
                                                                   {QStringLiteral("project_id"), eng},
                                                                   {QStringLiteral("name"), QStringLiteral("Flow")}}}},
              {QStringLiteral("workflow_statuses"), QJsonArray{status(todo, "To do"), status(done, "Done")}},
              {QStringLiteral("work_items"), items},
              {QStringLiteral("work_item_watchers"), watchers}},
             [=](Held &h) {
                 const Answer changed = h.send(
                     h.ada, "PATCH", QStringLiteral("/rest/v1/work_items?project_id=eq.%1&number=lte.1990").arg(eng),
                     QJsonObject{{QStringLiteral("status_id"), done}});
                 EXPECT_EQ(changed.status, 204) << changed.text().constData();
                 expectWithin("the status of 1,990 items", changed.cpuMs, kWriteMs);
                 // Bob also watches each item from 1991 on, so the count is narrowed to his rows
                 // for the watched item. Exactly 1 is asked for: 0 would mean that the watcher was
                 // missed, 2 that he was told twice.
                 int heard = 0;
                 for (const QJsonObject &r : h.backend.world().rows(QStringLiteral("work_inbox")))
                     heard += r.value(QLatin1String("user_id")) == kBobId &&
                              r.value(QLatin1String("work_item_id")) == watched;
                 EXPECT_EQ(heard, 1) << "the watcher of a changed item hears of it";
             }});
    }
    {  // Labels: 2,000 deleted beside 19,900 items, 200 of which carry one.
        // `kept` is on each item and survives the deletion, so no item has an empty label list,
        // and the 2,000 deleted labels have to be told from one that stays.
        const QString eng = newId(), kept = newId();
        QJsonArray labels{QJsonObject{{QStringLiteral("id"), kept},
                                      {QStringLiteral("org_id"), kOrgId},
                                      {QStringLiteral("project_id"), eng},
                                      {QStringLiteral("name"), QStringLiteral("kept")}}};
        for (int i = 0; i < 2000; ++i)
            labels.append(QJsonObject{{QStringLiteral("id"), newId()},
                                      {QStringLiteral("org_id"), kOrgId},
                                      {QStringLiteral("project_id"), eng},
                                      {QStringLiteral("name"), QStringLiteral("L%1").arg(i)}});
        QJsonArray items;
        // labels.at(0) is `kept`, so item i up to 200 gets labels.at(i), the label named L(i - 1):
        // item 1 carries `kept` and L0, item 200 `kept` and L199. From item 201 on there is only
        // `kept`.
        for (int i = 1; i <= 19900; ++i) {
            QJsonArray on{kept};
            if (i <= 200) on.append(labels.at(i).toObject().value(QLatin1String("id")));
            items.append(item(eng, i, {{QStringLiteral("label_ids"), on}}));
        }
        const QString labelled = items.at(0).toObject().value(QLatin1String("id")).toString();
        cases.append(
            {"labels: 2,000 deleted beside 19,900 items",
             {{QStringLiteral("projects"), QJsonArray{project(eng, QStringLiteral("ENG"))}},
              {QStringLiteral("labels"), labels},
              {QStringLiteral("work_items"), items}},
             [=](Held &h) {
                 // name=neq.kept spares the one label, so a single request deletes 2,000 rows.
                 const Answer deleted =
                     h.send(h.ada, "DELETE", QStringLiteral("/rest/v1/labels?project_id=eq.%1&name=neq.kept").arg(eng));
                 EXPECT_EQ(deleted.status, 204) << deleted.text().constData();
                 expectWithin("2,000 labels deleted", deleted.cpuMs, kWriteMs);
                 // Item 1 had [kept, L0]. The whole array is compared, so the check fails if L0
                 // stays, and equally if `kept` is taken off with it.
                 EXPECT_EQ(
                     h.backend.world().row(QStringLiteral("work_items"), labelled)->value(QLatin1String("label_ids")),
                     QJsonValue(QJsonArray{kept}))
                     << "a deleted label is taken off its items";
             }});
    }
    {  // Pins: 99 in one channel beside 16,000 held in others.
        QJsonArray conversations, members, messages, pins;
        // Ids of 100 unpinned messages in the general channel. The lambda runs at once and fills
        // `messages` as it goes, so these rows come first in that array; the last step of this
        // case copies messages.at(0) for that reason.
        const QStringList mine = [&] {
            QStringList ids;
            for (int i = 0; i < 100; ++i) {
                ids.append(newId());
                messages.append(QJsonObject{{QStringLiteral("id"), ids.last()},
                                            {QStringLiteral("org_id"), kOrgId},
                                            {QStringLiteral("conversation_id"), kGeneralId},
                                            {QStringLiteral("sender_id"), kAliceId},
                                            {QStringLiteral("kind"), QStringLiteral("text")},
                                            {QStringLiteral("body"), QStringLiteral("pin me")}});
            }
            return ids;
        }();
        // 160 channels with 100 pinned messages each, 16,000 pins in all. Each of these channels
        // is already at the limit, so a count that mixed channels would refuse the first pin in
        // the general one.
        for (int c = 0; c < 160; ++c) {
            const QString conversation = newId();
            conversations.append(QJsonObject{{QStringLiteral("id"), conversation},
                                             {QStringLiteral("org_id"), kOrgId},
                                             {QStringLiteral("kind"), QStringLiteral("channel")},
                                             {QStringLiteral("name"), QStringLiteral("held-%1").arg(c)},
                                             {QStringLiteral("visibility"), QStringLiteral("public")}});
            for (int p = 0; p < 100; ++p) {
                const QString message = newId();
                messages.append(QJsonObject{{QStringLiteral("id"), message},
                                            {QStringLiteral("org_id"), kOrgId},
                                            {QStringLiteral("conversation_id"), conversation},
                                            {QStringLiteral("sender_id"), kBobId},
                                            {QStringLiteral("kind"), QStringLiteral("text")},
                                            {QStringLiteral("body"), QStringLiteral("held")}});
                pins.append(QJsonObject{{QStringLiteral("id"), newId()},
                                        {QStringLiteral("org_id"), kOrgId},
                                        {QStringLiteral("conversation_id"), conversation},
                                        {QStringLiteral("message_id"), message},
                                        {QStringLiteral("pinned_by"), kBobId}});
            }
        }
        cases.append({"pins: 99 beside 16,000 held, and the hundredth and first",
                      {{QStringLiteral("conversations"), conversations},
                       {QStringLiteral("messages"), messages},
                       {QStringLiteral("message_pins"), pins}},
                      [=](Held &h) {
                          // 99 pins in one POST bring the channel to one below its limit, counting
                          // the rows of the request itself.
                          QJsonArray asked;
                          for (int i = 0; i < 99; ++i)
                              asked.append(QJsonObject{{QStringLiteral("conversation_id"), kGeneralId},
                                                       {QStringLiteral("message_id"), mine.at(i)}});
                          const Answer pinned = h.send(h.ada, "POST", QStringLiteral("/rest/v1/message_pins"), asked);
                          EXPECT_EQ(pinned.status, 201) << pinned.text().constData();
                          expectWithin("99 pins", pinned.cpuMs, kWriteMs);
                          const auto pin = [&](int i) {
                              return h.rpc(
                                  h.ada, QStringLiteral("set_message_pin"),
                                  {{QStringLiteral("p_message_id"), mine.at(i)}, {QStringLiteral("p_pinned"), true}});
                          };
                          // Index 99 is the hundredth message. It must still be accepted: the
                          // limit is 100 pins, not 99.
                          const Answer hundredth = pin(99);
                          EXPECT_EQ(hundredth.status, 200) << hundredth.text().constData();
                          // A pin past the channel's hundred is refused as the service refuses it.
                          QJsonObject extra = messages.at(0).toObject();
                          // All 100 prepared messages are pinned by now, so another is needed. It
                          // is a copy of the first with a new id, and so in the same channel, put
                          // straight into the world without a request.
                          extra.insert(QStringLiteral("id"), newId());
                          h.backend.world().insert(QStringLiteral("messages"), extra, true);
                          const Answer past = h.rpc(h.ada, QStringLiteral("set_message_pin"),
                                                    {{QStringLiteral("p_message_id"), extra.value(QLatin1String("id"))},
                                                     {QStringLiteral("p_pinned"), true}});
                          // Checked by the message, not only by a failed status, so that a refusal
                          // for another reason, such as a message not found, doesn't pass for the
                          // limit.
                          EXPECT_EQ(past.body.toObject().value(QLatin1String("message")).toString(),
                                    QStringLiteral("message_pin_limit"))
                              << past.text().constData();
                      }});
    }
    {  // Backlinks: 2,000 messages naming 100 items each, asked of one item.
        const QString eng = newId();
        QJsonArray items, messages;
        for (int i = 1; i <= 3000; ++i) items.append(item(eng, i));
        // Message m names 100 items in a row, starting at index 7m % 3000 and wrapping at the end:
        // message 428 starts at 2996 and reaches index 0 at r = 4. This spreads 200,000 references
        // over all the items, and no message names an item twice, as 100 is less than 3,000.
        for (int m = 0; m < 2000; ++m) {
            QJsonArray refs;
            for (int r = 0; r < 100; ++r) {
                const QJsonObject it = items.at((m * 7 + r) % 3000).toObject();
                refs.append(QJsonObject{{QStringLiteral("k"), QStringLiteral("ENG")},
                                        {QStringLiteral("n"), it.value(QLatin1String("number"))},
                                        {QStringLiteral("id"), it.value(QLatin1String("id"))}});
            }
            messages.append(QJsonObject{{QStringLiteral("id"), newId()},
                                        {QStringLiteral("org_id"), kOrgId},
                                        {QStringLiteral("conversation_id"), kGeneralId},
                                        {QStringLiteral("sender_id"), kAliceId},
                                        {QStringLiteral("kind"), QStringLiteral("text")},
                                        {QStringLiteral("body"), QStringLiteral("refs")},
                                        {QStringLiteral("work_refs"), refs}});
        }
        const QString asked = items.at(0).toObject().value(QLatin1String("id")).toString();
        cases.append(
            {"backlinks: 2,000 messages of 100 references each; a message naming 3,000 keys",
             {{QStringLiteral("projects"), QJsonArray{project(eng, QStringLiteral("ENG"))}},
              {QStringLiteral("work_items"), items},
              {QStringLiteral("messages"), messages}},
             [=](Held &h) {
                 // Three calls, because the first pays for the index and the later ones must not.
                 // The first is held to the write's goal, the other two to the read's, which they
                 // would miss if the index were built anew each time.
                 for (int call = 0; call < 3; ++call) {
                     const Answer links = h.rpc(h.ben, QStringLiteral("work_item_backlinks"),
                                                {{QStringLiteral("p_work_item_id"), asked}});
                     EXPECT_EQ(links.status, 200) << links.text().constData();
                     // The first call builds the index of what the messages name.
                     expectWithin(call == 0 ? "backlinks, the index built" : "backlinks", links.cpuMs,
                                  call == 0 ? kWriteMs : kReadMs);
                     // Messages m with (7m + r) % 3000 == 0 for some r < 100.
                     int expected = 0;
                     // Counts pairs of message and reference. As a message names the item at most
                     // once, that is the number of messages: 58, being message 0 and 14, 15, 14
                     // and 14 from the four times the start wraps past the last item.
                     for (int m = 0; m < 2000; ++m)
                         for (int r = 0; r < 100; ++r) expected += (m * 7 + r) % 3000 == 0 ? 1 : 0;
                     EXPECT_EQ(links.body.toObject().value(QLatin1String("messages")).toArray().size(), expected);
                 }
                 QString body;
                 // Keys in rising order, "ENG-1 ENG-2 ...", all of them existing items. That is
                 // why the first stored reference must be number 1.
                 for (int n = 1; n <= 3000; ++n) body += QStringLiteral("ENG-%1 ").arg(n);
                 const QString id = newId();
                 const Answer sent = h.rpc(h.ada, QStringLiteral("send_message"),
                                           {{QStringLiteral("p_id"), id},
                                            {QStringLiteral("p_conversation_id"), kGeneralId},
                                            {QStringLiteral("p_body"), body}});
                 // ASSERT because the next step dereferences the stored message. It leaves only
                 // this lambda; the read after the case still runs.
                 ASSERT_EQ(sent.status, 200) << sent.text().constData();
                 expectWithin("a message naming 3,000 keys", sent.cpuMs, kWriteMs);
                 const QJsonArray refs =
                     h.backend.world().row(QStringLiteral("messages"), id)->value(QLatin1String("work_refs")).toArray();
                 // 3,000 keys give 100 references, so the list kept on the message stays bounded
                 // however long its text is.
                 EXPECT_EQ(refs.size(), 100) << "a message names at most 100 items; the other keys stay text";
                 EXPECT_EQ(refs.at(0).toObject().value(QLatin1String("n")).toInt(), 1);
             }});
    }
    // A world is built for each case in turn and dropped after it. The trace adds the case's label
    // to failures raised inside `run`, where many of the checks have none.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Held h(seedWith(c.seed));
        c.run(h);
        h.benReadsQuickly(c.what);
    }
}

// The bound has to hold for the deepest page below the moved one, not just for the page itself, so
// a move must take in the chain beneath it.
TEST(StandInRowVisits, APageMovedKeepsTheDepthBoundBelowIt) {
    // A chain of `length` pages below a top page, moved under another top page: the two levels
    // above and the chain below are counted, at most 32 in all.
    struct Case {
        int length;
        int status;
    };
    // Moved under `other`, the levels are 2 + length: 29 gives 31 and 30 gives 32, both allowed,
    // while 31 gives 33 and is refused. Before the move the chain of 31 is 32 levels deep, still
    // within the bound, so the refusal comes from the move alone.
    for (const Case c : {Case{29, 204}, Case{30, 204}, Case{31, 400}}) {
        const QString top = newId(), other = newId();
        QJsonArray pages{page(top, QJsonValue::Null, 0), page(other, QJsonValue::Null, 1)};
        // Follows the page added last, so that each new page is the child of the one before it and
        // the pages form a single chain, not siblings.
        QString up = top;
        for (int i = 0; i < c.length; ++i) {
            const QString id = newId();
            pages.append(page(id, up, i));
            up = id;
        }
        Held h(seedWith({{QStringLiteral("pages"), pages}}));
        const Answer moved = h.send(h.ada, "PATCH", QStringLiteral("/rest/v1/pages?id=eq.") + top,
                                    QJsonObject{{QStringLiteral("parent_id"), other}});
        EXPECT_EQ(moved.status, c.status) << c.length << " " << moved.text().constData();
    }
}

// The procedures are taken from the backend's own registry, so a new one is covered here without
// being listed. The test judges their time and that none fails with a server error, not what they
// answer.
TEST(StandInRowVisits, EveryProcedureAtAMembersBoundsKeepsTheServerFree) {
    // A world at a member's bounds: 20,000 items, messages, pages and pins; every procedure is
    // called naming its biggest rows (each in a transaction of the test's own, undone after).
    const QString eng = newId(), parent = newId();
    QJsonArray items, messages, pages{page(parent, QJsonValue::Null, 0)};
    for (int i = 1; i <= 20000; ++i) {
        items.append(item(eng, i));
        // Each message has "held" in its text, so the query used below matches all 20,000, and
        // each refers to item 1, which makes that item the one with the most backlinks.
        messages.append(QJsonObject{
            {QStringLiteral("id"), newId()},
            {QStringLiteral("org_id"), kOrgId},
            {QStringLiteral("conversation_id"), kGeneralId},
            {QStringLiteral("sender_id"), kAliceId},
            {QStringLiteral("kind"), QStringLiteral("text")},
            {QStringLiteral("body"), QStringLiteral("held %1 ENG-%1").arg(i)},
            {QStringLiteral("work_refs"),
             QJsonArray{QJsonObject{{QStringLiteral("k"), QStringLiteral("ENG")},
                                    {QStringLiteral("n"), 1},
                                    {QStringLiteral("id"), items.at(0).toObject().value(QLatin1String("id"))}}}}});
        // 9,999 children, which with `parent` make 10,000 pages.
        if (i < 10000) pages.append(page(newId(), parent, i));
    }
    Held h(seedWith({{QStringLiteral("projects"), QJsonArray{project(eng, QStringLiteral("ENG"))}},
                     {QStringLiteral("work_items"), items},
                     {QStringLiteral("messages"), messages},
                     {QStringLiteral("pages"), pages}}));
    // Lists of 2,000 ids for the parameters that take many rows at once.
    QJsonArray manyItems, manyMessages;
    for (int i = 0; i < 2000; ++i) {
        manyItems.append(items.at(i).toObject().value(QLatin1String("id")));
        manyMessages.append(messages.at(i).toObject().value(QLatin1String("id")));
    }
    const QString itemId = items.at(0).toObject().value(QLatin1String("id")).toString();
    const QString messageId = messages.at(0).toObject().value(QLatin1String("id")).toString();
    // Arguments by parameter name, shared by all procedures. The single ids point at the rows with
    // the most beside them: item 1, the general channel, the parent page. A new procedure that
    // uses one of these names gets the heavy value without a change here.
    const QHash<QString, QJsonValue> named{{QStringLiteral("p_org_id"), kOrgId},
                                           {QStringLiteral("p_project_id"), eng},
                                           {QStringLiteral("p_project"), eng},
                                           {QStringLiteral("p_conversation_id"), kGeneralId},
                                           {QStringLiteral("p_channel_id"), kGeneralId},
                                           {QStringLiteral("p_work_item_id"), itemId},
                                           {QStringLiteral("p_item_id"), itemId},
                                           {QStringLiteral("p_message_id"), messageId},
                                           {QStringLiteral("p_page_id"), parent},
                                           {QStringLiteral("p_parent_id"), parent},
                                           {QStringLiteral("p_item_ids"), manyItems},
                                           {QStringLiteral("p_message_ids"), manyMessages},
                                           {QStringLiteral("p_ids"), manyItems},
                                           {QStringLiteral("p_user_id"), kBobId},
                                           {QStringLiteral("p_query"), QStringLiteral("held")},
                                           {QStringLiteral("p_body"), QStringLiteral("ENG-1 ENG-2")},
                                           {QStringLiteral("p_limit"), 10000},
                                           {QStringLiteral("p_since"), 0}};
    int called = 0;
    double slowestMs = 0;
    QString slowest;
    for (const QString &name : h.backend.rpcs().names()) {
        QJsonObject params;
        // A parameter that is not in the table is left out, except p_id, which gets a new id at
        // each call. A procedure that needs one left out may refuse the call, so a new heavy
        // parameter has to be added to the table to be measured at its bounds.
        for (const QString &p : h.backend.rpcs().params(name)) {
            if (named.contains(p))
                params.insert(p, named.value(p));
            else if (p == QLatin1String("p_id"))
                params.insert(p, newId());
        }
        // Opened before the call and ended with each turn of the loop, so each procedure meets the
        // full world. Otherwise one that deletes the page or archives the project could leave the
        // later ones little to do, and their times would say nothing.
        World::Transaction undone(h.backend.world());
        const Answer a = h.rpc(h.ada, name, params);
        ++called;
        // Compared directly and not through expectWithin, which would print a line for each
        // procedure; only the slowest is reported, after the loop.
        EXPECT_LT(a.cpuMs, kWriteMs * kTimesTheGoal) << name.toStdString();
        if (a.cpuMs > slowestMs) {
            slowestMs = a.cpuMs;
            slowest = name;
        }
        // Refusals are accepted, since the shared arguments won't suit every procedure. Only a 500
        // fails. The text is cut to 300 bytes because an answer may hold thousands of rows.
        EXPECT_NE(a.status, 500) << name.toStdString() << " " << a.text().left(300).constData();
    }
    // Keeps the loop from passing with little or nothing in it, as it would if the procedures
    // weren't registered.
    EXPECT_GT(called, 100);
    reportMs(qPrintable(QStringLiteral("the slowest procedure, %1,").arg(slowest)), slowestMs, kWriteMs);
    h.benReadsQuickly("every procedure");
}

}  // namespace
}  // namespace vantery::row_visits
