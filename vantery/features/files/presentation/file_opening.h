#pragma once

// Opening and downloading a message's file. A received file that could run as a program (an
// ELF, PE or Mach-O binary, a script, a desktop entry, an AppImage or a .run installer) is never
// handed to the desktop's opener, which would run it: the user is offered a download instead.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <functional>
#include <optional>

#include "vantery/core/providers/provider.h"

class QWidget;

namespace vantery {
class ProviderContainer;
struct FileInfo;
}  // namespace vantery

namespace vantery::files {

// Whether a file with this name and these first bytes could be run by the desktop's opener.
bool couldRunAsProgram(const QString &fileName, const QByteArray &head);

// Opens a local file with its default application; true when the system took it.
using LocalFileOpener = std::function<QCoro::Task<bool>(QString path)>;
extern const Provider<LocalFileOpener> localFileOpenerProvider;
// Files open through temporary copies (follows whether pictures are kept in the file cache).
extern const Provider<bool> opensFileCopiesProvider;

// Opens the file and reports failures itself as toasts over `context`.
QCoro::Task<void> openFile(QWidget *context, ProviderContainer *container, QString fileId, bool inlineLink = false);
// Opens a video in another application (the video's "Open in…"): the app's value opens it as
// openFile does, through its inline link; tests put in one of their own.
using VideoOpenIn = std::function<void(QWidget *context, ProviderContainer *container, QString fileId)>;
extern const Provider<VideoOpenIn> videoOpenInProvider;
// Saves the file to Downloads with the "Saved to Downloads" toast and its "Show in folder";
// `onProgress` gets the fraction received, when known.
QCoro::Task<void> downloadFile(QWidget *context, ProviderContainer *container, QString fileId,
                               std::function<void(double)> onProgress = {});

}  // namespace vantery::files
