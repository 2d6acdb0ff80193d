/*
 * Supplies what composer tests share: a host that answers from plain fields, a maker of
 * flat-colour PNG bytes, and a window with a composer on a fake clock. A test sets the host's
 * fields, acts on the composer, then reads the sent messages, toasts or widgets. Time moves only
 * when the test advances the clock.
 */
#pragma once

#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <QtWidgets/QVBoxLayout>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/messages/presentation/composer/composer.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::composer::test_support {

class RecordingHost final : public ComposerHost {
public:
    QList<ComposerSend> sent;
    bool previews = true;
    // Accepts every message, so a send through this host does not fail; tests inspect the list
    // afterwards.
    bool send(ComposerSend message) override {
        sent.append(message);
        return true;
    }
    QCoro::Task<void> edit(QString, QString, QStringList, std::optional<QStringList>) override { co_return; }
    bool previewsOn() const override { return previews; }
    QList<ComposerApp> apps;
    QList<ComposerApp> mentionableApps() const override { return apps; }
    QList<ComposerAgent> agents;
    QList<ComposerAgent> personalAgents() const override { return agents; }
    std::optional<ComposerWorkKeys> workKeys;  // none: the projects feature is off
    bool projectsOn() const override { return workKeys.has_value(); }
    QCoro::Task<ComposerWorkKeys> suggestWorkKeys(WorkKeyQuery, std::optional<QString>) override {
        // The query is ignored, and an unset value gives an empty answer instead of an access to a
        // missing optional.
        ComposerWorkKeys keys = workKeys.value_or(ComposerWorkKeys{});
        co_return keys;
    }
    // Finds a message for any id, always from u1, so a lookup here never comes back empty.
    std::optional<Message> lookupMessage(const QString &id) const override {
        Message m;
        m.id = id;
        m.senderId = QStringLiteral("u1");
        m.body = QStringLiteral("Can we move the **review** to Thursday?");
        return m;
    }
};

inline QByteArray imageBytes(QColor colour, QSize size = QSize(64, 48)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A window in a localisation scope and a theme, holding one composer.
struct ComposerWindow {
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    // Declared before the window so that it is destroyed after it, as the composer inside holds a
    // pointer to it.
    RecordingHost host;
    QStringList toasts;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // Owned by the window as its child widget, so it must not be deleted here.
    Composer *composer = nullptr;

    explicit ComposerWindow(bool dark = false, ComposerServices services = {}, std::optional<QString> rootId = {},
                            bool allowAgents = false) {
        L10nScope::install(window.get(), ResolvedLocale{});
        AppTheme::applyTo(window.get(), dark ? AppTheme::dark() : AppTheme::light());
        // Replaces whatever the caller passed for timers and both toasts; other services are kept.
        services.timers = time;
        // Captures this, so the object must stay where it was built.
        services.toast = [this](const QString &t) { toasts.append(t); };
        services.errorToast = [](std::exception_ptr) {};
        ComposerConfig config;
        config.conversationId = QStringLiteral("c1");
        config.rootId = rootId;
        config.members = {ComposerMember{QStringLiteral("u1"), QStringLiteral("Ann Lee"), true},
                          ComposerMember{QStringLiteral("u2"), QStringLiteral("Bo Diaz"), true}};
        config.currentUserId = QStringLiteral("me");
        config.showAlsoToChannel = rootId.has_value();
        config.channelName = QStringLiteral("design");
        config.allowAgentMentions = allowAgents;
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->addStretch();
        composer = new Composer(config, services, &host, window.get());
        column->addWidget(composer);
        window->resize(560, 360);
        window->show();
        test::drainEvents();
    }
};

}  // namespace vantery::composer::test_support
