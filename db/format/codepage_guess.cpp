// SPDX-License-Identifier: MIT
#include "format/codepage_guess.h"

#include <unicode/uchar.h>
#include <unicode/ucsdet.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>

#include "format/codepage.h"
#include "format/paradox.h"

namespace pdx {
namespace {

// Pages that write the same languages, DOS first.
const std::vector<std::vector<int>> kFamilies = {
    {437, 850, 860, 863, 865, 1252, 28591, 28605},
    {866, 855, 1251, 20866, 21866, 28595},
    {737, 869, 1253, 28597},
    {852, 1250, 28592},
    {857, 1254, 28599},
    {862, 1255, 28598},
    {720, 864, 1256, 28596},
    {775, 1257, 28603},
};

// Tried for every table, after its family: in this order when two pages
// decode a sample the same.
constexpr int kCommonCandidates[] = {932, 866, 1251, 20866, 737, 1253, 852, 1250, 437, 850, 1252};

// What a letter of a word is written in.
enum class Script { None, Latin, Cyrillic, Greek, Japanese, Hangul, Other };

Script scriptOf(UChar32 c)
{
    UErrorCode err = U_ZERO_ERROR;
    switch (uscript_getScript(c, &err)) {
    case USCRIPT_LATIN:
        return Script::Latin;
    case USCRIPT_CYRILLIC:
        return Script::Cyrillic;
    case USCRIPT_GREEK:
        return Script::Greek;
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
        return Script::Japanese;
    case USCRIPT_HANGUL:
        return Script::Hangul;
    case USCRIPT_COMMON:
    case USCRIPT_INHERITED:
        return Script::None;
    default:
        return Script::Other;
    }
}

bool isCyrillicVowel(UChar32 c)
{
    static constexpr std::u16string_view kVowels = u"аеёиоуыэюяіїєАЕЁИОУЫЭЮЯІЇЄ";
    return kVowels.find(static_cast<char16_t>(c)) != std::u16string_view::npos;
}

bool isGreekWithTonos(UChar32 c)
{
    static constexpr std::u16string_view kTonos = u"άέήίόύώΆΈΉΊΌΎΏΐΰ";
    return kTonos.find(static_cast<char16_t>(c)) != std::u16string_view::npos;
}

// The letters other than ASCII that languages written in Latin letters
// use (lower case). A text in one language uses those of one of them; a
// text read in the wrong page turns some into letters of another.
constexpr std::u16string_view kLatinAlphabets[] = {
    u"äöüß",             // German
    u"àâæçéèêëîïôœùûüÿ", // French
    u"áéíñóúü",          // Spanish
    u"áâãàçéêíóôõú",     // Portuguese
    u"àèéìíîòóùú",       // Italian
    u"éëïóöüèá",         // Dutch
    u"æøåéóôàè",         // Danish, Norwegian
    u"åäöéü",            // Swedish, Finnish
    u"áðéíóúýþæö",       // Icelandic
    u"àçèéíïòóúü",       // Catalan
    u"áčďéěíňóřšťúůýž",  // Czech
    u"áäčďéíĺľňóôŕšťúýž", // Slovak
    u"ąćęłńóśźż",        // Polish
    u"áéíóöőúüű",        // Hungarian
    u"ăâîșşțţ",          // Romanian
    u"čćđšž",            // Croatian, Slovene, Serbian
    u"çğıöşü",           // Turkish
};

// Letters other than ASCII, by their lower case, in a Latin reading.
struct LatinLetters {
    std::vector<std::pair<UChar32, std::uint64_t>> counts;
    void add(UChar32 c)
    {
        c = u_tolower(c);
        for (auto& [letter, n] : counts)
            if (letter == c) {
                ++n;
                return;
            }
        counts.emplace_back(c, 1);
    }
    // The share of them that the one alphabet covering most takes.
    double coverage() const
    {
        std::uint64_t total = 0, best = 0;
        for (const auto& [letter, n] : counts)
            total += n;
        for (std::u16string_view alphabet : kLatinAlphabets) {
            std::uint64_t covered = 0;
            for (const auto& [letter, n] : counts)
                if (letter <= 0xFFFF && alphabet.find(static_cast<char16_t>(letter)) != std::u16string_view::npos)
                    covered += n;
            best = std::max(best, covered);
        }
        return total == 0 ? 1.0 : double(best) / double(total);
    }
    std::uint64_t total() const
    {
        std::uint64_t t = 0;
        for (const auto& [letter, n] : counts)
            t += n;
        return t;
    }
};

// How plausible a page's reading of the sample is.
struct Reading {
    int codePage = 0;
    std::uint64_t replaced = 0; // U+FFFD
    std::uint64_t nonAscii = 0; // characters other than ASCII
    double points = 0;          // letters in plausible words, less what is wrong
    std::size_t hash = 0;       // of the whole decoded sample
};

constexpr double kReplacementCost = 8;
constexpr double kControlCost = 8;

// Scores one word: the characters between white space, ASCII digits and
// punctuation, without the symbols at either end.
double scoreWord(const std::vector<UChar32>& word, LatinLetters& latinLetters)
{
    std::size_t begin = 0, end = word.size();
    while (begin < end && !u_isalpha(word[begin]))
        ++begin;
    while (end > begin && !u_isalpha(word[end - 1]))
        --end;
    if (begin == end)
        return 0;

    int letters = 0, nonAsciiLetters = 0, inner = 0, caseBreaks = 0, cyrillic = 0, cyrillicVowels = 0, tonos = 0,
        accentedLatin = 0, latin = 0;
    unsigned scripts = 0;
    bool asciiLatinOnly = true;
    UChar32 previous = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const UChar32 c = word[i];
        if (u_getIntPropertyValue(c, UCHAR_GENERAL_CATEGORY) == U_NON_SPACING_MARK)
            continue;
        if (!u_isalpha(c)) {
            ++inner;
            previous = 0;
            continue;
        }
        ++letters;
        if (c >= 0x80)
            ++nonAsciiLetters;
        const Script s = scriptOf(c);
        if (s != Script::None)
            scripts |= 1u << static_cast<unsigned>(s);
        if (s == Script::Latin) {
            ++latin;
            if (c >= 0x80) {
                ++accentedLatin;
                asciiLatinOnly = false;
                latinLetters.add(c);
            }
        } else if (s == Script::Cyrillic) {
            ++cyrillic;
            cyrillicVowels += isCyrillicVowel(c);
        } else if (s == Script::Greek) {
            tonos += isGreekWithTonos(c);
        }
        if (previous != 0 && u_islower(previous) && u_isupper(c) && (previous >= 0x80 || c >= 0x80))
            ++caseBreaks;
        previous = c;
    }
    if (nonAsciiLetters == 0)
        return 0; // read the same in every page: tells nothing

    double bad = 3.0 * inner + 2.0 * caseBreaks;
    const unsigned latinBit = 1u << static_cast<unsigned>(Script::Latin);
    const unsigned japaneseBit = 1u << static_cast<unsigned>(Script::Japanese);
    const bool mixed = std::popcount(scripts) > 1 && !(scripts == (latinBit | japaneseBit) && asciiLatinOnly);
    if (mixed)
        bad += 2.0 * letters;
    if (latin >= 3 && 3 * accentedLatin > 2 * latin)
        bad += 2.0 * accentedLatin; // no language writes words of accented letters only
    if (cyrillic >= 4 && cyrillicVowels == 0)
        bad += 2.0 * cyrillic;
    if (tonos > 1)
        bad += 2.0 * (tonos - 1); // a Greek word has one accent
    return bad > 0 ? -bad : nonAsciiLetters;
}

// The character of the well-formed UTF-8 `text` at `i`; moves `i` past it.
UChar32 nextCodePoint(const std::string& text, std::size_t& i)
{
    const auto byte = [&](std::size_t k) { return static_cast<UChar32>(static_cast<unsigned char>(text[k])); };
    const UChar32 b = byte(i);
    if (b < 0x80) {
        ++i;
        return b;
    }
    const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    if (i + n > text.size()) {
        i = text.size();
        return 0xFFFD;
    }
    UChar32 c = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k)
        c = c << 6 | (byte(i + k) & 0x3F);
    i += n;
    return c;
}

Reading read(const TextDecoder& decoder, const std::vector<std::string>& sample)
{
    Reading r;
    r.codePage = decoder.codePage();
    std::string text;
    std::vector<UChar32> word;
    std::size_t hash = 0;
    LatinLetters latinLetters;
    for (const std::string& value : sample) {
        text.resize(3 * value.size());
        char* end = decoder.decode(reinterpret_cast<const std::uint8_t*>(value.data()), value.size(), text.data(),
                                   false, nullptr, r.replaced);
        text.resize(static_cast<std::size_t>(end - text.data()));
        hash = hash * 1000003 ^ std::hash<std::string>{}(text);
        word.clear();
        for (std::size_t i = 0; i < text.size();) {
            const UChar32 c = nextCodePoint(text, i);
            if (c >= 0x80)
                ++r.nonAscii;
            if (c == 0xFFFD) {
                r.points -= kReplacementCost;
            } else if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7F && c < 0xA0)
                       || u_charType(c) == U_PRIVATE_USE_CHAR) {
                r.points -= kControlCost;
            }
            const bool separator = c < 0x80 ? !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
                                            : (u_isUWhiteSpace(c) || c == 0xFFFD);
            if (separator) {
                r.points += scoreWord(word, latinLetters);
                word.clear();
            } else {
                word.push_back(c);
            }
        }
        r.points += scoreWord(word, latinLetters);
    }
    r.hash = hash;
    // Letters no one language writes together count against the reading.
    r.points -= (1.0 - latinLetters.coverage()) * double(latinLetters.total());
    return r;
}

// ICU's name of a charset it detects, as our code page.
int pageOfDetectorName(std::string_view name)
{
    static constexpr std::pair<std::string_view, int> kNames[] = {
        {"Shift_JIS", 932},   {"windows-1251", 1251}, {"KOI8-R", 20866},      {"ISO-8859-1", 1252},
        {"windows-1252", 1252}, {"ISO-8859-2", 1250}, {"windows-1250", 1250}, {"ISO-8859-7", 1253},
        {"windows-1253", 1253}, {"ISO-8859-9", 1254}, {"windows-1254", 1254}, {"ISO-8859-8", 1255},
        {"windows-1255", 1255}, {"windows-1256", 1256}, {"GB18030", 936},     {"EUC-KR", 949},
        {"Big5", 950},
    };
    for (const auto& [n, cp] : kNames)
        if (n == name)
            return cp;
    return 0;
}

// ICU's confidence (0-100) in each page it recognises in the sample.
std::vector<std::pair<int, int>> detectorConfidence(const std::vector<std::string>& sample)
{
    std::vector<std::pair<int, int>> found;
    std::string joined;
    for (const std::string& v : sample) {
        joined += v;
        joined += '\n';
    }
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)> det(ucsdet_open(&err), ucsdet_close);
    if (U_FAILURE(err))
        return found;
    ucsdet_setText(det.get(), joined.data(), static_cast<std::int32_t>(joined.size()), &err);
    std::int32_t n = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(det.get(), &n, &err);
    if (U_FAILURE(err))
        return found;
    for (std::int32_t i = 0; i < n; ++i) {
        UErrorCode e = U_ZERO_ERROR;
        const char* name = ucsdet_getName(matches[i], &e);
        const std::int32_t conf = ucsdet_getConfidence(matches[i], &e);
        if (U_FAILURE(e) || !name)
            continue;
        if (const int cp = pageOfDetectorName(name); cp != 0
            && std::none_of(found.begin(), found.end(), [&](const auto& f) { return f.first == cp; }))
            found.emplace_back(cp, conf);
    }
    return found;
}

// The least evidence a suggestion needs: letters other than ASCII that the
// page reads into plausible words.
constexpr double kLeastEvidence = 8;

} // namespace

std::vector<int> candidateCodePages(int codePage)
{
    std::vector<int> pages;
    const auto add = [&](int cp) {
        if (cp != codePage && std::find(pages.begin(), pages.end(), cp) == pages.end()
            && TextDecoder::forCodePage(cp)->known())
            pages.push_back(cp);
    };
    for (const std::vector<int>& family : kFamilies)
        if (std::find(family.begin(), family.end(), codePage) != family.end())
            for (int cp : family)
                add(cp);
    for (int cp : kCommonCandidates)
        add(cp);
    return pages;
}

CodePageGuess guessCodePage(const std::vector<std::string>& sample, int codePage)
{
    CodePageGuess guess;
    const auto own = TextDecoder::forCodePage(codePage);
    const Reading current = read(*own, sample);
    guess.replaced = current.replaced;
    if (current.replaced == 0)
        return guess;

    std::vector<Reading> readings;
    for (int cp : candidateCodePages(codePage))
        readings.push_back(read(*TextDecoder::forCodePage(cp), sample));
    // ICU's confidence weighs as much as half the letters it is about.
    for (const auto& [cp, confidence] : detectorConfidence(sample))
        for (Reading& r : readings)
            if (r.codePage == cp && r.replaced == 0 && r.points > 0)
                r.points += r.points * 0.5 * confidence / 100.0;

    // The best reading (the first of equal ones), and the best of those
    // that read the sample otherwise.
    const Reading* best = nullptr;
    for (const Reading& r : readings)
        if (!best || r.points > best->points)
            best = &r;
    if (!best || best->replaced != 0 || best->points < kLeastEvidence || best->points < 0.5 * double(best->nonAscii))
        return guess;
    double rival = current.points;
    for (const Reading& r : readings)
        if (&r != best && r.hash != best->hash)
            rival = std::max(rival, r.points);
    if (best->points - rival < std::max(kLeastEvidence / 2, 0.2 * double(best->nonAscii)))
        return guess;
    guess.codePage = best->codePage;
    return guess;
}

// The first 16 KiB of a memo, cut before a byte below 0x40: one that no
// supported page reads as part of a longer character.
std::string_view memoStart(std::string_view memo)
{
    constexpr std::size_t kMost = 16 << 10;
    if (memo.size() <= kMost)
        return memo;
    std::size_t n = kMost;
    while (n > 0 && static_cast<unsigned char>(memo[n - 1]) >= 0x40)
        --n;
    return memo.substr(0, n);
}

std::vector<std::string> sampleText(const Table& table, const SampleLimits& limits)
{
    std::vector<std::string> sample;
    std::vector<std::size_t> alpha, memo;
    for (std::size_t i = 0; i < table.fields().size(); ++i) {
        const FieldType t = table.fields()[i].type;
        if (t == FieldType::Alpha)
            alpha.push_back(i);
        else if (t == FieldType::Memo)
            memo.push_back(i);
    }
    if (alpha.empty() && memo.empty())
        return sample;
    const auto highByte = [](std::string_view v) {
        return std::any_of(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    };
    std::size_t bytes = 0;
    const auto keep = [&](std::string_view v) {
        if (!highByte(v))
            return true;
        sample.emplace_back(v);
        bytes += v.size();
        return sample.size() < limits.values && bytes < limits.bytes;
    };
    try {
        TableReader reader(table);
        const std::uint64_t records = std::min(table.recordCount(), limits.records);
        for (std::uint64_t r = 0; r < records; ++r) {
            const std::uint8_t* rec = reader.record(r);
            for (std::size_t f : alpha) {
                const Field& field = table.fields()[f];
                const char* p = reinterpret_cast<const char*>(rec + field.offset);
                const void* nul = std::memchr(p, 0, field.length);
                const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - p) : field.length;
                if (!keep(std::string_view(p, n)))
                    return sample;
            }
            for (std::size_t f : memo)
                if (!keep(memoStart(reader.blob(rec, f))))
                    return sample;
        }
    } catch (const std::exception&) {
        // What was read so far is the sample.
    }
    return sample;
}

CodePageGuess guessCodePage(const Table& table, const SampleLimits& limits)
{
    return guessCodePage(sampleText(table, limits), table.codePage());
}

std::string codePageName(int codePage)
{
    switch (codePage) {
    case 20866:
        return "KOI8-R";
    case 21866:
        return "KOI8-U";
    case TextDecoder::kUtf8:
        return "UTF-8";
    case TextDecoder::kHpRoman8:
        return "HP-Roman8";
    default:
        return "CP" + std::to_string(codePage);
    }
}

std::string groupedNumber(std::uint64_t n)
{
    std::string digits = std::to_string(n);
    for (std::size_t i = digits.size(); i > 3; i -= 3)
        digits.insert(i - 3, ",");
    return digits;
}

} // namespace pdx
