#pragma once

// What a file name says about a file: its extension, whether it is a program or installer that
// is never shared, and the kind that picks its icon.

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <optional>

namespace vantery::files {

enum class FileKind { code, text, archive, document, spreadsheet, slides, audio, video, image, pdf, generic };

// "FileKind.code", ...
QString fileKindName(FileKind kind);

// The lower-case extension without its dot ("archive.tar.gz" -> "gz", ".env" -> "env"); none when
// the name, without one trailing run of dots and spaces, has no dot or ends in one.
std::optional<QString> fileExtensionOf(const QString &name);

bool isBlockedFileName(const QString &name);
bool isBlockedContentType(const std::optional<QString> &contentType);
// Whether the first bytes start a Windows PE, a Mach-O or a universal Mach-O of 1 to 20 images.
bool looksLikeProgram(const QByteArray &head);

FileKind fileKindOf(const QString &name, const std::optional<QString> &contentType);

}  // namespace vantery::files
