/*
 * Adds what Feedback knows about an item to its comment thread, from one shared set of questions,
 * marks and relays. Each call to shown sorts the comments, starts the first reads, and compares
 * keys so that a changed set of comments causes another read. The reads are coroutines numbered by
 * a serial, and only the newest one stores its result. Stored marks reach the rows through a
 * callback asked per message, while changed relays and record changes emit reshow, after which
 * shown has to be called again.
 */
#include "vantery/features/work_item/presentation/item_thread_feedback.h"

#include <QtCore/QTimer>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/work/work_satellites.h"
#include "vantery/core/theme/theme.h"
#include "vantery/features/messages/application/composer/composer_state.h"
#include "vantery/features/messages/presentation/composer/composer.h"
#include "vantery/features/messages/presentation/timeline/row_content.h"
#include "vantery/features/messages/presentation/timeline/timeline_view.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/data/feedback_host_repository.h"
#include "vantery/features/work_item/presentation/item_feedback_panel.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

// Text and status travel together because the painter takes its glyph and colour from the status,
// while the text arrives already localized.
struct FeedbackMarkLine {
    QString text;
    FeedbackQuestionStatus status = FeedbackQuestionStatus::pending;
};

namespace {

// One small line under a question: its status glyph and text, indented under the bubble.
class MarkLineContent final : public timeline::RowContent {
public:
    // Font, colour and size are fixed here, so a new theme or width shows only in a newly built
    // object.
    MarkLineContent(QString key, FeedbackMarkLine line, const timeline::RowContentEnv &env, qreal width)
        : _key(std::move(key)), _line(std::move(line)), _font(env.font) {
        _font.setPointSizeF(_font.pointSizeF() * 0.85);
        _colour = env.theme ? env.theme->color(_line.status == FeedbackQuestionStatus::notSent
                                                   ? ColorRole::error
                                                   : ColorRole::onSurfaceVariant)
                            : QColor(Qt::gray);
        // Measured after the font is shrunk, or the line would be too tall. A negative width
        // becomes 0, and the 4 added to the height is the gap paint leaves under the text.
        const QFontMetricsF m(_font);
        _size = QSizeF(std::max<qreal>(0, width), m.height() + 4);
    }
    QSizeF size() const override { return _size; }
    std::vector<timeline::RowContentPart> parts() const override {
        return {{_key, QRectF(QPointF(0, 0), _size), false, _line.text, true}};
    }
    void paint(QPainter &painter, const QRectF &box, const timeline::RowContentPaint &) const override {
        painter.save();
        painter.setFont(_font);
        painter.setPen(_colour);
        const QString glyph = _line.status == FeedbackQuestionStatus::pending ? QStringLiteral("🕓")
                              : _line.status == FeedbackQuestionStatus::sent  ? QStringLiteral("✓✓")
                                                                              : QStringLiteral("⚠");
        // The glyph is measured because its width depends on the status. In a box 200 wide, a
        // glyph 20 wide takes a cell of 24, and the text is elided at 176.
        const QFontMetricsF m(_font);
        const qreal glyphWidth = m.horizontalAdvance(glyph) + 4;
        painter.drawText(QRectF(box.left(), box.top(), glyphWidth, box.height() - 4), Qt::AlignVCenter, glyph);
        const QRectF textBox(box.left() + glyphWidth, box.top(), box.width() - glyphWidth, box.height() - 4);
        painter.drawText(textBox, Qt::AlignVCenter, m.elidedText(_line.text, Qt::ElideRight, textBox.width()));
        painter.restore();
    }
    void activate(const QString &, QWidget *) override {}
    QString accessibleText() const override { return _line.text; }

private:
    QString _key;
    FeedbackMarkLine _line;
    QFont _font;
    QColor _colour;
    QSizeF _size;
};

}  // namespace

// Holds no marks itself: it asks lineOf whenever content is wanted, so the rows follow the state
// of that moment.
class FeedbackMarkLines final : public timeline::RowContentSource {
public:
    std::function<std::optional<FeedbackMarkLine>(const QString &)> lineOf;
    std::vector<std::shared_ptr<timeline::RowContent>> contentsFor(const Message &message, qreal width,
                                                                   const timeline::RowContentEnv &env) override {
        if (!lineOf) return {};
        const std::optional<FeedbackMarkLine> line = lineOf(message.id);
        if (!line) return {};
        return {std::make_shared<MarkLineContent>(QStringLiteral("feedback-mark-") + message.id, *line, env, width)};
    }
    // Names no single message, since one read of the marks can alter the lines under several rows.
    void changedAll() { Q_EMIT changed(QString()); }
};

// View, composer and banner may each be null, and the part that needs the missing one is then left
// out.
ItemThreadFeedback::ItemThreadFeedback(ProviderContainer &container, Inputs in, timeline::TimelineView *view,
                                       composer::Composer *composer, FeedbackQuestionBanner *banner, QObject *parent)
    : QObject(parent), _container(container), _in(std::move(in)), _view(view), _composer(composer), _banner(banner) {
    if (std::shared_ptr<FeedbackHostRepository> feedback = _container.read(feedbackHostRepositoryProvider)) {
        _watch = feedback->watchItem(_in.itemId);
        connect(_watch.get(), &WorkWatchBase::changed, this, [this] {
            updateBanner();
            Q_EMIT reshow();
        });
    }
    std::shared_ptr<TimerFactory> timers;
    try {
        timers = _container.read(timerFactoryProvider);
    } catch (...) {
        timers = systemTimerFactory();
    }
    _refresher = std::make_unique<FeedbackMarksRefresher>(timers, [this] {
        if (!_stopped) readMarks();
    });
    if (_view) {
        _lines = std::make_shared<FeedbackMarkLines>();
        // The view shares ownership of the line source and can keep it longer than this object
        // lives, so the callback goes through a QPointer and gives no line once the object is
        // gone.
        QPointer<ItemThreadFeedback> self(this);
        _lines->lineOf = [self](const QString &id) -> std::optional<FeedbackMarkLine> {
            if (!self) return std::nullopt;
            const std::optional<QString> text = self->markLine(id);
            if (!text) return std::nullopt;
            // markLine gave a text, so _marks is set and can be dereferenced. A question without a
            // mark reads as pending until feedbackNotTaken says otherwise, then as notSent.
            const std::optional<FeedbackQuestionMark> mark = self->_marks->at(id);
            FeedbackMarkLine line{*text, mark ? mark->status
                                             : (feedbackNotTaken(id, self->_firstSeen, *self->_marks)
                                                    ? FeedbackQuestionStatus::notSent
                                                    : FeedbackQuestionStatus::pending)};
            return line;
        };
        // Read, extended and set back, so that sources already on the view stay in place.
        timeline::RowContentSources sources = _view->rowContents();
        sources.push_back(_lines);
        _view->setRowContents(sources);
    }
    if (_composer) connect(&_composer->state(), &composer::ComposerState::changed, this, [this] { updateBanner(); });
    if (std::shared_ptr<FeedbackAsk> ask = _container.read(feedbackAskProvider)) {
        connect(ask.get(), &FeedbackAsk::raised, this, [this](const QString &itemId) {
            if (itemId == _in.itemId) takeAsk();
        });
    }
    updateBanner();
    // An ask raised before this object existed sent its signal to nobody here, so the flag is also
    // looked at once.
    takeAsk();
}

ItemThreadFeedback::~ItemThreadFeedback() { stop(); }

// Returns a reference, so the empty case needs an object that outlives the call.
const std::optional<FeedbackItem> &ItemThreadFeedback::record() const {
    static const std::optional<FeedbackItem> none;
    return _watch ? _watch->item() : none;
}

AppLocalizations ItemThreadFeedback::texts() const {
    if (_view) return AppLocalizations::of(_view.data());
    if (_banner) return AppLocalizations::of(_banner.data());
    return AppLocalizations(QStringLiteral("en"));
}

qint64 ItemThreadFeedback::nowMicros() const {
    NowFn now;
    try {
        now = _container.read(clockProvider);
    } catch (...) {
    }
    const QDateTime t = now ? now() : QDateTime::currentDateTimeUtc();
    return t.toMSecsSinceEpoch() * 1000;
}

// Final, as nothing sets _stopped back to false. A read already under way may still store its
// marks, but it no longer restarts the refresher.
void ItemThreadFeedback::stop() {
    _stopped = true;
    if (_refresher) _refresher->update(false);
}

QList<Message> ItemThreadFeedback::shown(const QList<Message> &comments, const outbox::MessageOutboxState &outbox) {
    // Stored before anything is announced, because markLine uses it to leave out comments the
    // outbox still holds.
    _outbox = outbox;
    if (!record()) {
        _questions.clear();
        _agentPosts.clear();
        if (_lines) _lines->changedAll();
        updateBanner();
        return comments;
    }
    _questions.clear();
    _agentPosts.clear();
    const qint64 now = nowMicros();
    for (const Message &m : comments) {
        // A question counts only once it has left the pending set, and its first-seen time is then
        // kept across later calls, so the wait for a mark is measured from that moment.
        if (isFeedbackQuestionComment(m) && !outbox.pending.contains(m.id)) {
            _questions << m;
            if (!_firstSeen.contains(m.id)) _firstSeen.insert(m.id, now);
        } else if (isFeedbackAgentPost(m)) {
            _agentPosts << m;
        }
    }
    // On the first pass _marksKey is still empty, so followMarks only records the key and does not
    // start a second read.
    if (!_marksAsked) readMarks();
    followMarks();
    if (!_relaysAsked) readRelays();
    followRelays(comments);
    QList<Message> out;
    out.reserve(comments.size());
    const AppLocalizations l = texts();
    for (const Message &m : comments) {
        // Only app comments with a relay template are replaced, one for one, so order and length
        // stay as they came.
        if (m.appId && _relays) {
            const auto relay = _relays->constFind(m.id);
            if (relay != _relays->constEnd()) {
                out << feedbackRelayedMessage(m, *relay, feedbackRelayHeader(l, *record(), *relay));
                continue;
            }
        }
        out << m;
    }
    if (_lines) _lines->changedAll();
    updateBanner();
    return out;
}

void ItemThreadFeedback::followMarks() {
    const QString key = feedbackMarksKey(_questions, _agentPosts);
    if (_marksKey && *_marksKey != key) {
        QPointer<ItemThreadFeedback> self(this);
        // Put off by one turn of the event loop, since a read that finishes at once would
        // otherwise update rows and banner while shown is still working.
        QTimer::singleShot(0, this, [self] {
            if (self) self->readMarks();
        });
    }
    _marksKey = key;
    if (!_stopped) _refresher->update(feedbackWaiting(_questions, _agentPosts, _marks, _firstSeen));
}

void ItemThreadFeedback::followRelays(const QList<Message> &comments) {
    QStringList ids;
    for (const Message &m : comments)
        if (m.appId) ids << m.id;
    // Ids a1 and b2 give "a1,b2"; when c3 arrives the key becomes "a1,b2,c3", and the difference
    // starts a new read of the relays. A changed order counts as a difference too.
    const QString key = ids.join(QLatin1Char(','));
    if (_relaysKey && *_relaysKey != key) {
        QPointer<ItemThreadFeedback> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) self->readRelays();
        });
    }
    _relaysKey = key;
}

void ItemThreadFeedback::readMarks() {
    _marksAsked = true;
    // Raising the serial first makes any earlier read stale. The task handle may go out of scope,
    // because a QCoro task starts at once and runs on without it.
    auto reading = runMarks(++_marksSerial);
    Q_UNUSED(reading);
}

void ItemThreadFeedback::readRelays() {
    _relaysAsked = true;
    auto reading = runRelays(++_relaysSerial);
    Q_UNUSED(reading);
}

QCoro::Task<void> ItemThreadFeedback::runMarks(int serial) {
    QPointer<ItemThreadFeedback> self(this);
    std::shared_ptr<FeedbackHostRepository> repository = _container.read(feedbackHostRepositoryProvider);
    if (!repository) co_return;
    // Taken before the request, so the marks carry the time they were asked for, not the time the
    // answer came.
    const qint64 fetchedAt = nowMicros();
    const QString itemId = _in.itemId;
    std::optional<FeedbackQuestionMarks> marks;
    try {
        auto reading = repository->questionMarks(itemId);
        const std::optional<QHash<QString, FeedbackQuestionMark>> got = co_await std::move(reading);
        if (got) marks = FeedbackQuestionMarks{*got, fetchedAt};
    } catch (...) {
        logSafe(QStringLiteral("feedback: question marks not read"), std::current_exception());
    }
    // This object may be gone after the wait, so members are reached through self. If reads 1 and
    // 2 overlap and 1 answers last, 1 no longer equals the serial 2 and its result is dropped.
    if (!self || self->_marksSerial != serial) co_return;
    ++self->_markReads;
    // A failed read or an empty answer clears the earlier marks as well, and markLine then gives
    // no lines until a later read succeeds.
    self->_marks = marks;
    if (!self->_stopped)
        self->_refresher->update(feedbackWaiting(self->_questions, self->_agentPosts, self->_marks, self->_firstSeen));
    if (self->_lines) self->_lines->changedAll();
    self->updateBanner();
}

QCoro::Task<void> ItemThreadFeedback::runRelays(int serial) {
    QPointer<ItemThreadFeedback> self(this);
    std::shared_ptr<FeedbackHostRepository> repository = _container.read(feedbackHostRepositoryProvider);
    if (!repository) co_return;
    const QString itemId = _in.itemId;
    std::optional<QHash<QString, FeedbackRelayTemplate>> relays;
    try {
        auto reading = repository->relays(itemId);
        relays = co_await std::move(reading);
    } catch (...) {
        logSafe(QStringLiteral("feedback: relays not read"), std::current_exception());
    }
    if (!self || self->_relaysSerial != serial) co_return;
    // reshow leads back into shown, so an unchanged answer must not emit it.
    const bool differ = relays != self->_relays;
    self->_relays = relays;
    if (differ) Q_EMIT self->reshow();
}

std::optional<QString> ItemThreadFeedback::markLine(const QString &commentId) const {
    if (!record() || !_marks) return std::nullopt;
    if (_outbox.pending.contains(commentId) || _outbox.failed.contains(commentId) || _outbox.unsent.contains(commentId))
        return std::nullopt;
    const AppLocalizations l = texts();
    for (const Message &q : _questions)
        if (q.id == commentId)
            return feedbackMarkLineText(l, *record(), _marks->at(commentId), feedbackNotTaken(commentId, _firstSeen, *_marks));
    // An agent's post gets a line only when a mark exists for it, whereas a question is given its
    // text even without one.
    for (const Message &p : _agentPosts)
        if (p.id == commentId && _marks->marks.contains(commentId))
            return feedbackMarkLineText(l, *record(), _marks->at(commentId), false);
    return std::nullopt;
}

void ItemThreadFeedback::updateBanner() {
    if (!_banner) return;
    if (!_in.canComment || !_composer || (!record() && !_in.mayComeFromFeedback)) {
        _banner->setText(std::nullopt);
        return;
    }
    const AppLocalizations l = AppLocalizations::of(_banner.data());
    const composer::ComposerState &state = _composer->state();
    _banner->setText(feedbackBannerFor(l, state.editing(), record(), _marks, _in.mayComeFromFeedback, nowMicros(),
                                       state.controller().value().text));
}

void ItemThreadFeedback::takeAsk() {
    std::shared_ptr<FeedbackAsk> ask = _container.read(feedbackAskProvider);
    if (!ask || !ask->isRaised(_in.itemId)) return;
    QPointer<ItemThreadFeedback> self(this);
    const QString itemId = _in.itemId;
    QTimer::singleShot(0, this, [self, ask, itemId] {
        // Checked when the timer fires, since composer and stopped state can change after the ask
        // was seen.
        if (self && self->_composer && self->_in.canComment && !self->_stopped) {
            composer::MarkdownEditingController &field = self->_composer->state().controller();
            const QString text = withFeedbackQuestionPrefix(field.value().text);
            field.setValue(composer::ComposerValue::caretAt(text, int(text.size())));
            self->_composer->focusField();
        }
        // Runs whether or not the field was filled, so one ask is used up by one attempt. If this
        // object is destroyed first, the timer never fires and the ask stays raised.
        ask->taken(itemId);
    });
}

}  // namespace vantery::work
