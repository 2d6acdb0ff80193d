// What other people and apps write is drawn as typed: never as Qt's HTML or markdown (no
// picture from the viewer's disk, no bold, no style), with a direction override kept inside its
// own run. Each place that shows such a text is fed the same hostile name.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtGui/QAccessible>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextFragment>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QToolTip>
#include <functional>

#include "tests/support/task_helpers.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/links/external_links.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/models/cards/card_test_json.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/plain_labels.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/cards/domain/card_view_state.h"
#include "vantery/features/cards/presentation/card_blocks.h"
#include "vantery/features/cards/presentation/card_results.h"
#include "vantery/features/cards/presentation/interactive_card_view.h"
#include "vantery/features/messages/presentation/body/body_text_view.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

// An image of a local file, bold, a right-to-left override and a zero-width space.
const QString kTag = QStringLiteral(R"(<img src="file:///etc/hosts"><b>x</b>)");
// U+202E makes what follows run right to left, so an override in effect shows "gnp.exe" as
// "exe.png". The checks look for the tag and for "gnp.exe" separately, so a place may put
// characters such as isolates between them.
const QString kHostile = kTag + QStringLiteral("\u202Egnp.exe\u200B");

// What a widget ends up showing, whichever kind of widget it is. A default one has no text, so it
// fails the text checks of expectAsTyped.
struct Drawn {
    QString text;             // what a reader sees, in order
    bool image = false;       // a picture was placed
    bool styled = false;      // bold or a font size came from the text
    bool overridden = false;  // a bidi override is in effect in what is drawn
};

// For example U+2068 U+202E "gnp" U+2069 gives false, as the override sits inside an isolate,
// while U+202E "gnp" alone gives true.
bool overrides(const QString &s) {
    // An override or embedding with no isolate around it reorders the text after it.
    int isolates = 0;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (u == 0x2066 || u == 0x2067 || u == 0x2068) ++isolates;
        // A closing mark with nothing open is ignored; counting below zero would make a later,
        // properly isolated override look bare.
        if (u == 0x2069 && isolates > 0) --isolates;
        if ((u == 0x202D || u == 0x202E || u == 0x202A || u == 0x202B) && isolates == 0) return true;
    }
    return false;
}

// Reads the document after Qt has interpreted it: a tag that was taken as HTML is gone from the
// plain text and shows up as a picture or a character format instead.
Drawn fromDocument(const QTextDocument &doc) {
    Drawn d;
    d.text = doc.toPlainText();
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.charFormat().isImageFormat()) d.image = true;
            // Inline code and mentions are the app's own looks; only the text's own tags count.
            if (f.text().contains(QLatin1Char('x')) && f.charFormat().fontWeight() >= QFont::Bold) d.styled = true;
        }
    }
    d.overridden = overrides(d.text);
    return d;
}

// Handles the two kinds of widget that show such texts, and gives an empty result for any other.
Drawn drawnBy(QWidget *w) {
    if (auto *view = qobject_cast<BodyTextView *>(w)) {
        Drawn d;
        d.text = view->shownText();
        // The text comes from the view as a whole, the flags from its sections: one section with a
        // picture, bold or a bare override marks the whole view. Sections without a document have
        // nothing to inspect.
        for (const auto &section : view->layoutForTests().sections()) {
            if (!section.doc) continue;
            const Drawn inner = fromDocument(*section.doc.get());
            d.image |= inner.image;
            d.styled |= inner.styled;
            d.overridden |= inner.overridden;
        }
        return d;
    }
    auto *label = qobject_cast<QLabel *>(w);
    if (!label) return {};
    // An automatic format is resolved with the same guess QLabel makes, so a label left at its
    // default is judged by what it would really draw.
    const Qt::TextFormat format = label->textFormat() == Qt::AutoText
                                      ? (Qt::mightBeRichText(label->text()) ? Qt::RichText : Qt::PlainText)
                                      : label->textFormat();
    // A plain label draws its string literally, so pictures and bold are ruled out and just the
    // override remains to be looked for.
    if (format == Qt::PlainText) return {label->text(), false, false, overrides(label->text())};
    QTextDocument doc;
    if (format == Qt::MarkdownText)
        doc.setMarkdown(label->text());
    else
        doc.setHtml(label->text());
    return fromDocument(doc);
}

// Stands in for the real card interaction, so a whole card can be built without a server: sending
// ends at once and does nothing.
class NoAnswers final : public CardInteraction {
public:
    QCoro::Task<void> respond(QJsonObject, QString, std::optional<int>) override { co_return; }
    std::unique_ptr<MyCardAnswerWatch> watchMyAnswer(const QString &) override {
        auto w = std::make_unique<MyCardAnswerWatch>();
        // Published before the watch is handed over, so whoever asks already finds the state "no
        // answer" and doesn't have to wait for one.
        w->publish(std::nullopt);
        return w;
    }
};

// Gives each test its own shown, themed host window with English texts. Widgets made in the tests
// take the host as parent and are freed with it.
class HostileText : public ::testing::Test {
protected:
    HostileText() {
        keepLabelsPlain();  // as the app does before its first window
        L10nScope::installForApplication(&host, ResolvedLocale{});
        AppTheme::applyTo(&host, AppTheme::light());
        host.resize(420, 800);
        host.show();
    }
    // Shows the widget and lets events run before reading it, because the rule for plain labels
    // takes effect once a label is shown. The text has to contain the tag letter for letter, which
    // fails as soon as it was read as HTML.
    void expectAsTyped(QWidget *w, const char *place, bool isolates = true) {
        // A place whose label wasn't found arrives here as null and fails under its name. The
        // assertion leaves this helper only, so the caller goes on with its next place.
        ASSERT_TRUE(w) << place;
        w->show();
        test::drainEvents();
        const Drawn d = drawnBy(w);
        EXPECT_TRUE(d.text.contains(kTag)) << place << ": " << d.text.toStdString();
        EXPECT_TRUE(d.text.contains(QStringLiteral("gnp.exe"))) << place;
        EXPECT_FALSE(d.image) << place;
        EXPECT_FALSE(d.styled) << place;
        // Places that pass a text on unchanged are excused from the override check, but not from
        // the checks for pictures and bold.
        if (isolates) {
            EXPECT_FALSE(d.overridden) << place;
        }
    }
    QWidget host;
};

TEST_F(HostileText, EveryCardPlaceDrawsTheTextAsTyped) {
    const AppFormats formats = AppFormats::of(&host);
    // One place that shows a foreign text. The widget is made when the loop reaches it, so a place
    // that fails doesn't keep the others from being tried.
    struct Place {
        const char *name;
        std::function<QWidget *()> make;
        bool isolates = true;  // the place keeps a direction override to the text's own run
    };
    const std::vector<Place> places{
        {"text element", [&] { return cardBodyElementView(CardTextElement{kHostile}, false, false, &host); }},
        {"context element", [&] { return cardBodyElementView(CardContextElement{kHostile}, false, false, &host); }},
        {"plain text element", [&] { return cardBodyElementView(CardTextElement{kHostile}, true, false, &host); }},
        {"header title",
         [&] {
             // The subtitle is hostile too, but the title label is the one looked at here.
             return cardHeaderView(CardHeader{kHostile, kHostile}, std::nullopt, &host)
                 ->findChild<QLabel *>(QStringLiteral("card-title"));
         }},
        {"fact value",
         [&]() -> QWidget * {
             QWidget *facts = cardBodyElementView(CardFactsElement{{CardFact{QStringLiteral("Who"), kHostile}}}, false,
                                                  false, &host);
             // The value's label is found by its text, as the view also holds a label for "Who".
             // Without a match the null makes the place fail.
             for (QLabel *l : facts->findChildren<QLabel *>())
                 if (l->text().contains(QStringLiteral("gnp"))) return l;
             return nullptr;
         }},
        {"result chip",
         [&] {
             // The label's object name ends in the tally's id, here "a"; the hostile text is the
             // tally's label.
             return cardResultChips({CardTally{QStringLiteral("a"), kHostile, 3, 50, true}}, std::nullopt, formats,
                                    &host)
                 ->findChild<QLabel *>(QStringLiteral("card-result-a"));
         }},
        {"result names",
         [&] {
             // Here the label is harmless and the hostile text is one of the names, listed under
             // the same id "a" as the tally.
             return cardResultChips({CardTally{QStringLiteral("a"), QStringLiteral("Yes"), 1, 100, false}},
                                    QHash<QString, QStringList>{{QStringLiteral("a"), {kHostile}}}, formats, &host)
                 ->findChild<QLabel *>(QStringLiteral("card-result-names-a"));
         }},
        {"body text view", [&] { return new BodyTextView(kHostile, false, {}, &host); }},
        // The rule the app installs makes it plain; isolating is its maker's part.
        {"label left at its default", [&] { return new QLabel(kHostile, &host); }, false},
    };
    for (const Place &p : places) expectAsTyped(p.make(), p.name, p.isolates);
}

// The chat's own markdown still works in a card: emphasis and links, but a markdown picture
// is a link, never an image, and inline HTML and style sheets are text.
TEST_F(HostileText, CardMarkdownIsTheChatsDialect) {
    // The cast gives null if the element is no longer shown by a BodyTextView, and the next
    // assertion stops the test there.
    auto *view = qobject_cast<BodyTextView *>(cardBodyElementView(
        CardTextElement{
            QStringLiteral("**Ship** it ![x](file:///tmp/a.png) <span style=\"font-size:60px;color:red\">big</span> "
                           "<style>p{}</style>\n# not a heading")},
        false, false, &host));
    ASSERT_TRUE(view);
    view->resize(400, view->heightForWidth(400));
    view->show();
    test::drainEvents();
    const QString shown = view->shownText();
    EXPECT_TRUE(shown.contains(QStringLiteral("<span style=\"font-size:60px;color:red\">big</span>")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("<style>p{}</style>")));
    EXPECT_TRUE(shown.contains(QStringLiteral("# not a heading")));
    // The asterisks must be gone: together with the bold check below this shows that the emphasis
    // was read and not just left out.
    EXPECT_FALSE(shown.contains(QStringLiteral("**")));
    bool image = false, bold = false, sized = false;
    for (const auto &section : view->layoutForTests().sections()) {
        if (!section.doc) continue;
        for (QTextBlock b = section.doc->begin(); b.isValid(); b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                image |= f.isImageFormat();
                // Each format is tied to the word it belongs to, so bold elsewhere can't stand in
                // for "Ship", and a size elsewhere isn't blamed on "big".
                if (it.fragment().text().contains(QStringLiteral("Ship"))) bold |= f.fontWeight() >= QFont::Bold;
                if (it.fragment().text().contains(QStringLiteral("big")))
                    sized |= f.hasProperty(QTextFormat::FontPixelSize);
            }
        }
    }
    EXPECT_FALSE(image);
    EXPECT_TRUE(bold);  // the dialect's own emphasis
    EXPECT_FALSE(sized);
}

// What a click in a card's text does, a reader does too: its link opens, its spoiler shows (and is
// then no longer offered).
TEST_F(HostileText, AReaderPressesACardTextsLinksAndSpoilers) {
    // Records the addresses and reports success, so the test opens no browser.
    struct Opened final : ExternalLinkOpener {
        bool open(const QUrl &url) override {
            urls << url;
            return true;
        }
        QList<QUrl> urls;
    };
    auto opened = std::make_shared<Opened>();
    // The opener is shared by the whole process, so the previous one is kept and put back at the
    // end.
    const std::shared_ptr<ExternalLinkOpener> previous = externalLinkOpener();
    setExternalLinkOpener(opened);
    auto *view = new BodyTextView(QStringLiteral("Read https://example.test/plan then ||the answer||"), false, {}, &host);
    view->resize(400, view->heightForWidth(400));
    view->show();
    test::drainEvents();
    QAccessibleInterface *text = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(text, nullptr);
    // Lists the accessible children as role and name, read afresh on each call because pressing
    // one can change them.
    const auto parts = [&] {
        QStringList out;
        for (int i = 0; i < text->childCount(); ++i) {
            QAccessibleInterface *c = text->child(i);
            out << QStringLiteral("%1 %2").arg(c->role()).arg(c->text(QAccessible::Name));
        }
        return out;
    };
    // Only the link and the spoiler are children, in the order of the text. The spoiler is named
    // "Spoiler" and not by its hidden words, which would give them away.
    EXPECT_EQ(parts(), (QStringList{QStringLiteral("%1 https://example.test/plan").arg(QAccessible::Link),
                                    QStringLiteral("%1 Spoiler").arg(QAccessible::Button)}));
    // Presses through the accessibility interface, the way a screen reader does, without any mouse
    // event.
    const auto press = [&](int i) {
        QAccessibleInterface *c = text->child(i);
        ASSERT_NE(c, nullptr);
        ASSERT_NE(c->actionInterface(), nullptr);
        c->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    };
    press(0);
    // Waits instead of checking at once, since the link may be opened from a later event.
    EXPECT_TRUE(test::processUntil([&] { return !opened->urls.isEmpty(); }));
    EXPECT_EQ(opened->urls.value(0), QUrl(QStringLiteral("https://example.test/plan")));
    // Opening the link removed nothing, so the spoiler is still child 1. Once shown it drops out,
    // and the link is the one child left.
    press(1);
    EXPECT_TRUE(test::processUntil([&] { return text->childCount() == 1; })) << parts().join(", ").toStdString();
    setExternalLinkOpener(previous);
}

// A mention in a card's text is the member's own name, whatever the card's author wrote as the
// link's text, and it is no link; a mention of nobody known stays the author's text.
TEST_F(HostileText, ACardsMentionIsTheMembersOwnName) {
    MessageListContext context;
    context.viewerId = QStringLiteral("u1");
    MemberProfile bo;
    bo.userId = QStringLiteral("22222222-2222-4222-8222-222222222222");
    bo.displayName = QStringLiteral("Bo Chen");
    // Members are looked up by id. Just this one is known, so the id starting with 9 in the text
    // below matches nobody.
    context.members.insert(bo.userId, bo);
    for (const bool muted : {false, true}) {
        const QString text = QStringLiteral(
            "Ask [@The CEO](mention:22222222-2222-4222-8222-222222222222) and "
            "[@Nobody](mention:99999999-9999-4999-8999-999999999999)");
        // Runs the same text through both kinds of element that carry markdown. Both sides name
        // CardBodyElement because the two element types differ and the conditional needs one
        // common type.
        const CardBodyElement element =
            muted ? CardBodyElement{CardContextElement{text}} : CardBodyElement{CardTextElement{text}};
        auto *view = qobject_cast<BodyTextView *>(cardBodyElementView(element, false, false, &host, context));
        ASSERT_TRUE(view);
        view->resize(400, view->heightForWidth(400));
        view->show();
        test::drainEvents();
        const QString shown = view->shownText();
        EXPECT_TRUE(shown.contains(QStringLiteral("Ask @Bo Chen and"))) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QStringLiteral("The CEO"))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("Nobody"))) << shown.toStdString();
        // The documents' own text is gathered as well, so the name is checked in what is painted
        // and not just in what the view says it shows.
        QString drawn;
        for (const auto &section : view->layoutForTests().sections()) {
            EXPECT_TRUE(section.actions.isEmpty()) << "a card's mention is no link";
            if (section.doc) drawn += section.doc->toPlainText();
        }
        EXPECT_TRUE(drawn.contains(QStringLiteral("Ask @Bo Chen and"))) << drawn.toStdString();
    }
}

// A whole card from its document: no label in it renders the card's texts as rich text.
TEST_F(HostileText, AWholeCardHasNoRichLabelOfTheCardsText) {
    // Replaces what the card view would take from the running app, with a fixed time so that the
    // result doesn't depend on the day the test runs.
    ProviderContainer c(std::vector<ProviderOverride>{
        cardInteractionProvider.overrideWithValue(
            std::static_pointer_cast<CardInteraction>(std::make_shared<NoAnswers>())),
        clockProvider.overrideWithValue(NowFn([] { return QDateTime(QDate(2030, 5, 5), QTime(12, 0), Qt::UTC); })),
        currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("u1"))),
        connectivityProvider.overrideWithValue(ConnectivityState::online),
    });
    // The tag contains double quotes, which would end the JSON string early. Escaped, they come
    // back as typed when the card is parsed, and one arg() call fills each %1.
    const QString escaped = QString(kHostile).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    const QString card =
        QStringLiteral(
            R"({"v":1,"header":{"title":"%1","subtitle":"%1"},"body":[{"type":"text","text":"%1"},{"type":"context","text":"%1"},
            {"type":"facts","items":[{"label":"Who","value":"%1"}]}],
            "inputs":[{"type":"choice","id":"c","label":"%1","options":[{"id":"a","label":"%1","description":"%1"},{"id":"b","label":"B"}]}],
            "actions":[{"type":"submit","label":"Send"}]})")
            .arg(escaped);
    const MessageCard parsed = MessageCard::fromJson(test::json(card), QStringLiteral("app1"));
    // Has to hold before the card is dereferenced below; the failure prints the JSON that was
    // refused.
    ASSERT_EQ(parsed.kind(), MessageCard::Kind::supported) << card.toStdString();
    InteractiveCardInputs in;
    in.messageId = QStringLiteral("m1");
    in.card = std::make_shared<const InteractiveCard>(*parsed.card());
    // The app's name is hostile too, as it is also written by someone else.
    in.app = CardApp{kHostile, QStringLiteral("app1"), std::nullopt, false};
    in.appId = QStringLiteral("app1");
    auto *v = new InteractiveCardView(c, in, &host);
    v->resize(400, 700);
    v->show();
    test::drainEvents();
    int checked = 0;
    for (QLabel *l : v->findChildren<QLabel *>()) {
        // Skips labels with the app's own words or the harmless texts of the card, such as option
        // "B".
        if (!l->text().contains(QStringLiteral("gnp"))) continue;
        expectAsTyped(l, qPrintable(l->objectName()));
        ++checked;
    }
    // No filter here: each text view in this card comes from a hostile text and has to show it.
    for (BodyTextView *b : v->findChildren<BodyTextView *>()) {
        expectAsTyped(b, qPrintable(b->objectName()));
        ++checked;
    }
    // Without a minimum the test would also pass if the card showed none of the texts.
    EXPECT_GE(checked, 5);
    for (const bool dark : {false, true}) {
        // Pictures are written only when the variable names a folder; a normal run skips this and
        // it checks nothing. The events run after the theme change so that the grab shows the new
        // colours.
        if (const QByteArray dir = qgetenv("VANTERY_CARD_SHOTS"); !dir.isEmpty()) {
            AppTheme::applyTo(&host, dark ? AppTheme::dark() : AppTheme::light());
            test::drainEvents();
            v->grab().save(QDir(QString::fromUtf8(dir))
                               .filePath(dark ? QStringLiteral("hostile_card_dark.png")
                                              : QStringLiteral("hostile_card_light.png")));
        }
    }
}

// The rule the app installs: a label nobody made rich is plain once shown, as are tooltips and
// message boxes; a label its maker made rich stays rich.
TEST_F(HostileText, LabelsTooltipsAndMessageBoxesArePlainUnlessMadeRich) {
    auto *rich = new QLabel(QStringLiteral("<b>ours</b>"), &host);
    // Set explicitly and before the label is shown, which is what tells it apart from a label left
    // at the automatic format.
    rich->setTextFormat(Qt::RichText);
    rich->show();
    test::drainEvents();
    EXPECT_EQ(rich->textFormat(), Qt::RichText);

    // Qt makes the tooltip's label itself, so it can't be handed over; it is found among the
    // top-level windows by its class name once it is visible.
    QToolTip::showText(host.mapToGlobal(QPoint(10, 10)), kHostile, &host);
    QLabel *tip = nullptr;
    ASSERT_TRUE(test::processUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->inherits("QTipLabel") && w->isVisible()) tip = qobject_cast<QLabel *>(w);
        return tip != nullptr;
    }));
    expectAsTyped(tip, "tooltip", false);
    QToolTip::hideText();

    // Lives on the stack with the host as parent: it goes at the end of the test, before the host.
    // It is opened with show(), as exec() would block until someone answers.
    QMessageBox box(QMessageBox::Information, QStringLiteral("t"), kHostile, QMessageBox::Ok, &host);
    box.show();
    test::drainEvents();
    int checked = 0;
    for (QLabel *l : box.findChildren<QLabel *>()) {
        if (!l->text().contains(QStringLiteral("gnp"))) continue;
        expectAsTyped(l, "message box", false);
        ++checked;
    }
    // Exactly one label holds the text; zero would mean that nothing was checked.
    EXPECT_EQ(checked, 1);
}

}  // namespace
}  // namespace vantery
