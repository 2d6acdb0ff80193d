/*
 * Draws and edits an organisation's theme colour. The tile shows the colour that
 * orgThemeColorProvider reports and, for owners and admins, opens ThemeColorDialog; there the
 * swatches and the code field both write one chosen value, and refresh() derives the checks,
 * previews, errors and Save state from it. The default colour is held as "no colour" throughout,
 * so codes are normalised and the default folded away before values are compared. The tile passes
 * a changed choice to OrgAdminActions.
 */
#include "vantery/features/orgs_admin/presentation/theme_color.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/widgets/dialog_kit.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_color_presets.h"
#include "vantery/core/widgets/line_dot_icon.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs_admin/application/org_admin_actions.h"
#include "vantery/features/orgs_admin/presentation/admin_kit.h"
#include "vantery/core/widgets/flow_layout.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/theme/theme_roles.h"

namespace vantery {

namespace {

// The code that stands for "no colour of its own". It has to name the same colour as
// AppTheme::kDefaultSeed: with nothing chosen the field shows this text while seedOf() paints that
// seed.
const QString kDefaultHex = QStringLiteral("#7318A7");

// A missing colour and a code that cannot be parsed both fall back to the default seed, so
// painting always has a colour.
QRgb seedOf(const std::optional<QString> &hex) { return parseThemeColor(hex).value_or(AppTheme::kDefaultSeed); }

QIcon drawnDot(QRgb color, const QColor &outline) {
    // At a pixel ratio of 2, 40 pixels are 20 drawing units. The circle runs from 0.5 to 19.5,
    // which leaves room for half of the 1-unit outline on each side.
    QPixmap pixmap(40, 40);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(outline, 1));
    p.setBrush(QColor::fromRgba(color));
    p.drawEllipse(QRectF(0.5, 0.5, 19, 19));
    return QIcon(pixmap);
}

// The 20-unit colour dot inside the code field, made once per colour: it is drawn again at
// each character typed into the field.
QIcon dotIcon(QRgb color, const QColor &outline) {
    // The key drops the alpha byte, so two colours that differ only in alpha share one icon. The
    // outline is passed as well, since the dot is drawn with it.
    return sharedGlyphIcon(GlyphFamily::themeDots, int(color & 0xffffff), outline, 20,
                           [&] { return drawnDot(color, outline); });
}

}  // namespace

ColorDot::ColorDot(QRgb color, int size, QWidget *parent) : QWidget(parent), _color(color), _size(size) {
    setFixedSize(size, size);
}

void ColorDot::setColor(QRgb color) {
    _color = color;
    update();
}

void ColorDot::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(AppTheme::resolve(this)->color(ColorRole::outline), 1));
    p.setBrush(QColor::fromRgba(_color));
    // Inset by half the pen width so the outline is not cut at the edge: for size 24 the circle
    // spans 0.5 to 23.5.
    p.drawEllipse(QRectF(0.5, 0.5, _size - 1, _size - 1));
}

ThemeColorSwatch::ThemeColorSwatch(const QString &hex, const QString &name, QWidget *parent)
    : QAbstractButton(parent), _hex(hex) {
    setCheckable(true);
    // Checks are set by ThemeColorDialog::refresh() and not by the buttons among themselves,
    // because with an invalid or custom code no swatch is checked. A click on the checked swatch
    // first toggles it off, and the refresh after pickPreset() puts the check back.
    setAutoExclusive(false);
    setFixedSize(40, 40);
    setToolTip(name);
    setAccessibleName(name);
    setCursor(Qt::PointingHandCursor);
}

void ThemeColorSwatch::enterEvent(QEnterEvent *event) {
    _hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ThemeColorSwatch::leaveEvent(QEvent *event) {
    _hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ThemeColorSwatch::paintEvent(QPaintEvent *) {
    const ThemePtr theme = AppTheme::resolve(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Painted from back to front: the hover splash, the ring of a checked swatch, then the colour
    // disc. The disc is inset by 6.5 so that splash and ring stay visible around it.
    if (_hover || isDown()) {
        QColor splash = theme->color(ColorRole::primary);
        splash.setAlphaF(0.24);
        p.setPen(Qt::NoPen);
        p.setBrush(splash);
        p.drawEllipse(QRectF(0, 0, 40, 40));
    }
    if (isChecked()) {
        p.setPen(QPen(theme->color(ColorRole::onSurface), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(1, 1, 38, 38));
    }
    const QColor fill = QColor(_hex);
    p.setPen(QPen(theme->color(ColorRole::outlineVariant), 1));
    p.setBrush(fill);
    p.drawEllipse(QRectF(6.5, 6.5, 27, 27));
    if (isChecked()) {
        // The toolkit's estimate: dark colours get a white mark.
        const bool dark = fill.lightnessF() < 0.5 && AppTheme::contrast(fill.rgba(), 0xFFFFFFFF) > 3;
        // White is used below a lightness of 0.45, and up to 0.5 only if its contrast with the
        // fill exceeds 3. So 0.40 gets white, 0.47 depends on the contrast, and 0.60 gets black.
        const QColor mark = dark || fill.lightnessF() < 0.45 ? Qt::white : Qt::black;
        QPainterPath check;
        check.moveTo(14.5, 20.5);
        check.lineTo(18.5, 24.5);
        check.lineTo(26, 16);
        p.setPen(QPen(mark, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(check);
    }
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(theme->color(ColorRole::primary), 1, Qt::DotLine));
        p.drawEllipse(QRectF(0.5, 0.5, 39, 39));
    }
}

ThemeColorPreview::ThemeColorPreview(QRgb color, bool dark, QWidget *parent)
    : QWidget(parent), _color(color), _dark(dark) {
    // The preview is a picture of controls, not controls: it takes neither clicks nor focus, and
    // the accessible name tells which mode it shows.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(150);
    setMinimumWidth(180);
    setMaximumWidth(240);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const AppLocalizations t = AppLocalizations::of(this);
    setAccessibleName(
        t.adminThemeColorPreviewLabel(dark ? t.adminThemeColorPreviewDark() : t.adminThemeColorPreviewLight()));
}

void ThemeColorPreview::setColor(QRgb color) {
    _color = color;
    update();
}

void ThemeColorPreview::paintEvent(QPaintEvent *) {
    // The theme is built from the previewed colour and the fixed mode, not from the app's current
    // theme, so the light and dark previews look the same whichever mode the app is in.
    const ThemePtr theme = _dark ? AppTheme::dark(_color) : AppTheme::light(_color);
    const AppLocalizations t = AppLocalizations::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addRoundedRect(card, 12, 12);
    p.fillPath(clip, theme->color(ColorRole::surface));
    // The clip keeps the square sidebar strip inside the rounded card. It is lifted again before
    // the outline is drawn, or the outer half of that line would be cut away.
    p.save();
    p.setClipPath(clip);
    // The sidebar strip with the selected channels item and the schedule item.
    p.fillRect(QRectF(0, 0, 44, height()), QColor::fromRgba(AppTheme::sidebarBackground(_color)));
    QPainterPath item;
    item.addRoundedRect(QRectF(5, 12, 34, 26), 8, 8);
    p.fillPath(item, QColor::fromRgba(AppTheme::sidebarSelected(_color)));
    paintLineDot(p, QRectF(13, 16, 18, 18), LineDotGlyph::channels, Qt::white, Qt::white);
    QColor dim(Qt::white);
    dim.setAlphaF(0.84);
    paintLineDot(p, QRectF(13, 45, 18, 18), LineDotGlyph::schedule, dim,
                 QColor::fromRgba(AppTheme::iconAccentOnDark(_color)));
    p.restore();
    p.setPen(QPen(theme->color(ColorRole::outlineVariant), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(clip);

    // The conversation side.
    const double left = 44 + 8;
    const double right = width() - 8;
    QFont label = font();
    label.setPixelSize(11);
    label.setWeight(QFont::Medium);
    p.setFont(label);
    p.setPen(theme->color(ColorRole::onSurfaceVariant));
    const QString mode = _dark ? t.adminThemeColorPreviewDark() : t.adminThemeColorPreviewLight();
    p.drawText(QRectF(left, 8, right - left, 16), Qt::AlignLeft | Qt::AlignVCenter, mode);

    QFont body = font();
    body.setPixelSize(12);
    p.setFont(body);
    const QFontMetricsF fm(body);
    // Draws one message bubble and returns its bottom edge, from which the next one is placed. The
    // bubble shrinks to its text and is capped by the free width: in a preview 240 wide, left is
    // 52 and right 232, so a bubble takes at most 180 and its text 160, with longer text elided.
    // `end` moves it to the right edge.
    const auto bubble = [&](double top, const QString &text, QRgb fill, QColor ink, bool end) {
        const double maxW = right - left;
        const QString shown = fm.elidedText(text, Qt::ElideRight, maxW - 20);
        const double w = std::min(maxW, fm.horizontalAdvance(shown) + 20);
        const double h = fm.height() + 12;
        const double x = end ? right - w : left;
        QPainterPath path;
        path.addRoundedRect(QRectF(x, top, w, h), 12, 12);
        p.fillPath(path, QColor::fromRgba(fill));
        p.setPen(ink);
        p.drawText(QRectF(x + 10, top + 6, w - 20, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
        return top + h;
    };
    // The mode label ends at 8 + 16 = 24; the first bubble starts 6 below it, and the second 6
    // below the first.
    double y = 24 + 6;
    y = bubble(y, t.adminThemeColorPreviewOther(), AppTheme::otherBubble(*theme), theme->color(ColorRole::onSurface),
               false);
    bubble(y + 6, t.adminThemeColorPreviewOwn(), AppTheme::ownBubble(*theme),
           QColor::fromRgba(AppTheme::onOwnBubble(*theme)), true);

    // The compact filled button at the end.
    QFont button = font();
    button.setPixelSize(12);
    button.setWeight(QFont::Medium);
    p.setFont(button);
    const QString reply = t.adminThemeColorPreviewButton();
    const double bw = QFontMetricsF(button).horizontalAdvance(reply) + 24;
    // Anchored to the bottom right corner: with the fixed height of 150 the pill spans 114 to 142,
    // and its width is the text plus 12 on each side.
    const QRectF b(right - bw, height() - 8 - 28, bw, 28);
    QPainterPath pill;
    pill.addRoundedRect(b, 14, 14);
    p.fillPath(pill, theme->color(ColorRole::primary));
    p.setPen(theme->color(ColorRole::onPrimary));
    p.drawText(b, Qt::AlignCenter, reply);
}

ThemeColorDialog::ThemeColorDialog(const QString &orgName, std::optional<QString> current, QWidget *parent)
    : QDialog(parent), _current(normalizeThemeColor(current)), _hex(_current) {
    setObjectName(QStringLiteral("theme-color-dialog"));
    const AppLocalizations t = AppLocalizations::of(parent ? static_cast<QObject *>(parent) : this);
    setWindowTitle(t.adminThemeColorTitle());
    setModal(true);
    // Only _hex is folded to "no colour"; _current keeps the stored code. So for an organisation
    // that has the default code stored, Reset is enabled while Save starts disabled.
    if (_hex == kDefaultHex) {
        _hex.reset();
    }

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 16);
    outer->setSpacing(16);
    outer->addWidget(titleText(t.adminThemeColorTitle(), this, 20));

    auto *content = new QWidget(this);
    content->setMaximumWidth(520);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(bodyText(t.adminThemeColorNote(orgName), content));

    auto *presets = new QWidget(content);
    presets->setAccessibleName(t.adminThemeColorPresets());
    auto *flow = new FlowLayout(presets, 4, 4);
    for (const ThemeColorPreset &preset : themeColorPresets()) {
        auto *swatch = new ThemeColorSwatch(preset.hex, t.adminThemeColorPreset(preset.id), presets);
        swatch->setObjectName(QStringLiteral("theme-color-") + preset.id);
        connect(swatch, &QAbstractButton::clicked, this, [this, hex = preset.hex] { pickPreset(hex); });
        flow->addWidget(swatch);
        _swatches.append(swatch);
    }
    column->addWidget(presets);

    _code = new OutlinedTextField(t.adminThemeColorCodeLabel(), content);
    fieldNeedNotKeep(_code, "a value: a colour code beside the swatches it picks");
    _code->setObjectName(QStringLiteral("theme-color-code"));
    _code->setHelperText(t.adminThemeColorCodeHelp());
    // Room for "#" and six digits.
    _code->edit()->setMaxLength(7);
    _code->edit()->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    // With no colour chosen the field shows the default's code instead of being empty.
    _code->edit()->setText(_hex.value_or(kDefaultHex));
    _codeDot = _code->edit()->addAction(QIcon(), QLineEdit::LeadingPosition);
    // textEdited reports typing only, so the setText() calls here and in pickPreset() do not run
    // codeEdited().
    connect(_code->edit(), &QLineEdit::textEdited, this, &ThemeColorDialog::codeEdited);
    column->addWidget(_code);

    column->addWidget(titleText(t.adminThemeColorPreview(), content, 14));
    auto *previews = new QWidget(content);
    auto *previewFlow = new FlowLayout(previews, 12, 12);
    _light = new ThemeColorPreview(seedOf(_hex), false, previews);
    _light->setObjectName(QStringLiteral("theme-color-preview-light"));
    _dark = new ThemeColorPreview(seedOf(_hex), true, previews);
    _dark->setObjectName(QStringLiteral("theme-color-preview-dark"));
    previewFlow->addWidget(_light);
    previewFlow->addWidget(_dark);
    column->addWidget(previews);
    column->addStretch();

    outer->addWidget(plainScrollArea(content, this), 1);

    auto *buttons = new QHBoxLayout;
    _reset = textButton(t.adminThemeColorReset(), this, QStringLiteral("theme-color-reset"));
    // Enabled only when a colour is stored, since otherwise there is nothing to reset.
    _reset->setEnabled(_current.has_value());
    auto *cancel = textButton(t.commonCancel(), this, QStringLiteral("theme-color-cancel"));
    _save = filledButton(t.adminThemeColorSave(), this, QStringLiteral("theme-color-save"));
    buttons->addWidget(_reset);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(_save);
    outer->addLayout(buttons);
    // The three buttons differ in the optionals they pass: Reset gives a choice without a colour,
    // Cancel gives no choice, and Save gives a choice with _hex, which is itself empty for the
    // default.
    connect(_reset, &QPushButton::clicked, this, [this] { finish(ThemeColorChoice{std::nullopt}); });
    connect(cancel, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
    connect(_save, &QPushButton::clicked, this, [this] { finish(ThemeColorChoice{_hex}); });
    resize(568, 640);
    // Comes last because it needs all the widgets made above; it sets the first icon, checks and
    // Save state.
    refresh();
}

void ThemeColorDialog::pickPreset(const QString &hex) {
    _hex = hex == kDefaultHex ? std::nullopt : std::optional<QString>(hex);
    // Has to be cleared here: setText() does not reach codeEdited(), so an error from an earlier
    // half-typed code would otherwise stay and keep Save disabled.
    _invalid = false;
    _code->edit()->setText(hex);
    refresh();
}

void ThemeColorDialog::codeEdited(const QString &text) {
    const std::optional<QString> normalized = normalizeThemeColor(text);
    _invalid = !normalized.has_value();
    // While the text is not a valid code, _hex keeps the last valid one. The previews and the dot
    // go on showing that colour, and _invalid keeps it from being saved.
    if (normalized) {
        _hex = *normalized == kDefaultHex ? std::nullopt : normalized;
    }
    refresh();
}

void ThemeColorDialog::refresh() {
    const QString selected = _hex.value_or(kDefaultHex);
    for (ThemeColorSwatch *swatch : _swatches) {
        // The comparison is by text, so a preset's code has to be written in the form
        // normalizeThemeColor() returns, or a typed match would not check its swatch. During an
        // invalid entry no swatch is checked.
        swatch->setChecked(!_invalid && swatch->hex() == selected);
    }
    const QRgb seed = seedOf(_hex);
    _codeDot->setIcon(dotIcon(seed, AppTheme::resolve(this)->color(ColorRole::outline)));
    _light->setColor(seed);
    _dark->setColor(seed);
    const AppLocalizations t = AppLocalizations::of(this);
    // Error and help text take turns: one is set while the other is emptied.
    _code->setErrorText(_invalid ? t.adminThemeColorInvalid() : QString());
    _code->setHelperText(_invalid ? QString() : t.adminThemeColorCodeHelp());
    // The default is stored as no colour, so compare in that form.
    const std::optional<QString> stored = _current == kDefaultHex ? std::nullopt : _current;
    // Save needs a valid code and a real change. With nothing stored, typing the default's code
    // gives no value on both sides, so the button stays disabled.
    _save->setEnabled(!_invalid && _hex != stored);
}

void ThemeColorDialog::finish(std::optional<ThemeColorChoice> choice) {
    // Stored before accept() or reject(), because closing wakes ask(), which reads the result.
    // Pressing Escape does not come through here and leaves the result empty, the same as Cancel.
    _result = std::move(choice);
    if (_result) {
        accept();
    } else {
        reject();
    }
}

QCoro::Task<std::optional<ThemeColorChoice>> ThemeColorDialog::ask(QWidget *context, QString orgName,
                                                                   std::optional<QString> current) {
    QPointer<ThemeColorDialog> dialog = new ThemeColorDialog(orgName, current, context ? context->window() : nullptr);
    dialog->open();
    co_await dialogClosed(dialog.data());
    std::optional<ThemeColorChoice> result;
    // The dialog is deleted along with its parent window, possibly during the wait. The result
    // then stays empty and the caller treats it as a cancel.
    if (dialog) {
        result = dialog->result();
        dialog->deleteLater();
    }
    co_return result;
}

OrgThemeColorTile::OrgThemeColorTile(ProviderContainer &container, OrgMembership membership, QWidget *parent)
    : QFrame(parent), _container(container), _membership(std::move(membership)) {
    installLocaleScope(this, container);
    setObjectName(QStringLiteral("org-theme-color"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(16);
    // Starts with the default seed and takes the real colour in refresh(), once the provider
    // reports it.
    _dot = new ColorDot(AppTheme::kDefaultSeed, 24, this);
    row->addWidget(_dot);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(bodyText(AppLocalizations::of(this).adminThemeColorTitle(), this));
    _label = bodyText(QString(), this, false, true);
    _label->setObjectName(QStringLiteral("org-theme-color-label"));
    texts->addWidget(_label);
    row->addLayout(texts, 1);
    _chevron = new QLabel(QStringLiteral("\u203A"), this);
    {
        QFont f = _chevron->font();
        f.setPixelSize(20);
        _chevron->setFont(f);
    }
    row->addWidget(_chevron);
    _chevron->setVisible(editable());
    // Other roles get no hand cursor, keyboard focus or press action, in line with the hidden
    // chevron; for them the tile only informs.
    if (editable()) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // The keyboard and a reader open the dialog as the click does.
        setAccessiblePress(this, [this] { edit(QPointer<OrgThemeColorTile>(this)); });
    }
    // The colour comes from this provider and not from the membership, which supplies the role,
    // the id and the name.
    _watch = _container.listen<std::optional<QString>>(
        orgThemeColorProvider,
        [this](const std::optional<QString> &color) {
            _color = color;
            refresh();
        },
        true);
}

// The same rule as in OrgIdentitySection: owners and admins may edit. The mouse and key handlers
// test it again, because the widget receives those events for any role.
bool OrgThemeColorTile::editable() const {
    return _membership.role == OrgRole::owner || _membership.role == OrgRole::admin;
}

void OrgThemeColorTile::refresh() {
    const AppLocalizations t = AppLocalizations::of(this);
    _dot->setColor(seedOf(_color));
    const QString label = themeColorLabel(t, _color);
    _label->setText(editable() ? label : t.adminThemeColorMemberNote(label));
    // Built from the label's text, so it has to follow the setText() above; a reader then also
    // hears the note meant for members.
    setAccessibleName(t.adminThemeColorTitle() + QStringLiteral(", ") + _label->text());
}

void OrgThemeColorTile::keyPressEvent(QKeyEvent *event) {
    if (editable() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        edit(QPointer<OrgThemeColorTile>(this));
        // A handled key stops here and is not passed on to the base class.
        return;
    }
    QFrame::keyPressEvent(event);
}

void OrgThemeColorTile::mouseReleaseEvent(QMouseEvent *event) {
    // Acts on release inside the tile, so pressing and then dragging off cancels, as with a
    // button.
    if (event->button() == Qt::LeftButton && editable() && rect().contains(event->position().toPoint())) {
        edit(QPointer<OrgThemeColorTile>(this));
    }
    QFrame::mouseReleaseEvent(event);
}

QCoro::Task<void> OrgThemeColorTile::edit(QPointer<OrgThemeColorTile> self) {
    // Colour and id are copied before the dialog opens. The provider may replace _color during the
    // wait, and the answer is compared with the colour the dialog was opened with.
    const std::optional<QString> current = self->_color;
    const QString orgId = self->_membership.orgId;
    auto asking = ThemeColorDialog::ask(self, self->_membership.name, current);
    const std::optional<ThemeColorChoice> choice = co_await std::move(asking);
    // Both sides are normalised, so another spelling of the same code is no change. Neither is a
    // reset when nothing was stored, as both sides are then empty. If the tile has gone, the
    // choice is dropped.
    if (!choice || !self || normalizeThemeColor(choice->hex) == normalizeThemeColor(current)) {
        co_return;
    }
    std::shared_ptr<OrgAdminActions> actions = self->_container.read(orgAdminActionsProvider);
    try {
        // An empty hex is passed on as it is and stands for going back to the default. The
        // shared_ptr in this frame keeps the actions alive during the wait, even when the tile is
        // destroyed.
        co_await actions->setThemeColor(orgId, choice->hex);
        if (self) {
            if (auto toaster = Toaster::maybeOf(self)) {
                toaster->show(AppLocalizations::of(self).adminThemeColorSaved());
            }
        }
    } catch (...) {
        if (self) {
            showErrorToast(self, std::current_exception());
        }
    }
}

}  // namespace vantery
