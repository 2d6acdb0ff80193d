#pragma once

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/theme/theme_follower.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace vantery {

class AppLocalizations;
class OutlinedTextField;
class ProviderContainer;

// What the account screens need of the app around them: the providers, and navigation.
struct AccountEnv {
    ProviderContainer *container = nullptr;
    // Goes to a location of the app's router.
    std::function<void(QString)> go;
    // Makes `orgId` the current organisation and goes to `location`.
    std::function<QCoro::Task<void>(QString orgId, QString location)> switchOrg;
    // Reads the user's organisations again.
    std::function<QCoro::Task<void>()> refreshOrgs;
};
using AccountEnvPtr = std::shared_ptr<const AccountEnv>;

// A spinning ring: the indeterminate progress indicator.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(int size, double stroke, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int _size;
    double _stroke;
    int _angle = 0;
    QTimer *_timer;
};

// A button that, while busy, is disabled and shows an 18 by 18 ring instead of its label.
class BusyButton : public QPushButton {
    Q_OBJECT
public:
    BusyButton(const QString &label, const QString &variant, QWidget *parent = nullptr);
    void setBusy(bool busy);
    bool busy() const { return _busy; }
    QString label() const { return _label; }

private:
    QString _label;
    bool _busy = false;
    ProgressRing *_ring;
};

// The frame of every authentication form: the content centred, scrolled vertically and at
// most 420 wide.
class FormCard : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 420;
    explicit FormCard(QWidget *content, QWidget *parent = nullptr, int maxWidth = kMaxWidth);
};

// The product's speech-bubble mark in the theme's primary colour.
class ForumIcon : public QWidget {
    Q_OBJECT
public:
    explicit ForumIcon(int size, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The header of every authentication form: the mark, the product name and a subtitle.
class BrandHeader : public QWidget {
    Q_OBJECT
public:
    explicit BrandHeader(const std::optional<QString> &subtitle, QWidget *parent = nullptr);
    void setSubtitle(const QString &subtitle);

private:
    QLabel *_subtitle = nullptr;
};

// The autofill group around a form's fields. The desktop has no autofill service to tell,
// so the group only counts the mounted forms: the second-factor screen waits until the
// previous form is gone before it takes the focus.
class HandoffAutofillGroup : public QWidget {
    Q_OBJECT
public:
    explicit HandoffAutofillGroup(QWidget *child, QWidget *parent = nullptr);
    ~HandoffAutofillGroup() override;

    static int mountedCount();
    // Completes once no group is mounted (at once when none is).
    static QCoro::Task<void> settled();
    // Calls `done` once no group is mounted, or after `limit`, whichever comes first; never
    // after `context` is gone.
    static void whenSettled(QObject *context, std::chrono::milliseconds limit, std::function<void()> done);
};

// A place in a column for one banner at a time.
class BannerSlot : public QWidget {
    Q_OBJECT
public:
    explicit BannerSlot(QWidget *parent = nullptr);
    void showError(const QString &text);
    void showInfo(const QString &text);
    void clear();
    // The banner's text, empty without one.
    QString text() const;
    bool isError() const { return _error; }

private:
    void put(QWidget *banner, const QString &text, bool error);
    QVBoxLayout *_layout;
    QPointer<QWidget> _banner;
    QString _text;
    bool _error = false;
};

// The full-window scaffold of a screen outside the organisation shell.
class AuthScreen : public QWidget {
    Q_OBJECT
public:
    AuthScreen(AccountEnvPtr env, const QString &key, QWidget *parent = nullptr);

protected:
    // Puts `content` into a FormCard filling the screen.
    void setCardContent(QWidget *content);
    AppLocalizations l10n() const;
    QString errorText(const std::exception_ptr &error) const;
    ProviderContainer &container() const { return *_env->container; }
    void go(const QString &location) const;

    AccountEnvPtr _env;
};

// A text field's value: the text and the selection (start == end: a caret; -1: none).
struct FieldEdit {
    QString text;
    int start = -1;
    int end = -1;
    bool operator==(const FieldEdit &) const = default;
};
// A formatted value: the text and the caret.
struct FieldValue {
    QString text;
    int cursor = 0;
    bool operator==(const FieldValue &) const = default;
};
// Turns the value before a user's edit and the edited value into the value the field keeps.
using InputFormatter = std::function<FieldValue(const FieldEdit &before, const FieldEdit &after)>;
// Runs `format` on every edit the user makes in `edit`.
void installInputFormatter(QLineEdit *edit, InputFormatter format);
// Keeps what the user types in `edit` to at most `max` characters (code points, as the server
// counts them; an edit that would go over is undone). Unlike QLineEdit::setMaxLength, which
// counts UTF-16 units, a value the app sets is never shortened.
void limitCharacters(QLineEdit *edit, int max);

// Building blocks of the forms.
QPushButton *textButton(const QString &text, QWidget *parent, const QString &key = {});
QPushButton *filledButton(const QString &text, QWidget *parent, const QString &key = {});
OutlinedTextField *textField(const QString &label, const QString &key, QWidget *parent, bool obscured = false);
QLabel *bodyText(const QString &text, QWidget *parent, bool centred = false, bool small = false);
QLabel *titleText(const QString &text, QWidget *parent, int pixelSize = 18);
// Gives a screen that is built before it has a place in the window the texts of the app's
// locale, following its changes; nothing when the screen already has them.
void installLocaleScope(QWidget *screen, ProviderContainer &container);
// Takes `widget` out of its parent at once (so lookups no longer find it) and deletes it
// once control is back in the event loop.
void discardLater(QWidget *widget);
// A column laid out on `widget` without margins, `spacing` between its items.
QVBoxLayout *formColumn(QWidget *widget, int spacing = 0);
// A vertical gap of `px`.
void addGap(QVBoxLayout *column, int px);

}  // namespace vantery
