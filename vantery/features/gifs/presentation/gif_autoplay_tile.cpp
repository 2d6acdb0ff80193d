/*
 * Builds a settings block with one radio per GIF playback choice and keeps the checked radio in
 * step with a shared controller. A click starts a coroutine that hands the choice to the
 * controller; the controller's changed signal and the end of that coroutine both lead to refresh,
 * which checks the radio for the current state. The controller may be null or be replaced through
 * setController. The radios' object names carry the value, and refresh finds the right one by that
 * name.
 */
#include "vantery/features/gifs/presentation/gif_autoplay_tile.h"

#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/gifs/application/gif_state.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/theme/theme_roles.h"

namespace vantery::gifs {

namespace {

// The text of a choice: wraps, and a click on it is a click on its radio.
class ClickableLabel final : public QLabel {
public:
    ClickableLabel(const QString &text, QRadioButton *radio, QWidget *parent) : QLabel(text, parent), _radio(radio) {
        setWordWrap(true);
        setBuddy(radio);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        QLabel::mouseReleaseEvent(event);
        // A press dragged off the text before release does not count. click() is used because it
        // emits clicked, the signal that starts the save; setChecked() would not.
        if (_radio && rect().contains(event->position().toPoint()) && _radio->isEnabled()) _radio->click();
    }

private:
    QPointer<QRadioButton> _radio;
};

}  // namespace

GifAutoplaySettingTile::GifAutoplaySettingTile(std::shared_ptr<GifAutoplayController> controller, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("gif-autoplay"));
    const AppLocalizations t = AppLocalizations::of(parent ? parent : static_cast<QWidget *>(this));
    ThemePtr theme = AppTheme::of(parent ? parent : static_cast<QWidget *>(this));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(4);
    auto *title = new QLabel(t.settingsGifAutoplayTitle(), this);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    column->addWidget(title);
    auto *subtitle = new QLabel(t.settingsGifAutoplaySubtitle(), this);
    subtitle->setWordWrap(true);
    setColorRole(subtitle, RolePart::text, ColorRole::onSurfaceVariant);
    column->addWidget(subtitle);
    auto *group = new QButtonGroup(this);
    const QList<QPair<GifAutoplay, QString>> choices{{GifAutoplay::automatic, t.settingsGifAutoplayAutomatic()},
                                                     {GifAutoplay::always, t.settingsGifAutoplayAlways()},
                                                     {GifAutoplay::tapToPlay, t.settingsGifAutoplayTap()}};
    for (const auto &[value, label] : choices) {
        // A radio's own text never wraps: the long "Automatic" choice would be cut in narrower
        // windows and longer languages, so the text is a wrapping label that selects it too.
        auto *line = new QWidget(this);
        auto *lineRow = new QHBoxLayout(line);
        lineRow->setContentsMargins(0, 0, 0, 0);
        lineRow->setSpacing(8);
        auto *row = new QRadioButton(line);
        row->setObjectName(QStringLiteral("gif-autoplay-") + gifAutoplayValue(value));
        row->setAccessibleName(label);
        lineRow->addWidget(row, 0, Qt::AlignTop);
        auto *text = new ClickableLabel(label, row, line);
        lineRow->addWidget(text, 1);
        // Each radio sits in its own line widget, and Qt's automatic exclusivity covers only
        // radios with the same parent, so the group is what unchecks the others.
        group->addButton(row);
        column->addWidget(line);
        _rows.append(row);
        const GifAutoplay chosen = value;
        connect(row, &QRadioButton::clicked, this, [this, chosen] {
            // A click on the radio that is already checked emits clicked too; nothing is saved
            // then.
            if (!_controller || _controller->state() == chosen) return;
            // The lambda captures nothing: the coroutine can go on after this handler returns, and
            // parameters live in its own frame while captures would not. The shared pointer keeps
            // the controller alive, and the QPointer tells whether the tile still exists.
            auto run = [](QPointer<GifAutoplaySettingTile> self, std::shared_ptr<GifAutoplayController> c,
                          GifAutoplay v) -> QCoro::Task<void> {
                try {
                    auto setting = c->set(v);
                    co_await std::move(setting);
                } catch (...) {
                    if (self) showErrorToast(self, std::current_exception());
                }
                // The click has already moved the check mark, so after a failed save this sets it
                // back to the controller's state.
                if (self) self->refresh();
            };
            run(QPointer<GifAutoplaySettingTile>(this), _controller, chosen);
        });
    }
    // Last, because it ends in refresh, which needs the filled _rows.
    setController(std::move(controller));
}

void GifAutoplaySettingTile::setController(std::shared_ptr<GifAutoplayController> controller) {
    // Without this a replaced controller would go on triggering refresh.
    QObject::disconnect(_changed);
    _controller = std::move(controller);
    if (_controller) {
        _changed = connect(_controller.get(), &ControllerBase::changed, this, &GifAutoplaySettingTile::refresh);
    }
    refresh();
}

void GifAutoplaySettingTile::refresh() {
    const GifAutoplay value = _controller ? _controller->state() : GifAutoplay::automatic;
    const QString key = QStringLiteral("gif-autoplay-") + gifAutoplayValue(value);
    // setChecked emits toggled but not clicked, so a refresh starts no new save.
    for (QRadioButton *row : _rows) {
        if (row->objectName() == key) row->setChecked(true);
    }
}

}  // namespace vantery::gifs
