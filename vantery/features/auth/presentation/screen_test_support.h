#pragma once

// The account screens over the stateful stand-in backend: an env that records where the
// screens go, field and banner readers, and a renderer for the gallery.

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/features/auth/application/auth_test_support.h"
#include "vantery/core/widgets/form_kit.h"

namespace vantery::test {

struct ScreensFixture : AccountsFixture {
    QStringList went;
    QStringList switched;

    AccountEnvPtr env() {
        auto e = std::make_shared<AccountEnv>();
        e->container = container.get();
        e->go = [this](QString location) { went << location; };
        e->switchOrg = [this](QString orgId, QString location) -> QCoro::Task<void> {
            switched << orgId + QLatin1Char(' ') + location;
            return noop();
        };
        e->refreshOrgs = [] { return noop(); };
        return e;
    }
    static QCoro::Task<void> noop() { co_return; }

    static OutlinedTextField *field(QWidget *root, const QString &key) {
        return root->findChild<OutlinedTextField *>(key);
    }
    static QLineEdit *input(QWidget *root, const QString &key) { return field(root, key)->edit(); }
    static QString fieldError(QWidget *root, const QString &key) {
        auto *below = field(root, key)->findChild<QLabel *>(QStringLiteral("text-field-below"));
        return below->isHidden() ? QString() : below->text();
    }
    static QPushButton *button(QWidget *root, const QString &key) { return root->findChild<QPushButton *>(key); }
    // The text of the first visible error banner.
    static QString errorBanner(QWidget *root) {
        for (QLabel *l : root->findChildren<QLabel *>(QStringLiteral("error-banner-text"))) {
            if (l->isVisibleTo(root)) return l->text();
        }
        return {};
    }
    // The open dialog keyed `key`, or null.
    static QWidget *dialog(const QString &key) {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == key && w->isVisible()) return w;
        }
        return nullptr;
    }

    // Renders `screen` in the theme to gallery/<name>_<light|dark>.png beside the test, then deletes it.
    static void render(QWidget *screen, const QString &name, bool dark, QSize size = {900, 760}) {
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        QDir().mkpath(dir);
        AppTheme::applyTo(screen, dark ? AppTheme::dark() : AppTheme::light());
        screen->resize(size);
        screen->show();
        drainEvents();
        const QString file =
            dir + QStringLiteral("/%1_%2.png").arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light"));
        screen->grab().save(file);
        delete screen;
        drainEvents();
    }
};

}  // namespace vantery::test
