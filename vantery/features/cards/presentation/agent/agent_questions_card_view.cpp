// The questions card: for the owner a pager of up to four questions and a review page, Back,
// Next and Send; a single-choice pick moves on after 250 ms (or, with one question, sends at once
// while online). After sending it collapses into the answers with one status line. Everybody else
// sees the questions read-only while open, and the owner's shared answers once closed.

#include <QtCore/QPropertyAnimation>
#include <QtCore/QTimer>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/back_button.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/cards/application/agent/agent_questions_drafts.h"
#include "vantery/features/cards/presentation/agent/agent_card_views.h"
#include "vantery/features/cards/presentation/card_blocks.h"
#include "vantery/features/cards/presentation/card_inputs.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// Each rebuild makes the card anew: build() reads the question set from the card and hands over to
// forOwner or forOthers, which choose between a paged view and the collapsed list. The owner's
// picks, typed text and page live in the AgentQuestionsDrafts store under the message id; handlers
// write there, and its changed signal schedules the rebuild that shows the result. Members hold
// only what concerns this view, such as _sending, _expanded and _readPage. Sending runs as a
// coroutine that can outlast the view and reports back through _localAnswer.
class AgentQuestionsCardView final : public AgentCardView {
public:
    AgentQuestionsCardView(ProviderContainer &container, AgentCardInputs inputs, QWidget *parent, int width)
        : AgentCardView(container, std::move(inputs), parent, width) {
        _advance = new QTimer(this);
        _advance->setSingleShot(true);
        // Never early: a coarse timer may fire 5 % before its time.
        _advance->setTimerType(Qt::PreciseTimer);
        // Fires when an answer has waited ten seconds for the app's confirmation; the rebuild then
        // swaps the waiting line for the "no reply yet" one.
        _wait = new QTimer(this);
        _wait->setSingleShot(true);
        _wait->setTimerType(Qt::PreciseTimer);
        connect(_wait, &QTimer::timeout, this, [this] { scheduleRebuild(); });
        if (const std::shared_ptr<AgentQuestionsDrafts> d = drafts()) {
            // The store serves many messages and names the changed one, so the id is compared
            // here; without that, typing in one questions card would rebuild the others too.
            connect(d.get(), &AgentQuestionsDrafts::changed, this, [this](const QString &id) {
                if (id == _inputs.messageId) scheduleRebuild();
            });
        }
        // Comes after both timers are created, because build() leads to armWait, which uses _wait.
        // It also has to be in this constructor: a virtual call made from the base constructor
        // would not reach the build() of this class.
        start();
        keepTypedFields(this, container, QStringLiteral("agent-questions.") + _inputs.messageId);
    }

private:
    std::shared_ptr<AgentQuestionsDrafts> drafts() const { return _container.read(agentQuestionsDraftsProvider); }
    // Returns a snapshot by value. Without a store it is an empty draft, so callers can read page
    // and values with no check of their own.
    AgentQuestionsDraft draft() const {
        const std::shared_ptr<AgentQuestionsDrafts> d = drafts();
        return d ? d->draft(_inputs.messageId) : AgentQuestionsDraft{};
    }
    std::optional<AgentQuestionSet> set() const { return AgentQuestionSet::of(*_inputs.card); }
    int count() const {
        const std::optional<AgentQuestionSet> s = set();
        return s ? int(s->questions.size()) : 0;
    }
    // Either sign is enough: a closing time in the state, or a deadline that has been reached. The
    // deadline itself already counts as closed. A card with neither stays open.
    bool closed() const {
        if (_inputs.state && _inputs.state->closedAt) return true;
        const std::optional<QDateTime> closesAt = _inputs.card->responses().closesAt;
        return closesAt && now() >= *closesAt;
    }
    // Goes together with appName() into the localized texts: "yes" comes with a name, "other" with
    // an empty one. Pass both from the same state, or the wording and the name will not match.
    QString named() const { return _inputs.app ? QStringLiteral("yes") : QStringLiteral("other"); }
    QString appName() const {
        if (!_inputs.app) return {};
        return appLabel(_inputs.app->name.value_or(AppLocalizations::of(this).appsUnknownApp()));
    }

    // The owner's answer: the one this view recorded until the provider says something new.
    std::optional<MyCardAnswer> answer() const {
        const std::optional<MyCardAnswer> provided = mine();
        // send() stores in _baseAnswer what the provider said at that moment. If that was a
        // rejected revision 3, the local answer is shown for as long as the provider still returns
        // exactly that; once it returns revision 4, the provider's answer wins. Two empty values
        // also count as equal, which covers a first answer.
        if (_localAnswer && provided == _baseAnswer) return _localAnswer;
        return provided;
    }

    QString accessibleLabel() const override {
        const AppLocalizations t = AppLocalizations::of(this);
        return _inputs.card->header() ? _inputs.card->header()->title : t.conversationsPreviewCardUntitled();
    }

    // If "inputs" is absent or not an object this gives an empty object, valuesOf then gives an
    // empty map, and every question reads as unanswered.
    static QJsonObject inputsOf(const MyCardAnswer &a) { return a.answer.value(QLatin1String("inputs")).toObject(); }
    static AgentQuestionValues valuesOf(const QJsonObject &inputs) {
        AgentQuestionValues v;
        for (auto it = inputs.begin(); it != inputs.end(); ++it) v.insert(it.key(), it.value());
        return v;
    }

    QWidget *build(QWidget *parent, bool narrow, qreal) override {
        auto *box = new QWidget(parent);
        box->setObjectName(QStringLiteral("agent-questions-card-") + _inputs.messageId);
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        const std::optional<AgentQuestionSet> qs = set();
        // A card whose content gives no question set ends as an empty box, so the code below can
        // rely on qs.
        if (!qs) return box;
        if (_inputs.card->header())
            column->addWidget(cardHeaderView(CardHeader{_inputs.card->header()->title, std::nullopt}, std::nullopt, box));
        if (owner()) forOwner(column, box, *qs, narrow);
        else forOthers(column, box, *qs, narrow);
        return box;
    }

    CardFooterItemSpec answeredItem(const std::optional<QDateTime> &at) const {
        const AppFormats f = AppFormats::of(this);
        return {QStringLiteral("agent-questions-status"),
                at ? f.l10n().agentsQuestionsAnsweredAt(f.listTime(at->toLocalTime(), now().toLocalTime())) : f.l10n().agentsQuestionsAnswered(),
                KitGlyph::check, true};
    }
    CardFooterItemSpec closedItem() const {
        return {QStringLiteral("agent-questions-status"), AppLocalizations::of(this).agentsHandoffClosed(), KitGlyph::lock, true};
    }

    // Decides which view the owner gets. With no answer, or a rejected or failed one, the owner
    // can still answer and sees the pager, unless the card is closed. Any other answer is shown
    // collapsed, and its status only selects the line underneath.
    void forOwner(QVBoxLayout *column, QWidget *box, const AgentQuestionSet &qs, bool narrow) {
        const AppLocalizations t = AppLocalizations::of(this);
        const std::optional<MyCardAnswer> a = answer();
        const bool isClosed = closed();
        armWait(a);
        const AgentQuestionsDraft d = draft();
        // Puts a rejected answer back into the draft so that the owner can correct it instead of
        // starting over. The revision makes this happen once: after revision 4 has been seeded,
        // later rebuilds skip it, as they would otherwise overwrite what the owner has changed
        // since.
        if (a && a->status == MyCardAnswerStatus::rejected && !_sending && !isClosed && d.seededRevision != a->revision) {
            const qint64 revision = a->revision;
            const AgentQuestionValues values = valuesOf(inputsOf(*a));
            // Question pages count from 0, so with three questions page 3 is the review page. A
            // single question has no review page and stays on page 0.
            const int page = qs.questions.size() > 1 ? int(qs.questions.size()) : 0;
            QPointer<AgentQuestionsCardView> self(this);
            // Queued so that the store does not change, and announce the change, in the middle of
            // a build. Several builds may queue the same seed before the first one runs, which is
            // why the revision is compared again inside.
            QMetaObject::invokeMethod(this, [self, values, page, revision] {
                if (!self) return;
                const AgentQuestionsDraft now = self->draft();
                if (now.seededRevision == revision) return;
                if (const std::shared_ptr<AgentQuestionsDrafts> ds = self->drafts()) ds->seed(self->_inputs.messageId, values, page, revision);
            }, Qt::QueuedConnection);
        }
        const bool open = !a || a->status == MyCardAnswerStatus::rejected || a->status == MyCardAnswerStatus::failed;
        if (open && !isClosed) {
            pager(column, box, qs, d, a, narrow);
            return;
        }
        // The card closed before an answer was accepted. The values are left out even if a
        // rejected or failed answer exists, so each question shows the text for no answer.
        if (open) {
            collapsed(column, box, qs, std::nullopt, closedItem(), std::nullopt, false);
            return;
        }
        const AgentQuestionValues values = valuesOf(inputsOf(*a));
        if (a->status == MyCardAnswerStatus::pending) {
            collapsed(column, box, qs, values, {QStringLiteral("agent-questions-status"), t.agentsQuestionsSending(), std::nullopt, true, true},
                      std::nullopt, false);
        } else if (a->status == MyCardAnswerStatus::recorded && _inputs.card->responses().confirm && !isClosed) {
            // The provider's time comes first; _sentAt, taken on this device after sending, fills
            // in when the answer carries none.
            const std::optional<QDateTime> at = a->answeredAt ? a->answeredAt : _sentAt;
            CardFooterItemSpec item{QStringLiteral("agent-questions-status"), t.appsCardWaiting(named(), appName()), std::nullopt, true, true};
            // For an answer given at 12:00:00 the waiting line stands until 12:00:09.999 and
            // changes at 12:00:10.000. The limit must match the one in armWait, or the timer's
            // rebuild would come at the wrong moment.
            if (at && at->msecsTo(now()) >= 10000) {
                item = {QStringLiteral("agent-questions-status"), t.appsCardNoReplyYet(named(), appName()), KitGlyph::monthCalendar, true};
            }
            collapsed(column, box, qs, values, item, std::nullopt, false);
        } else {
            // Takes everything left over: a recorded answer that needs no confirmation, one whose
            // card has closed in the meantime, and any other status.
            collapsed(column, box, qs, values, answeredItem(a->answeredAt ? a->answeredAt : stateClosedAt()), std::nullopt, false);
        }
    }

    std::optional<QDateTime> stateClosedAt() const { return _inputs.state ? _inputs.state->closedAt : std::nullopt; }

    // Runs on each build for the owner and starts by stopping the timer, so a wait for an older
    // answer cannot fire later. An answer given 4 s ago is due in 6 s. If the due time has passed,
    // nothing is started: forOwner already shows the late text, and a new timer would only cause
    // rebuild after rebuild.
    void armWait(const std::optional<MyCardAnswer> &a) {
        _wait->stop();
        if (!_inputs.card->responses().confirm || !a || a->status != MyCardAnswerStatus::recorded) return;
        const std::optional<QDateTime> at = a->answeredAt ? a->answeredAt : _sentAt;
        if (!at) return;
        const QDateTime due = at->addMSecs(10000);
        if (now().msecsTo(due) < 0) return;
        _wait->start(cardTimerDelay(now(), due, 50));
    }

    QWidget *questionHead(QWidget *box, const AgentQuestion &q, bool narrow, bool plain) const {
        auto *head = new QWidget(box);
        auto *column = new QVBoxLayout(head);
        column->setContentsMargins(0, 0, 0, 0);
        QLabel *label = text(QStringLiteral("agent-questions-header-") + q.id(), isolated(q.choice.label), "caption", head);
        setColorRole(label, RolePart::text, ColorRole::primary);
        column->addWidget(label);
        QWidget *body = cardBodyElementView(CardTextElement{q.text}, plain, narrow, head);
        body->setObjectName(QStringLiteral("agent-questions-text-") + q.id());
        column->addWidget(body);
        return head;
    }

    // Takes a page counted from 0, where n stands for the review. With n = 3, page 1 puts 2 and 3
    // into the text and fills the middle dot; page 3 switches to the review text and fills all
    // three.
    QWidget *progress(QWidget *box, int page, int n) const {
        const AppLocalizations t = AppLocalizations::of(this);
        auto *row = new QWidget(box);
        row->setObjectName(QStringLiteral("agent-questions-progress"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(text(QStringLiteral("agent-questions-progress-text"),
                             page >= n ? t.agentsQuestionsReview() : t.agentsQuestionsProgress(page + 1, n), "caption", row));
        line->addStretch();
        for (int i = 0; i < n; ++i) {
            auto *dot = new QWidget(row);
            dot->setObjectName(QStringLiteral("agent-questions-dot-") + QString::number(i));
            dot->setFixedSize(8, 8);
            dot->setAttribute(Qt::WA_StyledBackground, true);
            setColorRole(dot, RolePart::fill, i == page || page >= n ? ColorRole::primary : ColorRole::outlineVariant);
            line->addWidget(dot);
        }
        return row;
    }

    // Joins the labels of the chosen options and the trimmed free text, so Red, Blue and " teal "
    // read as "Red, Blue, teal". An empty result is how callers recognise an unanswered question,
    // so free text made only of spaces must not add a part.
    QString answerText(const AgentQuestion &q, const AgentQuestionValues &values) const {
        QStringList parts;
        // The default is spelled out because a plain QJsonValue() is null, not undefined; this way
        // a missing entry stays distinct from a stored null.
        for (const CardChoiceOption &o : q.chosen(values.value(q.choice.id, QJsonValue(QJsonValue::Undefined))))
            parts << isolatedName(o.label);
        const QJsonValue other = values.value(q.other.id, QJsonValue(QJsonValue::Undefined));
        if (other.isString() && !other.toString().trimmed().isEmpty()) parts << isolated(other.toString().trimmed());
        return parts.join(QStringLiteral(", "));
    }

    QWidget *note(QWidget *box, const MyCardAnswer &a) const {
        const AppLocalizations t = AppLocalizations::of(this);
        const std::optional<QString> detail =
            a.note ? std::optional(t.appsCardNote(named(), appName(), isolateAppText(*a.note, false))) : std::nullopt;
        return cardNote(t.appsCardRejected(named(), appName()), detail, true, t.appsCardOnlyYou(), box);
    }

    // Draws the one page the draft points to, plus the buttons and footer for it. Nothing is
    // changed in place: the handlers write to the store or the view's members, and the next build
    // shows the effect.
    void pager(QVBoxLayout *column, QWidget *box, const AgentQuestionSet &qs, const AgentQuestionsDraft &d,
               const std::optional<MyCardAnswer> &a, bool narrow) {
        const AppFormats f = AppFormats::of(this);
        const AppLocalizations &t = f.l10n();
        const int n = int(qs.questions.size());
        const bool off = offline();
        // Page n is allowed because it is the review. With three questions a stored page of 7
        // becomes 3 and -1 becomes 0.
        const int page = n == 1 ? 0 : std::clamp(d.page, 0, n);
        const bool canSend = !_sending && !off && qs.complete(d.values);
        const bool rejected = a && a->status == MyCardAnswerStatus::rejected;
        if (n > 1) column->addWidget(progress(box, page, n));
        QWidget *pageView = nullptr;
        if (page < n) {
            const AgentQuestion &q = qs.questions[page];
            pageView = new QWidget(box);
            pageView->setObjectName(QStringLiteral("agent-questions-page-") + q.id());
            auto *pc = new QVBoxLayout(pageView);
            pc->setContentsMargins(0, 0, 0, 0);
            pc->addWidget(questionHead(pageView, q, narrow, false));
            const QString id = _inputs.messageId;
            // The field is filled from the draft, so a rebuild does not lose the pick. The handler
            // captures its own copy of q, because the question set belongs to the running build
            // and is gone by the time the owner picks something.
            CardInputSpec choice{q.choice, d.values.value(q.choice.id, QJsonValue(QJsonValue::Undefined)), !_sending,
                                 [this, q](const QJsonValue &v) { pick(q, v); }};
            choice.showLabel = false;
            pc->addWidget(cardInputView(choice, f, pageView));
            // Free text is saved under its own id and goes straight to the store, not through
            // pick(), so typing never moves the page on or sends.
            CardInputSpec other{q.other, d.values.value(q.other.id, QJsonValue(QJsonValue::Undefined)), !_sending,
                                [this, otherId = q.other.id](const QJsonValue &v) {
                                    if (const std::shared_ptr<AgentQuestionsDrafts> ds = drafts()) ds->set(_inputs.messageId, otherId, v);
                                }};
            other.sentTo = t.appsCardSentTo(named(), appName());
            pc->addWidget(cardInputView(other, f, pageView));
            // With several questions the rejection note stands on the review page instead, which
            // is where seeding a rejected answer takes the owner.
            if (n == 1 && rejected) pc->addWidget(note(pageView, *a));
        } else {
            pageView = new QWidget(box);
            pageView->setObjectName(QStringLiteral("agent-questions-review"));
            auto *rc = new QVBoxLayout(pageView);
            rc->setContentsMargins(0, 0, 0, 0);
            for (const AgentQuestion &q : qs.questions) {
                const QString shown = answerText(q, d.values);
                auto *row = new QPushButton(pageView);
                row->setObjectName(QStringLiteral("agent-questions-review-") + q.id());
                setKitLook(row, "text-button");
                row->setText(isolated(q.choice.label) + QStringLiteral("\n") + (shown.isEmpty() ? t.agentsQuestionsNotAnswered() : shown));
                row->setAccessibleName(t.cardPairText(q.choice.label, shown.isEmpty() ? t.agentsQuestionsNotAnswered() : shown));
                row->setAccessibleDescription(t.agentsQuestionsChange());
                if (shown.isEmpty()) setColorRole(row, RolePart::text, ColorRole::error);
                row->setEnabled(!_sending);
                // The last argument marks the question as opened from the review, so that next()
                // returns there directly instead of walking through the remaining questions.
                connect(row, &QPushButton::clicked, this, [this, index = q.index] { go(index, true, true); });
                rc->addWidget(row);
            }
            if (rejected) rc->addWidget(note(pageView, *a));
        }
        // Fades only when the page differs from the one built last. Without this check each
        // rebuild of the same page, for example after a pick, would fade again. On the first build
        // _shownPage is empty, so the card appears at once.
        if (_shownPage && *_shownPage != page) {
            auto *fade = new QGraphicsOpacityEffect(pageView);
            pageView->setGraphicsEffect(fade);
            // The effect and the animation both belong to pageView, so a rebuild that deletes the
            // page halfway through the fade takes them along.
            auto *anim = new QPropertyAnimation(fade, "opacity", pageView);
            anim->setDuration(220);
            anim->setStartValue(0.0);
            anim->setEndValue(1.0);
            anim->start(QAbstractAnimation::DeleteWhenStopped);
        }
        _shownPage = page;
        column->addWidget(pageView);
        QList<QWidget *> buttons;
        if (n > 1 && page > 0) {
            // Stepping back from a question opened from the review keeps that mark, so Next on the
            // earlier question still leads straight to the review.
            const bool keep = d.fromReview;
            auto *back = new CardButton(t.workImportBack(), CardButtonLook::standard,
                                        _sending ? std::function<void()>() : [this, page, keep] { go(page - 1, true, keep); }, box);
            back->setObjectName(QStringLiteral("agent-questions-back"));
        makeBack(back);
            buttons << back;
        }
        if (n > 1 && page < n) {
            // Next looks at this page's question alone, while Send needs the whole set to be
            // complete. Without an answer the button gets an empty function and a hint that says
            // why.
            const bool answered = AgentQuestionSet::answers(qs.questions[page], d.values);
            auto *next = new CardButton(t.agentsQuestionsNext(), CardButtonLook::primary,
                                        answered && !_sending ? std::function<void()>([this, page] { this->next(page); }) : std::function<void()>(), box);
            next->setObjectName(QStringLiteral("agent-questions-next"));
            next->setHint(answered ? std::nullopt : std::optional(t.agentsQuestionsPickOne()));
            buttons << next;
        }
        if (n == 1 || page == n) {
            auto *send = new CardButton(t.messagesComposerSend(), CardButtonLook::primary,
                                        canSend ? std::function<void()>([this] { this->send(); }) : std::function<void()>(), box);
            send->setObjectName(QStringLiteral("agent-questions-send"));
            // Being offline is named first, since filling in the missing answers would not make
            // sending possible then.
            if (off) send->setHint(t.localDataNeedsConnection());
            else if (!qs.complete(d.values)) send->setHint(n == 1 ? t.agentsQuestionsPickOne() : t.agentsQuestionsAnswerAll());
            buttons << send;
        }
        auto *row = new QHBoxLayout;
        row->addStretch();
        for (QWidget *b : buttons) row->addWidget(b);
        column->addLayout(row);
        QList<QWidget *> items;
        // At most one of these lines appears, in this order: a running send hides the offline
        // line, and both hide an earlier failure. The closing time below is added independently,
        // so the footer can hold two items, or be left out when there are none.
        if (_sending) items << cardFooterItem({QStringLiteral("agent-questions-status"), t.agentsQuestionsSending(), std::nullopt, true, true}, box);
        else if (off) items << cardFooterItem({QStringLiteral("agent-questions-offline"), t.localDataNeedsConnection(), KitGlyph::offline, true}, box);
        else if (a && a->status == MyCardAnswerStatus::failed)
            items << cardFooterItem({QStringLiteral("agent-questions-failed"),
                                     a->errorCode == QLatin1String("card_closed") ? t.appsCardFailedClosed() : t.appsCardFailed(),
                                     KitGlyph::warning, false, false, true}, box);
        if (const std::optional<QDateTime> closesAt = _inputs.card->responses().closesAt)
            items << cardFooterItem({QStringLiteral("card-closes"), cardClosesText(f, *closesAt, now()), KitGlyph::monthCalendar}, box);
        if (!items.isEmpty()) {
            QWidget *footer = cardFlowRow(items, box, 10);
            footer->setObjectName(QStringLiteral("card-footer"));
            column->addWidget(footer);
        }
    }

    // Each row shows the answer text if there is one, otherwise who answered if answeredBy is set,
    // otherwise that there is no answer. Missing values and a question left empty within given
    // values end in the same fallback.
    void collapsed(QVBoxLayout *column, QWidget *box, const AgentQuestionSet &qs, const std::optional<AgentQuestionValues> &values,
                   const CardFooterItemSpec &status, const std::optional<QString> &answeredBy, bool plain) {
        const AppLocalizations t = AppLocalizations::of(this);
        auto *list = new QWidget(box);
        list->setObjectName(QStringLiteral("agent-questions-collapsed"));
        auto *lc = new QVBoxLayout(list);
        lc->setContentsMargins(0, 0, 0, 0);
        for (const AgentQuestion &q : qs.questions) {
            auto *row = new QWidget(list);
            row->setObjectName(QStringLiteral("agent-questions-row-") + q.id());
            auto *rc = new QVBoxLayout(row);
            rc->setContentsMargins(0, 0, 0, 0);
            rc->setSpacing(2);
            QLabel *label = text(QString(), isolated(q.choice.label), nullptr, row);
            QFont bold = label->font();
            bold.setBold(true);
            label->setFont(bold);
            rc->addWidget(label);
            const QString shown = values ? answerText(q, *values) : QString();
            const QString fallback = answeredBy ? t.agentsQuestionsAnsweredBy(*answeredBy) : t.agentsQuestionsNoAnswer();
            QLabel *value = text(QStringLiteral("agent-questions-answer-") + q.id(), shown.isEmpty() ? fallback : shown,
                                 shown.isEmpty() ? "caption" : nullptr, row);
            rc->addWidget(value);
            const bool opened = _expanded.contains(q.id());
            auto *toggle = new QPushButton(opened ? t.agentsQuestionsHideDetails() : t.agentsQuestionsShowDetails(), row);
            toggle->setObjectName(QStringLiteral("agent-questions-toggle-") + q.id());
            setKitLook(toggle, "text-button");
            connect(toggle, &QPushButton::clicked, this, [this, id = q.id()] {
                // QSet::remove returns true only if the id was present, so this one line toggles:
                // the first click finds nothing and inserts it, the second removes it. Keeping the
                // ids in a member lets open rows stay open across rebuilds.
                if (!_expanded.remove(id)) _expanded.insert(id);
                scheduleRebuild();
            });
            rc->addWidget(toggle, 0, Qt::AlignLeading);
            if (opened) {
                QWidget *full = cardBodyElementView(CardTextElement{q.text}, plain, true, row);
                full->setObjectName(QStringLiteral("agent-questions-full-") + q.id());
                rc->addWidget(full);
                if (values) {
                    for (const CardChoiceOption &o : q.chosen(values->value(q.choice.id, QJsonValue(QJsonValue::Undefined)))) {
                        // The label is already part of the answer above, so an option without a
                        // description would add nothing here.
                        if (!o.description) continue;
                        rc->addWidget(text(QStringLiteral("agent-questions-chosen-") + q.id() + QLatin1Char('-') + o.id,
                                           isolatedName(o.label) + QStringLiteral("\n") + isolated(*o.description), "caption", row));
                    }
                }
            }
            lc->addWidget(row);
        }
        column->addWidget(list);
        QWidget *footer = cardFlowRow({cardFooterItem(status, box)}, box, 10);
        footer->setObjectName(QStringLiteral("card-footer"));
        column->addWidget(footer);
    }

    void forOthers(QVBoxLayout *column, QWidget *box, const AgentQuestionSet &qs, bool narrow) {
        const AppLocalizations t = AppLocalizations::of(this);
        const int n = int(qs.questions.size());
        if (!closed()) {
            // Readers page through the view's own _readPage and leave the drafts alone. The upper
            // limit is n - 1, not n, because they have no review page.
            const int page = std::clamp(_readPage, 0, n - 1);
            if (n > 1) column->addWidget(progress(box, page, n));
            const AgentQuestion &q = qs.questions[page];
            auto *pageView = new QWidget(box);
            pageView->setObjectName(QStringLiteral("agent-questions-page-") + q.id());
            auto *pc = new QVBoxLayout(pageView);
            pc->setContentsMargins(0, 0, 0, 0);
            pc->addWidget(questionHead(pageView, q, narrow, true));
            for (const CardChoiceOption &o : q.choice.choice()->options) {
                QString line = isolated(o.label);
                if (o.description) line += QStringLiteral("\n") + isolated(*o.description);
                pc->addWidget(text(QStringLiteral("agent-questions-option-") + q.id() + QLatin1Char('-') + o.id, line, nullptr, pageView));
            }
            column->addWidget(pageView);
            if (n > 1) {
                auto *row = new QHBoxLayout;
                row->addStretch();
                if (page > 0) {
                    auto *back = new CardButton(t.workImportBack(), CardButtonLook::standard, [this, page] {
                        _readPage = page - 1;
                        scheduleRebuild();
                    }, box);
                    back->setObjectName(QStringLiteral("agent-questions-back"));
        makeBack(back);
                    row->addWidget(back);
                }
                if (page < n - 1) {
                    auto *next = new CardButton(t.agentsQuestionsNext(), CardButtonLook::standard, [this, page] {
                        _readPage = page + 1;
                        scheduleRebuild();
                    }, box);
                    next->setObjectName(QStringLiteral("agent-questions-next"));
                    row->addWidget(next);
                }
                column->addLayout(row);
            }
            return;
        }
        // Closed: the owner's shared answer, else who answered or that nobody did.
        if (_inputs.card->responses().visibility == CardVisibility::shared && !_shared) {
            // Created at the first build that needs it and then kept; a new watch on every build
            // would start over and connect again each time. Its first value arrives through
            // changed, which rebuilds the card with the answer.
            _shared = watchSharedCardAnswers(_container, _inputs.messageId);
            connect(_shared.get(), &SharedCardAnswersWatch::changed, this, [this] { scheduleRebuild(); });
        }
        std::optional<CardAnswerOf> owners;
        // Until the watch has a value, owners stays empty and the card shows one of the fallbacks
        // below. Answers by other users are skipped, as only the owner's belongs on this card.
        if (_shared && _shared->hasValue())
            for (const CardAnswerOf &a : _shared->value())
                if (a.userId == _inputs.ownerId) owners = a;
        if (!owners) {
            // Someone has responded but the content is not available here, so the rows say who
            // answered rather than what.
            if (_inputs.state && _inputs.state->respondents > 0)
                collapsed(column, box, qs, std::nullopt, answeredItem(stateClosedAt()), appLabel(*_inputs.ownerName), true);
            else
                collapsed(column, box, qs, std::nullopt, closedItem(), std::nullopt, true);
            return;
        }
        collapsed(column, box, qs, valuesOf(owners->answer.value(QLatin1String("inputs")).toObject()),
                  answeredItem(owners->answeredAt ? owners->answeredAt : stateClosedAt()), std::nullopt, true);
    }

    void pick(const AgentQuestion &q, const QJsonValue &value) {
        const std::shared_ptr<AgentQuestionsDrafts> ds = drafts();
        if (!ds) return;
        // Saved before anything else, because send() and the delayed step both read the draft
        // again instead of taking the value from here.
        ds->set(_inputs.messageId, q.choice.id, value);
        // A multiple choice is not finished after one pick, and a cleared one is no answer, so
        // neither moves on.
        if (q.choice.choice()->multiple || value.isUndefined() || value.isNull()) return;
        if (count() == 1) {
            // Offline the pick just stays in the draft, and the owner sends it later with the
            // button.
            if (!offline()) send();
            return;
        }
        _advance->stop();
        // Drops the handler of the previous pick; otherwise each pick would add one more, and a
        // single timeout would run them all, including those for other questions.
        _advance->disconnect();
        connect(_advance, &QTimer::timeout, this, [this, index = q.index, id = q.choice.id, value] {
            const AgentQuestionsDraft d = draft();
            // The step is taken only if page and value are still those of the pick. Picking A and
            // then B 100 ms later restarts the timer, so there is one step, 350 ms after the first
            // pick. Clearing the choice within the 250 ms leaves the timer running, but the value
            // no longer matches and the page stays.
            if (d.page == index && d.values.value(id) == value) next(index);
        });
        _advance->start(250);
    }

    // Every page change by the owner passes through here and stops the timer first, so a delayed
    // step cannot follow a manual one. The page is only written to the store; the view follows
    // through its changed signal.
    void go(int page, bool back, bool fromReviewOrKeep) {
        _advance->stop();
        _forward = !back;
        if (const std::shared_ptr<AgentQuestionsDrafts> ds = drafts()) ds->go(_inputs.messageId, page, fromReviewOrKeep);
    }

    void next(int page) {
        const AgentQuestionsDraft d = draft();
        const int n = count();
        // With three questions, Next leads from page 0 to 1 and from page 2 to 3, the review. If
        // page 0 was opened from the review, it leads straight to 3.
        if (!d.fromReview && page < n - 1) go(page + 1, false, false);
        else go(n, false, false);
    }

    // Checks everything again rather than relying on the button, since pick() calls it too. A
    // second call during a running send does nothing, and an incomplete draft is not sent.
    void send() {
        if (_sending) return;
        const std::optional<AgentQuestionSet> qs = set();
        const AgentQuestionsDraft d = draft();
        if (!qs || !qs->complete(d.values)) return;
        _advance->stop();
        const QJsonObject doc = qs->answer(d.values);
        // Has to be read before _baseAnswer and _localAnswer change below, because answer()
        // depends on both; its revision goes along with the request.
        const std::optional<MyCardAnswer> previous = answer();
        _sending = true;
        _baseAnswer = mine();
        _localAnswer.reset();
        scheduleRebuild();
        // A QCoro task starts running at once and goes on after the Task object is gone, so the
        // result can be dropped here.
        auto running = sending(QPointer<AgentQuestionsCardView>(this), doc, previous);
        Q_UNUSED(running);
    }

    // Static, with parameters taken by value, because the view may be deleted during the await.
    // The values live in the coroutine's own frame, and self turns null when the view is gone.
    static QCoro::Task<void> sending(QPointer<AgentQuestionsCardView> self, QJsonObject doc, std::optional<MyCardAnswer> previous) {
        const std::optional<Toaster> toaster = Toaster::maybeOf(self);
        const AppLocalizations t = AppLocalizations::of(self.data());
        std::exception_ptr failure;
        bool sent = false;
        try {
            auto responding = respondToAgentCard(QPointer<QWidget>(self.data()), &self->_container, doc, self->_inputs.messageId,
                                                 previous ? std::optional<int>(int(previous->revision)) : std::nullopt);
            sent = co_await std::move(responding);
        } catch (...) {
            // The exception is kept instead of reported here, so that _sending is reset and the
            // rebuild scheduled on failure as well; otherwise the card would stay locked in its
            // sending state.
            failure = std::current_exception();
        }
        // Must come before any use of a member after the await. If the view is gone, neither the
        // draft nor a message is touched.
        if (!self) co_return;
        self->_sending = false;
        // Only a successful send clears the draft and sets the local answer. After a failure the
        // draft is still there, so the pager comes back with everything filled in. A false result
        // without an exception ends the same way, but shows no message.
        if (sent) {
            if (const std::shared_ptr<AgentQuestionsDrafts> ds = self->drafts()) ds->clear(self->_inputs.messageId);
            const QDateTime at = self->now();
            self->_sentAt = at;
            MyCardAnswer local;
            local.answer = doc;
            local.status = MyCardAnswerStatus::recorded;
            local.revision = previous ? previous->revision : 0;
            local.answeredAt = at;
            self->_localAnswer = local;
        }
        self->scheduleRebuild();
        if (!failure) co_return;
        // Errors with a card answer code get a text of their own, and an unknown code gets the
        // general failure text. Errors without a code go to showErrorToast.
        if (const std::optional<QString> code = cardAnswerCode(failure)) {
            QString message = t.appsCardFailed();
            if (*code == QLatin1String("offline")) message = t.localDataNeedsConnection();
            else if (*code == QLatin1String("card_closed") || *code == QLatin1String("already_answered")) message = t.appsCardReasonClosed();
            else if (*code == QLatin1String("not_allowed")) message = t.agentsCardNotAllowed();
            if (toaster) toaster->show(message, ToastOptions{{}, {}, {}, QStringLiteral("agent-questions-toast")});
            co_return;
        }
        showErrorToast(self, failure);
    }

    QTimer *_advance = nullptr;
    QTimer *_wait = nullptr;
    bool _sending = false;
    std::optional<MyCardAnswer> _localAnswer;
    std::optional<MyCardAnswer> _baseAnswer;
    std::optional<QDateTime> _sentAt;
    int _readPage = 0;
    bool _forward = true;
    std::optional<int> _shownPage;
    QSet<QString> _expanded;
    std::unique_ptr<SharedCardAnswersWatch> _shared;
};

}  // namespace

// The class is local to this source file, so other code gets the view through this function and
// sees it only as an AgentCardView. The parent is passed on to the base class.
AgentCardView *makeAgentQuestionsCardView(ProviderContainer &container, AgentCardInputs inputs, QWidget *parent, int width) {
    return new AgentQuestionsCardView(container, std::move(inputs), parent, width);
}

}  // namespace vantery
