/*
 * Reads the JSON of a card whose source is feedback into one typed FeedbackTemplate.
 * feedbackTemplateOf takes the template's id and params, then compares the id with one known name
 * after another; the first match decides which struct is built. A required parameter that is
 * absent or unusable turns the card into the fallback, while an optional one just stays empty. The
 * two tables at the top tie enum values to their wire names and are scanned in both directions,
 * for parsing and for writing.
 */
#include "vantery/features/feedback/application/feedback_templates.h"

#include <QtCore/QJsonObject>

#include "vantery/core/models/cards/interactive_card.h"

namespace vantery::feedback {

namespace {

// A status with no row here can't be parsed, and wireOf would write it as "sent".
const std::pair<FeedbackPublicStatus, const char *> kStatuses[] = {
    {FeedbackPublicStatus::sent, "sent"},           {FeedbackPublicStatus::accepted, "accepted"},
    {FeedbackPublicStatus::inProgress, "in_progress"}, {FeedbackPublicStatus::done, "done"},
    {FeedbackPublicStatus::fixed, "fixed"},         {FeedbackPublicStatus::duplicate, "duplicate"},
    {FeedbackPublicStatus::wontDo, "wont_do"},      {FeedbackPublicStatus::closed, "closed"},
    {FeedbackPublicStatus::ended, "ended"}};

// These names also decide which template ids become a FeedbackLineTemplate. "fixed", "duplicate"
// and "ended" have no row because they carry parameters: the scan of this table runs before their
// branches, so a row here would take the card first and drop the parameters.
const std::pair<FeedbackLine, const char *> kLines[] = {
    {FeedbackLine::sent, "sent"}, {FeedbackLine::accepted, "accepted"}, {FeedbackLine::inProgress, "in_progress"},
    {FeedbackLine::done, "done"}, {FeedbackLine::wontDo, "wont_do"},   {FeedbackLine::reopened, "reopened"},
    {FeedbackLine::closed, "closed"}};

bool hasWhiteSpace(const QString &text) {
    for (QChar c : text) {
        if (c.isSpace()) return true;
    }
    return false;
}

// A text parameter: a text that is not empty; any other value counts as absent.
std::optional<QString> textParam(const QJsonObject &params, const char *key, int bound = -1) {
    // A missing key gives an undefined value, so this one test covers missing, null and non-string
    // parameters.
    const QJsonValue v = params.value(QLatin1String(key));
    if (!v.isString() || v.toString().isEmpty()) return std::nullopt;
    // The bound is inclusive and counts code points, not UTF-16 units. A longer text is treated as
    // absent, not cut: with a bound of 80, a text of 81 is refused.
    if (bound >= 0 && codePoints(v.toString()) > bound) return std::nullopt;
    return v.toString();
}

// White space anywhere refuses the id; it is not trimmed, so " 42" counts as absent.
std::optional<QString> idParam(const QJsonObject &params, const char *key) {
    const std::optional<QString> text = textParam(params, key);
    if (!text || hasWhiteSpace(*text)) return std::nullopt;
    return text;
}

}  // namespace

// A value that is not a string, or a name that is not in the table, reads as sent, so parsing
// never fails.
FeedbackPublicStatus parsePublicStatus(const QJsonValue &value) {
    const QString text = value.toString();
    for (const auto &[status, name] : kStatuses) {
        if (text == QLatin1String(name) && status != FeedbackPublicStatus::sent) return status;
    }
    return FeedbackPublicStatus::sent;
}

QString wireOf(FeedbackPublicStatus status) {
    for (const auto &[s, name] : kStatuses) {
        if (s == status) return QLatin1String(name);
    }
    return QStringLiteral("sent");
}

QString wireOf(FeedbackLine line) {
    for (const auto &[l, name] : kLines) {
        if (l == line) return QLatin1String(name);
    }
    return QStringLiteral("sent");
}

std::optional<FeedbackTemplate> feedbackTemplateOf(const InteractiveCard &card) {
    // No template at all means the card belongs to another source; the fallback means it is a
    // feedback card that couldn't be read.
    if (card.source() != CardSource::feedback) return std::nullopt;
    const QJsonValue templ = card.json().value(QLatin1String("template"));
    if (!templ.isObject()) return FeedbackFallbackTemplate{};
    const QJsonObject t = templ.toObject();
    const QJsonValue idValue = t.value(QLatin1String("id"));
    const std::optional<QString> id = idValue.isString() ? std::optional<QString>(idValue.toString()) : std::nullopt;
    // Missing params become an empty object, so each lookup below just finds its parameter absent.
    const QJsonObject p = t.value(QLatin1String("params")).toObject();
    const auto fallback = [&] { return FeedbackTemplate(FeedbackFallbackTemplate{id}); };
    if (!id) return fallback();
    const QString &name = *id;
    if (name == QLatin1String("form")) return FeedbackFormTemplate{};
    if (name == QLatin1String("confirm")) {
        const std::optional<QString> author = textParam(p, "author_id");
        if (!author) return fallback();
        FeedbackConfirmTemplate c;
        const QString state = p.value(QLatin1String("state")).toString();
        // An unknown or missing state reads as open.
        c.state = state == QLatin1String("sent")        ? FeedbackConfirmState::sent
                  : state == QLatin1String("dismissed") ? FeedbackConfirmState::dismissed
                                                        : FeedbackConfirmState::open;
        c.authorId = *author;
        c.authorName = textParam(p, "author_name").value_or(QString());
        c.sourceMessageId = textParam(p, "source_message_id");
        c.submissionMessageId = textParam(p, "submission_message_id");
        return c;
    }
    if (name == QLatin1String("submission")) {
        const QString kind = p.value(QLatin1String("kind")).toString();
        const std::optional<QString> title = textParam(p, "title");
        // Only kind and title are required. An unknown severity or status further down does not
        // cost the card its template.
        if ((kind != QLatin1String("bug") && kind != QLatin1String("feature")) || !title) return fallback();
        FeedbackSubmissionTemplate s;
        s.kind = kind == QLatin1String("bug") ? FeedbackKind::bug : FeedbackKind::feature;
        s.title = *title;
        s.excerpt = textParam(p, "excerpt");
        s.reporterId = textParam(p, "reporter_id");
        s.reporterName = textParam(p, "reporter_name").value_or(QString());
        s.severity = severityFromWire(p.value(QLatin1String("severity")).toString());
        s.status = parsePublicStatus(p.value(QLatin1String("status")));
        s.fixedIn = textParam(p, "fixed_in");
        s.duplicateRef = textParam(p, "duplicate_ref");
        return s;
    }
    for (const auto &[line, lineName] : kLines) {
        if (name == QLatin1String(lineName)) return FeedbackLineTemplate{line};
    }
    if (name == QLatin1String("fixed")) {
        if (const auto release = textParam(p, "release", 80)) return FeedbackFixedTemplate{*release};
        return fallback();
    }
    if (name == QLatin1String("duplicate")) {
        const std::optional<QString> key = textParam(p, "key", 20);
        if (!key || hasWhiteSpace(*key)) return fallback();
        const QJsonValue earlier = p.value(QLatin1String("earlier_message_id"));
        std::optional<QString> earlierId;
        // Absent and null both mean there is no earlier message. A value that is present but
        // unusable, such as a number, makes the whole card fall back.
        if (!earlier.isUndefined() && !earlier.isNull()) {
            earlierId = idParam(p, "earlier_message_id");
            if (!earlierId) return fallback();
        }
        return FeedbackDuplicateTemplate{*key, earlierId};
    }
    if (name == QLatin1String("question")) {
        const std::optional<QString> asker = textParam(p, "name", 60);
        const std::optional<QString> text = textParam(p, "text", 2000);
        // textParam refuses only an empty text, so a text of nothing but spaces is caught here. An
        // accepted text is kept untrimmed.
        if (!asker || !text || text->trimmed().isEmpty()) return fallback();
        return FeedbackQuestionTemplate{*asker, *text};
    }
    if (name == QLatin1String("assistant_question")) {
        const std::optional<QString> text = textParam(p, "text", 500);
        if (!text || text->trimmed().isEmpty()) return fallback();
        return FeedbackAssistantQuestionTemplate{*text};
    }
    if (name == QLatin1String("ended")) {
        if (const auto org = textParam(p, "org")) return FeedbackEndedTemplate{*org};
        return fallback();
    }
    // An unknown id is kept in the fallback.
    return fallback();
}

}  // namespace vantery::feedback
