/*
 * Draws the selectable device rows and runs the modal dialog that picks one device of a kind.
 * load() lists the devices in a detached coroutine, stores the outcome in _devices and _failed,
 * and calls rebuild(), which makes every row anew from those two and _stored. A change in the set
 * of devices starts load() again, so several listings can overlap; _started and _shown number
 * them. A click on a device or on the system default goes through choose(), which sets _pick
 * before it accepts. done() then marks the dialog closed, and later answers are ignored.
 */
#include "vantery/features/calls/presentation/device_picker_dialog.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/focus_ring.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/features/calls/application/call_defaults_controller.h"
#include "vantery/features/calls/application/media_devices.h"
#include "vantery/features/calls/presentation/call_notices.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

namespace {

constexpr int kRowPadding = 12;
constexpr int kIconSize = 20;
constexpr int kMarkSize = 20;
constexpr int kMaxListHeight = 360;

// The switch has no default, so a compiler can warn when a kind is added without a title. A value
// outside the three cases gives an empty string.
QString kindTitle(const AppLocalizations &t, VideoDeviceKind kind) {
    switch (kind) {
        case VideoDeviceKind::Microphone: return t.callsViewDevicesMicrophone();
        case VideoDeviceKind::Camera: return t.callsViewDevicesCamera();
        case VideoDeviceKind::Speaker: return t.callsViewDevicesSpeaker();
    }
    return {};
}

// The points lie on a 24 by 24 grid scaled to the box: in a box 20 wide, x = 12 lands 10 pixels
// from the left and the pen is about 1.7 wide. Every mark but check is drawn as the drop-down
// arrow, so the caller must leave out Mark::none, as paintEvent() does.
void paintMark(QPainter &p, const QRectF &box, DeviceRow::Mark mark, const QColor &ink) {
    QPainterPath path;
    const auto at = [&](double x, double y) { return QPointF(box.left() + box.width() * x / 24, box.top() + box.height() * y / 24); };
    if (mark == DeviceRow::Mark::check) {
        path.moveTo(at(5, 12.5));
        path.lineTo(at(10, 17.5));
        path.lineTo(at(19, 7.5));
    } else {
        path.moveTo(at(7, 10));
        path.lineTo(at(12, 15));
        path.lineTo(at(17, 10));
    }
    QPen pen(ink, 2.0 * box.width() / 24);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

}  // namespace

// The title lives in the button's own text(), the second line in _subtitle; sizeHint() and
// paintEvent() read both from there. The row stretches sideways but keeps the height of its size
// hint.
DeviceRow::DeviceRow(const QString &title, const QString &subtitle, QWidget *parent)
    : QAbstractButton(parent), _subtitle(subtitle) {
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void DeviceRow::setSubtitle(const QString &subtitle) {
    if (subtitle == _subtitle) return;
    _subtitle = subtitle;
    setAccessibleDescription(subtitle);
    // The height depends on whether there is a second line, so the layout has to ask for the size
    // hint again; a repaint alone would keep the old height.
    updateGeometry();
    update();
}

void DeviceRow::setMark(Mark mark) {
    _mark = mark;
    // A checkable row says whether it is the picked one (also to assistive technology).
    setCheckable(mark == Mark::check);
    // This must follow setCheckable(): setChecked() does nothing on a button that is not
    // checkable.
    setChecked(mark == Mark::check);
    update();
}

void DeviceRow::setLeadingIcon(const QIcon &icon) {
    _leading = icon;
    // An icon adds its 20 pixels and a gap of 12 to the width the row asks for.
    updateGeometry();
    update();
}

// Measures the texts the way paintEvent() lays them out, so the two must change together. Room for
// the mark is counted even when there is none, so the width does not jump when a row gets picked.
QSize DeviceRow::sizeHint() const {
    const QFontMetrics fm(font());
    QFont small = font();
    // pixelSize() is -1 for a font set in points, and then the second line takes 12. Otherwise it
    // is 2 smaller than the title but at least 11: 14 gives 12, and 12 gives 11 rather than 10.
    small.setPixelSize(std::max(11, font().pixelSize() > 0 ? font().pixelSize() - 2 : 12));
    const QFontMetrics sm(small);
    const int textHeight = fm.height() + (_subtitle.isEmpty() ? 0 : 2 + sm.height());
    const int lead = _leading.isNull() ? 0 : kIconSize + kRowPadding;
    const int width = kRowPadding + lead + std::max(fm.horizontalAdvance(text()), sm.horizontalAdvance(_subtitle)) +
                      kRowPadding + kMarkSize + kRowPadding;
    return {width, std::max(44, textHeight + 2 * 8)};
}

void DeviceRow::paintEvent(QPaintEvent *) {
    const Theme &theme = *AppTheme::resolve(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A picked row keeps its solid fill under the pointer; only an unpicked one shows the faint
    // hover tint, or the stronger one while pressed.
    if (isChecked() || _hovered || isDown()) {
        QColor fill = isChecked() ? theme.color(ColorRole::secondaryContainer) : theme.color(ColorRole::onSurface);
        if (!isChecked()) fill.setAlphaF(isDown() ? 0.12f : 0.08f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, 8, 8);
    }
    if (focusRingVisible(this)) {
        p.setPen(QPen(theme.color(ColorRole::primary), 2));
        p.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on its path, so the extra inset of 1 keeps the whole ring
        // within the widget, where it is not clipped.
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 8, 8);
    }
    const QColor ink = theme.color(isChecked() ? ColorRole::onSecondaryContainer : ColorRole::onSurface);
    const QColor quiet = isChecked() ? ink : theme.color(ColorRole::onSurfaceVariant);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // What is left for the texts: the icon and the mark each take their share from one end, and
    // the ends swap in a right-to-left layout.
    QRect inner = rect().adjusted(kRowPadding, 0, -kRowPadding, 0);
    if (!_leading.isNull()) {
        const QRect icon(rtl ? inner.right() - kIconSize + 1 : inner.left(), (height() - kIconSize) / 2, kIconSize, kIconSize);
        _leading.paint(&p, icon);
        if (rtl) inner.setRight(inner.right() - kIconSize - kRowPadding);
        else inner.setLeft(inner.left() + kIconSize + kRowPadding);
    }
    if (_mark != Mark::none) {
        // QRect::right() is left + width - 1, hence the + 1. In a row 300 wide inner ends at 287,
        // so the mark covers 268 to 287 and the texts then end at 255, which leaves a gap of 12.
        const QRectF mark(rtl ? inner.left() : inner.right() - kMarkSize + 1, (height() - kMarkSize) / 2.0, kMarkSize, kMarkSize);
        paintMark(p, mark, _mark, _mark == Mark::check ? theme.color(ColorRole::primary) : quiet);
        if (rtl) inner.setLeft(inner.left() + kMarkSize + kRowPadding);
        else inner.setRight(inner.right() - kMarkSize - kRowPadding);
    }
    QFont small = font();
    // The same size rule as in sizeHint(); if they differed, the second line could be cut off or
    // sit off centre.
    small.setPixelSize(std::max(11, font().pixelSize() > 0 ? font().pixelSize() - 2 : 12));
    const QFontMetrics fm(font());
    const QFontMetrics sm(small);
    const int textHeight = fm.height() + (_subtitle.isEmpty() ? 0 : 2 + sm.height());
    int y = (height() - textHeight) / 2;
    const Qt::Alignment align = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
    p.setPen(ink);
    p.setFont(font());
    // A title too long for the space left ends in an ellipsis instead of running under the mark.
    p.drawText(QRect(inner.left(), y, inner.width(), fm.height()), align,
               fm.elidedText(text(), Qt::ElideRight, inner.width()));
    if (!_subtitle.isEmpty()) {
        y += fm.height() + 2;
        p.setPen(quiet);
        p.setFont(small);
        p.drawText(QRect(inner.left(), y, inner.width(), sm.height()), align,
                   sm.elidedText(_subtitle, Qt::ElideRight, inner.width()));
    }
}

void DeviceRow::keyPressEvent(QKeyEvent *event) {
    // Enter chooses the row, as in any list.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // click() emits the same signal as the mouse does. Returning here keeps the key from the
        // dialog, where Enter would press a default button.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void DeviceRow::enterEvent(QEnterEvent *event) {
    QAbstractButton::enterEvent(event);
    _hovered = true;
    update();
}

void DeviceRow::leaveEvent(QEvent *event) {
    QAbstractButton::leaveEvent(event);
    _hovered = false;
    update();
}

// The widgets are made before the watch and the first load, because both lead to rebuild(), which
// needs _list, _rows and _scroll. rebuild() runs once before load(), so the system default and the
// loading ring are there while the first listing is under way.
DevicePickerDialog::DevicePickerDialog(VideoDeviceKind kind, std::shared_ptr<MediaDevices> devices,
                                       std::optional<StoredDevice> stored, QWidget *parent)
    : QDialog(parent), _kind(kind), _service(std::move(devices)), _stored(std::move(stored)) {
    setObjectName(QStringLiteral("call-defaults-picker-") + videoDeviceKindName(kind));
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    setWindowTitle(windowTitleText(kindTitle(t, kind)));
    setModal(true);
    setFixedWidth(kWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    column->addWidget(titleText(kindTitle(t, kind), this, 18));
    // Long lists scroll inside the card.
    _scroll = new QScrollArea(this);
    auto *scroll = _scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list = new QWidget(scroll);
    _list->setObjectName(QStringLiteral("call-defaults-pick-list"));
    _rows = new QVBoxLayout(_list);
    _rows->setContentsMargins(0, 0, 0, 0);
    _rows->setSpacing(2);
    scroll->setWidget(_list);
    column->addWidget(scroll, 1);
    auto *cancel = textButton(t.commonCancel(), this, QStringLiteral("call-defaults-pick-cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    column->addWidget(cancel, 0, Qt::AlignRight);
    // Without a service there is nothing to watch; load() then ends in the failed state.
    if (_service) {
        // A device plugged in or out while the dialog is open shows without any action.
        QPointer<DevicePickerDialog> self(this);
        // The callback holds a guarded pointer, so a change that arrives after the dialog is gone
        // finds null instead of a dead object.
        _changes = _service->watchChanges([self] {
            if (self && !self->_closed) self->load();
        });
    }
    rebuild();
    load();
}

// Covers a dialog that is destroyed without done() having run. After done() it cancels a second
// time, so cancel() has to allow that.
DevicePickerDialog::~DevicePickerDialog() {
    _closed = true;
    _changes.cancel();
}

// accept() and reject() both end here, which makes it the one place that stops the reloads. The
// base call comes last because it emits the signals that tell others the dialog has finished.
void DevicePickerDialog::done(int result) {
    // Closed: no more reloads, and a load still running is dropped when it answers.
    _closed = true;
    _changes.cancel();
    QDialog::done(result);
}

// Each call takes the next round number. If rounds 1 and 2 overlap and 2 answers first, _shown
// becomes 2 and the late answer of 1 is dropped; if 1 answers first, it shows until 2 replaces it.
void DevicePickerDialog::load() {
    if (_closed) return;
    const int round = ++_started;
    QPointer<DevicePickerDialog> self(this);
    // The lambda captures nothing on purpose: parameters are copied into the coroutine's frame,
    // while captures would be gone with the lambda at the end of this statement. The copied
    // service pointer also keeps the service alive while the listing runs.
    runDetached([](QPointer<DevicePickerDialog> self, std::shared_ptr<MediaDevices> service, int round) -> QCoro::Task<void> {
        QList<VideoDevice> listed;
        std::exception_ptr failure;
        try {
            // Thrown inside the try, so a missing service takes the same path as a listing that
            // fails.
            if (!service) throw std::runtime_error("the media devices are not available");
            auto listing = service->list();
            listed = co_await std::move(listing);
        } catch (...) {
            failure = std::current_exception();
        }
        // Logged before the checks below, so a failure leaves a trace even when the dialog has
        // closed or a newer result is showing.
        if (failure) logSafe(QStringLiteral("calls: defaults: listing the devices"), failure);
        if (!self || self->_closed || round < self->_shown) co_return;
        self->_shown = round;
        if (failure) {
            // _devices keeps the last good list, though rebuild() shows the failure row in its
            // place.
            self->_failed = true;
        } else {
            QList<VideoDevice> mine;
            // The listing holds all kinds; those of this dialog stay in the order they came, which
            // the fallback labels count by.
            for (const VideoDevice &d : listed) {
                if (d.kind == self->_kind) mine.append(d);
            }
            self->_devices = mine;
            self->_failed = false;
        }
        self->rebuild();
    }(self, _service, round));
}

// Appends below the rows already there, so the order of calls in rebuild() is the order on screen.
// The caller connects the click.
DeviceRow *DevicePickerDialog::addRow(const QString &key, const QString &title, const QString &subtitle, bool checked) {
    auto *row = new DeviceRow(title, subtitle, _list);
    row->setObjectName(key);
    row->setMark(checked ? DeviceRow::Mark::check : DeviceRow::Mark::none);
    _rows->addWidget(row);
    return row;
}

void DevicePickerDialog::rebuild() {
    // The rows are made again from the state; the old ones go at once from the screen. The
    // keyboard's place moves to the picked row when it was on a row that goes.
    const bool focusOnRows = !focusWidget() || _list->isAncestorOf(focusWidget());
    // takeAt() hands over the layout item but not its widget, so each is freed separately.
    // deleteLater() keeps an old widget alive until control returns to the event loop, in case its
    // own click led here.
    while (QLayoutItem *item = _rows->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const AppLocalizations t = AppLocalizations::of(this);
    auto *system = addRow(QStringLiteral("call-defaults-pick-default"), t.callsViewDeviceDefault(), QString(), !_stored);
    connect(system, &QAbstractButton::clicked, this, [this] { choose(std::nullopt); });
    std::optional<VideoDevice> storedMatch;
    if (_stored && _devices) storedMatch = matchStoredDevice(*_stored, _kind, *_devices);
    // Only a listing that succeeded can say the device is absent. While the first one loads, or
    // after a failure, no row is checked if a device is stored.
    if (_stored && _devices && !storedMatch && !_failed) {
        // The stored device is not plugged in: it stays the pick until another is chosen.
        const QString label = _stored->label.isEmpty() ? deviceFallbackLabel(t, _kind, 1) : _stored->label;
        auto *missing = addRow(QStringLiteral("call-defaults-pick-missing"), label, t.callsDefaultsNotConnected(), true);
        // This row already is the stored choice, so clicking it just closes the dialog with pick()
        // left empty.
        connect(missing, &QAbstractButton::clicked, this, &QDialog::reject);
    }
    // Tested first, because _devices may still hold an older list after a failed reload.
    if (_failed) {
        auto *failedRow = new QWidget(_list);
        auto *line = new QHBoxLayout(failedRow);
        line->setContentsMargins(kRowPadding, 6, 0, 6);
        auto *text = bodyText(t.callsDefaultsListFailed(), failedRow);
        text->setObjectName(QStringLiteral("call-defaults-pick-failed"));
        text->setWordWrap(true);
        line->addWidget(text, 1);
        auto *retry = textButton(t.commonTryAgain(), failedRow, QStringLiteral("call-defaults-pick-retry"));
        connect(retry, &QPushButton::clicked, this, [this] { load(); });
        line->addWidget(retry, 0, Qt::AlignVCenter);
        _rows->addWidget(failedRow);
    } else if (!_devices) {
        auto *ring = new ProgressRing(28, 3, _list);
        ring->setObjectName(QStringLiteral("call-defaults-pick-loading"));
        _rows->addWidget(ring, 0, Qt::AlignHCenter);
    } else if (_devices->isEmpty()) {
        auto *none = bodyText(t.callsDefaultsNone(), _list);
        none->setObjectName(QStringLiteral("call-defaults-pick-none"));
        none->setContentsMargins(kRowPadding, 10, kRowPadding, 10);
        _rows->addWidget(none);
    } else {
        int position = 0;
        for (const VideoDevice &d : *_devices) {
            // Counts every device, labelled or not, so a third device without a label gets number
            // 3 even when the first two have names.
            ++position;
            const QString title = d.label.isEmpty() ? deviceFallbackLabel(t, _kind, position) : d.label;
            const bool picked = storedMatch && storedMatch->id == d.id;
            auto *row = addRow(QStringLiteral("call-defaults-pick:") + d.id, title, QString(), picked);
            // The device is captured by value, since a later load replaces the list that d refers
            // to.
            connect(row, &QAbstractButton::clicked, this, [this, d] { choose(d); });
        }
    }
    // The stretch takes spare height, so the rows stay together at the top.
    _rows->addStretch(1);
    // Shown now rather than on the next turn of the loop, so that they count in the size below.
    for (int i = 0; i < _rows->count(); ++i) {
        if (QWidget *w = _rows->itemAt(i)->widget()) w->show();
    }
    if (focusOnRows) {
        // Rows waiting for deletion are still children of _list and may be checked; indexOf()
        // gives -1 for them, so the focus goes to the new picked row.
        for (DeviceRow *row : _list->findChildren<DeviceRow *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (row->isChecked() && _rows->indexOf(row) >= 0) row->setFocus(Qt::OtherFocusReason);
        }
    }
    // The card grows with its rows up to a height; longer lists scroll.
    _scroll->setFixedHeight(std::min(_list->sizeHint().height(), kMaxListHeight));
    // Follows the height just set, while the width stays fixed. Nine rows of 44 with gaps of 2
    // need 412, so the list stops at 360 and scrolls.
    adjustSize();
    traceCallKeys(this);
}

// An empty device means the system default, which differs from an empty _pick, the sign that
// nothing was chosen. _pick is set before accept(), because code that runs when the dialog
// finishes may read it.
void DevicePickerDialog::choose(std::optional<VideoDevice> device) {
    if (_closed) return;
    _pick = DevicePick{std::move(device)};
    accept();
}

}  // namespace vantery::calls
