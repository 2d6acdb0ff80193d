/*
 * Builds the widgets that tell the user about errors and other notes, and measures how much of a
 * widget can be seen. The error view and both banners take their colours through followTheme
 * callbacks, which look the theme up from the widget each time they run. DebouncedVisibility turns
 * a burst of changes into one measurement: every change restarts a timer, and only when it runs
 * out is the value read and reported. visibleFractionOf is a measurement of the kind it can be
 * given.
 */
#include "vantery/core/widgets/error_views.h"

#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_follower.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {
namespace {

// The banner must have its object name before this runs: the name goes into the style sheet's
// selector and into the label's own name.
void styleBanner(QFrame *banner, const QString &message, ColorRole fill, ColorRole text) {
    banner->setAttribute(Qt::WA_StyledBackground);
    // The 16 free below the box is a margin, outside its fill.
    followTheme(banner, [fill, text](QWidget *w) {
        const ThemePtr theme = AppTheme::resolve(w);
        // QLabel is itself a QFrame, so without the object name in the selector the label would
        // get the fill, the rounded corners and the margin as well.
        w->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 8px; margin-bottom: 16px; }"
                                        "QLabel { color: %3; background: transparent; }")
                             .arg(w->objectName(), theme->color(fill).name(), theme->color(text).name()));
    });
    auto *outer = new QVBoxLayout(banner);
    outer->setContentsMargins(12, 12, 12, 12);
    auto *label = new QLabel(message, banner);
    label->setObjectName(banner->objectName() + QStringLiteral("-text"));
    label->setWordWrap(true);
    outer->addWidget(label);
    // Maximum keeps the banner from growing taller than its text needs when the layout has height
    // to spare.
    banner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

}  // namespace

ErrorView::ErrorView(const std::exception_ptr &error, std::function<void()> retry, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("error-view"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    // This stretch and the one at the end share the free height, which keeps the content in the
    // vertical middle.
    column->addStretch();
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("error-view-icon"));
    setThemedKitIcon(icon, KitGlyph::warning, ColorRole::error, 40);
    icon->setFixedSize(40, 40);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    const AppLocalizations l10n = AppLocalizations::of(parent);
    auto *text = new QLabel(L10nContext(l10n).errorText(error), this);
    text->setObjectName(QStringLiteral("error-view-text"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    followTheme(text, [](QWidget *w) {
        w->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::resolve(w)->color(ColorRole::onSurface).name()));
    });
    column->addWidget(text);
    // An empty function means there is nothing to retry, so no button is made; calling it would
    // throw std::bad_function_call.
    if (retry) {
        auto *button = new QPushButton(l10n.commonTryAgain(), this);
        button->setObjectName(QStringLiteral("error-view-retry"));
        button->setProperty("variant", QStringLiteral("tonal"));
        connect(button, &QPushButton::clicked, this, [retry] { retry(); });
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
    column->addStretch();
}

ErrorBanner::ErrorBanner(const QString &message, QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("error-banner"));
    styleBanner(this, message, ColorRole::errorContainer, ColorRole::onErrorContainer);
}

InfoBanner::InfoBanner(const QString &message, QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("info-banner"));
    styleBanner(this, message, ColorRole::secondaryContainer, ColorRole::onSecondaryContainer);
}

BelowTopInset::BelowTopInset(QWidget *child, QWidget *parent, int topInset) : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, topInset, 0, 0);
    layout->addWidget(child);
}

KeyboardSwipeDismiss::KeyboardSwipeDismiss(QWidget *child, QWidget *parent) : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

// Without a timer factory the system one is used; tests pass a fake to control the time. The
// watched window is held as a bare pointer that dispose() uses again, so it has to outlive this
// object or its disposal.
DebouncedVisibility::DebouncedVisibility(std::function<double()> measure, std::function<void(double)> settled,
                                         std::shared_ptr<TimerFactory> timers, QWidget *watchedWindow,
                                         std::function<void()> onMetricsChanged)
    : _measure(std::move(measure)),
      _settled(std::move(settled)),
      _onMetricsChanged(std::move(onMetricsChanged)),
      _timers(timers ? std::move(timers) : systemTimerFactory()),
      _window(watchedWindow) {
    if (_window) _window->installEventFilter(this);
}

DebouncedVisibility::~DebouncedVisibility() { dispose(); }

// Replacing the pending timer starts the wait anew, which relies on a dropped timer not firing.
// Changes at 0, 100 and 200 ms thus give one report, at 500 ms.
void DebouncedVisibility::changed() {
    if (_disposed) return;
    _timer = _timers->oneShot(kSettleDelay, [this] { settle(); });
}

void DebouncedVisibility::settle() {
    // Released before the report: if the callback calls changed(), the timer started there has to
    // survive this method.
    _timer.reset();
    if (_disposed) return;
    // Widgets have no frame pipeline: a settled timer reports at once.
    _settled(_measure());
}

// Drops a pending report but leaves the object in use; a later changed() starts a new wait, unlike
// after dispose().
void DebouncedVisibility::cancel() { _timer.reset(); }

// May be called by the owner ahead of the destructor, which calls it again; the flag makes the
// second call do nothing.
void DebouncedVisibility::dispose() {
    if (_disposed) return;
    _disposed = true;
    _timer.reset();
    if (_window) _window->removeEventFilter(this);
}

void DebouncedVisibility::metricsChanged() {
    if (_disposed) return;
    // Told at once, before the wait begins. Should the callback dispose this object, changed()
    // sees the flag and starts no timer.
    if (_onMetricsChanged) _onMetricsChanged();
    changed();
}

// Only observes: the base class returns false, so the window still handles its own resize.
bool DebouncedVisibility::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _window && (event->type() == QEvent::Resize || event->type() == QEvent::ScreenChangeInternal)) {
        metricsChanged();
    }
    return QObject::eventFilter(watched, event);
}

double visibleFractionOf(const QWidget *widget) {
    // The size check also keeps the division at the end from dividing by zero.
    if (!widget || !widget->isVisible() || widget->width() <= 0 || widget->height() <= 0) return 0;
    const QRect box(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    QRect clip;
    // Only the nearest scroll area clips; the search stops at the first one found going up.
    for (const QWidget *p = widget->parentWidget(); p; p = p->parentWidget()) {
        if (auto *area = qobject_cast<const QAbstractScrollArea *>(p)) {
            const QWidget *viewport = area->viewport();
            clip = QRect(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
            break;
        }
    }
    // Still null when no scroll area was met on the way up, so the window's own area is the limit.
    if (clip.isNull()) {
        const QWidget *window = widget->window();
        clip = QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
    }
    const QRect visible = box.intersected(clip);
    if (visible.isEmpty()) return 0;
    // A 200 by 100 box with its lower 50 pixels cut off gives 10000 / 20000 = 0.5. The casts come
    // before the products, so large sizes cannot overflow an int.
    return double(visible.width()) * visible.height() / (double(box.width()) * box.height());
}

}  // namespace vantery
