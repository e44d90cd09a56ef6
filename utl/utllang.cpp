// Language tables and time stamps.
#include "utl/utllang.h"

#include <cstdio>
#include <cstring>

#include "utl/utldate.h"
#include "utl/utlmem.h"
#include "utl/utltext.h"

// Spells numbers, weekdays and months in a chosen language, and writes the current local time into
// text after a picture such as "%dd %mmmm %yyyy". One process-wide index selects a row of the
// constant language table, and the name functions read their words through that row. The time
// stamp function reads the clock once, packs it into a date and a time number and hands each code
// of the picture to a formatter. The formatter calls the same name functions, so a stamp follows
// the language set when it is made. The index and the abbreviation buffers are shared and have no
// lock.
static const char module_name[] = "utllang";

namespace {

// The sizes are part of the types, so a table with too many words does not compile. One with too
// few does compile and leaves null pointers at its end.
typedef const char *const UNITS_TABLE[20];
typedef const char *const TENS_TABLE[9];
typedef const char *const DAYS_TABLE[7];
typedef const char *const MONTHS_TABLE[12];

// Words as the tables hold them: "/" and a capital is an accent mark, and
// the misspellings are part of the data.
UNITS_TABLE units_en = {"zero",    "one",     "two",       "three",    "four",
                        "five",    "six",     "seven",     "eight",    "nine",
                        "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                        "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
UNITS_TABLE units_da = {"nul",     "en",     "to",      "tre",    "fire",  "fem",   "seks",
                        "syv",     "otte",   "ni",      "ti",     "elve",  "tolv",  "tretten",
                        "fjorten", "femten", "seksten", "sytten", "atten", "nitten"};
// German five holds code-page 850's u with umlaut (0x81).
UNITS_TABLE units_de = {"null",       "ein",      "zwei",     "drei",     "vier",
                        "f\201nf",    "sechs",    "sieben",   "acht",     "neun",
                        "zehn",       "elf",      "zw/Uolf",  "dreizehn", "vierzehn",
                        "f/Uunfzehn", "sechzehn", "siebzehn", "achtzehn", "neunzehn"};
UNITS_TABLE units_es = {"zero",   "uno",       "dos",        "tres",      "cuatro",
                        "cinco",  "seis",      "siete",      "ocho",      "nueve",
                        "diez",   "once",      "doce",       "trece",     "catorce",
                        "quince", "dieciseis", "diecisiete", "dieciocho", "diecinueve"};
UNITS_TABLE units_fr = {"zero",     "un",     "deux",  "trois",    "quatre",   "cinq",    "six",
                        "sept",     "huit",   "neuf",  "dix",      "onze",     "douze",   "treize",
                        "quatorze", "quinze", "seize", "dix-sept", "dix-huit", "dix-neuf"};
UNITS_TABLE units_is = {"null",    "einn",   "tweir",  "thrir",   "fjorir", "fimm",  "sex",
                        "sj/Uo",   "atta",   "niu",    "tiu",     "ellefu", "tolf",  "threttan",
                        "fjortan", "fimtan", "sextan", "seytjan", "atjan",  "nitjan"};
UNITS_TABLE units_it = {"zero",     "uno",    "due",         "tre",      "quattro",
                        "cinque",   "sei",    "sette",       "otto",     "nove",
                        "dieci",    "undici", "dodici",      "tredici",  "quatrodici",
                        "quindici", "sedici", "diciassette", "diciotto", "dicianove"};
UNITS_TABLE units_nl = {"nul",      "een",     "twee",      "drie",     "vier",
                        "vijf",     "zes",     "zeven",     "acht",     "negen",
                        "tien",     "elf",     "twaalf",    "dertien",  "veertien",
                        "vijftien", "zestien", "zeventien", "achttien", "negentien"};
UNITS_TABLE units_no = {"null",    "en",     "to",      "tre",    "fire",   "fem",   "seks",
                        "syv",     "/Ratte", "ni",      "ti",     "elleve", "tolv",  "tretten",
                        "fjorten", "femten", "seksten", "sytten", "atten",  "nitten"};
UNITS_TABLE units_po = {"zero",   "um",        "dois",      "tres",    "quatro",
                        "cinco",  "seis",      "sete",      "oito",    "nove",
                        "dez",    "onze",      "doze",      "treze",   "catorze",
                        "quinze", "dezasseis", "dezassete", "dezoito", "dezanove"};
UNITS_TABLE units_sv = {"noll",    "en",     "tv/Ra",  "tre",     "fyra",  "fem",   "sex",
                        "sju",     "/Ratta", "nio",    "tio",     "elva",  "tolv",  "tretton",
                        "fjorton", "femton", "sexton", "sjutton", "atton", "nitton"};

// Entry 0 is the word for 10, so the tens digit less one is the index.
TENS_TABLE tens_en = {"ten",   "twenty",  "thirty", "forty", "fifty",
                      "sixty", "seventy", "eighty", "ninety"};
TENS_TABLE tens_da = {"ti",    "tyve",       "tredive", "fyrre",   "halvtreds",
                      "treds", "halvfjerds", "firs",    "halvfems"};
TENS_TABLE tens_de = {"zehn",    "zwanzig", "drei/Bsig", "vierzig", "f/Uunfzig",
                      "sechzig", "siebzig", "achtzig",   "neunzig"};
TENS_TABLE tens_es = {"diez",    "veinti",  "treinta", "cuarenta", "cincuenta",
                      "sesenta", "setenta", "ochenta", "noventa"};
// Differs from the next table at 70 and 90, which have words of their own here, so 75 is this
// entry for 70 followed by unit 5.
TENS_TABLE tens_fb = {"dix",      "vingt",    "trente",       "quarante", "cinquante",
                      "soixante", "septante", "quatre-vingt", "nonante"};
// 70 repeats the word for 60, and 90 the word for 80. A caller spelling 75 therefore has to go on
// with unit 15 (soixante, quinze), not unit 5.
TENS_TABLE tens_fr = {"dix",      "vingt",    "trente",       "quarante",    "cinquante",
                      "soixante", "soixante", "quatre-vingt", "quatre-vingt"};
TENS_TABLE tens_is = {"tiu",    "tuttugu",  "thrjatiu", "fj/Uorutiu", "fumtiu",
                      "sextiu", "sj/Uotiu", "attatiu",  "niutiu"};
TENS_TABLE tens_it = {"dieci",    "venti",    "trenta",  "quaranta", "cinquanta",
                      "sessanta", "settanta", "ottanta", "novanta"};
TENS_TABLE tens_nl = {"tien",   "twintig",  "dertig",  "veertig", "vijftig",
                      "zestig", "zeventig", "tachtig", "negentig"};
TENS_TABLE tens_no = {"ti",     "tyve",  "tredve", "f/Sorti", "femti",
                      "seksti", "sytti", "/Ratti", "nitti"};
TENS_TABLE tens_po = {"dez",      "vinte",   "trinta",  "quarenta", "cinquenta",
                      "sessenta", "setenta", "oitenta", "noventa"};
TENS_TABLE tens_sv = {"tio",    "tjugo",   "trettio", "fyrtio", "femtio",
                      "sextio", "sjuttio", "/Rattio", "nittio"};

// Index 0 is Sunday in each of the day tables; the weekday numbers handed to get_day_name must
// count the same way.
DAYS_TABLE days_en = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
DAYS_TABLE days_fr = {"Dimanche", "Lundi", "Mardi", "Mercredi", "Jeudi", "Vendredi", "Samedi"};
DAYS_TABLE days_nl = {"Zondag",    "Maandag", "Dinsdag", "Woensdag",
                      "Donderdag", "Vrijdag", "Zaterdag"};

// January is at index 0 while months are numbered from 1, so get_month_name subtracts one.
MONTHS_TABLE months_en = {"January", "February", "March",     "April",   "May",      "June",
                          "July",    "August",   "September", "October", "November", "December"};
MONTHS_TABLE months_da = {"januar", "februar", "marts",     "april",   "maj",      "juni",
                          "juli",   "august",  "september", "oktober", "november", "december"};
MONTHS_TABLE months_de = {"Januar", "Februar", "Marsch",    "April",   "Mai",      "Juni",
                          "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
MONTHS_TABLE months_es = {"enero", "febrero", "marzo",     "abril",   "mayo",      "junio",
                          "julio", "agosto",  "setiembre", "octubre", "noviembre", "diciembre"};
MONTHS_TABLE months_fr = {"janvier", "fevrier", "mars",      "avril",   "mai",      "juin",
                          "juillet", "ao/Cut",  "septembre", "octobre", "novembre", "decembre"};
MONTHS_TABLE months_is = {"januar", "februar", "marz",      "april",   "mai",      "juni",
                          "juli",   "agust",   "september", "oktober", "november", "desember"};
MONTHS_TABLE months_it = {"gennaio", "febbraio", "marzo",     "aprile",  "maggio",   "giugno",
                          "luglio",  "agosto",   "settembre", "ottobre", "novembre", "dicembre"};
MONTHS_TABLE months_nl = {"januari", "februari", "mars",      "april",   "mei",      "juni",
                          "juli",    "augustus", "september", "oktober", "november", "december"};
MONTHS_TABLE months_no = {"januar", "februar", "mars",      "april",   "mai",      "juni",
                          "juli",   "august",  "september", "oktober", "november", "desember"};
// Portuguese March holds code-page 850's c with cedilla (0x87).
MONTHS_TABLE months_po = {"janeiro", "fevereiro", "mar\207o", "abril",   "maio",     "junho",
                          "julho",   "agosto",    "setembro", "outubro", "novembro", "dezembro"};
MONTHS_TABLE months_sv = {"januari", "februari", "mars",      "april",   "maj",      "juni",
                          "juli",    "augusti",  "september", "oktober", "november", "december"};

// Points at whole tables instead of holding them, so several languages can share one, as many rows
// do with the English day names.
struct LANGUAGE {
    const char *code;
    const UNITS_TABLE *units;
    const TENS_TABLE *tens;
    const DAYS_TABLE *days;
    const MONTHS_TABLE *months;
};

// The position of a row is the language number that set_userlang takes, so moving a row changes
// what existing numbers mean. Row 0 is in force until a language is set; it carries the English
// tables under the code "--".
const LANGUAGE languages[USERLANG_COUNT] = {
    {"--", &units_en, &tens_en, &days_en, &months_en},
    {"DA", &units_da, &tens_da, &days_en, &months_da},
    {"DE", &units_de, &tens_de, &days_en, &months_de},
    {"EN", &units_en, &tens_en, &days_en, &months_en},
    {"ES", &units_es, &tens_es, &days_en, &months_es},
    {"FB", &units_fr, &tens_fb, &days_fr, &months_fr},
    {"FR", &units_fr, &tens_fr, &days_fr, &months_fr},
    {"IS", &units_is, &tens_is, &days_en, &months_is},
    {"IT", &units_it, &tens_it, &days_en, &months_it},
    {"NL", &units_nl, &tens_nl, &days_nl, &months_nl},
    {"NO", &units_no, &tens_no, &days_en, &months_no},
    {"PO", &units_po, &tens_po, &days_en, &months_po},
    {"SV", &units_sv, &tens_sv, &days_en, &months_sv},
};

// Stays within 0 to USERLANG_COUNT - 1 because set_userlang is the one place that assigns it after
// the start. current() relies on that and indexes without a check.
int current_language = 0;
Bool use_accents = FALSE;

const LANGUAGE &current() {
    return languages[current_language];
}

// Changes a to z only, whatever the locale, so the code-page 850 bytes in some names pass through
// as they are.
char upper(char ch) {
    return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
}

// The first three characters of a name into a buffer of at least four.
const char *abbreviate(const char *name, Bool capitals, char *buffer) {
    // The index stops at 3 at the latest, so the closing NUL fits in the fourth byte; a shorter
    // name would be copied whole.
    size_t at = 0;
    for (; at < 3 && name[at]; at++) buffer[at] = capitals ? upper(name[at]) : name[at];
    buffer[at] = '\0';
    return handle_accents(buffer);
}

// A time stamp in a buffer of known room; whatever would pass it is dropped.
struct stamp_builder : utl::text_builder {
    using text_builder::text_builder;
    // Raises letters while copying, since the names are constants shared by all callers.
    void add_name(const char *name, bool capitals) {
        for (; *name; name++) put(capitals ? upper(*name) : *name);
    }
    // The number in at least width digits, zeros in front.
    void add_number(int value, int width) { print("%0*d", width, value); }
};

// Writes one code, a letter repeated count times; false for a code that
// does not exist.
bool format_code(stamp_builder &out, char letter, size_t count, LONG_DATE date, LONG_TIME time) {
    // The date is packed as year, month, day: 20240309 gives year 2024, month 3 and day 9.
    const int year = static_cast<int>(date / 10000);
    const int month = static_cast<int>(date / 100 % 100);
    const int day = static_cast<int>(date % 100);
    const int weekday = day_of_week(date);
    switch (letter) {
    // One y is the day number from julian_date in three digits, two the short year, four the full
    // year. Three, or more than four, is no code.
    case 'y':
        if (count == 1)
            out.add_number(julian_date(date), 3);
        else if (count == 2)
            out.add_number(year % 100, 2);
        else if (count == 4) {
            // The year goes out in two halves: 2024 gives 20, then 24.
            out.add_number(year / 100, 2);
            out.add_number(year % 100, 2);
        } else
            return false;
        return true;
    // The letter m serves both minutes and months, told apart by the count: %m is the minute, %mm
    // the month number, %mmm the short name, %mmmm the full one. A capital M exists only for the
    // two names, which it puts in capitals.
    case 'm':
    case 'M':
        // Minutes are the third and fourth digits of the eight-digit time: 14050900 / 10000 is
        // 1405, and the remainder by 100 is 5, written 05.
        if (count == 1 && letter == 'm')
            out.add_number(static_cast<int>(time / 10000 % 100), 2);
        else if (count == 2 && letter == 'm')
            out.add_number(month, 2);
        else if (count == 3)
            out.add_name(get_month_abbrev(month, letter == 'M'), false);
        else if (count == 4)
            out.add_name(get_month_name(month), letter == 'M');
        else
            return false;
        return true;
    case 'd':
    // Works as for months, but a single d is no code. The abbreviation arrives already in capitals
    // when asked for, so add_name is told not to raise it again; the full name is raised there
    // instead.
    case 'D':
        if (count == 2 && letter == 'd')
            out.add_number(day, 2);
        else if (count == 3)
            out.add_name(get_day_abbrev(weekday, letter == 'D'), false);
        else if (count == 4)
            out.add_name(get_day_name(weekday), letter == 'D');
        else
            return false;
        return true;
    case 'h':
        if (count != 1) return false;
        // Hours are the leading digits, so 14050900 gives 14 with no remainder to take.
        out.add_number(static_cast<int>(time / 1000000), 2);
        return true;
    case 's':
        if (count != 1) return false;
        out.add_number(static_cast<int>(time / 100 % 100), 2);
        return true;
    case 'c':
        if (count != 1) return false;
        // Hundredths of a second, the last two digits of the time. timestamp_string fills them
        // with zeros, because its clock reading is in whole seconds.
        out.add_number(static_cast<int>(time % 100), 2);
        return true;
    case 'w':
        // Weekdays count from 0 inside the program but are printed from 1, so Sunday appears as 1.
        if (count == 1)
            out.add_number(weekday + 1, 1);
        else if (count == 2)
            out.add_number(week_of_year(date), 2);
        else
            return false;
        return true;
    case 'q':
        if (count != 1) return false;
        out.add_number(year_quarter(date), 1);
        return true;
    default:
        // Nothing has been written to the output when false is returned, here or above, so the
        // caller can put the letters there instead.
        return false;
    }
}

bool is_letter(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

} // namespace

// A number out of range gives -1 and leaves the language in force unchanged.
int set_userlang(int language) {
    if (language < 0 || language >= USERLANG_COUNT) return -1;
    current_language = language;
    return 0;
}

// The code is compared with case, so "EN" is found and "en" gives -1 with the language unchanged.
// An empty code selects row 0, just as "--" does.
int set_userlang_str(const char *code) {
    sys_check(code != NULL);
    if (*code == '\0') return set_userlang(0);
    for (int language = 0; language < USERLANG_COUNT; language++)
        if (strcmp(languages[language].code, code) == 0) return set_userlang(language);
    return -1;
}

int get_userlang(void) {
    return current_language;
}

const char *get_userlang_str(void) {
    return current().code;
}

void set_accents(Bool accents) {
    use_accents = accents;
}

Bool get_accents(void) {
    return use_accents;
}

const char *handle_accents(const char *text) {
    return text;
}

// Covers 0 to 19, the numbers with an entry of their own. The pointer leads to constant text, so
// it stays good after a change of language and must not be freed or written to.
const char *get_units_name(int units) {
    sys_check(units >= 0 && units <= 19);
    return handle_accents((*current().units)[units]);
}

// Takes the whole number, not the tens digit, and ignores the units: 47 / 10 - 1 is 3, the entry
// "forty".
const char *get_tens_name(int number) {
    sys_check(number >= 10 && number <= 99);
    return handle_accents((*current().tens)[number / 10 - 1]);
}

const char *get_day_name(int day) {
    sys_check(day >= 0 && day <= 6);
    return handle_accents((*current().days)[day]);
}

const char *get_month_name(int month) {
    sys_check(month >= 1 && month <= 12);
    return handle_accents((*current().months)[month - 1]);
}

const char *get_day_abbrev(int day, Bool capitals) {
    // Overwritten by the next call, so copy the result to keep it. Months have a buffer of their
    // own, so one day and one month abbreviation can be held together.
    static char abbrev[4];
    return abbreviate(get_day_name(day), capitals, abbrev);
}

const char *get_month_abbrev(int month, Bool capitals) {
    static char abbrev[4];
    return abbreviate(get_month_name(month), capitals, abbrev);
}

// Returns the buffer given, or a new one from mem_alloc that then belongs to the caller; NULL
// means the allocation failed. With "%yyyy-%mm-%dd" on 9 March 2024 the result is "2024-03-09".
char *timestamp_string(char *buffer, const char *picture) {
    sys_check(picture != NULL);
    // Every code gives fewer characters than twice its own length, so
    // this much always holds the result and its NUL.
    const size_t room = *picture ? 2 * strlen(picture) : 1;
    // A caller's own buffer must offer the same room, as its size is not passed in: twice the
    // picture's length, or 1 for an empty picture. The 13 characters of "%yyyy-%mm-%dd" ask for
    // 26.
    if (buffer == NULL) {
        buffer = static_cast<char *>(mem_alloc(room));
        if (buffer == NULL) return NULL;
    }

    // One clock reading for date and time, so midnight cannot fall between.
    const time_t now = date_clock();
    // tm_year counts from 1900 and tm_mon from 0, hence the additions below: 124 and 2 become 2024
    // and 3.
    const struct tm *local = safe_localtime(&now);
    const LONG_DATE date =
        (local->tm_year + 1900) * 10000 + (local->tm_mon + 1) * 100 + local->tm_mday;
    // Packed as hours, minutes, seconds and hundredths, two digits each: 14:05:09 becomes
    // 14050900. format_code takes it apart by the same places, so the two must change together.
    const LONG_TIME time = local->tm_hour * 1000000 + local->tm_min * 10000 + local->tm_sec * 100;

    stamp_builder out(buffer, room);
    for (const char *at = picture; *at;) {
        // A percent sign counts as the start of a code only before a letter or another percent
        // sign. Before a blank, a digit or the end of the picture it is copied as plain text, so
        // "5 % off" stays as written.
        if (*at != '%' || !(is_letter(at[1]) || at[1] == '%')) {
            out.put(*at++);
            continue;
        }
        if (at[1] == '%') {
            out.put('%');
            at += 2;
            continue;
        }
        // The code is the longest run of one same letter, so equal letters right after a code are
        // taken into it. A new percent sign ends the run: "%mm%m" is the month, then the minute.
        const char letter = *++at;
        size_t count = 0;
        while (at[count] == letter) count++;
        // An unknown code leaves its letters in the text but loses the percent sign: "%hh" comes
        // out as "hh".
        if (!format_code(out, letter, count, date, time)) out.put(at, count);
        at += count;
    }
    return buffer;
}
