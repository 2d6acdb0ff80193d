#include "vantery/features/remote_control/platform/linux/x11_selections.h"

#include <poll.h>

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMimeData>
#include <QtCore/QSocketNotifier>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <array>
#include <cstring>
#include <set>
#include <vector>

#include "vantery/core/logging/log_safe.h"
#include "vantery/features/remote_control/platform/linux/x11_errors.h"

// clang-format off: Xlib's macros (KeyPress, None, Bool) must come after every other header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xcb.h>
// clang-format on

namespace vantery::remote_input {

namespace {

// What a selection's owner offered for one target.
struct Item {
    Atom target = 0;
    Atom type = 0;
    int format = 8;
    QByteArray data;
};

struct HeldSelection {
    Atom selection = 0;
    bool had = false;  // an owner when the grant started
    std::vector<Item> items;
    bool owned = false;
    int retakes = 0;
};

constexpr qint64 kReadBudgetMs = 1000;
constexpr qsizetype kMaxSnapshotBytes = 8 << 20;
constexpr int kMaxRetakes = 20;

class Hold final : public SelectionHold, public std::enable_shared_from_this<Hold> {
public:
    explicit Hold(std::function<bool(unsigned long)> madeByShared) : _madeByShared(std::move(madeByShared)) {
        live().insert(this);
    }
    ~Hold() override {
        live().erase(this);
        close();
    }

    bool open() {
        _d = XOpenDisplay(nullptr);
        if (!_d) return false;
        ownErrorsOf(_d);
        _w = XCreateSimpleWindow(_d, DefaultRootWindow(_d), -10, -10, 1, 1, 0, 0, 0);
        // A large selection comes in pieces, each told by a change of the property it lands in.
        XSelectInput(_d, _w, PropertyChangeMask);
        _property = XInternAtom(_d, "VANTERY_SELECTION", False);
        _targets = XInternAtom(_d, "TARGETS", False);
        _timestamp = XInternAtom(_d, "TIMESTAMP", False);
        _utf8 = XInternAtom(_d, "UTF8_STRING", False);
        _incr = XInternAtom(_d, "INCR", False);
        _selections = {HeldSelection{XA_PRIMARY}, HeldSelection{XInternAtom(_d, "CLIPBOARD", False)}};
        // Told of every new owner, not only of losing ours: her copy after the shared program's.
        int error = 0;
        if (XFixesQueryExtension(_d, &_fixesEvent, &error))
            for (const HeldSelection &s : _selections)
                XFixesSelectSelectionInput(_d, _w, s.selection, XFixesSetSelectionOwnerNotifyMask);
        else
            _fixesEvent = -1;
        if (QCoreApplication::instance()) {
            _notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(_d), QSocketNotifier::Read);
            QObject::connect(_notifier.get(), &QSocketNotifier::activated, [this] { pump(); });
            // A round trip reads events into Xlib's queue, where the socket no longer tells of them.
            if (QAbstractEventDispatcher *loop = QAbstractEventDispatcher::instance())
                _drain = QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, [this] {
                    if (_d && XEventsQueued(_d, QueuedAlready) > 0) pump();
                });
        }
        for (HeldSelection &s : _selections) take(s, true);
        XSync(_d, False);
        return true;
    }

    bool holds(unsigned long owner) const override { return _holding && _w && owner == _w; }

    void release() override {
        if (!_holding || !_d) return;
        _holding = false;
        for (HeldSelection &s : _selections) {
            if (s.had) {
                // Hers again, whatever was copied in the share meanwhile.
                XSetSelectionOwner(_d, s.selection, _w, CurrentTime);
                s.owned = XGetSelectionOwner(_d, s.selection) == _w;
            } else {
                if (XGetSelectionOwner(_d, s.selection) == _w) XSetSelectionOwner(_d, s.selection, 0, CurrentTime);
                s.owned = false;
            }
        }
        XSync(_d, False);
        // Served until other programs take them: kept alive by the list of those giving back.
        if (ownsAny() && QCoreApplication::instance()) givingBack().insert(shared_from_this());
    }

private:
    // Every hold of this process: one giving back an earlier grant's is read directly, as its event
    // loop, which would answer, waits here.
    static std::set<Hold *> &live() {
        static std::set<Hold *> all;
        return all;
    }
    static std::set<std::shared_ptr<Hold>> &givingBack() {
        static std::set<std::shared_ptr<Hold>> holds;
        return holds;
    }

    bool ownsAny() const {
        for (const HeldSelection &s : _selections)
            if (s.owned) return true;
        return false;
    }

    void close() {
        QObject::disconnect(_drain);
        // One giving back at exit goes after the event loop: its notifier is left to the exit.
        if (!QCoreApplication::instance()) (void)_notifier.release();
        _notifier.reset();
        if (!_d) return;
        XDestroyWindow(_d, _w);
        XSync(_d, False);
        disownErrorsOf(_d);
        XCloseDisplay(_d);
        _d = nullptr;
        _w = 0;
    }

    // Reads the selection's contents from its owner, then owns it.
    void take(HeldSelection &s, bool first) {
        const Window owner = XGetSelectionOwner(_d, s.selection);
        if (owner != _w) {
            s.items.clear();
            s.had = owner != 0;
            if (owner != 0) read(s, owner);
        }
        (void)first;
        XSetSelectionOwner(_d, s.selection, _w, CurrentTime);
        s.owned = XGetSelectionOwner(_d, s.selection) == _w;
    }

    // This process's own selection (the app's clipboard) is read from Qt: its owner, on the event
    // loop that waits here, could not answer.
    static bool ownedByThisProcess(Window owner, uint32_t mask) {
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return false;
        for (QWindow *w : QGuiApplication::allWindows())
            if (w->handle() && (uint32_t(w->winId()) & ~mask) == (uint32_t(owner) & ~mask)) return true;
        return false;
    }

    void read(HeldSelection &s, Window owner) {
        for (const Hold *other : live()) {
            if (other == this || !other->_w || other->_w != owner) continue;
            for (const HeldSelection &theirs : other->_selections)
                if (theirs.selection == s.selection && theirs.owned) s.items = theirs.items;
            s.had = !s.items.empty();
            return;
        }
        if (ownedByThisProcess(owner, resourceMask())) {
            readOwn(s);
            return;
        }
        QElapsedTimer clock;
        clock.start();
        Item list;
        if (!convert(s.selection, _targets, list, clock) || list.type != XA_ATOM || list.format != 32) {
            // An owner that lists nothing still pastes text.
            list.data.clear();
            for (Atom a : {_utf8, Atom(XA_STRING)}) list.data.append(reinterpret_cast<const char *>(&a), sizeof(a));
        }
        std::vector<Atom> targets(size_t(list.data.size()) / sizeof(Atom));
        std::memcpy(targets.data(), list.data.constData(), targets.size() * sizeof(Atom));
        qsizetype total = 0;
        const std::set<std::string> skipped = {"TARGETS", "MULTIPLE",         "TIMESTAMP",      "SAVE_TARGETS",
                                               "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY"};
        for (Atom target : targets) {
            if (clock.elapsed() > kReadBudgetMs || s.items.size() >= 48) break;
            char *name = XGetAtomName(_d, target);
            const bool skip = !name || skipped.count(name);
            if (name) XFree(name);
            if (skip) continue;
            Item item;
            item.target = target;
            if (!convert(s.selection, target, item, clock) || item.type == _incr) continue;
            total += item.data.size();
            if (total > kMaxSnapshotBytes) break;
            s.items.push_back(std::move(item));
        }
        if (s.items.empty()) {
            s.had = false;  // nothing to give back: hers went with its owner's answer
            logSafe(QStringLiteral("remote control: a selection could not be read to give back"));
        }
    }

    void readOwn(HeldSelection &s) {
        const QMimeData *data = QGuiApplication::clipboard()->mimeData(
            s.selection == XA_PRIMARY ? QClipboard::Selection : QClipboard::Clipboard);
        if (!data) return;
        for (const QString &format : data->formats()) {
            const QByteArray bytes = data->data(format);
            if (format == QLatin1String("text/plain")) {
                const QString text = data->text();
                for (const char *t : {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT"})
                    s.items.push_back({XInternAtom(_d, t, False), _utf8, 8, text.toUtf8()});
                s.items.push_back({XA_STRING, XA_STRING, 8, text.toLatin1()});
            }
            const Atom a = XInternAtom(_d, format.toUtf8().constData(), False);
            s.items.push_back({a, a, 8, bytes});
        }
    }

    // Up to 10 ms for the server's next events, read into Xlib's queue.
    void waitForEvents() {
        pollfd p{ConnectionNumber(_d), POLLIN, 0};
        ::poll(&p, 1, 10);
        XEventsQueued(_d, QueuedAfterReading);
    }

    // Asks the owner for one target and waits for its answer (within the read's budget).
    bool convert(Atom selection, Atom target, Item &out, const QElapsedTimer &clock) {
        XDeleteProperty(_d, _w, _property);
        XConvertSelection(_d, selection, target, _property, _w, CurrentTime);
        XFlush(_d);
        XEvent e;
        while (clock.elapsed() <= kReadBudgetMs) {
            if (XCheckTypedWindowEvent(_d, _w, SelectionNotify, &e)) {
                if (e.xselection.property == 0 || e.xselection.target != target) return false;
                if (!readProperty(out)) return false;
                return out.type != _incr || readIncrements(out, clock);
            }
            waitForEvents();
        }
        return false;
    }

    // An owner that answers INCR sends its contents in pieces, each once the last was deleted
    // (reading deletes it), and an empty piece at the end. A notice of a piece already read, or
    // of an earlier answer, finds the property gone and is passed over.
    bool readIncrements(Item &out, const QElapsedTimer &clock) {
        QByteArray whole;
        XEvent e;
        while (clock.elapsed() <= kReadBudgetMs) {
            if (!XCheckTypedWindowEvent(_d, _w, PropertyNotify, &e)) {
                waitForEvents();
                continue;
            }
            if (e.xproperty.atom != _property || e.xproperty.state != PropertyNewValue) continue;
            Item piece;
            if (!readProperty(piece)) {
                if (piece.type == 0) continue;
                return false;
            }
            if (piece.data.isEmpty()) {
                out.type = piece.type;
                out.format = piece.format;
                out.data = std::move(whole);
                return true;
            }
            if (whole.size() + piece.data.size() > kMaxSnapshotBytes) return false;  // too large to give back
            whole += piece.data;
        }
        return false;
    }

    bool readProperty(Item &out) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        int status = BadValue;
        checkedRequest(_d, [&] {
            status = XGetWindowProperty(_d, _w, _property, 0, kMaxSnapshotBytes / 4, True, AnyPropertyType, &type,
                                        &format, &count, &after, &data);
        });
        const bool ok = status == Success && type != 0 && after == 0;
        out.type = status == Success ? type : Atom(0);
        if (ok) {
            out.format = format;
            // Xlib hands 32-bit items as longs.
            const qsizetype unit = format == 32 ? qsizetype(sizeof(long)) : format / 8;
            out.data = QByteArray(reinterpret_cast<const char *>(data), qsizetype(count) * unit);
        }
        if (data) XFree(data);
        return ok;
    }

    uint32_t resourceMask() {
        if (!_mask) {
            xcb_connection_t *c = xcb_connect(DisplayString(_d), nullptr);
            _mask = c && !xcb_connection_has_error(c) ? xcb_get_setup(c)->resource_id_mask : 0x1FFFFF;
            if (c) xcb_disconnect(c);
        }
        return _mask;
    }

    void pump() {
        if (!_d) return;
        auto self = shared_from_this();
        while (_d && XPending(_d) > 0) {
            XEvent e;
            XNextEvent(_d, &e);
            if (e.type == SelectionRequest) serve(e.xselectionrequest);
            if (e.type == SelectionClear) lost(e.xselectionclear.selection);
            if (_fixesEvent >= 0 && e.type == _fixesEvent + XFixesSelectionNotify)
                ownerChanged(reinterpret_cast<XFixesSelectionNotifyEvent &>(e).selection);
        }
    }

    HeldSelection *find(Atom selection) {
        for (HeldSelection &s : _selections)
            if (s.selection == selection) return &s;
        return nullptr;
    }

    void serve(const XSelectionRequestEvent &r) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.time = r.time;
        reply.xselection.property = 0;
        const Atom property = r.property ? r.property : r.target;
        const HeldSelection *s = find(r.selection);
        checkedRequest(_d, [&] {
            // While control is granted nothing is offered: the share gets no text of hers.
            const bool serving = s && s->owned && !_holding;
            if (r.target == _targets) {
                std::vector<long> list = {long(_targets), long(_timestamp)};
                if (serving)
                    for (const Item &i : s->items) list.push_back(long(i.target));
                XChangeProperty(_d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char *>(list.data()), int(list.size()));
                reply.xselection.property = property;
            } else if (r.target == _timestamp) {
                const long now = 0;
                XChangeProperty(_d, r.requestor, property, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char *>(&now), 1);
                reply.xselection.property = property;
            } else if (serving) {
                for (const Item &i : s->items) {
                    if (i.target != r.target) continue;
                    const qsizetype unit = i.format == 32 ? qsizetype(sizeof(long)) : i.format / 8;
                    // In one property, up to what one request of this server takes (with big
                    // requests, more than anything held); larger is not offered.
                    const long units = XExtendedMaxRequestSize(_d) ? XExtendedMaxRequestSize(_d) : XMaxRequestSize(_d);
                    if (i.data.size() > qsizetype(units) * 4 - 64) break;
                    XChangeProperty(_d, r.requestor, property, i.type, i.format, PropModeReplace,
                                    reinterpret_cast<const unsigned char *>(i.data.constData()),
                                    int(i.data.size() / unit));
                    reply.xselection.property = property;
                    break;
                }
            }
            XSendEvent(_d, r.requestor, False, 0, &reply);
            XSync(_d, False);
        });
    }

    // While holding: copied in the shared program, it is its own; copied elsewhere (hers, or a
    // clipboard keeper's), it is read as hers and held again.
    void ownerChanged(Atom selection) {
        HeldSelection *s = find(selection);
        if (!s || !_holding) return;
        const Window owner = XGetSelectionOwner(_d, selection);  // now, not as the event told
        if (owner == _w) return;
        s->owned = false;
        if (owner == 0 || (_madeByShared && _madeByShared(owner))) return;
        if (s->retakes++ < kMaxRetakes) take(*s, false);
    }

    void lost(Atom selection) {
        HeldSelection *s = find(selection);
        if (!s) return;
        s->owned = false;
        if (_holding) {
            ownerChanged(selection);
            return;
        }
        s->items.clear();
        if (!ownsAny()) {
            auto self = shared_from_this();
            givingBack().erase(self);
            if (_notifier) {  // from inside its own signal
                _notifier->setEnabled(false);
                _notifier.release()->deleteLater();
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [self] { self->close(); }, Qt::QueuedConnection);
        }
    }

    std::function<bool(unsigned long)> _madeByShared;
    Display *_d = nullptr;
    Window _w = 0;
    Atom _property = 0, _targets = 0, _timestamp = 0, _utf8 = 0, _incr = 0;
    std::array<HeldSelection, 2> _selections;
    std::unique_ptr<QSocketNotifier> _notifier;
    QMetaObject::Connection _drain;
    uint32_t _mask = 0;
    int _fixesEvent = -1;
    bool _holding = true;
};

}  // namespace

std::shared_ptr<SelectionHold> holdDesktopSelections(std::function<bool(unsigned long owner)> madeByShared) {
    auto hold = std::make_shared<Hold>(std::move(madeByShared));
    if (!hold->open()) return nullptr;
    return hold;
}

}  // namespace vantery::remote_input
