// The project administration remote against the stand-in backend: what each operation sends,
// and what the backend answers and refuses, forged requests included.

#include "vantery/features/projects/data/project_admin_remote.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include "tests/support/stand_in_backend/world_backend.h"
#include "tests/support/stand_in_backend/world_client.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/supabase/postgrest_query.h"
#include "vantery/core/supabase/realtime_channel.h"
#include "vantery/core/supabase/realtime_client.h"
#include "vantery/core/supabase/supabase_client.h"

namespace vantery::projects {
namespace {

using test::await;

// Signs in the guest account. The refusal tests use her where the backend must answer as if the
// board, or the project on it, did not exist.
const QString kGinaEmail = QStringLiteral("gina@example.test");
// A uuid no channel has.
const QString kNoChannel = QStringLiteral("eeeeeeee-eeee-4eee-8eee-00000000dead");

// GoogleTest builds a new fixture for each test, so every test starts with its own backend,
// freshly seeded world and signed-in Bob. Nothing one test writes can be relied on by another.
class ProjectAdminRemoteTest : public ::testing::Test {
protected:
    // The member initializers run first, so Bob's client and remote already exist when these rows
    // go in. The rows are put straight into the world and send no request. They turn the projects
    // feature on for the organisation and make Bob a plain member of the board channel.
    ProjectAdminRemoteTest() {
        auto &world = backend.world();
        world.insert(QStringLiteral("org_features"), QJsonObject{{QStringLiteral("org_id"), test::kOrgId},
                                                                 {QStringLiteral("feature"), QStringLiteral("projects")}});
        world.insert(QStringLiteral("conversation_members"), QJsonObject{{QStringLiteral("conversation_id"), test::kBoardId},
                                                                         {QStringLiteral("org_id"), test::kOrgId},
                                                                         {QStringLiteral("user_id"), test::kBobId},
                                                                         {QStringLiteral("role"), QStringLiteral("member")}});
    }
    // Holds a raw pointer to the client of app, so app must outlive the returned remote. The
    // offline flag is read through this at each check rather than copied, which lets a test flip
    // it after the remote was built. The limits get a null first argument here, where production
    // wiring passes the connection-loss object.
    std::shared_ptr<SupabaseProjectAdminRemote> remoteOf(test::WorldClient &app) {
        SupabaseClient *client = app.client.get();
        return std::make_shared<SupabaseProjectAdminRemote>([client] { return client; }, [this] { return offline; },
                                                            [] { return QDateTime::currentDateTimeUtc(); },
                                                            RequestLimits(nullptr, app.time));
    }
    // Folds the outcome of a call into one string that a test can compare: the wire form of a work
    // error as it is, "app:" plus the code, or "argument:" plus name and value. An empty string
    // means the call went through. Other exception types are not caught, so they end the test
    // instead of passing as a refusal.
    template <class F>
    QString refusal(F call) {
        try {
            call();
        } catch (const work::WorkException &e) {
            return e.error().wire();
        } catch (const AppException &e) {
            return QStringLiteral("app:") + e.code().value_or(QString());
        } catch (const ProjectAdminArgumentError &e) {
            return QStringLiteral("argument:") + e.name + QLatin1Char('=') + e.invalidValue;
        }
        return {};
    }
    // Counts direct table requests over the whole test so far, so later expectations are running
    // totals. Calls to database functions go to paths under rpc/ and are not included.
    qsizetype count(const QByteArray &method, const QString &table) {
        return backend.transport().requestsTo(method, QStringLiteral("/rest/v1/") + table).size();
    }
    // Returns the new project's id. Bob becomes the project's admin by enabling it, and the tests
    // that change settings depend on that. Enabling sends one function call, so it adds nothing to
    // the POST counts of the tables it fills.
    QString enableOnBoard(const QString &key = QStringLiteral("DES")) {
        return await(bobRemote->enable(test::kBoardId, key, QStringLiteral("software_kanban")));
    }
    // Reads the world directly: it sends no request and is not subject to what the signed-in user
    // may see. Rows keep the order in which the world returns them, and a table without a
    // project_id column yields nothing.
    QList<QJsonObject> rowsOf(const QString &table, const QString &projectId) {
        QList<QJsonObject> out;
        for (const QJsonObject &r : backend.world().rows(table))
            if (r.value(QLatin1String("project_id")).toString() == projectId) out.append(r);
        return out;
    }

    // Declaration order matters. Bob's client is built on the backend and bobRemote on Bob's
    // client, and destruction runs the other way round, so the remote goes before the client it
    // points to.
    test::WorldBackend backend{test::orgWorldSeed()};
    test::WorldClient bob{backend, test::bobEmail(), QStringLiteral("bob-pass-1")};
    // Shared by all remotes that remoteOf makes in a test, not just Bob's.
    bool offline = false;
    std::shared_ptr<SupabaseProjectAdminRemote> bobRemote = remoteOf(bob);
};

TEST_F(ProjectAdminRemoteTest, EnableBuildsTheProjectFromItsTemplate) {
    const QString id = enableOnBoard();
    const auto bodies = backend.transport().requestsTo("POST", QStringLiteral("/rest/v1/rpc/enable_project"));
    ASSERT_EQ(bodies.size(), 1);
    // The body is compared byte for byte, so argument order and compact form are part of the
    // expectation. The options are sent as an empty object although the caller gave none.
    EXPECT_EQ(bodies.first().body, QByteArray(R"({"p_channel_id":")") + test::kBoardId.toUtf8() +
                                       R"(","p_key":"DES","p_template_key":"software_kanban","p_options":{}})");
    const auto project = backend.world().row(QStringLiteral("projects"), id);
    ASSERT_TRUE(project);
    EXPECT_EQ(project->value("key").toString(), "DES");
    EXPECT_EQ(project->value("template_key").toString(), "software_kanban");
    EXPECT_FALSE(project->value("sprints_enabled").toBool());
    EXPECT_TRUE(project->value("releases_enabled").toBool());
    const auto admins = rowsOf(QStringLiteral("project_admins"), id);
    ASSERT_EQ(admins.size(), 1);
    EXPECT_EQ(admins.first().value("user_id").toString(), test::kBobId);
    const auto columns = rowsOf(QStringLiteral("board_columns"), id);
    ASSERT_EQ(columns.size(), 7);
    // Index 2 is the third column in the world's row order; nothing here sorts by position.
    EXPECT_EQ(columns[2].value("system_key").toString(), "in_progress");
    EXPECT_EQ(columns[2].value("wip_limit").toInt(), 5);
    EXPECT_EQ(rowsOf(QStringLiteral("workflows"), id).size(), 2);
    EXPECT_EQ(rowsOf(QStringLiteral("workflow_statuses"), id).size(), 11);
    EXPECT_EQ(rowsOf(QStringLiteral("project_types"), id).size(), 6);
    EXPECT_EQ(rowsOf(QStringLiteral("custom_field_defs"), id).size(), 2);
    // The template's starter docs are the channel's pages now, each with its English template text.
    QStringList titles;
    QStringList pageBodies;
    // Pages are tied to the channel and not to the project, so rowsOf cannot find them and the
    // filter is on conversation_id.
    for (const QJsonObject &page : backend.world().rows(QStringLiteral("pages"))) {
        if (page.value("conversation_id").toString() != test::kBoardId) continue;
        titles << page.value("title").toString();
        pageBodies << page.value("body").toString();
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Definition of done"), QStringLiteral("Release process")}));
    // Stops the test here when a page is missing, because the checks below index into the list.
    ASSERT_EQ(pageBodies.size(), 2);
    // The newline on both sides makes this match a whole line inside the text and not part of a
    // longer one. The second page opens with its heading, so there the start of the text is
    // checked instead.
    EXPECT_TRUE(pageBodies[0].contains("\n## Checklist\n")) << pageBodies[0].toStdString();
    EXPECT_TRUE(pageBodies[0].contains("\n- [ ] The code is reviewed and merged\n")) << pageBodies[0].toStdString();
    EXPECT_TRUE(pageBodies[1].startsWith("## Before the release\n")) << pageBodies[1].toStdString();
}

// The board already holds project DES when the cases run. The table covers who asks and for which
// channel; the part after it covers keys, using a second channel that has no project yet.
TEST_F(ProjectAdminRemoteTest, EnableRefusals) {
    enableOnBoard();
    test::WorldClient gina{backend, kGinaEmail, QStringLiteral("gina-pass-1")};
    auto ginaRemote = remoteOf(gina);
    struct Case {
        const char *what;
        std::function<void()> call;
        QString refusal;
    };
    // The calls are only stored here and run in the loop below, one after another against the same
    // world. Each one is refused, so none changes the ground for the next. The second project asks
    // for an unused key, which leaves the existing project as the only reason to refuse it.
    const std::vector<Case> cases{
        {"a second project", [&] { enableOnBoard(QStringLiteral("NEW")); }, "work_project_exists"},
        {"a member in an org-wide channel",
         [&] { await(bobRemote->enable(test::kGeneralId, QStringLiteral("GEN"), QStringLiteral("ops"))); },
         "app:42501"},
        // The board is out of the guest's sight: to her it is no channel, as a channel that is not there.
        {"a guest", [&] { await(ginaRemote->enable(test::kBoardId, QStringLiteral("GIN"), QStringLiteral("ops"))); },
         "work_not_channel"},
        {"no channel", [&] { await(bobRemote->enable(kNoChannel, QStringLiteral("NOP"), QStringLiteral("ops"))); },
         "work_not_channel"},
    };
    for (const Case &c : cases) EXPECT_EQ(refusal(c.call), c.refusal) << c.what;

    // Keys: the owner turns projects on in #general; a used key stays taken, also once renamed.
    test::WorldClient alice{backend, test::aliceEmail(), QStringLiteral("alice-pass-1")};
    auto aliceRemote = remoteOf(alice);
    // DES belongs to the board's project, yet it is refused in another channel: keys are unique
    // across the organisation, not per channel.
    EXPECT_EQ(refusal([&] { await(aliceRemote->enable(test::kGeneralId, QStringLiteral("DES"), QStringLiteral("ops"))); }),
              "work_key_taken");
    // This key is free but starts with a digit, so it fails on its form.
    EXPECT_EQ(refusal([&] { await(aliceRemote->enable(test::kGeneralId, QStringLiteral("1AB"), QStringLiteral("ops"))); }),
              "work_key_invalid");
    // The two refused attempts left the channel without a project, so this one can still succeed.
    const QString general = await(aliceRemote->enable(test::kGeneralId, QStringLiteral("OPS"), QStringLiteral("ops")));
    await(aliceRemote->renameKey(general, QStringLiteral("OPS2")));
    // After the rename from OPS to OPS2 both keys count as taken: the old one stays reserved and
    // the new one is in use.
    EXPECT_FALSE(await(aliceRemote->keyAvailable(test::kOrgId, QStringLiteral("OPS"))));
    EXPECT_FALSE(await(aliceRemote->keyAvailable(test::kOrgId, QStringLiteral("OPS2"))));
    EXPECT_TRUE(await(aliceRemote->keyAvailable(test::kOrgId, QStringLiteral("FREE"))));
    // A malformed key is an error and not simply unavailable, so callers must handle a throw as
    // well as false.
    EXPECT_EQ(refusal([&] { await(aliceRemote->keyAvailable(test::kOrgId, QStringLiteral("x"))); }), "work_key_invalid");
    // Bob is admin of the board's project, which gives him no rights over this one.
    EXPECT_EQ(refusal([&] { await(bobRemote->renameKey(general, QStringLiteral("BOB"))); }), "work_admins_only");
    EXPECT_EQ(refusal([&] { await(bobRemote->renameInitiativePrefix(test::kOrgId, QStringLiteral("INI"))); }),
              "work_admins_only");
}

// The answer may be a plain string, an object with an id, or an array whose first element is
// either of these. Later elements are ignored: ["p3", "x"] gives p3.
TEST_F(ProjectAdminRemoteTest, ProjectIdOfTheAnswer) {
    EXPECT_EQ(SupabaseProjectAdminRemote::idOf(QJsonValue("p1")), "p1");
    EXPECT_EQ(SupabaseProjectAdminRemote::idOf(QJsonObject{{"id", "p2"}}), "p2");
    EXPECT_EQ(SupabaseProjectAdminRemote::idOf(QJsonArray{"p3", "x"}), "p3");
    EXPECT_EQ(SupabaseProjectAdminRemote::idOf(QJsonArray{QJsonObject{{"id", "p4"}}}), "p4");
    // Null, an empty array, a bare number and an object whose id is a number all throw. The
    // numeric id is not turned into the text "3".
    for (const QJsonValue &bad : {QJsonValue(), QJsonValue(QJsonArray{}), QJsonValue(QJsonObject{{"id", 3}}), QJsonValue(7)})
        EXPECT_THROW(SupabaseProjectAdminRemote::idOf(bad), std::exception);
}

TEST_F(ProjectAdminRemoteTest, KeyAvailabilityReadsOnlyTrue) {
    // The scripted reply stands in for the world's own answer. It has status 200 but a null body,
    // which must read as not available.
    backend.transport().on("POST", QStringLiteral("/rest/v1/rpc/project_key_available"), test::StandInReply::json(200, QJsonValue()));
    EXPECT_FALSE(await(bobRemote->keyAvailable(test::kOrgId, QStringLiteral("WEB"))));
    // The text "true" is not the boolean true, so it must not free the key either.
    backend.transport().on("POST", QStringLiteral("/rest/v1/rpc/project_key_available"), test::StandInReply::json(200, QJsonValue("true")));
    EXPECT_FALSE(await(bobRemote->keyAvailable(test::kOrgId, QStringLiteral("WEB"))));
}

// Pins the order of the checks in the remote: column names first, then the connection, then the
// shortcut for an empty change, and only then a request.
TEST_F(ProjectAdminRemoteTest, OfflineAndColumnChecks) {
    const QString id = enableOnBoard();
    const qsizetype before = backend.transport().requests().size();
    offline = true;
    // The remote is offline, yet the answer is the argument error, so columns are checked before
    // the connection. time_zone is accepted, and only the offending name is reported.
    EXPECT_EQ(refusal([&] { await(bobRemote->updateSettings(id, {{"time_zone", "UTC"}, {"name", "x"}})); }),
              "argument:fields=name");
    // Several bad columns are reported together in one error, joined by a comma.
    EXPECT_EQ(refusal([&] { await(bobRemote->updateType(QStringLiteral("t"), {{"level", "epic"}, {"org_id", "o"}})); }),
              "argument:fields=level, org_id");
    // An empty change would send nothing, but offline it is still refused, so the connection check
    // comes before that shortcut.
    EXPECT_EQ(refusal([&] { await(bobRemote->updateSettings(id, {})); }), "work_needs_connection");
    EXPECT_EQ(refusal([&] { await(bobRemote->archive(id)); }), "work_needs_connection");
    // The total is unchanged, which shows that the four refusals above were made locally.
    EXPECT_EQ(backend.transport().requests().size(), before);
    offline = false;
    // Online, an empty change returns without a request, so even an id that no project has causes
    // no error. The same id with a real field, at the end of this test, reaches the backend and
    // fails with P0002.
    await(bobRemote->updateSettings(QStringLiteral("gone"), {}));
    EXPECT_EQ(backend.transport().requests().size(), before);
    await(bobRemote->updateSettings(id, {{"sprints_enabled", true}}));
    EXPECT_TRUE(backend.world().row(QStringLiteral("projects"), id)->value("sprints_enabled").toBool());
    EXPECT_EQ(refusal([&] { await(bobRemote->updateSettings(QStringLiteral("gone"), {{"time_zone", "UTC"}})); }), "app:P0002");
}

TEST_F(ProjectAdminRemoteTest, SaveColumnsSendsOnlyWhatChangedAndKeepsColumnsItDidNotShow) {
    const QString id = enableOnBoard();
    QList<work::BoardColumn> shown;
    // The ids the screen showed when editing began. saveColumns deletes only columns named here,
    // which is how it tells a column the user dropped from one the user never saw.
    QSet<QString> base;
    for (const QJsonObject &r : rowsOf(QStringLiteral("board_columns"), id)) {
        work::BoardColumn c;
        c.id = r.value("id").toString();
        // A null name is kept as no value and not as empty text, and a missing limit stays unset
        // below. The copy must equal the stored row, or the first save would find differences and
        // send updates.
        c.name = r.value("name").isString() ? std::optional(r.value("name").toString()) : std::nullopt;
        if (r.value("wip_limit").isDouble()) c.wipLimit = r.value("wip_limit").toInteger();
        shown.append(c);
        base.insert(c.id);
    }
    const auto patches = [&] { return count("PATCH", QStringLiteral("board_columns")); };
    // Nothing was edited, so the save is expected to read the stored columns once and write
    // nothing.
    await(bobRemote->saveColumns(id, shown, base));
    EXPECT_EQ(count("GET", QStringLiteral("board_columns")), 1);
    EXPECT_EQ(patches(), 0);
    EXPECT_EQ(count("POST", QStringLiteral("board_columns")) + count("DELETE", QStringLiteral("board_columns")), 0);

    // Another admin adds a column meanwhile; a swap of the first two sends two updates and
    // leaves the new column alone.
    backend.world().insert(QStringLiteral("board_columns"), QJsonObject{{"org_id", test::kOrgId},
                                                                        {"project_id", id},
                                                                        {"name", "Added"},
                                                                        {"position", 7}});
    std::swap(shown[0], shown[1]);
    await(bobRemote->saveColumns(id, shown, base));
    // The first save sent no update, so this running total of two belongs to the swap alone: one
    // update for each column that moved.
    EXPECT_EQ(patches(), 2);
    // Seven columns from the template plus the one the other admin added.
    EXPECT_EQ(rowsOf(QStringLiteral("board_columns"), id).size(), 8);

    // Dropping a shown column deletes it; a new blank-named column is inserted without an id.
    const QString dropped = shown.takeLast().id;
    work::BoardColumn fresh;
    // A made-up local id that matches no stored row marks the column as new. It must not reach the
    // backend, which gives the row its own id.
    fresh.id = QStringLiteral("local-only");
    fresh.name = QStringLiteral("   ");
    shown.append(fresh);
    // base still contains the dropped column's id, and that is what permits the delete. The added
    // column is absent from shown as well, but it is not in base and so survives.
    await(bobRemote->saveColumns(id, shown, base));
    EXPECT_FALSE(backend.world().row(QStringLiteral("board_columns"), dropped));
    EXPECT_FALSE(backend.world().row(QStringLiteral("board_columns"), QStringLiteral("local-only")));
    const auto posted = backend.transport().requestsTo("POST", QStringLiteral("/rest/v1/board_columns"));
    ASSERT_EQ(posted.size(), 1);
    const QJsonObject sent = QJsonDocument::fromJson(posted.first().body).object();
    EXPECT_FALSE(sent.contains("id"));
    // A name of spaces only is sent as null, not as blank text.
    EXPECT_TRUE(sent.value("name").isNull());
    // Eight before, one deleted and one inserted, so eight again.
    EXPECT_EQ(rowsOf(QStringLiteral("board_columns"), id).size(), 8);
}

TEST_F(ProjectAdminRemoteTest, ProjectTypesFieldsLabelsAndAdmins) {
    const QString id = enableOnBoard();
    // Project types: only the rows the screen showed may go.
    QList<work::ProjectType> types;
    QSet<QString> base;
    for (const QJsonObject &r : rowsOf(QStringLiteral("project_types"), id)) {
        base.insert(r.value("type_id").toString());
        types.append(work::ProjectType{r.value("type_id").toString(), r.value("workflow_id").toString(),
                                       0, test::kOrgId, id});
    }
    // The wanted list has the first two types, and base names only the sixth. Types three to five
    // are not wanted either, but they were not shown, so they stay: six rows become five.
    await(bobRemote->setProjectTypes(id, types.mid(0, 2), QSet<QString>{types[5].typeId}));
    EXPECT_EQ(rowsOf(QStringLiteral("project_types"), id).size(), 5);
    // base now names all six types, so an empty list clears the project. The type removed above is
    // still in base and does no harm.
    await(bobRemote->setProjectTypes(id, {}, base));
    EXPECT_TRUE(rowsOf(QStringLiteral("project_types"), id).isEmpty());

    // Fields and labels: an update that finds no row fails instead of making a new one.
    work::CustomFieldDef field;
    field.projectId = id;
    field.name = QStringLiteral("  Risk ");
    field.kind = work::CustomFieldKind::number;
    // The field has no id, so it is inserted. The returned definition carries the stored values:
    // the name without its outer spaces and the id from the backend.
    const work::CustomFieldDef stored = await(bobRemote->saveField(field));
    EXPECT_EQ(stored.name, "Risk");
    EXPECT_FALSE(stored.id.isEmpty());
    // Archiving keeps the row and stamps archived_at; the row can still be read afterwards.
    await(bobRemote->archiveField(stored.id));
    EXPECT_TRUE(backend.world().row(QStringLiteral("custom_field_defs"), stored.id)->value("archived_at").isString());
    // A non-empty id turns the same save into an update, and no row has this id.
    field.id = QStringLiteral("deleted-field");
    EXPECT_EQ(refusal([&] { await(bobRemote->saveField(field)); }), "app:P0002");
    work::Label label;
    label.projectId = id;
    label.name = QStringLiteral("ui");
    const work::Label saved = await(bobRemote->saveLabel(label));
    label.id = QStringLiteral("deleted-label");
    EXPECT_EQ(refusal([&] { await(bobRemote->saveLabel(label)); }), "app:P0002");
    await(bobRemote->deleteLabel(saved.id));
    // The label is already gone. Deleting it again must succeed quietly, so a repeated request
    // does no harm.
    await(bobRemote->deleteLabel(saved.id));

    // Admins: adding twice succeeds; a guest is never made admin.
    await(bobRemote->addAdmin(id, test::kAliceId));
    await(bobRemote->addAdmin(id, test::kAliceId));
    // Bob from enabling plus Alice once, although she was added twice.
    EXPECT_EQ(rowsOf(QStringLiteral("project_admins"), id).size(), 2);
    EXPECT_EQ(refusal([&] { await(bobRemote->addAdmin(id, QStringLiteral("44444444-4444-4444-8444-444444444444"))); }),
              "app:42501");
    await(bobRemote->removeAdmin(id, test::kAliceId));
    // Removing someone who is no longer an admin succeeds too.
    await(bobRemote->removeAdmin(id, test::kAliceId));
    EXPECT_EQ(rowsOf(QStringLiteral("project_admins"), id).size(), 1);

    // A project admin may not rename an organisation type.
    const QString typeId = types[0].typeId;
    EXPECT_EQ(refusal([&] { await(bobRemote->updateType(typeId, {{"name", "Renamed"}})); }), "work_admins_only");
}

TEST_F(ProjectAdminRemoteTest, ForgedTableWritesAreRefused) {
    const QString id = enableOnBoard();
    SupabaseClient *client = bob.client.get();
    // Goes round the remote with Bob's own signed-in client and writes to the table directly. The
    // remote's column checks play no part, so a refusal here comes from the backend.
    const auto patch = [&](const QJsonObject &values) {
        PostgrestQuery q = client->from(QStringLiteral("projects"));
        q.update(values).eq(QStringLiteral("id"), id);
        await(q.execute());
    };
    // Bob is the project's admin at this point, so these writes are refused because of the column
    // and not because of his role. Key and archive state have operations of their own, renameKey
    // and archive.
    for (const QJsonObject &forged : {QJsonObject{{"key", "HACK"}}, QJsonObject{{"archived_at", "2026-01-01T00:00:00Z"}},
                                      QJsonObject{{"channel_id", test::kGeneralId}}})
        EXPECT_THROW(patch(forged), std::exception) << forged.keys().first().toStdString();
    EXPECT_EQ(backend.world().row(QStringLiteral("projects"), id)->value("key").toString(), "DES");
    EXPECT_FALSE(backend.world().row(QStringLiteral("projects"), id)->value("archived_at").isString());

    // A member who is no project admin writes no configuration.
    await(bobRemote->removeAdmin(id, test::kBobId));
    QList<work::BoardColumn> none;
    // With no columns and an empty base there is nothing to insert, change or delete. The call
    // ends after its read, which a member is allowed, so no refusal is expected.
    EXPECT_EQ(refusal([&] { await(bobRemote->saveColumns(id, none, {})); }), "");  // a read only
    work::Label label;
    label.projectId = id;
    label.name = QStringLiteral("x");
    EXPECT_EQ(refusal([&] { await(bobRemote->saveLabel(label)); }), "work_admins_only");
    EXPECT_EQ(refusal([&] { await(bobRemote->archive(id)); }), "work_admins_only");
}

// Members hear of a project's changes wherever they are: the organisation's topic names the
// project; its own topic, joined by its open views, says its configuration changed.
TEST_F(ProjectAdminRemoteTest, ProjectChangesAreAnnouncedToTheOrganisationAndOnTheProjectTopic) {
    // Alice listens on her own client while Bob makes the changes, so what arrives has gone
    // through the backend.
    test::WorldClient alice{backend, test::aliceEmail(), QStringLiteral("alice-pass-1")};
    QStringList org, topic;
    RealtimeChannel *orgChannel = alice.client->realtime().channel(QStringLiteral("org:") + test::kOrgId, ChannelOptions{});
    orgChannel->onBroadcast(QStringLiteral("project"), [&org](const QJsonObject &m) {
        org << m.value(QLatin1String("payload")).toObject().value(QLatin1String("project_id")).toString();
    });
    orgChannel->subscribe([](SubscribeStatus, QVariant) {});
    // Wait until the channel is joined before Bob acts; a broadcast sent earlier would not reach
    // this listener. processUntil keeps events running while it waits.
    ASSERT_TRUE(test::processUntil([&] { return orgChannel->state() == ChannelState::Joined; }));
    const QString id = enableOnBoard();
    ASSERT_TRUE(test::processUntil([&] { return org.contains(id); }));

    // The topic name contains the project's id, so it can only be joined after enabling.
    RealtimeChannel *projectChannel =
        alice.client->realtime().channel(QStringLiteral("project:") + id, ChannelOptions{});
    projectChannel->onBroadcast(QStringLiteral("config"), [&topic](const QJsonObject &) { topic << QStringLiteral("config"); });
    projectChannel->subscribe([](SubscribeStatus, QVariant) {});
    ASSERT_TRUE(test::processUntil([&] { return projectChannel->state() == ChannelState::Joined; }));
    // Drops what enabling announced, so that the id found below comes from archiving.
    org.clear();
    // The projects row itself: archived (the project turned off), as the key or a setting would.
    await(bobRemote->archive(id));
    // Both messages must arrive, the project id on the organisation's topic and the config event
    // on the project's own, in either order.
    EXPECT_TRUE(test::processUntil([&] { return org.contains(id) && !topic.isEmpty(); }));
}

TEST_F(ProjectAdminRemoteTest, ArchiveAndRestore) {
    const QString id = enableOnBoard();
    await(bobRemote->archive(id));
    // Archived state is a timestamp in archived_at, and restoring sets it back to null.
    EXPECT_TRUE(backend.world().row(QStringLiteral("projects"), id)->value("archived_at").isString());
    await(bobRemote->restore(id));
    EXPECT_TRUE(backend.world().row(QStringLiteral("projects"), id)->value("archived_at").isNull());
    // Alice (owner) is in #board: a plain member may not restore once someone else can.
    await(bobRemote->archive(id));
    // This has to come after the archive, since archiving needs the admin role that Bob gives up
    // here.
    await(bobRemote->removeAdmin(id, test::kBobId));
    EXPECT_EQ(refusal([&] { await(bobRemote->restore(id)); }), "work_admins_only");
}

}  // namespace
}  // namespace vantery::projects

namespace vantery::projects {
namespace {

TEST_F(ProjectAdminRemoteTest, SettingsLimitsOfTheBackend) {
    const QString id = enableOnBoard();
    // A 101st label is refused; deleting one takes it off the items that carry it.
    QString kept;
    QString another;
    // Fills the project with exactly 100 labels, L0 to L99, each with a different name, so the
    // next save can fail only on the count.
    for (int i = 0; i < 100; ++i) {
        work::Label l;
        l.projectId = id;
        l.name = QStringLiteral("L%1").arg(i);
        const work::Label stored = await(bobRemote->saveLabel(l));
        // Despite its name, kept is the label deleted below; another is the one that must remain
        // on the item.
        if (i == 0) kept = stored.id;
        if (i == 1) another = stored.id;
    }
    work::Label extra;
    extra.projectId = id;
    extra.name = QStringLiteral("one too many");
    // The part after the colon tells which limit was reached.
    EXPECT_EQ(refusal([&] { await(bobRemote->saveLabel(extra)); }), "work_limit_reached:labels");
    const QJsonObject item = backend.world().insert(
        QStringLiteral("work_items"),
        QJsonObject{{"org_id", test::kOrgId}, {"project_id", id}, {"label_ids", QJsonArray{kept, another}}});
    // The item carried both labels, and deleting the first must leave only the second in its list.
    // Nothing in this test edits the item itself.
    await(bobRemote->deleteLabel(kept));
    EXPECT_EQ(backend.world().row("work_items", item.value("id").toString())->value("label_ids").toArray(),
              (QJsonArray{another}));

    // apply_workflow takes the whole workflow: a status moved to another column, a new status
    // with every move between live statuses; it refuses what is malformed or over the limits.
    const QList<QJsonObject> statuses = rowsOf(QStringLiteral("workflow_statuses"), id);
    const QList<QJsonObject> columns = rowsOf(QStringLiteral("board_columns"), id);
    ASSERT_GE(columns.size(), 2);
    // The template gives the project two workflows. The rest of the test works on the one that
    // owns the first status and filters the rows by its id.
    const QString workflowId = statuses.first().value("workflow_id").toString();
    // fromRow takes the model library's own JSON type, so the Qt object is written out as compact
    // text and parsed again.
    const auto rowOf = [](const QJsonObject &o) {
        return work::Json::parse(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString());
    };
    // Builds a draft from what the world holds at this moment. Call it again after each successful
    // save: a draft remembers the version it was read from, and the backend refuses one based on
    // an older version.
    const auto stored = [&] {
        QList<work::WorkflowStatus> own;
        for (const QJsonObject &s : rowsOf(QStringLiteral("workflow_statuses"), id))
            if (s.value("workflow_id").toString() == workflowId) own.push_back(work::WorkflowStatus::fromRow(rowOf(s)));
        // The world does not promise rows in position order, and the draft should list statuses as
        // the workflow does.
        std::sort(own.begin(), own.end(), [](const auto &x, const auto &y) { return x.position < y.position; });
        QList<work::WorkflowTransition> moves;
        for (const QJsonObject &t : backend.world().rows("workflow_transitions"))
            if (t.value("workflow_id").toString() == workflowId) moves.push_back(work::WorkflowTransition::fromRow(rowOf(t)));
        return WorkflowDraft(work::Workflow::fromRow(rowOf(*backend.world().row("workflows", workflowId))), own, moves);
    };
    const WorkflowDraft start = stored();
    const QString first = start.active().first().id;
    // Draft edits return a new draft, so start itself keeps the old column and the old version.
    // The stale save below depends on that.
    await(bobRemote->applyWorkflow(id, start.setColumn(first, columns.last().value("id").toString()).toDefinition()));
    EXPECT_EQ(backend.world().row("workflow_statuses", first)->value("board_column_id"), columns.last().value("id"));
    // A save based on the version before that one would undo it: refused, nothing written.
    EXPECT_EQ(refusal([&] { await(bobRemote->applyWorkflow(id, start.rename(QStringLiteral("Stale")).toDefinition())); }),
              "work_workflow_invalid:shape");
    EXPECT_NE(backend.world().row("workflows", workflowId)->value("name").toString(), QStringLiteral("Stale"));
    // basedOn moves the old draft onto the current version. The column change must be repeated,
    // because start still has the first status in its old column and would move it back. An empty
    // refusal means the save was accepted.
    EXPECT_EQ(refusal([&] {
                  await(bobRemote->applyWorkflow(id, start.basedOn(stored().workflow()).rename(QStringLiteral("Fresh"))
                                                         .setColumn(first, columns.last().value("id").toString())
                                                         .toDefinition()));
              }),
              QString());
    // addStatus returns the new draft together with the new status's id. That id is chosen before
    // saving, and the stored row is looked up by it afterwards.
    const auto [grown, qa] = stored().addStatus(work::WorkStatusCategory::started, QStringLiteral("In QA"));
    // The moves are restricted and then all of them are listed, so each allowed move becomes a
    // transition row that can be counted.
    const WorkflowDraft every = grown.setRestrict(true).allowEveryMove();
    await(bobRemote->applyWorkflow(id, every.toDefinition()));
    ASSERT_TRUE(backend.world().row("workflow_statuses", qa));
    EXPECT_EQ(backend.world().row("workflow_statuses", qa)->value("name").toString(), "In QA");
    const qsizetype live = every.active().size();
    qsizetype moves = 0;
    for (const QJsonObject &t : backend.world().rows("workflow_transitions"))
        if (t.value("workflow_id").toString() == workflowId) ++moves;
    // Every live status can move to each of the others but not to itself. Five live statuses, for
    // example, would give 5 * 4 = 20 rows.
    EXPECT_EQ(moves, live * (live - 1));

    // A current draft with one status borrowed from the project's other workflow. One stray is
    // enough, so the loop stops at the first.
    WorkflowDraft other = stored();
    for (const QJsonObject &s : statuses)
        if (s.value("workflow_id").toString() != workflowId) {
            QList<work::WorkflowStatus> withStray = other.statuses();
            withStray.push_back(work::WorkflowStatus::fromRow(rowOf(s)));
            other = WorkflowDraft(other.workflow(), withStray, other.transitions());
            break;
        }
    // Leaves out a status the backend still has. A definition must name all stored statuses, so an
    // omission is refused and not taken as a delete.
    QList<work::WorkflowStatus> missing = stored().statuses();
    missing.removeLast();
    WorkflowDraft crowded = stored();
    while (crowded.active().size() < 21) crowded = crowded.addStatus(work::WorkStatusCategory::started, QStringLiteral("More")).first;
    // All cases below are refused and write nothing, so this draft stays on the current version
    // through the loop and for the role checks after it.
    const WorkflowDraft now = stored();
    struct Refused {
        const char *what;
        WorkflowDefinition definition;
        const char *wire;
    };
    // The draft is restricted by the save above, so a full list of statuses with no moves is
    // unreachable. The case with a missing status has no moves either but answers shape, which
    // shows that the shape is checked first.
    const Refused refused[] = {
        {"a column of no project", now.setColumn(first, QStringLiteral("no-such-column")).toDefinition(), "work_workflow_invalid:shape"},
        {"a status of another workflow", other.toDefinition(), "work_workflow_invalid:shape"},
        {"a stored status left out", WorkflowDraft(now.workflow(), missing, {}).toDefinition(), "work_workflow_invalid:shape"},
        {"21 live statuses", crowded.toDefinition(), "work_limit_reached:statuses"},
        {"restricted with no moves", WorkflowDraft(now.workflow(), now.statuses(), {}).toDefinition(), "work_workflow_invalid:unreachable"},
        {"a blank name", now.rename(QStringLiteral("  ")).toDefinition(), "work_workflow_invalid:shape"},
    };
    for (const Refused &r : refused)
        EXPECT_EQ(refusal([&] { await(bobRemote->applyWorkflow(id, r.definition)); }), r.wire) << r.what;

    // A member of the board who is no project admin is refused; a guest, who does not see the
    // project's setup, finds no project.
    const QJsonObject bobAdmin = rowsOf(QStringLiteral("project_admins"), id).first();
    // Taken out directly in the world and put back below, because the last check needs Bob to be
    // admin again.
    backend.world().remove(QStringLiteral("project_admins"), bobAdmin.value("id").toString());
    EXPECT_EQ(refusal([&] { await(bobRemote->applyWorkflow(id, now.toDefinition())); }), "work_admins_only");
    backend.world().insert(QStringLiteral("project_admins"), bobAdmin);
    test::WorldClient gina{backend, kGinaEmail, QStringLiteral("gina-pass-1")};
    auto ginaRemote = remoteOf(gina);
    // The guest gets the not-found code and not the admins-only one, so the answer does not tell
    // her that the project exists.
    EXPECT_EQ(refusal([&] { await(ginaRemote->applyWorkflow(id, now.toDefinition())); }), "app:P0002");

    // A type that items of the project use cannot be taken off it.
    const QList<QJsonObject> types = rowsOf(QStringLiteral("project_types"), id);
    ASSERT_FALSE(types.isEmpty());
    // One item uses the first type, which is enough to block its removal.
    backend.world().insert(QStringLiteral("work_items"),
                           QJsonObject{{"org_id", test::kOrgId}, {"project_id", id}, {"type_id", types.first().value("type_id")}});
    QSet<QString> base;
    for (const QJsonObject &t : types) base.insert(t.value("type_id").toString());
    // base names all the types and the wanted list is empty, so the call tries to remove the type
    // in use as well. 23503 is PostgreSQL's code for a foreign key violation.
    EXPECT_EQ(refusal([&] { await(bobRemote->setProjectTypes(id, {}, base)); }), "app:23503");
}

}  // namespace
}  // namespace vantery::projects
