// Projects on the stand-in: turning a channel's project on (its rows built from the app's
// template document), off and back on, its key and the initiative prefix, and the rules of
// configuration writes through the tables. A client that skips its own checks still meets them.

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>

#include "tests/support/stand_in_backend/project_rules.h"
#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/world.h"
#include "vantery/features/projects/domain/project_template_document.h"

namespace vantery::test {

namespace {

// The refusals that carry a `work_...` wire text go out as 400 with P0001, PostgreSQL's code for
// an exception raised by a procedure. The wire text is the whole message, sometimes with a detail
// after a colon, as in `work_limit_reached:workflows`.
PgError workRefusal(const QString &wire) { return PgError(400, QStringLiteral("P0001"), wire); }
// 42501 is PostgreSQL's insufficient_privilege. Unlike the wire texts of `workRefusal`, `why` is a
// plain sentence.
PgError notAllowed(const QString &why) { return PgError(403, QStringLiteral("42501"), why); }

// An empty role, which stands for someone outside the organisation, gives false, so callers can
// pass the result of `orgRole` straight in.
bool orgAdminRole(const QString &role) { return role == QLatin1String("owner") || role == QLatin1String("admin"); }


// Two to six characters, the first an upper-case letter and the rest upper-case letters or digits:
// `AB` and `A1B2C3` pass, `A`, `1AB`, `Ab` and `ABCDEFG` do not. `\z` is used because `$` would
// also accept a key followed by a line break.
bool validKey(const QString &key) {
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Z][A-Z0-9]{1,5}\\z"));
    return pattern.match(key).hasMatch();
}

// Keys are taken for good: a retired key stays taken.
bool keyUsed(const World &world, const QString &orgId, const QString &key) {
    // The scan looks neither at `is_current` nor at `kind`. Project keys and initiative prefixes
    // therefore share one set of names within an organisation, and two organisations may use the
    // same key.
    for (const QJsonObject &k : world.rows(QStringLiteral("project_keys")))
        if (rowText(k, "org_id") == orgId && rowText(k, "key") == key) return true;
    return false;
}

// Shared by turning a project on and by both renames. The form is checked first, so a malformed
// key is reported as invalid and is never looked up.
void checkNewKey(const World &world, const QString &orgId, const QString &key) {
    if (!validKey(key)) throw workRefusal(QStringLiteral("work_key_invalid"));
    if (keyUsed(world, orgId, key)) throw workRefusal(QStringLiteral("work_key_taken"));
}

// An archived project is found too, since `archived_at` is not looked at. A channel whose project
// is off can therefore not get a second one; the first has to be restored.
std::optional<QJsonObject> projectOfChannel(const World &world, const QString &channelId) {
    return world.findRow(QStringLiteral("projects"), QJsonObject{{QStringLiteral("channel_id"), channelId}});
}

// The project `userId` names: one out of their sight (a private channel's, another
// organisation's) is answered as one that is not there.
QJsonObject projectOrFail(const World &world, const QString &projectId, const QString &userId) {
    const auto project = world.row(QStringLiteral("projects"), projectId);
    // The admin test is a second way in: an owner or admin of the organisation, or a holder of a
    // `project_admins` row, gets the project even where the read rule would hide it. P0002 is
    // PostgreSQL's no_data_found.
    if (!project ||
        (!world.canRead(userId, QStringLiteral("projects"), *project) && !isProjectAdmin(world, userId, *project)))
        throw PgError(404, QStringLiteral("P0002"), QStringLiteral("project not found"));
    return *project;
}

// Who may turn a project on in a channel: owners and admins anywhere, members outside
// org-wide channels, guests never.
bool mayTurnOn(const QString &role, bool orgWide) {
    // An empty or unknown role falls through to false. `restoreProject` applies the same rule when
    // a project has nobody left to restore it.
    if (orgAdminRole(role)) return true;
    return role == QLatin1String("member") && !orgWide;
}

// Asks for a membership row, which is stricter than being able to see the channel.
bool inProjectChannel(const World &world, const QString &channelId, const QString &userId) {
    return world
        .findRow(QStringLiteral("conversation_members"),
                 QJsonObject{{QStringLiteral("conversation_id"), channelId}, {QStringLiteral("user_id"), userId}})
        .has_value();
}

// Template texts are objects keyed by language. A missing text, or one that is not an object,
// gives an empty string and no error.
QString englishOf(const QJsonValue &text) { return text.toObject().value(QLatin1String("en")).toString(); }

// Any key other than the two named ones is `standard`, so a new template type needs no change here
// unless it belongs above or below the ordinary items.
QString levelOf(const QString &typeKey) {
    if (typeKey == QLatin1String("epic")) return QStringLiteral("epic");
    if (typeKey == QLatin1String("subtask")) return QStringLiteral("subtask");
    return QStringLiteral("standard");
}

// The refusals below all come before the first insert, so a refused call leaves no partly built
// project. After that the order follows the ids: the project first, then types and columns, then
// workflows with their statuses, then the rows that join types to workflows.
QJsonValue enableProject(RpcCall &call) {
    const QString me = call.me();
    World &world = call.world;
    const QString channelId = call.text(QStringLiteral("p_channel_id"));
    const auto channel = world.row(QStringLiteral("conversations"), channelId);
    // A channel out of the caller's sight is none: its organisation's admins see every one.
    const QString seenAs = channel ? world.orgRole(me, rowText(*channel, "org_id")) : QString();
    // A missing channel, a conversation of another kind, a caller from outside the organisation
    // and a member who cannot see the channel get the same answer, so the reply does not tell
    // which of them it was. `channel` is tested first because the later terms read through it.
    if (!channel || rowText(*channel, "kind") != QLatin1String("channel") || seenAs.isEmpty() ||
        (!orgAdminRole(seenAs) && !world.canSeeConversation(me, channelId)))
        throw workRefusal(QStringLiteral("work_not_channel"));
    const QString orgId = rowText(*channel, "org_id");
    const QString role = call.roleIn(orgId);
    // The feature counts as on when its row exists; no value inside the row is read.
    if (!world.findRow(QStringLiteral("org_features"),
                       QJsonObject{{QStringLiteral("org_id"), orgId}, {QStringLiteral("feature"), QStringLiteral("projects")}}))
        throw workRefusal(QStringLiteral("work_feature_off"));
    if (!mayTurnOn(role, channel->value(QLatin1String("is_org_wide")).toBool()))
        throw notAllowed(QStringLiteral("you may not turn a project on in this channel"));
    // Owners and admins may set up a channel they have not joined. A member needs a membership row
    // here even if the channel is visible to them.
    if (!orgAdminRole(role) && !inProjectChannel(world, channelId, me))
        throw notAllowed(QStringLiteral("not a member of the channel"));
    // Checked before the key, so a repeated call for the same channel reports the existing project
    // and not a taken key.
    if (projectOfChannel(world, channelId)) throw workRefusal(QStringLiteral("work_project_exists"));
    const QString key = call.text(QStringLiteral("p_key"));
    checkNewKey(world, orgId, key);
    const QString templateKey = call.text(QStringLiteral("p_template_key"));
    const QJsonObject document = QJsonDocument::fromJson(QByteArray(projects::projectTemplateDocument())).object();
    const QJsonObject t = document.value(templateKey).toObject();
    // An unknown template key reads as an undefined value and so as an empty object. A template
    // document that does not parse ends here as well. 22023 is PostgreSQL's
    // invalid_parameter_value.
    if (t.isEmpty()) throw PgError(400, QStringLiteral("22023"), QStringLiteral("unknown template"));
    const QJsonObject features = t.value(QLatin1String("features")).toObject();

    // The three switches are on only for a JSON `true`; a missing value or the string "true"
    // leaves them off. The estimate entries are copied as they are, and one the template lacks is
    // left out of the row, because QJsonObject drops a key whose value is undefined.
    QJsonObject project{{QStringLiteral("org_id"), orgId},
                        {QStringLiteral("channel_id"), channelId},
                        {QStringLiteral("key"), key},
                        {QStringLiteral("template_key"), templateKey},
                        {QStringLiteral("template_version"), t.value(QLatin1String("version"))},
                        {QStringLiteral("sprints_enabled"), features.value(QLatin1String("sprints")) == QJsonValue(true)},
                        {QStringLiteral("releases_enabled"), features.value(QLatin1String("releases")) == QJsonValue(true)},
                        {QStringLiteral("calendar_enabled"), features.value(QLatin1String("calendar")) == QJsonValue(true)},
                        {QStringLiteral("estimate_scale"), features.value(QLatin1String("estimates"))},
                        {QStringLiteral("estimate_values"), features.value(QLatin1String("estimate_values"))},
                        {QStringLiteral("sprint_length_days"), 14},
                        {QStringLiteral("board_done_days"), 14},
                        {QStringLiteral("time_zone"), QStringLiteral("UTC")},
                        {QStringLiteral("created_by"), me},
                        {QStringLiteral("archived_at"), QJsonValue::Null}};
    // The row is read back from the insert because it now holds the id that the rows below refer
    // to.
    project = world.insert(QStringLiteral("projects"), project);
    const QString projectId = rowText(project, "id");
    // The key is kept in two places: on the project for reading and here as a history. The row
    // marked current has to agree with `projects.key`; `renameKey` changes both.
    world.insert(QStringLiteral("project_keys"), QJsonObject{{QStringLiteral("org_id"), orgId},
                                                             {QStringLiteral("key"), key},
                                                             {QStringLiteral("kind"), QStringLiteral("project")},
                                                             {QStringLiteral("project_id"), projectId},
                                                             {QStringLiteral("is_current"), true}});
    // A plain member who turns a project on becomes its admin through this row. Without it they
    // would fail `isProjectAdmin` on their own project straight away.
    world.insert(QStringLiteral("project_admins"), QJsonObject{{QStringLiteral("org_id"), orgId},
                                                               {QStringLiteral("project_id"), projectId},
                                                               {QStringLiteral("user_id"), me},
                                                               {QStringLiteral("granted_by"), me}});
    // The organisation's types, made on first use by their system key.
    QHash<QString, QString> typeIds;
    // Gathered while the types are resolved and written to the project at the very end.
    QString defaultTypeId;
    // Types belong to the organisation, not to the project. A second project whose template also
    // has `epic` finds the first one's row and reuses it, so its level and creator stay as they
    // were.
    for (const QJsonValue &v : t.value(QLatin1String("types")).toArray()) {
        const QString typeKey = rowText(v.toObject(), "system_key");
        auto type = world.findRow(QStringLiteral("work_item_types"),
                                  QJsonObject{{QStringLiteral("org_id"), orgId}, {QStringLiteral("system_key"), typeKey}});
        if (!type)
            type = world.insert(QStringLiteral("work_item_types"), QJsonObject{{QStringLiteral("org_id"), orgId},
                                                                               {QStringLiteral("system_key"), typeKey},
                                                                               {QStringLiteral("level"), levelOf(typeKey)},
                                                                               {QStringLiteral("created_by"), me}});
        // Maps the template's key to the real id; the project's types and the fields limited to
        // certain types are resolved through it further down.
        typeIds.insert(typeKey, rowText(*type, "id"));
        // If several types are marked default, the last one in template order wins.
        if (v.toObject().value(QLatin1String("default")).toBool()) defaultTypeId = rowText(*type, "id");
    }
    // Has to be filled before the workflows are built, since each status names its board column by
    // system key.
    QHash<QString, QString> columnIds;
    int position = 0;
    for (const QJsonValue &v : t.value(QLatin1String("board_columns")).toArray()) {
        const QJsonObject c = v.toObject();
        const QJsonObject row = world.insert(QStringLiteral("board_columns"),
                                             QJsonObject{{QStringLiteral("org_id"), orgId},
                                                         {QStringLiteral("project_id"), projectId},
                                                         {QStringLiteral("system_key"), c.value(QLatin1String("system_key"))},
                                                         {QStringLiteral("position"), position++},
                                                         {QStringLiteral("wip_limit"), c.value(QLatin1String("wip_limit"))}});
        columnIds.insert(rowText(c, "system_key"), rowText(row, "id"));
    }
    QHash<QString, QString> workflowIds;
    // No transitions are created from the template, and `restrict_transitions` starts as false to
    // go with that.
    for (const QJsonValue &v : t.value(QLatin1String("workflows")).toArray()) {
        const QJsonObject w = v.toObject();
        const QJsonObject row = world.insert(QStringLiteral("workflows"),
                                             QJsonObject{{QStringLiteral("org_id"), orgId},
                                                         {QStringLiteral("project_id"), projectId},
                                                         {QStringLiteral("name"), englishOf(w.value(QLatin1String("name")))},
                                                         {QStringLiteral("system_key"), w.value(QLatin1String("system_key"))},
                                                         {QStringLiteral("restrict_transitions"), false}});
        workflowIds.insert(rowText(w, "system_key"), rowText(row, "id"));
        // Places are counted afresh for each workflow, so each one's first status is at 0.
        int statusPosition = 0;
        for (const QJsonValue &s : w.value(QLatin1String("statuses")).toArray()) {
            const QJsonObject status = s.toObject();
            // A status may have no column. Anything but a string here is stored as null, which
            // keeps the status off the board columns.
            const QJsonValue column = status.value(QLatin1String("column"));
            world.insert(
                QStringLiteral("workflow_statuses"),
                QJsonObject{{QStringLiteral("org_id"), orgId},
                            {QStringLiteral("project_id"), projectId},
                            {QStringLiteral("workflow_id"), rowText(row, "id")},
                            {QStringLiteral("system_key"), status.value(QLatin1String("system_key"))},
                            {QStringLiteral("category"), status.value(QLatin1String("category"))},
                            {QStringLiteral("color"), status.value(QLatin1String("color"))},
                            {QStringLiteral("position"), statusPosition++},
                            {QStringLiteral("is_initial"), status.value(QLatin1String("initial")).toBool()},
                            {QStringLiteral("board_column_id"),
                             column.isString() ? QJsonValue(columnIds.value(column.toString())) : QJsonValue()}});
        }
    }
    const QJsonObject typeWorkflows = t.value(QLatin1String("type_workflows")).toObject();
    position = 0;
    for (const QJsonValue &v : t.value(QLatin1String("types")).toArray()) {
        const QString typeKey = rowText(v.toObject(), "system_key");
        // A type's own entry wins and `*` is the fallback. With `{"*": "default", "bug": "bug"}`,
        // `bug` gets the workflow `bug` and `epic` gets `default`.
        const QString wf = typeWorkflows.value(typeKey).toString(typeWorkflows.value(QLatin1String("*")).toString());
        // This second pass over the types is needed because a row wants both the type id and the
        // workflow id, and the workflows did not exist during the first pass.
        world.insert(QStringLiteral("project_types"), QJsonObject{{QStringLiteral("org_id"), orgId},
                                                                  {QStringLiteral("project_id"), projectId},
                                                                  {QStringLiteral("type_id"), typeIds.value(typeKey)},
                                                                  {QStringLiteral("workflow_id"), workflowIds.value(wf)},
                                                                  {QStringLiteral("position"), position++}});
    }
    position = 0;
    for (const QJsonValue &v : t.value(QLatin1String("fields")).toArray()) {
        const QJsonObject f = v.toObject();
        // Option ids are kept from the template and only the labels are reduced to English text.
        QJsonArray options;
        for (const QJsonValue &o : f.value(QLatin1String("options")).toArray())
            options.append(QJsonObject{{QStringLiteral("id"), o.toObject().value(QLatin1String("id"))},
                                       {QStringLiteral("label"), englishOf(o.toObject().value(QLatin1String("label")))},
                                       {QStringLiteral("color"), o.toObject().value(QLatin1String("color"))}});
        // Null means that the template gave no list of types, which stays distinct from an empty
        // list. Type keys are turned into the ids gathered above.
        QJsonValue types = QJsonValue::Null;
        if (f.value(QLatin1String("type_keys")).isArray()) {
            QJsonArray ids;
            for (const QJsonValue &k : f.value(QLatin1String("type_keys")).toArray()) ids.append(typeIds.value(k.toString()));
            types = ids;
        }
        world.insert(QStringLiteral("custom_field_defs"),
                     QJsonObject{{QStringLiteral("org_id"), orgId},
                                 {QStringLiteral("project_id"), projectId},
                                 {QStringLiteral("name"), englishOf(f.value(QLatin1String("name")))},
                                 {QStringLiteral("system_key"), f.value(QLatin1String("system_key"))},
                                 {QStringLiteral("kind"), f.value(QLatin1String("kind"))},
                                 {QStringLiteral("options"), options},
                                 {QStringLiteral("type_ids"), types},
                                 {QStringLiteral("required_on_create"), f.value(QLatin1String("required_on_create")).toBool()},
                                 {QStringLiteral("position"), position++}});
    }
    // The template's starter docs become the channel's pages, after those it has.
    int pagePosition = 0;
    // Only pages at the top level of this channel count. With places 0 and 4 taken the first
    // starter doc goes to 5; a channel without pages starts at 0.
    for (const QJsonObject &page : world.rows(QStringLiteral("pages"))) {
        if (rowText(page, "conversation_id") == channelId && !rowHeld(page, "parent_id"))
            pagePosition = std::max(pagePosition, int(page.value(QLatin1String("position")).toInteger()) + 1);
    }
    // One time for all the starter docs, so they share it and each has the same creation and
    // update time.
    const QString now = World::timestampText(world.stamp());
    for (const QJsonValue &v : t.value(QLatin1String("starter_docs")).toArray()) {
        world.insert(QStringLiteral("pages"), QJsonObject{{QStringLiteral("org_id"), orgId},
                                                          {QStringLiteral("conversation_id"), channelId},
                                                          {QStringLiteral("parent_id"), QJsonValue::Null},
                                                          {QStringLiteral("title"), englishOf(v.toObject().value(QLatin1String("title")))},
                                                          {QStringLiteral("body"), englishOf(v.toObject().value(QLatin1String("body")))},
                                                          {QStringLiteral("position"), pagePosition++},
                                                          {QStringLiteral("version"), 1},
                                                          {QStringLiteral("is_home"), false},
                                                          {QStringLiteral("created_by"), me},
                                                          {QStringLiteral("updated_by"), me},
                                                          {QStringLiteral("created_at"), now},
                                                          {QStringLiteral("updated_at"), now}});
    }
    // The project row had to exist before its other rows, so the default type, known only since,
    // is added by an update.
    world.update(QStringLiteral("projects"), projectId, QJsonObject{{QStringLiteral("default_type_id"), defaultTypeId}});
    return projectId;
}

QJsonValue archiveProject(RpcCall &call) {
    const QString me = call.me();
    // Sight is settled before rights: a project the caller cannot see is answered as not found,
    // while a member who sees it but does not run it is told that only admins may do this.
    const QJsonObject project = projectOrFail(call.world, call.text(QStringLiteral("p_project_id")), call.me());
    call.roleIn(rowText(project, "org_id"));
    if (!isProjectAdmin(call.world, me, project)) throw workRefusal(QStringLiteral("work_admins_only"));
    // A second call succeeds without a write, so the time of the first archiving is kept.
    if (!rowHeld(project, "archived_at"))
        call.world.update(QStringLiteral("projects"), rowText(project, "id"),
                          QJsonObject{{QStringLiteral("archived_at"), World::timestampText(call.world.stamp())}});
    return QJsonValue();
}

QJsonValue restoreProject(RpcCall &call) {
    const QString me = call.me();
    World &world = call.world;
    const QJsonObject project = projectOrFail(world, call.text(QStringLiteral("p_project_id")), call.me());
    const QString orgId = rowText(project, "org_id");
    const QString role = call.roleIn(orgId);
    // Project admins, and with them the organisation's owners and admins, go straight to the
    // restore. The branch is for a project left with nobody in charge, which would otherwise stay
    // off for the channel's own members.
    if (!isProjectAdmin(world, me, project)) {
        // Someone else can restore: the project has admins, or an owner or admin is in the channel.
        bool someoneElse = false;
        // One `project_admins` row for the project is enough to send the caller away.
        for (const QJsonObject &a : world.rows(QStringLiteral("project_admins")))
            if (rowText(a, "project_id") == rowText(project, "id")) someoneElse = true;
        // The organisation's owners and admins count here only when they are in the channel. One
        // who has not joined does not stop a member from restoring.
        for (const QJsonObject &m : world.rows(QStringLiteral("conversation_members")))
            if (rowText(m, "conversation_id") == rowText(project, "channel_id") &&
                orgAdminRole(world.orgRole(rowText(m, "user_id"), orgId)))
                someoneElse = true;
        const auto channel = world.row(QStringLiteral("conversations"), rowText(project, "channel_id"));
        const bool orgWide = channel && channel->value(QLatin1String("is_org_wide")).toBool();
        // With nobody else to do it, the rule for turning a project on decides: a member may
        // restore in an ordinary channel but not in an org-wide one, and a guest may in neither.
        if (someoneElse || !mayTurnOn(role, orgWide)) throw workRefusal(QStringLiteral("work_admins_only"));
    }
    // Restoring a project that is on changes nothing and still succeeds.
    if (rowHeld(project, "archived_at"))
        world.update(QStringLiteral("projects"), rowText(project, "id"),
                     QJsonObject{{QStringLiteral("archived_at"), QJsonValue::Null}});
    return QJsonValue();
}

QJsonValue keyAvailable(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org_id"));
    call.roleIn(orgId);
    const QString key = call.text(QStringLiteral("p_key"));
    // A malformed key is an error and not a false, so a caller can tell "not a key" from "taken".
    if (!validKey(key)) throw workRefusal(QStringLiteral("work_key_invalid"));
    // The answer reserves nothing. `enableProject` and `renameKey` check again, and a key that was
    // free here can be refused there.
    return !keyUsed(call.world, orgId, key);
}

QJsonValue renameKey(RpcCall &call) {
    const QString me = call.me();
    World &world = call.world;
    // The checks run from sight to rights to state: not found, then admins only, then archived. An
    // archived project keeps its key until it is restored.
    const QJsonObject project = projectOrFail(world, call.text(QStringLiteral("p_project_id")), call.me());
    const QString orgId = rowText(project, "org_id");
    call.roleIn(orgId);
    if (!isProjectAdmin(world, me, project)) throw workRefusal(QStringLiteral("work_admins_only"));
    if (rowHeld(project, "archived_at")) throw workRefusal(QStringLiteral("work_archived"));
    const QString key = call.text(QStringLiteral("p_new_key"));
    // The project's own keys are in the same table, so renaming to the present key is refused as
    // taken. So is going back: after `AB` to `CD`, `AB` is no longer available even to this
    // project.
    checkNewKey(world, orgId, key);
    // The old row is retired and kept, which is what keeps its key taken. This has to happen
    // before the insert below; the other way round the loop would find the new row marked current
    // and retire it too.
    for (const QJsonObject &k : world.rows(QStringLiteral("project_keys")))
        if (rowText(k, "project_id") == rowText(project, "id") && k.value(QLatin1String("is_current")).toBool())
            world.update(QStringLiteral("project_keys"), rowText(k, "id"),
                         QJsonObject{{QStringLiteral("is_current"), false},
                                     {QStringLiteral("retired_at"), World::timestampText(world.stamp())}});
    world.insert(QStringLiteral("project_keys"), QJsonObject{{QStringLiteral("org_id"), orgId},
                                                             {QStringLiteral("key"), key},
                                                             {QStringLiteral("kind"), QStringLiteral("project")},
                                                             {QStringLiteral("project_id"), rowText(project, "id")},
                                                             {QStringLiteral("is_current"), true}});
    // The copy on the project follows the history row, so that both name the same key.
    world.update(QStringLiteral("projects"), rowText(project, "id"), QJsonObject{{QStringLiteral("key"), key}});
    return QJsonValue();
}

QJsonValue renameInitiativePrefix(RpcCall &call) {
    World &world = call.world;
    const QString orgId = call.text(QStringLiteral("p_org_id"));
    // The prefix belongs to the whole organisation, so the test is on the organisation role and a
    // project admin does not pass.
    if (!orgAdminRole(call.roleIn(orgId))) throw workRefusal(QStringLiteral("work_admins_only"));
    const QString prefix = call.text(QStringLiteral("p_new_prefix"));
    checkNewKey(world, orgId, prefix);
    // The test on `kind` leaves the current keys of the organisation's projects alone. An
    // organisation without a prefix has nothing to retire and goes straight to the insert, which
    // comes last for the same reason as in `renameKey`.
    for (const QJsonObject &k : world.rows(QStringLiteral("project_keys")))
        if (rowText(k, "org_id") == orgId && rowText(k, "kind") == QLatin1String("initiative") &&
            k.value(QLatin1String("is_current")).toBool())
            world.update(QStringLiteral("project_keys"), rowText(k, "id"),
                         QJsonObject{{QStringLiteral("is_current"), false},
                                     {QStringLiteral("retired_at"), World::timestampText(world.stamp())}});
    // There is no `project_id` in this row, as the prefix names no single project.
    world.insert(QStringLiteral("project_keys"), QJsonObject{{QStringLiteral("org_id"), orgId},
                                                             {QStringLiteral("key"), prefix},
                                                             {QStringLiteral("kind"), QStringLiteral("initiative")},
                                                             {QStringLiteral("is_current"), true}});
    return QJsonValue();
}

// Applies a workflow definition: the workflow's own statuses as sent (names, colours, places,
// board columns, archive times). Statuses the definition does not know of stay as they are.
bool isUuid(const QString &text) {
    // Tests only the form, in either letter case; the version digits of the id are not looked at.
    // New workflow rows get their ids from the sender, so this is the first check on them.
    static const QRegularExpression pattern(
        QStringLiteral("\\A[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\\z"));
    return pattern.match(text).hasMatch();
}

// Null, a missing key and a value of another kind all come back as an empty string, so callers
// test a single case.
QString optText(const QJsonObject &row, const char *key) {
    const QJsonValue v = row.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

// A whole workflow, checked as the service checks it and then written in one go: the workflow
// row, its statuses (new ones made), its transitions (those left out deleted), the types that
// change to it, and the items of archived statuses or moved types taken to their new statuses.
QJsonValue applyWorkflow(RpcCall &call) {
    // The work is in two halves: everything is checked first and nothing is written until the last
    // check has passed, so a refused definition leaves the stored workflow as it was. A new check
    // belongs in the first half.
    const QString userId = call.me();
    const QJsonObject project = projectOrFail(call.world, call.text(QStringLiteral("p_project")), call.me());
    if (!isProjectAdmin(call.world, userId, project)) throw workRefusal(QStringLiteral("work_admins_only"));
    if (rowHeld(project, "archived_at")) throw workRefusal(QStringLiteral("work_archived"));
    // The definition may arrive as a JSON object or as a string holding one. Text that does not
    // parse becomes an empty object and is refused as `shape` just below.
    const QJsonValue defValue = call.param(QStringLiteral("p_workflow_def"));
    const QJsonObject def = defValue.isString() ? QJsonDocument::fromJson(defValue.toString().toUtf8()).object()
                                                : defValue.toObject();
    // Builds wire texts such as `work_workflow_invalid:initial`. The part after the colon tells
    // which rule was broken.
    const auto invalid = [](const char *detail) {
        return workRefusal(QStringLiteral("work_workflow_invalid:") + QLatin1String(detail));
    };
    const PgError shape = invalid("shape");
    // These three parts are required. `replacements` and `type_ids` may be missing and then read
    // as empty.
    if (!def.value(QLatin1String("workflow")).isObject() || !def.value(QLatin1String("statuses")).isArray() ||
        !def.value(QLatin1String("transitions")).isArray())
        throw shape;
    const QString projectId = rowText(project, "id");
    const QString orgId = rowText(project, "org_id");
    const QJsonObject wf = def.value(QLatin1String("workflow")).toObject();
    const QString workflowId = rowText(wf, "id");
    if (!isUuid(workflowId)) throw shape;
    const QString name = rowText(wf, "name").trimmed();
    if (name.isEmpty() || name.size() > 60) throw shape;
    const auto stored = call.world.row(QStringLiteral("workflows"), workflowId);
    // An id that is not stored means a new workflow. One that is stored has to belong to this
    // project, or the save would overwrite another project's workflow.
    if (stored && rowText(*stored, "project_id") != projectId) throw shape;
    // The workflow row's update time is the version the sender edited: a save based on an older
    // version would silently undo what another admin saved since.
    if (stored) {
        // With 10:05 stored, a save based on 10:00 is refused and one based on 10:05 passes. A
        // save that sends no readable time is refused as well. If the stored row has no readable
        // time there is nothing to compare, and the check is passed over.
        const auto base = World::parseTimestamp(optText(wf, "updated_at"));
        const auto current = World::parseTimestamp(optText(*stored, "updated_at"));
        if (current && (!base || *base < *current)) throw shape;
    }
    // Used twice: for the name check here and for the limit on the number of workflows below.
    QList<QJsonObject> projectWorkflows;
    for (const QJsonObject &w : call.world.rowsHolding(QStringLiteral("workflows"), QStringLiteral("project_id"), projectId).value_or(QList<QJsonObject>()))
        if (rowText(w, "project_id") == projectId) projectWorkflows.push_back(w);
    // Names are compared without outer spaces and without regard to case, so `Bug flow` clashes
    // with ` bug FLOW `. The workflow itself is left out, or saving it under its own name would
    // fail.
    for (const QJsonObject &w : projectWorkflows)
        if (rowText(w, "id") != workflowId && rowText(w, "name").trimmed().toLower() == name.toLower())
            throw invalid("name");

    // Statuses.
    static const QStringList statusKeys{
        "backlog",  "todo",      "in_progress", "in_review",         "done",     "canceled",  "triage",
        "wont_fix", "requested", "briefed",     "changes_requested", "approved", "new",       "triaged",
        "waiting_on_requester",  "resolved",    "wont_do",           "waiting",  "reported",  "investigating",
        "mitigated"};
    static const QRegularExpression colour(QStringLiteral("\\A#[0-9A-Fa-f]{6}\\z"));
    const QJsonArray statuses = def.value(QLatin1String("statuses")).toArray();
    // `seen` holds the ids in the definition, and `live` and `archived` split it in two. The
    // transition checks, the reachability check and the moving of items all work from these sets.
    QSet<QString> seen, live, archived;
    QHash<QString, QString> categories;  // live status -> category
    int starting = 0;
    for (const QJsonValue &v : statuses) {
        if (!v.isObject()) throw shape;
        const QJsonObject s = v.toObject();
        const QString id = rowText(s, "id");
        // An id listed twice is refused; otherwise the second entry would overwrite the first in
        // the write below.
        if (!isUuid(id) || seen.contains(id)) throw shape;
        const auto was = call.world.row(QStringLiteral("workflow_statuses"), id);
        if (was && rowText(*was, "workflow_id") != workflowId) throw shape;
        seen.insert(id);
        const QString statusName = optText(s, "name").trimmed();
        // For a stored status the key comes from its row, so what the sender puts there is
        // ignored. Only a new status brings its own.
        const QString systemKey = was ? optText(*was, "system_key") : optText(s, "system_key");
        // A status may go without a name if it has a system key, but not without both.
        if (statusName.size() > 60 || (statusName.isEmpty() && systemKey.isEmpty())) throw shape;
        if (rowHeld(s, "color") && !colour.match(rowText(s, "color")).hasMatch()) throw shape;
        // Only new statuses are held to the known keys. A stored one with another key does not
        // block the save.
        if (!was && !systemKey.isEmpty() && !statusKeys.contains(systemKey)) throw shape;
        if (rowHeld(s, "board_column_id")) {
            const auto c = call.world.row(QStringLiteral("board_columns"), rowText(s, "board_column_id"));
            if (!c || rowText(*c, "project_id") != projectId) throw shape;
        }
        // The sent `archived_at` decides. An archived status adds nothing to the categories, and
        // an `is_initial` on it is not counted.
        if (rowHeld(s, "archived_at")) {
            archived.insert(id);
        } else {
            live.insert(id);
            categories.insert(id, rowText(s, "category"));
            if (s.value(QLatin1String("is_initial")).toBool()) ++starting;
        }
    }
    // The stored statuses of the workflow, archived ones included, have to be in the definition,
    // so a status is retired by sending it with an archive time and not by leaving it out.
    // Transitions work the other way: those left out are deleted.
    for (const QJsonObject &s : call.world.rows(QStringLiteral("workflow_statuses")))
        if (rowText(s, "workflow_id") == workflowId && !seen.contains(rowText(s, "id"))) throw shape;
    // Exactly one live status may be the starting one; none and two are both refused.
    if (starting != 1) throw invalid("initial");
    const QJsonObject replacements = def.value(QLatin1String("replacements")).toObject();
    // The old status only has to be a well-formed id, because it may belong to the workflow a type
    // is leaving. The new one has to be live in this definition, or items would land in a status
    // that is archived or unknown.
    for (auto it = replacements.begin(); it != replacements.end(); ++it)
        if (!isUuid(it.key()) || !live.contains(it.value().toString())) throw invalid("replacement");
    // Deleted items are not counted, so they do not hold up the archiving of their status.
    QHash<QString, int> itemsIn;
    for (const QJsonObject &item : call.world.rows(QStringLiteral("work_items")))
        if (!rowHeld(item, "deleted_at")) ++itemsIn[rowText(item, "status_id")];
    // Archiving a status with three items needs a replacement for it; archiving an empty one does
    // not. Without this rule the items would be left in an archived status.
    for (const QString &id : archived)
        if (itemsIn.value(id) > 0 && !replacements.contains(id)) throw invalid("replacement");

    // Transitions.
    static const QRegularExpression required(QStringLiteral(
        "\\A(assignee|estimate|due_date|fix_release|sprint|cf:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})\\z"));
    // Ids are held in lower case, and the part after `cf:` is lowered before the look-up. Archived
    // fields are left out, so a transition cannot require one.
    QSet<QString> liveFields;
    for (const QJsonObject &f : call.world.rows(QStringLiteral("custom_field_defs")))
        if (rowText(f, "project_id") == projectId && !rowHeld(f, "archived_at"))
            liveFields.insert(rowText(f, "id").toLower());
    const QJsonArray transitions = def.value(QLatin1String("transitions")).toArray();
    // Later decides what is deleted: a stored transition whose id is not in this set goes.
    QSet<QString> transitionIds;
    QSet<QString> moves;
    QList<QJsonObject> liveMoves;
    for (const QJsonValue &v : transitions) {
        const QJsonObject t = v.toObject();
        const QString id = rowText(t, "id");
        if (!isUuid(id) || transitionIds.contains(id)) throw shape;
        if (const auto was = call.world.row(QStringLiteral("workflow_transitions"), id))
            if (rowText(*was, "workflow_id") != workflowId) throw shape;
        transitionIds.insert(id);
        // An empty start is allowed and stands for a move from any status; the reachability check
        // below treats it that way. The target is always needed.
        const QString from = optText(t, "from_status_id");
        const QString to = rowText(t, "to_status_id");
        if ((!from.isEmpty() && !seen.contains(from)) || !seen.contains(to)) throw shape;
        const QJsonArray fields = t.value(QLatin1String("required_fields")).toArray();
        for (const QJsonValue &f : fields)
            if (f.toString().startsWith(QLatin1String("cf:")) && !liveFields.contains(f.toString().mid(3).toLower()))
                throw shape;
        // A transition that touches an archived status is still written, but it is spared the
        // stricter checks on field names and duplicates and takes no part in the reachability
        // check. Its id is already in `transitionIds`, so it is not deleted either.
        if (archived.contains(from) || archived.contains(to)) continue;
        for (const QJsonValue &f : fields)
            if (!required.match(f.toString()).hasMatch()) throw shape;
        // Two live transitions may not join the same pair. One with an empty start gives `>B` and
        // so does not clash with `A>B`.
        const QString move = from + QLatin1Char('>') + to;
        if (moves.contains(move)) throw shape;
        moves.insert(move);
        liveMoves.push_back(t);
    }
    const QJsonArray typeIds = def.value(QLatin1String("type_ids")).toArray();
    // A save can move only types that the project already has; it does not add any.
    for (const QJsonValue &t : typeIds)
        if (!call.world.findRow(QStringLiteral("project_types"),
                                QJsonObject{{QStringLiteral("project_id"), projectId}, {QStringLiteral("type_id"), t.toString()}}))
            throw workRefusal(QStringLiteral("work_type_not_in_project"));
    // The key and the limit matter for a new workflow only. With ten stored, an eleventh is
    // refused, while the ten can still be edited.
    if (!stored) {
        const QString key = optText(wf, "system_key");
        if (!key.isEmpty() && key != QLatin1String("default") && key != QLatin1String("bug") &&
            key != QLatin1String("incident"))
            throw shape;
        if (projectWorkflows.size() >= 10) throw workRefusal(QStringLiteral("work_limit_reached:workflows"));
    }
    // Archived statuses do not count towards the twenty.
    if (live.size() > 20) throw workRefusal(QStringLiteral("work_limit_reached:statuses"));
    const QStringList liveCategories = categories.values();
    // Both categories need a live status. Moving the items relies on this: `not_started` is its
    // last resort and so has a status to offer.
    if (!liveCategories.contains(QStringLiteral("not_started"))) throw invalid("not_started");
    if (!liveCategories.contains(QStringLiteral("done"))) throw invalid("done");
    if (wf.value(QLatin1String("restrict_transitions")).toBool()) {
        // Starts from the initial status and follows the live transitions until a full pass adds
        // nothing. Passes are repeated because transitions come in any order: with `B>C` listed
        // before `A>B`, the first pass from A adds B, the second adds C and the third ends the
        // loop.
        QSet<QString> reached;
        for (const QJsonValue &v : statuses)
            if (v.toObject().value(QLatin1String("is_initial")).toBool() && !rowHeld(v.toObject(), "archived_at"))
                reached.insert(rowText(v.toObject(), "id"));
        for (bool grew = true; grew;) {
            grew = false;
            for (const QJsonObject &t : liveMoves) {
                const QString from = optText(t, "from_status_id");
                const QString to = rowText(t, "to_status_id");
                if (reached.contains(to) || !live.contains(to)) continue;
                if (!from.isEmpty() && !reached.contains(from)) continue;
                reached.insert(to);
                grew = true;
            }
        }
        // Only live statuses are put into `reached`, so comparing sizes is enough. With A initial
        // and the moves `A>B` and `C>B`, two of three are reached and the save is refused.
        if (reached.size() != live.size()) throw invalid("unreachable");
    }

    // Write it.
    const QString now = World::timestampText(call.world.stamp());
    // The new `updated_at` is the version the next save has to be based on.
    QJsonObject workflowRow{
        {QStringLiteral("name"), rowText(wf, "name")},
        {QStringLiteral("restrict_transitions"), wf.value(QLatin1String("restrict_transitions")).toBool()},
        {QStringLiteral("updated_at"), now}};
    // An update does not touch the system key, the project or the creation time; they are set only
    // when the row is made.
    if (stored) {
        call.world.update(QStringLiteral("workflows"), workflowId, workflowRow);
    } else {
        workflowRow.insert(QStringLiteral("id"), workflowId);
        workflowRow.insert(QStringLiteral("org_id"), orgId);
        workflowRow.insert(QStringLiteral("project_id"), projectId);
        workflowRow.insert(QStringLiteral("system_key"), wf.value(QLatin1String("system_key")));
        workflowRow.insert(QStringLiteral("created_at"), now);
        call.world.insert(QStringLiteral("workflows"), workflowRow);
    }
    // A status or transition row of this workflow: updated when it exists, else inserted with its
    // workflow's ids and `onInsert`.
    const auto upsert = [&](const QString &table, const QString &id, QJsonObject row, const QJsonObject &onInsert) {
        // The update path writes `row` alone, so the owning ids, `created_at` and whatever is in
        // `onInsert` cannot be changed by a later save.
        if (call.world.row(table, id)) {
            call.world.update(table, id, row);
            return;
        }
        row.insert(QStringLiteral("id"), id);
        row.insert(QStringLiteral("org_id"), orgId);
        row.insert(QStringLiteral("project_id"), projectId);
        row.insert(QStringLiteral("workflow_id"), workflowId);
        for (auto it = onInsert.begin(); it != onInsert.end(); ++it) row.insert(it.key(), it.value());
        row.insert(QStringLiteral("created_at"), now);
        call.world.insert(table, row);
    };
    for (const QJsonValue &v : statuses) {
        const QJsonObject s = v.toObject();
        QJsonObject patch;
        // Only the keys that were sent go into the patch. A missing key keeps the stored value,
        // while a null is written, which is how a column or an archive time is cleared.
        for (const char *key : {"name", "color", "category", "position", "board_column_id", "archived_at", "is_initial"})
            if (s.contains(QLatin1String(key))) patch.insert(QLatin1String(key), s.value(QLatin1String(key)));
        patch.insert(QStringLiteral("updated_at"), now);
        // The system key is passed as `onInsert`, in line with the check above that ignores a sent
        // key for a stored status.
        upsert(QStringLiteral("workflow_statuses"), rowText(s, "id"), patch,
               {{QStringLiteral("system_key"), s.value(QLatin1String("system_key"))}});
    }
    for (const QJsonObject &t : call.world.rows(QStringLiteral("workflow_transitions")))
        if (rowText(t, "workflow_id") == workflowId && !transitionIds.contains(rowText(t, "id")))
            call.world.remove(QStringLiteral("workflow_transitions"), rowText(t, "id"));
    // Written after the statuses, since a transition may refer to one made in this same save.
    for (const QJsonValue &v : transitions) {
        const QJsonObject t = v.toObject();
        // Unlike a status, a transition is written whole: missing `required_fields` become an
        // empty list and a missing `admins_only` becomes false, whatever was stored.
        QJsonObject row{{QStringLiteral("from_status_id"), t.value(QLatin1String("from_status_id"))},
                        {QStringLiteral("to_status_id"), rowText(t, "to_status_id")},
                        {QStringLiteral("required_fields"), t.value(QLatin1String("required_fields")).toArray()},
                        {QStringLiteral("admins_only"), t.value(QLatin1String("admins_only")).toBool()},
                        {QStringLiteral("updated_at"), now}};
        upsert(QStringLiteral("workflow_transitions"), rowText(t, "id"), row, {});
    }
    // Items follow: those of an archived (or copied) status to its replacement, those of a type
    // that changes workflow to the first live status of the same category.
    QHash<QString, QString> firstOfCategory;
    // The first in the order sent, not by `position`; the order of the array therefore decides
    // where items without a named replacement go.
    for (const QJsonValue &v : statuses) {
        const QJsonObject s = v.toObject();
        if (!rowHeld(s, "archived_at") && !firstOfCategory.contains(rowText(s, "category")))
            firstOfCategory.insert(rowText(s, "category"), rowText(s, "id"));
    }
    QSet<QString> movedTypes;
    for (const QJsonValue &t : typeIds) movedTypes.insert(t.toString());
    // The types of this project named in `type_ids` now use this workflow. Their items are brought
    // along in the next loop, or they would stay in statuses of the workflow they left.
    for (const QJsonObject &pt : call.world.rows(QStringLiteral("project_types")))
        if (rowText(pt, "project_id") == projectId && movedTypes.contains(rowText(pt, "type_id")))
            call.world.update(QStringLiteral("project_types"), rowText(pt, "id"),
                              QJsonObject{{QStringLiteral("workflow_id"), workflowId}});
    for (const QJsonObject &item : call.world.rows(QStringLiteral("work_items"))) {
        if (rowText(item, "project_id") != projectId) continue;
        const QString statusId = rowText(item, "status_id");
        QString target;
        if (movedTypes.contains(rowText(item, "type_id"))) {
            // A named replacement comes first. Failing that, a status that is already part of this
            // workflow is kept.
            if (replacements.contains(statusId)) {
                target = replacements.value(statusId).toString();
            } else if (!seen.contains(statusId)) {
                // The old status lends its category: an item from a `done` status goes to the
                // first live `done` status here. If that category has no live status, or the old
                // row is gone, the item goes to the first `not_started` one.
                const auto was = call.world.row(QStringLiteral("workflow_statuses"), statusId);
                target = firstOfCategory.value(was ? rowText(*was, "category") : QString(),
                                               firstOfCategory.value(QStringLiteral("not_started")));
            }
        } else if (archived.contains(statusId) && replacements.contains(statusId)) {
            // Items whose type does not move change only when their status was archived and has a
            // replacement.
            target = replacements.value(statusId).toString();
        }
        // Items already in the right status are not written, so their update time stays as it was.
        if (!target.isEmpty() && target != statusId)
            call.world.update(QStringLiteral("work_items"), rowText(item, "id"),
                              QJsonObject{{QStringLiteral("status_id"), target}, {QStringLiteral("updated_at"), now}});
    }
    return QJsonValue();
}

// Configuration tables of one project, written by its admins.
bool projectConfigTable(const QString &table) {
    // Adding a table here does two things: `completeProjectInsert` fills in its organisation, and
    // `checkProjectWrite` holds it to the project's admins.
    static const QStringList tables{QStringLiteral("board_columns"),      QStringLiteral("custom_field_defs"),
                                    QStringLiteral("labels"),             QStringLiteral("project_types"),
                                    QStringLiteral("workflows"),          QStringLiteral("workflow_statuses"),
                                    QStringLiteral("workflow_transitions"), QStringLiteral("project_admins")};
    return tables.contains(table);
}

}  // namespace

// Owners and admins of the organisation count without a row of their own. Removing someone's
// `project_admins` row therefore takes nothing from them while they hold such a role.
bool isProjectAdmin(const World &world, const QString &userId, const QJsonObject &project) {
    if (orgAdminRole(world.orgRole(userId, rowText(project, "org_id")))) return true;
    return world
        .findRow(QStringLiteral("project_admins"), QJsonObject{{QStringLiteral("project_id"), rowText(project, "id")},
                                                               {QStringLiteral("user_id"), userId}})
        .has_value();
}

void completeProjectInsert(const World &world, const QString &userId, const QString &table, QJsonObject &row) {
    const bool own = projectConfigTable(table) || table == QLatin1String("project_user_settings");
    if (!own) return;
    // The organisation is filled in from the project only when the row does not bring one. If the
    // project is not found the row is left without it.
    if (const auto project = world.row(QStringLiteral("projects"), rowText(row, "project_id")))
        if (!rowHeld(row, "org_id")) row.insert(QStringLiteral("org_id"), project->value(QLatin1String("org_id")));
    // Left empty when there is no user to name.
    if (table == QLatin1String("project_admins") && !rowHeld(row, "granted_by") && !userId.isEmpty())
        row.insert(QStringLiteral("granted_by"), userId);
}

void checkProjectWrite(const World &world, const QString &userId, const QString &table,
                       const std::optional<QJsonObject> &current, const std::optional<QJsonObject> &after) {
    // `current` without `after` is a delete, `after` without `current` an insert, and both
    // together an update. At least one has to be set, since this line reads whichever is there.
    const QJsonObject &some = after ? *after : *current;
    if (table == QLatin1String("projects")) {
        // Projects are made, turned off and back on and renamed by their procedures only.
        if (!current || !after) throw notAllowed(QStringLiteral("projects are changed by their procedures"));
        static const QStringList settings{QStringLiteral("sprints_enabled"),  QStringLiteral("releases_enabled"),
                                          QStringLiteral("calendar_enabled"), QStringLiteral("estimate_scale"),
                                          QStringLiteral("estimate_values"),  QStringLiteral("sprint_length_days"),
                                          QStringLiteral("board_done_days"),  QStringLiteral("default_type_id"),
                                          QStringLiteral("time_zone"),        QStringLiteral("updated_at")};
        // A column outside the list may be present as long as its value is unchanged, so a client
        // can send the whole row back. Changing `key` or `archived_at` this way is refused.
        for (auto it = after->begin(); it != after->end(); ++it)
            if (!settings.contains(it.key()) && current->value(it.key()) != it.value())
                throw notAllowed(QStringLiteral("column %1 of projects is not writable").arg(it.key()));
        if (!isProjectAdmin(world, userId, *current)) throw workRefusal(QStringLiteral("work_admins_only"));
        // The settings of an archived project cannot be changed until it is restored.
        if (rowHeld(*current, "archived_at")) throw workRefusal(QStringLiteral("work_archived"));
        return;
    }
    if (table == QLatin1String("work_item_types")) {
        const QString orgId = rowText(some, "org_id");
        if (orgAdminRole(world.orgRole(userId, orgId))) return;
        // A project admin adds types for a project; the organisation's types stay the admins'.
        bool adminsAProject = false;
        for (const QJsonObject &a : world.rowsHolding(QStringLiteral("project_admins"), QStringLiteral("user_id"), userId).value_or(QList<QJsonObject>()))
            if (rowText(a, "user_id") == userId && rowText(a, "org_id") == orgId) adminsAProject = true;
        // `current` is set for updates and deletes, so a project admin gets through with an insert
        // only. Being admin of any one project in the organisation is enough for that.
        if (current || !adminsAProject) throw workRefusal(QStringLiteral("work_admins_only"));
        return;
    }
    if (table == QLatin1String("project_user_settings")) {
        // These are a user's own settings, so no admin right is asked for here. The check only
        // stands in for the unique key on project and user. 23505 is PostgreSQL's
        // unique_violation.
        if (!current && after &&
            world.findRow(table, QJsonObject{{QStringLiteral("project_id"), after->value(QLatin1String("project_id"))},
                                             {QStringLiteral("user_id"), after->value(QLatin1String("user_id"))}}))
            throw PgError(409, QStringLiteral("23505"),
                          QStringLiteral("duplicate key value violates unique constraint \"project_user_settings_key\""));
        return;
    }
    // Other tables pass without a check from this function.
    if (!projectConfigTable(table)) return;
    const auto project = world.row(QStringLiteral("projects"), rowText(some, "project_id"));
    if (!project) return;  // the foreign key refuses it
    if (!isProjectAdmin(world, userId, *project)) throw workRefusal(QStringLiteral("work_admins_only"));
    // The admin check above was made on the project in the new row. Without this line an admin of
    // one project could pull a row over from a project they do not run.
    if (current && after && rowText(*current, "project_id") != rowText(*after, "project_id"))
        throw notAllowed(QStringLiteral("a row stays with its project"));
    // A project's 100 labels are held at the table's write (bounds::kRowCaps), for every writer.
    if (table == QLatin1String("project_types") && current && !after) {
        // Only taking a type away from the project is checked, and deleted items do not hold it
        // back. 23503 is PostgreSQL's foreign_key_violation.
        for (const QJsonObject &item :
             world.rowsHolding(QStringLiteral("work_items"), QStringLiteral("project_id"), rowText(*project, "id")).value_or(QList<QJsonObject>()))
            if (rowText(item, "project_id") == rowText(*project, "id") &&
                rowText(item, "type_id") == rowText(*current, "type_id") && !rowHeld(item, "deleted_at"))
                throw PgError(409, QStringLiteral("23503"), QStringLiteral("the type is still used by items of the project"));
    }
    if (table == QLatin1String("project_admins") && after) {
        // Holds for updates as well as inserts, so an existing row cannot be turned over to a
        // guest or to someone outside the organisation.
        const QString role = world.orgRole(rowText(*after, "user_id"), rowText(*project, "org_id"));
        if (role.isEmpty() || role == QLatin1String("guest"))
            throw notAllowed(QStringLiteral("a project admin is a member of the organisation"));
        // Only an insert is compared with the stored rows; an update would find its own row and
        // refuse itself.
        if (!current && world.findRow(table, QJsonObject{{QStringLiteral("project_id"), rowText(*after, "project_id")},
                                                         {QStringLiteral("user_id"), rowText(*after, "user_id")}}))
            throw PgError(409, QStringLiteral("23505"),
                          QStringLiteral("duplicate key value violates unique constraint \"project_admins_key\""));
    }
}

void afterProjectDelete(World &world, const QString &table, const QJsonObject &row) {
    if (table != QLatin1String("labels")) return;
    // A deleted label is taken off every item of its project.
    const QString id = rowText(row, "id");
    for (const QJsonObject &item :
         world.rowsContaining(QStringLiteral("work_items"), QStringLiteral("label_ids"), id)) {
        const QJsonArray labels = item.value(QLatin1String("label_ids")).toArray();
        // The rows found are checked again for the exact id, so an item that does not carry the
        // label is not rewritten and keeps its update time.
        if (!labels.contains(QJsonValue(id))) continue;
        // Rebuilt without the label, which keeps the order of the others and drops the id even if
        // it was listed twice.
        QJsonArray kept;
        for (const QJsonValue &l : labels)
            if (l.toString() != id) kept.append(l);
        world.update(QStringLiteral("work_items"), rowText(item, "id"),
                     QJsonObject{{QStringLiteral("label_ids"), kept},
                                 {QStringLiteral("updated_at"), World::timestampText(world.stamp())}});
    }
}

void registerProjectRpcs(RpcRegistry &registry) {
    // The parameter names listed here are the ones the procedures read through `call.text` and
    // `call.param`, so a rename has to be made in both places.
    registry.add(QStringLiteral("enable_project"),
                 {QStringLiteral("p_channel_id"), QStringLiteral("p_key"), QStringLiteral("p_template_key"),
                  QStringLiteral("p_options")},
                 enableProject);
    registry.add(QStringLiteral("archive_project"), {QStringLiteral("p_project_id")}, archiveProject);
    registry.add(QStringLiteral("restore_project"), {QStringLiteral("p_project_id")}, restoreProject);
    registry.add(QStringLiteral("project_key_available"), {QStringLiteral("p_org_id"), QStringLiteral("p_key")}, keyAvailable);
    registry.add(QStringLiteral("rename_project_key"), {QStringLiteral("p_project_id"), QStringLiteral("p_new_key")}, renameKey);
    registry.add(QStringLiteral("apply_workflow"), {QStringLiteral("p_project"), QStringLiteral("p_workflow_def")},
                 applyWorkflow);
    registry.add(QStringLiteral("rename_initiative_prefix"), {QStringLiteral("p_org_id"), QStringLiteral("p_new_prefix")},
                 renameInitiativePrefix);
}

}  // namespace vantery::test
