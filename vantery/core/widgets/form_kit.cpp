/*
 * Builds form screens from ready parts: a screen with its own locale scope holds a scrolling card,
 * which centres a column of labels, fields, buttons and banners. Hand-painted parts resolve their
 * theme colours at each paint, while the banner slot and the text fields renew theirs through
 * followTheme. Autofill groups share one process-wide count, and its fall to zero ends the waits
 * begun by settled() and whenSettled(). Character limits run through a formatter that sees a field
 * before and after each user edit. The shared count has no lock, so it belongs to the GUI thread
 * like the widgets themselves.
 */
#include "vantery/core/widgets/form_kit.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/l10n/l10n_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {

// ---- ProgressRing ---------------------------------------------------------------------

ProgressRing::ProgressRing(int size, double stroke, QWidget *parent)
    : QWidget(parent), _size(size), _stroke(stroke), _timer(new QTimer(this)) {
    setObjectName(QStringLiteral("progress-ring"));
    setFixedSize(size, size);
    _timer->setInterval(16);
    connect(_timer, &QTimer::timeout, this, [this] {
        // Eight degrees per tick make a full turn in 45 ticks, about 0.7 s at 16 ms each. The
        // remainder keeps the angle between 0 and 352.
        _angle = (_angle + 8) % 360;
        update();
    });
}

// The timer runs only between show and hide, so a ring kept hidden in an idle button causes no
// repaints.
void ProgressRing::showEvent(QShowEvent *event) {
    _timer->start();
    QWidget::showEvent(event);
}

void ProgressRing::hideEvent(QHideEvent *event) {
    _timer->stop();
    QWidget::hideEvent(event);
}

void ProgressRing::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemePtr theme = AppTheme::resolve(this);
    QColor colour = palette().color(QPalette::ButtonText);
    // Inside a push button the ring uses its own palette's ButtonText, which BusyButton::setBusy
    // fills in before showing it. Anywhere else it takes the theme's primary colour.
    if (!parentWidget() || !qobject_cast<QPushButton *>(parentWidget())) {
        colour = theme->color(ColorRole::primary);
    }
    QPen pen(colour, _stroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Half the pen lies outside the arc's box, and one more pixel leaves room for the smoothed
    // edge. With size 18 and stroke 2 the inset is 2, so the box is 14 wide.
    const double inset = _stroke / 2 + 1;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. Angle 0
    // therefore starts at twelve o'clock, a growing angle turns the ring clockwise, and the
    // negative span draws three quarters of the circle, leaving a gap that makes the turning
    // visible.
    p.drawArc(box, (90 - _angle) * 16, -270 * 16);
}

// ---- BusyButton -----------------------------------------------------------------------

BusyButton::BusyButton(const QString &label, const QString &variant, QWidget *parent)
    : QPushButton(label, parent), _label(label) {
    setProperty("variant", variant);
    _ring = new ProgressRing(18, 2, this);
    _ring->hide();
}

// Disables the button, which also blocks further clicks, and swaps its text for the ring. The text
// that comes back is the stored _label, not whatever the button showed before the call.
void BusyButton::setBusy(bool busy) {
    _busy = busy;
    setEnabled(!busy);
    setText(busy ? QString() : _label);
    if (busy) {
        // The ring takes the label's colour as the disabled button shows it.
        QPalette pal = _ring->palette();
        pal.setColor(QPalette::ButtonText, AppTheme::resolve(this)->color(ColorRole::onSurface));
        _ring->setPalette(pal);
        // Centres the 18 px ring by the button's present size: in a button of 100 by 40 it goes to
        // (41, 11).
        _ring->move((width() - 18) / 2, (height() - 18) / 2);
        _ring->show();
        _ring->raise();
    } else {
        _ring->hide();
    }
    // The visible text is empty while busy, so the accessible name keeps the label for screen
    // readers.
    setAccessibleName(_label);
}

// ---- FormCard -------------------------------------------------------------------------

namespace {
// Centres its one child and keeps it at most `max` wide.
class CentredColumn : public QWidget {
public:
    CentredColumn(QWidget *content, int max, QWidget *parent) : QWidget(parent) {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(24, 32, 24, 32);
        row->addStretch();
        content->setParent(this);
        content->setMaximumWidth(max);
        content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto *column = new QVBoxLayout;
        column->addStretch();
        column->addWidget(content);
        column->addStretch();
        // The side stretches have factor 0 against 1000 here, so the column gets the width first,
        // up to the content's maximum, and the sides share what remains. With a maximum of 400 in
        // a width of 800, the margins leave 752 and each side gets 176.
        row->addLayout(column, 1000);
        row->addStretch();
    }
};
}  // namespace

FormCard::FormCard(QWidget *content, QWidget *parent, int maxWidth) : QScrollArea(parent) {
    setObjectName(QStringLiteral("form-card"));
    setFrameShape(QFrame::NoFrame);
    // The body must grow with the viewport, or its stretches would have no spare room in which to
    // centre the content. Content taller than the viewport scrolls.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *inner = new CentredColumn(content, maxWidth, this);
    inner->setObjectName(QStringLiteral("form-card-body"));
    setWidget(inner);
    viewport()->setAutoFillBackground(false);
    // Has to come after setWidget(), which switches this property on for the widget it receives.
    // Turned off, the background behind the card shows through.
    inner->setAutoFillBackground(false);
}

// ---- BrandHeader ----------------------------------------------------------------------

ForumIcon::ForumIcon(int size, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("brand-icon"));
    setFixedSize(size, size);
}

void ForumIcon::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The shapes below are given on a 24 by 24 grid, whatever the widget's size. At 64 px one unit
    // is about 2.67 px.
    p.scale(width() / 24.0, height() / 24.0);
    const QColor primary = AppTheme::resolve(this)->color(ColorRole::primary);
    p.setPen(Qt::NoPen);
    p.setBrush(primary);
    // The back bubble with its tail to the right, then the front one with its tail to the left.
    QPainterPath back;
    back.addRoundedRect(QRectF(7, 3, 14, 10), 3, 3);
    back.moveTo(17, 12.5);
    back.lineTo(21, 16.5);
    back.lineTo(20.5, 11);
    back.closeSubpath();
    QPainterPath front;
    front.addRoundedRect(QRectF(3, 8, 14, 10), 3, 3);
    front.moveTo(5, 17);
    front.lineTo(3.5, 21.5);
    front.lineTo(9, 17.5);
    front.closeSubpath();
    QColor light = primary;
    light.setAlphaF(0.45);
    p.setBrush(light);
    // The paler back bubble goes first, so the front one covers it where they overlap, between x 7
    // and 17 and y 8 and 13.
    p.drawPath(back.simplified());
    p.setBrush(primary);
    p.drawPath(front.simplified());
}

BrandHeader::BrandHeader(const std::optional<QString> &subtitle, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("brand-header"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new ForumIcon(64, this), 0, Qt::AlignHCenter);
    column->addSpacing(8);
    auto *name = titleText(QStringLiteral("Vantery"), this, 24);
    name->setObjectName(QStringLiteral("brand-name"));
    name->setAlignment(Qt::AlignCenter);
    column->addWidget(name);
    // This tests whether a subtitle was given, not whether it has text. An empty string still
    // creates the label, which setSubtitle() can fill later.
    if (subtitle) {
        column->addSpacing(4);
        _subtitle = bodyText(*subtitle, this, true);
        _subtitle->setObjectName(QStringLiteral("brand-subtitle"));
        setColorRole(_subtitle, RolePart::text, ColorRole::onSurfaceVariant);
        column->addWidget(_subtitle);
    }
    column->addSpacing(24);
}

// Without a subtitle at construction there is no label, and the call does nothing.
void BrandHeader::setSubtitle(const QString &subtitle) {
    if (_subtitle) {
        _subtitle->setText(subtitle);
    }
}

// ---- HandoffAutofillGroup -------------------------------------------------------------

namespace {
// The one object shared by all autofill groups: it counts them and announces when the last has
// gone. Being a Q_OBJECT class inside a .cpp file, it needs the form_kit.moc include at the end.
class SettledSignal : public QObject {
    Q_OBJECT
public:
    static SettledSignal &instance() {
        static SettledSignal s;
        return s;
    }
    int mounted = 0;
Q_SIGNALS:
    // Emitted each time the count returns to zero, so it can fire repeatedly while the program
    // runs.
    void settled();
};
}  // namespace

HandoffAutofillGroup::HandoffAutofillGroup(QWidget *child, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("autofill-group"));
    setFocusPolicy(Qt::NoFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    child->setParent(this);
    layout->addWidget(child);
    ++SettledSignal::instance().mounted;
}

// Only the last group to go emits. If a new screen mounts its group before the old one is
// destroyed, the count goes 1, 2, 1 and nothing is announced. Directly connected listeners run
// inside this destructor, before QWidget deletes the children, so they must not use the group.
HandoffAutofillGroup::~HandoffAutofillGroup() {
    SettledSignal &s = SettledSignal::instance();
    if (--s.mounted == 0) {
        Q_EMIT s.settled();
    }
}

int HandoffAutofillGroup::mountedCount() { return SettledSignal::instance().mounted; }

// Finishes at once when no group is mounted, otherwise at the next fall to zero. It has no time
// limit; whenSettled() is the form that has one.
QCoro::Task<void> HandoffAutofillGroup::settled() {
    SettledSignal *s = &SettledSignal::instance();
    if (s->mounted == 0) {
        co_return;
    }
    co_await nextSignal(s, &SettledSignal::settled);
}

// Runs `done` once, when the last group goes or when `limit` runs out, whichever is first. Both
// routes are tied to `context`, so `done` is not called after that object is destroyed.
void HandoffAutofillGroup::whenSettled(QObject *context, std::chrono::milliseconds limit, std::function<void()> done) {
    if (mountedCount() == 0) {
        // Even with nothing to wait for, `done` goes through the event loop, so it does not run
        // before this call returns.
        QTimer::singleShot(0, context, done);
        return;
    }
    // Every copy of `once` shares this flag. With a limit of 500 ms and the last group gone at 200
    // ms, `done` runs at 200 and the timer finds the flag set at 500.
    auto fired = std::make_shared<bool>(false);
    auto once = [fired, done] {
        if (!*fired) {
            *fired = true;
            done();
        }
    };
    // The handler needs its own connection handle to cut itself off after the first signal, and
    // that handle exists only once connect() has returned. Hence it lives on the heap, and the
    // handler frees it.
    auto *connection = new QMetaObject::Connection;
    *connection = QObject::connect(&SettledSignal::instance(), &SettledSignal::settled, context, [once, connection] {
        QObject::disconnect(*connection);
        delete connection;
        once();
    });
    QTimer::singleShot(limit, context, once);
}

// ---- BannerSlot -----------------------------------------------------------------------

BannerSlot::BannerSlot(QWidget *parent) : QWidget(parent), _layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("banner-slot"));
    _layout->setContentsMargins(0, 0, 0, 0);
    hide();
    followTheme(this, [](QWidget *w) {
        auto *slot = static_cast<BannerSlot *>(w);
        if (!slot->_banner) return;
        // Copied before put() below clears the members.
        const QString text = slot->_text;
        const bool error = slot->_error;
        // A slot its owner hid stays hidden.
        const bool hidden = slot->isHidden();
        // The slot is emptied first because showError() and showInfo() return early when the same
        // text is already up, and the banner would keep its old colours.
        slot->put(nullptr, QString(), false);
        if (error) {
            slot->showError(text);
        } else {
            slot->showInfo(text);
        }
        slot->setHidden(hidden);
    });
}

// The one place where the banner, its text and its kind change, so the three stay in step. The old
// banner leaves the layout before it is discarded, and an empty slot hides itself so that it takes
// no room.
void BannerSlot::put(QWidget *banner, const QString &text, bool error) {
    if (_banner) {
        _layout->removeWidget(_banner);
        discardLater(_banner);
    }
    _banner = banner;
    _text = text;
    _error = error;
    if (banner) {
        _layout->addWidget(banner);
    }
    setVisible(banner != nullptr);
}

void BannerSlot::showError(const QString &text) {
    // Repeating the message already shown keeps the existing banner, which avoids a needless
    // rebuild. The same text as the other kind does replace it.
    if (_banner && _error && _text == text) return;
    put(new ErrorBanner(text, this), text, true);
}

void BannerSlot::showInfo(const QString &text) {
    if (_banner && !_error && _text == text) return;
    put(new InfoBanner(text, this), text, false);
}

void BannerSlot::clear() {
    if (_banner) put(nullptr, QString(), false);
}

QString BannerSlot::text() const { return _banner ? _text : QString(); }

// ---- AuthScreen -----------------------------------------------------------------------

AuthScreen::AuthScreen(AccountEnvPtr env, const QString &key, QWidget *parent) : QWidget(parent), _env(std::move(env)) {
    setObjectName(key);
    installLocaleScope(this, *_env->container);
    // A plain QWidget subclass paints a style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
}

// Meant for one call per screen, since a widget accepts only one layout.
void AuthScreen::setCardContent(QWidget *content) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new FormCard(content, this));
}

AppLocalizations AuthScreen::l10n() const { return AppLocalizations::of(this); }

QString AuthScreen::errorText(const std::exception_ptr &error) const {
    const AppLocalizations table = l10n();
    return L10nContext(table, _env->container).errorText(error);
}

// Does nothing when the environment carries no navigation callback.
void AuthScreen::go(const QString &location) const {
    if (_env->go) _env->go(location);
}

// ---- Building blocks ------------------------------------------------------------------

QPushButton *textButton(const QString &text, QWidget *parent, const QString &key) {
    auto *b = new QPushButton(text, parent);
    b->setProperty("variant", QStringLiteral("text"));
    if (!key.isEmpty()) b->setObjectName(key);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QPushButton *filledButton(const QString &text, QWidget *parent, const QString &key) {
    auto *b = new QPushButton(text, parent);
    b->setProperty("variant", QStringLiteral("filled"));
    if (!key.isEmpty()) b->setObjectName(key);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

OutlinedTextField *textField(const QString &label, const QString &key, QWidget *parent, bool obscured) {
    auto *f = new OutlinedTextField(label, parent);
    f->setObjectName(key);
    // The inner line edit gets a name derived from the field's: key "email" gives "email-input".
    f->edit()->setObjectName(key + QStringLiteral("-input"));
    if (obscured) f->edit()->setEchoMode(QLineEdit::Password);
    // The field colours its message line when the message is set; set again (with the same
    // empty helper) it takes the colours of the theme in force.
    followTheme(f, [](QWidget *w) { static_cast<OutlinedTextField *>(w)->setHelperText(QString()); });
    return f;
}

QLabel *bodyText(const QString &text, QWidget *parent, bool centred, bool small) {
    auto *l = new QLabel(text, parent);
    l->setWordWrap(true);
    if (centred) l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QFont f = l->font();
    f.setPixelSize(small ? 12 : 14);
    l->setFont(f);
    // The root sheet's rule for the role recolours it with every theme.
    if (small) setColorRole(l, RolePart::text, ColorRole::onSurfaceVariant);
    return l;
}

QLabel *titleText(const QString &text, QWidget *parent, int pixelSize) {
    auto *l = new QLabel(text, parent);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::DemiBold);
    l->setFont(f);
    return l;
}

void addGap(QVBoxLayout *column, int px) { column->addSpacing(px); }

// The column becomes the widget's own layout, so `widget` must not have one yet.
QVBoxLayout *formColumn(QWidget *widget, int spacing) {
    auto *column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

namespace {
// Takes the text with its selection, or with the caret as an empty range. In "abcd" with "bc"
// selected the range is 1 to 3; with only a caret after "b" it is 2 to 2.
FieldEdit editOf(const QLineEdit *edit) {
    if (edit->hasSelectedText()) {
        return {edit->text(), edit->selectionStart(), edit->selectionEnd()};
    }
    return {edit->text(), edit->cursorPosition(), edit->cursorPosition()};
}
}  // namespace

// Passes each user edit to `format` as the state before and after it, then writes back the result
// if it differs. setText() does not emit textEdited, so the correction does not call the formatter
// again.
void installInputFormatter(QLineEdit *edit, InputFormatter format) {
    // The line edit announces an edit before it announces the caret's move, so `before`
    // still holds the value the edit started from.
    auto before = std::make_shared<FieldEdit>(editOf(edit));
    auto remember = [edit, before] { *before = editOf(edit); };
    QObject::connect(edit, &QLineEdit::cursorPositionChanged, edit, remember);
    QObject::connect(edit, &QLineEdit::selectionChanged, edit, remember);
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, before, format](const QString &text) {
        const FieldValue result = format(*before, editOf(edit));
        // An unchanged result is left alone, because setText() clears the undo history and moves
        // the caret to the end. That move is also why the caret is set after the text.
        if (result.text != text || result.cursor != edit->cursorPosition()) {
            edit->setText(result.text);
            edit->setCursorPosition(result.cursor);
        }
        *before = editOf(edit);
    });
}

// Counts code points rather than UTF-16 units, so an emoji stored as a surrogate pair counts as
// one. An edit that goes too far is refused whole, not cut to fit.
void limitCharacters(QLineEdit *edit, int max) {
    installInputFormatter(edit, [max](const FieldEdit &before, const FieldEdit &after) {
        const qsizetype grown = after.text.toUcs4().size();
        // Text already over the limit can still be shortened: with max 5, going from 8 to 7 is
        // accepted. Typing into "hello" gives 6, above both 5 and the former length, so the old
        // text and caret return.
        if (grown > max && grown > before.text.toUcs4().size()) {
            return FieldValue{before.text, before.end < 0 ? int(before.text.size()) : before.end};
        }
        return FieldValue{after.text, after.end < 0 ? int(after.text.size()) : after.end};
    });
}

namespace {
// Passes locale changes from the container to the screen's scope. As a child of the screen it
// keeps the subscription for the screen's lifetime, and the guarded pointer covers a scope that is
// deleted sooner.
class LocaleFollower : public QObject {
public:
    LocaleFollower(QWidget *screen, L10nScope *scope, ProviderContainer &container) : QObject(screen) {
        QPointer<L10nScope> guard(scope);
        _sub = container.listen<ResolvedLocale>(appLocaleProvider, [guard](const ResolvedLocale &locale) {
            if (guard) guard->setResolvedLocale(locale);
        });
    }

private:
    ProviderSubscription _sub;
};
}  // namespace

void installLocaleScope(QWidget *screen, ProviderContainer &container) {
    // A screen for which a scope is already found keeps it, so repeated calls add no second
    // follower.
    if (L10nScope::of(screen)) {
        return;
    }
    L10nScope *scope = L10nScope::install(screen, container.read(appLocaleProvider));
    new LocaleFollower(screen, scope, container);
}

// Takes a widget out of view and out of its parent at once, but deletes it from the event loop, so
// a handler of that widget still running can finish. It is hidden first because a widget without a
// parent counts as a window. Null is accepted.
void discardLater(QWidget *widget) {
    if (!widget) return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

}  // namespace vantery

#include "form_kit.moc"
