// A theme switch and a language switch with a 5,000-message conversation on screen beside a
// page of ordinary widgets: the time from the switch to the next painted frame of the window.
#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "tests/support/bench_percentiles.h"
#include "vantery/core/l10n/app_language.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/features/messages/presentation/timeline/timeline_sample.h"
#include "vantery/features/messages/presentation/timeline/timeline_view.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::timeline {
namespace {

// Four messages in a row share a sender and stand 97 seconds apart: i 0 to 3 go to the first
// sender, 4 to 7 to the second, and 16 comes back to the first. At 5,000 messages the span is
// about 5.6 days, so there are day changes as well as sender changes.
QList<Message> switchConversation(int count) {
    QList<Message> list;
    const QDateTime start = test::at(2026, 1, 5, 8, 0);
    const QString senders[] = {test::kAnn, test::kBo, test::kCy, test::kDee};
    for (int i = 0; i < count; ++i) {
        list << test::msg(QStringLiteral("s%1").arg(i, 5, 10, QLatin1Char('0')), senders[(i / 4) % 4],
                          start.addSecs(qint64(i) * 97),
                          QStringLiteral("Message %1: the build on the main host is green again").arg(i));
    }
    return list;
}

ResolvedLocale localeOf(AppLanguage language) { return {language, appLanguage::locale(language)}; }

void BM_SwitchWithFiveThousandMessages(benchmark::State &state) {
    QWidget window;
    // The scope is kept because the language branch of the loop switches the locale on it in
    // place.
    L10nScope *scope = L10nScope::installForApplication(&window, localeOf(AppLanguage::english));
    AppTheme::applyToApplication(AppTheme::light());
    AppTheme::applyTo(&window, AppTheme::light());
    auto *row = new QHBoxLayout(&window);
    auto *page = new QWidget(&window);
    auto *column = new QVBoxLayout(page);
    const AppLocalizations en = AppLocalizations::of(&window);
    // A settings page's worth of texts and roles.
    for (int i = 0; i < 100; ++i) {
        auto *label = new QLabel(en.settingsThemeTitle(), page);
        setColorRole(label, RolePart::text, ColorRole::onSurfaceVariant);
        column->addWidget(label);
        auto *cap = new QLabel(QStringLiteral("Ctrl"), page);
        setKitLook(cap, "keycap");
        column->addWidget(cap);
        column->addWidget(new QPushButton(en.commonCancel(), page));
    }
    row->addWidget(page);
    auto *view = new TimelineView(&window);
    view->setTheme(AppTheme::light());
    view->setFormats(test::english());
    view->setContext(test::context());
    messages::ConversationViewState s;
    s.timeline = MessageTimeline::of(switchConversation(5000), false, std::nullopt);
    view->setState(s);
    row->addWidget(view, 1);
    window.resize(1400, 900);
    window.show();
    // One full layout and paint happens before the loop, so the cost of first showing the window
    // stays out of the samples.
    QApplication::processEvents();
    window.repaint();
    // Both flags match the light, English setup above, so the first pass already makes a real
    // change, and each later pass flips back.
    bool dark = false;
    bool spanish = false;
    QElapsedTimer timer;
    std::vector<double> micros;
    for (auto _ : state) {
        // Argument 0 measures the theme switch, 1 the language switch.
        if (state.range(0) == 0) {
            dark = !dark;
            const ThemePtr theme = dark ? AppTheme::dark() : AppTheme::light();
            // The clock starts after the theme is fetched, so getting it is not counted.
            timer.start();
            AppTheme::applyToApplication(theme);
            AppTheme::applyTo(&window, theme);
            view->setTheme(theme);
        } else {
            spanish = !spanish;
            timer.start();
            scope->setResolvedLocale(localeOf(spanish ? AppLanguage::spanish : AppLanguage::english));
        }
        // Pending events such as layout requests run first, then repaint() paints at once instead
        // of queueing, so both fall inside the measured time.
        QApplication::processEvents();
        window.repaint();
        const qint64 nanos = timer.nsecsElapsed();
        // Manual time is given in seconds, percentiles in microseconds: 12,500,000 ns becomes
        // 0.0125 and 12,500.
        state.SetIterationTime(double(nanos) / 1e9);
        micros.push_back(double(nanos) / 1e3);
    }
    vantery::test::reportPercentiles(state, micros);
}
BENCHMARK(BM_SwitchWithFiveThousandMessages)->Arg(0)->Arg(1)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantery::timeline

int main(int argc, char **argv) {
    // The platform plugin is picked when QApplication is constructed, so this has to come first.
    // With DISPLAY unset or empty, it replaces a QT_QPA_PLATFORM value already set.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
