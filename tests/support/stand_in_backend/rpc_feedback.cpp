// In-app feedback on the stand-in: feedback_submit files a member's report (once per p_id),
// posts its card in the organisation's feedback channel from the feedback app and files it as a
// work item of the feedback host's project; feedback_dismiss closes a confirm card for its
// author; set_org_feedback is the organisation's switch (owners and admins). Refusals come back
// as the database errors the app reads its codes from.

#include <QtCore/QJsonArray>

#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/work_rules.h"
#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

namespace {

// Takes a report through all its checks before the first write, then stores it in a fixed order:
// the card message, the submission row that holds the message's id, and last the work item with
// its feedback record. The helpers refuse by throwing PgError, so a caller goes on only with good
// data; fileWorkItem instead returns quietly when the host project is not set up. The
// organisation's feedback_orgs row links the procedures: its status, written by the switch,
// decides whether a report is taken, and it names the app and channel for the card. Dismissing
// changes nothing but the card inside its message.
const QString kSubmissions = QStringLiteral("feedback_submissions");

// The code travels as the message text of the error, under the one SQL state P0001. Refusals that
// need another state, such as 42501 or P0002, build their PgError directly.
PgError refusal(const QString &code, int status = 400) { return PgError(status, QStringLiteral("P0001"), code); }

// Counts whole characters where QString::size() counts UTF-16 units: an emoji outside the basic
// plane is 1 here and 2 there. The text limits below are meant in this count.
int codePoints(const QString &text) { return int(text.toUcs4().size()); }

// Answers nullopt for an organisation without a feedback row; the two callers refuse that with
// different codes.
std::optional<QJsonObject> feedbackOrgOf(const World &world, const QString &orgId) {
    return world.findRow(QStringLiteral("feedback_orgs"), QJsonObject{{QStringLiteral("org_id"), orgId}});
}

// The project that receives reports: the first host row's project.
std::optional<QJsonObject> hostProject(const World &world) {
    // A host row whose project is not found is passed over and the next one is tried.
    for (const QJsonObject &host : world.rows(QStringLiteral("feedback_hosts"))) {
        if (auto project = world.row(QStringLiteral("projects"), rowText(host, "project_id"))) return project;
    }
    return std::nullopt;
}

// The files of a report: the caller's own, ready, no videos, within the sizes.
void checkFiles(const World &world, const QString &me, const QJsonValue &files) {
    // A report without files may leave the parameter out or send null. Any other value that is not
    // an array is refused just below.
    if (files.isNull() || files.isUndefined()) return;
    if (!files.isArray() || files.toArray().size() > 5) throw refusal(QStringLiteral("invalid_files"));
    qint64 total = 0;
    for (const QJsonValue &id : files.toArray()) {
        const auto file = world.row(QStringLiteral("files"), id.toString());
        // A missing file, another user's file and one not yet ready share one code, so the answer
        // does not tell them apart.
        if (!file || rowText(*file, "uploaded_by") != me || rowText(*file, "status") != QLatin1String("ready")) {
            throw refusal(QStringLiteral("invalid_files"));
        }
        // Trimmed and lowered first, so " Video/MP4" is caught as well.
        if (rowText(*file, "content_type").trimmed().toLower().startsWith(QLatin1String("video/"))) {
            throw refusal(QStringLiteral("file_video_not_allowed"));
        }
        // Reads size_bytes, then "size" when the first is no integer, and 0 when neither is.
        const qint64 size = file->value(QLatin1String("size_bytes")).toInteger(file->value(QLatin1String("size")).toInteger());
        // One file may have up to 25 MiB (26,214,400 bytes) and all together up to 50 MiB
        // (52,428,800 bytes), both limits included. Two files of 25 MiB just pass, and one more
        // byte in a third is refused. An id listed twice counts twice towards the sum.
        if (size > 26'214'400) throw refusal(QStringLiteral("file_too_large"));
        total += size;
    }
    if (total > 52'428'800) throw refusal(QStringLiteral("file_too_large"));
}

// Stops at the first bad field, so the order of the tests decides which code the client gets when
// several are wrong.
void checkTexts(const RpcCall &call) {
    const QString kind = call.text(QStringLiteral("p_kind"));
    if (kind != QLatin1String("bug") && kind != QLatin1String("feature")) throw refusal(QStringLiteral("invalid_kind"));
    // Measured without outer spaces, so "  ab  " has length 2 and is refused. feedbackSubmit trims
    // the title in the same way before storing it.
    const int title = codePoints(call.text(QStringLiteral("p_title")).trimmed());
    if (title < 3 || title > 120) throw refusal(QStringLiteral("invalid_title"));
    // Trimming here serves the count alone: blank text is refused, but the description is stored
    // as it was sent.
    const int description = codePoints(call.text(QStringLiteral("p_description")).trimmed());
    if (description < 1 || description > 4000) throw refusal(QStringLiteral("invalid_description"));
    // Steps are optional, so there is no lower limit, and outer spaces count here.
    if (codePoints(call.text(QStringLiteral("p_steps"))) > 2000) throw refusal(QStringLiteral("invalid_steps"));
    static const QStringList severities{QStringLiteral("blocker"), QStringLiteral("annoying"), QStringLiteral("minor")};
    if (!severities.contains(call.text(QStringLiteral("p_severity")))) throw refusal(QStringLiteral("invalid_severity"));
    // An empty object is enough; the content is stored without a look inside.
    if (!call.param(QStringLiteral("p_device")).isObject()) throw refusal(QStringLiteral("invalid_device"));
}

// Gives "?" when the profile is missing or its name is empty, so the card and the feedback record
// always have some text to show for the reporter.
QString displayName(const World &world, const QString &userId) {
    if (const auto profile = world.row(QStringLiteral("profiles"), userId)) {
        const QString name = rowText(*profile, "display_name");
        if (!name.isEmpty()) return name;
    }
    return QStringLiteral("?");
}

// Builds the whole message row, with no sender and with the app from the organisation's config as
// its author. The config must have come through usableConfig, which makes sure that app and
// channel are set. The body is the plain text beside the card.
QJsonObject postCard(World &world, const QJsonObject &config, const QJsonObject &card, const QString &body) {
    const QString now = World::timestampText(world.stamp());
    QJsonObject row{{QStringLiteral("id"), World::newId()},
                    {QStringLiteral("org_id"), config.value(QLatin1String("org_id"))},
                    {QStringLiteral("conversation_id"), config.value(QLatin1String("channel_id"))},
                    {QStringLiteral("sender_id"), QJsonValue::Null},
                    {QStringLiteral("app_id"), config.value(QLatin1String("app_id"))},
                    {QStringLiteral("body"), body},
                    {QStringLiteral("card"), card},
                    {QStringLiteral("parent_id"), QJsonValue::Null},
                    {QStringLiteral("created_at"), now},
                    {QStringLiteral("mention_ids"), QJsonArray{}},
                    {QStringLiteral("reply_count"), 0},
                    {QStringLiteral("reply_user_ids"), QJsonArray{}}};
    // Written as null and not left out: a missing key reads as undefined, for which isNull() is
    // false, so code testing these columns for null would go wrong.
    for (const char *k : {"edited_at", "deleted_at", "deleted_by", "last_reply_at", "broadcast_of_id", "file_id",
                          "reply_to_id", "code", "code_language", "card_state", "gif", "link_previews"}) {
        row.insert(QLatin1String(k), QJsonValue::Null);
    }
    return world.insert(QStringLiteral("messages"), row);
}

// A new item of the host project for the report, and its feedback record.
void fileWorkItem(World &world, const RpcCall &call, const QString &orgName, const QString &reporter) {
    const auto project = hostProject(world);
    // This return and the two further down leave the report without a work item, but the card and
    // the submission are already stored and the caller still gets a success.
    if (!project) return;
    const QString projectId = rowText(*project, "id");
    QList<QJsonObject> types;
    for (const QJsonObject &t : world.rows(QStringLiteral("project_types"))) {
        if (rowText(t, "project_id") == projectId) types.append(t);
    }
    // The type with the lowest position is the one used: with positions 3, 1 and 2, it is the type
    // at 1.
    std::sort(types.begin(), types.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(QLatin1String("position")).toInt() < b.value(QLatin1String("position")).toInt();
    });
    if (types.isEmpty()) return;
    const QJsonObject type = types.first();
    // Looks for the lowest "not_started" status in the workflow of the chosen type. The comparison
    // is strict, so of two with equal position the one met first stays.
    std::optional<QJsonObject> status;
    for (const QJsonObject &s : world.rows(QStringLiteral("workflow_statuses"))) {
        if (rowText(s, "workflow_id") != rowText(type, "workflow_id") ||
            rowText(s, "category") != QLatin1String("not_started")) {
            continue;
        }
        if (!status || s.value(QLatin1String("position")).toInt() < status->value(QLatin1String("position")).toInt()) {
            status = s;
        }
    }
    if (!status) return;
    const QString itemId = World::newId();
    // The id is made beforehand because the feedback record below points to it. The "zz" prefix
    // puts the rank, compared as text, behind ranks that start with a lower letter or a digit.
    QJsonObject item{{QStringLiteral("id"), itemId},
                     {QStringLiteral("project_id"), projectId},
                     {QStringLiteral("type_id"), type.value(QLatin1String("type_id"))},
                     {QStringLiteral("status_id"), status->value(QLatin1String("id"))},
                     {QStringLiteral("title"), call.text(QStringLiteral("p_title")).trimmed()},
                     {QStringLiteral("description"), call.text(QStringLiteral("p_description"))},
                     {QStringLiteral("reporter_id"), QJsonValue::Null},
                     {QStringLiteral("assignee_id"), QJsonValue::Null},
                     {QStringLiteral("rank"), QStringLiteral("zz") + QString::number(world.stamp())},
                     {QStringLiteral("estimate"), QJsonValue::Null},
                     {QStringLiteral("created_at"), World::timestampText(world.stamp())}};
    completeWorkInsert(world, QString(), QStringLiteral("work_items"), item);
    // Set to null once more after completeWorkInsert, so the stored item names no reporter
    // whatever that call did to the field. The reporter's name goes into the feedback record
    // instead.
    item.insert(QStringLiteral("reporter_id"), QJsonValue::Null);
    world.insert(QStringLiteral("work_items"), item);
    // The org_id here is that of the host project, not of the reporter, whose organisation appears
    // by name only. The label is the first two UTF-16 units of that name in capitals: "north"
    // gives "NO".
    world.insert(QStringLiteral("feedback_items"),
                 QJsonObject{{QStringLiteral("id"), World::newId()},
                             {QStringLiteral("org_id"), project->value(QLatin1String("org_id"))},
                             {QStringLiteral("work_item_id"), itemId},
                             {QStringLiteral("reporter_name"), reporter},
                             {QStringLiteral("org_name"), orgName},
                             {QStringLiteral("org_label"), orgName.left(2).toUpper()},
                             {QStringLiteral("kind"), call.text(QStringLiteral("p_kind"))},
                             {QStringLiteral("severity"), call.text(QStringLiteral("p_severity"))},
                             {QStringLiteral("device"), call.param(QStringLiteral("p_device"))},
                             {QStringLiteral("plus_ones"), 0},
                             {QStringLiteral("state"), QStringLiteral("open")},
                             {QStringLiteral("created_at"), World::timestampText(world.stamp())}});
}

// Checks the caller's role before the config, so someone outside the organisation learns nothing
// about its feedback settings. The returned row is active and has both app_id and channel_id,
// which postCard needs.
QJsonObject usableConfig(const RpcCall &call, const QString &orgId) {
    const QString role = call.world.orgRole(call.me(), orgId);
    if (role.isEmpty()) throw PgError(403, QStringLiteral("42501"), QStringLiteral("not_allowed"));
    if (role == QLatin1String("guest")) throw refusal(QStringLiteral("feedback_guest"), 403);
    const auto config = feedbackOrgOf(call.world, orgId);
    if (!config) throw refusal(QStringLiteral("feedback_unavailable"));
    if (rowText(*config, "status") != QLatin1String("active")) throw refusal(QStringLiteral("feedback_off"));
    if (!rowHeld(*config, "app_id") || !rowHeld(*config, "channel_id")) {
        throw refusal(QStringLiteral("feedback_app_unavailable"));
    }
    return *config;
}

// Everything that can refuse the report comes before postCard, so a refused one leaves no card,
// submission or work item behind.
QJsonValue feedbackSubmit(RpcCall &call) {
    World &world = call.world;
    const QString me = call.me();
    const QString id = call.text(QStringLiteral("p_id"));
    const QString orgId = call.text(QStringLiteral("p_org"));
    if (id.isEmpty()) throw refusal(QStringLiteral("invalid_id"));
    // A report sent again (a queued copy replayed) answers as the first time.
    if (const auto earlier = world.row(kSubmissions, id)) {
        if (rowText(*earlier, "user_id") != me) throw refusal(QStringLiteral("idempotency_conflict"), 409);
        return QJsonObject{{QStringLiteral("id"), id},
                           {QStringLiteral("message_id"), earlier->value(QLatin1String("message_id"))},
                           {QStringLiteral("created"), false}};
    }
    const QJsonObject config = usableConfig(call, orgId);
    checkTexts(call);
    checkFiles(world, me, call.param(QStringLiteral("p_files")));
    const QString kind = call.text(QStringLiteral("p_kind"));
    const QString title = call.text(QStringLiteral("p_title")).trimmed();
    const QString reporter = displayName(world, me);
    const QString orgName = rowText(world.row(QStringLiteral("orgs"), orgId).value_or(QJsonObject()), "name");
    const QString description = call.text(QStringLiteral("p_description"));
    // These values are a copy for the card: a later change to the profile name does not reach
    // them. The excerpt is cut at 280 UTF-16 units, while the submission row keeps the full
    // description.
    QJsonObject params{{QStringLiteral("kind"), kind},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("excerpt"), description.left(280)},
                       {QStringLiteral("reporter_id"), me},
                       {QStringLiteral("reporter_name"), reporter},
                       {QStringLiteral("severity"), call.text(QStringLiteral("p_severity"))},
                       {QStringLiteral("status"), QStringLiteral("sent")}};
    const QJsonObject card{{QStringLiteral("v"), 2},
                           {QStringLiteral("source"), QStringLiteral("feedback")},
                           {QStringLiteral("header"), QJsonObject{{QStringLiteral("title"), title}}},
                           {QStringLiteral("template"),
                            QJsonObject{{QStringLiteral("id"), QStringLiteral("submission")},
                                        {QStringLiteral("params"), params}}}};
    // For a bug titled "Login hangs" the body is "Bug: Login hangs".
    const QString fallback = (kind == QLatin1String("bug") ? QStringLiteral("Bug: ") : QStringLiteral("Feature request: ")) + title;
    // A message the caller cannot read is answered as one that is not there.
    if (const QString source = call.text(QStringLiteral("p_source_message_id")); !source.isEmpty()) {
        const auto named = world.row(QStringLiteral("messages"), source);
        if (!named || !world.canRead(me, QStringLiteral("messages"), *named)) {
            throw refusal(QStringLiteral("source_message_invalid"));
        }
    }
    // Must run before the submission is inserted, because that row stores the message's id, and a
    // replay answers from it.
    const QJsonObject message = postCard(world, config, card, fallback);
    const QString messageId = rowText(message, "id");
    world.insert(kSubmissions, QJsonObject{{QStringLiteral("id"), id},
                                           {QStringLiteral("org_id"), orgId},
                                           {QStringLiteral("user_id"), me},
                                           {QStringLiteral("kind"), kind},
                                           {QStringLiteral("title"), title},
                                           {QStringLiteral("description"), description},
                                           {QStringLiteral("steps"), call.param(QStringLiteral("p_steps"))},
                                           {QStringLiteral("severity"), call.text(QStringLiteral("p_severity"))},
                                           {QStringLiteral("device"), call.param(QStringLiteral("p_device"))},
                                           {QStringLiteral("files"), call.param(QStringLiteral("p_files"))},
                                           {QStringLiteral("source"), call.text(QStringLiteral("p_source"))},
                                           {QStringLiteral("message_id"), messageId},
                                           {QStringLiteral("created_at"), World::timestampText(world.stamp())}});
    // Last, and without a result: whether a work item was made does not show in the answer.
    fileWorkItem(world, call, orgName, reporter);
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("message_id"), messageId}, {QStringLiteral("created"), true}};
}

// Answers with the same 404 for a message that is missing, unreadable or no confirm card of this
// feature. A message without a card ends there too, since toObject() on a null gives an empty
// object whose source does not match.
QJsonValue feedbackDismiss(RpcCall &call) {
    const auto message = call.world.row(QStringLiteral("messages"), call.text(QStringLiteral("p_message_id")));
    if (!message || !call.world.canRead(call.me(), QStringLiteral("messages"), *message)) {
        throw PgError(404, QStringLiteral("P0002"), QStringLiteral("message_not_found"));
    }
    QJsonObject card = message->value(QLatin1String("card")).toObject();
    QJsonObject templ = card.value(QLatin1String("template")).toObject();
    QJsonObject params = templ.value(QLatin1String("params")).toObject();
    if (card.value(QLatin1String("source")).toString() != QLatin1String("feedback") ||
        templ.value(QLatin1String("id")).toString() != QLatin1String("confirm")) {
        throw PgError(404, QStringLiteral("P0002"), QStringLiteral("message_not_found"));
    }
    // The author is read from the card's own params, since a message posted by an app has no
    // sender to compare with.
    if (rowText(params, "author_id") != call.me()) throw PgError(403, QStringLiteral("42501"), QStringLiteral("not_allowed"));
    const QString state = rowText(params, "state");
    // Both states are final, so dismissing a second time is refused and a card already sent cannot
    // be dismissed.
    if (state == QLatin1String("sent") || state == QLatin1String("dismissed")) {
        throw refusal(QStringLiteral("feedback_confirm_closed"));
    }
    // Each object taken out above is a copy, so the change has to be put back from the inside out:
    // params into template, template into card, card into the row. Leaving out one step would lose
    // the new state.
    params.insert(QStringLiteral("state"), QStringLiteral("dismissed"));
    templ.insert(QStringLiteral("params"), params);
    card.insert(QStringLiteral("template"), templ);
    call.world.update(QStringLiteral("messages"), rowText(*message, "id"), QJsonObject{{QStringLiteral("card"), card}});
    return QJsonValue::Null;
}

// Switches feedback for one organisation by its status: usableConfig lets reports through at
// "active" and refuses them at "off_by_org" with feedback_off.
QJsonValue setOrgFeedback(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org"));
    const QString role = call.roleIn(orgId);
    if (role != QLatin1String("owner") && role != QLatin1String("admin")) {
        throw PgError(403, QStringLiteral("42501"), QStringLiteral("not_allowed"));
    }
    // An apps admin change like the others: at the second factor.
    if (call.caller.aal != QLatin1String("aal2")) throw refusal(QStringLiteral("aal2_required"));
    const auto config = feedbackOrgOf(call.world, orgId);
    if (!config) throw refusal(QStringLiteral("feedback_app_unavailable"));
    const QString status = rowText(*config, "status");
    // The switch moves between these two values only. A row in any other status is refused, so an
    // owner or admin cannot turn it back on from here.
    if (status != QLatin1String("active") && status != QLatin1String("off_by_org")) {
        throw refusal(QStringLiteral("app_platform_managed"));
    }
    // Anything other than a JSON true counts as off, a missing value or the text "true" included.
    const bool on = call.param(QStringLiteral("p_enabled")).toBool();
    const QJsonObject stored = call.world.update(
        QStringLiteral("feedback_orgs"), rowText(*config, "id"),
        QJsonObject{{QStringLiteral("status"), on ? QStringLiteral("active") : QStringLiteral("off_by_org")},
                    {QStringLiteral("status_at"), World::timestampText(call.world.stamp())},
                    {QStringLiteral("status_by"), call.me()},
                    {QStringLiteral("updated_at"), World::timestampText(call.world.stamp())}});
    // Answers with the status from the row that update returns, not with the value asked for.
    return QJsonObject{{QStringLiteral("status"), stored.value(QLatin1String("status"))}};
}

}  // namespace

// The names in each list have to match the ones the handlers read by call.text and call.param.
void registerFeedbackRpcs(RpcRegistry &registry) {
    registry.add(QStringLiteral("feedback_submit"),
                 {QStringLiteral("p_id"), QStringLiteral("p_org"), QStringLiteral("p_kind"), QStringLiteral("p_title"),
                  QStringLiteral("p_description"), QStringLiteral("p_severity"), QStringLiteral("p_device"),
                  QStringLiteral("p_steps"), QStringLiteral("p_files"), QStringLiteral("p_source"),
                  QStringLiteral("p_source_message_id")},
                 feedbackSubmit);
    registry.add(QStringLiteral("feedback_dismiss"), {QStringLiteral("p_message_id")}, feedbackDismiss);
    registry.add(QStringLiteral("set_org_feedback"), {QStringLiteral("p_org"), QStringLiteral("p_enabled")},
                 setOrgFeedback);
}

}  // namespace vantery::test
