/*
 * Builds the profile settings screen from the ProfileController's state, one block for the global
 * profile and one for each organisation override. ProfileSettingsSection listens to the controller
 * and, on a change, passes new data to the blocks on screen, leaves them alone during a reload or
 * builds them afresh. An action goes through run(), which sets the busy flag, awaits the
 * controller call and turns a failure into a toast; saved data comes back through the controller's
 * change signal. refresh() derives the buttons' state from the busy flag, the saved data and the
 * typed text, so it must follow a change to any of these.
 */
#include "vantery/features/profile_settings/presentation/profile_settings_page.h"

#include <QtCore/QMimeData>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/edits/unsaved_edits.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/avatar_intake.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/core/widgets/remote_avatar.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/files/data/attachment_checks.h"
#include "vantery/features/files/data/clipboard_intake.h"
#include "vantery/features/files/data/heic_decoding.h"
#include "vantery/features/files/presentation/image_tools.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/profile_settings/presentation/settings_pieces.h"
#include "vantery/features/profiles/application/avatar_url_cache.h"
#include "vantery/features/profiles/application/painted_avatars_provider.h"
#include "vantery/features/profiles/application/profile_controller.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// The picture to upload from the picker or a drop; none when nothing was chosen. It goes on when
// the section closes; the quit lets the container go meanwhile.
QCoro::Task<void> changeAvatarTask(QPointer<ProviderContainer> container, QPointer<QWidget> context,
                                   std::optional<QList<files::OfferedFileRef>> dropped, std::optional<QString> orgId) {
    // No value in `dropped` opens the picker, while an empty list is a drop without a usable file
    // and ends without a message. From a longer list just the first file is taken.
    std::optional<PickedFile> file;
    if (!dropped) {
        std::shared_ptr<FilePickerService> picker = container->read(filePickerServiceProvider);
        file = co_await picker->pickAvatarImage(context);
    } else if (dropped->isEmpty()) {
        co_return;
    } else {
        // Through the intake road: HEIC converted and location removed before anything else.
        std::shared_ptr<files::ImageConverter> converter = container->read(files::imageConverterProvider);
        // The converter goes in as `*converter`, so the shared pointer has to stay in this frame
        // until the await has finished.
        auto reading = files::readOfferedAvatar(dropped->first(), container->read(clockProvider)(), *converter);
        const files::PickedFile avatar = co_await std::move(reading);
        file = PickedFile{avatar.name, avatar.bytes, avatar.contentType};
    }
    // A cancelled picker leaves `file` empty, which is no error and shows nothing. The container
    // is a QPointer that turns null if it was destroyed during the await, so it is tested again
    // after each one.
    if (!file || !container) {
        co_return;
    }
    auto preparing = files::prepareAvatar(file->bytes, file->contentType);
    const std::optional<files::PreparedAvatar> prepared = co_await std::move(preparing);
    if (!prepared) {
        throw AppException(
            std::nullopt, [](const AppLocalizations &t) { return t.profileAvatarUnreadable(); }, false, std::nullopt);
    }
    if (!container) co_return;
    // Held here so that the controller outlives the upload even if the section and the container
    // go before it ends.
    std::shared_ptr<ProfileController> profile = container->read(profileControllerProvider);
    co_await profile->uploadAvatar(prepared->bytes, prepared->contentType, orgId);
}

}  // namespace

// ---- Drop zone ------------------------------------------------------------------------

FileDropZone::FileDropZone(std::function<bool()> enabled, std::function<void(QList<files::OfferedFileRef>)> onDrop,
                           QWidget *child, QWidget *parent)
    : QWidget(parent), _enabled(std::move(enabled)), _onDrop(std::move(onDrop)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    // The zone is the avatar's own circle, so the round tint covers it exactly.
    if (child->sizeHint().isValid()) setFixedSize(child->sizeHint());
    std::function<void(QList<files::OfferedFileRef>)> hand = _onDrop;
    _zone = new files::FileDropZone(
        this, _enabled,
        [hand](QList<files::OfferedFileRef> dropped) -> QCoro::Task<void> {
            // The handler starts the work and returns, so the inner zone gets a task that is
            // already finished. The section shows the upload's progress and errors through its
            // busy flag and toast.
            hand(std::move(dropped));
            return handedOver();
        },
        std::nullopt, files::DropZoneShape::circle);
}

QCoro::Task<void> FileDropZone::handedOver() { co_return; }

// Returns false just when the zone is disabled, which for the sections means busy. URLs that
// aren't local files are skipped, so a list of web links alone still calls the handler with an
// empty list and returns true.
bool FileDropZone::offer(const QList<QUrl> &urls) {
    if (!_enabled()) {
        return false;
    }
    QList<files::OfferedFileRef> dropped;
    for (const QUrl &url : urls) {
        if (url.isLocalFile()) dropped.append(files::ReaderFile::ofPath(url.toLocalFile()));
    }
    _onDrop(dropped);
    return true;
}

// ---- Section base ---------------------------------------------------------------------

ProfileSectionBase::ProfileSectionBase(ProviderContainer &container, std::optional<QString> orgId, QWidget *parent)
    : QWidget(parent), _container(container), _orgId(std::move(orgId)) {
    // Done in the base constructor because the derived constructors already look up their texts
    // with AppLocalizations::of(this).
    installLocaleScope(this, container);
}

// With the organisation id "a1", "org-name" becomes "org-name-a1"; without an id the base stays as
// it is. The suffix keeps object names apart when several organisation sections are on screen.
QString ProfileSectionBase::key(const QString &base) const { return _orgId ? base + QLatin1Char('-') + *_orgId : base; }

// Starts the action without waiting for it and without testing `_busy`. Callers keep a second
// action out, by disabled buttons, the drop zone's predicate or the check in save().
void ProfileSectionBase::run(std::function<QCoro::Task<void>()> action) {
    running(QPointer<ProfileSectionBase>(this), std::move(action));
}

// Static and given a QPointer, because the section can be deleted while the action is awaited and
// `this` would then dangle. `action` is taken by value so that the lambda and its captures live in
// the coroutine frame until the task has ended.
QCoro::Task<void> ProfileSectionBase::running(QPointer<ProfileSectionBase> self,
                                              std::function<QCoro::Task<void>()> action) {
    // No null test is needed yet: nothing has been awaited, so the section that called run() still
    // exists.
    self->_busy = true;
    self->refresh();
    try {
        auto task = action();
        co_await std::move(task);
    } catch (...) {
        // With the section gone there is no widget to show the toast on, and the error is dropped.
        if (self) {
            showErrorToast(self, std::current_exception());
        }
    }
    // Reached after success and after failure, so an error can't leave the buttons disabled. The
    // flag is cleared first because refresh() reads it.
    if (self) {
        self->_busy = false;
        self->refresh();
    }
}

void ProfileSectionBase::changeAvatar(std::optional<QList<files::OfferedFileRef>> dropped) {
    ProviderContainer *c = &_container;
    QPointer<QWidget> context(this);
    const std::optional<QString> orgId = _orgId;
    // The lambda captures copies and a guarded pointer but not `this`, so the picture change can
    // go on after the section is deleted.
    run([c, context, dropped, orgId] { return changeAvatarTask(c, context, dropped, orgId); });
}

// ---- Global ---------------------------------------------------------------------------

GlobalProfileSection::GlobalProfileSection(ProviderContainer &container, ProfileState state, QWidget *parent)
    : ProfileSectionBase(container, std::nullopt, parent), _state(std::move(state)) {
    const AppLocalizations t = AppLocalizations::of(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(12);
    QLabel *hint = bodyText(t.profileGlobalHint(), this, false, true);
    hint->setWordWrap(true);
    column->addWidget(hint);

    auto *pictureRow = new QWidget(this);
    auto *row = new QHBoxLayout(pictureRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    _avatar =
        new RemoteAvatar(_state.profile.displayName,
                         AvatarRef{QStringLiteral("profile"), _state.profile.id, QString(), _state.profile.avatarKey},
                         _state.profile.id, 32, false, avatarServicesOf(container), nullptr);
    _avatar->setObjectName(QStringLiteral("profile-avatar"));
    _drop = new FileDropZone([this] { return !_busy; }, [this](QList<files::OfferedFileRef> files) { changeAvatar(files); }, _avatar,
                             pictureRow);
    _drop->setObjectName(QStringLiteral("profile-avatar-drop"));
    row->addWidget(_drop);
    _change = outlinedButton(t.profileAvatarChange(), QStringLiteral("profile-avatar-change"), pictureRow);
    _remove = textButton(t.profileAvatarRemove(), pictureRow, QStringLiteral("profile-avatar-remove"));
    row->addWidget(_change);
    row->addWidget(_remove);
    row->addStretch();
    column->addWidget(new SettingsAnchor(QStringLiteral("picture"), pictureRow, this));

    const NameBox named = nameBox(t.profileNameLabel(), QStringLiteral("profile-name"), t.profileNameSave(),
                                  QStringLiteral("profile-name-save"), _state.profile.displayName, this);
    _name = named.field;
    _save = named.save;
    // From here on the local `nameBox` hides the helper function of the same name, so the call
    // above has to come first.
    QWidget *nameBox = named.box;
    column->addWidget(new SettingsAnchor(QStringLiteral("name"), nameBox, this));

    ProviderContainer *c = &_container;
    connect(_change, &QPushButton::clicked, this, [this] { changeAvatar(std::nullopt); });
    connect(_remove, &QPushButton::clicked, this, [this, c] {
        std::shared_ptr<ProfileController> profile = c->read(profileControllerProvider);
        run([profile] { return profile->removeAvatar(); });
    });
    // textEdited is sent for the user's typing and not for setText(), so a name put in by
    // setState() doesn't pass through here.
    connect(_name->edit(), &QLineEdit::textEdited, this, [this] {
        _name->setErrorText({});
        refresh();
    });
    connect(_save, &QPushButton::clicked, this, &GlobalProfileSection::save);
    // A name typed and not saved is saved as Save would at an exit; one Save would refuse is
    // reported not kept.
    QPointer<GlobalProfileSection> self(this);
    // The callback takes the controller now, by shared pointer, so keepName() doesn't need the
    // container at an exit. The QPointer tells it whether the section still exists.
    keepWhileAlive(this, container.read(unsavedEditsProvider), QStringLiteral("display name"),
                   [self, profile = container.read(profileControllerProvider)](UnsavedExit exit) {
                       return keepName(self, profile, exit);
                   });
    markTypedFieldKept(_name);
    // And on the device first: a save the exit cuts off or the service refuses leaves the name
    // back in its field next time, while the saved one has not moved on. At the session's end
    // that copy is all: no session is left to save with.
    keepTypedFields(this, container, QStringLiteral("profile"));
    // Last, so that Save is judged by the text in the field after keepTypedFields() has dealt with
    // it.
    refresh();
}

// A normal return counts as nothing left to keep, an exception as a name that wasn't kept. The
// refusal test comes before the sessionEnded test, so a name Save would refuse is reported at that
// exit too.
QCoro::Task<void> GlobalProfileSection::keepName(QPointer<GlobalProfileSection> self,
                                                 std::shared_ptr<ProfileController> profile, UnsavedExit exit) {
    if (!self || !profile || self->_busy) co_return;
    const QString text = self->_name->edit()->text();
    // Compared trimmed, as in refresh(): with "Ann" saved, "  Ann " isn't a change and sends
    // nothing.
    if (text.trimmed() == self->_state.profile.displayName) co_return;
    if (validateDisplayName(AppLocalizations::of(self), text)) throw std::runtime_error("the typed name is refused");
    if (exit == UnsavedExit::sessionEnded) co_return;
    // `profile` is a parameter of the coroutine and keeps the controller alive here; `self` isn't
    // touched after the await, as the section may be gone by then.
    auto saving = profile->saveName(text);
    co_await std::move(saving);
}

void GlobalProfileSection::setState(ProfileState state) {
    // Worked out before `_state` is replaced, because afterwards there is no old name to compare
    // with.
    const bool renamed = state.profile.displayName != _state.profile.displayName;
    _state = std::move(state);
    // A name the user typed (or that came back kept) stays: the field says when the saved one moved on.
    if (renamed && !_name->edit()->isModified()) {
        // Typing sets the modified flag and setText() clears it. With "Ann" saved and "Ann L"
        // typed, a new saved name leaves "Ann L" in place, while an untouched "Ann" is replaced.
        _name->edit()->setText(_state.profile.displayName);
    }
    _avatar->setRef(AvatarRef{QStringLiteral("profile"), _state.profile.id, QString(), _state.profile.avatarKey});
    refresh();
}

void GlobalProfileSection::save() {
    if (_busy) {
        return;
    }
    const QString text = _name->edit()->text();
    // A refused name shows its reason on the field and makes no request; the text stays for the
    // user to correct.
    if (const auto problem = validateDisplayName(AppLocalizations::of(this), text)) {
        _name->setErrorText(*problem);
        return;
    }
    std::shared_ptr<ProfileController> profile = _container.read(profileControllerProvider);
    run([profile, text] { return profile->saveName(text); });
}

// A blank field differs from a saved "Ann" and so leaves Save enabled; save() then refuses it with
// an error on the field, which a disabled button couldn't give.
void GlobalProfileSection::refresh() {
    _change->setEnabled(!_busy);
    _remove->setEnabled(!_busy);
    _remove->setVisible(_state.profile.avatarKey.has_value());
    _save->setEnabled(!_busy && _name->edit()->text().trimmed() != _state.profile.displayName);
}

// ---- One organisation -----------------------------------------------------------------

OrgProfileSection::OrgProfileSection(ProviderContainer &container, OrgOverride override_,
                                     std::optional<QString> orgName, MyProfile profile, bool first, QWidget *parent)
    : ProfileSectionBase(container, override_.orgId, parent),
      _o(std::move(override_)),
      _profile(std::move(profile)),
      _useDefaultName(!_o.displayName) {
    setObjectName(_o.orgId);
    const AppLocalizations t = AppLocalizations::of(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(titleText(orgName ? t.profileOrgTitle(*orgName) : t.profileOrgTitleUnnamed(), this, 16));
    QLabel *hint = bodyText(orgName ? t.profileOrgHint(*orgName) : t.profileOrgHintUnnamed(), this, false, true);
    hint->setWordWrap(true);
    column->addWidget(hint);

    auto *pictureRow = new QWidget(this);
    auto *row = new QHBoxLayout(pictureRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    // An organisation without a name or picture of its own falls back to the global one. With no
    // own key and the global key "k1", the avatar gets "k1"; setData() makes the same choice for
    // later data.
    _avatar = new RemoteAvatar(
        _o.displayName.value_or(_profile.displayName),
        AvatarRef{QStringLiteral("orgMember"), _o.orgId, _profile.id, _o.avatarKey ? _o.avatarKey : _profile.avatarKey},
        _profile.id, 32, false, avatarServicesOf(container), nullptr);
    _avatar->setObjectName(key(QStringLiteral("org-avatar")));
    auto *drop = new FileDropZone([this] { return !_busy; }, [this](QList<files::OfferedFileRef> files) { changeAvatar(files); },
                                  _avatar, pictureRow);
    drop->setObjectName(key(QStringLiteral("org-avatar-drop")));
    row->addWidget(drop);
    // The text stays empty until refresh() picks it by whether an own picture is set.
    _change = outlinedButton(QString(), key(QStringLiteral("org-avatar-change")), pictureRow);
    _default = textButton(t.profileOrgAvatarDefault(), pictureRow, key(QStringLiteral("org-avatar-default")));
    row->addWidget(_change);
    row->addWidget(_default);
    row->addStretch();
    // Just the first organisation's rows are wrapped in anchors. The anchor ids carry no
    // organisation id, so a second set would make "org-picture" and "org-name" ambiguous.
    column->addWidget(first
                          ? static_cast<QWidget *>(new SettingsAnchor(QStringLiteral("org-picture"), pictureRow, this))
                          : pictureRow);

    auto *nameBox = new QWidget(this);
    auto *nameColumn = new QVBoxLayout(nameBox);
    nameColumn->setContentsMargins(0, 0, 0, 0);
    auto *switchRow = new QHBoxLayout;
    auto *switchTexts = new QVBoxLayout;
    switchTexts->addWidget(bodyText(t.profileOrgNameDefault(), nameBox));
    _switchHint = bodyText(shownLine(_profile.displayName, kLongestShownColumns), nameBox, false, true);
    switchTexts->addWidget(_switchHint);
    switchRow->addLayout(switchTexts, 1);
    _switch = new QCheckBox(nameBox);
    _switch->setObjectName(key(QStringLiteral("org-name-default")));
    _switch->setAccessibleName(t.profileOrgNameDefault());
    switchRow->addWidget(_switch);
    nameColumn->addLayout(switchRow);
    _name = new OutlinedTextField(t.profileOrgNameLabel(), nameBox);
    _name->setObjectName(key(QStringLiteral("org-name")));
    _name->edit()->setMaxLength(100);
    _name->edit()->setText(_o.displayName.value_or(QString()));
    nameColumn->addWidget(_name);
    _save = filledButton(t.profileNameSave(), nameBox, key(QStringLiteral("org-name-save")));
    nameColumn->addWidget(_save, 0, Qt::AlignRight);
    column->addWidget(first ? static_cast<QWidget *>(new SettingsAnchor(QStringLiteral("org-name"), nameBox, this))
                            : nameBox);

    ProviderContainer *c = &_container;
    const QString orgId = _o.orgId;
    connect(_change, &QPushButton::clicked, this, [this] { changeAvatar(std::nullopt); });
    connect(_default, &QPushButton::clicked, this, [this, c, orgId] {
        std::shared_ptr<ProfileController> profile = c->read(profileControllerProvider);
        run([profile, orgId] { return profile->removeAvatar(orgId); });
    });
    // QCheckBox sends clicked for the user's action and not for setChecked(), so the setChecked()
    // in refresh() doesn't come back here.
    connect(_switch, &QCheckBox::clicked, this, [this](bool on) {
        _useDefaultName = on;
        // Just an empty field is filled, so a name typed earlier survives turning the switch on
        // and off again.
        if (!on && _name->edit()->text().isEmpty()) {
            _name->edit()->setText(_profile.displayName);
        }
        refresh();
    });
    connect(_name->edit(), &QLineEdit::textEdited, this, [this] {
        _name->setErrorText({});
        refresh();
    });
    connect(_save, &QPushButton::clicked, this, &OrgProfileSection::save);
    refresh();
    keepTypedFields(this, container, QStringLiteral("org-profile.") + _o.orgId);
}

void OrgProfileSection::setData(OrgOverride override_, MyProfile profile) {
    // Compares optionals, so going from no own name to "Annie" counts as renamed. If the own name
    // is unchanged, for example after a new picture, the typed text and the switch position stay
    // as the user left them.
    const bool renamed = override_.displayName != _o.displayName;
    _o = std::move(override_);
    _profile = std::move(profile);
    if (renamed) {
        _name->edit()->setText(_o.displayName.value_or(QString()));
        _useDefaultName = !_o.displayName;
    }
    // Set on each call, since the global name can change while this organisation's own data stays
    // the same.
    _switchHint->setText(shownLine(_profile.displayName, kLongestShownColumns));
    _avatar->setRef(AvatarRef{QStringLiteral("orgMember"), _o.orgId, _profile.id,
                              _o.avatarKey ? _o.avatarKey : _profile.avatarKey});
    refresh();
}

void OrgProfileSection::save() {
    if (_busy) {
        return;
    }
    // No value means the global name is to be used again. In that case the text in the hidden
    // field is neither checked nor sent.
    std::optional<QString> name;
    if (!_useDefaultName) {
        const QString text = _name->edit()->text();
        if (const auto problem = validateDisplayName(AppLocalizations::of(this), text)) {
            _name->setErrorText(*problem);
            return;
        }
        name = text;
    }
    std::shared_ptr<ProfileController> profile = _container.read(profileControllerProvider);
    const QString orgId = _o.orgId;
    run([profile, orgId, name] { return profile->saveOrgName(orgId, name); });
}

void OrgProfileSection::refresh() {
    const AppLocalizations t = AppLocalizations::of(this);
    _change->setText(_o.avatarKey ? t.profileAvatarChange() : t.profileOrgAvatarSet());
    _change->setEnabled(!_busy);
    _default->setVisible(_o.avatarKey.has_value());
    _default->setEnabled(!_busy);
    _switch->setChecked(_useDefaultName);
    _switch->setEnabled(!_busy);
    _name->setVisible(!_useDefaultName);
    // With the switch on, there is something to save just if an own name is stored. With it off
    // the trimmed text counts: "Ann" against no own name differs, blanks against no own name
    // don't, since a missing name compares as empty.
    const bool differs = _useDefaultName ? _o.displayName.has_value()
                                         : _name->edit()->text().trimmed() != _o.displayName.value_or(QString());
    _save->setEnabled(!_busy && differs);
}

// ---- The section and page -------------------------------------------------------------

ProfileSettingsSection::ProfileSettingsSection(ProviderContainer &container, QWidget *parent, bool titled)
    : QWidget(parent), _titled(titled), _container(container) {
    installLocaleScope(this, container);
    // Made before the listener below, whose callback leads to rebuild() and adds to this column.
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _profile = _container.listen<std::shared_ptr<ProfileController>>(
        profileControllerProvider,
        [this](const std::shared_ptr<ProfileController> &c) {
            // The provider can hand over a new controller, for instance after the error view's
            // invalidate(). Dropping the old connection leaves one controller to drive rebuild();
            // on the first call the connection is empty and disconnect() does nothing.
            disconnect(_changed);
            _changed = connect(c.get(), &ControllerBase::changed, this, &ProfileSettingsSection::rebuild);
            rebuild();
        },
        true);
    _orgs = _container.listen<std::shared_ptr<MyOrgsController>>(myOrgsProvider,
                                                                 [](const std::shared_ptr<MyOrgsController> &) {});
}

// The order of the tests matters: a reload that still carries values for the same organisations
// updates the sections before the loading test can return.
void ProfileSettingsSection::rebuild() {
    const AsyncValue<ProfileState> state = _container.read(profileControllerProvider)->state();
    const QList<OrgMembership> orgs = _container.read(myOrgsProvider)->state().value.value_or(QList<OrgMembership>{});
    QStringList orgIds;
    if (state.value) {
        for (const OrgOverride &o : state.value->overrides) {
            orgIds << o.orgId;
        }
    }
    // The same sections take new data; a new set of organisations builds them again.
    if (state.value && _global && orgIds == _shownOrgIds) {
        // The id lists match in order as well as content, which makes index `i` mean the same
        // organisation in `_orgSections` and in `overrides`. [A, B] turning into [B, A] therefore
        // builds new sections.
        _global->setState(*state.value);
        for (qsizetype i = 0; i < _orgSections.size(); ++i) {
            if (_orgSections[i]) {
                _orgSections[i]->setData(state.value->overrides[i], state.value->profile);
            }
        }
        return;
    }
    if (state.isLoading() && _global) {
        return;  // a reload keeps the previous data on screen
    }
    // The old content isn't deleted on the spot, because rebuild() may be running inside a signal
    // from one of its widgets.
    if (_content) {
        discardLater(_content);
    }
    // Cleared before the early return below: with the error view or the ring on screen, `_global`
    // must be null so that the next data builds sections instead of updating old ones.
    _global = nullptr;
    _orgSections.clear();
    _shownOrgIds = orgIds;
    _content = new QWidget(this);
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    _column->addWidget(_content);
    if (!state.value) {
        // Tested just when there is no value, so an error that comes with older data still shows
        // the sections.
        if (state.hasError()) {
            ProviderContainer *c = &_container;
            column->addWidget(new ErrorView(
                state.error, [c] { c->invalidate(profileControllerProvider); }, _content));
        } else {
            auto *ring = new ProgressRing(24, 3, _content);
            column->addWidget(ring, 0, Qt::AlignCenter);
            column->setContentsMargins(24, 24, 24, 24);
        }
        return;
    }
    const AppLocalizations t = AppLocalizations::of(this);
    if (_titled) {
        QLabel *title = titleText(t.profileTitle(), _content, 18);
        title->setContentsMargins(16, 16, 16, 0);
        column->addWidget(title);
    }
    _global = new GlobalProfileSection(_container, *state.value, _content);
    column->addWidget(_global);
    for (qsizetype i = 0; i < state.value->overrides.size(); ++i) {
        const OrgOverride &o = state.value->overrides[i];
        std::optional<QString> name;
        for (const OrgMembership &m : orgs) {
            if (m.orgId == o.orgId) {
                name = m.name;
            }
        }
        column->addWidget(settingsDivider(_content));
        // The anchors go to whichever organisation the state lists first; `overrides` isn't sorted
        // here.
        auto *section = new OrgProfileSection(_container, o, name, state.value->profile, i == 0, _content);
        _orgSections << section;
        column->addWidget(section);
    }
}

ProfileSettingsPage::ProfileSettingsPage(AccountEnvPtr env, QWidget *parent)
    : SettingsPageScaffold(
          env, QStringLiteral("settings-profile"), [](const AppLocalizations &t) { return t.profileTitle(); }, parent) {
    list()->addRow(new ProfileSettingsSection(container(), list(), false));
}

}  // namespace vantery
