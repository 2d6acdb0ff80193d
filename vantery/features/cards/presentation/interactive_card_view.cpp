/*
 * Builds and rebuilds the widget tree for one message's interactive card or poll, and sends the
 * viewer's answers. Input changes, provider changes, timers and clicks set member state and then
 * ask for a rebuild, which derives a CardViewState and constructs the main part and the footer
 * from it. Choices live in the shared drafts until they are submitted, while a sent answer is held
 * locally until the answer watch reports something. A generation counter, raised whenever that
 * watch changes or is renewed, decides whether the local answer or the watched one counts. Two
 * single-shot timers bring the rebuilds that depend only on time passing.
 */
#include "vantery/features/cards/presentation/interactive_card_view.h"

#include <QtCore/QJsonArray>
#include <QtCore/QTimer>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/cards/application/card_drafts.h"
#include "vantery/features/cards/domain/card_view_state.h"
#include "vantery/features/cards/presentation/card_blocks.h"
#include "vantery/features/cards/presentation/card_inputs.h"
#include "vantery/features/cards/presentation/card_links.h"
#include "vantery/features/cards/presentation/card_results.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// Decides whether a draft value counts as unanswered. A string of spaces and an empty array are
// blank, but false and 0 are real answers and fall through to the last return.
bool blank(const QJsonValue &v) {
    if (v.isNull() || v.isUndefined()) return true;
    if (v.isString()) return v.toString().trimmed().isEmpty();
    if (v.isArray()) return v.toArray().isEmpty();
    return false;
}

// Finds the free-text companion of a choice by id convention: for a choice "color" it looks for a
// text input called "color_other". An input with that id that is not a text input is ignored.
const CardTextInput *otherOf(const InteractiveCard &card, const QString &choiceId) {
    for (const CardInput &i : card.inputs()) {
        if (i.textInput() && i.id == choiceId + QStringLiteral("_other")) return i.textInput();
    }
    return nullptr;
}

// Copies the buttons out in card order, leaving submit and link actions behind. The copies let a
// click handler keep its button after the list is gone.
QList<CardButtonAction> buttonsOf(const InteractiveCard &card) {
    QList<CardButtonAction> out;
    for (const CardAction &a : card.actions()) {
        if (const auto *b = std::get_if<CardButtonAction>(&a)) out.append(*b);
    }
    return out;
}

// Remembers where the user is typing, as an object name rather than a pointer, because the widget
// itself is about to be replaced. It returns an empty string when the focus is outside the card,
// and leaves the cursor untouched for widgets that are not text fields. Restoring works only if an
// input gets the same object name in each rebuild.
QString focusedKey(QWidget *content, int *cursor) {
    QWidget *focus = QApplication::focusWidget();
    if (!content || !focus || !content->isAncestorOf(focus)) return {};
    if (auto *line = qobject_cast<QLineEdit *>(focus)) *cursor = line->cursorPosition();
    if (auto *text = qobject_cast<QPlainTextEdit *>(focus)) *cursor = text->textCursor().position();
    return focus->objectName();
}

}  // namespace

InteractiveCardView::InteractiveCardView(ProviderContainer &container, InteractiveCardInputs inputs, QWidget *parent,
                                         int width)
    : QWidget(parent), _container(container), _inputs(std::move(inputs)) {
    // The width has to be set before the first rebuild, which reads width() to choose between the
    // narrow and the wide arrangement.
    resize(width, 100);
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    _closeTimer = new QTimer(this);
    _closeTimer->setSingleShot(true);
    // Never early: the card must not turn before its time.
    _closeTimer->setTimerType(Qt::PreciseTimer);
    connect(_closeTimer, &QTimer::timeout, this, [this] {
        armClose();  // a distant time is reached in steps of at most a day
        scheduleRebuild();
    });
    _waitTimer = new QTimer(this);
    _waitTimer->setSingleShot(true);
    _waitTimer->setTimerType(Qt::PreciseTimer);
    connect(_waitTimer, &QTimer::timeout, this, [this] { scheduleRebuild(); });
    // The new value is ignored on purpose: rebuild() reads the providers itself, so it sees their
    // current state even when several changes were merged into one rebuild.
    auto again = [this](const auto &) { scheduleRebuild(); };
    _subs.push_back(_container.listen<ConnectivityState>(connectivityProvider, again));
    _subs.push_back(_container.listen<std::optional<OrgMembership>>(currentOrgProvider, again));
    // A new interaction object also needs a new answer watch, so this one subscribes again before
    // it rebuilds. That raises the generation, and a local answer from before stops counting.
    _subs.push_back(_container.listen<std::shared_ptr<CardInteraction>>(cardInteractionProvider, [this](const auto &) {
        subscribe();
        scheduleRebuild();
    }));
    _subs.push_back(_container.listen<std::shared_ptr<CardDrafts>>(cardDraftsProvider, again));
    if (const std::shared_ptr<CardDrafts> drafts = _container.read(cardDraftsProvider)) {
        // Only this message's drafts rebuild this card.
        connect(drafts.get(), &CardDrafts::changed, this, [this](const QString &id) {
            if (id == _inputs.messageId) scheduleRebuild();
        });
    }
    armClose();
    subscribe();
    // Called directly and not queued, so that a view created with a card has its content and a
    // usable size hint as soon as the constructor returns.
    rebuild();
    keepTypedFields(this, container, QStringLiteral("card.") + _inputs.messageId);
}

InteractiveCardView::~InteractiveCardView() = default;

void InteractiveCardView::setInputs(InteractiveCardInputs inputs) {
    const bool otherMessage = inputs.messageId != _inputs.messageId;
    // Takes just the two facts the close timer depends on: the planned closing time and whether
    // the card is already closed. The second is a yes or no, so a different closedAt on a closed
    // card does not rearm the timer.
    const auto closing = [](const InteractiveCardInputs &i) {
        return std::make_pair(i.card ? i.card->responses().closesAt : std::nullopt, i.state && i.state->closedAt);
    };
    const bool closeChanged = closing(inputs) != closing(_inputs);
    _inputs = std::move(inputs);
    // Everything tied to the previous message is dropped before subscribe() runs. The order
    // matters for _showNames, since subscribe() would otherwise open a watch on the shared answers
    // of the new message.
    if (otherMessage) {
        _editing = false;
        _showNames = false;
        _localAnswer.reset();
        _sentGeneration.reset();
        _sentAt.reset();
        _sendError = nullptr;
        _inputErrors.clear();
        _shared.reset();
        subscribe();
    }
    if (closeChanged || otherMessage) armClose();
    armWait();
    scheduleRebuild();
}

// Replaces the watch on the viewer's own answer, and the shared one if names are shown, using the
// message id now in _inputs. Callers must therefore store new inputs first.
void InteractiveCardView::subscribe() {
    _mine = watchMyCardAnswer(_container, _inputs.messageId);
    connect(_mine.get(), &MyCardAnswerWatch::changed, this, [this] {
        // Raising the generation retires the local answer: if it was sent at generation 3 and the
        // watch then reports a change, the counter is 4, unchanged() turns false and the watched
        // answer is used from then on.
        ++_providerGeneration;
        armWait();
        scheduleRebuild();
    });
    ++_providerGeneration;
    // The watch's first value may already be there: it counts as the first announcement.
    if (_mine->hasValue()) armWait();
    if (_showNames) {
        _shared = watchSharedCardAnswers(_container, _inputs.messageId);
        connect(_shared.get(), &SharedCardAnswersWatch::changed, this, [this] { scheduleRebuild(); });
    }
}

// The time checks of this class go through here, so a replaced clock moves the closing time, the
// waiting time and the stamps on answers together. Without a clock function it falls back to the
// system time in UTC.
QDateTime InteractiveCardView::now() const {
    const NowFn clock = _container.read(clockProvider);
    return clock ? clock() : QDateTime::currentDateTimeUtc();
}

// Gives nothing while the watch has not delivered its first value, so a card that is still loading
// looks the same to callers as one without an answer.
std::optional<MyCardAnswer> InteractiveCardView::providerAnswer() const {
    if (!_mine || !_mine->hasValue()) return std::nullopt;
    return _mine->value();
}

// True only between a send and the next report from the watch. Without any send _sentGeneration is
// empty and this is false.
bool InteractiveCardView::unchanged() const { return _sentGeneration && *_sentGeneration == _providerGeneration; }

// The answer that send(), armWait() and the change button build on. Unlike the choice made in
// rebuild(), it ignores a failed send, so the next attempt still carries the revision of the last
// known answer.
std::optional<MyCardAnswer> InteractiveCardView::currentMine() const {
    if (_localAnswer && unchanged()) return _localAnswer;
    return providerAnswer();
}

// The select key passed along with appName() to texts that can mention the app. The two belong
// together: "other" goes with an empty name, "yes" with a real one or the unknown-app label.
QString InteractiveCardView::selectValue() const { return _inputs.app ? QStringLiteral("yes") : QStringLiteral("other"); }

QString InteractiveCardView::appName() const {
    if (!_inputs.app) return {};
    const AppLocalizations t = AppLocalizations::of(this);
    return appLabel(_inputs.app->name.value_or(t.appsUnknownApp()));
}

// Turns an error code into a sentence. An absent or unfamiliar code matches none of the
// comparisons and gets the general failure text; only a closed card has separate wording for
// polls.
QString InteractiveCardView::failedText(const std::optional<QString> &code, bool poll) const {
    const AppLocalizations t = AppLocalizations::of(this);
    if (code == QLatin1String("card_closed")) return poll ? t.pollsFailedClosed() : t.appsCardFailedClosed();
    if (code == QLatin1String("offline")) return t.localDataNeedsConnection();
    if (code == QLatin1String("guests_not_allowed")) return t.appsCardOnlyMembers();
    return t.appsCardFailed();
}

void InteractiveCardView::scheduleRebuild() {
    // Several changes within one pass of the event loop end in a single rebuild, since later calls
    // find the flag set and return.
    if (_rebuildQueued) return;
    _rebuildQueued = true;
    // Queued: a change reported from inside an input's own signal must not delete that input.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before rebuilding, so that a change reported during the rebuild can queue
            // another one instead of being lost.
            _rebuildQueued = false;
            rebuild();
        },
        Qt::QueuedConnection);
}

// Builds a complete new content widget, swaps it in and then restores the focus. Nothing is
// patched in place, so anything that must survive has to live in members, in the drafts or in a
// provider. Without a card it returns early and leaves the present content standing.
void InteractiveCardView::rebuild() {
    if (!_inputs.card) return;
    int cursor = -1;
    // Has to be read before the new content is shown and the old one hidden, because hiding a
    // focused field takes the focus away from it.
    const QString focus = focusedKey(_content, &cursor);
    const InteractiveCard &card = *_inputs.card;
    CardViewInputs in;
    in.state = _inputs.state;
    std::optional<MyCardAnswer> effective = providerAnswer();
    // Picks the answer to display. A local answer wins until the watch reports; after a failed
    // send the card is shown as unanswered, so the form is open for another try; otherwise the
    // watched answer stands.
    if (_localAnswer && unchanged()) {
        effective = _localAnswer;
    } else if (_sendError && unchanged()) {
        effective = std::nullopt;
    }
    in.mine = effective;
    in.now = now();
    in.sentAt = _sentAt;
    in.appId = _inputs.appId;
    in.appInactive = _inputs.app && _inputs.app->inactive;
    in.editing = _editing;
    const std::optional<OrgMembership> membership = _container.read(currentOrgProvider);
    in.guest = membership && membership->role == OrgRole::guest;
    in.offline = _container.read(connectivityProvider) == ConnectivityState::offline;
    const CardViewState view = CardViewState::of(card, in);
    // The card never lays out wider than kCardMaxWidth: with a limit of 420, a width of 600 gives
    // 420 and 300 stays 300. A width of 0, before any layout, is treated as the full width.
    const int available = std::min(width() > 0 ? width() : kCardMaxWidth, kCardMaxWidth);
    const bool narrow = cardNarrow(available);
    // Kept so that resizeEvent() and layoutFor() can tell whether a new width crosses the narrow
    // limit and really needs different content.
    _builtNarrow = narrow;

    // The card frame: outlined, at most 420 wide, with the accent bar along its start edge.
    auto *content = new QFrame(this);
    content->setObjectName(QStringLiteral("card-") + _inputs.messageId + QStringLiteral("-frame"));
    content->setAttribute(Qt::WA_StyledBackground, true);
    setKitLook(content, "outlined-card");
    content->setMaximumWidth(kCardMaxWidth);
    const AppLocalizations t = AppLocalizations::of(this);
    if (card.header()) {
        content->setAccessibleName(
            accessibleText(view.poll ? t.conversationsPreviewPoll(card.header()->title) : card.header()->title));
    } else {
        content->setAccessibleName(t.conversationsPreviewCardUntitled());
    }
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(1, 1, 12, 12);
    row->setSpacing(12);
    auto *accent = new QWidget(content);
    accent->setObjectName(QStringLiteral("card-accent"));
    accent->setAttribute(Qt::WA_StyledBackground, true);
    accent->setFixedWidth(4);
    setColorRole(accent, RolePart::fill, ColorRole::primary);
    row->addWidget(accent);
    auto *column = new QVBoxLayout();
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(10);
    row->addLayout(column, 1);
    QWidget *main = buildMain(content, view, narrow, available - 28);
    // Only the main part is dimmed. The footer is added to the column separately and stays at full
    // strength, so the message about the missing connection remains readable.
    if (view.needsConnection) {
        main->setObjectName(QStringLiteral("card-dimmed"));
        auto *dim = new QGraphicsOpacityEffect(main);
        dim->setOpacity(0.42);
        main->setGraphicsEffect(dim);
    }
    column->addWidget(main);
    // The note of an answer the app accepted with a remark, or refused.
    if (effective && !view.poll) {
        const std::optional<QString> note =
            effective->note ? std::optional(isolateAppText(*effective->note, false)) : std::nullopt;
        const QString detail = note ? t.appsCardNote(selectValue(), appName(), *note) : QString();
        if (effective->status == MyCardAnswerStatus::rejected) {
            column->addWidget(cardNote(t.appsCardRejected(selectValue(), appName()),
                                       note ? std::optional(detail) : std::nullopt, true, t.appsCardOnlyYou(), content));
        } else if (effective->status == MyCardAnswerStatus::accepted && note) {
            column->addWidget(cardNote(t.appsCardAccepted(selectValue(), appName()), detail, false,
                                       t.appsCardOnlyYou(), content));
        }
    }
    if (QWidget *footer = buildFooter(content, view)) column->addWidget(footer);

    // The old content is hidden at once, so the layout skips it, but deleted later: code of one of
    // its widgets may still be running further up the call stack.
    if (_content) {
        _content->hide();
        _content->deleteLater();
    }
    _content = content;
    _layout->addWidget(content);
    content->show();
    if (!focus.isEmpty()) {
        if (auto *w = content->findChild<QWidget *>(focus)) {
            w->setFocus();
            if (auto *line = qobject_cast<QLineEdit *>(w); line && cursor >= 0) line->setCursorPosition(cursor);
            if (auto *text = qobject_cast<QPlainTextEdit *>(w); text && cursor >= 0) {
                QTextCursor c = text->textCursor();
                // The text may be shorter than before, so the position is limited to the end.
                // characterCount() includes the closing paragraph mark: "abc" counts 4, which
                // makes 3 the last valid position, and an empty document gives 0.
                c.setPosition(std::min<int>(cursor, text->document()->characterCount() - 1));
                text->setTextCursor(c);
            }
        }
    }
    updateGeometry();
    // The row under the card is painted with it (its list's paint observers see the new card).
    if (parentWidget() && isVisible()) parentWidget()->update(geometry());
    Q_EMIT rebuilt();
}

// Builds the part above the footer from top to bottom: header, body, inputs, buttons, submit
// button, links. Handlers created here run long after this method has returned, so they capture
// values or this, not references to locals.
QWidget *InteractiveCardView::buildMain(QWidget *parent, const CardViewState &view, bool narrow, qreal width) {
    const InteractiveCard &card = *_inputs.card;
    const AppFormats formats = AppFormats::of(this);
    const AppLocalizations &t = formats.l10n();
    const std::shared_ptr<CardDrafts> drafts = _container.read(cardDraftsProvider);
    const QString id = _inputs.messageId;
    auto *main = new QWidget(parent);
    auto *column = new QVBoxLayout(main);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    if (card.header()) {
        std::optional<QString> hint;
        if (view.poll) {
            QStringList parts;
            // Only the first choice input decides between "choose one" and "choose any", hence the
            // break.
            for (const CardInput &i : card.inputs()) {
                if (const CardChoiceInput *c = i.choice()) {
                    parts << (c->multiple ? t.pollsChooseAny() : t.pollsChooseOne());
                    break;
                }
            }
            const CardVisibility visibility = card.responses().visibility;
            if (visibility == CardVisibility::anonymous) {
                parts << t.pollsVotersHidden();
            } else if (visibility == CardVisibility::shared) {
                parts << t.appsCardNamesShown();
            }
            if (!parts.isEmpty()) hint = parts.join(QStringLiteral(" \u00B7 "));
        }
        column->addWidget(cardHeaderView(*card.header(), hint, main));
    }
    // Mentions in the card's texts read as the members' own names.
    MessageListContext mentions;
    mentions.viewerId = _container.read(currentUserIdProvider).value_or(QString());
    if (const std::optional<QString> org = _container.read(currentOrgIdProvider)) {
        if (auto controller = _container.read(orgMembersProvider(*org)); controller && controller->state().value)
            mentions.members = *controller->state().value;
    }
    // Counts every body element, not just the renamed ones, so the suffix is the position in the
    // body: a text that comes third ends in "-2". This keeps several texts in one card apart by
    // name.
    int elementIndex = 0;
    for (const CardBodyElement &element : card.body()) {
        QWidget *view = cardBodyElementView(element, card.plainText(), narrow, main, mentions);
        if (view->objectName().startsWith(QLatin1String("card-text")) ||
            view->objectName().startsWith(QLatin1String("card-context"))) {
            view->setObjectName(view->objectName() + QLatin1Char('-') + QString::number(elementIndex));
        }
        ++elementIndex;
        column->addWidget(view);
    }
    // Names by answer, only while names are shown.
    std::optional<QHash<QString, QHash<QString, QStringList>>> names;
    if (_showNames && _shared && _shared->hasValue()) {
        names.emplace();
        MemberMap members;
        if (const std::optional<QString> org = _container.read(currentOrgIdProvider)) {
            if (auto controller = _container.read(orgMembersProvider(*org)); controller && controller->state().value) {
                members = *controller->state().value;
            }
        }
        for (const CardAnswerOf &a : _shared->value()) {
            // The viewer's own answer and answers from people who are not in the member list are
            // left out, so the names shown can be fewer than the count beside them.
            if (a.mine || !members.contains(a.userId)) continue;
            const QString name = members.value(a.userId).displayName;
            if (const QJsonValue action = a.answer.value(QLatin1String("action")); action.isString()) {
                (*names)[QStringLiteral("action")][action.toString()].append(name);
            }
            const QJsonObject inputs = a.answer.value(QLatin1String("inputs")).toObject();
            for (auto it = inputs.constBegin(); it != inputs.constEnd(); ++it) {
                for (const QString &opt : chosenOptionIds(it.value())) (*names)[it.key()][opt].append(name);
            }
        }
    }
    const QJsonObject answered = view.answeredInputs();
    const bool showAnswered = view.answered && !view.editing;
    bool needsSubmit = false;
    for (const CardInput &input : card.inputs()) {
        // After answering, the inputs show the answer itself; before that and while changing it,
        // they show the drafts. Without a drafts object the value is simply undefined, which the
        // blank check treats as empty.
        const QJsonValue value = showAnswered ? answered.value(input.id) : drafts ? drafts->valueOf(id, input.id) : QJsonValue();
        const CardChoiceInput *choice = input.choice();
        // A poll switches to result bars as soon as results may be shown, even while voting is
        // still possible. Other cards do so only once the viewer cannot answer any more, because
        // the form would otherwise disappear before it was filled in.
        const bool asBars = choice && (view.poll ? view.showResults
                                                 : view.showResults && !view.canAnswer &&
                                                       (view.answered || view.closed || view.guestBlocked));
        const std::optional<QString> error =
            _inputErrors.contains(input.id) ? std::optional(_inputErrors.value(input.id)) : std::nullopt;
        if (asBars) {
            CardResultBarsSpec bars;
            bars.tallies = choiceTallies(input, _inputs.state, answered.value(input.id));
            bars.poll = view.poll;
            bars.pending = view.mine && view.mine->status == MyCardAnswerStatus::pending;
            if (names) bars.names = names->value(input.id);
            // In a single choice a click on a bar is the whole answer and is sent at once, for
            // example {"inputs": {"q1": "b"}}, without passing through the drafts or submit().
            if (view.canAnswer && !choice->multiple) {
                const QString inputId = input.id;
                bars.onChoose = [this, inputId](const QString &option) {
                    send(QJsonObject{{QStringLiteral("inputs"), QJsonObject{{inputId, option}}}});
                };
            }
            // With several choices a click only changes the draft. The selection shown comes from
            // the drafts and not from the sent answer, and the submit button sends it.
            if (view.canAnswer && choice->multiple) {
                const QList<QString> chosen = chosenOptionIds(drafts ? drafts->valueOf(id, input.id) : QJsonValue());
                bars.selected = QSet<QString>(chosen.begin(), chosen.end());
                const CardInput copy = input;
                bars.onToggle = [this, copy](const QString &option) {
                    const std::shared_ptr<CardDrafts> d = _container.read(cardDraftsProvider);
                    if (!d) return;
                    QList<QString> now = chosenOptionIds(d->valueOf(_inputs.messageId, copy.id));
                    QJsonArray next;
                    for (const CardChoiceOption &o : copy.choice()->options) {
                        // The comparison works as a toggle: each option keeps its state except the
                        // clicked one. With a and c chosen out of a, b, c, clicking b gives a, b,
                        // c, and clicking a leaves c. Walking the card's options also keeps the
                        // result in card order, whatever the order of the clicks.
                        const bool on = now.contains(o.id) != (o.id == option);
                        if (on) next.append(o.id);
                    }
                    d->set(_inputs.messageId, copy.id, next);
                };
            }
            bars.error = error;
            QWidget *w = cardResultBars(bars, formats, main);
            w->setObjectName(QStringLiteral("card-results-") + input.id);
            column->addWidget(w);
            // Reads as "several choices and still open". Single-choice bars send on click, and
            // bars that cannot be answered have nothing to send, so neither calls for a submit
            // button.
            if (!(!choice->multiple || !view.canAnswer)) needsSubmit = true;
            continue;
        }
        needsSubmit = true;
        CardInputSpec spec;
        spec.input = input;
        spec.value = value;
        spec.enabled = view.canAnswer;
        const QString inputId = input.id;
        // A picker may outlive this card (its row scrolled away): the value still goes to the
        // drafts it was picked for, which the card shows again when it comes back.
        spec.onChanged = [self = QPointer<InteractiveCardView>(this), weak = std::weak_ptr<CardDrafts>(drafts),
                          messageId = _inputs.messageId, inputId](const QJsonValue &v) {
            const std::shared_ptr<CardDrafts> d = weak.lock();
            if (!d) return;
            // The error goes first, because setting the draft announces a change and the rebuild
            // that follows should no longer show it. If the drafts object itself is gone, the
            // picked value is dropped.
            if (self) self->_inputErrors.remove(inputId);
            d->set(messageId, inputId, v);
        };
        spec.error = error;
        if (!view.poll) spec.sentTo = t.appsCardSentTo(selectValue(), appName());
        // A poll whose title repeats the question of this input would print it twice, so the label
        // is left out in that case.
        spec.showLabel = !(view.poll && card.header() && card.header()->title == input.label);
        column->addWidget(cardInputView(spec, formats, main));
    }
    const std::optional<CardDisabledReason> reason = view.disabledReason();
    std::optional<QString> reasonText;
    if (reason) {
        switch (*reason) {
            case CardDisabledReason::offline: reasonText = t.localDataNeedsConnection(); break;
            case CardDisabledReason::closed: reasonText = t.appsCardReasonClosed(); break;
            case CardDisabledReason::guest: reasonText = t.appsCardOnlyMembers(); break;
            case CardDisabledReason::answered: reasonText = t.appsCardReasonAnswered(); break;
        }
    }
    const QList<CardButtonAction> buttons = buttonsOf(card);
    if (!buttons.isEmpty()) {
        const std::optional<QString> chosen = view.chosenAction();
        // Captures the locals by reference, so it may only be called while buildMain() is running;
        // cardButtonGroup must not keep it for later. The handlers it creates copy what they need.
        auto build = [&, chosen](const CardButtonAction &b, bool expand) -> QWidget * {
            const bool isChosen = chosen == b.id && !view.editing;
            // An empty action marks a button that cannot be used and gets the reason as its hint.
            // The chosen button is given a handler that does nothing instead, so it is not
            // presented as blocked.
            std::function<void()> action;
            if (_inputs.runAction && b.action) {
                // The client's own buttons send no answer; a guest may not use them.
                if (reason != CardDisabledReason::guest) {
                    action = [this, run = _inputs.runAction, name = *b.action] { run(name, this); };
                }
            } else if (view.canAnswer) {
                action = [this, b] { press(b); };
            } else if (isChosen && !view.needsConnection && !view.closed) {
                action = [] {};
            }
            // Being chosen outranks the button's own style, so a chosen danger button is drawn as
            // selected. While the answer is being changed no button counts as chosen.
            const CardButtonLook look = isChosen                              ? CardButtonLook::selected
                                        : b.style == CardButtonStyle::primary ? CardButtonLook::primary
                                        : b.style == CardButtonStyle::danger  ? CardButtonLook::danger
                                                                              : CardButtonLook::standard;
            auto *button = new CardButton(b.label, look, action, main);
            button->setObjectName((_inputs.runAction && b.action ? QStringLiteral("feedback-button-")
                                                                 : QStringLiteral("card-button-")) + b.id);
            if (!action) button->setHint(reasonText);
            if (expand) button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            return button;
        };
        column->addWidget(cardButtonGroup(buttons, narrow, width, font(), build, main));
        if (view.showResults && view.respondents > 0) {
            std::optional<QHash<QString, QStringList>> actionNames;
            if (names) actionNames = names->value(QStringLiteral("action"));
            column->addWidget(cardResultChips(buttonTallies(card, _inputs.state, chosen), actionNames, formats, main));
        }
    }
    // A form whose inputs all send on click, or are only shown as results, gets no submit button.
    if (card.isForm() && needsSubmit) {
        std::optional<QString> label;
        for (const CardAction &a : card.actions()) {
            if (const auto *s = std::get_if<CardSubmitAction>(&a)) {
                label = s->label;
                break;
            }
        }
        const bool shownAnswered = view.answered && !view.editing;
        // Complete drafts enable the submit button of agent forms and of choices with descriptions.
        auto filled = [&](const CardInput &i) {
            if (!blank(drafts ? drafts->valueOf(id, i.id) : QJsonValue())) return true;
            return i.choice() && otherOf(card, i.id) &&
                   !blank(drafts ? drafts->valueOf(id, i.id + QStringLiteral("_other")) : QJsonValue());
        };
        bool complete = true;
        bool anyChoice = false, described = false;
        for (const CardInput &i : card.inputs()) {
            if (const CardChoiceInput *c = i.choice()) {
                anyChoice = true;
                for (const CardChoiceOption &o : c->options) described = described || o.description.has_value();
            }
        }
        // An agent form with choices needs each choice filled and ignores empty text fields; one
        // without choices needs just one filled input. With two choices and a text field, filling
        // both choices is enough.
        if (_inputs.agentForm) {
            if (anyChoice) {
                for (const CardInput &i : card.inputs()) complete = complete && (!i.choice() || filled(i));
            } else {
                complete = false;
                for (const CardInput &i : card.inputs()) complete = complete || filled(i);
            }
        } else if (described) {
            for (const CardInput &i : card.inputs()) complete = complete && (!i.choice() || !i.required || filled(i));
        }
        std::function<void()> action;
        // Three outcomes: submit when open and complete, a handler that does nothing once
        // answered, and no action otherwise. The view state is copied into the handler, as the
        // original ends with this rebuild.
        if (view.canAnswer) {
            if (complete) action = [this, view] { submit(view); };
        } else if (shownAnswered && !view.closed && !view.needsConnection) {
            action = [] {};
        }
        auto *submitButton =
            new CardButton(label.value_or(view.poll ? t.pollsBannerVote() : t.appsCardSubmit()),
                           shownAnswered ? CardButtonLook::selected : CardButtonLook::primary, action, main);
        submitButton->setObjectName(QStringLiteral("card-submit"));
        submitButton->setHint(view.canAnswer && !complete ? std::optional(t.agentsQuestionsAnswerAll()) : reasonText);
        if (narrow) submitButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        column->addWidget(submitButton, 0, Qt::AlignLeading);
    }
    QList<CardLinkAction> links;
    for (const CardAction &a : card.actions()) {
        if (const auto *l = std::get_if<CardLinkAction>(&a)) links.append(*l);
    }
    // The flag depends on the connection alone, so links are passed on the same way when the card
    // is closed or already answered.
    if (!links.isEmpty()) column->addWidget(cardLinks(links, !view.needsConnection, &_container, t, main));
    return main;
}

// Collects small items in reading order: status, send error, facts about answering, then buttons.
// It returns null when there are none, which rebuild() checks, so no empty row takes up space.
QWidget *InteractiveCardView::buildFooter(QWidget *parent, const CardViewState &view) {
    const InteractiveCard &card = *_inputs.card;
    const AppFormats formats = AppFormats::of(this);
    const AppLocalizations &t = formats.l10n();
    const QString sel = selectValue(), app = appName();
    QList<QWidget *> items;
    // Tells the closing time further down whether a status item came before it. Only without one
    // does the closing time get the flag that most status items carry.
    bool statusAdded = true;
    switch (view.status) {
        case CardStatus::none: statusAdded = false; break;
        case CardStatus::needsConnection:
            items << cardFooterItem({QStringLiteral("card-status-offline"), t.localDataNeedsConnection(), KitGlyph::offline, true}, parent);
            break;
        case CardStatus::failed:
            // The error code is taken from the answer, so a failed status must always come with
            // view.mine set.
            items << cardFooterItem({QStringLiteral("card-status-failed"), failedText(view.mine->errorCode, view.poll),
                                     KitGlyph::warning, false, false, true}, parent);
            break;
        case CardStatus::willSend:
            items << cardFooterItem({QStringLiteral("card-status-will-send"), t.pollsWillSend(), KitGlyph::monthCalendar, true}, parent);
            break;
        case CardStatus::notResponding:
            items << cardFooterItem({QStringLiteral("card-status-not-responding"), t.appsCardNotResponding(sel, app),
                                     KitGlyph::info, true}, parent);
            break;
        case CardStatus::waiting:
            items << cardFooterItem({QStringLiteral("card-status-waiting"), t.appsCardWaiting(sel, app), std::nullopt, true, true},
                                    parent);
            break;
        case CardStatus::noReplyYet:
            items << cardFooterItem({QStringLiteral("card-status-no-reply"), t.appsCardNoReplyYet(sel, app),
                                     KitGlyph::monthCalendar, true}, parent);
            break;
        case CardStatus::closed:
            items << cardFooterItem({QStringLiteral("card-status-closed"), t.agentsHandoffClosed(), KitGlyph::lock, true}, parent);
            break;
        case CardStatus::recorded:
            items << cardFooterItem({QStringLiteral("card-status-recorded"), t.appsCardAnswerRecorded(), KitGlyph::check, true},
                                    parent);
            break;
    }
    // Shown only while the watch has not reported since the send, and not beside a failed status,
    // which would state the same problem twice.
    if (_sendError && unchanged() && view.status != CardStatus::failed) {
        QString text;
        try {
            // A stored exception has to be thrown again to learn its type. A card error carries a
            // code for failedText(), and anything else goes to the general error texts.
            std::rethrow_exception(_sendError);
        } catch (const CardAnswerException &e) {
            text = failedText(e.code, view.poll);
        } catch (...) {
            text = L10nContext(t, &_container).errorText(std::current_exception());
        }
        items << cardFooterItem({QStringLiteral("card-status-send-error"), text, KitGlyph::warning, false, false, true}, parent);
    }
    const CardResponses responses = card.responses();
    const CardVisibility visibility = responses.visibility;
    if (card.takesAnswers()) {
        if (!view.closed && responses.closesAt) {
            items << cardFooterItem({QStringLiteral("card-closes"), cardClosesText(formats, *responses.closesAt, now()),
                                     KitGlyph::monthCalendar, !statusAdded}, parent);
        }
        if (responses.results == CardResults::hidden) {
            items << cardFooterItem({QStringLiteral("card-results-hidden"),
                                     view.poll ? t.pollsResultsOnClose() : t.appsCardResultsHidden(sel, app), KitGlyph::lock},
                                    parent);
        } else {
            items << cardFooterItem({QStringLiteral("card-count"), view.poll ? t.pollsVoteCount(int(view.respondents))
                                                                              : t.appsCardAnswerCount(int(view.respondents))},
                                    parent);
        }
        if (view.poll && view.answered && !view.showResults && !view.closed) {
            items << cardFooterItem({QStringLiteral("card-results-on-close"), t.pollsResultsOnClose()}, parent);
        }
        if (const std::optional<QString> chosen = view.chosenAction()) {
            // The chosen button may no longer be on the card. The label then stays at the
            // "removed" text, so the viewer still sees that an answer was given.
            QString label = t.appsCardRemoved();
            for (const CardButtonAction &b : buttonsOf(card)) {
                if (b.id == *chosen) {
                    label = b.label;
                    break;
                }
            }
            items << cardFooterItem({QStringLiteral("card-you-answered"), t.appsCardYouAnswered(isolated(label))}, parent);
        }
        if (view.guestBlocked) {
            items << cardFooterItem({QStringLiteral("card-only-members"), t.appsCardOnlyMembers(), KitGlyph::personRemove}, parent);
        }
        // Polls name their visibility in the header hint instead, and a private card says nothing
        // about it.
        if (!view.poll && visibility != CardVisibility::private_) {
            CardFooterItemSpec hint{QStringLiteral("card-visibility"),
                                    visibility == CardVisibility::shared ? t.appsCardNamesShown() : t.appsCardAnonymous(),
                                    KitGlyph::people};
            if (visibility == CardVisibility::anonymous) {
                hint.icon = KitGlyph::shield;
                hint.tooltip = t.appsCardAnonymousHelp();
            }
            items << cardFooterItem(hint, parent);
        }
    }
    if (view.canChange) {
        items << cardFooterButton(QStringLiteral("card-change-answer"), t.appsCardChangeAnswer(), KitGlyph::tune, [this] {
            // Changing starts from the current answer: its inputs are copied into the drafts,
            // since the form reads the drafts once _editing is set. An answer given by button has
            // no inputs and leaves the list empty.
            CardDraftValues values;
            if (const std::optional<MyCardAnswer> mine = currentMine()) {
                const QJsonObject inputs = mine->answer.value(QLatin1String("inputs")).toObject();
                for (auto it = inputs.constBegin(); it != inputs.constEnd(); ++it) values.append({it.key(), it.value()});
            }
            if (const std::shared_ptr<CardDrafts> d = _container.read(cardDraftsProvider)) {
                d->replace(_inputs.messageId, values);
            }
            _editing = true;
            scheduleRebuild();
        }, parent);
    }
    if (view.editing) {
        items << cardFooterButton(QStringLiteral("card-cancel-change"), t.commonCancel(), std::nullopt, [this] {
            // Leaves the editing mode without touching the drafts; the card shows the sent answer
            // again because answered cards read from it.
            _editing = false;
            _inputErrors.clear();
            scheduleRebuild();
        }, parent);
    }
    if (visibility == CardVisibility::shared && view.showResults && view.respondents > 0) {
        const QString label = _showNames ? t.appsCardHideWho() : view.poll ? t.pollsShowWho() : t.appsCardShowWho();
        items << cardFooterButton(QStringLiteral("card-show-who"), label,
                                  _showNames ? KitGlyph::close : KitGlyph::people, [this] {
            _showNames = !_showNames;
            // The watch on everyone's answers exists only while names are shown, and switching
            // them off lets go of it. subscribe() recreates it as long as _showNames stays set.
            if (_showNames) {
                _shared = watchSharedCardAnswers(_container, _inputs.messageId);
                connect(_shared.get(), &SharedCardAnswersWatch::changed, this, [this] { scheduleRebuild(); });
            } else {
                _shared.reset();
            }
            scheduleRebuild();
        }, parent);
    }
    // An extra action may have no builder, or its builder may return null for the moment; both are
    // skipped. The widget is named after the action's key.
    for (const CardFooterAction &extra : _inputs.footerActions) {
        if (!extra.build) continue;
        if (QWidget *w = extra.build(parent)) {
            w->setObjectName(extra.key);
            items << w;
        }
    }
    if (items.isEmpty()) return nullptr;
    QWidget *footer = cardFlowRow(items, parent, 10);
    footer->setObjectName(QStringLiteral("card-footer"));
    return footer;
}

// Checks the drafts and either shows errors or sends the whole form as one answer. Without a
// drafts object each value counts as blank, so required inputs are reported as missing.
void InteractiveCardView::submit(const CardViewState &view) {
    const InteractiveCard &card = *_inputs.card;
    const AppLocalizations t = AppLocalizations::of(this);
    const std::shared_ptr<CardDrafts> drafts = _container.read(cardDraftsProvider);
    QJsonObject answer;
    QHash<QString, QString> errors;
    for (const CardInput &input : card.inputs()) {
        const QJsonValue value = drafts ? drafts->valueOf(_inputs.messageId, input.id) : QJsonValue();
        if (!blank(value)) {
            // The limits apply only once something is picked: with a minimum of 2, one pick is an
            // error, while none at all is left to the required check below. An optional choice can
            // therefore stay empty.
            if (const CardChoiceInput *c = input.choice(); c && c->multiple && value.isArray()) {
                const qsizetype n = value.toArray().size();
                if (c->min && n < *c->min) {
                    errors.insert(input.id, t.appsCardChooseAtLeast(*c->min));
                } else if (c->max && n > *c->max) {
                    errors.insert(input.id, t.appsCardChooseAtMost(*c->max));
                }
            }
            answer.insert(input.id, value);
            continue;
        }
        const bool otherFilled = input.choice() && otherOf(card, input.id) &&
                                 drafts && !blank(drafts->valueOf(_inputs.messageId, input.id + QStringLiteral("_other")));
        // The choice itself is left out of the answer. Its "_other" text is an input of the same
        // card and is added when the loop reaches it.
        if (otherFilled) continue;
        // In a poll each blank input counts as required, whatever the input itself says.
        if (input.required || view.poll) errors.insert(input.id, t.appsCardRequired());
    }
    if (!errors.isEmpty()) {
        _inputErrors = errors;
        scheduleRebuild();
        return;
    }
    send(QJsonObject{{QStringLiteral("inputs"), answer}});
}

// Sends the button's id as the answer, after a question if the button asks for one. The pointer is
// checked again after the wait, because the card can be deleted while the question is open.
void InteractiveCardView::press(const CardButtonAction &button) {
    if (button.confirm) {
        QPointer<InteractiveCardView> self(this);
        // The lambda has no captures and takes its data as parameters. Parameters are copied into
        // the coroutine and live as long as it does, whereas captures would vanish with the lambda
        // object at the end of this statement.
        auto asking = [](QPointer<InteractiveCardView> self, CardButtonAction button) -> QCoro::Task<void> {
            auto question = showCardConfirm(self, self->_inputs.app, button.label, *button.confirm,
                                            button.style == CardButtonStyle::danger);
            const bool yes = co_await std::move(question);
            if (!yes || !self) co_return;
            self->send(QJsonObject{{QStringLiteral("action"), button.id}});
        }(self, button);
        Q_UNUSED(asking);
        return;
    }
    send(QJsonObject{{QStringLiteral("action"), button.id}});
}

// Shows the answer as pending right away and sends it in the background. The state is set in full
// before the request starts, so a rebuild in between already shows the pending answer.
void InteractiveCardView::send(QJsonObject answer) {
    // Must be read before _localAnswer is overwritten, or the revision would be taken from the new
    // pending answer instead of the one it replaces.
    const std::optional<MyCardAnswer> current = currentMine();
    const QDateTime at = now();
    MyCardAnswer pending;
    pending.answer = answer;
    pending.status = MyCardAnswerStatus::pending;
    pending.revision = current ? current->revision : 0;
    pending.answeredAt = at;
    _sentGeneration = _providerGeneration;
    _localAnswer = pending;
    _sentAt = at;
    _sendError = nullptr;
    _inputErrors.clear();
    _editing = false;
    // Tells overlapping sends apart. If send 1 finishes after send 2 has begun, _sends is 2, and
    // the success of the first does not mark the second as recorded.
    const int sendNumber = ++_sends;
    armWait();
    scheduleRebuild();
    std::optional<int> revision;
    // Left empty when there is no earlier answer, so the request can tell a first answer from a
    // change to revision 0; the local copy just uses 0.
    if (current) revision = int(current->revision);
    std::shared_ptr<CardInteraction> interaction = _container.read(cardInteractionProvider);
    QPointer<InteractiveCardView> self(this);
    auto run = [](QPointer<InteractiveCardView> self, std::shared_ptr<CardInteraction> interaction, QJsonObject answer,
                  QString messageId, std::optional<int> revision, int sendNumber) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            // Thrown inside the try block, so a missing interaction takes the same path as a
            // failed request and shows up in the footer.
            if (!interaction) throw CardAnswerException(QStringLiteral("unexpected"));
            auto responding = interaction->respond(answer, messageId, revision);
            co_await std::move(responding);
        } catch (...) {
            failure = std::current_exception();
        }
        // The view can be gone by the time the reply arrives. From here on its members are used,
        // so this check has to follow the wait.
        if (!self) co_return;
        if (failure) {
            self->_localAnswer.reset();
            self->_sendError = failure;
        } else {
            // Drafts are cleared only after success, so a failed form keeps what was entered. The
            // id is the one the answer was sent for, even if the view has moved on to another
            // message.
            if (const std::shared_ptr<CardDrafts> d = self->_container.read(cardDraftsProvider)) d->clear(messageId);
            // A later send replaced the local answer: leave it alone.
            if (self->_localAnswer && sendNumber == self->_sends) self->_localAnswer->status = MyCardAnswerStatus::recorded;
        }
        self->armWait();
        self->scheduleRebuild();
    }(self, interaction, std::move(answer), _inputs.messageId, revision, sendNumber);
    Q_UNUSED(run);
}

// Plans a rebuild for the moment the card closes. It always stops the old timer first, so a card
// without a closing time, or one already closed, ends up with none. A time that has passed needs
// no timer, as the next rebuild sees it.
void InteractiveCardView::armClose() {
    _closeTimer->stop();
    if (!_inputs.card) return;
    const std::optional<QDateTime> closesAt = _inputs.card->responses().closesAt;
    if (!closesAt || (_inputs.state && _inputs.state->closedAt)) return;
    const QDateTime at = now();
    if (at.msecsTo(*closesAt) < 0) return;
    _closeTimer->start(cardTimerDelay(at, *closesAt, 50));
}

// Plans a rebuild ten seconds after an answer that the app should confirm, so the footer can move
// on from waiting. An answer from 12:00:00 falls due at 12:00:10, so at 12:00:04 six seconds are
// left. Polls without an app never wait, and neither do answers that were accepted, rejected or
// failed.
void InteractiveCardView::armWait() {
    _waitTimer->stop();
    if (!_inputs.card || !_inputs.card->responses().confirm) return;
    if (_inputs.card->source() == CardSource::poll && !_inputs.appId) return;
    const std::optional<MyCardAnswer> mine = currentMine();
    if (!mine || (mine->status != MyCardAnswerStatus::pending && mine->status != MyCardAnswerStatus::recorded)) return;
    // The answer's own time comes first. The time of the last send stands in only when the answer
    // carries none.
    const std::optional<QDateTime> start = mine->answeredAt ? mine->answeredAt : _sentAt;
    if (!start) return;
    const QDateTime at = now();
    const QDateTime due = start->addMSecs(10000);
    if (at.msecsTo(due) < 0) return;
    _waitTimer->start(cardTimerDelay(at, due, 50));
}

void InteractiveCardView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Facts and buttons stack in a narrow card.
    if (_builtNarrow && *_builtNarrow != cardNarrow(std::min(width(), kCardMaxWidth)))
        relayoutForWidth(this, [&] { scheduleRebuild(); });
}

// Sets a width from outside and rebuilds directly if the arrangement changes, so the caller can
// ask for the height straight afterwards without waiting for the queue.
void InteractiveCardView::layoutFor(int width) {
    resize(width, height() > 0 ? height() : 100);
    if (_builtNarrow && *_builtNarrow != cardNarrow(std::min(width, kCardMaxWidth))) rebuild();
}

// Measures at the capped width, since a wider view does not make the card wider. A content widget
// whose height does not depend on width returns -1 here, and its size hint is used instead. Before
// any content exists the height is 0.
int InteractiveCardView::heightForWidth(int width) const {
    const int w = std::min(width, kCardMaxWidth);
    return _content ? _content->heightForWidth(w) > 0 ? _content->heightForWidth(w) : _content->sizeHint().height() : 0;
}

QSize InteractiveCardView::sizeHint() const {
    const int w = std::min(width() > 0 ? width() : kCardMaxWidth, kCardMaxWidth);
    return QSize(w, heightForWidth(w));
}

}  // namespace vantery
