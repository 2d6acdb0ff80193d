/*
 * Builds the settings screen where an organisation's custom emoji are listed, added, renamed,
 * removed and purged, and where the policy for adding them is set. The page holds one section for
 * the current organisation and role; the section reads its data from the container and lays itself
 * out afresh in rebuild() when that data changes. Both lists are models painted by one delegate,
 * with pictures loaded on demand. Menu choices run as coroutines that wait for a dialog, call the
 * repository and end in a toast, so they check after a wait that their widget still lives.
 */
#include "vantery/features/emoji/presentation/custom_emoji_settings.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeDatabase>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/list_focus_ring.h"
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/core/widgets/popup_place.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/emoji/application/custom_emoji_images.h"
#include "vantery/features/emoji/application/custom_emoji_state.h"
#include "vantery/features/emoji/data/custom_emoji_repository.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// The filter field appears above this count: 9 active emoji show it, 8 do not.
constexpr int kFilterAbove = 8;
// Used for drawing the picture in a row and for the size it is decoded at, so the two stay in
// step.
constexpr int kPictureSize = 32;
// The delegate paints the dots in this strip and menuRect() takes clicks there; a change here
// moves both.
constexpr int kMenuWidth = 40;

// Turns the repository's rename(), which yields an optional row, into a task without a result so
// that it fits run(). The arguments are taken by value and live in the coroutine's frame, which
// keeps the repository alive until the call has ended.
QCoro::Task<void> renameEmoji(std::shared_ptr<CustomEmojiRepository> repo, QString id, QString name) {
    auto renaming = repo->rename(id, name);
    co_await std::move(renaming);
}

bool isAdmin(OrgRole role) { return role == OrgRole::owner || role == OrgRole::admin; }

QLabel *textLabel(const QString &key, const QString &text, QWidget *parent, bool muted = false) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(key);
    label->setWordWrap(true);
    if (muted) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
        label->setPalette(p);
    }
    return label;
}

// Paints a whole row from the model's roles. The three dots are only paint: CustomEmojiListView
// does the hit test, so both have to keep to the same strip at the right edge.
class EmojiRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override {
        return {200, CustomEmojiListView::kRowHeight};
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        painter->save();
        const QRect r = option.rect;
        const QPalette &pal = option.palette;
        if (option.state & QStyle::State_MouseOver) {
            painter->fillRect(r, pal.color(QPalette::AlternateBase));
        }
        const QRect box(r.left() + 8, r.top() + (r.height() - 36) / 2, 36, 36);
        // Reading this role is what starts a load: the model first answers with nothing, fetches
        // the picture and then reports dataChanged, which paints the row again.
        const QImage picture = index.data(CustomEmojiListModel::PictureRole).value<QImage>();
        if (!picture.isNull()) {
            QSize s = picture.size();
            s.scale(kPictureSize, kPictureSize, Qt::KeepAspectRatio);
            // QRect::center() rounds down for an even width, hence the + 1. For a row at left 0
            // the box spans 8 to 43, its centre is 25, and a picture 32 wide starts at 25 - 16 + 1
            // = 10, so it covers 10 to 41 with 2 free on each side.
            const QRect target(box.center().x() - s.width() / 2 + 1, box.center().y() - s.height() / 2 + 1, s.width(),
                               s.height());
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            painter->drawImage(target, picture);
        } else {
            // No picture (yet): a quiet rounded square.
            QPainterPath path;
            path.addRoundedRect(box.adjusted(2, 2, -2, -2), 6, 6);
            painter->fillPath(path, pal.color(QPalette::Midlight));
        }
        const bool menu = index.data(CustomEmojiListModel::MenuRole).toBool();
        const int textLeft = box.right() + 12;
        // Both text lines are elided to end here. With the row's right edge at 319 that is 279
        // with a menu and 311 without.
        const int textRight = r.right() - (menu ? kMenuWidth : 8);
        QFont titleFont = option.font;
        titleFont.setWeight(QFont::Medium);
        painter->setFont(titleFont);
        painter->setPen(pal.color(QPalette::WindowText));
        const QRect titleRect(textLeft, r.top() + 8, textRight - textLeft, r.height() / 2 - 6);
        painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignBottom,
                          QFontMetrics(titleFont).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                             titleRect.width()));
        QFont small = option.font;
        small.setPointSizeF(option.font.pointSizeF() * 0.9);
        painter->setFont(small);
        painter->setPen(pal.color(QPalette::PlaceholderText));
        const QRect subRect(textLeft, r.top() + r.height() / 2 + 2, textRight - textLeft, r.height() / 2 - 8);
        painter->drawText(subRect, Qt::AlignLeft | Qt::AlignTop,
                          QFontMetrics(small).elidedText(index.data(CustomEmojiListModel::SubtitleRole).toString(),
                                                         Qt::ElideRight, subRect.width()));
        if (menu) {
            painter->setPen(pal.color(QPalette::WindowText));
            const QPoint c(r.right() - kMenuWidth / 2, r.center().y());
            painter->setBrush(pal.color(QPalette::WindowText));
            for (int dy : {-6, 0, 6}) {
                painter->drawEllipse(QPointF(c.x(), c.y() + dy), 1.6, 1.6);
            }
        }
        painter->restore();
    }
};

}  // namespace

// Replaces all rows in one model reset. Subtitles and menu flags are worked out here, once for
// each row, and kept in lists parallel to _rows, so painting does no lookups and the callbacks are
// not kept. A new role, policy or member name therefore shows only after another setRows(), which
// rebuild() calls.
void CustomEmojiListModel::setRows(QList<CustomEmoji> rows, Subtitle subtitle,
                                   std::function<bool(const CustomEmoji &)> hasMenu) {
    beginResetModel();
    _rows = std::move(rows);
    _subtitles.clear();
    _menus.clear();
    for (const CustomEmoji &e : _rows) {
        _subtitles.append(subtitle(e));
        _menus.append(hasMenu(e));
    }
    endResetModel();
}

void CustomEmojiListModel::setImages(std::shared_ptr<CustomEmojiImages> images, qreal devicePixelRatio) {
    _images = std::move(images);
    _ratio = devicePixelRatio;
}

QVariant CustomEmojiListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= _rows.size()) {
        return {};
    }
    const CustomEmoji &e = _rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return e.shortcode();
    case Qt::AccessibleTextRole:
        return e.spokenName();
    case SubtitleRole:
        return _subtitles.value(index.row());
    case MenuRole:
        return _menus.value(index.row());
    case PictureRole: {
        const std::optional<QString> key = customEmojiImageKey(e, false);
        if (!key) {
            return {};
        }
        // Pictures are cached by key rather than by row, so they outlive a reset and rows with the
        // same key share one.
        const auto it = _pictures.constFind(*key);
        if (it != _pictures.constEnd()) {
            return *it;
        }
        requestPicture(e);
        return {};
    }
    default:
        return {};
    }
}

// Loads and decodes one picture in the background, at most once for each key: _asked is filled
// before the load starts, so repainting a waiting row does not start a second one. With no loader
// yet the method returns before marking the key, so a later paint can ask again once setImages()
// has run.
void CustomEmojiListModel::requestPicture(const CustomEmoji &emoji) const {
    const std::optional<QString> key = customEmojiImageKey(emoji, false);
    if (!_images || !key || _asked.contains(*key)) {
        return;
    }
    _asked.insert(*key);
    // This lambda must not capture: a coroutine's captures live in the lambda object, which is
    // gone when this method returns, while parameters are copied into the coroutine's frame and
    // last through the co_await.
    auto loading = [](QPointer<CustomEmojiListModel> self, std::shared_ptr<CustomEmojiImages> images, CustomEmoji emoji,
                      QString key, int side) -> QCoro::Task<void> {
        // Stays null when the load throws or the decode fails; the row then keeps its placeholder
        // and no error is shown.
        QImage image;
        try {
            auto task = images->load(emoji, false);
            const QByteArray bytes = co_await std::move(task);
            image = decodeCustomEmoji(bytes, side);
        } catch (...) {
        }
        if (!self || image.isNull()) {
            co_return;
        }
        self->_pictures.insert(key, image);
        // Rows may have been replaced during the load, so they are found again by key and not by a
        // remembered row number. If none has the key any more, the picture still waits in the
        // cache for a later setRows().
        for (int i = 0; i < self->_rows.size(); ++i) {
            if (customEmojiImageKey(self->_rows[i], false) == key) {
                const QModelIndex at = self->index(i);
                Q_EMIT self->dataChanged(at, at, {PictureRole});
            }
        }
    };
    // This method is const, but the finished load has to emit a signal, hence the cast. The
    // returned task is dropped: a QCoro task starts at once and runs on without its handle.
    loading(const_cast<CustomEmojiListModel *>(this), _images, emoji, *key, customEmojiDecodeSize(kPictureSize, _ratio));
}

namespace {
// A row's menu is a button inside it; the row itself takes no click.
void registerEmojiRowsForReaders() {
    // The casts in these callbacks rely on their being registered under the name of
    // CustomEmojiListView; for another kind of view they would be wrong.
    const auto view = [](const QListView &v) -> const CustomEmojiListView & {
        return static_cast<const CustomEmojiListView &>(v);
    };
    RowButtons buttons;
    // A row has one button or none, which is why the other callbacks ignore the button number they
    // are given.
    buttons.count = [view](const QListView &v, int row) { return view(v).menuRect(row).isEmpty() ? 0 : 1; };
    buttons.name = [](const QListView &v, int row, int) {
        return AppLocalizations::of(&v).customEmojiMenuTooltip(v.model()->index(row, 0).data(Qt::DisplayRole).toString());
    };
    buttons.rect = [view](const QListView &v, int row, int) { return view(v).menuRect(row); };
    buttons.opensMenu = [](const QListView &, int, int) { return true; };
    buttons.press = [](QListView &v, int row, int) { static_cast<CustomEmojiListView &>(v).pressMenu(row); };
    buttons.rowPressable = [](const QListView &, int) { return false; };
    registerListViewRows("vantery::CustomEmojiListView", std::move(buttons));
}
}  // namespace

CustomEmojiListView::CustomEmojiListView(const QString &key, QWidget *parent) : QListView(parent) {
    static const bool readable = [] {
        registerEmojiRowsForReaders();
        return true;
    }();
    Q_UNUSED(readable);
    setObjectName(key);
    setItemDelegate(new EmojiRowDelegate(this));
    // Holds because the delegate gives each row the same height. Rows of varying height would need
    // this turned off, or they would be laid out wrongly.
    setUniformItemSizes(true);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSelectionMode(QAbstractItemView::NoSelection);
}

QSize CustomEmojiListView::sizeHint() const {
    // As tall as its rows up to a screenful; longer lists scroll inside the view.
    const int rows = model() ? model()->rowCount() : 0;
    // No model or no rows leaves just the extra 2; 3 rows give 3 * kRowHeight + 2, and 25 rows are
    // cut to 10.
    return {320, std::min(rows, 10) * kRowHeight + 2};
}

// Gives the strip at the row's right edge that acts as its menu button, in viewport coordinates.
// It is empty when there is no model, no such row or no menu, and callers use that as their test,
// also with row -1 when no row is current. The extra 1 is there because QRect::right() is the last
// column inside: with right() at 319 the strip starts at 279 and 41 columns reach 319.
QRect CustomEmojiListView::menuRect(int row) const {
    const QModelIndex index = model() ? model()->index(row, 0) : QModelIndex();
    if (!index.isValid() || !index.data(CustomEmojiListModel::MenuRole).toBool()) return {};
    const QRect r = visualRect(index);
    return QRect(r.right() - kMenuWidth, r.top(), kMenuWidth + 1, r.height());
}

// Opens the menu without a pointer position, for the keyboard and for assistive tools, so it is
// placed at the strip's lower left corner.
void CustomEmojiListView::pressMenu(int row) {
    const QRect menu = menuRect(row);
    if (!menu.isEmpty()) Q_EMIT menuRequested(row, viewport()->mapToGlobal(menu.bottomLeft()));
}

// A release inside the strip asks for the menu at the pointer and is not passed on to the base
// class; elsewhere the list behaves as usual.
void CustomEmojiListView::mouseReleaseEvent(QMouseEvent *event) {
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid() && menuRect(index.row()).contains(event->pos())) {
        Q_EMIT menuRequested(index.row(), event->globalPosition().toPoint());
        return;
    }
    QListView::mouseReleaseEvent(event);
}

void CustomEmojiListView::keyPressEvent(QKeyEvent *event) {
    if (isContextMenuKey(*event) && !menuRect(currentIndex().row()).isEmpty()) {
        // pressMenu() places the popup from the row's current rectangle, so the row has to be
        // scrolled into view first.
        scrollTo(currentIndex());
        pressMenu(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}

void CustomEmojiListView::paintEvent(QPaintEvent *event) {
    QListView::paintEvent(event);
    // The keyboard's row wears the ring.
    if (currentIndex().isValid()) paintListFocusRing(this, QRectF(visualRect(currentIndex())).adjusted(2, 2, -2, -2), 6);
}

// Creates the filter, the two models and the two views once and hidden, connects the data sources,
// and calls rebuild() last, when everything it touches exists. A change in catalog, policy or
// members then rebuilds the section.
CustomEmojiSettingsSection::CustomEmojiSettingsSection(ProviderContainer &container, OrgMembership membership,
                                                       QWidget *parent)
    : QWidget(parent), _container(container), _membership(std::move(membership)) {
    setObjectName(QStringLiteral("custom-emoji-section-") + _membership.orgId);
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(12);
    _filter = new QLineEdit(this);
    fieldNeedNotKeep(_filter, "a filter of the list shown: nothing written is lost");
    _filter->setObjectName(QStringLiteral("custom-emoji-filter"));
    _filter->setClearButtonEnabled(true);
    _filter->hide();
    connect(_filter, &QLineEdit::textChanged, this, [this](const QString &text) {
        // Compared after normalisation, so typing that leaves the normalised query the same does
        // not rebuild the section.
        const QString query = normalizeCustomEmojiName(text);
        if (query != _query) {
            _query = query;
            rebuild();
        }
    });
    _model = new CustomEmojiListModel(this);
    _removedModel = new CustomEmojiListModel(this);
    _list = new CustomEmojiListView(QStringLiteral("custom-emoji-list"), this);
    _list->setModel(_model);
    _list->hide();
    _removedList = new CustomEmojiListView(QStringLiteral("custom-emoji-removed-list"), this);
    _removedList->setModel(_removedModel);
    _removedList->hide();
    connect(_list, &CustomEmojiListView::menuRequested, this,
            [this](int row, QPoint pos) { showMenu(false, row, pos); });
    connect(_removedList, &CustomEmojiListView::menuRequested, this,
            [this](int row, QPoint pos) { showMenu(true, row, pos); });

    const QString orgId = _membership.orgId;
    auto catalog = _container.read(customEmojiCatalogStreamProvider(orgId));
    auto policy = _container.read(emojiPolicyRowProvider(orgId));
    _connections.push_back(connect(catalog.get(), &ControllerBase::changed, this, [this] { rebuild(); }));
    _connections.push_back(connect(policy.get(), &ControllerBase::changed, this, [this] { rebuild(); }));
    try {
        auto members = _container.read(orgMembersProvider(orgId));
        _connections.push_back(connect(members.get(), &ControllerBase::changed, this, [this] { rebuild(); }));
    } catch (...) {
        // Without a member directory rows show only their dates.
    }
    // Keep the streams alive while the section shows them.
    _subscriptions.push_back(_container.listen<std::shared_ptr<CustomEmojiCatalogController>>(
        customEmojiCatalogStreamProvider(orgId), [](const std::shared_ptr<CustomEmojiCatalogController> &) {}));
    _subscriptions.push_back(_container.listen<std::shared_ptr<EmojiPolicyController>>(
        emojiPolicyRowProvider(orgId), [](const std::shared_ptr<EmojiPolicyController> &) {}));
    const qreal ratio = devicePixelRatioF();
    _subscriptions.push_back(_container.listen<std::shared_ptr<CustomEmojiImages>>(
        customEmojiImagesProvider,
        [this, ratio](const std::shared_ptr<CustomEmojiImages> &images) {
            _model->setImages(images, ratio);
            _removedModel->setImages(images, ratio);
        },
        true));
    rebuild();
}

CustomEmojiSettingsSection::~CustomEmojiSettingsSection() {
    // The base class would drop these connections too, but only after this class's members are
    // gone. Cutting them first keeps a late change from calling rebuild() on a half-destroyed
    // section.
    for (const auto &c : _connections) {
        disconnect(c);
    }
}

// Until the stream has its first value the section shows an empty catalog; the stream's change
// signal then brings a rebuild.
CustomEmojiCatalog CustomEmojiSettingsSection::catalog() const {
    const auto stream = _container.read(customEmojiCatalogStreamProvider(_membership.orgId));
    return stream->state().value_or(CustomEmojiCatalog::empty());
}

EmojiPolicy CustomEmojiSettingsSection::policy() const {
    return _container.read(emojiPolicyRowProvider(_membership.orgId))->state().value_or(EmojiPolicy::members);
}

// Joins only the facts that are known, so an emoji with a size but no date gets just the size and
// no separator. The adder's name needs a loaded directory, a createdBy and a matching member; if
// one is missing or the read throws, the date stands alone. The directory's change signal rebuilds
// the rows, so names can appear later.
QString CustomEmojiSettingsSection::subtitleOf(const CustomEmoji &emoji) const {
    const AppLocalizations t = AppLocalizations::of(this);
    const AppFormats formats = AppFormats::of(this);
    QStringList parts;
    if (emoji.createdAt) {
        const QString date = formats.date(*emoji.createdAt);
        std::optional<QString> name;
        try {
            const auto members = _container.read(orgMembersProvider(_membership.orgId))->state();
            if (members.value && emoji.createdBy) {
                const auto it = members.value->constFind(*emoji.createdBy);
                if (it != members.value->constEnd()) {
                    name = it->displayName;
                }
            }
        } catch (...) {
        }
        parts.append(name ? t.customEmojiAddedBy(*name, date) : t.customEmojiAddedOn(date));
    }
    if (emoji.bytes) {
        parts.append(formats.fileSize(*emoji.bytes));
    }
    if (emoji.animated) {
        parts.append(t.customEmojiAnimated());
    }
    return parts.join(QStringLiteral(" · "));
}

// Lays the section out again from the current state. Throwaway widgets are listed in _built and
// replaced each time, while the filter and the lists are only taken out of the layout and put back
// where needed, so their text, models and connections survive. Widgets appear on screen in the
// order in which they are added here.
void CustomEmojiSettingsSection::rebuild() {
    const AppLocalizations t = AppLocalizations::of(this);
    const CustomEmojiCatalog cat = catalog();
    const EmojiPolicy pol = policy();
    const OrgRole role = _membership.role;
    const bool mayAdd = canAddCustomEmoji(role, pol);
    for (QWidget *w : std::as_const(_built)) {
        _layout->removeWidget(w);
        // rebuild() can be running inside the click signal of one of these widgets, such as the
        // removed group's button, so they must not be deleted on the spot.
        discardLater(w);
    }
    _built.clear();
    for (QWidget *w : {static_cast<QWidget *>(_filter), static_cast<QWidget *>(_list), static_cast<QWidget *>(_removedList)}) {
        _layout->removeWidget(w);
        w->hide();
    }
    // Marks a widget as throwaway. The filter and the lists go through addWidget() directly, or
    // the next rebuild would discard them.
    auto add = [this](QWidget *w) {
        _layout->addWidget(w);
        _built.append(w);
    };

    add(textLabel(QStringLiteral("custom-emoji-intro"), t.customEmojiSettingsIntro(isolatedName(_membership.name)), this));
    add(textLabel(QStringLiteral("custom-emoji-count"),
                  t.customEmojiCount(cat.active().size(), custom_emoji_limits::maxActive), this, true));

    if (canManageEmojiPolicy(role)) {
        auto *tile = new SettingsRow(QStringLiteral("custom-emoji-policy"), t.customEmojiPolicyTitle());
        tile->setSubtitle(pol == EmojiPolicy::admins ? t.customEmojiPolicyAdmins() : t.customEmojiPolicyMembers());
        tile->setChevron(true);
        tile->setAction([this, tile] {
            const AppLocalizations tt = AppLocalizations::of(this);
            auto *menu = new QMenu(this);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            // Read at the click and not when the tile is built, so the check mark fits the policy
            // of that moment.
            const EmojiPolicy current = policy();
            for (EmojiPolicy p : {EmojiPolicy::members, EmojiPolicy::admins}) {
                const QString label = p == EmojiPolicy::admins ? tt.customEmojiPolicyAdmins() : tt.customEmojiPolicyMembers();
                const QString hint =
                    p == EmojiPolicy::admins ? tt.customEmojiPolicyAdminsHint() : tt.customEmojiPolicyMembersHint();
                QAction *action = menu->addAction(label + QStringLiteral("\n") + hint);
                action->setObjectName(QStringLiteral("custom-emoji-policy-") + emojiPolicyName(p));
                action->setCheckable(true);
                action->setChecked(p == current);
                connect(action, &QAction::triggered, this, [this, p] { choosePolicy(p); });
            }
            popupUnder(menu, tile);
        });
        add(new SettingsAnchor(QStringLiteral("policy"), tile));
    }

    QWidget *addPart;
    if (mayAdd) {
        auto *button = new QPushButton(t.customEmojiAdd(), this);
        button->setObjectName(QStringLiteral("custom-emoji-add"));
        button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        connect(button, &QPushButton::clicked, this, [this] { openAdd(); });
        addPart = button;
    } else {
        addPart = textLabel(QStringLiteral("custom-emoji-add-not-allowed"),
                            role == OrgRole::guest ? t.customEmojiAddGuests() : t.customEmojiAddAdminsOnly(), this, true);
    }
    add(new SettingsAnchor(QStringLiteral("add"), addPart));

    auto *title = textLabel(QStringLiteral("custom-emoji-list-title"), t.customEmojiListTitle(), this);
    QFont f = title->font();
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    add(new SettingsAnchor(QStringLiteral("list"), title));

    const QString me = _container.read(currentUserIdProvider).value_or(QString());
    const std::optional<QString> userId = _container.read(currentUserIdProvider);
    // These are the same three checks as in actionsFor(), so a row has its dots just when its menu
    // would have an entry. Keep them in step: a check missing here hides an action, one missing
    // there opens an empty menu.
    auto hasMenu = [role, userId](const CustomEmoji &e) {
        return canRenameCustomEmoji(role, e) || canRemoveCustomEmoji(role, userId, e) || canPurgeCustomEmoji(role, e);
    };
    auto subtitle = [this](const CustomEmoji &e) { return subtitleOf(e); };

    if (!cat.active().isEmpty()) {
        if (cat.active().size() > kFilterAbove) {
            _filter->setPlaceholderText(t.customEmojiFilterHint());
            _filter->setAccessibleName(t.customEmojiFilterHint());
            _layout->addWidget(_filter);
            _filter->show();
        } else if (!_query.isEmpty()) {
            // With 8 or fewer left the field is not shown, and a leftover query would hide rows
            // with no way to clear it. Signals are blocked because the section is already being
            // rebuilt and textChanged must not start another round.
            _query.clear();
            _filter->blockSignals(true);
            _filter->clear();
            _filter->blockSignals(false);
        }
        const QList<CustomEmoji> shown = _query.isEmpty() ? cat.active() : cat.search(_query);
        _model->setRows(shown, subtitle, hasMenu);
        if (shown.isEmpty()) {
            add(textLabel(QStringLiteral("custom-emoji-filter-empty"), t.customEmojiFilterEmpty(), this, true));
        } else {
            _layout->addWidget(_list);
            _list->setAccessibleName(t.customEmojiListTitle());
            // The list's size hint follows its number of rows, so the layout has to be told that
            // it may have changed.
            _list->updateGeometry();
            _list->show();
        }
    } else {
        // Old rows would otherwise still be found by actionsFor() and runAction(), which read the
        // model and not the screen.
        _model->setRows({}, subtitle, hasMenu);
        auto *empty = new QWidget(this);
        empty->setObjectName(QStringLiteral("custom-emoji-empty"));
        auto *col = new QVBoxLayout(empty);
        col->setContentsMargins(0, 16, 0, 16);
        auto *icon = new QLabel(QString::fromUtf8("\U0001F642"), empty);
        QFont big = icon->font();
        big.setPointSizeF(big.pointSizeF() * 2.4);
        icon->setFont(big);
        icon->setAlignment(Qt::AlignCenter);
        col->addWidget(icon);
        auto *text = textLabel(QStringLiteral("custom-emoji-empty-title"), t.customEmojiEmpty(), empty);
        text->setAlignment(Qt::AlignCenter);
        col->addWidget(text);
        if (mayAdd) {
            auto *hint = textLabel(QStringLiteral("custom-emoji-empty-add"), t.customEmojiEmptyAdd(), empty, true);
            hint->setAlignment(Qt::AlignCenter);
            col->addWidget(hint);
        }
        add(empty);
    }

    // For roles other than owner and admin the list is empty, which leaves out the whole group.
    // The model is filled even while the group is folded, since removedNames() and actionsFor()
    // read it.
    const QList<CustomEmoji> removed = isAdmin(role) ? cat.retiredNotPurged() : QList<CustomEmoji>{};
    _removedModel->setRows(removed, subtitle, hasMenu);
    if (!removed.isEmpty()) {
        auto *group = new QToolButton(this);
        group->setObjectName(QStringLiteral("custom-emoji-removed"));
        group->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        group->setArrowType(_removedOpen ? Qt::DownArrow : Qt::RightArrow);
        group->setText(t.customEmojiRemovedSection(removed.size()) + QStringLiteral("\n") + t.customEmojiRemovedHint());
        group->setAutoRaise(true);
        group->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(group, &QToolButton::clicked, this, [this] {
            // Kept in the section because the rebuild that follows replaces the button.
            _removedOpen = !_removedOpen;
            rebuild();
        });
        add(group);
        if (_removedOpen) {
            _layout->addWidget(_removedList);
            _removedList->setAccessibleName(t.customEmojiRemovedSection(int(removed.size())));
            _removedList->updateGeometry();
            _removedList->show();
        }
    }
    Q_UNUSED(me);
}

// isHidden() reports the list's own flag, so unlike isVisible() it gives the right answer even
// while the page around the list is not on screen. An empty or fully filtered list is hidden and
// gives no names.
QStringList CustomEmojiSettingsSection::shownNames() const {
    QStringList out;
    if (_list->isHidden()) {
        return out;
    }
    for (const CustomEmoji &e : _model->rows()) {
        out.append(e.name);
    }
    return out;
}

QStringList CustomEmojiSettingsSection::removedNames() const {
    QStringList out;
    for (const CustomEmoji &e : _removedModel->rows()) {
        out.append(e.name);
    }
    return out;
}

// Works out what the user may do with the emoji of that name, in menu order. The strings serve
// both as object names and as the keys that runAction() takes. An unknown name gives an empty
// list.
QStringList CustomEmojiSettingsSection::actionsFor(const QString &name, bool removed) const {
    const QList<CustomEmoji> &rows = removed ? _removedModel->rows() : _model->rows();
    const OrgRole role = _membership.role;
    const std::optional<QString> userId = _container.read(currentUserIdProvider);
    for (const CustomEmoji &e : rows) {
        if (e.name != name) {
            continue;
        }
        QStringList out;
        if (canRenameCustomEmoji(role, e)) {
            out.append(QStringLiteral("custom-emoji-rename"));
        }
        if (canRemoveCustomEmoji(role, userId, e)) {
            out.append(QStringLiteral("custom-emoji-remove"));
        }
        if (canPurgeCustomEmoji(role, e)) {
            out.append(QStringLiteral("custom-emoji-purge"));
        }
        return out;
    }
    return {};
}

// Asks actionsFor() again, because rows can change between opening the menu and choosing; if the
// emoji has left the list or the action no longer applies, nothing happens. The coroutines take
// the emoji by value, so a rebuild may replace the row while their dialogs are open.
void CustomEmojiSettingsSection::runAction(const QString &name, const QString &action, bool removed) {
    const QList<CustomEmoji> &rows = removed ? _removedModel->rows() : _model->rows();
    for (const CustomEmoji &e : rows) {
        if (e.name != name || !actionsFor(name, removed).contains(action)) {
            continue;
        }
        QPointer<CustomEmojiSettingsSection> self(this);
        if (action == QLatin1String("custom-emoji-rename")) {
            rename(self, e);
        } else if (action == QLatin1String("custom-emoji-remove")) {
            remove(self, e);
        } else {
            // Purge is what remains, since actionsFor() gives no fourth key.
            purge(self, e);
        }
        return;
    }
}

void CustomEmojiSettingsSection::showMenu(bool removed, int row, QPoint globalPos) {
    const QList<CustomEmoji> &rows = removed ? _removedModel->rows() : _model->rows();
    if (row < 0 || row >= rows.size()) {
        return;
    }
    // Copied because the rows can be reset while the menu is open. The actions carry the name
    // instead of the row number for the same reason: after a removal, row 3 may be another emoji.
    const CustomEmoji emoji = rows[row];
    const AppLocalizations t = AppLocalizations::of(this);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("custom-emoji-menu-") + emoji.name);
    menu->setToolTip(t.customEmojiMenuTooltip(emoji.shortcode()));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const QString &key : actionsFor(emoji.name, removed)) {
        const QString label = key == QLatin1String("custom-emoji-rename")   ? t.customEmojiRename()
                              : key == QLatin1String("custom-emoji-remove") ? t.customEmojiRemove()
                                                                            : t.customEmojiPurge();
        QAction *action = menu->addAction(label);
        action->setObjectName(key);
        const QString name = emoji.name;
        connect(action, &QAction::triggered, this, [this, name, key, removed] { runAction(name, key, removed); });
    }
    menu->popup(globalPos);
}

void CustomEmojiSettingsSection::choosePolicy(EmojiPolicy chosen) {
    if (chosen == policy() || !canManageEmojiPolicy(_membership.role)) {
        return;
    }
    std::shared_ptr<CustomEmojiRepository> repo = _container.read(customEmojiRepositoryProvider(_membership.orgId));
    if (!repo) {
        return;
    }
    const QString orgId = _membership.orgId;
    run(QPointer<CustomEmojiSettingsSection>(this), [repo, orgId, chosen] { return repo->setPolicy(orgId, chosen); },
        AppLocalizations::of(this).customEmojiPolicySaved());
}

// Runs one repository call and reports it: success as a toast with the given text, failure as an
// error toast worded by mapCustomEmojiError(). The section can go away while the call is under
// way, so self is tested before use; the call is not cancelled, only its toast is dropped. Nothing
// thrown by the action is passed on, so callers need no handling of their own.
QCoro::Task<void> CustomEmojiSettingsSection::run(QPointer<CustomEmojiSettingsSection> self,
                                                  std::function<QCoro::Task<void>()> action, QString success) {
    std::exception_ptr failure;
    try {
        auto running = action();
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        showErrorToast(self, std::make_exception_ptr(mapCustomEmojiError(failure)));
    } else {
        showToast(self, success);
    }
}

// What the menu calls remove is retire() in the repository; purge() is a separate action. The
// texts are fetched before the first wait, while self is known to live, and self is tested again
// after the answer because the section can close while the question is open.
QCoro::Task<void> CustomEmojiSettingsSection::remove(QPointer<CustomEmojiSettingsSection> self, CustomEmoji emoji) {
    const AppLocalizations t = AppLocalizations::of(self);
    ConfirmRequest request{QStringLiteral("custom-emoji-remove-dialog"),
                           t.customEmojiRemoveTitle(emoji.shortcode()),
                           t.customEmojiRemoveBody(),
                           t.customEmojiRemove(),
                           QStringLiteral("custom-emoji-confirm"),
                           QStringLiteral("custom-emoji-cancel"),
                           false};
    auto asking = askConfirm(self, request);
    const bool yes = co_await std::move(asking);
    if (!yes || !self) {
        co_return;
    }
    std::shared_ptr<CustomEmojiRepository> repo = self->_container.read(customEmojiRepositoryProvider(self->_membership.orgId));
    if (!repo) {
        co_return;
    }
    const QString id = emoji.id;
    // The lambda holds the repository and the id but not the section, so the call can finish after
    // the section is gone.
    auto running = run(self, [repo, id] { return repo->retire(id); }, t.customEmojiRemoved(emoji.shortcode()));
    co_await std::move(running);
}

// Takes the same steps as remove() and needs the same test of self after the question, but ends in
// the repository's purge().
QCoro::Task<void> CustomEmojiSettingsSection::purge(QPointer<CustomEmojiSettingsSection> self, CustomEmoji emoji) {
    const AppLocalizations t = AppLocalizations::of(self);
    ConfirmRequest request{QStringLiteral("custom-emoji-purge-dialog"),
                           t.customEmojiPurgeTitle(emoji.shortcode()),
                           t.customEmojiPurgeBody(emoji.shortcode()),
                           t.customEmojiPurge(),
                           QStringLiteral("custom-emoji-confirm"),
                           QStringLiteral("custom-emoji-cancel"),
                           true};
    auto asking = askConfirm(self, request);
    const bool yes = co_await std::move(asking);
    if (!yes || !self) {
        co_return;
    }
    std::shared_ptr<CustomEmojiRepository> repo = self->_container.read(customEmojiRepositoryProvider(self->_membership.orgId));
    if (!repo) {
        co_return;
    }
    const QString id = emoji.id;
    auto running = run(self, [repo, id] { return repo->purge(id); }, t.customEmojiPurged(emoji.shortcode()));
    co_await std::move(running);
}

// Opens the dialog, waits for it to close and then renames. Names are checked against the catalog
// as it stood when the dialog opened; whatever the repository then refuses comes back through
// run() as an error toast.
QCoro::Task<void> CustomEmojiSettingsSection::rename(QPointer<CustomEmojiSettingsSection> self, CustomEmoji emoji) {
    const AppLocalizations t = AppLocalizations::of(self);
    const CustomEmojiCatalog cat = self->catalog();
    auto *dialog = new QDialog(self);  // await-safe: read after the wait only once `guard` says it lives
    dialog->setObjectName(QStringLiteral("custom-emoji-rename-dialog"));
    dialog->setWindowTitle(windowTitleText(t.customEmojiRenameTitle(emoji.shortcode())));
    auto *col = new QVBoxLayout(dialog);
    col->addWidget(new QLabel(t.customEmojiNameLabel(), dialog));
    // await-safe: a child of `dialog`, read after the wait only once `guard` says the dialog lives
    auto *field = new QLineEdit(emoji.name, dialog);
    field->setObjectName(QStringLiteral("custom-emoji-rename-name"));
    field->setMaximumWidth(420);
    col->addWidget(field);
    auto *hint = textLabel(QStringLiteral("custom-emoji-rename-hint"), t.customEmojiNameHint(), dialog, true);
    col->addWidget(hint);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(t.commonCancel(), dialog);
    auto *save = new QPushButton(t.customEmojiSave(), dialog);
    save->setObjectName(QStringLiteral("custom-emoji-rename-save"));
    save->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    col->addLayout(buttons);
    // Catalog, emoji and texts are captured by value, since the dialog stays open after this code
    // has moved on to its wait. An empty field shows the neutral hint instead of a problem, though
    // Save still follows the check.
    auto check = [field, hint, save, cat, emoji, t] {
        const QString name = normalizeCustomEmojiName(field->text());
        const std::optional<CustomEmojiProblem> problem = checkCustomEmojiRename(cat, emoji, name);
        hint->setText(problem && !field->text().isEmpty() ? customEmojiProblemText(t, *problem) : t.customEmojiNameHint());
        save->setEnabled(!problem);
    };
    QObject::connect(field, &QLineEdit::textChanged, dialog, check);
    // No textChanged has come yet, so Save has to be set for the starting text by hand.
    check();
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, [save] {
        if (save->isEnabled()) {
            save->click();
        }
    });
    keepTypedFields(dialog, self->_container, QStringLiteral("emoji-rename.") + emoji.id);
    QPointer<QDialog> guard(dialog);
    dialog->open();
    co_await dialogClosed(dialog);
    // The dialog is a child of the section and goes down with it; then neither its result nor the
    // field may be read.
    if (!guard) {
        co_return;
    }
    const int result = dialog->result();
    const QString name = normalizeCustomEmojiName(field->text());
    // Placed before the checks below so that the dialog is deleted whether it was accepted or
    // cancelled.
    dialog->deleteLater();
    // The name is compared after normalisation, so a text that comes down to the old name sends
    // nothing.
    if (result != QDialog::Accepted || !self || name == emoji.name) {
        co_return;
    }
    std::shared_ptr<CustomEmojiRepository> repo = self->_container.read(customEmojiRepositoryProvider(self->_membership.orgId));
    if (!repo) {
        co_return;
    }
    const QString id = emoji.id;
    auto running = run(
        self, [repo, id, name] { return renameEmoji(repo, id, name); },
        t.customEmojiRenamed(QLatin1Char(':') + name + QLatin1Char(':')));
    co_await std::move(running);
}

void CustomEmojiSettingsSection::openAdd() {
    auto *dialog = new AddCustomEmojiDialog(_container, _membership.orgId, pickEmojiImage, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// Returns nothing when the user cancels and also when the file cannot be opened. The content type
// is judged by the lower-cased last suffix alone: Party.PNG gives image/png, and an ending not
// listed gives application/octet-stream. The bytes are examined separately, by readPictureFacts()
// in setFile().
std::optional<AddCustomEmojiDialog::PickedFile> pickEmojiImage(QWidget *parent) {
    const QString path = QFileDialog::getOpenFileName(parent, QString(), QString(),
                                                      QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.gif)"));
    if (path.isEmpty()) {
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QString suffix = QFileInfo(path).suffix().toLower();
    QString type = QStringLiteral("application/octet-stream");
    if (suffix == QLatin1String("png")) {
        type = QStringLiteral("image/png");
    } else if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) {
        type = QStringLiteral("image/jpeg");
    } else if (suffix == QLatin1String("webp")) {
        type = QStringLiteral("image/webp");
    } else if (suffix == QLatin1String("gif")) {
        type = QStringLiteral("image/gif");
    }
    return AddCustomEmojiDialog::PickedFile{QFileInfo(path).fileName(), file.readAll(), type};
}

// Builds the form and wires the name field to refresh(), which sets texts, visibility and buttons
// from the state. That is why the first refresh() comes after all labels and buttons exist. The
// picker is passed in as a function, so the dialog itself does not depend on a file dialog.
AddCustomEmojiDialog::AddCustomEmojiDialog(ProviderContainer &container, QString orgId, PickFn pick, QWidget *parent)
    : QDialog(parent), _container(container), _orgId(std::move(orgId)), _pick(std::move(pick)) {
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    setObjectName(QStringLiteral("custom-emoji-add-dialog"));
    setWindowTitle(t.customEmojiAddTitle());
    setMinimumWidth(280);
    setMaximumWidth(440);
    auto *col = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    _picture = new QLabel(this);
    _picture->setFixedSize(72, 72);
    _picture->setAlignment(Qt::AlignCenter);
    _picture->setObjectName(QStringLiteral("custom-emoji-picture"));
    top->addWidget(_picture);
    _choose = new QPushButton(t.customEmojiChooseImage(), this);
    _choose->setObjectName(QStringLiteral("custom-emoji-choose"));
    top->addWidget(_choose);
    top->addStretch();
    col->addLayout(top);
    col->addWidget(textLabel(QStringLiteral("custom-emoji-rules"), t.customEmojiImageRules(), this, true));
    col->addWidget(new QLabel(t.customEmojiNameLabel(), this));
    _name = new QLineEdit(this);
    _name->setObjectName(QStringLiteral("custom-emoji-name"));
    _name->setPlaceholderText(t.customEmojiNameHint());
    col->addWidget(_name);
    _nameError = textLabel(QStringLiteral("custom-emoji-name-error"), QString(), this);
    col->addWidget(_nameError);
    _previewBox = new QWidget(this);
    auto *previewCol = new QVBoxLayout(_previewBox);
    previewCol->setContentsMargins(0, 0, 0, 0);
    previewCol->addWidget(new QLabel(t.customEmojiPreview(), _previewBox));
    _preview = new QLabel(_previewBox);
    _preview->setObjectName(QStringLiteral("custom-emoji-preview"));
    _preview->setTextFormat(Qt::RichText);
    previewCol->addWidget(_preview);
    col->addWidget(_previewBox);
    _problem = textLabel(QStringLiteral("custom-emoji-add-problem"), QString(), this);
    _errorLabel = textLabel(QStringLiteral("custom-emoji-add-error"), QString(), this);
    for (QLabel *l : {_nameError, _problem, _errorLabel}) setColorRole(l, RolePart::text, ColorRole::error);
    col->addWidget(_problem);
    col->addWidget(_errorLabel);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(t.commonCancel(), this);
    cancel->setObjectName(QStringLiteral("custom-emoji-add-cancel"));
    _addButton = new QPushButton(t.customEmojiAddConfirm(), this);
    _addButton->setObjectName(QStringLiteral("custom-emoji-add-submit"));
    buttons->addWidget(cancel);
    buttons->addWidget(_addButton);
    col->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (!_busy) {
            reject();
        }
    });
    connect(_choose, &QPushButton::clicked, this, [this] {
        std::optional<PickedFile> file = _pick ? _pick(this) : std::nullopt;
        if (file) {
            setFile(std::move(*file));
        }
    });
    connect(_name, &QLineEdit::textChanged, this, [this] {
        // The error came from an upload under the old name, so an edit clears it.
        _error.reset();
        refresh();
    });
    connect(_name, &QLineEdit::returnPressed, this, [this] { add(); });
    connect(_addButton, &QPushButton::clicked, this, [this] { add(); });
    refresh();
    keepTypedFields(this, container, QStringLiteral("emoji-add"));
}

QString AddCustomEmojiDialog::normalizedName() const { return normalizeCustomEmojiName(_name->text()); }

// Starts over with a new picture. The previous file's facts, unreadable flag and error are reset
// first, because setText() below already runs refresh() through textChanged; the last refresh()
// then shows the result for the new facts.
void AddCustomEmojiDialog::setFile(PickedFile file) {
    _file = std::move(file);
    _frames.reset();
    _size.reset();
    _unreadable = false;
    _error.reset();
    // A name already typed is kept; only a blank field is filled from the file name.
    if (_name->text().trimmed().isEmpty()) {
        _name->setText(customEmojiNameFromFile(_file->name));
    }
    if (const std::optional<PictureFacts> facts = readPictureFacts(_file->bytes)) {
        _frames = facts->frames;
        _size = QSize(facts->width, facts->height);
    } else {
        _unreadable = true;
    }
    refresh();
}

// Returns the first thing that stands in the way: what checkCustomEmojiUpload() finds in type,
// name and size, then an unreadable picture, then what checkAnimatedPicture() finds. With a taken
// name and an unreadable file, only the name is reported until it is changed. Having no file gives
// no problem either, so callers have to test _file themselves.
std::optional<CustomEmojiProblem> AddCustomEmojiDialog::problem() const {
    if (!_file) {
        return std::nullopt;
    }
    std::shared_ptr<CustomEmojiCatalogController> stream = _container.read(customEmojiCatalogStreamProvider(_orgId));
    const CustomEmojiCatalog cat = stream->state().value_or(CustomEmojiCatalog::empty());
    if (const auto p = checkCustomEmojiUpload(cat, _file->contentType, normalizedName(), _file->bytes.size())) {
        return p;
    }
    if (_unreadable) {
        return CustomEmojiProblem::badImage;
    }
    if (_frames && _size) {
        return checkAnimatedPicture(*_frames, _size->width(), _size->height(), _file->bytes.size());
    }
    return std::nullopt;
}

void AddCustomEmojiDialog::refresh() {
    const AppLocalizations t = AppLocalizations::of(parentWidget() ? parentWidget() : this);
    const std::optional<CustomEmojiProblem> p = problem();
    const bool nameProblem = p && (*p == CustomEmojiProblem::nameInvalid || *p == CustomEmojiProblem::nameReserved ||
                                   *p == CustomEmojiProblem::nameTaken);
    _nameError->setText(nameProblem && !_name->text().isEmpty() ? customEmojiProblemText(t, *p) : QString());
    _nameError->setVisible(!_nameError->text().isEmpty());
    // The problem is shown in one of two places. With nameTaken and some text in the field, the
    // label under the name speaks; with badImage, or with a name problem while the field is empty,
    // the lower label does.
    const bool problemBelow = p && !(nameProblem && !_name->text().isEmpty());
    _problem->setText(problemBelow ? customEmojiProblemText(t, *p) : QString());
    _problem->setVisible(problemBelow);
    if (_error) {
        const AppException mapped = mapCustomEmojiError(*_error);
        _errorLabel->setText(mapped.messageIn(t));
    }
    _errorLabel->setVisible(_error.has_value());
    _choose->setText(_file ? t.customEmojiChangeImage() : t.customEmojiChooseImage());
    _choose->setEnabled(!_busy);
    _name->setEnabled(!_busy);
    const bool readable = _file && !_unreadable;
    if (readable) {
        // Decoded for 56 logical pixels to fit the 72 pixel label; the pixmap's ratio keeps it
        // sharp on scaled screens.
        const QImage image = decodeCustomEmoji(_file->bytes, customEmojiDecodeSize(56, devicePixelRatioF()));
        QPixmap pixmap = QPixmap::fromImage(image);
        pixmap.setDevicePixelRatio(devicePixelRatioF());
        _picture->setPixmap(pixmap);
        const QString name = normalizedName();
        const QString data = QString::fromLatin1(_file->bytes.toBase64());
        // The label parses this as HTML, so the sample text and the name are escaped; a typed
        // angle bracket would otherwise start a tag. The picture is embedded as a data URL, which
        // for a PNG begins with data:image/png;base64.
        QString html = t.customEmojiPreviewSample().toHtmlEscaped() +
                       QStringLiteral(" <img width=\"19\" height=\"19\" src=\"data:%1;base64,%2\">").arg(_file->contentType, data);
        if (!name.isEmpty()) {
            html += QStringLiteral("&nbsp;&nbsp;<span style=\"color:#777\">:%1:</span>").arg(name.toHtmlEscaped());
        }
        _preview->setText(html);
    } else {
        _picture->setPixmap({});
        _picture->setText(QString::fromUtf8("\U0001F5BC"));
    }
    _previewBox->setVisible(readable);
    _addButton->setEnabled(_file && !p && !_busy);
    // Rows shown or hidden change the height the wrapped texts need: an open dialog takes that
    // height instead of squeezing the picture over the rules.
    if (isVisible()) adjustSize();
}

// Return in the name field gets here even while the Add button is disabled, so the button's
// conditions are tested again.
void AddCustomEmojiDialog::add() {
    if (!_file || _busy || problem()) {
        return;
    }
    // Set before the upload starts: it blocks a second add() and, through refresh(), locks the
    // name, the picture choice and the Add button until a failure clears it.
    _busy = true;
    _error.reset();
    refresh();
    upload(QPointer<AddCustomEmojiDialog>(this), *_file, normalizedName());
}

// Works on copies of file and name, so the dialog's own state cannot change the running call. On
// failure the dialog stays open with both kept, shows the error and can be submitted again; on
// success it closes and a toast appears on the parent. If the dialog has gone in the meantime, the
// outcome is not shown.
QCoro::Task<void> AddCustomEmojiDialog::upload(QPointer<AddCustomEmojiDialog> self, PickedFile file, QString name) {
    std::shared_ptr<CustomEmojiRepository> repo = self->_container.read(customEmojiRepositoryProvider(self->_orgId));
    std::exception_ptr failure;
    try {
        if (!repo) {
            // Thrown into the surrounding catch, so a missing repository is shown like a failed
            // upload.
            throw AppException(ErrorTextKey::Generic, std::nullopt);
        }
        auto uploading = repo->upload(file.bytes, file.contentType, name, self->_orgId);
        co_await std::move(uploading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        self->_busy = false;
        self->_error = failure;
        self->refresh();
        co_return;
    }
    // Parent and texts are fetched before accept(), which closes the dialog and, with
    // WA_DeleteOnClose set, leads to its deletion; the toast therefore sits on the parent.
    QWidget *host = self->parentWidget();
    const AppLocalizations t = AppLocalizations::of(host ? host : self.data());
    self->accept();
    if (host) {
        showToast(host, t.customEmojiAdded(QLatin1Char(':') + name + QLatin1Char(':')));
    }
}

CustomEmojiSettingsPage::CustomEmojiSettingsPage(AccountEnvPtr env, QWidget *parent)
    : SettingsPageScaffold(
          env, QStringLiteral("settings-org-emoji"), [](const AppLocalizations &t) { return t.messagesComposerEmoji(); },
          parent) {
    _org = container().listen<std::optional<OrgMembership>>(
        currentOrgProvider, [this](const std::optional<OrgMembership> &) { rebuild(); }, true);
}

// Keeps the section while organisation id and role stay the same, so other updates do not throw
// away a typed filter or an opened group. The section copies its membership when built, so a step
// from member to admin needs a new one to show the admin's controls. Without an organisation the
// old section goes and nothing takes its place.
void CustomEmojiSettingsPage::rebuild() {
    const std::optional<OrgMembership> org = container().read(currentOrgProvider);
    if (_section && org && org->orgId == _shownOrgId && org->role == _shownRole) {
        return;
    }
    if (_section) {
        discardLater(_section);
        _section = nullptr;
    }
    _shownOrgId = org ? org->orgId : QString();
    _shownRole = org ? org->role : OrgRole::guest;
    if (!org) {
        return;
    }
    _section = new CustomEmojiSettingsSection(container(), *org, list());
    list()->addRow(_section);
}

}  // namespace vantery
