/*
 * Cleans the text a person enters for a report, checks it, and converts drafts to and from the
 * payload that is sent. Cleaning works on UTF-32 and lengths are counted in code points, so a
 * character outside the basic plane counts once. check() measures the cleaned fields, and
 * toPayload writes those same cleaned fields and refuses a draft that fails the check. fromPayload
 * goes the other way and is lenient, needing just an id and a known kind. The remaining functions
 * judge attachments, build draft keys and read an organisation's status.
 */
#include "vantery/features/feedback/domain/feedback_draft.h"

#include <stdexcept>

namespace vantery::feedback {

namespace {

// Covers the C0 controls, DEL and the C1 controls, so tab, line feed and carriage return are
// included.
bool isLineBreakOrControl(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool isWhite(char32_t c) {
    // Unicode White_Space.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Besides controls, this lists invisible characters and those that change text direction. They
// need their own list because isWhite doesn't know them: U+200B, for one, is not Unicode white
// space.
bool isUnsafeDeviceChar(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || c == 0x2060 || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

QString fromUcs4(const std::u32string &s) { return QString::fromUcs4(s.data(), qsizetype(s.size())); }

// Gives one element per code point, so the loops below never see half of a surrogate pair.
std::u32string ucs4(const QString &text) {
    const QList<uint> points = text.toUcs4();
    return std::u32string(points.begin(), points.end());
}

// Keeps the half-open range from b to e. If everything is white, b meets e and the result is
// empty.
std::u32string trimWhite(const std::u32string &s) {
    size_t b = 0, e = s.size();
    while (b < e && isWhite(s[b])) ++b;
    while (e > b && isWhite(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// A missing key, a null and any other non-string value all count as absent; toPayload does write
// nulls.
std::optional<QString> textAt(const JsonMap &map, const char *key) {
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

QString wireOf(FeedbackKind kind) { return kind == FeedbackKind::bug ? QStringLiteral("bug") : QStringLiteral("feature"); }

// Minor leaves the switch for the last return, so that every path returns a value. A new severity
// without its own case would also be written as "minor".
QString wireOf(FeedbackSeverity severity) {
    switch (severity) {
        case FeedbackSeverity::blocker: return QStringLiteral("blocker");
        case FeedbackSeverity::annoying: return QStringLiteral("annoying");
        case FeedbackSeverity::minor: break;
    }
    return QStringLiteral("minor");
}

// Built like the severity version, with "settings" as the name after the switch.
QString wireOf(FeedbackSource source) {
    switch (source) {
        case FeedbackSource::form: return QStringLiteral("form");
        case FeedbackSource::mention: return QStringLiteral("mention");
        case FeedbackSource::settings: break;
    }
    return QStringLiteral("settings");
}

QString wireOf(FeedbackForm form) { return form == FeedbackForm::phone ? QStringLiteral("phone") : QStringLiteral("desktop"); }

// Matches exactly, including case; any other text gives no severity.
std::optional<FeedbackSeverity> severityFromWire(const QString &text) {
    if (text == QLatin1String("blocker")) return FeedbackSeverity::blocker;
    if (text == QLatin1String("annoying")) return FeedbackSeverity::annoying;
    if (text == QLatin1String("minor")) return FeedbackSeverity::minor;
    return std::nullopt;
}

// A valid surrogate pair counts as one and a lone surrogate also as one. An "a" followed by an
// emoji outside the basic plane is three UTF-16 units but gives 2.
int codePoints(const QString &text) {
    int n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
        ++n;
    }
    return n;
}

// Cuts by code points without splitting a pair. For "a", an emoji of two units and "b" with n = 2,
// i moves to 1 and then to 3, so the first three units are kept. A text shorter than n comes back
// whole, and n of zero or less gives an empty text.
QString firstCodePoints(const QString &text, int n) {
    qsizetype i = 0;
    for (int taken = 0; i < text.size() && taken < n; ++taken) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
        ++i;
    }
    return text.left(i);
}

// Makes a single line: each run of white space and control characters becomes one space, and the
// ends are trimmed. "a", CR, LF, tab, "b" gives "a b".
QString cleanFeedbackLine(const QString &text) {
    std::u32string out;
    bool inRun = false;
    for (char32_t c : ucs4(text)) {
        if (isWhite(c) || isLineBreakOrControl(c)) {
            if (!inRun) out.push_back(U' ');
            inRun = true;
        } else {
            out.push_back(c);
            inRun = false;
        }
    }
    return fromUcs4(trimWhite(out));
}

QString cleanFeedbackText(const QString &text) {
    QString t = text;
    // Pairs must be replaced before lone carriage returns, otherwise each CR LF would turn into
    // two line feeds.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    t.replace(QLatin1Char('\t'), QLatin1Char(' '));
    std::u32string out;
    for (char32_t c : ucs4(t)) {
        // The gap between 0x08 and 0x0B spares the line feed, so line breaks survive here, unlike
        // in cleanFeedbackLine.
        const bool control = c <= 0x08 || (c >= 0x0B && c <= 0x1F) || (c >= 0x7F && c <= 0x9F);
        if (!control) out.push_back(c);
    }
    return fromUcs4(trimWhite(out));
}

// Takes the first line that isn't blank. Only line feeds split the text; a lone carriage return
// stays within its line and becomes a space in the cleaning. A blank text gives an empty title.
QString feedbackTitleFrom(const QString &text) {
    QString line;
    for (const QString &part : text.split(QLatin1Char('\n'))) {
        if (!fromUcs4(trimWhite(ucs4(part))).isEmpty()) {
            line = part;
            break;
        }
    }
    const QString clean = cleanFeedbackLine(line);
    if (codePoints(clean) <= kTitleMax) return clean;
    // The cut can fall right after a space, so the shortened title is trimmed again.
    return fromUcs4(trimWhite(ucs4(firstCodePoints(clean, kTitleMax))));
}

QString cleanDeviceValue(const QString &value, const QString &fallback) {
    std::u32string spaced;
    for (char32_t c : ucs4(value)) {
        // Quotation marks vanish without leaving a space.
        if (c == U'"') continue;
        // Replacing comes before folding, so that a space made here joins its neighbours: "a",
        // U+200B, space, "b" ends as "a b".
        spaced.push_back(isUnsafeDeviceChar(c) ? U' ' : c);
    }
    std::u32string folded;
    bool inRun = false;
    for (char32_t c : spaced) {
        if (isWhite(c)) {
            if (!inRun) folded.push_back(U' ');
            inRun = true;
        } else {
            folded.push_back(c);
            inRun = false;
        }
    }
    const QString clean = fromUcs4(trimWhite(folded));
    // Also reached when the value held nothing but quotes, white space or unsafe characters. The
    // fallback is returned as given, without cleaning.
    if (clean.isEmpty()) return fallback;
    if (codePoints(clean) <= 80) return clean;
    return fromUcs4(trimWhite(ucs4(firstCodePoints(clean, 80))));
}

FeedbackDevice FeedbackDevice::of(FeedbackForm form, const QString &os, const QString &version, const QString &build) {
    return {cleanDeviceValue(version, QStringLiteral("dev")), cleanDeviceValue(build, QStringLiteral("0")),
            cleanDeviceValue(os, QString::fromLatin1(kFeedbackPlatform)), form};
}

JsonMap FeedbackDevice::toJson() const {
    JsonMap map = JsonMap::object();
    map["app"] = app.toStdString();
    map["build"] = build.toStdString();
    // The platform comes from the constant, not from the device's fields.
    map["platform"] = kFeedbackPlatform;
    map["os"] = os.toStdString();
    map["form"] = wireOf(form).toStdString();
    return map;
}

FeedbackDraft FeedbackDraft::fresh(QString id, FeedbackKind kind, FeedbackSource source,
                                   std::optional<QString> sourceMessageId) {
    FeedbackDraft d;
    d.id = std::move(id);
    d.kind = kind;
    d.source = source;
    d.sourceMessageId = std::move(sourceMessageId);
    return d;
}

// An absent argument keeps the old value. An empty string or list therefore clears its field, but
// a severity once set can only be replaced, not removed. The id, kind and source always carry
// over.
FeedbackDraft FeedbackDraft::copyWith(std::optional<QString> title_, std::optional<QString> description_,
                                      std::optional<QString> steps_, std::optional<FeedbackSeverity> severity_,
                                      std::optional<QStringList> fileIds_) const {
    FeedbackDraft d = *this;
    if (title_) d.title = *title_;
    if (description_) d.description = *description_;
    if (steps_) d.steps = *steps_;
    if (severity_) d.severity = severity_;
    if (fileIds_) d.fileIds = *fileIds_;
    return d;
}

FeedbackCheck FeedbackDraft::check() const {
    FeedbackCheck c;
    // Counted after cleaning, so the limits apply to what would be sent. Zero is reported as empty
    // rather than too short, and exactly kTitleMin or kTitleMax passes.
    const int title_ = codePoints(cleanTitle());
    if (title_ == 0) c.titleProblem = FeedbackFieldProblem::empty;
    else if (title_ < kTitleMin) c.titleProblem = FeedbackFieldProblem::tooShort;
    else if (title_ > kTitleMax) c.titleProblem = FeedbackFieldProblem::tooLong;
    const int description_ = codePoints(cleanDescription());
    if (description_ == 0) c.descriptionProblem = FeedbackFieldProblem::empty;
    else if (description_ > kDescriptionMax) c.descriptionProblem = FeedbackFieldProblem::tooLong;
    // Steps are optional, so only their length can be a problem.
    if (codePoints(cleanSteps()) > kStepsMax) c.stepsProblem = FeedbackFieldProblem::tooLong;
    c.severityMissing = !severity.has_value();
    return c;
}

JsonMap FeedbackDraft::toPayload(const FeedbackDevice &device, const QString &orgId) const {
    // Callers must check first; an invalid draft here is a programming error. The dereference of
    // severity below relies on canSend() refusing a draft without one.
    if (!check().canSend()) throw std::logic_error("the draft is not valid");
    JsonMap map = JsonMap::object();
    map["p_id"] = id.toStdString();
    map["p_org"] = orgId.toStdString();
    map["p_kind"] = wireOf(kind).toStdString();
    map["p_title"] = cleanTitle().toStdString();
    map["p_description"] = cleanDescription().toStdString();
    map["p_severity"] = wireOf(*severity).toStdString();
    map["p_device"] = device.toJson();
    const QString steps_ = cleanSteps();
    // Empty optional values are written as null, so the key is present in every payload.
    if (steps_.isEmpty()) map["p_steps"] = nullptr;
    else map["p_steps"] = steps_.toStdString();
    if (fileIds.isEmpty()) {
        map["p_files"] = nullptr;
    } else {
        JsonMap files = JsonMap::array();
        for (const QString &f : fileIds) files.push_back(f.toStdString());
        map["p_files"] = files;
    }
    map["p_source"] = wireOf(source).toStdString();
    if (sourceMessageId) map["p_source_message_id"] = sourceMessageId->toStdString();
    else map["p_source_message_id"] = nullptr;
    return map;
}

// Doesn't run check(), so the draft it returns may still be incomplete. Missing texts become
// empty, and an unknown severity is left unset.
std::optional<FeedbackDraft> FeedbackDraft::fromPayload(const JsonMap &map) {
    if (!map.is_object()) return std::nullopt;
    const std::optional<QString> id_ = textAt(map, "p_id");
    const std::optional<QString> kind_ = textAt(map, "p_kind");
    if (!id_ || !kind_ || (*kind_ != QLatin1String("bug") && *kind_ != QLatin1String("feature"))) return std::nullopt;
    FeedbackDraft d;
    d.id = *id_;
    d.kind = *kind_ == QLatin1String("bug") ? FeedbackKind::bug : FeedbackKind::feature;
    d.title = textAt(map, "p_title").value_or(QString());
    d.description = textAt(map, "p_description").value_or(QString());
    d.steps = textAt(map, "p_steps").value_or(QString());
    d.severity = severityFromWire(textAt(map, "p_severity").value_or(QString()));
    if (const auto files = map.find("p_files"); files != map.end() && files->is_array()) {
        for (const auto &f : *files) {
            // Entries that are not strings are skipped and the rest are kept.
            if (f.is_string()) d.fileIds.append(QString::fromStdString(f.get<std::string>()));
        }
    }
    const QString source_ = textAt(map, "p_source").value_or(QString());
    // An unknown or missing source reads as form.
    d.source = source_ == QLatin1String("mention")    ? FeedbackSource::mention
               : source_ == QLatin1String("settings") ? FeedbackSource::settings
                                                      : FeedbackSource::form;
    d.sourceMessageId = textAt(map, "p_source_message_id");
    return d;
}

// Judges one new file of the given size against the sizes already attached. The first rule broken
// is the one reported, so a video is named as such even when the list is full.
std::optional<FeedbackAttachmentProblem> feedbackAttachmentProblem(const QList<qint64> &sizes,
                                                                   const QString &contentType, qint64 size) {
    if (contentType.trimmed().toLower().startsWith(QLatin1String("video/"))) return FeedbackAttachmentProblem::video;
    // The new file is not in sizes yet, so a list already at the maximum has no room. The byte
    // limits below still admit a value exactly at the limit.
    if (sizes.size() >= kMaxAttachments) return FeedbackAttachmentProblem::tooMany;
    if (size > kMaxAttachmentBytes) return FeedbackAttachmentProblem::tooLarge;
    // Starts from the new file: sizes 3 and 4 with a new 5 make a total of 12.
    qint64 total = size;
    for (qint64 s : sizes) total += s;
    if (total > kMaxTotalAttachmentBytes) return FeedbackAttachmentProblem::totalTooLarge;
    return std::nullopt;
}

// Gives "mention:bug:42" for a bug raised from message 42, and "form:feature:" without a message.
// Each combination thus has its own draft key.
QString feedbackDraftKey(FeedbackSource source, FeedbackKind kind, const std::optional<QString> &sourceMessageId) {
    return wireOf(source) + QLatin1Char(':') + wireOf(kind) + QLatin1Char(':') + sourceMessageId.value_or(QString());
}

FeedbackOrgStatus feedbackOrgStatusOf(const QString &text) {
    if (text == QLatin1String("active")) return FeedbackOrgStatus::active;
    if (text == QLatin1String("off_by_org")) return FeedbackOrgStatus::offByOrg;
    // An unknown status counts as switched off by the platform, never as active.
    return FeedbackOrgStatus::offByPlatform;
}

}  // namespace vantery::feedback
