/*
 * Shows an organisation's GIF switch and search rating, reads both from the settings repository
 * and sends edits back. The constructor builds the controls hidden and starts load(), which fills
 * them through show() or puts an error view with a retry in their place. A click goes to save(),
 * which puts the controls back to the last known settings and locks them until the work ends.
 * Accepted settings become _saved, which then wins over _read, and are copied to the local org
 * row. The coroutines in load() and save() hold the widget by QPointer, because it may be
 * destroyed while they wait.
 */
#include "vantery/features/gifs/presentation/org_gifs_section.h"

#include <QtCore/QPointer>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/query_executor.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/gifs/application/gif_state.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/theme/theme_roles.h"

namespace vantery::gifs {

QCoro::Task<void> writeOrgGifSettings(std::shared_ptr<local_db::OrgDatabase> db, QString orgId,
                                      OrgGifSettings settings) {
    // Without a local database there is no row to update, and the task ends quietly.
    if (!db) co_return;
    // The statement is plain SQL, so the table it changes is named beside it; a statement that
    // touches another table needs that list extended too.
    auto writing = db->customUpdate(
        QStringLiteral("UPDATE org SET gifs_enabled = ?1, gif_content_filter = ?2 WHERE id = ?3"),
        {qint64(settings.enabled ? 1 : 0), gifRatingValue(settings.rating), orgId},
        {local_db::TableUpdate{QStringLiteral("org"), local_db::TableUpdateKind::update}});
    co_await std::move(writing);
}

namespace {
QString ratingLabel(const AppLocalizations &t, GifContentRating r) {
    switch (r) {
        case GifContentRating::g: return t.adminGifRatingG();
        case GifContentRating::pg: return t.adminGifRatingPg();
        case GifContentRating::pg13: return t.adminGifRatingPg13();
        case GifContentRating::unrestricted: return t.adminGifRatingUnrestricted();
    }
    // Reached only by a value outside the enum. With no default case, the compiler can warn when a
    // new rating lacks a label.
    return {};
}
}  // namespace

OrgGifsSection::OrgGifsSection(ProviderContainer &container, OrgMembership membership, QWidget *parent)
    : QWidget(parent), _container(container), _membership(std::move(membership)) {
    setObjectName(QStringLiteral("org-gifs"));
    const AppLocalizations t = AppLocalizations::of(parent ? parent : static_cast<QWidget *>(this));
    ThemePtr theme = AppTheme::of(parent ? parent : static_cast<QWidget *>(this));
    const QString secondary = theme ? theme->color(ColorRole::onSurfaceVariant).name() : QStringLiteral("#49454f");
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _state = new QLabel(QStringLiteral("…"), this);
    column->addWidget(_state);
    _content = new QWidget(this);
    auto *inner = new QVBoxLayout(_content);
    inner->setContentsMargins(16, 8, 16, 8);
    _switch = new QCheckBox(t.adminGifsTitle(), _content);
    _switch->setObjectName(QStringLiteral("org-gifs-switch"));
    inner->addWidget(_switch);
    QString subtitle = t.adminGifsSubtitle();
    // Members who may not edit still see the settings, with a note that they are read-only.
    if (!canEdit()) subtitle += QLatin1Char(' ') + t.adminGifsReadOnly();
    auto *sub = new QLabel(subtitle, _content);
    sub->setObjectName(QStringLiteral("org-gifs-subtitle"));
    sub->setWordWrap(true);
    setColorRole(sub, RolePart::text, ColorRole::onSurfaceVariant);
    inner->addWidget(sub);
    auto *disclosure = new QLabel(t.adminGifsDisclosure(), _content);
    disclosure->setObjectName(QStringLiteral("org-gifs-disclosure"));
    disclosure->setWordWrap(true);
    inner->addWidget(disclosure);
    auto *ratingTitle = new QLabel(t.adminGifRatingTitle(), _content);
    ratingTitle->setObjectName(QStringLiteral("org-gif-rating"));
    QFont bold = ratingTitle->font();
    bold.setWeight(QFont::DemiBold);
    ratingTitle->setFont(bold);
    inner->addSpacing(8);
    inner->addWidget(ratingTitle);
    auto *ratingSub = new QLabel(t.adminGifRatingSubtitle(), _content);
    setColorRole(ratingSub, RolePart::text, ColorRole::onSurfaceVariant);
    inner->addWidget(ratingSub);
    auto *group = new QButtonGroup(this);
    for (GifContentRating r : {GifContentRating::g, GifContentRating::pg, GifContentRating::pg13,
                               GifContentRating::unrestricted}) {
        auto *row = new QRadioButton(ratingLabel(t, r), _content);
        // show() finds the row to check by this name, so the prefix and gifRatingValue() must stay
        // the same in both places.
        row->setObjectName(QStringLiteral("org-gif-rating-") + gifRatingValue(r));
        group->addButton(row);
        inner->addWidget(row);
        _ratings.append(row);
        // clicked comes from the user's action and not from setChecked(), so show() can set the
        // controls without starting a save.
        connect(row, &QRadioButton::clicked, this, [this, r] {
            // Starts from the newest known settings and changes one field: with GIFs on and pg13
            // saved, choosing g gives on and g.
            OrgGifSettings next = _saved.value_or(_read.value_or(OrgGifSettings{}));
            next.rating = r;
            save(next);
        });
    }
    connect(_switch, &QCheckBox::clicked, this, [this](bool on) {
        OrgGifSettings next = _saved.value_or(_read.value_or(OrgGifSettings{}));
        next.enabled = on;
        save(next);
    });
    column->addWidget(_content);
    // Stays hidden until the first read succeeds, so nobody can edit default values as if they
    // were the organisation's.
    _content->hide();
    load();
}

OrgGifsSection::~OrgGifsSection() { *_alive = false; }

bool OrgGifsSection::canEdit() const {
    return _membership.role == OrgRole::owner || _membership.role == OrgRole::admin;
}

void OrgGifsSection::load() {
    // The lambda captures nothing: its object is gone after the call, while parameters live on in
    // the coroutine's frame for use after the wait.
    auto run = [](QPointer<OrgGifsSection> self, std::shared_ptr<GifSettingsRepository> repo,
                  QString orgId) -> QCoro::Task<void> {
        std::exception_ptr failure;
        OrgGifSettings read;
        try {
            auto reading = repo->fetchOrg(orgId);
            read = co_await std::move(reading);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        if (failure) {
            // Replaces the placeholder or the previous error view, so repeated failures do not
            // pile up in the layout.
            delete self->_state;
            QPointer<OrgGifsSection> guard(self);
            self->_state = new ErrorView(failure, [guard] {
                if (guard) guard->load();
            }, self);
            self->layout()->addWidget(self->_state);
            self->_content->hide();
            co_return;
        }
        self->_read = read;
        self->show(read);
    };
    run(QPointer<OrgGifsSection>(this), _container.read(gifSettingsRepositoryProvider), _membership.orgId);
}

// Puts settings on the controls and works out whether they can be used, so _saving must be up to
// date before the call. The name hides QWidget::show() for callers that hold an OrgGifsSection.
void OrgGifsSection::show(const OrgGifSettings &settings) {
    if (_state) _state->hide();
    _content->show();
    _switch->setChecked(settings.enabled);
    const QString key = QStringLiteral("org-gif-rating-") + gifRatingValue(settings.rating);
    for (QRadioButton *row : _ratings) {
        // Checking one row is enough, since the exclusive button group unchecks the others.
        if (row->objectName() == key) row->setChecked(true);
    }
    const bool editable = canEdit() && !_saving;
    _switch->setEnabled(editable);
    for (QRadioButton *row : _ratings) row->setEnabled(editable);
}

void OrgGifsSection::save(OrgGifSettings next) {
    if (!canEdit() || _saving) return;
    // Set before show(), which then disables the controls for the whole save.
    _saving = true;
    const std::optional<OrgGifSettings> current = _saved ? _saved : _read;
    // The click has already changed the control; this returns it to the known value until the new
    // one is accepted.
    show(current.value_or(next));
    // await-safe: `container` is read after a wait only once `self`, a section within it, says it lives
    auto run = [](QPointer<OrgGifsSection> self, ProviderContainer *container, QString orgId,
                  std::optional<OrgGifSettings> current, OrgGifSettings next) -> QCoro::Task<void> {
        std::shared_ptr<GifSettingsRepository> repo = container->read(gifSettingsRepositoryProvider);
        std::exception_ptr failure;
        try {
            // Only a changed field is sent: going from on and pg13 to on and g makes just the
            // rating call. With nothing known yet, both are sent.
            if (!current || current->enabled != next.enabled) {
                auto enabling = repo->setOrgEnabled(orgId, next.enabled);
                co_await std::move(enabling);
            }
            if (!current || current->rating != next.rating) {
                auto rating = repo->setOrgRating(orgId, next.rating);
                co_await std::move(rating);
            }
            if (self) {
                // Set before the local write, so if only that write fails, the toast appears but
                // the controls keep the value the service accepted.
                self->_saved = next;
                auto writing = writeOrgGifSettings(container->read(local_db::orgDbProvider(orgId)), orgId, next);
                co_await std::move(writing);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        if (failure) showErrorToast(self, failure);
        // Cleared before show(), or the controls would stay disabled. After a failed service call
        // _saved is unchanged, so the earlier settings return.
        self->_saving = false;
        self->show(self->_saved.value_or(self->_read.value_or(OrgGifSettings{})));
    };
    run(QPointer<OrgGifsSection>(this), &_container, _membership.orgId, current, next);
}

}  // namespace vantery::gifs
