// The git host link on the stand-in. The app's side: git_connection_status, the "git-connect/start"
// function (an address on the git host's https origin, as the real one gives), deciding a pending
// link, switching repositories, unlinking, and a project's on-merge rule. The git host's side, for
// tests, is the service-only function "stand-in-git-host": "start_on" moves the connect address elsewhere,
// "complete" finishes an installation as
// the browser would (one pending link to confirm) and "push" delivers a pull request, branch or
// commit event, linking it to the items whose keys it names and, for a merge, applying the
// project's on-merge rule. Refusals come back as the database or function errors the app reads
// its codes from.

#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>
#include <QtCore/QUuid>
#include <algorithm>

#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/work_rules.h"
#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

namespace {

// The tables this code keeps. An installation belongs to one organisation and has repositories; a
// pending link is an installation waiting for an admin's decision, and a connect state is a
// started attempt the browser has not finished.
const QString kInstallations = QStringLiteral("git_installations");
const QString kRepos = QStringLiteral("git_repos");
const QString kPending = QStringLiteral("git_pending_links");
const QString kStates = QStringLiteral("git_connect_states");
const QString kSettings = QStringLiteral("project_git_settings");
const QString kRefs = QStringLiteral("work_item_git_refs");
const QString kAppSlug = QStringLiteral("vantery-stand-in");
// Most installations one organisation may link. It is checked when a connection starts and again
// when a pending link is accepted, as several may be under way at once.
constexpr int kMaxInstallations = 5;

// The refusal's code travels as the message of a P0001 error, the state PostgreSQL gives to an
// exception raised by a procedure. Functions use FunctionRefusal for the same codes.
PgError refusal(const QString &code, int status = 400) { return PgError(status, QStringLiteral("P0001"), code); }

// A feature is on when its row exists; no value in the row is looked at. The default asks for the
// git feature, and connectionStatus also asks for "projects".
bool gitOn(const World &world, const QString &orgId, const char *feature = "git") {
    return world
        .findRow(QStringLiteral("org_features"),
                 QJsonObject{{QStringLiteral("org_id"), orgId}, {QStringLiteral("feature"), QLatin1String(feature)}})
        .has_value();
}

// Works on its own copy and returns it with a fresh id, so the same values can serve an update,
// which keeps the old id, or an insert.
QJsonObject withId(QJsonObject row) {
    row.insert(QStringLiteral("id"), World::newId());
    return row;
}

bool manager(const QString &role) { return role == QLatin1String("owner") || role == QLatin1String("admin"); }

// Owners and admins of the organisation; members and guests are refused.
void requireManager(const RpcCall &call, const QString &orgId) {
    // The organisation has to be the one that owns the row being changed, so callers load that row
    // first and pass its org_id.
    if (!manager(call.roleIn(orgId))) throw refusal(QStringLiteral("not_allowed"), 403);
}

// Scans the whole table and returns copies. unlinkInstallation depends on that, as it removes rows
// from the table while walking the result.
QList<QJsonObject> rowsWhere(const World &world, const QString &table, const char *column, const QString &value) {
    QList<QJsonObject> out;
    for (const QJsonObject &r : world.rows(table)) {
        if (rowText(r, column) == value) out << r;
    }
    return out;
}

// A row whose expiry is missing or unreadable counts as expired. The limit itself is already too
// late: at exactly expires_at the row is no longer valid.
bool expired(const World &world, const QJsonObject &row) {
    const auto at = World::parseTimestamp(rowText(row, "expires_at"));
    return !at || *at <= world.nowMicros();
}

// Takes the greatest timestamp by comparing text, which needs a format that sorts in time order.
// With no rows the result stays empty, and connectionStatus turns that into null.
QString lastConfirmedAt(const World &world, const QString &orgId) {
    QString newest;
    for (const QJsonObject &i : rowsWhere(world, kInstallations, "org_id", orgId)) newest = std::max(newest, rowText(i, "linked_at"));
    for (const QJsonObject &p : rowsWhere(world, kPending, "org_id", orgId)) newest = std::max(newest, rowText(p, "decided_at"));
    return newest;
}

// Guests are refused. Other members learn whether things are switched on and whether an
// installation exists; the three lists are filled for owners and admins and stay empty for
// everyone else, with "can_manage" telling the app which case it has.
QJsonValue connectionStatus(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org"));
    const QString role = call.roleIn(orgId);
    if (role == QLatin1String("guest")) throw refusal(QStringLiteral("not_allowed"), 403);
    const bool canManage = manager(role);
    QJsonArray installations, repos, pending;
    if (canManage) {
        for (const QJsonObject &i : rowsWhere(call.world, kInstallations, "org_id", orgId)) {
            QJsonObject shown = i;
            // A set, because one item can have several references: an item with a pull request and
            // two commits in this installation's repositories counts once.
            QSet<QString> items;
            for (const QJsonObject &repo : rowsWhere(call.world, kRepos, "installation_id", rowText(i, "id"))) {
                for (const QJsonObject &ref : call.world.rows(kRefs)) {
                    // A reference carries its repository as a nested object, so it is matched on
                    // the id inside it.
                    if (ref.value(QLatin1String("repo")).toObject().value(QLatin1String("id")).toString() == rowText(repo, "id"))
                        items.insert(rowText(ref, "work_item_id"));
                }
            }
            shown.insert(QStringLiteral("linked_items"), int(items.size()));
            installations.append(shown);
        }
        for (const QJsonObject &r : rowsWhere(call.world, kRepos, "org_id", orgId)) repos.append(r);
        for (const QJsonObject &p : rowsWhere(call.world, kPending, "org_id", orgId)) {
            // Expired links stay in the table and are just not shown, so the app offers links that
            // decidePending would still accept.
            if (rowText(p, "status") != QLatin1String("pending") || expired(call.world, p)) continue;
            QJsonObject shown = p;
            shown.remove(QStringLiteral("repos"));
            shown.remove(QStringLiteral("status"));
            shown.remove(QStringLiteral("decided_at"));
            pending.append(shown);
        }
    }
    const QString confirmed = lastConfirmedAt(call.world, orgId);
    return QJsonObject{{QStringLiteral("configured"), true},
                       {QStringLiteral("projects_enabled"), gitOn(call.world, orgId, "projects")},
                       {QStringLiteral("git_enabled"), gitOn(call.world, orgId)},
                       {QStringLiteral("can_manage"), canManage},
                       {QStringLiteral("has_installation"), !rowsWhere(call.world, kInstallations, "org_id", orgId).isEmpty()},
                       {QStringLiteral("last_confirmed_at"), confirmed.isEmpty() ? QJsonValue() : QJsonValue(confirmed)},
                       {QStringLiteral("installations"), installations},
                       {QStringLiteral("repos"), repos},
                       {QStringLiteral("pending_links"), pending}};
}

// Starts a connection attempt: it stores a one-time state and returns the address the browser
// should open with it. Nothing is linked yet; completeInstallation later finds the attempt by that
// state and decidePending makes the link.
QJsonValue connectStart(FunctionCall &call) {
    if (call.caller.userId.isEmpty()) throw FunctionRefusal(401, QStringLiteral("unauthorized"));
    const QString orgId = call.text(QStringLiteral("org_id"));
    const QString mode = call.text(QStringLiteral("mode"));
    // Both modes, "install" and "link", are for the native client; any other client value is
    // refused as an invalid request.
    if (orgId.isEmpty() || (mode != QLatin1String("install") && mode != QLatin1String("link")) ||
        call.text(QStringLiteral("client")) != QLatin1String("native")) {
        throw FunctionRefusal(400, QStringLiteral("invalid_request"));
    }
    // The role is checked before the feature switch and the limit, so a member without the right
    // to manage is not told about either.
    if (!manager(call.world.orgRole(call.caller.userId, orgId))) throw FunctionRefusal(403, QStringLiteral("not_allowed"));
    if (!gitOn(call.world, orgId)) throw FunctionRefusal(409, QStringLiteral("git_off"));
    // An early refusal that saves the user a trip to the browser; the binding check is the one in
    // decidePending.
    if (rowsWhere(call.world, kInstallations, "org_id", orgId).size() >= kMaxInstallations)
        throw FunctionRefusal(409, QStringLiteral("git_limit_reached"));
    // Id128 writes the UUID as 32 hexadecimal digits without braces or dashes, so it can go into
    // the query string as it is.
    const QString state = QUuid::createUuid().toString(QUuid::Id128);
    // 600 million microseconds, which is ten minutes to come back from the browser.
    const QString expires = World::timestampText(call.world.nowMicros() + 600'000'000LL);
    // The state is tied to the organisation here, and completeInstallation takes the organisation
    // from this row, not from what the git host sends.
    call.world.insert(kStates, QJsonObject{{QStringLiteral("id"), World::newId()},
                                           {QStringLiteral("org_id"), orgId},
                                           {QStringLiteral("user_id"), call.caller.userId},
                                           {QStringLiteral("mode"), mode},
                                           {QStringLiteral("state"), state},
                                           {QStringLiteral("expires_at"), expires}});
    // The mode decides which page of the git host opens: a new installation or the choice of an
    // existing target.
    const QString path = mode == QLatin1String("install") ? QStringLiteral("/installations/new")
                                                         : QStringLiteral("/installations/select_target");
    // A test may move the address elsewhere, to see the app refuse it.
    const auto moved = call.world.findRow(QStringLiteral("git_host_config"), QJsonObject{{QStringLiteral("name"), QStringLiteral("start")}});
    // A moved address replaces the origin alone; the path and the state that follow stay the same.
    const QString base = moved ? rowText(*moved, "base") : QStringLiteral("https://github.com");
    return QJsonObject{{QStringLiteral("url"), base + QStringLiteral("/apps/") + kAppSlug + path + QStringLiteral("?state=") + state},
                       {QStringLiteral("expires_at"), expires}};
}

// Rejects a pending link or turns it into an installation with its repositories. The checks run
// before the first write, so a refusal leaves the pending link open for another try as long as it
// has not expired.
QJsonValue decidePending(RpcCall &call) {
    const auto pending = call.world.row(kPending, call.text(QStringLiteral("p_pending")));
    if (!pending) throw refusal(QStringLiteral("git_not_found"), 404);
    const QString orgId = rowText(*pending, "org_id");
    // The organisation comes from the pending row, so the caller must manage the one the link was
    // started for.
    requireManager(call, orgId);
    const QString action = call.text(QStringLiteral("p_action"));
    if (action != QLatin1String("connect") && action != QLatin1String("reject")) throw refusal(QStringLiteral("git_invalid_argument"));
    // A link that was already decided is answered like a missing one, so a second confirmation
    // cannot create a second installation.
    if (rowText(*pending, "status") != QLatin1String("pending")) throw refusal(QStringLiteral("git_not_found"), 404);
    if (expired(call.world, *pending)) throw refusal(QStringLiteral("git_state_invalid"));
    const QString now = World::timestampText(call.world.nowMicros());
    // The rejected row is kept with the time of the decision, and its new status hides it from
    // connectionStatus.
    if (action == QLatin1String("reject")) {
        call.world.update(kPending, rowText(*pending, "id"),
                          QJsonObject{{QStringLiteral("status"), QStringLiteral("rejected")}, {QStringLiteral("decided_at"), now}});
        return QJsonObject{{QStringLiteral("status"), QStringLiteral("rejected")}};
    }
    const QString external = rowText(*pending, "installation_external_id");
    // All organisations are searched, since one installation on the git host can be linked to a
    // single organisation here.
    for (const QJsonObject &i : call.world.rows(kInstallations)) {
        if (rowText(i, "external_id") != external) continue;
        // The pending link is left undecided in this case, as nothing was linked.
        if (rowText(i, "org_id") != orgId) throw refusal(QStringLiteral("git_installation_linked_elsewhere"), 409);
        // The installation is already linked to this organisation, so the link is closed without
        // adding another. This comes before the limit check, so an organisation with five
        // installations can still confirm one it already has.
        call.world.update(kPending, rowText(*pending, "id"),
                          QJsonObject{{QStringLiteral("status"), QStringLiteral("confirmed")}, {QStringLiteral("decided_at"), now}});
        return QJsonObject{{QStringLiteral("status"), QStringLiteral("already_linked")}};
    }
    // Checked again because links started earlier may have been accepted meanwhile. With four
    // installations and two pending links, the first is accepted and the second refused.
    if (rowsWhere(call.world, kInstallations, "org_id", orgId).size() >= kMaxInstallations)
        throw refusal(QStringLiteral("git_limit_reached"), 409);
    const QString me = call.me();
    const UserAccount *user = call.world.userById(me);
    const auto profile = call.world.row(QStringLiteral("profiles"), me);
    // Made up front because the repository rows below refer to the installation by this id.
    const QString installationId = World::newId();
    const QJsonArray repoNames = pending->value(QLatin1String("repos")).toArray();
    // Done and total are both the number of repositories, so the backfill shows as finished at
    // once. The name of the person linking comes from the profile, or the account's e-mail when
    // there is no profile.
    call.world.insert(kInstallations,
                      QJsonObject{{QStringLiteral("id"), installationId},
                                  {QStringLiteral("org_id"), orgId},
                                  {QStringLiteral("external_id"), external},
                                  {QStringLiteral("account_login"), pending->value(QLatin1String("account_login"))},
                                  {QStringLiteral("account_type"), pending->value(QLatin1String("account_type"))},
                                  {QStringLiteral("repository_selection"), pending->value(QLatin1String("repository_selection"))},
                                  {QStringLiteral("status"), QStringLiteral("active")},
                                  {QStringLiteral("linked_by"), me},
                                  {QStringLiteral("linked_by_name"),
                                   profile ? profile->value(QLatin1String("display_name")) : QJsonValue(user ? user->email : QString())},
                                  {QStringLiteral("linked_by_external_login"), pending->value(QLatin1String("github_login"))},
                                  {QStringLiteral("linked_at"), now},
                                  {QStringLiteral("manage_url"), QStringLiteral("https://github.com/settings/installations/") + external},
                                  {QStringLiteral("backfill_done"), repoNames.size()},
                                  {QStringLiteral("backfill_total"), repoNames.size()}});
    // New repositories wait switched off until an admin picks the ones to link.
    for (const QJsonValue &name : repoNames) {
        // While "enabled" is false, pushEvent ignores whatever arrives for the repository;
        // setRepoEnabled is what switches it on.
        call.world.insert(kRepos, QJsonObject{{QStringLiteral("id"), World::newId()},
                                              {QStringLiteral("org_id"), orgId},
                                              {QStringLiteral("installation_id"), installationId},
                                              {QStringLiteral("full_name"), name.toString()},
                                              {QStringLiteral("web_url"), QStringLiteral("https://github.com/") + name.toString()},
                                              {QStringLiteral("default_branch"), QStringLiteral("main")},
                                              {QStringLiteral("is_private"), true},
                                              {QStringLiteral("is_archived"), false},
                                              {QStringLiteral("enabled"), false},
                                              {QStringLiteral("backfilled_at"), now},
                                              {QStringLiteral("last_event_at"), QJsonValue()}});
    }
    // The link is closed last, after the installation and its repositories are in place.
    call.world.update(kPending, rowText(*pending, "id"),
                      QJsonObject{{QStringLiteral("status"), QStringLiteral("confirmed")}, {QStringLiteral("decided_at"), now}});
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("linked")}};
}

QJsonValue setRepoEnabled(RpcCall &call) {
    const auto repo = call.world.row(kRepos, call.text(QStringLiteral("p_repo")));
    if (!repo) throw refusal(QStringLiteral("git_not_found"), 404);
    // The right is judged in the repository's own organisation, so managing another organisation
    // does not help.
    requireManager(call, rowText(*repo, "org_id"));
    const QJsonValue enabled = call.param(QStringLiteral("p_enabled"));
    // Must be a JSON boolean; the string "true", the number 1 or a missing argument is refused.
    if (!enabled.isBool()) throw refusal(QStringLiteral("git_invalid_argument"));
    call.world.update(kRepos, rowText(*repo, "id"), QJsonObject{{QStringLiteral("enabled"), enabled}});
    return QJsonValue();
}

// Removes an installation with all that hangs from it, working from the inside out: references,
// then their repository, then the installation. Each level is found through the id of the one
// above, so the upper row has to outlive the search.
QJsonValue unlinkInstallation(RpcCall &call) {
    const auto installation = call.world.row(kInstallations, call.text(QStringLiteral("p_installation")));
    if (!installation) throw refusal(QStringLiteral("git_not_found"), 404);
    requireManager(call, rowText(*installation, "org_id"));
    int refs = 0;
    QSet<QString> items;
    for (const QJsonObject &repo : rowsWhere(call.world, kRepos, "installation_id", rowText(*installation, "id"))) {
        for (const QJsonObject &ref : call.world.rows(kRefs)) {
            if (ref.value(QLatin1String("repo")).toObject().value(QLatin1String("id")).toString() != rowText(repo, "id")) continue;
            // Counts rows, while the set counts distinct items: three references on two items give
            // refs_deleted 3 and items_affected 2.
            ++refs;
            items.insert(rowText(ref, "work_item_id"));
            call.world.remove(kRefs, rowText(ref, "id"));
        }
        call.world.remove(kRepos, rowText(repo, "id"));
    }
    call.world.remove(kInstallations, rowText(*installation, "id"));
    // "uninstall_queued" repeats the caller's wish; p_uninstall has no other effect here.
    return QJsonObject{{QStringLiteral("refs_deleted"), refs},
                       {QStringLiteral("items_affected"), int(items.size())},
                       {QStringLiteral("uninstall_queued"), call.param(QStringLiteral("p_uninstall")).toBool()}};
}

QJsonValue setProjectGitSettings(RpcCall &call) {
    const auto project = call.world.row(QStringLiteral("projects"), call.text(QStringLiteral("p_project")));
    // A project the caller cannot read is answered as one that is not there.
    if (!project || !call.world.canRead(call.me(), QStringLiteral("projects"), *project)) {
        throw refusal(QStringLiteral("git_not_found"), 404);
    }
    const QString orgId = rowText(*project, "org_id");
    const QString me = call.me();
    // Project admins may set the rule as well, even when they do not manage the organisation.
    const bool projectAdmin = call.world
                                  .findRow(QStringLiteral("project_admins"),
                                           QJsonObject{{QStringLiteral("project_id"), rowText(*project, "id")},
                                                       {QStringLiteral("user_id"), me}})
                                  .has_value();
    if (!manager(call.roleIn(orgId)) && !projectAdmin) throw refusal(QStringLiteral("not_allowed"), 403);
    const QString rule = call.text(QStringLiteral("p_on_merge"));
    if (rule != QLatin1String("none") && rule != QLatin1String("done")) throw refusal(QStringLiteral("git_invalid_argument"));
    const QJsonValue idsValue = call.param(QStringLiteral("p_repo_ids"));
    // Null or a missing list is taken as empty; any other value that is not an array is refused.
    if (!idsValue.isArray() && !idsValue.isNull() && !idsValue.isUndefined()) throw refusal(QStringLiteral("git_invalid_argument"));
    QJsonArray ids;
    for (const QJsonValue &id : idsValue.toArray()) {
        const auto repo = call.world.row(kRepos, id.toString());
        // Each repository must exist and belong to the project's organisation; one bad id refuses
        // the whole call. The ids are checked even when the rule is "none" and the list is then
        // dropped.
        if (!repo || rowText(*repo, "org_id") != orgId) throw refusal(QStringLiteral("git_invalid_argument"));
        ids.append(id);
    }
    // Moving items to done on merge needs at least one repository to listen to, while "none"
    // clears the list so that no old choice stays behind.
    if (rule == QLatin1String("done") && ids.isEmpty()) throw refusal(QStringLiteral("git_on_merge_repos_required"));
    if (rule == QLatin1String("none")) ids = {};
    const QJsonObject values{{QStringLiteral("org_id"), orgId},
                             {QStringLiteral("project_id"), rowText(*project, "id")},
                             {QStringLiteral("on_merge"), rule},
                             {QStringLiteral("on_merge_repo_ids"), ids}};
    // One settings row per project: an existing row is overwritten under its own id, and a new id
    // is made for the first one.
    if (const auto current = call.world.findRow(kSettings, QJsonObject{{QStringLiteral("project_id"), rowText(*project, "id")}}))
        call.world.update(kSettings, rowText(*current, "id"), values);
    else
        call.world.insert(kSettings, withId(values));
    return QJsonValue();
}

// ---- the git host's side ------------------------------------------------------------------------

QJsonValue completeInstallation(FunctionCall &call) {
    // Plays the browser's return from the git host. The state leads back to the organisation that
    // started the attempt, and the result is a pending link, not an installation.
    const auto state = call.world.findRow(kStates, QJsonObject{{QStringLiteral("state"), call.text(QStringLiteral("state"))}});
    // An unknown, used or expired state gets the same refusal, and an expired one is not removed.
    if (!state || expired(call.world, *state)) throw FunctionRefusal(400, QStringLiteral("git_state_invalid"));
    // A state is used once.
    call.world.remove(kStates, rowText(*state, "id"));
    const QString id = World::newId();
    // An invented number in the git host's style. The remainder runs from 0 to 89999998, so the
    // result lies between 10000000 and 99999998 and has eight digits throughout.
    const QString external = QString::number(10'000'000 + (qHash(id) % 89'999'999));
    // The names are stored with the pending link, and decidePending turns them into repository
    // rows if the link is accepted.
    const QJsonArray repos = call.body.value(QLatin1String("repos")).toArray();
    // The link can be decided for one hour, 3600 million microseconds. Account type and
    // eligibility fall back to "organization" and "org_admin" when the test does not give them.
    call.world.insert(kPending,
                      QJsonObject{{QStringLiteral("id"), id},
                                  {QStringLiteral("org_id"), rowText(*state, "org_id")},
                                  {QStringLiteral("installation_external_id"), external},
                                  {QStringLiteral("account_login"), call.text(QStringLiteral("account_login"))},
                                  {QStringLiteral("account_type"), call.body.value(QLatin1String("account_type")).toString(QStringLiteral("organization"))},
                                  {QStringLiteral("repository_selection"), QStringLiteral("selected")},
                                  {QStringLiteral("repo_count"), repos.size()},
                                  {QStringLiteral("eligibility"), call.body.value(QLatin1String("eligibility")).toString(QStringLiteral("org_admin"))},
                                  {QStringLiteral("github_login"), call.text(QStringLiteral("github_login"))},
                                  {QStringLiteral("expires_at"), World::timestampText(call.world.nowMicros() + 3'600'000'000LL)},
                                  {QStringLiteral("manage_url"), QStringLiteral("https://github.com/settings/installations/") + external},
                                  {QStringLiteral("created_at"), World::timestampText(call.world.nowMicros())},
                                  {QStringLiteral("status"), QStringLiteral("pending")},
                                  {QStringLiteral("repos"), repos}});
    return QJsonObject{{QStringLiteral("pending_link_id"), id}};
}

// The items an event names: KEY-NUMBER in its title or branch, matched against the projects'
// keys of the repository's organisation.
QList<QJsonObject> namedItems(const World &world, const QString &orgId, const QStringList &texts) {
    // A key is a letter followed by one to nine letters or digits, and a number has one to nine
    // digits, so it fits the integer conversion below. The branch "feature/ab-12-login" names
    // ab-12, while "A-12" has too short a key.
    static const QRegularExpression key(QStringLiteral("\\b([A-Za-z][A-Za-z0-9]{1,9})-(\\d{1,9})\\b"));
    QList<QJsonObject> out;
    // An item named twice, say in the title and again in the branch, is returned once, at the
    // place of its first mention.
    QSet<QString> seen;
    for (const QString &text : texts) {
        for (auto it = key.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            for (const QJsonObject &project : world.rows(QStringLiteral("projects"))) {
                // Keys are compared without regard to case, since branch names are often lower
                // case. Projects of other organisations are passed over even when their key is the
                // same.
                if (rowText(project, "org_id") != orgId ||
                    project.value(QLatin1String("key")).toString().compare(m.captured(1), Qt::CaseInsensitive) != 0)
                    continue;
                for (const QJsonObject &item : world.rows(QStringLiteral("work_items"))) {
                    // Numbers are compared as integers, so "AB-0012" names item 12. A key or
                    // number that matches nothing is ignored.
                    if (rowText(item, "project_id") == rowText(project, "id") &&
                        item.value(QLatin1String("number")).toInteger() == m.captured(2).toLongLong() &&
                        !seen.contains(rowText(item, "id"))) {
                        seen.insert(rowText(item, "id"));
                        out << item;
                    }
                }
            }
        }
    }
    return out;
}

// A merged pull request moves its items to the first done status of their workflow when the
// project's rule says so for this repository.
void applyOnMerge(World &world, const QJsonObject &item, const QString &repoId) {
    const auto settings = world.findRow(kSettings, QJsonObject{{QStringLiteral("project_id"), rowText(item, "project_id")}});
    // Without a settings row, with another rule or with a repository the project did not choose,
    // the merge leaves the item where it is.
    if (!settings || rowText(*settings, "on_merge") != QLatin1String("done") ||
        !settings->value(QLatin1String("on_merge_repo_ids")).toArray().contains(QJsonValue(repoId)))
        return;
    // An item that is already done keeps its status, even if its workflow lists another done
    // status first.
    if (rowText(item, "status_category") == QLatin1String("done")) return;
    // The item holds its status but not its workflow, so the workflow is found through the current
    // status.
    const auto current = world.row(QStringLiteral("workflow_statuses"), rowText(item, "status_id"));
    if (!current) return;
    // "First" means first in the table's row order, and the search ends there. A workflow without
    // a done status leaves the item unchanged.
    for (const QJsonObject &status : world.rows(QStringLiteral("workflow_statuses"))) {
        if (rowText(status, "workflow_id") == rowText(*current, "workflow_id") &&
            rowText(status, "category") == QLatin1String("done")) {
            const QJsonObject patch{{QStringLiteral("status_id"), rowText(status, "id")}};
            // The status change goes through workUpdate, and what it returns is written, not the
            // bare patch.
            const QJsonObject next = workUpdate(world, QStringLiteral("work_items"), item, patch);
            world.update(QStringLiteral("work_items"), rowText(item, "id"), next);
            return;
        }
    }
}

// Records one event from the git host: finds the repository by its full name, works out the items
// named in title and branch, and writes one reference per item. Delivering the same event again
// updates the references and does not add more.
QJsonValue pushEvent(FunctionCall &call) {
    const auto repo = call.world.findRow(kRepos, QJsonObject{{QStringLiteral("full_name"), call.text(QStringLiteral("repo"))}});
    if (!repo) throw FunctionRefusal(404, QStringLiteral("git_not_found"));
    // A switched-off repository's events are ignored.
    if (!repo->value(QLatin1String("enabled")).toBool(true)) return QJsonObject{{QStringLiteral("linked"), 0}};
    const QString kind = call.text(QStringLiteral("kind"));
    if (kind != QLatin1String("pull_request") && kind != QLatin1String("branch") && kind != QLatin1String("commit"))
        throw FunctionRefusal(400, QStringLiteral("invalid_request"));
    const QString now = World::timestampText(call.world.nowMicros());
    const QString full = rowText(*repo, "full_name");
    const QString title = call.text(QStringLiteral("title"));
    const QString branch = call.text(QStringLiteral("branch"));
    // "ref" is the event's name within its kind: the pull request's number, the branch name or the
    // commit's hash. A commit has no state, so that string stays empty and the row gets no "state"
    // field.
    QString ref, url, state;
    if (kind == QLatin1String("pull_request")) {
        ref = QString::number(call.body.value(QLatin1String("number")).toInteger());
        url = QStringLiteral("https://github.com/") + full + QStringLiteral("/pull/") + ref;
        // A pull request with no state given counts as open; a merge has to say "merged" for the
        // on-merge rule to run.
        state = call.body.value(QLatin1String("state")).toString(QStringLiteral("open"));
    } else if (kind == QLatin1String("branch")) {
        ref = branch;
        url = QStringLiteral("https://github.com/") + full + QStringLiteral("/tree/") + ref;
        state = QStringLiteral("active");
    } else {
        ref = call.text(QStringLiteral("sha"));
        url = QStringLiteral("https://github.com/") + full + QStringLiteral("/commit/") + ref;
    }
    const QList<QJsonObject> items = namedItems(call.world, rowText(*repo, "org_id"), {title, branch});
    for (const QJsonObject &item : items) {
        QJsonObject row{{QStringLiteral("work_item_id"), rowText(item, "id")},
                        {QStringLiteral("project_id"), rowText(item, "project_id")},
                        {QStringLiteral("kind"), kind},
                        {QStringLiteral("ref"), ref},
                        {QStringLiteral("title"), title},
                        {QStringLiteral("author_login"), call.body.value(QLatin1String("author")).toString(QStringLiteral("ada"))},
                        {QStringLiteral("occurred_at"), now},
                        {QStringLiteral("url"), url},
                        {QStringLiteral("repo"), QJsonObject{{QStringLiteral("id"), rowText(*repo, "id")}, {QStringLiteral("full_name"), full}}}};
        if (!state.isEmpty()) row.insert(QStringLiteral("state"), state);
        // The source branch is kept for a pull request alone; for a branch event the branch is
        // already the "ref".
        if (!branch.isEmpty() && kind == QLatin1String("pull_request")) row.insert(QStringLiteral("head_ref"), branch);
        std::optional<QJsonObject> existing;
        for (const QJsonObject &r : call.world.rows(kRefs)) {
            // Item, kind, ref and repository together identify a reference. When pull request 7 is
            // opened and later merged, the second event finds the first one's row and changes its
            // state.
            if (rowText(r, "work_item_id") == rowText(item, "id") && rowText(r, "kind") == kind && rowText(r, "ref") == ref &&
                r.value(QLatin1String("repo")).toObject().value(QLatin1String("id")).toString() == rowText(*repo, "id"))
                existing = r;
        }
        if (existing) call.world.update(kRefs, rowText(*existing, "id"), row);
        else call.world.insert(kRefs, withId(row));
        if (kind == QLatin1String("pull_request") && state == QLatin1String("merged")) {
            // The item is read again because the list was made before this loop began to write,
            // and the rule should see the current status.
            if (const auto fresh = call.world.row(QStringLiteral("work_items"), rowText(item, "id")))
                applyOnMerge(call.world, *fresh, rowText(*repo, "id"));
        }
    }
    // The repository shows a recent event even when no item was named.
    call.world.update(kRepos, rowText(*repo, "id"), QJsonObject{{QStringLiteral("last_event_at"), now}});
    // Counts the items named by the event, including those whose reference already existed.
    return QJsonObject{{QStringLiteral("linked"), int(items.size())}};
}

// The test's way to act as the git host, with one function for three actions. The service check is
// repeated here, ahead of reading the action, and an unknown action is refused as an invalid
// request.
QJsonValue gitHost(FunctionCall &call) {
    if (!call.caller.service()) throw FunctionRefusal(403, QStringLiteral("not_allowed"));
    const QString action = call.text(QStringLiteral("action"));
    if (action == QLatin1String("complete")) return completeInstallation(call);
    if (action == QLatin1String("push")) return pushEvent(call);
    if (action == QLatin1String("start_on")) {
        // A single row named "start" holds the replacement address, so calling this again
        // overwrites the earlier one. It stays in force for each connectStart that follows.
        const QJsonObject row{{QStringLiteral("name"), QStringLiteral("start")}, {QStringLiteral("base"), call.text(QStringLiteral("base"))}};
        if (const auto current = call.world.findRow(QStringLiteral("git_host_config"), QJsonObject{{QStringLiteral("name"), QStringLiteral("start")}}))
            call.world.update(QStringLiteral("git_host_config"), rowText(*current, "id"), row);
        else
            call.world.insert(QStringLiteral("git_host_config"), withId(row));
        return QJsonValue();
    }
    throw FunctionRefusal(400, QStringLiteral("invalid_request"));
}

}  // namespace

// The app's procedures go to one registry, with the argument names their handlers read; the two
// functions go to the other. The connect start is open to signed-in users, the git host's side to
// the service caller.
void registerGitCalls(RpcRegistry &rpcs, FunctionRegistry &functions) {
    rpcs.add(QStringLiteral("git_connection_status"), {QStringLiteral("p_org")}, connectionStatus);
    rpcs.add(QStringLiteral("git_confirm_pending_link"), {QStringLiteral("p_pending"), QStringLiteral("p_action")}, decidePending);
    rpcs.add(QStringLiteral("git_set_repo_enabled"), {QStringLiteral("p_repo"), QStringLiteral("p_enabled")}, setRepoEnabled);
    rpcs.add(QStringLiteral("git_unlink_installation"), {QStringLiteral("p_installation"), QStringLiteral("p_uninstall")},
             unlinkInstallation);
    rpcs.add(QStringLiteral("set_project_git_settings"),
             {QStringLiteral("p_project"), QStringLiteral("p_on_merge"), QStringLiteral("p_repo_ids")}, setProjectGitSettings);
    functions.add(QStringLiteral("git-connect/start"), FunctionCaller::SignedIn, connectStart);
    functions.add(QStringLiteral("stand-in-git-host"), FunctionCaller::Service, gitHost);
}

}  // namespace vantery::test
