/*
 * Opens a stored file for the user by one of two routes, or downloads it. With a file cache and
 * copies enabled, a plain copy is made, checked and given to a local program; otherwise a download
 * link is opened outside the app. Both routes first load the file's row and test its names for
 * programs, and a refused file gets a toast that offers a download instead. Widgets are held
 * through guarded pointers, because they may vanish during any wait, and errors end as toasts
 * while the widget still exists.
 */
#include "vantery/features/files/presentation/file_opening.h"

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QWidget>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/error_checks.h"
#include "vantery/core/file_cache/byte_stream.h"
#include "vantery/core/file_cache/db_file_cache.h"
#include "vantery/core/file_cache/temp_copies.h"
#include "vantery/core/files/signed_download.h"
#include "vantery/core/links/external_links.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/file_info.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/files/application/cached_files.h"
#include "vantery/features/files/application/file_download.h"
#include "vantery/features/files/application/file_info_loader.h"
#include "vantery/features/files/application/file_saving_providers.h"
#include "vantery/features/files/data/file_repository.h"
#include "vantery/features/files/data/file_saver.h"
#include "vantery/features/files/presentation/saved_toast.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::files {

namespace {

// Takes what follows the last dot, in lower case: "archive.tar.GZ" gives "gz", while "README" and
// a name that ends in a dot give an empty string.
QString extensionOf(const QString &name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

// A loader that cannot be read from the container counts as having no row. An error from the load
// itself is not caught here and reaches the caller's handler.
QCoro::Task<std::optional<FileInfo>> loadRow(ProviderContainer *container, QString fileId) {
    std::shared_ptr<FileInfoLoader> loader;
    try {
        loader = container->read(fileInfoLoaderProvider);
    } catch (...) {
    }
    if (!loader) co_return std::nullopt;
    auto loading = loader->load(fileId);
    std::optional<FileInfo> row = co_await std::move(loading);
    co_return row;
}

// Used by the copy route, where a network error means the file was not available locally and could
// not be fetched, so it gets its own message.
void showError(QPointer<QWidget> context, const std::exception_ptr &error) {
    if (!context) return;
    if (isNetworkError(error)) {
        showToast(context, AppLocalizations::of(context).localDataNeedsConnection());
    } else {
        showErrorToast(context, error);
    }
}

QCoro::Task<void> offerDownload(QPointer<QWidget> context, ProviderContainer *container, QString fileId) {
    if (!context) co_return;
    const AppLocalizations t = AppLocalizations::of(context);
    QPointer<QWidget> where = context;
    // The toast can outlive the widget that asked for it, so its action captures a guarded pointer
    // and does nothing once the widget is gone.
    ToastAction download{t.filesDownload(), [where, container, fileId] {
                             if (where) downloadFile(where, container, fileId);
                         },
                         QStringLiteral("file-refused-download")};
    showToast(context, t.filesRefusedProgram(), download, QStringLiteral("file-refused-") + fileId);
    co_return;
}

// Tests for a program twice: by name before a copy is made, then by the first bytes of the copy. A
// missing row does not stop this route, since the contents are still tested; the file id then
// serves as the name.
QCoro::Task<void> openCopy(QPointer<QWidget> context, ProviderContainer *container, QString fileId) {
    const LocalFileOpener opener = container->read(localFileOpenerProvider);
    // Read before the first wait, so that the comparison after the copy is made covers the whole
    // time in between.
    const std::optional<QString> userBefore = container->read(currentUserIdProvider);
    std::exception_ptr failure;
    try {
        auto loadingRow = loadRow(container, fileId);
        const std::optional<FileInfo> row = co_await std::move(loadingRow);
        // The copy is named as the name is shown (its padding gone, its extension the one seen).
        const QString name = row ? shownFileLine(row->fileName, fileId).line() : fileId;
        // Both the shown name and the written one are tested, because cleaning a name for display
        // can change which extension it appears to have. Either one is enough to refuse.
        if (couldRunAsProgram(name, {}) || (row && couldRunAsProgram(row->fileName.written(), {}))) {
            auto offering = offerDownload(context, container, fileId);
            co_await std::move(offering);
            co_return;
        }
        std::shared_ptr<CachedFiles> cached = container->read(cachedFilesProvider);
        std::optional<QString> contentType;
        // An empty content type is passed on as no type at all.
        if (row && !row->contentType.isEmpty()) contentType = row->contentType;
        auto creating = cached->openCopy(fileId, name, contentType, userBefore);
        const QString path = co_await std::move(creating);
        QByteArray head;
        {
            // The inner scope closes the file before the copy is discarded or opened. If it cannot
            // be read, the head stays empty and the next test rests on the name alone.
            QFile copy(path);
            if (copy.open(QIODevice::ReadOnly)) head = copy.read(512);
        }
        if (couldRunAsProgram(name, head)) {
            // The copy is removed before the download is offered, so a refused program does not
            // stay behind as a plain file.
            auto discarding = cached->discardCopy(path);
            co_await std::move(discarding);
            auto offering = offerDownload(context, container, fileId);
            co_await std::move(offering);
            co_return;
        }
        // Signed out or switched while the copy was made: nothing of it may stay.
        if (container->read(currentUserIdProvider) != userBefore) {
            auto discarding = cached->discardCopy(path);
            co_await std::move(discarding);
            co_return;
        }
        auto opening = opener(path);
        const bool opened = co_await std::move(opening);
        // The plain copy stays only while the opened program reads it.
        if (opened) cached->handedOverCopy(path);
        // The copy is reported as handed over only after a successful open; a failed one just
        // tells the user, if the widget is still there.
        if (!opened && context) showToast(context, AppLocalizations::of(context).filesErrorOpen());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) showError(context, failure);
}

// Stricter than the copy route: without a row the file is refused, because here no contents are at
// hand to test and the name is all there is to judge by.
QCoro::Task<void> openLink(QPointer<QWidget> context, ProviderContainer *container, QString fileId, bool inlineLink) {
    std::exception_ptr failure;
    try {
        auto loadingRow = loadRow(container, fileId);
        const std::optional<FileInfo> row = co_await std::move(loadingRow);
        // The browser would hand a program to the desktop as well.
        if (!row || couldRunAsProgram(row->fileName.written(), {}) ||
            couldRunAsProgram(shownFileLine(row->fileName, fileId).line(), {})) {
            auto offering = offerDownload(context, container, fileId);
            co_await std::move(offering);
            co_return;
        }
        std::shared_ptr<FileRepository> repository = container->read(fileRepositoryProvider);
        auto linking = repository->downloadLink(fileId, inlineLink);
        const DownloadLink link = co_await std::move(linking);
        // The link is opened first and the widget tested second, so the link opens even if the
        // widget has gone; only the toast depends on it.
        if (!openLinkOutside(link.url) && context) {
            showToast(context, AppLocalizations::of(context).filesErrorOpen());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && context) showErrorToast(context, failure);
}

}  // namespace

// True if either the name or the leading bytes point to a program. With an empty head only the
// name decides, which is how callers use it before they have any contents.
bool couldRunAsProgram(const QString &fileName, const QByteArray &head) {
    // Names the desktop runs or hands to an interpreter: desktop entries, AppImages, installers,
    // scripts and programs (Windows ones too, which a compatibility layer may run).
    static const QStringList extensions{
        QStringLiteral("desktop"), QStringLiteral("appimage"), QStringLiteral("run"),  QStringLiteral("sh"),
        QStringLiteral("bash"),    QStringLiteral("zsh"),      QStringLiteral("csh"),  QStringLiteral("ksh"),
        QStringLiteral("fish"),    QStringLiteral("py"),       QStringLiteral("pl"),   QStringLiteral("rb"),
        QStringLiteral("bin"),     QStringLiteral("elf"),      QStringLiteral("out"),  QStringLiteral("exe"),
        QStringLiteral("com"),     QStringLiteral("bat"),      QStringLiteral("cmd"),  QStringLiteral("msi"),
        QStringLiteral("jar"),     QStringLiteral("command")};
    // Trailing dots and spaces would hide the extension: "setup.exe. " is trimmed to "setup.exe.",
    // then loses its dot and is matched as "exe". The loop also handles dots and spaces that
    // alternate.
    QString name = fileName.trimmed();
    while (name.endsWith(u'.') || name.endsWith(u' ')) name.chop(1);
    const QString ext = extensionOf(name);
    if (!ext.isEmpty() && extensions.contains(ext)) return true;
    // The literal is split because E is a hex digit and would otherwise be read as part of the \x
    // escape.
    if (head.startsWith("\x7f" "ELF")) return true;                        // Linux programs
    if (head.startsWith("MZ")) return true;                                 // Windows programs
    if (head.startsWith("#!")) return true;                                 // scripts
    static const QList<QByteArray> machO{QByteArray("\xfe\xed\xfa\xce", 4), QByteArray("\xfe\xed\xfa\xcf", 4),
                                         QByteArray("\xce\xfa\xed\xfe", 4), QByteArray("\xcf\xfa\xed\xfe", 4),
                                         QByteArray("\xca\xfe\xba\xbe", 4)};
    for (const QByteArray &magic : machO) {
        if (head.startsWith(magic)) return true;
    }
    // A desktop entry, whatever its name says (comments and blank lines may come first).
    for (const QByteArray &line : head.split('\n')) {
        const QByteArray l = line.trimmed();
        // Skips ahead to the first line that has content. With "# note", a blank line and
        // "[Desktop Entry]", two lines are skipped and the third matches.
        if (l.isEmpty() || l.startsWith('#')) continue;
        if (l.startsWith("[Desktop Entry]")) return true;
        // Only the first line with content counts, so a text that mentions "[Desktop Entry]"
        // further down is not taken for one.
        break;
    }
    return false;
}

const Provider<LocalFileOpener> localFileOpenerProvider(QStringLiteral("localFileOpenerProvider"), [](Ref &) {
    // The result says whether the desktop accepted the request, not whether a program managed to
    // show the file. The lambda captures nothing and takes the path by value, so the coroutine
    // does not depend on the lambda's lifetime.
    return LocalFileOpener([](QString path) -> QCoro::Task<bool> {
        co_return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    });
});

const Provider<bool> opensFileCopiesProvider(QStringLiteral("opensFileCopiesProvider"),
                                             [](Ref &ref) { return ref.watch(filesCacheInScreensProvider); });

// await-safe: `container` is read only before the one wait (each branch ends at its own)
QCoro::Task<void> openFile(QWidget *context, ProviderContainer *container, QString fileId, bool inlineLink) {
    QPointer<QWidget> guard(context);
    std::shared_ptr<CachedFiles> cached;
    try {
        // If the cache cannot be read from the container, the pointer stays null and the file is
        // opened by link.
        cached = container->read(cachedFilesProvider);
    } catch (...) {
    }
    // The copy route needs both a cache and the setting. The inline choice matters only to the
    // link route.
    if (cached && container->read(opensFileCopiesProvider)) {
        auto opening = openCopy(guard, container, fileId);
        co_await std::move(opening);
    } else {
        auto opening = openLink(guard, container, fileId, inlineLink);
        co_await std::move(opening);
    }
}

// Passes the work to the function of the same name in the outer namespace and turns its byte
// counts into a fraction for the caller.
QCoro::Task<void> downloadFile(QWidget *context, ProviderContainer *container, QString fileId,
                               std::function<void(double)> onProgress) {
    // Cache first, cached after a network save, with the saved and retry toasts.
    auto downloading = vantery::downloadFile(QPointer<QWidget>(context), container, std::move(fileId),
                                             [onProgress](qint64 got, qint64 total) {
                                                 // Nothing is reported while the total is unknown or
                                                 // zero, which also avoids a division by zero. 5 of
                                                 // 20 bytes gives 0.25, and 25 of 20 is held at 1.0.
                                                 if (onProgress && total > 0) {
                                                     onProgress(std::clamp(double(got) / double(total), 0.0, 1.0));
                                                 }
                                             });
    co_await std::move(downloading);
}

const Provider<VideoOpenIn> videoOpenInProvider(QStringLiteral("videoOpenInProvider"), [](Ref &) {
    return VideoOpenIn([](QWidget *context, ProviderContainer *container, QString fileId) {
        // The returned task is dropped and the opening runs on by itself. The last argument asks
        // for an inline link if the link route is taken.
        openFile(context, container, std::move(fileId), true);
    });
});

}  // namespace vantery::files
