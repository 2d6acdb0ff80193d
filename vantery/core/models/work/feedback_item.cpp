/*
 * Turns feedback rows and backend answers, held as JSON, into typed values. Wire words are looked
 * up in constant tables through byWire, which gives nothing for a word it does not find, and the
 * caller then decides: a default value, an absent device fact or a skipped element. Device facts
 * go through one helper that trims and shortens them. The functions share no changing state, so
 * they can be called in any order.
 */
#include "vantery/core/models/work/feedback_item.h"

namespace vantery::work {
namespace {

// Scans the table from the top and compares exactly, so "Open" does not match "open". The array
// size is deduced, which lets a table grow without a count to maintain. The type check has to come
// first because get<std::string>() throws on a value that is not text.
template <typename E, size_t N>
std::optional<E> byWire(const Json &value, const std::pair<E, const char *> (&table)[N]) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    const std::string text = value.get<std::string>();
    for (const auto &[e, name] : table) {
        if (text == name) {
            return e;
        }
    }
    return std::nullopt;
}

const std::pair<FeedbackLinkState, const char *> kLinkStates[] = {
    {FeedbackLinkState::open, "open"},
    {FeedbackLinkState::orgOff, "org_off"},
    {FeedbackLinkState::orgDeleted, "org_deleted"},
    {FeedbackLinkState::reporterGone, "reporter_gone"},
    {FeedbackLinkState::blocked, "blocked"},
    {FeedbackLinkState::ended, "ended"}};

const std::pair<FeedbackQuestionStatus, const char *> kStatuses[] = {
    {FeedbackQuestionStatus::pending, "pending"},
    {FeedbackQuestionStatus::sent, "sent"},
    {FeedbackQuestionStatus::notSent, "not_sent"}};

// A word added here also needs its enum value; until then feedbackMarksFromRows reports it as
// `other`.
const std::pair<FeedbackNotSentReason, const char *> kReasons[] = {
    {FeedbackNotSentReason::orgOff, "org_off"},         {FeedbackNotSentReason::orgDeleted, "org_deleted"},
    {FeedbackNotSentReason::reporterGone, "reporter_gone"}, {FeedbackNotSentReason::blocked, "blocked"},
    {FeedbackNotSentReason::limit, "limit"},            {FeedbackNotSentReason::ended, "ended"},
    {FeedbackNotSentReason::tooLate, "too_late"},       {FeedbackNotSentReason::edited, "edited"},
    {FeedbackNotSentReason::switchedOff, "switched_off"}, {FeedbackNotSentReason::other, "other"}};

const std::pair<FeedbackRelayTemplate, const char *> kTemplates[] = {
    {FeedbackRelayTemplate::reply, "reply"}, {FeedbackRelayTemplate::attachments, "attachments"}};

const std::pair<FeedbackDeviceForm, const char *> kForms[] = {
    {FeedbackDeviceForm::phone, "phone"}, {FeedbackDeviceForm::tablet, "tablet"},
    {FeedbackDeviceForm::desktop, "desktop"}};

// Blank text counts as absent. Trimming comes before the cut, so surrounding blanks do not use up
// the 80 characters.
std::optional<QString> fact(const Json &map, const char *key) {
    const Json &v = rowValue(map, key);
    if (!v.is_string()) {
        return std::nullopt;
    }
    const QString text = toQString(v).trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text.left(80);
}

}  // namespace

FeedbackKind parseFeedbackKind(const Json &value) {
    return value.is_string() && value.get<std::string>() == "feature" ? FeedbackKind::feature : FeedbackKind::bug;
}

FeedbackLinkState parseFeedbackLinkState(const Json &value) {
    return byWire(value, kLinkStates).value_or(FeedbackLinkState::ended);
}

FeedbackDevice FeedbackDevice::parse(const Json &value) {
    // The device may arrive as an object or as text that holds one, so both are brought to the
    // same decoded form first.
    Json decoded = value;
    if (value.is_string()) {
        // The last argument turns parse exceptions off: broken text gives a discarded value, which
        // is no object and so ends in the empty result below.
        decoded = Json::parse(value.get<std::string>(), nullptr, false);
    }
    if (!decoded.is_object()) {
        return {};
    }
    FeedbackDevice d;
    d.app = fact(decoded, "app");
    d.build = fact(decoded, "build");
    d.platform = fact(decoded, "platform");
    d.os = fact(decoded, "os");
    if (const auto form = fact(decoded, "form")) {
        // The trimmed text is wrapped as JSON again because byWire takes a JSON value. " tablet "
        // therefore finds tablet, while "watch" leaves the form unset.
        d.form = byWire(Json(form->toStdString()), kForms);
    }
    return d;
}

FeedbackItem feedbackItemFromRow(const WorkRow &row) {
    FeedbackItem f;
    f.id = rowString(row, "id");
    f.workItemId = rowString(row, "work_item_id");
    f.reporterName = rowStringOrNull(row, "reporter_name");
    // The organisation texts and the severity fold null into empty text, whereas reporterName
    // keeps null apart from empty.
    f.orgName = rowStringOrNull(row, "org_name").value_or(QString());
    f.orgLabel = rowStringOrNull(row, "org_label").value_or(QString());
    f.kind = parseFeedbackKind(rowValue(row, "kind"));
    f.severity = rowStringOrNull(row, "severity").value_or(QString());
    f.device = FeedbackDevice::parse(rowValue(row, "device"));
    f.plusOnes = rowInt(row, "plus_ones");
    f.linkState = parseFeedbackLinkState(rowValue(row, "state"));
    return f;
}

QHash<QString, FeedbackQuestionMark> feedbackMarksFromRows(const Json &json) {
    QHash<QString, FeedbackQuestionMark> out;
    if (!json.is_array()) {
        return out;
    }
    for (const Json &e : json) {
        if (!e.is_object() || !rowValue(e, "message_id").is_string()) {
            continue;
        }
        const auto status = byWire(rowValue(e, "status"), kStatuses);
        // Without a known status there is nothing to show for the message, so the element is
        // dropped and does not become pending, the field's default.
        if (!status) {
            continue;
        }
        FeedbackQuestionMark mark;
        mark.status = *status;
        // A reason is read for notSent alone; one that comes with "sent" or "pending" is ignored.
        // A missing or unknown reason becomes `other`, so a notSent mark has a reason in the
        // result.
        if (*status == FeedbackQuestionStatus::notSent) {
            mark.reason = byWire(rowValue(e, "reason"), kReasons).value_or(FeedbackNotSentReason::other);
        }
        const Json &lastEdit = rowValue(e, "last_edit");
        if (lastEdit.is_string() && lastEdit.get<std::string>() == "too_late") {
            mark.lastEdit = FeedbackLastEdit::tooLate;
        }
        // insert replaces an earlier value, so when a message id repeats, the last element that
        // passed the checks wins.
        out.insert(toQString(rowValue(e, "message_id")), mark);
    }
    return out;
}

QHash<QString, FeedbackRelayTemplate> feedbackRelaysFromRows(const Json &json) {
    QHash<QString, FeedbackRelayTemplate> out;
    if (!json.is_array()) {
        return out;
    }
    for (const Json &e : json) {
        if (!e.is_object() || !rowValue(e, "message_id").is_string()) {
            continue;
        }
        if (const auto t = byWire(rowValue(e, "template"), kTemplates)) {
            out.insert(toQString(rowValue(e, "message_id")), *t);
        }
    }
    return out;
}

}  // namespace vantery::work
