// The report model: cleaning, the field limits in code points, the wire form and reading it
// back, device facts, attachment limits, draft keys and the reading of feedback cards.
#include <gtest/gtest.h>

#include "vantery/features/feedback/tests/print_qstring.h"

#include <QtCore/QJsonDocument>

#include "vantery/core/models/cards/interactive_card.h"
#include "vantery/features/feedback/application/feedback_templates.h"
#include "vantery/features/feedback/domain/feedback_draft.h"


namespace vantery::feedback {
namespace {

using P = FeedbackFieldProblem;
// One code point outside the Basic Multilingual Plane, so it takes two UTF-16 units in a QString.
// That makes a count by QString::size() differ from a count by code points.
const QString kEmoji = QString::fromUcs4(U"\U0001F41E", 1);

// A draft that has all it needs for toPayload(), severity included. Tests copy it and change what
// they look at.
FeedbackDraft valid() {
    FeedbackDraft d = FeedbackDraft::fresh(QStringLiteral("r1"), FeedbackKind::bug, FeedbackSource::settings);
    return d.copyWith(QStringLiteral("Crash on start"), QStringLiteral("It crashes."), QString(), FeedbackSeverity::minor);
}

TEST(FeedbackDraftCheck, FieldLimitsInCodePoints) {
    // An empty optional means that the field has no problem, so each row also states which fields
    // must stay without one.
    struct Case {
        const char *name;
        QString title, description, steps;
        FeedbackKind kind;
        std::optional<P> titleProblem, descriptionProblem, stepsProblem;
    };
    const QString ok = QStringLiteral("abc");
    // The rows sit on both sides of the limits. 120 emoji are 240 UTF-16 units and still pass, so
    // the title's limit of 120 counts code points. A title of blanks and U+0001 is empty rather
    // than too short, because it is cleaned before it is measured. 2001 characters of steps are
    // too long for a bug but no problem for a feature, where steps don't count.
    const std::vector<Case> cases{
        {"blank title", QStringLiteral(" \t\u0001 "), ok, {}, FeedbackKind::bug, P::empty, {}, {}},
        {"two letters", QStringLiteral("ab"), ok, {}, FeedbackKind::bug, P::tooShort, {}, {}},
        {"120 emoji", kEmoji.repeated(120), ok, {}, FeedbackKind::bug, {}, {}, {}},
        {"121 letters", QStringLiteral("a").repeated(121), ok, {}, FeedbackKind::bug, P::tooLong, {}, {}},
        {"4000", ok, QStringLiteral("d").repeated(4000), {}, FeedbackKind::bug, {}, {}, {}},
        {"4001", ok, QStringLiteral("d").repeated(4001), {}, FeedbackKind::bug, {}, P::tooLong, {}},
        {"CR LF alone", ok, QStringLiteral("\r\n"), {}, FeedbackKind::bug, {}, P::empty, {}},
        {"long steps, bug", ok, ok, QStringLiteral("s").repeated(2001), FeedbackKind::bug, {}, {}, P::tooLong},
        {"long steps, feature", ok, ok, QStringLiteral("s").repeated(2001), FeedbackKind::feature, {}, {}, {}},
    };
    for (const Case &c : cases) {
        FeedbackDraft d = FeedbackDraft::fresh(QStringLiteral("x"), c.kind, FeedbackSource::form);
        // Severity is left out here, which is why each row expects it to be reported missing,
        // whatever the other fields hold.
        d = d.copyWith(c.title, c.description, c.steps);
        const FeedbackCheck check = d.check();
        EXPECT_EQ(check.titleProblem, c.titleProblem) << c.name;
        EXPECT_EQ(check.descriptionProblem, c.descriptionProblem) << c.name;
        EXPECT_EQ(check.stepsProblem, c.stepsProblem) << c.name;
        EXPECT_TRUE(check.severityMissing) << c.name;
    }
}

TEST(FeedbackDraftCheck, SeverityIsRequiredAndPayloadRefusesWithout) {
    // Title and description are fine, so the missing severity is the one thing that can make
    // toPayload() throw. It throws std::logic_error, so callers must run check() first.
    FeedbackDraft d = FeedbackDraft::fresh(QStringLiteral("x"), FeedbackKind::feature, FeedbackSource::form)
                          .copyWith(QStringLiteral("Dark mode"), QStringLiteral("Please."));
    EXPECT_FALSE(d.check().titleProblem);
    EXPECT_TRUE(d.check().severityMissing);
    EXPECT_THROW(d.toPayload(FeedbackDevice::of(FeedbackForm::desktop, "Debian", "1.0.0", "187"), "org"),
                 std::logic_error);
}

TEST(FeedbackCleaning, LinesTextsAndTitlesFromMessages) {
    // A line cleans to one row: tabs, newlines and U+0085 act as blanks, runs of them shrink to
    // one space, and the ends are trimmed.
    EXPECT_EQ(cleanFeedbackLine(QStringLiteral("  a \t\n b\u0085c  ")), QStringLiteral("a b c"));
    // A text keeps its line structure. CR LF and a lone CR both become a newline, the tab becomes
    // a space and the bell character vanishes. Blank lines and the indent before "three" stay;
    // just the two ends of the whole text are trimmed.
    EXPECT_EQ(cleanFeedbackText(QStringLiteral("\r\n one\r\ttwo\u0007\n\n three  \r\n")),
              QStringLiteral("one\n two\n\n three"));
    // Blank lines are passed over, so a message that starts with empty lines still gives a title.
    EXPECT_EQ(feedbackTitleFrom(QStringLiteral("\n   \n  First line \nsecond")), QStringLiteral("First line"));
    // 119 + 1 + 80 = 200 characters, with the space as the 120th. A title cut at the limit of 120
    // would end in that space, so 119 characters are expected.
    const QString long200 = QStringLiteral("w").repeated(119) + QStringLiteral(" ") + QStringLiteral("x").repeated(80);
    EXPECT_EQ(feedbackTitleFrom(long200), QStringLiteral("w").repeated(119));
}

TEST(FeedbackPayload, ElevenKeysInOrderAndReadBack) {
    // std::nullopt leaves a field as it was: the severity from valid() survives this copy, or
    // toPayload() below would throw.
    FeedbackDraft bug = valid().copyWith(std::nullopt, std::nullopt, QStringLiteral(" 1. open\r\n2. crash "),
                                          std::nullopt, QStringList{QStringLiteral("f1"), QStringLiteral("f2")});
    const FeedbackDevice device = FeedbackDevice::of(FeedbackForm::desktop, QStringLiteral("Debian 12"), "1.0.0", "187");
    const JsonMap payload = bug.toPayload(device, QStringLiteral("org-1"));
    std::vector<std::string> keys;
    for (auto it = payload.begin(); it != payload.end(); ++it) keys.push_back(it.key());
    // The order matters as well as the names. It isn't alphabetical, so the comparison also relies
    // on JsonMap keeping keys in the order of insertion.
    EXPECT_EQ(keys, (std::vector<std::string>{"p_id", "p_org", "p_kind", "p_title", "p_description", "p_severity",
                                              "p_device", "p_steps", "p_files", "p_source", "p_source_message_id"}));
    EXPECT_EQ(payload["p_steps"], "1. open\n2. crash");
    // Compared as dumped text, so the order of the device's keys is checked too.
    EXPECT_EQ(payload["p_device"].dump(),
              R"({"app":"1.0.0","build":"187","platform":"linux","os":"Debian 12","form":"desktop"})");
    EXPECT_TRUE(payload["p_source_message_id"].is_null());

    // A feature with steps typed in. They must not reach the payload, and a draft without files
    // sends null rather than an empty list.
    FeedbackDraft feature = FeedbackDraft::fresh("f", FeedbackKind::feature, FeedbackSource::form)
                                .copyWith("Dark mode", "Please.", "ignored steps", FeedbackSeverity::blocker);
    const JsonMap featurePayload = feature.toPayload(device, "org-1");
    EXPECT_TRUE(featurePayload["p_steps"].is_null());
    EXPECT_TRUE(featurePayload["p_files"].is_null());

    // The payload holds the cleaned steps, so the draft read back differs from the one typed: the
    // outer blanks and the CR are gone.
    const std::optional<FeedbackDraft> back = FeedbackDraft::fromPayload(payload);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->steps, QStringLiteral("1. open\n2. crash"));
    EXPECT_EQ(back->fileIds, (QStringList{"f1", "f2"}));
    EXPECT_EQ(back->source, FeedbackSource::settings);
    // Cleaning twice changes nothing, so a report that is read back and sent again keeps the same
    // text.
    EXPECT_EQ(back->cleanSteps(), back->steps);
}

TEST(FeedbackPayload, ReadingOddPayloads) {
    // An unknown kind, or an id that isn't a string, makes the whole payload unreadable and gives
    // no draft.
    EXPECT_FALSE(FeedbackDraft::fromPayload(JsonMap::parse(R"({"p_id":"a","p_kind":"question"})")));
    EXPECT_FALSE(FeedbackDraft::fromPayload(JsonMap::parse(R"({"p_id":3,"p_kind":"bug"})")));
    // Oddities in the other fields don't cost the report: an unknown source reads as form, the
    // number among the file ids is dropped while "x" and "y" stay, and an unknown severity reads
    // as not chosen.
    const auto menu = FeedbackDraft::fromPayload(
        JsonMap::parse(R"({"p_id":"a","p_kind":"bug","p_source":"menu","p_files":[1,"x","y"],"p_severity":"huge"})"));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->source, FeedbackSource::form);
    EXPECT_EQ(menu->fileIds, (QStringList{"x", "y"}));
    EXPECT_FALSE(menu->severity);
}

TEST(FeedbackDevice, CleanValues) {
    // Zero-width spaces count as blank, so a value made of nothing else falls back to the second
    // argument.
    EXPECT_EQ(cleanDeviceValue(QStringLiteral(" \u200B \u200B "), QStringLiteral("dev")), QStringLiteral("dev"));
    // U+202E, the right-to-left override, would turn round the text shown after it; a space takes
    // its place.
    EXPECT_EQ(cleanDeviceValue(QStringLiteral("a\u202Eb"), "x"), QStringLiteral("a b"));
    EXPECT_EQ(cleanDeviceValue(QStringLiteral("\"quoted\""), "x"), QStringLiteral("quoted"));
    // The cut never splits a pair.
    const QString cut = cleanDeviceValue(QStringLiteral("a").repeated(79) + kEmoji + QStringLiteral("bb"), "x");
    // 79 letters and the emoji are 80 code points but 81 UTF-16 units. The emoji is kept whole and
    // the two letters after it are cut.
    EXPECT_EQ(cut, QStringLiteral("a").repeated(79) + kEmoji);
}

TEST(FeedbackAttachments, Limits) {
    const qint64 mib = 1024 * 1024;
    using A = FeedbackAttachmentProblem;
    // `have` lists the sizes in bytes of the files already attached; `type` and `size` belong to
    // the one being added.
    struct Case {
        const char *name;
        QList<qint64> have;
        QString type;
        qint64 size;
        std::optional<A> problem;
    };
    // Both limits include their own value. 26,214,400 bytes is exactly 25 MiB and passes, one byte
    // more doesn't. 20 + 20 + 10 = 50 MiB passes in total, while 51 doesn't. The sixth file is
    // refused by count although all are tiny. Video is refused by type at a single byte, and the
    // type is compared without regard to case or outer blanks.
    const std::vector<Case> cases{
        {"25 MiB", {}, "image/png", 26'214'400, {}},
        {"one byte over", {}, "image/png", 26'214'401, A::tooLarge},
        {"20+20+11", {20 * mib, 20 * mib}, "image/png", 11 * mib, A::totalTooLarge},
        {"20+20+10", {20 * mib, 20 * mib}, "image/png", 10 * mib, {}},
        {"a sixth", {1, 1, 1, 1, 1}, "text/plain", 1, A::tooMany},
        {"spaced video", {}, " Video/MP4", 1, A::video},
    };
    for (const Case &c : cases) EXPECT_EQ(feedbackAttachmentProblem(c.have, c.type, c.size), c.problem) << c.name;
}

TEST(FeedbackDrafts, KeysPerSourceKindAndMessage) {
    // The colon after the kind stays when there is no message, so the key has three parts in both
    // cases. These strings are also the names of drafts in the device's store, so changing the
    // format would lose the drafts already kept.
    EXPECT_EQ(feedbackDraftKey(FeedbackSource::form, FeedbackKind::bug, std::nullopt), QStringLiteral("form:bug:"));
    EXPECT_EQ(feedbackDraftKey(FeedbackSource::mention, FeedbackKind::feature, QStringLiteral("m1")),
              QStringLiteral("mention:feature:m1"));
}

// `fromApp` tells whether an app posted the card; it is true unless a test says otherwise.
InteractiveCard card(const char *json, bool fromApp = true) {
    return InteractiveCard::build(QJsonDocument::fromJson(json).object(), fromApp);
}

TEST(FeedbackTemplates, ReadingCards) {
    // The same JSON posted by anyone but an app gives no feedback template at all, so a user can't
    // imitate a feedback card.
    EXPECT_FALSE(feedbackTemplateOf(card(R"({"v":2,"source":"feedback","template":{"id":"form"}})", false)));
    // A template that isn't an object still belongs to feedback, so it reads as the fallback, here
    // without an id.
    EXPECT_EQ(feedbackTemplateOf(card(R"({"v":2,"source":"feedback","template":"form"})")),
              FeedbackTemplate(FeedbackFallbackTemplate{}));
    struct Case {
        const char *json;
        FeedbackTemplate expected;
    };
    // For a duplicate, a key with a space, a key of 21 letters or an empty earlier message id
    // makes the whole card a fallback that keeps the template's id. Leaving the earlier message id
    // out is fine. A confirm card is more lenient: the unknown state "x" reads as open and a
    // missing name as an empty string.
    const std::vector<Case> cases{
        {R"({"v":2,"source":"feedback","template":{"id":"duplicate","params":{"key":"MOB 6"}}})",
         FeedbackFallbackTemplate{QStringLiteral("duplicate")}},
        {R"({"v":2,"source":"feedback","template":{"id":"duplicate","params":{"key":"ABCDEFGHIJKLMNOPQRSTU"}}})",
         FeedbackFallbackTemplate{QStringLiteral("duplicate")}},
        {R"({"v":2,"source":"feedback","template":{"id":"duplicate","params":{"key":"MOB-6","earlier_message_id":""}}})",
         FeedbackFallbackTemplate{QStringLiteral("duplicate")}},
        {R"({"v":2,"source":"feedback","template":{"id":"duplicate","params":{"key":"MOB-6"}}})",
         FeedbackDuplicateTemplate{QStringLiteral("MOB-6"), std::nullopt}},
        {R"({"v":2,"source":"feedback","template":{"id":"in_progress"}})", FeedbackLineTemplate{FeedbackLine::inProgress}},
        {R"({"v":2,"source":"feedback","template":{"id":"confirm","params":{"author_id":"u","state":"x"}}})",
         FeedbackConfirmTemplate{FeedbackConfirmState::open, "u", "", std::nullopt, std::nullopt}},
    };
    for (const Case &c : cases) EXPECT_EQ(feedbackTemplateOf(card(c.json)), c.expected) << c.json;
    // An unknown status reads as sent, so a card with a newer status still shows.
    EXPECT_EQ(parsePublicStatus(QJsonValue(QStringLiteral("reopened"))), FeedbackPublicStatus::sent);
    EXPECT_EQ(parsePublicStatus(QJsonValue(QStringLiteral("wont_do"))), FeedbackPublicStatus::wontDo);
}

}  // namespace
}  // namespace vantery::feedback
