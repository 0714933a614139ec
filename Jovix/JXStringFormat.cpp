// printf-style formatting and locale number text for CJXString.
//
// Number text goes through ICU number formatters: one decimal and one
// currency formatter, each created on first use, shared by the whole process
// and guarded by one mutex, because every call changes their settings
// (fraction digits, currency symbol) for its duration.
#include "Jovix/JXNumberLocale.h"
#include "Jovix/JXSecureCRT.h"
#include "Jovix/JXString.h"

#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace {

// First attempt on the stack; then doubling heap attempts up to this many
// characters (64 MB), after which the result counts as too long to format.
constexpr unsigned long kStackFormatSize = 4096;
constexpr unsigned long kMaxFormatSize = 1UL << 24;

} // namespace

// Without a format, the result is a string without storage, as it is after any failure below.
CJXString CJXString::FromFormat(const wchar_t* format, ...)
{
    if (!format || !*format)
        return CJXString();
    va_list args;
    va_start(args, format);
    CJXString result;
    wchar_t stackBuffer[kStackFormatSize];
    va_list attempt;
    // Each attempt consumes its own copy of the arguments, so args stays unread for the retries.
    va_copy(attempt, args);
    int written = _vsnwprintf_s(stackBuffer, kStackFormatSize, kStackFormatSize - 1, format, attempt);
    va_end(attempt);
    // written is the number of characters produced, so the stack text is copied with exactly that
    // length.
    if (written >= 0) {
        result = CJXString(stackBuffer, static_cast<unsigned long>(written));
    } else if (errno != EILSEQ) {
        // The output did not fit. A conversion error (EILSEQ) would fail
        // again at any size, so only a lack of room is retried.
        for (unsigned long size = kStackFormatSize * 2; size <= kMaxFormatSize; size *= 2) {
            // A failed allocation ends the retries and leaves the result without storage instead
            // of throwing.
            std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[size]);
            if (!buffer)
                break;
            va_copy(attempt, args);
            written = _vsnwprintf_s(buffer.get(), size, size - 1, format, attempt);
            va_end(attempt);
            if (written >= 0) {
                result = CJXString(buffer.get(), static_cast<unsigned long>(written));
                break;
            }
            if (errno == EILSEQ)
                break;
        }
    }
    va_end(args);
    return result;
}

// ---------------------------------------------------------------------------
// Locale numbers

namespace {

// formatter is null when opening failed. currencySymbol keeps the locale's symbol so it can be put
// back after being blanked, and numberChars holds the characters that may begin a number.
struct FormatterWrapper
{
    UNumberFormat* formatter = nullptr;
    CJXString currencySymbol;
    CJXString numberChars;

    ~FormatterWrapper()
    {
        if (formatter)
            unum_close(formatter);
    }
};

// One mutex guards the override, both formatters and every temporary change of their settings.
std::mutex g_numberMutex;
std::string g_localeOverride;
std::unique_ptr<FormatterWrapper> g_numberFormatter;
std::unique_ptr<FormatterWrapper> g_currencyFormatter;

std::string ToIcuLocale(const char* name)
{
    // For example, "de_DE.UTF-8" and "sr_RS@latin" become "de_DE" and "sr_RS".
    std::string id(name ? name : "");
    size_t cut = id.find_first_of(".@");
    if (cut != std::string::npos)
        id.erase(cut);
    // The C locale has no number conventions of its own to offer a user;
    // English (United States) is the closest plain form with grouping and a
    // currency.
    if (id.empty() || id == "C" || id == "POSIX")
        return "en_US";
    return id;
}

std::string LocaleFor(const char* category)
{
    // The override is stored already converted, so it is returned as it is.
    if (!g_localeOverride.empty())
        return g_localeOverride;
    // The same order of precedence the C library uses: LC_ALL, then the category, then LANG.
    for (const char* variable : {"LC_ALL", category, "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return ToIcuLocale(value);
    }
    return ToIcuLocale(nullptr);
}

std::u16string ToUnits(const CJXString& text)
{
    // Goes through the string's UTF-16 cache, so characters above U+FFFF arrive as surrogate
    // pairs.
    const unsigned short* units = text.GetUTF16Buffer();
    std::u16string result;
    for (; *units; ++units)
        result.push_back(static_cast<char16_t>(*units));
    return result;
}

CJXString FromUnits(const UChar* units, int32_t length)
{
    // The ICU output need not be terminated; the copy adds the terminator FromUTF16String needs.
    std::basic_string<unsigned short> copy(units, units + length);
    return CJXString::FromUTF16String(copy.c_str());
}

CJXString Symbol(const UNumberFormat* formatter, UNumberFormatSymbol symbol)
{
    UChar buffer[64];
    UErrorCode status = U_ZERO_ERROR;
    // A symbol longer than 64 units fails, and the empty string then adds nothing to numberChars.
    int32_t length = unum_getSymbol(formatter, symbol, buffer, 64, &status);
    return U_SUCCESS(status) ? FromUnits(buffer, length) : CJXString();
}

CJXString TextAttribute(const UNumberFormat* formatter, UNumberFormatTextAttribute attribute)
{
    UChar buffer[64];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = unum_getTextAttribute(formatter, attribute, buffer, 64, &status);
    return U_SUCCESS(status) ? FromUnits(buffer, length) : CJXString();
}

void SetCurrencySymbol(UNumberFormat* formatter, const CJXString& symbol)
{
    std::u16string units = ToUnits(symbol);
    UErrorCode status = U_ZERO_ERROR;
    // Errors are ignored; an empty symbol blanks the currency symbol.
    unum_setSymbol(formatter, UNUM_CURRENCY_SYMBOL, units.c_str(), static_cast<int32_t>(units.size()), &status);
}

std::unique_ptr<FormatterWrapper> MakeFormatter(bool currency)
{
    auto wrapper = std::make_unique<FormatterWrapper>();
    std::string locale = LocaleFor(currency ? "LC_MONETARY" : "LC_NUMERIC");
    UErrorCode status = U_ZERO_ERROR;
    wrapper->formatter = unum_open(currency ? UNUM_CURRENCY : UNUM_DECIMAL, nullptr, 0, locale.c_str(), nullptr, &status);
    // The wrapper with a null formatter is still returned and cached, so every later call yields 0
    // or an empty string until JXSetNumberLocale drops it.
    if (U_FAILURE(status)) {
        if (wrapper->formatter)
            unum_close(wrapper->formatter);
        wrapper->formatter = nullptr;
        return wrapper;
    }
    UNumberFormat* f = wrapper->formatter;
    bool grouping = unum_getAttribute(f, UNUM_GROUPING_USED) != 0;
    // Lenient currency parsing accepts a plain space where the locale puts a
    // no-break space between amount and symbol, and amounts without symbol.
    if (currency)
        unum_setAttribute(f, UNUM_LENIENT_PARSE, 1);
    // Digits plus the locale's separators, signs and affixes, so Parse can skip any leading text
    // up to the first of them.
    CJXString chars(L"0123456789");
    if (currency) {
        wrapper->currencySymbol = Symbol(f, UNUM_CURRENCY_SYMBOL);
        chars += Symbol(f, UNUM_MONETARY_SEPARATOR_SYMBOL);
        chars += TextAttribute(f, UNUM_NEGATIVE_PREFIX);
        chars += TextAttribute(f, UNUM_NEGATIVE_SUFFIX);
        chars += TextAttribute(f, UNUM_POSITIVE_PREFIX);
        chars += TextAttribute(f, UNUM_POSITIVE_SUFFIX);
        if (grouping)
            chars += Symbol(f, UNUM_MONETARY_GROUPING_SEPARATOR_SYMBOL);
    } else {
        chars += Symbol(f, UNUM_DECIMAL_SEPARATOR_SYMBOL);
        chars += Symbol(f, UNUM_GROUPING_SEPARATOR_SYMBOL);
        chars += Symbol(f, UNUM_EXPONENTIAL_SYMBOL);
        chars += Symbol(f, UNUM_PLUS_SIGN_SYMBOL);
        chars += Symbol(f, UNUM_MINUS_SIGN_SYMBOL);
    }
    wrapper->numberChars = chars;
    return wrapper;
}

// Both called with g_numberMutex held.
FormatterWrapper& NumberFormatter()
{
    if (!g_numberFormatter)
        g_numberFormatter = MakeFormatter(false);
    return *g_numberFormatter;
}

FormatterWrapper& CurrencyFormatter()
{
    if (!g_currencyFormatter)
        g_currencyFormatter = MakeFormatter(true);
    return *g_currencyFormatter;
}

double Parse(const FormatterWrapper& wrapper, const CJXString& text, bool* ok)
{
    // On every failure *ok is left as it is; both callers set it to false first.
    if (!wrapper.formatter || text.IsEmpty())
        return 0;
    // For example, "Total: 1,234.5" in en_US starts at position 7 and parses "1,234.5" as 1234.5.
    unsigned long start = text.FindFirstOf(wrapper.numberChars);
    if (start == CJXString::InvalidPos)
        return 0;
    std::u16string units = ToUnits(text.SubString(start, CJXString::InvalidPos));
    int32_t position = 0;
    UErrorCode status = U_ZERO_ERROR;
    double value = unum_parseDouble(wrapper.formatter, units.c_str(), static_cast<int32_t>(units.size()),
                                    &position, &status);
    if (U_FAILURE(status) || std::isnan(value))
        return 0;
    if (ok)
        *ok = true;
    return value;
}

CJXString Format(const FormatterWrapper& wrapper, double value, int minFractionDigits, int maxFractionDigits)
{
    if (!wrapper.formatter)
        return CJXString();
    // A zero of either sign is written as the locale's plain zero, never "-0".
    if (value == 0)
        value = 0;
    // Negative digit counts are treated as 0.
    unum_setAttribute(wrapper.formatter, UNUM_MIN_FRACTION_DIGITS, minFractionDigits < 0 ? 0 : minFractionDigits);
    unum_setAttribute(wrapper.formatter, UNUM_MAX_FRACTION_DIGITS, maxFractionDigits < 0 ? 0 : maxFractionDigits);
    UChar buffer[256];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = unum_formatDouble(wrapper.formatter, value, buffer, 256, nullptr, &status);
    // The not-terminated warning means the text filled all 256 units, so a possibly cut number is
    // not returned.
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
        return CJXString();
    return FromUnits(buffer, length);
}

} // namespace

void JXSetNumberLocale(const char* locale)
{
    std::lock_guard<std::mutex> lock(g_numberMutex);
    // A null or empty locale returns to the environment's choice; dropping both formatters makes
    // the next call reopen them with the new locale.
    g_localeOverride = (locale && *locale) ? ToIcuLocale(locale) : std::string();
    g_numberFormatter.reset();
    g_currencyFormatter.reset();
}

std::string JXGetNumberLocale()
{
    std::lock_guard<std::mutex> lock(g_numberMutex);
    // Reports the locale numbers are formatted in: the override if set, else the environment's.
    return LocaleFor("LC_NUMERIC");
}

double CJXString::ToDouble(bool* ok) const
{
    if (ok)
        *ok = false;
    std::lock_guard<std::mutex> lock(g_numberMutex);
    return Parse(NumberFormatter(), *this, ok);
}

int CJXString::ToInteger(bool* ok) const
{
    // Half up: 2.5 gives floor(3.0) = 3, and -2.5 gives floor(-2.0) = -2. A failed parse gives 0
    // here.
    double value = std::floor(ToDouble(ok) + 0.5);
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

double CJXString::ToCurrencyNumber(bool* ok) const
{
    if (ok)
        *ok = false;
    std::lock_guard<std::mutex> lock(g_numberMutex);
    FormatterWrapper& wrapper = CurrencyFormatter();
    if (!wrapper.formatter)
        return 0;
    // Amounts written without the currency symbol parse too.
    bool withoutSymbol = !wrapper.currencySymbol.IsEmpty() && Find(wrapper.currencySymbol) == InvalidPos;
    if (withoutSymbol)
        SetCurrencySymbol(wrapper.formatter, CJXString());
    double value = Parse(wrapper, *this, ok);
    if (withoutSymbol)
        SetCurrencySymbol(wrapper.formatter, wrapper.currencySymbol);
    return value;
}

CJXString CJXString::FromNumber(double value, int minFractionDigits, int maxFractionDigits)
{
    std::lock_guard<std::mutex> lock(g_numberMutex);
    return Format(NumberFormatter(), value, minFractionDigits, maxFractionDigits);
}

CJXString CJXString::FromCurrency(double value, int minFractionDigits, int maxFractionDigits)
{
    std::lock_guard<std::mutex> lock(g_numberMutex);
    return Format(CurrencyFormatter(), value, minFractionDigits, maxFractionDigits);
}

CJXString CJXString::FromCurrencyNumber(double value, int minFractionDigits, int maxFractionDigits)
{
    std::lock_guard<std::mutex> lock(g_numberMutex);
    FormatterWrapper& wrapper = CurrencyFormatter();
    if (!wrapper.formatter)
        return CJXString();
    // The symbol is blanked for this one call and restored before the lock is released.
    SetCurrencySymbol(wrapper.formatter, CJXString());
    CJXString result = Format(wrapper, value, minFractionDigits, maxFractionDigits);
    SetCurrencySymbol(wrapper.formatter, wrapper.currencySymbol);
    // The space that separated the symbol from the amount ("1.234,50 " in
    // German) has nothing left to separate.
    return result.Trim(L" \u00A0\u202F");
}
