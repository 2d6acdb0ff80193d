#pragma once

#include <QCoroTask>
#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "vantery/core/providers/provider.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/form_kit.h"

class QLabel;
class QLayout;
class QVBoxLayout;
class QVariantAnimation;

namespace vantery {

// The number of queued writes on this device over the signed-in user's organisations
// (every copy on disk is opened); 0 when signed out. When some organisation's copy could
// not be counted it throws UnsentChangesUnknown with the sum of the others.
using UnsentChangesCount = std::function<QCoro::Task<int>()>;
struct UnsentChangesUnknown : std::runtime_error {
    explicit UnsentChangesUnknown(int counted)
        : std::runtime_error("unsent changes could not all be counted"), counted(counted) {}
    int counted;
};
extern const Provider<UnsentChangesCount> unsentChangesCounterProvider;

// Whether an organisation kept only in memory (no copy on this device) is open, or writes a full
// disk kept from being stored wait: they end with the app.
bool mayHoldUnsentInMemory(ProviderContainer &container);
// True at once when no such organisation holds queued writes; otherwise asks ("quit-unsent")
// and answers the choice.
QCoro::Task<bool> confirmQuit(QWidget *context, ProviderContainer &container);

// The scrolling body of a settings page: a column of rows at most 720 wide.
class SettingsListPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsListPage(QWidget *parent = nullptr);
    void addRow(QWidget *row);
    QVBoxLayout *column() const { return _column; }

private:
    QVBoxLayout *_column;
};

// The frame of a settings page: its title above the body, the whole scrolled.
class SettingsPageScaffold : public QWidget {
    Q_OBJECT
public:
    using TitleFn = std::function<QString(const AppLocalizations &)>;
    SettingsPageScaffold(AccountEnvPtr env, const QString &key, TitleFn title, QWidget *parent = nullptr);
    SettingsListPage *list() const { return _list; }
    // The back button ("settings-back") before the title; empty: none.
    void setBack(std::function<void()> back);

protected:
    AppLocalizations l10n() const;
    QString errorText(const std::exception_ptr &error) const;
    ProviderContainer &container() const { return *_env->container; }
    void go(const QString &location) const;
    AccountEnvPtr _env;

private:
    SettingsListPage *_list;
    QWidget *_back = nullptr;
    std::function<void()> _onBack;
};

// Wraps a row the page scrolls to and highlights when the page's "focus" names it: the
// row is brought near the top of the scrolled page, kept there for 1.5 s while the page
// still lays out (unless the user scrolls), and flashed in the primary colour.
class SettingsAnchor : public QWidget {
    Q_OBJECT
public:
    SettingsAnchor(const QString &id, QWidget *child, QWidget *parent = nullptr);
    QString id() const { return _id; }
    // The highlight's strength now, 0 when none is drawn.
    double highlightOpacity() const;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void followScope();
    void reveal();
    void scrollIntoView();
    QString _id;
    std::optional<QString> _revealedFor;
    QWidget *_overlay = nullptr;
    QVariantAnimation *_flash = nullptr;
    QMetaObject::Connection _scopeChanged;
    qint64 _followUntil = 0;
    int _lastOffset = -1;
};

// A settings row: optional leading mark, title, subtitle, trailing widget; tappable when
// it has an action.
class KitGlyphIcon;

class SettingsRow : public QFrame {
    Q_OBJECT
public:
    SettingsRow(const QString &key, const QString &title, QWidget *parent = nullptr);
    void setSubtitle(const QString &text);
    // Keeps one line of subtitle, empty, for a text still on its way.
    void reserveSubtitleLine();
    void setTrailing(QWidget *widget);
    // A badge after the title ("Admin"): beside it while both fit, else below it.
    void setTitleBadge(QWidget *widget);
    // A picture or icon before the texts, centred at its own height.
    void setLeading(QWidget *widget);
    // The kit glyph of an icon name before the texts ("person", "tune"...); a name the kit
    // does not draw leaves the row without one.
    void setIcon(const QString &name);
    void setChevron(bool on);
    void setDanger(bool on);
    // Marks the row as the one open (filled in the secondary container colour).
    void setSelected(bool on);
    bool isSelected() const { return _selected; }
    void setAction(std::function<void()> action);
    bool hasAction() const { return bool(_action); }
    // Runs the row's action, as a click or Enter does; nothing when it has none or is disabled.
    void activate();
    QString title() const;
    QString subtitle() const;
    QLabel *subtitleLabel() const { return _subtitle; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void restyle();
    QLabel *_title;
    QLabel *_subtitle;
    QLayout *_titleLine = nullptr;
    QLabel *_chevron;
    QWidget *_trailingHost;
    KitGlyphIcon *_icon = nullptr;
    std::function<void()> _action;
    bool _danger = false;
    bool _selected = false;
};


// What leaving the device's copy would lose: the outbox's rows (none when a copy could not be
// read) and the writes a full disk keeps in memory for the signed-in account.
// What would be lost, by the kind a person knows it by.
struct KeptKinds {
    int messages = 0;
    int edits = 0;    // of sent messages
    int drafts = 0;   // of a conversation's composer
    int replies = 0;  // drafts of thread replies and item comments
    int pages = 0;    // page edits
    int descriptions = 0;  // work item descriptions
    int other = 0;    // every other change
};
class AppLocalizations;
// "1 message, 2 edits, 1 draft": the kinds counted, none for nothing.
QString keptKindsText(const AppLocalizations &t, const KeptKinds &kinds);

struct UnsentLeft {
    std::optional<int> queued;
    int drafts = 0;  // of `queued`: composer drafts not yet saved to the account
    int unstored = 0;
    int messages = 0;    // of `queued`: messages to send
    int edits = 0;       // of `queued`: edits of sent messages to send
    int typedEdits = 0;  // edits typed and kept only on this device, not in `queued`
    int replies = 0;     // thread and comment drafts kept only on this device, not in `queued`
    int pageEdits = 0;   // page edits kept only on this device, not in `queued` (a refused save)
    int descriptionEdits = 0;  // item descriptions kept only on this device, not in `queued`
    KeptKinds unstoredKinds;  // of `unstored`
    // What was typed and is kept only on this device, as the ledger counts it.
    int deviceTyped() const { return typedEdits + replies + pageEdits + descriptionEdits; }
    bool any() const { return queued != 0 || unstored > 0 || deviceTyped() > 0; }
    KeptKinds kinds() const;
};
QCoro::Task<UnsentLeft> countUnsentLeft(ProviderContainer &container);
// The window that counts them (`key`, its buttons `confirmKey` and `key`-cancel): the count as
// its title, `queuedBody` or, when the full disk keeps some, `unstoredBody` in the disk's words
// with their "Copy text" (`key`-copy); `tail` ends the body.
ConfirmRequest unsentLeftRequest(const AppLocalizations &t, const UnsentLeft &left, const QString &key,
                                 const QString &confirmKey, const QString &queuedBody, const QString &unstoredBody,
                                 const QString &confirm, const QString &tail = {});
// A window's "Copy text" (`key`): the texts `texts` gives when pressed, by default those of
// every write a full disk keeps for the signed-in account.
void offerUnstoredText(ConfirmRequest &request, const AppLocalizations &t, const QString &key,
                       std::function<QStringList()> texts = {});

// True at once without unsent changes; otherwise asks ("sign-out-queued") and answers the
// choice; false when the page is gone.
QCoro::Task<bool> confirmSignOut(QWidget *context, ProviderContainer &container);
// confirmSignOut, then sign-out; failures in an error toast while `context` lives.
void signOutConfirmed(QWidget *context, ProviderContainer &container);

// "/settings/account": e-mail, password, two-factor, sign-out and account deletion.
class AccountSettingsPage : public SettingsPageScaffold {
    Q_OBJECT
public:
    explicit AccountSettingsPage(AccountEnvPtr env, QWidget *parent = nullptr);
};

}  // namespace vantery
