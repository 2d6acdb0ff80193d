/*
 * Builds two simple screens: a card for a user without an organisation, and a placeholder for a
 * home section. The card reports its button presses through callbacks and does no account work
 * itself. The placeholder picks its title, glyph and text from the branch number, and shows its
 * leading control depending on the window's width.
 */
#include "vantery/features/home/presentation/no_org_screen.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/l10n/app_formats.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/line_dot_icon.h"
#include "vantery/features/home/domain/breakpoints.h"
#include "vantery/features/home/domain/shell_rules.h"
#include "vantery/features/home/presentation/shell_app_bar.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/theme/theme_roles.h"

namespace vantery {

// The texts come from the `l10n` passed in, not from a lookup through the parents, so the screen
// can be built without a parent. The callbacks are moved into `_actions`, where the buttons find
// them later.
NoOrgScreen::NoOrgScreen(const AppLocalizations &l10n, const QString &email, Actions actions, QWidget *parent)
    : QWidget(parent), _actions(std::move(actions)) {
    setObjectName(QStringLiteral("no-org-screen"));
    auto *outer = new QVBoxLayout(this);
    // This stretch and its twin at the end share the spare height, which keeps the card in the
    // vertical middle.
    outer->addStretch();
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("no-org-card"));
    card->setMaximumWidth(420);
    // The card takes the width it is given (up to 420), so its wrapped texts get their full
    // height; an aligned card would shrink to the labels' narrow size hints and clip them.
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    card->setFrameShape(QFrame::StyledPanel);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(32, 32, 32, 24);
    column->setSpacing(8);
    auto *title = new QLabel(l10n.orgsNoOrgTitle(), card);
    title->setObjectName(QStringLiteral("no-org-title"));
    QFont f = title->font();
    f.setPixelSize(22);
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto *body = new QLabel(l10n.orgsNoOrgBody(email), card);
    body->setObjectName(QStringLiteral("no-org-body"));
    // The text carries the email address, whose length is not known in advance, so it must be able
    // to run over several lines.
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignCenter);
    column->addWidget(body);
    column->addSpacing(20);
    auto *again = new QPushButton(l10n.orgsNoOrgCheckAgain(), card);
    again->setObjectName(QStringLiteral("no-org-check-again"));
    again->setProperty("variant", QStringLiteral("tonal"));
    column->addWidget(again);
    auto *signOut = new QPushButton(l10n.homeAccountMenuSignOut(), card);
    signOut->setObjectName(QStringLiteral("no-org-sign-out"));
    signOut->setFlat(true);
    column->addWidget(signOut);
    auto *remove = new QPushButton(l10n.settingsAccountDeleteSubmit(), card);
    remove->setObjectName(QStringLiteral("no-org-delete-account"));
    remove->setFlat(true);
    // The kit's danger look outranks the colour the root sheet gives flat buttons.
    setKitLook(remove, "danger");
    column->addWidget(remove);
    // The card has the only stretch factor, so it grows first, up to its maximum; the spacers
    // share what is left. With 600 to fill, the card takes 420 and each side 90; with 300, the
    // card takes it all.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(16, 0, 16, 0);
    row->addStretch(0);
    row->addWidget(card, 1);
    row->addStretch(0);
    outer->addLayout(row);
    outer->addStretch();
    // The three handlers read `_actions` at the moment of the press, so a callback replaced
    // through setSignOut after construction is the one that runs. An empty callback makes the
    // press do nothing.
    connect(again, &QPushButton::clicked, this, [this] {
        if (_actions.checkAgain) _actions.checkAgain();
    });
    connect(signOut, &QPushButton::clicked, this, [this] {
        if (_actions.signOut) _actions.signOut();
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        if (_actions.deleteAccount) _actions.deleteAccount();
    });
}

namespace {
// The section's glyph and name; settings has no section of its own.
std::pair<LineDotGlyph, QString> lookOf(int branch, const AppLocalizations &l10n) {
    // Title and glyph come from the section table, so the placeholder matches the other users of
    // that table. A branch the table lacks falls through to the settings look.
    for (const HomeSection &section : homeSections(true)) {
        if (section.branch == branch) return {section.glyph, section.label(l10n)};
    }
    return {LineDotGlyph::settings, l10n.settingsTitle()};
}
// No value means that no label is created at all, so such a branch shows only its glyph in the
// middle.
std::optional<QString> emptyTextOf(int branch, const AppLocalizations &l10n) {
    switch (branch) {
        case kPagesBranch:
            return l10n.pagesTreeEmpty();
        case kWorkBranch:
            return l10n.workListEmpty();
        case kDmsBranch:
            return l10n.conversationsNoDms();
        default:
            return std::nullopt;
    }
}
}  // namespace

BranchEmptyScreen::BranchEmptyScreen(int branch, const std::function<QWidget *(QWidget *)> &leading, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("branch-empty-%1").arg(branch));
    const AppLocalizations l10n = AppFormats::of(parent ? parent : this).l10n();
    const auto [glyph, title] = lookOf(branch, l10n);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *bar = new ShellAppBar(title, this);
    _bar = bar;
    // The callback gets the bar as parent for the control it makes. With an empty callback the bar
    // is left without a leading control.
    if (leading) bar->setLeading(leading(bar), accountPillLeadingWidthOf(0));
    column->addWidget(bar);
    // Together with the stretch at the end, this centres the glyph and text in the space below the
    // bar, not in the whole screen.
    column->addStretch();
    auto *icon = new LineDotIcon(glyph, this);
    icon->setIconSize(48);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    if (const auto text = emptyTextOf(branch, l10n)) {
        auto *label = new QLabel(*text, this);
        label->setObjectName(QStringLiteral("branch-empty-text"));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        column->addWidget(label);
    }
    column->addStretch();
}

// The window's width is what counts, since this widget may be narrower than its window. Qt sends a
// resize event before a widget is first shown, so the bar is right from the start.
void BranchEmptyScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The account pill leads the bar only where the shell has no rail.
    _bar->setLeadingVisible(!Breakpoints::hasRail(window()->width()));
}

}  // namespace vantery
