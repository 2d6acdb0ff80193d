#include "vantery/features/calls/presentation/screen_picker.h"

#include <QCoroSignal>
#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/features/calls/presentation/call_notices.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

ScreenPickerDialog::ScreenPickerDialog(QList<VideoScreenSource> sources, QWidget *parent)
    : QDialog(parent), _sources(std::move(sources)) {
    setObjectName(QStringLiteral("call-picker"));
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    setWindowTitle(t.callsViewPickerTitle());
    resize(720, 440);
    auto *col = new QVBoxLayout(this);
    auto *title = new QLabel(t.callsViewPickerTitle(), this);
    QFont f = title->font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    title->setFont(f);
    col->addWidget(title);
    _list = new QListWidget(this);
    _list->setIconSize(QSize(160, 90));
    col->addWidget(_list, 1);
    auto addHeading = [&](const QString &text) {
        auto *item = new QListWidgetItem(text, _list);
        item->setFlags(Qt::NoItemFlags);
        QFont hf = _list->font();
        hf.setBold(true);
        item->setFont(hf);
    };
    for (const auto type : {VideoSharedScreen::SourceType::Screen, VideoSharedScreen::SourceType::Window}) {
        bool headed = false;
        for (int i = 0; i < _sources.size(); ++i) {
            const VideoScreenSource &s = _sources[i];
            if (s.type != type) continue;
            if (!headed) {
                addHeading(type == VideoSharedScreen::SourceType::Screen ? t.callsViewPickerScreens()
                                                                          : t.callsViewPickerWindows());
                headed = true;
            }
            auto *item = new QListWidgetItem(s.name, _list);
            item->setData(Qt::UserRole, i);
            item->setData(Qt::AccessibleTextRole, s.name);
            item->setToolTip(s.name);
            item->setData(Qt::UserRole + 1, QStringLiteral("call-picker-source:") + s.id);
            if (s.thumbnail && !s.thumbnail->isNull()) item->setIcon(QIcon(QPixmap::fromImage(*s.thumbnail)));
        }
    }
    if (_sources.isEmpty()) {
        auto *empty = new QLabel(t.callsViewPickerEmpty(), this);
        empty->setObjectName(QStringLiteral("call-picker-empty"));
        col->addWidget(empty);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(t.commonCancel(), this);
    cancel->setObjectName(QStringLiteral("call-picker-cancel"));
    _share = new QPushButton(t.callsViewPickerShare(), this);
    _share->setObjectName(QStringLiteral("call-picker-share"));
    _share->setDefault(true);
    _share->setEnabled(false);
    buttons->addWidget(cancel);
    buttons->addWidget(_share);
    col->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_share, &QPushButton::clicked, this, &QDialog::accept);
    connect(_list, &QListWidget::currentItemChanged, this, [this] { _share->setEnabled(choice().has_value()); });
    connect(_list, &QListWidget::itemDoubleClicked, this, [this] {
        if (choice()) accept();
    });
}

std::optional<VideoScreenSource> ScreenPickerDialog::choice() const {
    const QListWidgetItem *item = _list->currentItem();
    if (!item || !item->data(Qt::UserRole).isValid()) return std::nullopt;
    const int i = item->data(Qt::UserRole).toInt();
    if (i < 0 || i >= _sources.size()) return std::nullopt;
    return _sources[i];
}

QCoro::Task<std::optional<VideoScreenSource>> pickScreenSource(QWidget *context, VideoCallPtr call) {
    QPointer<QWidget> where = context;
    QList<VideoScreenSource> sources;
    std::exception_ptr failure;
    try {
        auto task = call->screenSources();
        sources = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!where) co_return std::nullopt;
    if (failure) {
        showCallError(where, failure);
        co_return std::nullopt;
    }
    QPointer<ScreenPickerDialog> dialog = new ScreenPickerDialog(sources, where->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    std::optional<VideoScreenSource> chosen;
    QObject::connect(dialog.data(), &QDialog::accepted, dialog.data(), [dialog, &chosen] {
        if (dialog) chosen = dialog->choice();
    });
    co_await qCoro(dialog.data(), &QDialog::finished);
    co_return chosen;
}

}  // namespace vantery::calls
