/*
 * Maps each toolbar format to its name, localized label and key chord, and maps key presses back
 * to formats. formatShortcut is the one table of chords: formatForKey searches it in
 * composerFormats order and formatTooltip prints from it, so changing a chord there changes both.
 * A format left out of composerFormats could still show a chord in its tooltip, but its key press
 * would find no match.
 */
#include "vantery/features/messages/application/composer/format_shortcuts.h"

#include <QtCore/QKeyCombination>

#include "vantery/l10n/app_localizations.h"

namespace vantery::composer {

const QList<MdFormat> &composerFormats() {
    // Built on the first call and shared afterwards, so the returned reference stays valid between
    // calls.
    static const QList<MdFormat> formats{MdFormat::bold,    MdFormat::italic, MdFormat::underline, MdFormat::strike,
                                         MdFormat::spoiler, MdFormat::code,   MdFormat::quote,     MdFormat::link};
    return formats;
}

QString formatName(MdFormat format) {
    switch (format) {
    case MdFormat::bold: return QStringLiteral("bold");
    case MdFormat::italic: return QStringLiteral("italic");
    case MdFormat::underline: return QStringLiteral("underline");
    case MdFormat::strike: return QStringLiteral("strike");
    case MdFormat::spoiler: return QStringLiteral("spoiler");
    case MdFormat::code: return QStringLiteral("code");
    case MdFormat::quote: return QStringLiteral("quote");
    case MdFormat::link: return QStringLiteral("link");
    }
    return {};
}

std::optional<FormatActivator> formatShortcut(MdFormat format) {
    switch (format) {
    case MdFormat::bold: return FormatActivator{Qt::Key_B, true, false, false};
    case MdFormat::italic: return FormatActivator{Qt::Key_I, true, false, false};
    case MdFormat::underline: return FormatActivator{Qt::Key_U, true, false, false};
    case MdFormat::strike: return FormatActivator{Qt::Key_X, true, false, true};
    case MdFormat::code: return FormatActivator{Qt::Key_E, true, false, false};
    // Without a chord, formatTooltip returns the bare label and formatForKey skips the format.
    case MdFormat::spoiler:
    case MdFormat::quote:
    case MdFormat::link: return std::nullopt;
    }
    return std::nullopt;
}

QString formatShortcutLabel(const FormatActivator &activator) {
    QString out;
    if (activator.command) out += QStringLiteral("Ctrl+");
    if (activator.control) out += QStringLiteral("Meta+");
    if (activator.shift) out += QStringLiteral("Shift+");
    // PortableText spells the key the same in every interface language, in keeping with the fixed
    // prefixes. For strike, command and shift give "Ctrl+" and "Shift+", then the key adds "X".
    return out + QKeySequence(activator.key).toString(QKeySequence::PortableText);
}

QString formatLabel(const AppLocalizations &l10n, MdFormat format) {
    switch (format) {
    case MdFormat::bold: return l10n.messagesFormatBold();
    case MdFormat::italic: return l10n.messagesFormatItalic();
    case MdFormat::underline: return l10n.messagesFormatUnderline();
    case MdFormat::strike: return l10n.messagesFormatStrike();
    case MdFormat::spoiler: return l10n.messagesFormatSpoiler();
    case MdFormat::code: return l10n.messagesFormatCode();
    case MdFormat::quote: return l10n.messagesFormatQuote();
    case MdFormat::link: return l10n.messagesFormatLink();
    }
    return {};
}

QString formatTooltip(const AppLocalizations &l10n, MdFormat format) {
    const QString label = formatLabel(l10n, format);
    const std::optional<FormatActivator> shortcut = formatShortcut(format);
    if (!shortcut) return label;
    return l10n.messagesFormatShortcut(label, formatShortcutLabel(*shortcut));
}

std::optional<MdFormat> formatForKey(int key, int modifiers, bool autoRepeat) {
    if (autoRepeat) return std::nullopt;
    const bool command = modifiers & Qt::ControlModifier;
    const bool control = modifiers & Qt::MetaModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool alt = modifiers & Qt::AltModifier;
    // FormatActivator has no Alt field, so the comparison below could not tell Ctrl+Alt+B from
    // Ctrl+B; the press has to be dropped here.
    if (alt) return std::nullopt;
    for (MdFormat format : composerFormats()) {
        const std::optional<FormatActivator> a = formatShortcut(format);
        if (!a || a->key != key) continue;
        // All three modifiers must agree, including those that must be up. Ctrl+X fails on shift,
        // and Ctrl+Shift+B is not bold.
        if (a->command == command && a->control == control && a->shift == shift) return format;
    }
    return std::nullopt;
}

}  // namespace vantery::composer
