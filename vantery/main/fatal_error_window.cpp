/*
 * Shows an error as a small window with a heading, a selectable detail text and one button, and
 * runs a callback when it is closed. One constructor derives the texts from an exception, the
 * other takes them ready-made; both leave the layout to build(). The button only calls close(), so
 * it and the window frame end in the same closeEvent.
 */
#include "vantery/main/fatal_error_window.h"

#include <QtGui/QCloseEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/l10n/locale.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/l10n/app_localizations_lookup.h"

namespace vantery {

FatalErrorWindow::FatalErrorWindow(const std::exception_ptr &error, std::function<void()> onClosed, QWidget *parent)
    : QWidget(parent), _onClosed(std::move(onClosed)) {
    setObjectName(QStringLiteral("fatal-error-window"));
    setWindowTitle(QStringLiteral("Vantery"));
    // The preferences may be what failed: the English table needs none of them.
    const AppLocalizations l10n = lookupAppLocalizations(Locale(QStringLiteral("en")));
    // A preferences file that can be neither read nor moved aside: say which file, so the
    // user can move it; the connection has nothing to do with it.
    std::optional<QString> unreadableFile;
    // Rethrowing is the way to learn the type behind an exception_ptr. Any other type is swallowed
    // here and leaves `unreadableFile` empty, which selects the generic heading below.
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const PrefsFileUnreadableException &e) {
        unreadableFile = e.path;
    } catch (...) {
    }
    build(unreadableFile ? l10n.filesErrorOpen() : l10n.errorGeneric(),
          unreadableFile ? *unreadableFile : safeErrorText(error), l10n.commonDismiss());
}

FatalErrorWindow::FatalErrorWindow(const QString &heading, const QString &detail, const QString &dismiss,
                                   std::function<void()> onClosed, QWidget *parent)
    : QWidget(parent), _onClosed(std::move(onClosed)) {
    setObjectName(QStringLiteral("fatal-error-window"));
    setWindowTitle(QStringLiteral("Vantery"));
    build(heading, detail, dismiss);
}

void FatalErrorWindow::build(const QString &headingText, const QString &detailText, const QString &dismiss) {
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(headingText, this);
    heading->setObjectName(QStringLiteral("fatal-error-heading"));
    // Plain text keeps Qt from guessing: a path or error text with angle brackets would otherwise
    // be taken for markup.
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    auto *detail = new QLabel(detailText, this);
    detail->setObjectName(QStringLiteral("fatal-error-detail"));
    detail->setTextFormat(Qt::PlainText);
    detail->setWordWrap(true);
    detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(detail);
    auto *close = new QPushButton(dismiss, this);
    close->setObjectName(QStringLiteral("fatal-error-close"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(close, 0, Qt::AlignRight);
    close->setFocus();
    resize(480, 200);
}

void FatalErrorWindow::closeEvent(QCloseEvent *event) {
    QWidget::closeEvent(event);
    // The member is emptied before the call, so a second close, even one from inside the callback,
    // finds nothing to run.
    if (auto done = std::exchange(_onClosed, nullptr)) {
        done();
    }
}

}  // namespace vantery
