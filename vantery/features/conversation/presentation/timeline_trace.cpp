/*
 * Logs what the panes have on screen to the file named by VANTERY_TIMELINE_TRACE, for scripts that
 * drive the app. Trace functions at the end install event filters on the watched widgets; a paint,
 * show or state change then makes a trace object read the layout and compose lines. A line holds
 * the time in milliseconds, a kind (left out for message rows), the pane and the content and,
 * menus aside, is written when it differs from the last one remembered. Without an open file these
 * functions return before installing anything, so the write methods use the file unchecked.
 */
#include "vantery/features/conversation/presentation/timeline_trace.h"

#include <QtCore/QEvent>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonValue>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <cmath>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include "vantery/core/edits/unsaved_edits.h"
#include "vantery/core/widgets/menu_entries.h"
#include "vantery/features/conversation/presentation/focus_trace.h"
#include "vantery/features/conversations/presentation/conversation_list_view.h"
#include "vantery/features/messages/presentation/composer/composer.h"
#include "vantery/features/messages/presentation/composer/composer_text_field.h"
#include "vantery/features/messages/presentation/timeline/message_list.h"
#include "vantery/features/messages/presentation/timeline/message_tile.h"
#include "vantery/features/messages/presentation/body/message_body_layout.h"
#include "vantery/features/messages/presentation/body/photo_set_layout.h"
#include "vantery/features/messages/presentation/timeline/timeline_view.h"
#include "vantery/features/threads/presentation/inbox_thread_card.h"

namespace vantery {

namespace {

// The variable is read and the file opened at the first call, once for the process; a missing
// variable or a failed open is remembered as null, so later calls do not try again. The file
// object is never deleted and stays open until the process ends.
QFile *traceFile() {
    static QFile *file = [] () -> QFile * {
        const QString path = qEnvironmentVariable("VANTERY_TIMELINE_TRACE");
        if (path.isEmpty()) return nullptr;
        auto *f = new QFile(path);
        if (!f->open(QIODevice::WriteOnly | QIODevice::Append)) {
            delete f;
            return nullptr;
        }
        return f;
    }();
    return file;
}

// The names are part of the trace's format, so a script depends on them. With no default case, a
// compiler can warn when a new access is added; the return after the switch covers a value outside
// the enum.
QString accessName(work::WorkRefAccess access) {
    switch (access) {
    case work::WorkRefAccess::live: return QStringLiteral("live");
    case work::WorkRefAccess::archived: return QStringLiteral("archived");
    case work::WorkRefAccess::deleted: return QStringLiteral("deleted");
    case work::WorkRefAccess::noAccess: return QStringLiteral("no-access");
    case work::WorkRefAccess::joinable: return QStringLiteral("joinable");
    }
    return QString();
}

// Watches a message list's viewport and writes lines for its rows. The object is a child of the
// list and goes with it, and its memory of written lines starts empty with a new list. The filter
// runs before the viewport handles the event, so write() reads the layout as it stands when the
// paint begins.
class PaintTrace final : public QObject {
public:
    PaintTrace(timeline::MessageList *list, QString pane) : QObject(list), _list(list), _pane(std::move(pane)) {}

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint && _list) write();
        // Shown again unchanged still says what is in view, its edge and its jump control: the
        // pane's other lists wrote theirs meanwhile, and a script reads the pane's newest line.
        if (event->type() == QEvent::Show) {
            // Just these three are forgotten; the per-row digests stay, so rows that did not
            // change are not written again. Nothing is written here: the paint that follows does
            // it.
            _inView.clear();
            _seenEdge.clear();
            _seenJump.clear();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Per row, a digest of the last line written for it: a long history paged through would
    // otherwise keep a copy of every line in the app, and the memory journey reads the app.
    using Seen = QHash<QString, size_t>;

    // Whether `line` differs from the last written for `id`; if so it is now the last.
    static bool fresh(Seen &seen, const QString &id, const QString &line) {
        // The first line for an id, or one whose digest differs, is stored and returns true. Given
        // "a", "a", "b", "a" in turn, an id gives true, false, true, true: just the last line
        // counts, not older ones.
        const size_t digest = qHash(line);
        if (const auto it = seen.constFind(id); it != seen.cend() && *it == digest) return false;
        seen.insert(id, digest);
        return true;
    }

    // Makes one pass over the visible rows per group of lines. The lines share one time stamp, are
    // gathered in `out` and go to the file in one write at the end. The loop over _seen has to
    // come after the first one, which fills it.
    void write() {
        QFile *file = traceFile();
        timeline::TimelineView *view = _list->view();
        const auto &state = view->state();
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QByteArray out;
        for (const QString &id : view->visibleRowIds()) {
            const std::optional<Message> m = state.find(id);
            const std::optional<QRect> rect = view->keyRect(QStringLiteral("message-") + id);
            if (!m || !rect) continue;
            const QPoint origin = view->viewport()->mapToGlobal(rect->topLeft());
            // Wrapping the body in a one-element array lets the JSON writer escape quotes and line
            // breaks, which keeps a record on one line of the trace. The brackets are cut off
            // below by mid(1, size - 2), so ["hello"] leaves "hello" with its quotes.
            const QString body = QString::fromUtf8(QJsonDocument(QJsonArray{m->body}).toJson(QJsonDocument::Compact));
            const QString signature =
                QStringLiteral("replies=%1 reactions=%2 edited=%3 deleted=%4 %5")
                    .arg(m->replyCount.value_or(0))
                    .arg(state.reactions.forMessage(id).size())
                    .arg(m->editedAt && !m->deletedAt ? 1 : 0)
                    .arg(m->deletedAt ? 1 : 0)
                    .arg(body.mid(1, body.size() - 2));
            const QString place = QStringLiteral("%1 %2 %3 %4").arg(origin.x()).arg(origin.y()).arg(rect->width()).arg(rect->height());
            const QString key = place + QLatin1Char(' ') + signature;
            // The place is in the compared text, so scrolling writes a row again even if its
            // message is the same.
            if (!fresh(_seen, id, key)) continue;
            // One arg() call fills the three strings in a single pass, so a percent sign in one of
            // them is not taken for a place marker.
            out += QStringLiteral("%1 %2 %3 %4\n").arg(now).arg(_pane, id, key).toUtf8();
        }
        for (const QString &id : view->visibleRowIds()) {
            const std::optional<Message> m = state.find(id);
            if (!m || !m->card.card()) continue;
            const QString line = cardLine(view, *m);
            if (line.isEmpty() || !fresh(_seenCards, id, line)) continue;
            out += QStringLiteral("%1 card %2 %3 %4\n").arg(now).arg(_pane, id, line).toUtf8();
        }
        // Rows marked "Not sent": whether their Retry and Discard buttons are painted. Each row's
        // first paint in this list is written too: a list made again (the screen was let go) says
        // that a row once not sent has gone out meanwhile.
        for (const QString &id : view->visibleRowIds()) {
            // The two keys have a rectangle only while the row paints the buttons. When they go,
            // retry=1 discard=1 turns into retry=0 discard=0 and that change is written.
            const bool retry = view->keyRect(QStringLiteral("retry-") + id).has_value();
            const bool discard = view->keyRect(QStringLiteral("discard-") + id).has_value();
            const QString line = QStringLiteral("retry=%1 discard=%2").arg(retry ? 1 : 0).arg(discard ? 1 : 0);
            if (!fresh(_seenUnsent, id, line)) continue;
            out += QStringLiteral("%1 unsent %2 %3 %4\n").arg(now).arg(_pane, id, line).toUtf8();
        }
        // The row's pin label and thread line, with their texts and screen rectangles.
        for (const QString &id : view->visibleRowIds()) {
            // A row without any of these parts gives {} and is written once too, so a script can
            // tell a part that went from a row not yet drawn.
            const QString line = partsLine(view, id);
            if (!fresh(_seenParts, id, line)) continue;
            out += QStringLiteral("%1 parts %2 %3 %4\n").arg(now).arg(_pane, id, line).toUtf8();
        }
        // A message's pictures and file: the screen rectangles of their parts.
        for (const QString &id : view->visibleRowIds()) {
            const std::optional<Message> m = state.find(id);
            if (!m) continue;
            // A send no store holds yet draws the files it was given.
            const bool unstored = m->photos.isEmpty() && !m->fileId;
            QStringList keys;
            QStringList fileIds;
            // For a message with neither photos nor a file id, the numbered keys 0 to 3 are tried;
            // keys that are not painted have no rectangle and drop out below.
            for (int i = 0; unstored && i < 4; ++i) keys << QStringLiteral("file-unsent-%1-%2").arg(id).arg(i);
            // The first four photos are looked at; a fifth adds neither keys nor a file id here.
            for (int i = 0; i < m->photos.size() && i < 4; ++i) {
                keys << QStringLiteral("image-") + m->photos[i].fileId
                     << QStringLiteral("photo-tile-%1-%2").arg(id).arg(i);
                fileIds << m->photos[i].fileId;
            }
            if (m->fileId) {
                for (const char *prefix : {"image-", "file-", "download-", "uploading-", "video-", "video-player-"}) {
                    keys << QString::fromLatin1(prefix) + *m->fileId;
                }
                if (!fileIds.contains(*m->fileId)) fileIds << *m->fileId;
            }
            for (const QString &fileId : fileIds) {
                for (const char *prefix : {"video-status-", "video-compressing-", "video-compress-cancel-", "video-",
                                           "video-player-", "uploading-"}) {
                    keys << QString::fromLatin1(prefix) + fileId;
                }
            }
            // The two loops above overlap, for instance in the video- and uploading- keys of the
            // message's own file.
            keys.removeDuplicates();
            QJsonObject rects;
            for (const QString &key : keys) {
                const std::optional<QRect> rect = view->keyRect(key);
                if (!rect) continue;
                const QPoint origin = view->viewport()->mapToGlobal(rect->topLeft());
                rects.insert(key, QJsonArray{origin.x(), origin.y(), rect->width(), rect->height()});
                // A file's name as its chip shows it, before the cut to its width.
                if (unstored || key.startsWith(QLatin1String("file-")))
                    rects.insert(key + QStringLiteral("-name"), view->keyTooltip(key));
            }
            // A plain text message lands here too, having neither photos nor a file, and writes no
            // line. A message with stored files is written even with an empty object, which tells
            // that none of its parts is painted.
            if (unstored && rects.isEmpty()) continue;
            // What a queued video says under it ("Compressing video… 40%", "Uploading…"),
            // and how far its compression is, the same for a video among photos.
            for (const QString &fileId : fileIds) {
                const QString status = view->keyTooltip(QStringLiteral("video-status-") + fileId);
                if (!status.isEmpty()) rects.insert(QStringLiteral("status"), status);
                if (const std::optional<double> c = view->media().compressionProgress(fileId)) {
                    // Rounded down to two decimals, so a small step does not write a new line:
                    // 0.4567 gives 45.67, then 45, then 0.45. Rounding down also keeps 0.999 at
                    // 0.99, so 1 is not written early.
                    rects.insert(QStringLiteral("compressing"), std::floor(*c * 100) / 100);
                }
            }
            // Whether each picture painted as its blurhash or as itself.
            QJsonObject shown;
            for (const QString &fileId : fileIds) {
                const QString as = view->media().shownAs(fileId);
                if (!as.isEmpty()) shown.insert(fileId, as);
            }
            if (!shown.isEmpty()) rects.insert(QStringLiteral("shown"), shown);
            const QString line = QString::fromUtf8(QJsonDocument(rects).toJson(QJsonDocument::Compact));
            if (!fresh(_seenMedia, id, line)) continue;
            out += QStringLiteral("%1 media %2 %3 %4\n").arg(now).arg(_pane, id, line).toUtf8();
        }
        // The work-key chips a row paints, each with the access its look resolved to.
        for (const QString &id : view->visibleRowIds()) {
            const std::optional<Message> m = state.find(id);
            if (!m || !m->workRefs || m->workRefs->isEmpty()) continue;
            // A visible row may have no tile or body at this moment; it is left out and looked at
            // again at the next paint.
            const timeline::MessageTile *tile = view->tileFor(id);
            if (!tile || !tile->body()) continue;
            const WorkRefChipLooks &looks = tile->body()->workRefLooks();
            QJsonObject chips;
            QJsonObject dots;  // the colour each resolved chip is drawn in
            for (const work::WorkRef &r : *m->workRefs) {
                // Looks are found by the reference's target but written under its text. A
                // reference that has no look yet is written as unresolved and gets no colour.
                const auto look = looks.constFind(r.target());
                chips.insert(r.text(), look == looks.constEnd() ? QStringLiteral("unresolved") : accessName(look->access));
                if (look != looks.constEnd()) dots.insert(r.text(), look->dot.name());
            }
            // A row's line of `kind`, written when it holds something and differs from the last.
            const auto writeChanged = [&](const char *kind, Seen &seen, const QJsonObject &o) {
                if (o.isEmpty()) return;
                const QString line = QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
                if (!fresh(seen, id, line)) return;
                out += QStringLiteral("%1 %2 %3 %4 %5\n").arg(now).arg(QLatin1String(kind), _pane, id, line).toUtf8();
            };
            writeChanged("chipdots", _seenChipDots, dots);
            // Where each reference's card sits under the message, on the screen.
            QJsonObject cards;
            for (const work::WorkRef &r : *m->workRefs) {
                const std::optional<QRect> rect = view->keyRect(QStringLiteral("work-ref-card-") + r.target());
                if (!rect) continue;
                const QPoint origin = view->viewport()->mapToGlobal(rect->topLeft());
                cards.insert(r.text(), QJsonArray{origin.x(), origin.y(), rect->width(), rect->height()});
            }
            writeChanged("refcards", _seenRefCards, cards);
            writeChanged("chips", _seenChips, chips);
        }
        // The control that goes back to the newest message.
        if (QWidget *jump = view->jumpControl()) {
            // A hidden control is written as visible=false alone, without place or text, so its
            // moves while hidden write nothing. The text is read as a property because the control
            // is known here just as a QWidget.
            QJsonObject j{{QStringLiteral("visible"), jump->isVisible()}};
            if (jump->isVisible()) {
                const QPoint origin = jump->mapToGlobal(QPoint(0, 0));
                j.insert(QStringLiteral("text"), jump->property("text").toString());
                j.insert(QStringLiteral("rect"), QJsonArray{origin.x(), origin.y(), jump->width(), jump->height()});
            }
            const QString line = QString::fromUtf8(QJsonDocument(j).toJson(QJsonDocument::Compact));
            if (line != _seenJump) {
                _seenJump = line;
                out += QStringLiteral("%1 jump %2 %3\n").arg(now).arg(_pane, line).toUtf8();
            }
        }
        // The older end: how many rows are held, whether more are claimed or loading, and the scroll.
        {
            // One line for the state of paging, for example "50 more=1 loading=0 error=0 offline=0
            // scroll=0/1200" for 50 held messages with the scroll bar at 0. The scroll is part of
            // the compared text, so a paint at a new position writes a line again.
            const QString edge = QStringLiteral("%1 more=%2 loading=%3 error=%4 offline=%5 scroll=%6/%7")
                                     .arg(state.timeline.messages().size())
                                     .arg(int(state.timeline.hasMore()))
                                     .arg(int(state.loadingOlder))
                                     .arg(int(bool(state.olderError)))
                                     .arg(int(state.olderNeedsConnection))
                                     .arg(view->verticalScrollBar()->value())
                                     .arg(view->verticalScrollBar()->maximum());
            if (edge != _seenEdge) {
                _seenEdge = edge;
                out += QStringLiteral("%1 edge %2 %3\n").arg(now).arg(_pane, edge).toUtf8();
            }
        }
        // A row seen before that the timeline no longer holds (or holds as deleted) is gone.
        const QStringList visible = view->visibleRowIds();
        // The rows wholly in view, and the one a jump marked: what the user sees now.
        QJsonArray whole;
        for (const QString &id : visible) {
            const std::optional<QRect> rect = view->keyRect(QStringLiteral("message-") + id);
            // contains() needs the whole rectangle inside the viewport, so a row cut by an edge is
            // left out, and so is a row taller than the viewport wherever it is scrolled.
            if (rect && view->viewport()->rect().contains(*rect)) whole.append(id);
        }
        // The ids and the highlighted row form one text, such as ["m1","m2"] m2, with - when
        // nothing is highlighted, so a change of highlight alone writes a line too.
        const QString inView = QString::fromUtf8(QJsonDocument(whole).toJson(QJsonDocument::Compact)) +
                               QLatin1Char(' ') + view->highlightedId().value_or(QStringLiteral("-"));
        if (inView != _inView) {
            _inView = inView;
            out += QStringLiteral("%1 inview %2 %3\n").arg(now).arg(_pane, inView).toUtf8();
        }
        for (auto it = _seen.begin(); it != _seen.end();) {
            // Visible rows are not looked up: the first loop deals with them, deletion included.
            // For the others, a message that still exists undeleted is just scrolled away and
            // keeps its digest.
            const std::optional<Message> m = visible.contains(it.key()) ? std::nullopt : state.find(it.key());
            if (!visible.contains(it.key()) && (!m || m->deletedAt)) {
                out += QStringLiteral("%1 %2 %3 0 0 0 0 replies=0 reactions=0 edited=0 deleted=1 \"\"\n")
                           .arg(now)
                           .arg(_pane, it.key())
                           .toUtf8();
                // Forgotten once reported, so the row is not reported gone at the next paint and
                // is written in full if it comes back. erase() returns the next entry, which keeps
                // the loop going.
                it = _seen.erase(it);
            } else {
                ++it;
            }
        }
        if (!out.isEmpty()) {
            // Flushed at once because a script reads the file while the app runs. With nothing
            // changed the file is not touched, though paints may come many times a second.
            file->write(out);
            file->flush();
        }
    }

    static QString partsLine(timeline::TimelineView *view, const QString &id) {
        QJsonObject keys;
        for (const QString &key : {QStringLiteral("pinned-") + id, QStringLiteral("thread-") + id,
                                   QStringLiteral("thread-summary-") + id, QStringLiteral("work-forwarded-") + id,
                                   QStringLiteral("meeting-title-") + id, QStringLiteral("meeting-replies-") + id,
                                   QStringLiteral("meeting-card-join-") + id, QStringLiteral("body-cut-") + id,
                                   QStringLiteral("reaction-more-") + id, QStringLiteral("system-line-") + id}) {
            const std::optional<QRect> rect = view->keyRect(key);
            if (!rect) continue;
            const QPoint origin = view->viewport()->mapToGlobal(rect->topLeft());
            keys.insert(key, QJsonObject{{QStringLiteral("rect"), QJsonArray{origin.x(), origin.y(), rect->width(),
                                                                              rect->height()}},
                                         {QStringLiteral("text"), view->keyTooltip(key)}});
        }
        return QString::fromUtf8(QJsonDocument(keys).toJson(QJsonDocument::Compact));
    }

    // A card's state as the row paints it, and the screen rectangles of its active parts and of
    // the real widgets placed over it (their object names carry the message id).
    static QString cardLine(timeline::TimelineView *view, const Message &m) {
        QJsonObject keys;
        // Ignores a key without a rectangle, so hit areas and widgets can be offered without a
        // check at the caller.
        const auto add = [&](const QString &key) {
            const std::optional<QRect> rect = view->keyRect(key);
            if (!rect) return;
            const QPoint origin = view->viewport()->mapToGlobal(rect->topLeft());
            keys.insert(key, QJsonArray{origin.x(), origin.y(), rect->width(), rect->height()});
        };
        if (timeline::MessageTile *tile = view->tileFor(m.id)) {
            for (const timeline::HitArea &hit : tile->hits()) {
                // Disabled areas are left out of `keys`; disabled controls in the widgets part
                // below are kept with enabled=false.
                if (hit.kind == timeline::HitKind::content && hit.enabled) add(hit.key);
            }
        }
        // The controls and texts inside a card view placed over the row, by their keys.
        QJsonObject widgets;
        for (QWidget *w : view->rowWidgets()) {
            // A widget over the rows belongs to this message if its object name contains the
            // message's id; the others are passed over.
            if (!w->isVisible() || !w->objectName().contains(m.id)) continue;
            add(w->objectName());
            for (QWidget *c : w->findChildren<QWidget *>()) {
                const QString key = c->objectName();
                const bool cardKey = key.startsWith(QLatin1String("card-")) || key.startsWith(QLatin1String("agent-"));
                if (!cardKey || !c->isVisibleTo(w)) continue;
                const QPoint origin = c->mapToGlobal(QPoint(0, 0));
                QJsonObject one{{QStringLiteral("rect"), QJsonArray{origin.x(), origin.y(), c->width(), c->height()}},
                                {QStringLiteral("enabled"), c->isEnabled()}};
                if (auto *label = qobject_cast<QLabel *>(c)) one.insert(QStringLiteral("text"), label->text());
                // A text the card's author wrote, drawn by the body layout: what it reads as.
                if (c->inherits("vantery::BodyTextView")) one.insert(QStringLiteral("text"), c->accessibleName());
                if (auto *button = qobject_cast<QAbstractButton *>(c)) {
                    one.insert(QStringLiteral("text"), button->text());
                    one.insert(QStringLiteral("checked"), button->isChecked());
                }
                widgets.insert(key, one);
            }
        }
        const QJsonObject line{{QStringLiteral("state"), m.cardState ? QJsonValue(m.cardState->json) : QJsonValue()},
                               {QStringLiteral("keys"), keys},
                               {QStringLiteral("widgets"), widgets}};
        return QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact));
    }

    QPointer<timeline::MessageList> _list;
    QString _pane;
    // Besides the digests this tells which rows have been written and not yet reported gone.
    Seen _seen;
    Seen _seenCards;
    Seen _seenUnsent;
    Seen _seenParts;
    QString _inView;
    Seen _seenMedia;
    Seen _seenChips;
    Seen _seenChipDots;
    Seen _seenRefCards;
    QString _seenJump;
    QString _seenEdge;
};

// A message's menu (or action sheet) once shown: its keyed entries, each to [x, y, w, h, enabled,
// text], so that a script picks an entry by its key rather than by its place.
class MenuTrace final : public QObject {
public:
    MenuTrace(timeline::TimelineView *view, QString pane) : QObject(view), _view(view), _pane(std::move(pane)) {}

    bool eventFilter(QObject *watched, QEvent *event) override {
        // ChildAdded can come while the child is still being constructed and is not yet a QMenu to
        // qobject_cast, so the child just gets this filter; what kind it is gets asked at its
        // Show. A menu is noticed this way if it is a child of the view.
        if (event->type() == QEvent::ChildAdded && watched == _view) {
            if (auto *child = static_cast<QChildEvent *>(event)->child(); child && child->isWidgetType())
                child->installEventFilter(this);
        } else if (event->type() == QEvent::Show) {
            auto *menu = qobject_cast<QMenu *>(watched);
            if (menu && (menu->objectName() == QLatin1String("message-menu") ||
                         menu->objectName() == QLatin1String("message-action-sheet"))) {
                // The message id is taken now, at the show, since the view may have moved on by
                // the time the timer fires; the QPointer covers a menu closed and deleted within
                // the 50 ms.
                QPointer<QMenu> guard(menu);
                const std::optional<QString> id = _view ? _view->menuMessageId() : std::nullopt;
                // Placed and laid out only after the show.
                QTimer::singleShot(50, this, [this, guard, id] {
                    if (guard && guard->isVisible()) write(guard, id.value_or(QString()));
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // No comparison with an earlier line: a menu still open after the delay is written once per
    // showing, with its entries as they are then. A dash takes the id's place when the view names
    // no message, so the number of fields stays the same.
    void write(QMenu *menu, const QString &id) {
        const QJsonObject keys = keyedMenuEntries(*menu);
        QFile *file = traceFile();
        file->write(QStringLiteral("%1 menu %2 %3 %4\n")
                        .arg(QDateTime::currentMSecsSinceEpoch())
                        .arg(_pane, id.isEmpty() ? QStringLiteral("-") : id,
                             QString::fromUtf8(QJsonDocument(keys).toJson(QJsonDocument::Compact)))
                        .toUtf8());
        file->flush();
    }

    QPointer<timeline::TimelineView> _view;
    QString _pane;
};

// Writes the composer's field, attachments and popup. Events of three widgets, the state's changed
// signal and a geometry watch end in write(), which compares with the last texts, so extra calls
// add no lines.
class ComposerTrace final : public QObject {
public:
    ComposerTrace(composer::Composer *composer, QString pane)
        : QObject(composer), _composer(composer), _pane(std::move(pane)) {
        // A panel beside it that closes moves the field on the screen without a move of its own.
        (new ScreenGeometryWatch([this] { write(); }, this))->watch(composer->field());
    }

    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
            case QEvent::Show:
                // Shown again unchanged still says so: a script waits for the pane it opened.
                _last.clear();
                // Just the field's line is forced out again; attachments, popup, mentions and work
                // keys keep their last texts and stay silent if unchanged.
                write();
                break;
            case QEvent::Paint:
            case QEvent::Move:
            case QEvent::Resize:
                write();
                break;
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

    void write() {
        if (!_composer) return;
        composer::ComposerTextField *field = _composer->field();
        if (!field->isVisible()) return;
        composer::ComposerState &state = _composer->state();
        // Editing is tested first, so a composer that is editing and also holds a reply id is
        // written as edit.
        const QString mode = state.editing()      ? QStringLiteral("edit")
                             : state.replyToId() ? QStringLiteral("reply")
                                                 : QStringLiteral("plain");
        const QPoint origin = field->mapToGlobal(QPoint(0, 0));
        const QString text = QString::fromUtf8(
            QJsonDocument(QJsonArray{state.controller().value().text}).toJson(QJsonDocument::Compact));
        const QString key = QStringLiteral("%1 %2 %3 %4 %5 %6")
                                .arg(origin.x())
                                .arg(origin.y())
                                .arg(field->width())
                                .arg(field->height())
                                .arg(mode, text.mid(1, text.size() - 2));
        // These come before the comparison that returns: attaching a photo or opening a popup can
        // leave the field's place and text as they were, and would go unwritten below it.
        writeAttachments(state);
        writePopup();
        if (key == _last) return;
        _last = key;
        QFile *file = traceFile();
        file->write(QStringLiteral("%1 field %2 %3\n").arg(QDateTime::currentMSecsSinceEpoch()).arg(_pane, key).toUtf8());
        file->flush();
    }

    // The completion list under the field, so that a script picks only once it is there.
    void writePopup() {
        // These come before the popup's own comparison because its text is just kind and row
        // count: stepping the highlight through 3 rows leaves it the same while the work key index
        // changes.
        writeWorkKeys();
        writeMentions();
        const QString popup = _composer->popupKindName() + u' ' + QString::number(_composer->popupRows());
        if (popup == _lastPopup) return;
        _lastPopup = popup;
        QFile *file = traceFile();
        file->write(QStringLiteral("%1 popup %2 %3\n").arg(QDateTime::currentMSecsSinceEpoch()).arg(_pane, popup).toUtf8());
        file->flush();
    }

    // The mention rows on screen by key: [x, y, w, h, enabled, text], so that a script sees a row
    // that cannot be picked.
    void writeMentions() {
        QJsonObject rows;
        auto *list = _composer->findChild<QListWidget *>(QStringLiteral("mention-list"));
        // Both tests must hold for rows to be listed: when the list closes, `rows` stays empty and
        // {} is written once, which tells a script that the rows are gone.
        if (list && list->isVisible() && _composer->popupKindName() == QLatin1String("mention")) {
            for (int i = 0; i < list->count(); ++i) {
                QListWidgetItem *item = list->item(i);
                const QRect r = list->visualItemRect(item);
                const QPoint at = list->viewport()->mapToGlobal(r.topLeft());
                rows.insert(item->data(Qt::UserRole).toString(),
                            QJsonArray{at.x(), at.y(), r.width(), r.height(), bool(item->flags() & Qt::ItemIsEnabled),
                                       item->text()});
            }
        }
        const QString line = QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact));
        if (line == _lastMentions) return;
        _lastMentions = line;
        QFile *file = traceFile();
        file->write(QStringLiteral("%1 mentions %2 %3\n").arg(QDateTime::currentMSecsSinceEpoch()).arg(_pane, line).toUtf8());
        file->flush();
    }

    // The work keys the list offers, in order, and the highlighted one: a script picks a key by
    // stepping to it.
    void writeWorkKeys() {
        const composer::ComposerState &state = _composer->state();
        QJsonArray keys;
        if (state.workOpen())
            for (const composer::ComposerWorkKey &k : state.workSuggestions()) keys.append(k.key);
        const QJsonObject shown{{QStringLiteral("index"), state.workIndex()}, {QStringLiteral("keys"), keys}};
        const QString line = QString::fromUtf8(QJsonDocument(shown).toJson(QJsonDocument::Compact));
        if (line == _lastWorkKeys) return;
        _lastWorkKeys = line;
        QFile *file = traceFile();
        file->write(
            QStringLiteral("%1 workkeys %2 %3\n").arg(QDateTime::currentMSecsSinceEpoch()).arg(_pane, line).toUtf8());
        file->flush();
    }

    // What the composer holds to send: {"file": name or null, "type": …, "photos": [names],
    // "more": the screen rectangle of the button whose menu attaches files}.
    void writeAttachments(const composer::ComposerState &state) {
        QJsonArray photos;
        for (const composer::PhotoRef &p : state.photos()) photos.append(p->file().name);
        QJsonObject held{{QStringLiteral("file"), state.file() ? QJsonValue(state.file()->name) : QJsonValue()},
                         {QStringLiteral("type"), state.file() ? QJsonValue(state.file()->contentType) : QJsonValue()},
                         {QStringLiteral("photos"), photos}};
        if (auto *more = _composer->findChild<QWidget *>(QStringLiteral("composer-more")); more && more->isVisible()) {
            const QPoint at = more->mapToGlobal(QPoint(0, 0));
            held.insert(QStringLiteral("more"), QJsonArray{at.x(), at.y(), more->width(), more->height()});
        }
        const QString line = QString::fromUtf8(QJsonDocument(held).toJson(QJsonDocument::Compact));
        if (line == _lastAttachments) return;
        _lastAttachments = line;
        QFile *file = traceFile();
        file->write(
            QStringLiteral("%1 attach %2 %3\n").arg(QDateTime::currentMSecsSinceEpoch()).arg(_pane, line).toUtf8());
        file->flush();
    }

private:
    QPointer<composer::Composer> _composer;
    QString _pane;
    // One last text per kind of line, because the kinds change independently. They start empty,
    // and an empty JSON object is not an empty string, so the first pass writes a line for each
    // JSON kind.
    QString _last;
    QString _lastPopup;
    QString _lastWorkKeys;
    QString _lastMentions;
    QString _lastAttachments;
};

// Writes the inbox's visible cards in the shape of a timeline's card line, with inbox as the pane
// and an empty state. A paint of the viewport triggers it, and the object is a child of the list
// it watches.
class InboxTrace final : public QObject {
public:
    explicit InboxTrace(threads::InboxListView *list) : QObject(list), _list(list) {}

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint && _list) write();
        return QObject::eventFilter(watched, event);
    }

private:
    void write() {
        threads::InboxListModel *model = _list->listModel();
        const QRect visible = _list->viewport()->rect();
        QByteArray out;
        for (int i = 0; i < model->rowCount(); ++i) {
            const threads::InboxRow *row = model->rowAt(i);
            if (!row || row->kind != threads::InboxRow::Kind::card) continue;
            const QString key = row->key();
            const QRect rect = _list->rectOfKey(key);
            // A card partly in view is enough here. One that comes back to the same place keeps
            // its signature and is not written again.
            if (!rect.intersects(visible)) continue;
            const QPoint origin = _list->viewport()->mapToGlobal(rect.topLeft());
            // The parts are found by a scan of the card: only again when the card moved or changed.
            const QString signature = QStringLiteral("%1 %2 %3 %4 %5")
                                          .arg(origin.x())
                                          .arg(origin.y())
                                          .arg(rect.width())
                                          .arg(rect.height())
                                          .arg(row->canReply ? 1 : 0);
            if (_last.value(key) == signature) continue;
            _last.insert(key, signature);
            QJsonObject keys;
            for (const auto &[name, part] :
                 {std::pair{QStringLiteral("open"), threads::CardPart::open},
                  std::pair{QStringLiteral("reply"), threads::CardPart::reply}}) {
                const std::optional<QPoint> at = _list->pointOf(key, part);
                if (!at) continue;
                const QPoint global = _list->viewport()->mapToGlobal(*at);
                // The list gives a point to click, not a rectangle; a size of 1 by 1 keeps the [x,
                // y, w, h] form.
                keys.insert(name, QJsonArray{global.x(), global.y(), 1, 1});
            }
            const QJsonObject line{{QStringLiteral("state"), QString()}, {QStringLiteral("keys"), keys}};
            out += QStringLiteral("%1 card inbox %2 %3\n")
                       .arg(QDateTime::currentMSecsSinceEpoch())
                       .arg(row->item.root.id,
                            QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)))
                       .toUtf8();
        }
        if (out.isEmpty()) return;
        QFile *file = traceFile();
        file->write(out);
        file->flush();
    }

    QPointer<threads::InboxListView> _list;
    QHash<QString, QString> _last;
};

// The conversation list: its count of conversation rows and whether it shows its loading ring,
// whenever either changes; each visible row whose badge shows, changes or goes.
class ListTrace final : public QObject {
public:
    explicit ListTrace(conversations::ConversationListView *list) : QObject(list), _list(list) {}

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint && _list) write();
        return QObject::eventFilter(watched, event);
    }

private:
    void write() {
        conversations::ConversationListModel *model = _list->listModel();
        const QRect visible = _list->viewport()->rect();
        QByteArray out;
        int conversations = 0;
        // Counted in a pass of its own, so the rows line precedes the name and badge lines of the
        // same paint.
        for (int i = 0; i < model->rowCount(); ++i) {
            const conversations::ListRow *row = model->rowAt(i);
            if (row && row->kind == conversations::ListRow::Kind::conversation) ++conversations;
        }
        const QString rows = QStringLiteral("%1 loading=%2").arg(conversations).arg(_list->isLoading() ? 1 : 0);
        if (rows != _rows) {
            _rows = rows;
            out += QStringLiteral("%1 rows list %2\n").arg(QDateTime::currentMSecsSinceEpoch()).arg(rows).toUtf8();
        }
        for (int i = 0; i < model->rowCount(); ++i) {
            const conversations::ListRow *row = model->rowAt(i);
            if (!row || row->kind != conversations::ListRow::Kind::conversation) continue;
            // What the row draws as its name, as the helper made it (scrolled into view or not).
            const QString name = row->line.line();
            // contains() is asked because value() gives an empty string for an unknown key: a new
            // row with an empty name would look unchanged. This sits above the visibility test, so
            // rows outside the view get their name written too.
            if (!_names.contains(row->key) || _names.value(row->key) != name) {
                _names.insert(row->key, name);
                const QJsonObject drawn{{QStringLiteral("text"), name}};
                out += QStringLiteral("%1 name list %2 %3\n")
                           .arg(QDateTime::currentMSecsSinceEpoch())
                           .arg(row->key, QString::fromUtf8(QJsonDocument(drawn).toJson(QJsonDocument::Compact)))
                           .toUtf8();
            }
            const QRect rect = _list->rectOfKey(row->key);
            if (!rect.intersects(visible)) continue;
            const QString text = row->badge ? row->badge->text : QString();
            // A row seen before is skipped when its badge text is the same, a new one when it has
            // no badge. So no badge, then 3, then none writes twice: 3 and an empty text. A move
            // without a new text writes nothing, and the rectangle is the one at the time of
            // writing.
            if (_last.contains(row->key) ? _last.value(row->key) == text : text.isEmpty()) continue;
            _last.insert(row->key, text);
            const QPoint origin = _list->viewport()->mapToGlobal(rect.topLeft());
            const QJsonObject line{{QStringLiteral("text"), text},
                                   {QStringLiteral("rect"), QJsonArray{origin.x(), origin.y(), rect.width(), rect.height()}}};
            out += QStringLiteral("%1 badge list %2 %3\n")
                       .arg(QDateTime::currentMSecsSinceEpoch())
                       .arg(row->key, QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)))
                       .toUtf8();
        }
        if (out.isEmpty()) return;
        QFile *file = traceFile();
        file->write(out);
        file->flush();
    }

    QPointer<conversations::ConversationListView> _list;
    QHash<QString, QString> _last;
    QHash<QString, QString> _names;
    QString _rows;
};

// Where the keyboard focus goes, once for the process.
void traceFocus() {
    // A static initialiser runs once, so the two callers below that start this trace get a single
    // one for the process. Both have checked the file first.
    static const bool once = [] {
        new FocusTrace(traceFile(), qApp);
        return true;
    }();
    Q_UNUSED(once);
}

}  // namespace

void traceUnnamedControls() {
    if (!traceFile()) return;
    // Both traces are given the application as their object and serve the whole process, so a
    // second call must not add another pair.
    static const bool once = [] {
        auto *fields = new UnkeptFieldsTrace(traceFile(), qApp);
        new UnnamedControlsTrace(traceFile(), qApp, [fields] { fields->walk(); });
        // A journey types and then ends the app: looked at again just before the exit keeps the text.
        lookBeforeKeepingAll([fields = QPointer<UnkeptFieldsTrace>(fields)] {
            // The callback may run while the application shuts down, when the trace may be gone
            // already; hence the QPointer.
            if (fields) fields->walk();
        });
        return true;
    }();
    Q_UNUSED(once);
}

void traceConversationList(conversations::ConversationListView *list) {
    if (!traceFile() || !list) return;
    traceFocus();
    // Paint events of a scroll area go to its viewport, so the filter sits there and not on the
    // list. The trace is the list's child and needs no other owner.
    list->viewport()->installEventFilter(new ListTrace(list));
}

void traceInboxPaints(threads::InboxListView *list) {
    if (!traceFile() || !list) return;
    list->viewport()->installEventFilter(new InboxTrace(list));
}

void traceComposer(composer::Composer *composer, const QString &pane) {
    if (!traceFile() || !composer) return;
    auto *trace = new ComposerTrace(composer, pane);
    // Field, viewport and composer are watched together: the field's paints reach its viewport,
    // while moves, resizes and shows go to the widget they happen to.
    composer->field()->installEventFilter(trace);
    composer->field()->viewport()->installEventFilter(trace);
    composer->installEventFilter(trace);
    // A change of state that need not repaint the field, such as a new attachment, is caught here.
    // With the trace as context object the connection ends when the trace is destroyed.
    QObject::connect(&composer->state(), &composer::ComposerState::changed, trace, [trace] { trace->write(); });
}

void traceTimelinePaints(timeline::MessageList *list, const QString &pane) {
    if (!traceFile() || !list) return;
    traceFocus();
    // The two filters sit on different objects: paints come to the viewport, while MenuTrace
    // reacts to children added to the view itself.
    list->view()->viewport()->installEventFilter(new PaintTrace(list, pane));
    list->view()->installEventFilter(new MenuTrace(list->view(), pane));
}

}  // namespace vantery
