// The Spanish table at run time: the table any Spanish locale gets, the Spanish plural
// categories (0 and fractions take "other"), the "es" number format, and the messages
// whose arguments move or repeat in the Spanish sentence. The fixed wordings themselves
// are compared with testdata/es_quotes.tsv by locale_texts_check.py.

#include <gtest/gtest.h>

#include <QtCore/QString>
#include <QtCore/QVariant>

#include "vantery/core/l10n/locale.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/app_localizations_lookup.h"

namespace vantery {
namespace {

QString utf8(const char8_t *text) { return QString::fromUtf8(text); }

// Made once, on first use, and shared by the tests below. It bypasses the lookup, which has its
// own test.
const AppLocalizations &es() {
    static const AppLocalizations table(QStringLiteral("es"));
    return table;
}

// `got` is already the finished text when a case is built, so `what` has to name the call: it is
// the only trace of it in a failure message.
struct Case {
    const char *what;
    QString got;
    const char8_t *want;
};

// Every call in the braces runs before the first comparison, and a mismatch does not stop the
// loop, so one run reports all the texts that differ.
void expectAll(std::initializer_list<Case> cases) {
    for (const auto &c : cases) {
        // Both sides become std::string so that a failure prints readable UTF-8 text.
        EXPECT_EQ(c.got.toStdString(), utf8(c.want).toStdString()) << c.what;
    }
}

// The country in the locale changes neither the words nor the numbers. Mexico usually writes
// 12,345, yet es-MX gets "12.345" here like the rest.
TEST(SpanishTexts, EverySpanishLocaleGetsTheSpanishTable) {
    for (const auto &locale : {Locale(QStringLiteral("es")), Locale(QStringLiteral("es"), QStringLiteral("MX")),
                               Locale(QStringLiteral("es"), QStringLiteral("AR"))}) {
        const AppLocalizations l = lookupAppLocalizations(locale);
        EXPECT_EQ(l.commonCancel(), utf8(u8"Cancelar"));
        // "es" numbers whatever the country: "." groups thousands
        EXPECT_EQ(l.workBacklogItemCount(12345), utf8(u8"12.345 elementos"));
    }
}

// Only 1 itself is "one": 21 takes the plural, unlike in Serbian, where it reads like 1. Whether 0
// shows its number depends on the message, as one with an exact zero branch uses that before any
// plural category is looked at.
TEST(SpanishTexts, PluralsFollowTheSpanishRule) {
    const auto &l = es();
    expectAll({
        // no exact zero branch: 0 takes "other", with its number
        {"projectSettingsDays 0", l.projectSettingsDays(0), u8"0 días"},
        {"planningReleasesHeading 0", l.planningReleasesHeading(0), u8"0 versiones"},
        {"workItemSectionWatchersCount 0", l.workItemSectionWatchersCount(0), u8"0 seguidores"},
        {"planningReleasesHeading 1", l.planningReleasesHeading(1), u8"1 versión"},
        {"planningReleasesHeading 2", l.planningReleasesHeading(2), u8"2 versiones"},
        {"planningReleasesHeading 21", l.planningReleasesHeading(21), u8"21 versiones"},
        // CLDR "many" (multiples of a million) has no branch and falls to "other"
        {"planningReleasesHeading 1000000", l.planningReleasesHeading(1000000), u8"1.000.000 versiones"},
        // an exact zero branch wins, and shows no number
        {"workItemTabThreadCount 0", l.workItemTabThreadCount(0), u8"Hilo, sin comentarios"},
        {"workItemTabThreadCount 1", l.workItemTabThreadCount(1), u8"Hilo, 1 comentario"},
        {"projectDesignerArchiveItems 0", l.projectDesignerArchiveItems(0),
         u8"No hay elementos en este estado en este dispositivo."},
        {"projectDesignerArchiveItems 1", l.projectDesignerArchiveItems(1), u8"1 elemento está en este estado."},
        // zero and other only: 1 takes "other"
        {"appsChannelHeading 1", l.appsChannelHeading(1), u8"Aplicaciones (1)"},
        {"appsChannelHeading 0", l.appsChannelHeading(0), u8"Aplicaciones"},
    });
}

// The value as a whole must equal 1, so 1.5 is plural although its whole part is 1, and 0.5 is
// plural although it is less than 1. 1.0 is shown without a fraction and reads just as 1 does.
// 1234.5 shows both marks at once: a full stop for thousands and a comma before the fraction.
TEST(SpanishTexts, FractionalPointsNeverTakeOne) {
    const auto &l = es();
    expectAll({
        {"1", l.workEstimatePointsShort(1), u8"1 pto"},
        {"1.0 counts as 1", l.workEstimatePointsShort(1.0), u8"1 pto"},
        {"1.5", l.workEstimatePointsShort(1.5), u8"1,5 ptos"},
        {"0.5", l.workEstimatePointsShort(0.5), u8"0,5 ptos"},
        {"12345", l.workEstimatePointsShort(12345), u8"12.345 ptos"},
        {"1234.5", l.workEstimatePointsShort(1234.5), u8"1.234,5 ptos"},
    });
}

// The message decides whether a number is grouped, not its size: 1234 votes read "1.234", while
// 1000 days and step 1200 stay without a separator. Formatting every number alike would break one
// half of these cases.
TEST(SpanishTexts, GroupedAndPlainDigitsAsInEnglish) {
    const auto &l = es();
    expectAll({
        {"formatted count", l.pollsVoteCount(1234), u8"1.234 votos"},
        {"plain count", l.projectSettingsDays(1000), u8"1000 días"},
        {"plain step numbers", l.projectEnableStepOf(2, 1200, QStringLiteral("Clave")), u8"Paso 2 de 1200: Clave"},
        {"fixed limit formatted", l.adminOfflinePolicyInvalid(365), u8"Usa de 0 a 365 días."},
    });
}

// A choice the table does not know, or an empty one, gives the general wording, so a new value
// from elsewhere still reads as a sentence: "colour" becomes "un campo". A prefix does not count
// as unknown: "OrgRole.admin" is read as "admin".
TEST(SpanishTexts, SelectsFallBackToOther) {
    const auto &l = es();
    expectAll({
        {"known case", l.workItemSectionHistoryField(QStringLiteral("needs")), u8"los requisitos"},
        {"unknown case", l.workItemSectionHistoryField(QStringLiteral("colour")), u8"un campo"},
        {"empty choice", l.workItemSectionHistoryField(QString()), u8"un campo"},
        {"prefix before the last dot", l.orgsRole(QStringLiteral("OrgRole.admin")), u8"Administrador"},
        {"designer issue, unknown", l.projectDesignerIssue(QStringLiteral("x")),
         u8"No se puede guardar este flujo de trabajo."},
        {"cell semantics, unknown", l.projectDesignerCellSemantics(QStringLiteral("A"), QStringLiteral("B"), {}),
         u8"De A a B: permitido"},
    });
}

// Arguments are placed by their position in the call, not by their order in the sentence. In the
// last case "Robo" is passed first and "Ana" second, yet Ana is named first; filling the places
// from left to right would swap who may direct whom. An argument used twice must be filled in at
// both places.
TEST(SpanishTexts, ArgumentsMoveOrRepeatInTheSentence) {
    const auto &l = es();
    expectAll({
        // the key moves to the end
        {"workItemActionDeleted", l.workItemActionDeleted(QVariant(QStringLiteral("WEB-7"))), u8"Se eliminó WEB-7"},
        {"workItemSectionHistoryAgentUnassignedSystem",
         l.workItemSectionHistoryAgentUnassignedSystem(QStringLiteral("Robo")), u8"Se quitó a Robo"},
        // the channel's name twice, each after "#"
        {"workItemActionMoveThreadWarning", l.workItemActionMoveThreadWarning(QVariant(QStringLiteral("web"))),
         u8"El hilo del elemento, con sus respuestas y archivos, pasa a #web: todos los miembros de #web podrán "
         u8"leerlo."},
        {"projectEnableKeyCommonToken", l.projectEnableKeyCommonToken(QStringLiteral("OPS")),
         u8"OPS también es una abreviatura común, así que un texto como OPS-8 en los mensajes enlazaría a elementos "
         u8"de este proyecto."},
        // the two arguments in the reverse order
        {"workAgentNotYours", l.workAgentNotYours(QStringLiteral("Robo"), QStringLiteral("Ana")),
         u8"Solo Ana puede dirigir a Robo; lo verá como contexto."},
    });
}

// Each function joins just two texts and adds nothing at either end, so a result can go back in as
// the first argument: "a · b" joined with "c" gives "a · b · c". A full stop or a space at the end
// would pile up with each step.
TEST(SpanishTexts, FunctionsThatCallersFold) {
    const auto &l = es();
    EXPECT_EQ(l.planningJoined(QStringLiteral("a"), QStringLiteral("b")), utf8(u8"a · b"));
    EXPECT_EQ(l.formatRangeCompact(QStringLiteral("lun"), QStringLiteral("vie")), utf8(u8"lun–vie"));
}

// The product's name stays as it is inside a translated sentence. The opening "¿" belongs to the
// table's text, so callers pass the bare key "WEB-7" and add no marks of their own.
TEST(SpanishTexts, ProductNameAndQuestionMarks) {
    const auto &l = es();
    expectAll({
        {"desktopTrayUnread", l.desktopTrayUnread(1234), u8"Vantery: 1.234 sin leer"},
        {"feedbackStatus sent", l.feedbackStatus(QStringLiteral("sent")), u8"Se envió al equipo de Vantery"},
        {"workItemActionDeleteTitle", l.workItemActionDeleteTitle(QStringLiteral("WEB-7")), u8"¿Eliminar WEB-7?"},
        {"messagesEmpty has no exclamation", l.messagesEmpty(), u8"Aún no hay mensajes. Saluda."},
    });
}

}  // namespace
}  // namespace vantery
