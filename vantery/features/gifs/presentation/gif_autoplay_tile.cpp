#include "vantery/features/gifs/presentation/gif_autoplay_tile.h"

#include <QtCore/QPointer>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QLabel>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/gifs/application/gif_state.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/theme/theme_roles.h"

namespace vantery::gifs {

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
        auto *row = new QRadioButton(label, this);
        row->setObjectName(QStringLiteral("gif-autoplay-") + gifAutoplayValue(value));
        group->addButton(row);
        column->addWidget(row);
        _rows.append(row);
        const GifAutoplay chosen = value;
        connect(row, &QRadioButton::clicked, this, [this, chosen] {
            if (!_controller || _controller->state() == chosen) return;
            auto run = [](QPointer<GifAutoplaySettingTile> self, std::shared_ptr<GifAutoplayController> c,
                          GifAutoplay v) -> QCoro::Task<void> {
                try {
                    auto setting = c->set(v);
                    co_await std::move(setting);
                } catch (...) {
                    if (self) showErrorToast(self, std::current_exception());
                }
                if (self) self->refresh();
            };
            run(QPointer<GifAutoplaySettingTile>(this), _controller, chosen);
        });
    }
    setController(std::move(controller));
}

void GifAutoplaySettingTile::setController(std::shared_ptr<GifAutoplayController> controller) {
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
    for (QRadioButton *row : _rows) {
        if (row->objectName() == key) row->setChecked(true);
    }
}

}  // namespace vantery::gifs
