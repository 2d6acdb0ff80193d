/*
 * Words a finished download's toast by where the file landed and gives it a button that shows the
 * file through the saver. The button starts a detached coroutine, so a failure there ends in the
 * log.
 */
#include "vantery/features/files/presentation/saved_toast.h"

#include "vantery/core/widgets/toast.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {
// Takes both arguments by value: the coroutine's frame then keeps the saver and the download alive
// after the click handler returns.
QCoro::Task<void> showSaved(std::shared_ptr<FileSaver> saver, SavedDownload saved) {
    try {
        auto showing = saver->show(saved);
        co_await std::move(showing);
    } catch (...) {
        logShowError(std::current_exception());
    }
}
}  // namespace

bool showSavedToast(const std::optional<Toaster> &toaster, const AppLocalizations &texts,
                    std::shared_ptr<FileSaver> saver, const SavedDownload &saved) {
    QString text;
    switch (saved.where) {
    case SavedWhere::downloads: text = texts.filesSavedToDownloads(); break;
    case SavedWhere::elsewhere: text = texts.filesSaved(); break;
    }
    if (text.isEmpty()) return false;
    // Tested after the text, so a place without words gives false even when there is no toaster.
    if (!toaster) return true;
    ToastOptions options;
    options.key = QStringLiteral("download-saved");
    options.icon = QStringLiteral("document-save");
    options.action = ToastAction{texts.filesShowInFolder(), [saver, saved] { showSaved(saver, saved); },
                                 QStringLiteral("download-show")};
    toaster->show(text, options);
    return true;
}

}  // namespace vantery
