/*
 * Holds the words a search query drops, gathered from the lists into one set that is built on
 * first use and then only read. SearchQuery::parse asks about each piece after folding it. The
 * terms that remain are all required and match as prefixes, so a kept "the" would shut out texts
 * without it, and a kept "a" would match every word that begins with that letter. A query made
 * only of listed words ends up with no terms, and the local search then returns nothing without
 * running a statement.
 */
#include "vantery/core/search/stop_words.h"

#include <QtCore/QSet>

namespace vantery::search {

namespace {

// Common words of English, Spanish and French that a search leaves out.
constexpr const char16_t *kEnglish[] = {
    u"i", u"me", u"my", u"myself", u"we", u"our", u"ours", u"ourselves", u"you", u"your", u"yours",
    u"yourself", u"yourselves", u"he", u"him", u"his", u"himself", u"she", u"her", u"hers", u"herself", u"it",
    u"its", u"itself", u"they", u"them", u"their", u"theirs", u"themselves", u"what", u"which", u"who",
    u"whom", u"this", u"that", u"these", u"those", u"am", u"is", u"are", u"was", u"were", u"be", u"been",
    u"being", u"have", u"has", u"had", u"having", u"do", u"does", u"did", u"doing", u"a", u"an", u"the",
    u"and", u"but", u"if", u"or", u"because", u"as", u"until", u"while", u"of", u"at", u"by", u"for", u"with",
    u"about", u"against", u"between", u"into", u"through", u"during", u"before", u"after", u"above", u"below",
    u"to", u"from", u"up", u"down", u"in", u"out", u"on", u"off", u"over", u"under", u"again", u"further",
    u"then", u"once", u"here", u"there", u"when", u"where", u"why", u"how", u"all", u"any", u"both", u"each",
    u"few", u"more", u"most", u"other", u"some", u"such", u"no", u"nor", u"not", u"only", u"own", u"same",
    u"so", u"than", u"too", u"very", u"s", u"t", u"can", u"will", u"just", u"don", u"should", u"now",
};

// Besides short function words, this holds the conjugated forms of common verbs, since the lookup
// knows nothing of word stems and each form needs its own entry. Spellings that differ only by an
// accent, such as "el" and "él" or "tu" and "tú", are separate entries for the same reason.
constexpr const char16_t *kSpanish[] = {
    u"de", u"la", u"que", u"el", u"en", u"y", u"a", u"los", u"del", u"se", u"las", u"por", u"un", u"para",
    u"con", u"no", u"una", u"su", u"al", u"lo", u"como", u"más", u"pero", u"sus", u"le", u"ya", u"o", u"este",
    u"sí", u"porque", u"esta", u"entre", u"cuando", u"muy", u"sin", u"sobre", u"también", u"me", u"hasta",
    u"hay", u"donde", u"quien", u"desde", u"todo", u"nos", u"durante", u"todos", u"uno", u"les", u"ni",
    u"contra", u"otros", u"ese", u"eso", u"ante", u"ellos", u"e", u"esto", u"mí", u"antes", u"algunos",
    u"qué", u"unos", u"yo", u"otro", u"otras", u"otra", u"él", u"tanto", u"esa", u"estos", u"mucho",
    u"quienes", u"nada", u"muchos", u"cual", u"poco", u"ella", u"estar", u"estas", u"algunas", u"algo",
    u"nosotros", u"mi", u"mis", u"tú", u"te", u"ti", u"tu", u"tus", u"ellas", u"nosotras", u"vosostros",
    u"vosostras", u"os", u"mío", u"mía", u"míos", u"mías", u"tuyo", u"tuya", u"tuyos", u"tuyas", u"suyo",
    u"suya", u"suyos", u"suyas", u"nuestro", u"nuestra", u"nuestros", u"nuestras", u"vuestro", u"vuestra",
    u"vuestros", u"vuestras", u"esos", u"esas", u"estoy", u"estás", u"está", u"estamos", u"estáis", u"están",
    u"esté", u"estés", u"estemos", u"estéis", u"estén", u"estaré", u"estarás", u"estará", u"estaremos",
    u"estaréis", u"estarán", u"estaría", u"estarías", u"estaríamos", u"estaríais", u"estarían", u"estaba",
    u"estabas", u"estábamos", u"estabais", u"estaban", u"estuve", u"estuviste", u"estuvo", u"estuvimos",
    u"estuvisteis", u"estuvieron", u"estuviera", u"estuvieras", u"estuviéramos", u"estuvierais",
    u"estuvieran", u"estuviese", u"estuvieses", u"estuviésemos", u"estuvieseis", u"estuviesen", u"estando",
    u"estado", u"estada", u"estados", u"estadas", u"estad", u"he", u"has", u"ha", u"hemos", u"habéis", u"han",
    u"haya", u"hayas", u"hayamos", u"hayáis", u"hayan", u"habré", u"habrás", u"habrá", u"habremos",
    u"habréis", u"habrán", u"habría", u"habrías", u"habríamos", u"habríais", u"habrían", u"había", u"habías",
    u"habíamos", u"habíais", u"habían", u"hube", u"hubiste", u"hubo", u"hubimos", u"hubisteis", u"hubieron",
    u"hubiera", u"hubieras", u"hubiéramos", u"hubierais", u"hubieran", u"hubiese", u"hubieses", u"hubiésemos",
    u"hubieseis", u"hubiesen", u"habiendo", u"habido", u"habida", u"habidos", u"habidas", u"soy", u"eres",
    u"es", u"somos", u"sois", u"son", u"sea", u"seas", u"seamos", u"seáis", u"sean", u"seré", u"serás",
    u"será", u"seremos", u"seréis", u"serán", u"sería", u"serías", u"seríamos", u"seríais", u"serían", u"era",
    u"eras", u"éramos", u"erais", u"eran", u"fui", u"fuiste", u"fue", u"fuimos", u"fuisteis", u"fueron",
    u"fuera", u"fueras", u"fuéramos", u"fuerais", u"fueran", u"fuese", u"fueses", u"fuésemos", u"fueseis",
    u"fuesen", u"sintiendo", u"sentido", u"sentida", u"sentidos", u"sentidas", u"siente", u"sentid", u"tengo",
    u"tienes", u"tiene", u"tenemos", u"tenéis", u"tienen", u"tenga", u"tengas", u"tengamos", u"tengáis",
    u"tengan", u"tendré", u"tendrás", u"tendrá", u"tendremos", u"tendréis", u"tendrán", u"tendría",
    u"tendrías", u"tendríamos", u"tendríais", u"tendrían", u"tenía", u"tenías", u"teníamos", u"teníais",
    u"tenían", u"tuve", u"tuviste", u"tuvo", u"tuvimos", u"tuvisteis", u"tuvieron", u"tuviera", u"tuvieras",
    u"tuviéramos", u"tuvierais", u"tuvieran", u"tuviese", u"tuvieses", u"tuviésemos", u"tuvieseis",
    u"tuviesen", u"teniendo", u"tenido", u"tenida", u"tenidos", u"tenidas", u"tened",
};

// The single letters are what remains of shortened words once a query is split at the apostrophe:
// "c'est" gives "c" and "est", and "qu'il" gives "qu" and "il", all of them listed. The English
// list has "don" and "t" for "don't" in the same way.
constexpr const char16_t *kFrench[] = {
    u"au", u"aux", u"avec", u"ce", u"ces", u"dans", u"de", u"des", u"du", u"elle", u"en", u"et", u"eux",
    u"il", u"je", u"la", u"le", u"leur", u"lui", u"ma", u"mais", u"me", u"même", u"mes", u"moi", u"mon",
    u"ne", u"nos", u"notre", u"nous", u"on", u"ou", u"par", u"pas", u"pour", u"qu", u"que", u"qui", u"sa",
    u"se", u"ses", u"son", u"sur", u"ta", u"te", u"tes", u"toi", u"ton", u"tu", u"un", u"une", u"vos",
    u"votre", u"vous", u"c", u"d", u"j", u"l", u"à", u"m", u"n", u"s", u"t", u"y", u"été", u"étée", u"étées",
    u"étés", u"étant", u"étante", u"étants", u"étantes", u"suis", u"es", u"est", u"sommes", u"êtes", u"sont",
    u"serai", u"seras", u"sera", u"serons", u"serez", u"seront", u"serais", u"serait", u"serions", u"seriez",
    u"seraient", u"étais", u"était", u"étions", u"étiez", u"étaient", u"fus", u"fut", u"fûmes", u"fûtes",
    u"furent", u"sois", u"soit", u"soyons", u"soyez", u"soient", u"fusse", u"fusses", u"fût", u"fussions",
    u"fussiez", u"fussent", u"ayant", u"ayante", u"ayantes", u"ayants", u"eu", u"eue", u"eues", u"eus", u"ai",
    u"as", u"avons", u"avez", u"ont", u"aurai", u"auras", u"aura", u"aurons", u"aurez", u"auront", u"aurais",
    u"aurait", u"aurions", u"auriez", u"auraient", u"avais", u"avait", u"avions", u"aviez", u"avaient",
    u"eut", u"eûmes", u"eûtes", u"eurent", u"aie", u"aies", u"ait", u"ayons", u"ayez", u"aient", u"eusse",
    u"eusses", u"eût", u"eussions", u"eussiez", u"eussent",
};

// Merges the lists without keeping the language, so a word listed for one language is dropped from
// queries in any other: "once" is there as an English word and is dropped from a Spanish query
// too. Words found in several lists, such as "me", "de" or "son", are stored once, and the order
// of the loops makes no difference.
QSet<QString> buildStopWords() {
    QSet<QString> words;
    for (const char16_t *w : kEnglish) {
        // The length is not passed, so the conversion reads up to the terminating zero of the
        // literal. The set holds its own copies.
        words.insert(QString::fromUtf16(w));
    }
    for (const char16_t *w : kSpanish) {
        words.insert(QString::fromUtf16(w));
    }
    for (const char16_t *w : kFrench) {
        words.insert(QString::fromUtf16(w));
    }
    return words;
}

}  // namespace

// Compares the whole word exactly, with case and accents counting: "the" is found, "The" is not.
// Callers therefore pass folded text, and a new entry has to be written in lower case to be found
// by a query. An empty word is not in the set and gives false.
bool isSearchStopWord(const QString &word) {
    // A local static is initialized once, even when several threads make the first call together.
    // Later calls cost a single hash lookup, which suits parse(), where up to 8 pieces are checked
    // per query.
    static const QSet<QString> words = buildStopWords();
    return words.contains(word);
}

}  // namespace vantery::search
