// The work remote's saved filter, directory, inbox, initiative, sprint and release operations:
// what each sends, and the stand-in backend's answers and refusals.

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QUrlQuery>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/l10n/locale.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/app_localizations_lookup.h"
#include "vantery/features/work/data/work_test_fixture.h"

namespace vantery::work {
namespace {

using test::await;

// Adds helpers to the shared fixture, where the signed-in user is Bob. GoogleTest builds a new
// fixture for each test, so rows and roles changed in one test do not reach the next, while inside
// a test the steps build on each other.
class WorkPlanningRemoteTest : public WorkDataTest {
protected:
    // Starting and completing sprints is for project admins.
    WorkPlanningRemoteTest() {
        // This row is separate from the organisation role that setRole changes. Bob can therefore
        // be a plain member of the organisation and still start and complete sprints in this
        // project.
        org.backend.world().insert(QStringLiteral("project_admins"),
                                   QJsonObject{{QStringLiteral("org_id"), test::kOrgId},
                                               {QStringLiteral("project_id"), kProjectId},
                                               {QStringLiteral("user_id"), test::kBobId}});
    }
    // Turns the outcome of a call into text that can be compared. Success gives an empty string, a
    // work error its wire name such as "work_archived", and an app error its code behind a prefix,
    // such as "app:42501". Any other exception passes through and fails the test.
    template <class F>
    QString refusal(F call) {
        try {
            call();
        } catch (const WorkException &e) {
            return e.error().wire();
        } catch (const AppException &e) {
            // The prefix keeps the two kinds apart. It also keeps an app error without a code,
            // which gives "app:", different from success.
            return QStringLiteral("app:") + e.code().value_or(QString());
        }
        return {};
    }
    // Reads the recorded requests, so it shows what was really sent. If the procedure was never
    // called the result is empty, and the comparison fails with a readable message instead of a
    // crash.
    QByteArray lastBody(const QString &rpc) {
        const auto requests = org.backend.transport().requestsTo("POST", QStringLiteral("/rest/v1/rpc/") + rpc);
        return requests.isEmpty() ? QByteArray() : requests.last().body;
    }
    // Changes Bob's role straight in the backend's data, so a test can switch roles halfway
    // without signing in again. It relies on Bob having a membership row, whose id the update
    // needs.
    void setRole(const QString &role) {
        auto &world = org.backend.world();
        const auto m = world.orgMember(test::kBobId, test::kOrgId);
        world.update(QStringLiteral("org_members"), m->value(QLatin1String("id")).toString(),
                     QJsonObject{{QStringLiteral("role"), role}});
    }
};

// Every procedure gets its parameters in the documented order, as the stand-in answers them.
TEST_F(WorkPlanningRemoteTest, ProcedureBodiesAreExact) {
    // The sprint and the release are real rows, because the procedures below act on them and their
    // ids appear in the expected bodies.
    const Sprint sprint = await(remote->createSprint(kProjectId));
    const Release release =
        await(remote->createRelease(kProjectId, std::nullopt, QStringLiteral("1.0"), std::nullopt, std::nullopt));
    const WorkDate start = WorkDate::parse(QStringLiteral("2025-03-03"));
    const WorkDate end = WorkDate::parse(QStringLiteral("2025-03-14"));
    const QString s = sprint.id;
    const QString r = release.id;
    // One procedure: its name, the call that should reach it and the exact body expected. The
    // calls capture local variables by reference, so the table must not outlive this test.
    struct Case {
        const char *rpc;
        std::function<void()> call;
        QString body;
    };
    // The order of the cases matters, since they all act on the same sprint and release. The
    // sprint is previewed while still planned, then started, then completed; the release is
    // edited, released and reopened before it is archived and restored. Moving a case can turn its
    // call into a refusal.
    const std::vector<Case> cases{
        {"sprint_start_preview", [&] { await(remote->previewSprintStart(s)); }, R"({"p_sprint_id":")" + s + R"("})"},
        {"start_sprint", [&] { await(remote->startSprint(s, end, QStringLiteral("Ship"), start)); },
         R"({"p_sprint_id":")" + s + R"(","p_starts_on":"2025-03-03","p_ends_on":"2025-03-14","p_goal":"Ship"})"},
        {"sprint_report", [&] { await(remote->sprintReport(s)); }, R"({"p_sprint_id":")" + s + R"("})"},
        {"complete_sprint", [&] { await(remote->completeSprint(s, SprintCarryTo::newSprint)); },
         R"({"p_sprint_id":")" + s + R"(","p_carry_to":"new"})"},
        {"velocity", [&] { await(remote->velocity(kProjectId)); },
         R"({"p_project_id":")" + kProjectId + R"(","p_sprints":6})"},
        {"update_release", [&] { await(remote->updateRelease(r, QJsonObject{{QStringLiteral("name"), QStringLiteral("1.1")}})); },
         R"({"p_release_id":")" + r + R"(","p_changes":{"name":"1.1"}})"},
        {"release_burnup", [&] { await(remote->burnUp(r)); }, R"({"p_release_id":")" + r + R"("})"},
        {"generate_release_notes", [&] { await(remote->generateNotes(r, QStringLiteral("en"), std::nullopt)); },
         R"({"p_release_id":")" + r + R"(","p_locale":"en","p_page_version":null})"},
        {"release_version", [&] { await(remote->releaseVersion(r, std::nullopt, end)); },
         R"({"p_release_id":")" + r + R"(","p_released_on":"2025-03-14","p_move_open_to":null})"},
        {"reopen_release", [&] { await(remote->reopenRelease(r)); }, R"({"p_release_id":")" + r + R"("})"},
        {"archive_release", [&] { await(remote->archiveRelease(r)); }, R"({"p_release_id":")" + r + R"("})"},
        {"restore_release", [&] { await(remote->restoreRelease(r)); }, R"({"p_release_id":")" + r + R"("})"},
    };
    for (const Case &c : cases) {
        // Comes first because a refused call may have sent the right body all the same; both
        // checks are needed to show that the procedure accepted it.
        EXPECT_EQ(refusal(c.call), "") << c.rpc;
        // Compares text, not parsed JSON, since parsing would hide a change in the order of the
        // keys. It also tells an explicit null, as in "p_goal" or "p_move_open_to", from a
        // parameter that was left out.
        EXPECT_EQ(QString::fromUtf8(lastBody(QString::fromLatin1(c.rpc))), c.body) << c.rpc;
    }
    // Kept out of the table because the initiative's id is first known once it has been created.
    const Initiative made = await(remote->createInitiative(test::kOrgId, QStringLiteral("Why"), QStringLiteral("Launch"),
                                                           std::nullopt, std::nullopt, InitiativeStatus::active,
                                                           std::nullopt));
    await(remote->initiativeBacklinks(made.id));
    EXPECT_EQ(QString::fromUtf8(lastBody(QStringLiteral("initiative_backlinks"))),
              R"({"p_initiative_id":")" + made.id + R"("})");
}

// Follows two sprints of one project from planning to velocity. The figures at the end depend on
// the items and estimates set before the first sprint starts.
TEST_F(WorkPlanningRemoteTest, ASecondActiveSprintIsRefusedInTheUsersWords) {
    const Sprint first = await(remote->createSprint(kProjectId));
    const Sprint second = await(remote->createSprint(kProjectId));
    // The backend hands out the numbers in order of creation, and the name is built from the
    // number.
    EXPECT_EQ(first.number, 1);
    EXPECT_EQ(second.number, 2);
    EXPECT_EQ(second.name, "Sprint 2");
    const WorkDate start = WorkDate::parse(QStringLiteral("2025-03-03"));
    const WorkDate end = WorkDate::parse(QStringLiteral("2025-03-14"));
    // The first sprint holds an open item of 3 points and a done one of 2 when it starts.
    const QString id = create(QStringLiteral("Open"));
    // Creating an item queues the write; the server has the row once that write has been replayed.
    // The updates below need the row, hence ASSERT and not EXPECT.
    ASSERT_EQ(replay(seqOf(id, "createWorkItem")), "Done");
    const QString finished = create(QStringLiteral("Finished"));
    ASSERT_EQ(replay(seqOf(finished, "createWorkItem")), "Done");
    // Both items must be in the sprint before it starts, because the start fixes what counts as
    // committed: 2 items with 3 + 2 = 5 points.
    org.backend.world().update(QStringLiteral("work_items"), id,
                               QJsonObject{{QStringLiteral("sprint_id"), first.id}, {QStringLiteral("estimate"), 3}});
    org.backend.world().update(QStringLiteral("work_items"), finished,
                               QJsonObject{{QStringLiteral("sprint_id"), first.id},
                                           {QStringLiteral("estimate"), 2},
                                           {QStringLiteral("status_category"), QStringLiteral("done")}});
    await(remote->startSprint(first.id, end, std::nullopt, start));
    // Caught by hand and not through refusal(), because the test needs the error object itself to
    // turn it into the sentence a user reads.
    try {
        await(remote->startSprint(second.id, end, std::nullopt, start));
        // Without this line the test would pass silently if the second start went through.
        ADD_FAILURE() << "a second sprint started";
    } catch (const WorkException &e) {
        // The locale is named outright, so the expected sentence does not depend on the language
        // of the machine running the test.
        const AppLocalizations en = lookupAppLocalizations(Locale(QStringLiteral("en")));
        EXPECT_EQ(workErrorText(en, e.error()),
                  "This project already has an active sprint. Complete it before starting another.");
    }
    // Completing carries the open items to the next planned sprint.
    const SprintCompletion done = await(remote->completeSprint(first.id, SprintCarryTo::next));
    EXPECT_EQ(done.sprintId, first.id);
    // Two items were committed and one was carried: the finished item stays behind, and the open
    // one moves to the second sprint, the only planned one left.
    EXPECT_EQ(done.committedCount, 2);
    EXPECT_EQ(done.carriedCount, 1);
    EXPECT_EQ(done.carriedToSprintId, second.id);
    // Checks the stored item too, as the counts alone would not prove that it moved.
    EXPECT_EQ(serverItem(id)->value(QLatin1String("sprint_id")).toString(), second.id);
    // No sprint is active at this point, since the second was never started. The refusal therefore
    // comes from the first sprint being completed, not from the rule of one active sprint.
    EXPECT_EQ(refusal([&] { await(remote->startSprint(first.id, end, std::nullopt, start)); }), "work_sprint_completed");
    // Velocity keeps what the sprint held at its start, the carried item included.
    const Velocity v = await(remote->velocity(kProjectId));
    // Stops here on an empty list, because front() on one is undefined. The second sprint, still
    // planned, is not listed.
    ASSERT_EQ(v.sprints.size(), 1);
    EXPECT_EQ(v.sprints.front().sprintId, first.id);
    // Still 3 + 2 = 5, although the item of 3 points now belongs to the second sprint. Points
    // summed from the sprint's present items would give 2.
    EXPECT_EQ(v.sprints.front().committedPoints, 5);
    EXPECT_EQ(v.sprints.front().completedPoints, 2);
    EXPECT_EQ(v.sprints.front().committedCount, 2);
    EXPECT_EQ(v.sprints.front().completedCount, 1);
}

// Takes one release through its whole life; each refusal is placed at the state that causes it.
TEST_F(WorkPlanningRemoteTest, ReleasesKeepTheirNamesDatesAndArchive) {
    const auto date = [](const char *text) { return std::optional<WorkDate>(WorkDate::parse(QString::fromLatin1(text))); };
    const Release one = await(remote->createRelease(kProjectId, QStringLiteral("First"), QStringLiteral("1.0"),
                                                    date("2025-03-01"), date("2025-04-01")));
    EXPECT_EQ(one.status, ReleaseStatus::unreleased);
    EXPECT_EQ(one.description, "First");
    // The spaces around the name do not make it a new one: " 1.0 " collides with "1.0".
    EXPECT_EQ(refusal([&] { await(remote->createRelease(kProjectId, std::nullopt, QStringLiteral(" 1.0 "), std::nullopt, std::nullopt)); }),
              "work_release_name_taken");
    // The name "2.0" is free, so the dates alone cause this refusal: a start on 1 May lies after a
    // target on 1 April.
    EXPECT_EQ(refusal([&] { await(remote->createRelease(kProjectId, std::nullopt, QStringLiteral("2.0"), date("2025-05-01"), date("2025-04-01"))); }),
              "work_release_dates_order");
    // Sends just the target date. 1 February lies before the stored start of 1 March, so the check
    // has to combine the change with the row as it stands.
    EXPECT_EQ(refusal([&] {
                  await(remote->updateRelease(one.id, QJsonObject{{QStringLiteral("target_date"), QStringLiteral("2025-02-01")}}));
              }),
              "work_release_dates_order");
    await(remote->releaseVersion(one.id, std::nullopt, WorkDate::parse(QStringLiteral("2025-03-20"))));
    EXPECT_EQ(org.backend.world().row(QStringLiteral("releases"), one.id)->value(QLatin1String("status")).toString(),
              "released");
    await(remote->archiveRelease(one.id));
    // Before the archive this release was released and could have been reopened, so the archive is
    // what blocks it.
    EXPECT_EQ(refusal([&] { await(remote->reopenRelease(one.id)); }), "work_release_archived");
    await(remote->restoreRelease(one.id));
    // Restoring undoes the archive alone; the release does not fall back to unreleased.
    EXPECT_EQ(org.backend.world().row(QStringLiteral("releases"), one.id)->value(QLatin1String("status")).toString(),
              "released");
    // The first notes of a release get a page at once, with no confirmation asked and no page
    // version given.
    const ReleaseNotesResult notes = await(remote->generateNotes(one.id, QStringLiteral("en"), std::nullopt));
    EXPECT_FALSE(notes.pageId.isEmpty());
    EXPECT_FALSE(notes.needsConfirmation);
    // Archives the whole project, so it comes last: the steps above need a project that still
    // takes changes.
    org.backend.world().update(QStringLiteral("projects"), kProjectId,
                               QJsonObject{{QStringLiteral("archived_at"), QStringLiteral("2026-01-01T00:00:00Z")}});
    EXPECT_EQ(refusal([&] { await(remote->createSprint(kProjectId)); }), "work_archived");
}

// Runs several areas against one backend. Bob's role changes near the end from member to admin,
// back to member and then to guest, so the order of those steps decides which refusals are
// expected.
TEST_F(WorkPlanningRemoteTest, FiltersInboxDirectoryAndInitiatives) {
    SavedFilter filter;
    filter.orgId = test::kOrgId;
    filter.name = QStringLiteral("Mine");
    filter.projectId = kProjectId;
    filter.filter = WorkFilter::fromJson(Json::parse(R"({"assignees": ["me"]})"));
    // No id: inserted, and the backend gives the id and the owner.
    const SavedFilter stored = await(remote->saveFilter(filter));
    EXPECT_FALSE(stored.id.isEmpty());
    // The filter was sent without an owner; the backend filled in the signed-in user.
    EXPECT_EQ(stored.ownerId, test::kBobId);
    SavedFilter renamed = stored;
    renamed.name = QStringLiteral("Renamed");
    // The same id comes back, so the rename updated the row and did not add a second one.
    EXPECT_EQ(await(remote->saveFilter(renamed)).id, stored.id);
    // An id the backend no longer has: a new row.
    SavedFilter gone = stored;
    gone.id = QStringLiteral("99999999-0000-4000-8000-000000000000");
    // The update matches no row, so the filter is inserted anew. The id differs from the one asked
    // for, because the backend chooses it.
    EXPECT_NE(await(remote->saveFilter(gone)).id, gone.id);
    await(remote->deleteFilter(stored.id));
    EXPECT_FALSE(org.backend.world().row(QStringLiteral("saved_filters"), stored.id));

    // Inbox marks: none sends nothing; the marks stamp the device's time.
    const qsizetype before = org.backend.transport().requestsTo("PATCH", QStringLiteral("/rest/v1/work_inbox")).size();
    // The count of requests is compared with one taken just before, so earlier traffic does not
    // matter. An empty list must end without a request.
    await(remote->markInboxRead({}));
    EXPECT_EQ(org.backend.transport().requestsTo("PATCH", QStringLiteral("/rest/v1/work_inbox")).size(), before);
    auto &world = org.backend.world();
    // Four inbox rows, one for each case: i1 and i2 are Bob's in this organisation, i3 is Alice's,
    // and i4 is Bob's with no organisation. All start unread.
    const QString i1 = test::fixtureId(u"i1");
    const QString i2 = test::fixtureId(u"i2");
    const QString i3 = test::fixtureId(u"i3");
    const QString i4 = test::fixtureId(u"i4");
    for (const QString &id : {i1, i2}) {
        world.insert(QStringLiteral("work_inbox"), QJsonObject{{QStringLiteral("id"), id},
                                                               {QStringLiteral("org_id"), test::kOrgId},
                                                               {QStringLiteral("user_id"), test::kBobId}});
    }
    world.insert(QStringLiteral("work_inbox"), QJsonObject{{QStringLiteral("id"), i3},
                                                           {QStringLiteral("org_id"), test::kOrgId},
                                                           {QStringLiteral("user_id"), test::kAliceId}});
    // Gives the stored time as text. A missing or null value becomes an empty string, which is how
    // the checks below recognise an unread row.
    const auto readAt = [&world](const QString &id) {
        return world.row(QStringLiteral("work_inbox"), id)->value(QLatin1String("read_at")).toString();
    };
    world.insert(QStringLiteral("work_inbox"), QJsonObject{{QStringLiteral("id"), i4},
                                                           {QStringLiteral("org_id"), QJsonValue::Null},
                                                           {QStringLiteral("user_id"), test::kBobId}});
    // Naming another user's row marks nothing of theirs.
    await(remote->markInboxRead({i1, i3}));
    // The call named i1 and i3. Bob's i1 is marked, i2 stays unread because it was not named, and
    // Alice's i3 is left alone without the call failing.
    EXPECT_FALSE(readAt(i1).isEmpty());
    EXPECT_TRUE(readAt(i2).isEmpty());
    EXPECT_TRUE(readAt(i3).isEmpty());
    // Asked by id alone, the service refuses another user's row instead of skipping it.
    {
        // Goes around the remote and sends the ids without limiting the rows to the user. This
        // shows that the remote itself has to add that limit: otherwise one foreign id would make
        // the whole call fail.
        PostgrestQuery forged = org.client->from(QStringLiteral("work_inbox"));
        forged.update(QJsonObject{{QStringLiteral("read_at"), QStringLiteral("2026-01-01T00:00:00Z")}})
            .in(QStringLiteral("id"), QStringList{i2, i3});
        EXPECT_THROW(await(forged.execute()), std::exception);
        // Bob's own i2 stays unread as well, so a refused request is not applied in part.
        EXPECT_TRUE(readAt(i2).isEmpty());
        EXPECT_TRUE(readAt(i3).isEmpty());
    }
    // All read covers the rows without an organisation, as the device counts them.
    await(remote->markAllInboxRead(test::kOrgId));
    // i2 was skipped twice above and is marked now, i4 is included despite its null organisation,
    // and Alice's i3 is still untouched.
    EXPECT_FALSE(readAt(i2).isEmpty());
    EXPECT_FALSE(readAt(i4).isEmpty());
    EXPECT_TRUE(readAt(i3).isEmpty());

    const QList<ProjectDirectoryEntry> directory = await(remote->projectDirectory(test::kOrgId));
    ASSERT_EQ(directory.size(), 1);
    EXPECT_EQ(directory.front().key, "ENG");
    // The channel's name is not a column of the project; it is looked up through the project's
    // channel_id.
    EXPECT_EQ(directory.front().channelName, "general");
    // A project row without its key hides only itself, and comes back once mended.
    {
        // Starts from a copy of the good project and gives it an id and a channel of its own. That
        // leaves the null key as the one thing wrong with it, and so the one reason for it to be
        // hidden.
        QJsonObject bad = world.rows(QStringLiteral("projects")).front();
        QJsonObject channel =
            *world.row(QStringLiteral("conversations"), bad.value(QLatin1String("channel_id")).toString());
        channel.insert(QStringLiteral("id"), QStringLiteral("c-ops"));
        channel.insert(QStringLiteral("name"), QStringLiteral("ops"));
        world.insert(QStringLiteral("conversations"), channel, true);
        bad.insert(QStringLiteral("id"), QStringLiteral("p-keyless"));
        bad.insert(QStringLiteral("channel_id"), QStringLiteral("c-ops"));
        bad.insert(QStringLiteral("key"), QJsonValue::Null);
        world.insert(QStringLiteral("projects"), bad, true);
        const QList<ProjectDirectoryEntry> shown = await(remote->projectDirectory(test::kOrgId));
        // The good project is still listed: one broken row must not make the whole directory fail
        // or come back empty.
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown.front().key, "ENG");
        world.update(QStringLiteral("projects"), QStringLiteral("p-keyless"),
                     QJsonObject{{QStringLiteral("key"), QStringLiteral("OPS")}});
        // The mended row shows up on the next call, with nothing to reset in between.
        EXPECT_EQ(await(remote->projectDirectory(test::kOrgId)).size(), 2);
    }

    const Initiative made = await(remote->createInitiative(test::kOrgId, QStringLiteral("Why"), QStringLiteral("Launch"),
                                                           test::kAliceId, std::nullopt, InitiativeStatus::active,
                                                           WorkDate::parse(QStringLiteral("2025-06-30"))));
    // Bob makes the call, but the owner he named is kept.
    EXPECT_EQ(made.ownerId, test::kAliceId);
    EXPECT_EQ(made.status, "active");
    EXPECT_EQ(made.number, 1);
    // The owner went in with the insert: one request, no follow-up update.
    EXPECT_TRUE(org.backend.transport().requestsTo("PATCH", QStringLiteral("/rest/v1/initiatives")).isEmpty());
    // Edits are the owner's or an admin's: Bob, a member, is refused on Alice's initiative.
    EXPECT_EQ(refusal([&] { await(remote->updateInitiative(made.id, QJsonObject{{QStringLiteral("name"), QStringLiteral("Mine")}})); }),
              "app:42501");
    // The same kind of edit passes once Bob is an admin, which shows that the earlier refusal came
    // from his role and not from the change itself.
    setRole(QStringLiteral("admin"));
    await(remote->updateInitiative(made.id, QJsonObject{{QStringLiteral("name"), QStringLiteral("Launch v2")}}));
    setRole(QStringLiteral("member"));
    // An id that names nothing gives P0002, not 42501, so a caller can tell a missing initiative
    // from a forbidden one.
    EXPECT_EQ(refusal([&] { await(remote->updateInitiative(QStringLiteral("99999999-0000-4000-8000-000000000001"), QJsonObject{{QStringLiteral("name"), QStringLiteral("x")}})); }),
              "app:P0002");

    // A guest keeps views private: a shared one is refused.
    setRole(QStringLiteral("guest"));
    // The filter still has no id, so this is a new row; being private, it is allowed even for a
    // guest.
    EXPECT_FALSE(await(remote->saveFilter(filter)).id.isEmpty());
    filter.shared = true;
    EXPECT_EQ(refusal([&] { await(remote->saveFilter(filter)); }), "app:42501");
    // Bob's project admin row is still there, so being a guest of the organisation outweighs it.
    EXPECT_EQ(refusal([&] { await(remote->createSprint(kProjectId)); }), "app:42501");
}

// A shared filter is every member's to see and only its owner's to change: another member's
// change is refused (42501), their delete matches nothing.
TEST_F(WorkPlanningRemoteTest, ASharedFilterIsSeenByMembersAndChangedOnlyByItsOwner) {
    SavedFilter filter;
    filter.orgId = test::kOrgId;
    filter.name = QStringLiteral("Open bugs");
    filter.projectId = kProjectId;
    filter.shared = true;
    const SavedFilter shared = await(remote->saveFilter(filter));
    // The same object is saved a second time under another name. It has no id, so this makes a
    // second row and leaves the shared one as it was.
    filter.name = QStringLiteral("Private");
    filter.shared = false;
    // The private filter is the control: Alice must not see it in any of the lists below.
    const SavedFilter own = await(remote->saveFilter(filter));
    // A second session on the same backend. Alice's requests go straight to the table, not through
    // the remote, so the rules being tested are the server's own.
    std::unique_ptr<SupabaseClient> alice = org.signIn(test::aliceEmail(), QStringLiteral("alice-pass-1"));
    // Asks for the rows with no condition at all, so whatever is missing from the names was held
    // back by the server.
    const auto seen = [&] {
        QStringList names;
        for (const QJsonValue &v : await(alice->from(QStringLiteral("saved_filters")).select().execute()).toArray())
            names << v.toObject().value(QLatin1String("name")).toString();
        return names;
    };
    EXPECT_EQ(seen(), QStringList{QStringLiteral("Open bugs")});
    // Gives the error code of a request, or an empty string when it went through. The await stands
    // inside the try because a task's failure surfaces there. The exception is the raw
    // PostgrestException, since no remote is there to translate it.
    const auto code = [&](auto &&call) {
        try {
            await(call());
        } catch (const PostgrestException &e) {
            return e.code.value_or(QString());
        }
        return QString();
    };
    EXPECT_EQ(code([&] {
                  return alice->from(QStringLiteral("saved_filters"))
                      .update(QJsonObject{{QStringLiteral("name"), QStringLiteral("Taken over")}})
                      .eq(QStringLiteral("id"), shared.id)
                      .execute();
              }),
              QStringLiteral("42501"));
    // A delete that matches no row is not an error, so the empty code proves nothing by itself.
    // The two checks that follow show that the row survived with its name unchanged.
    EXPECT_EQ(code([&] {
                  return alice->from(QStringLiteral("saved_filters")).remove().eq(QStringLiteral("id"), shared.id).execute();
              }),
              QString());
    EXPECT_TRUE(org.backend.world().row(QStringLiteral("saved_filters"), shared.id));
    EXPECT_EQ(org.backend.world().row(QStringLiteral("saved_filters"), shared.id)->value(QLatin1String("name")).toString(),
              QStringLiteral("Open bugs"));
    // Unshared, it is its owner's alone again.
    SavedFilter unshared = shared;
    // The copy keeps the stored id, so this changes the existing row and does not add a private
    // one beside it.
    unshared.shared = false;
    await(remote->saveFilter(unshared));
    // Empty and not one shorter: the shared filter was the only one Alice could see.
    EXPECT_EQ(seen(), QStringList());
    Q_UNUSED(own);
}

// A key names an item or an initiative by its current text or an earlier one.
TEST_F(WorkPlanningRemoteTest, KeysResolveItemsAndInitiativesUnderOldAndNewNames) {
    auto &world = org.backend.world();
    // Two names for the same project, of which "ENG" is current and "OLD" a former one.
    for (const auto &[key, current] : {std::pair{"OLD", false}, std::pair{"ENG", true}})
        world.insert(QStringLiteral("project_keys"), QJsonObject{{QStringLiteral("org_id"), test::kOrgId},
                                                                {QStringLiteral("key"), QString::fromLatin1(key)},
                                                                {QStringLiteral("kind"), QStringLiteral("project")},
                                                                {QStringLiteral("project_id"), kProjectId},
                                                                {QStringLiteral("is_current"), current}});
    // The initiative keys carry no project, because they belong to the organisation as a whole.
    for (const auto &[key, current] : {std::pair{"GOAL", false}, std::pair{"INIT", true}})
        world.insert(QStringLiteral("project_keys"), QJsonObject{{QStringLiteral("org_id"), test::kOrgId},
                                                                {QStringLiteral("key"), QString::fromLatin1(key)},
                                                                {QStringLiteral("kind"), QStringLiteral("initiative")},
                                                                {QStringLiteral("is_current"), current}});
    const QString item = create(QStringLiteral("Keyed"));
    ASSERT_EQ(replay(seqOf(item, "createWorkItem")), "Done");
    // The server assigns the number, so it can be read only after the creation has been replayed.
    const qint64 number = serverItem(item)->value(QLatin1String("number")).toInteger();
    const Initiative goal = await(remote->createInitiative(test::kOrgId, QString(), QStringLiteral("Launch"), test::kBobId,
                                                           std::nullopt, InitiativeStatus::active, std::nullopt));
    struct Case {
        const char *key;
        qint64 number;
        std::optional<WorkRefKind> kind;  // none: nothing
        QString id;
    };
    // The first four pair a current and a former key for each kind, and both must lead to the same
    // id. The last two must find nothing: a known key with a number not yet given out, and a key
    // nobody has used.
    const Case cases[] = {
        {"ENG", number, WorkRefKind::item, item},
        {"OLD", number, WorkRefKind::item, item},
        {"INIT", goal.number, WorkRefKind::initiative, goal.id},
        {"GOAL", goal.number, WorkRefKind::initiative, goal.id},
        {"INIT", goal.number + 1, std::nullopt, {}},
        {"NOPE", number, std::nullopt, {}},
    };
    for (const Case &c : cases) {
        const std::optional<WorkKeyTarget> target = await(remote->resolveKey(test::kOrgId, QString::fromLatin1(c.key), c.number));
        // Stops on a mismatch, since the lines below read both optionals. Past this check, a
        // target that is present means the expected kind is present too.
        ASSERT_EQ(target.has_value(), c.kind.has_value()) << c.key;
        // Finding nothing was the expected answer here, so there is nothing more to compare.
        if (!target) continue;
        EXPECT_EQ(target->kind, *c.kind) << c.key;
        EXPECT_EQ(target->id, c.id) << c.key;
        // The current key comes back, whatever name was used.
        EXPECT_EQ(target->key, *c.kind == WorkRefKind::item ? QStringLiteral("ENG") : QStringLiteral("INIT")) << c.key;
    }
}

// The description saves itself while it is typed: one editing session is one line of the
// item's history, another person's edit a line of its own.
TEST_F(WorkPlanningRemoteTest, OneEditingSessionOfADescriptionIsOneHistoryLine) {
    const QString id = create(QStringLiteral("Described"));
    ASSERT_EQ(replay(seqOf(id, "createWorkItem")), "Done");
    // Writes through a given client, so the same step can be played by Bob or by Alice. It updates
    // the table directly, which leaves the history lines entirely to the server.
    const auto save = [&](SupabaseClient &client, const QString &text) {
        await(client.from(QStringLiteral("work_items"))
                  .update(QJsonObject{{QStringLiteral("description"), text}})
                  .eq(QStringLiteral("id"), id)
                  .execute());
    };
    // Lists the description events of this item as "actor:new text", leaving out other fields and
    // other items. The order of the rows is part of what is compared.
    const auto lines = [&] {
        QStringList out;
        for (const QJsonObject &e : org.backend.world().rows(QStringLiteral("work_item_events")))
            if (e.value(QLatin1String("work_item_id")).toString() == id &&
                e.value(QLatin1String("field")).toString() == QLatin1String("description"))
                out << e.value(QLatin1String("actor_id")).toString() + QLatin1Char(':') +
                           e.value(QLatin1String("new")).toString();
        return out;
    };
    // Three saves in a row by Bob leave one line, and it holds the last text, "Why this", not the
    // first.
    for (const char *typed : {"W", "Wh", "Why this"}) save(*org.client, QString::fromLatin1(typed));
    EXPECT_EQ(lines(), QStringList{test::kBobId + QStringLiteral(":Why this")});
    std::unique_ptr<SupabaseClient> alice = org.signIn(test::aliceEmail(), QStringLiteral("alice-pass-1"));
    // Alice's save ends Bob's session. His next save does not join his earlier line but opens a
    // third one.
    save(*alice, QStringLiteral("Why this, and how"));
    save(*org.client, QStringLiteral("Why"));
    EXPECT_EQ(lines(), (QStringList{test::kBobId + QStringLiteral(":Why this"),
                                    test::kAliceId + QStringLiteral(":Why this, and how"),
                                    test::kBobId + QStringLiteral(":Why")}));
}

// Covers both limits on a rank, its form and its length, followed by one that is accepted.
TEST_F(WorkPlanningRemoteTest, RanksMustBeCanonicalAndShort) {
    const QString id = create(QStringLiteral("Ranked"));
    ASSERT_EQ(replay(seqOf(id, "createWorkItem")), "Done");
    // As short as the accepted "a0V" below, so it is refused for its form and not for its length.
    EXPECT_EQ(refusal([&] { await(remote->rerank(id, QStringLiteral("a10"))); }), "work_rank_invalid");
    // Built like the accepted "a0V", but 2 + 63 = 65 characters long, so here the length is what
    // gets it refused.
    EXPECT_EQ(refusal([&] { await(remote->rerank(id, QStringLiteral("a0") + QString(63, QLatin1Char('V')))); }),
              "work_rank_invalid");
    // An empty refusal means that the call went through, which shows that the two errors above do
    // not come from the item or from Bob's rights.
    EXPECT_EQ(refusal([&] { await(remote->rerank(id, QStringLiteral("a0V"))); }), "");
}

}  // namespace
}  // namespace vantery::work
