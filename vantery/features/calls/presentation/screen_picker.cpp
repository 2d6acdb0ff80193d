/*
 * Lets the user choose a screen or window to share and returns the choice to the awaiting caller.
 * pickScreenSource() opens the picker model, shows the dialog over the caller's window and
 * disposes the model at the end. The dialog keeps a copy of the model's state, and each
 * stateChanged replaces that copy and rebuilds the notices and both grids. Since cards are
 * replaced on each rebuild, the selection is held as a source id and looked up again in the
 * current list by choice(). A clicked card goes through select(), which updates the check marks
 * and the Share button.
 */
#include "vantery/features/calls/presentation/screen_picker.h"

#include <QCoroSignal>
#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/features/calls/presentation/call_glyphs.h"
#include "vantery/features/calls/presentation/call_notices.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

namespace {

constexpr int kCardMaxWidth = 220;
constexpr int kCardGap = 8;

// A rounded box with a text and an optional action, in the given colours.
QFrame *pickerNotice(const QString &key, const QString &text, QColor background, QColor foreground, QWidget *parent) {
    auto *box = new QFrame(parent);
    box->setObjectName(key);
    box->setAutoFillBackground(true);
    QPalette pal = box->palette();
    pal.setColor(QPalette::Window, background);
    pal.setColor(QPalette::WindowText, foreground);
    // Child widgets inherit this palette, so a button added to the box later, such as Retry, takes
    // the notice's text colour too.
    pal.setColor(QPalette::ButtonText, foreground);
    box->setPalette(pal);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 8, 8, 8);
    auto *label = new QLabel(text, box);
    label->setWordWrap(true);
    row->addWidget(label, 1);
    return box;
}

void paintWindowIcon(QPainter &p, const QRectF &box, const QColor &color) {
    p.setPen(QPen(color, 2));
    p.setBrush(Qt::NoBrush);
    const QRectF r = box.adjusted(3, 6, -3, -6);
    p.drawRoundedRect(r, 3, 3);
    p.drawLine(QPointF(r.left(), r.top() + r.height() * 0.25), QPointF(r.right(), r.top() + r.height() * 0.25));
}

}  // namespace

ScreenSourceCard::ScreenSourceCard(VideoScreenSource source, bool selected, QWidget *parent)
    : QAbstractButton(parent), _source(std::move(source)) {
    setObjectName(QStringLiteral("call-source:") + _source.id);
    setCheckable(true);
    setChecked(selected);
    // paintEvent() never draws this text. It paints its own elided form of the source's name.
    setText(windowTitleText(_source.name));
    setAccessibleName(accessibleText(_source.name));
    setToolTip(windowTitleText(_source.name));
    setCursor(Qt::PointingHandCursor);
}

void ScreenSourceCard::paintEvent(QPaintEvent *) {
    const ThemePtr theme = AppTheme::resolve(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset of 1.5 is half the widest border, 3 when selected, so the stroke stays inside the
    // widget and is not cut off at its edges.
    const QRectF frame = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QPainterPath clip;
    clip.addRoundedRect(frame, 8, 8);
    if (isDown() || underMouse()) p.fillPath(clip, theme->color(ColorRole::surfaceContainerHigh));
    const QRectF inner = frame.adjusted(6, 6, -6, -6);
    const QFontMetrics fm(font());
    const QRectF nameBox(inner.left(), inner.bottom() - fm.height(), inner.width(), fm.height());
    // The preview takes what the name line leaves, less a gap of 6, so a larger font makes the
    // preview lower and not the card higher.
    const QRectF preview(inner.left(), inner.top(), inner.width(), nameBox.top() - 6 - inner.top());
    QPainterPath previewClip;
    previewClip.addRoundedRect(preview, 4, 4);
    p.fillPath(previewClip, theme->color(ColorRole::surfaceContainer));
    if (_source.thumbnail && !_source.thumbnail->isNull()) {
        QSizeF size = _source.thumbnail->size();
        // Scales up as well as down and keeps the proportions: a 1920 by 1080 thumbnail in a
        // preview 205 wide becomes about 205 by 115, if the height allows it, and is centred with
        // the background showing around it.
        size.scale(preview.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(0, 0), size);
        target.moveCenter(preview.center());
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, *_source.thumbnail);
    } else {
        const QRectF icon(preview.center().x() - 20, preview.center().y() - 20, 40, 40);
        const QColor color = theme->color(ColorRole::onSurfaceVariant);
        if (_source.type == VideoSharedScreen::SourceType::Screen) paintCallGlyph(p, icon, CallGlyph::shareScreen, color);
        else paintWindowIcon(p, icon, color);
    }
    p.setPen(theme->color(ColorRole::onSurface));
    p.drawText(nameBox, Qt::AlignCenter, fm.elidedText(isolatedName(_source.name), Qt::ElideRight, int(nameBox.width())));
    const bool selected = isChecked();
    p.setPen(QPen(theme->color(selected ? ColorRole::primary : ColorRole::outlineVariant), selected ? 3 : 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame, 8, 8);
}

ScreenPickerDialog::ScreenPickerDialog(std::shared_ptr<VideoScreenPicker> picker, QWidget *parent)
    : QDialog(parent), _picker(std::move(picker)) {
    setObjectName(QStringLiteral("call-screen-picker"));
    // A window of its own, in the theme of the one it opens over (the call's).
    if (parent) AppTheme::applyTo(this, AppTheme::resolve(parent));
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    setWindowTitle(t.callsViewPickerTitle());
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(16, 16, 16, 12);
    auto *title = new QLabel(t.callsViewPickerTitle(), this);
    QFont f = title->font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    title->setFont(f);
    col->addWidget(title);
    auto *content = new QWidget(this);
    // A fixed size keeps the dialog from jumping as listings and notices come and go. Notices take
    // their height from the pages below, which have the stretch.
    content->setFixedSize(720, 440);
    auto *inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    _notices = new QVBoxLayout;
    _notices->setSpacing(8);
    inner->addLayout(_notices);
    _tabs = new QTabBar(content);
    _tabs->setObjectName(QStringLiteral("call-picker-tabs"));
    _tabs->setAccessibleName(t.projectEnableConfirmTabs());
    _tabs->setDrawBase(false);
    auto *pages = new QStackedWidget(content);
    _screens = new QScrollArea(pages);
    _screens->setObjectName(QStringLiteral("call-picker-screens"));
    _windows = new QScrollArea(pages);
    _windows->setObjectName(QStringLiteral("call-picker-windows"));
    for (QScrollArea *area : {_screens, _windows}) {
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        area->setProperty("look", QStringLiteral("clear-scroll"));
    }
    // Tabs and pages are matched by index alone, so both must be added in the same order.
    // currentChanged is connected further down, when both already stand at index 0.
    _tabs->addTab(t.callsViewPickerScreens());
    _tabs->addTab(t.callsViewPickerWindows());
    pages->addWidget(_screens);
    pages->addWidget(_windows);
    inner->addWidget(_tabs);
    inner->addWidget(pages, 1);
    col->addWidget(content);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(t.commonCancel(), this);
    cancel->setObjectName(QStringLiteral("call-picker-cancel"));
    _share = new QPushButton(t.callsViewPickerShare(), this);
    _share->setObjectName(QStringLiteral("call-picker-share"));
    _share->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(_share);
    col->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_share, &QPushButton::clicked, this, [this] {
        // The choice is looked up again at the press, so the dialog is accepted only with a source
        // that is in the current state.
        if (choice()) accept();
    });
    connect(_tabs, &QTabBar::currentChanged, this, [this, pages](int index) {
        pages->setCurrentIndex(index);
        traceCallKeys(this);
    });
    if (_picker) {
        // Take the state the model already has, since stateChanged reports only later changes.
        // Without a model the dialog works on a default state.
        _state = _picker->state();
        connect(_picker.get(), &VideoScreenPicker::stateChanged, this, [this] {
            _state = _picker->state();
            rebuild();
        });
    }
    // Needs the notices layout, both scroll areas and the Share button, so it comes last.
    rebuild();
}

// Looks the id up in the latest list and returns a copy. The id is kept when its source
// disappears, so a source that comes back under the same id is chosen again without a click.
std::optional<VideoScreenSource> ScreenPickerDialog::choice() const {
    if (!_selected) return std::nullopt;
    for (const VideoScreenSource &s : _state.sources)
        if (s.id == *_selected) return s;
    return std::nullopt;
}

void ScreenPickerDialog::select(const QString &sourceId) {
    _selected = sourceId;
    // The cards are checkable but not exclusive, so this clears the others on both tabs. A click
    // on the chosen card has just unchecked it, and this checks it again: clicking never clears
    // the choice.
    for (ScreenSourceCard *card : cards()) card->setChecked(card->source().id == sourceId);
    _share->setEnabled(choice().has_value());
    traceCallKeys(this);
}

QList<ScreenSourceCard *> ScreenPickerDialog::cards() const {
    QList<ScreenSourceCard *> out;
    for (QScrollArea *area : {_screens, _windows}) {
        // Only the pages now in the scroll areas are searched. Cards on a replaced page that still
        // waits for deletion are left out.
        if (area->widget()) out += area->widget()->findChildren<ScreenSourceCard *>();
    }
    return out;
}

void ScreenPickerDialog::rebuild() {
    const AppLocalizations t = AppLocalizations::of(this);
    const ThemePtr theme = AppTheme::resolve(this);
    while (QLayoutItem *item = _notices->takeAt(0)) {
        if (item->widget()) {
            // Taking an item out of the layout leaves its widget visible, so hide it at once.
            // Deletion waits for the event loop because the rebuild may have been started by this
            // notice's own Retry button.
            item->widget()->hide();
            item->widget()->deleteLater();
        }
        delete item;
    }
    const QColor background = theme->color(ColorRole::errorContainer);
    const QColor foreground = theme->color(ColorRole::onErrorContainer);
    if (_state.permissionMissing) {
        _notices->addWidget(
            pickerNotice(QStringLiteral("call-picker-permission"), t.callsViewPickerPermission(), background, foreground, this));
    }
    if (_state.failed) {
        QFrame *notice = pickerNotice(QStringLiteral("call-picker-error"), t.callsViewPickerError(), background, foreground, this);
        auto *retry = new QPushButton(t.callsRetry(), notice);
        retry->setObjectName(QStringLiteral("call-picker-retry"));
        retry->setFlat(true);
        // The button does not keep the model alive. The lock holds it for the length of the
        // refresh, and a press after it has gone does nothing.
        std::weak_ptr<VideoScreenPicker> picker = _picker;
        connect(retry, &QPushButton::clicked, notice, [picker] {
            if (auto p = picker.lock()) p->refresh();
        });
        notice->layout()->addWidget(retry);
        _notices->addWidget(notice);
    }
    fillGrid(_screens, _state.screens());
    fillGrid(_windows, _state.windows());
    // A rebuild can drop the chosen source from the list or bring it back, so the button has to
    // follow.
    _share->setEnabled(choice().has_value());
    traceCallKeys(this);
}

void ScreenPickerDialog::fillGrid(QScrollArea *area, const QList<VideoScreenSource> &sources) {
    // The old page goes later: a card may be in the middle of its own click.
    if (QWidget *old = area->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    auto *page = new QWidget;
    if (sources.isEmpty()) {
        auto *col = new QVBoxLayout(page);
        // An empty list means two things: while loading it shows a busy bar, whose range of 0 to 0
        // has no end point, and after that the empty text.
        if (_state.loading) {
            auto *busy = new QProgressBar(page);
            busy->setObjectName(QStringLiteral("call-picker-loading"));
            busy->setRange(0, 0);
            busy->setMaximumWidth(160);
            col->addWidget(busy, 0, Qt::AlignCenter);
        } else {
            auto *empty = new QLabel(AppLocalizations::of(this).callsViewPickerEmpty(), page);
            empty->setObjectName(QStringLiteral("call-picker-empty"));
            empty->setAlignment(Qt::AlignCenter);
            col->addWidget(empty);
        }
        area->setWidget(page);
        return;
    }
    auto *grid = new QGridLayout(page);
    grid->setContentsMargins(kCardGap, kCardGap, kCardGap, kCardGap);
    grid->setSpacing(kCardGap);
    // Before the first layout the viewport has no useful width, so anything up to 100 counts as
    // 700. A real width of 720 leaves 704 between the margins.
    const int available = std::max(kCardMaxWidth, area->viewport()->width() > 100 ? area->viewport()->width() : 700) - 2 * kCardGap;
    // Each column needs its card and one gap, except the last, hence the extra gap on top. With
    // 704: 712 / 228 gives 3 columns, min(220, 688 / 3) gives a width of 220, and the height is
    // 183. At least one column remains, and its card shrinks to fit: 204 available gives 204 by
    // 170.
    const int columns = std::max(1, (available + kCardGap) / (kCardMaxWidth + kCardGap));
    const int width = std::min(kCardMaxWidth, (available - (columns - 1) * kCardGap) / columns);
    const int height = int(width / 1.2);
    for (int i = 0; i < sources.size(); ++i) {
        // The new card starts checked when its id is the selected one, which carries the selection
        // across a rebuild.
        auto *card = new ScreenSourceCard(sources[i], _selected && *_selected == sources[i].id, page);
        card->setFixedSize(width, height);
        const QString id = sources[i].id;
        connect(card, &QAbstractButton::clicked, this, [this, id] { select(id); });
        grid->addWidget(card, i / columns, i % columns, Qt::AlignLeft | Qt::AlignTop);
    }
    // The row and column just past the cards take the spare space, so the cards stay packed at the
    // top left. Seven sources in 3 columns fill rows 0 to 2, and row 3 stretches.
    grid->setRowStretch(int((sources.size() + columns - 1) / columns), 1);
    grid->setColumnStretch(columns, 1);
    area->setWidget(page);
}

QCoro::Task<std::optional<VideoScreenSource>> pickScreenSource(QWidget *context, VideoCallPtr call) {
    // The widget can be destroyed while this coroutine is suspended, so it is tested again after
    // the wait.
    QPointer<QWidget> where = context;
    std::shared_ptr<VideoScreenPicker> picker;
    std::exception_ptr failure;
    try {
        auto task = call->openScreenPicker();
        picker = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure || !picker) {
        // An open that gives no model without throwing is reported as screen sharing being
        // unavailable.
        if (where) showCallError(where, failure ? failure : std::make_exception_ptr(VideoException(VideoErrorKind::ScreenShareUnavailable)));
        co_return std::nullopt;
    }
    std::optional<VideoScreenSource> chosen;
    // With the widget gone there is nothing to open the dialog over. The model is still disposed
    // below, and the result is empty.
    if (where) {
        QPointer<ScreenPickerDialog> dialog = new ScreenPickerDialog(picker, where->window());
        // Writes to a local of this coroutine, which stays alive while it waits for the dialog.
        // Any other way of closing leaves the result empty.
        QObject::connect(dialog.data(), &QDialog::accepted, dialog.data(), [dialog, &chosen] {
            if (dialog) chosen = dialog->choice();
        });
        // open() returns at once, and the wait below is what holds this function until the dialog
        // closes.
        dialog->open();
        co_await dialogClosed(dialog.data());
        // Deleted only now: a dialog deleted as it closes would drop the wait for its end.
        if (dialog) dialog->deleteLater();
    }
    auto disposing = picker->dispose();
    co_await std::move(disposing);
    co_return chosen;
}

}  // namespace vantery::calls
