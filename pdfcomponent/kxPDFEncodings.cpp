/*
 * Converts between UTF-16 text and the one-byte codes of the PDF encodings, and produces the font
 * /Encoding value for each. Each encoding index has a 256-entry table from code to character,
 * built once on first use. In every table zero means "no character", and codes below 32 are never
 * filled. Encoding looks up each character's code. A character with no code falls back, in turn,
 * to an ASCII spelling, its plain letter, '?', and finally a space. Decoding reads the table
 * directly.
 */
#include "pdfcomponent/kxPDFEncodings.h"

#include <array>
#include <cstring>

#include "pdfcomponent/kxCstPDFDoc.h"
#include "platform/kernel/Kernel.h"

namespace kx {

namespace {

using TCodeTable = std::array<char16_t, 256>;

// MacRomanEncoding, codes 0x80..0xFF (ISO 32000-1, annex D). The fifteen
// codes that the Mac OS code page fills but the PDF font encoding does not
// (not-equal, infinity, the apple ...) are left undefined: a reader need not
// know them.
constexpr char16_t MacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0,      0x00C6, 0x00D8, 0,      0x00B1, 0,      0,
    0x00A5, 0x00B5, 0,      0,      0,      0,      0,      0x00AA, 0x00BA, 0,      0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0,      0x0192, 0,      0,      0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0,      0x00FF, 0x0178, 0x2044,
    0x00A4, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0,      0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

// One code and the character it stands for, used for encodings that differ from ASCII at only a
// few codes.
struct TCodeChar {
    uint8_t Code;
    char16_t Char;
};

// StandardEncoding where it is not ASCII (codes 0x27 and 0x60 hold the curly
// quotes; 0xA1..0xFB are sparse).
constexpr TCodeChar StandardSpecial[] = {
    {0x27, 0x2019}, {0x60, 0x2018}, {0xA1, 0x00A1}, {0xA2, 0x00A2}, {0xA3, 0x00A3}, {0xA4, 0x2044}, {0xA5, 0x00A5},
    {0xA6, 0x0192}, {0xA7, 0x00A7}, {0xA8, 0x00A4}, {0xA9, 0x0027}, {0xAA, 0x201C}, {0xAB, 0x00AB}, {0xAC, 0x2039},
    {0xAD, 0x203A}, {0xAE, 0xFB01}, {0xAF, 0xFB02}, {0xB1, 0x2013}, {0xB2, 0x2020}, {0xB3, 0x2021}, {0xB4, 0x00B7},
    {0xB6, 0x00B6}, {0xB7, 0x2022}, {0xB8, 0x201A}, {0xB9, 0x201E}, {0xBA, 0x201D}, {0xBB, 0x00BB}, {0xBC, 0x2026},
    {0xBD, 0x2030}, {0xBF, 0x00BF}, {0xC1, 0x0060}, {0xC2, 0x00B4}, {0xC3, 0x02C6}, {0xC4, 0x02DC}, {0xC5, 0x00AF},
    {0xC6, 0x02D8}, {0xC7, 0x02D9}, {0xC8, 0x00A8}, {0xCA, 0x02DA}, {0xCB, 0x00B8}, {0xCD, 0x02DD}, {0xCE, 0x02DB},
    {0xCF, 0x02C7}, {0xD0, 0x2014}, {0xE1, 0x00C6}, {0xE3, 0x00AA}, {0xE8, 0x0141}, {0xE9, 0x00D8}, {0xEA, 0x0152},
    {0xEB, 0x00BA}, {0xF1, 0x00E6}, {0xF5, 0x0131}, {0xF8, 0x0142}, {0xF9, 0x00F8}, {0xFA, 0x0153}, {0xFB, 0x00DF}};

// MacExpertEncoding: the codes whose glyphs are characters of their own
// (figures above and below the line, fractions, ligatures, punctuation).
// The rest are small capitals and old-style figures, which only expert
// fonts carry and which have no characters of their own.
constexpr TCodeChar MacExpertChars[] = {
    {0x20, 0x0020}, {0x28, 0x207D}, {0x29, 0x207E}, {0x2A, 0x2025}, {0x2B, 0x2024}, {0x2C, 0x002C}, {0x2D, 0x002D},
    {0x2E, 0x002E}, {0x2F, 0x2044}, {0x3A, 0x003A}, {0x3B, 0x003B}, {0x47, 0x00BC}, {0x48, 0x00BD}, {0x49, 0x00BE},
    {0x4A, 0x215B}, {0x4B, 0x215C}, {0x4C, 0x215D}, {0x4D, 0x215E}, {0x4E, 0x2153}, {0x4F, 0x2154}, {0x56, 0xFB00},
    {0x57, 0xFB01}, {0x58, 0xFB02}, {0x59, 0xFB03}, {0x5A, 0xFB04}, {0x5B, 0x208D}, {0x5D, 0x208E}, {0x7B, 0x20A1},
    {0xA1, 0x2078}, {0xA2, 0x2084}, {0xA3, 0x2083}, {0xA4, 0x2086}, {0xA5, 0x2088}, {0xA6, 0x2087}, {0xAA, 0x2082},
    {0xB0, 0x2085}, {0xBB, 0x2089}, {0xBC, 0x2080}, {0xC1, 0x2081}, {0xD0, 0x2012}, {0xDA, 0x00B9}, {0xDB, 0x00B2},
    {0xDC, 0x00B3}, {0xDD, 0x2074}, {0xDE, 0x2075}, {0xDF, 0x2076}, {0xE0, 0x2077}, {0xE1, 0x2079}, {0xE2, 0x2070},
    {0xF6, 0x207F}};

// Builds the table of one index. Case 0 is WinAnsi, 1 MacRoman, 2 MacExpert, 3 Standard and 4
// PDFDocEncoding. Codes the case leaves unset stay zero and so count as undefined, and an index
// without a case gives an all-zero table.
TCodeTable MakeTable(uint8_t Index) {
    TCodeTable T{};
    switch (Index) {
        case 0:   // WinAnsiEncoding: code page 1252 without its five holes
            for (int C = 32; C < 256; ++C) T[C] = kernel::AnsiCharToWide(uint8_t(C));
            // These codes are cleared after the loop, so a character the platform conversion
            // returns for them is not treated as encodable.
            for (int C : {0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D}) T[C] = 0;
            break;
        case 1:
            // Codes 32 to 126 of MacRoman are plain ASCII; 127 stays undefined.
            for (int C = 32; C < 127; ++C) T[C] = char16_t(C);
            for (int C = 0; C < 128; ++C) T[0x80 + C] = MacRomanHigh[C];
            break;
        case 2:
            // Only the listed codes are filled, so plain letters and digits have no code here and
            // are encoded through the fallbacks in EncodeText.
            for (const TCodeChar& E : MacExpertChars) T[E.Code] = E.Char;
            break;
        case 3:
            for (int C = 32; C < 127; ++C) T[C] = char16_t(C);
            for (const TCodeChar& E : StandardSpecial) T[E.Code] = E.Char;
            break;
        case 4: {   // PDFDocEncoding, as text strings read it, without its holes
            // Each code is converted as a one-byte string, and the first UTF-16 unit of the result
            // is taken as its character.
            for (int C = 32; C < 256; ++C) T[C] = PDFDocEncodingToWide(std::string(1, char(C)))[0];
            // A code in 0x7F..0x9F that converts to itself is taken as one the encoding leaves
            // undefined.
            for (int C = 0x7F; C <= 0x9F; ++C)
                if (T[C] == char16_t(C)) T[C] = 0;   // the undefined codes come back as themselves
            // Code 0xAD is cleared regardless of what the conversion returned.
            T[0xAD] = 0;
            break;
        }
    }
    return T;
}

// The tables for all indexes are built together on the first call; a function-local static is
// initialized once even under concurrent calls.
const TCodeTable& Table(uint8_t Index) {
    static const std::array<TCodeTable, kxEncodingCount> Tables = [] {
        std::array<TCodeTable, kxEncodingCount> A{};
        for (uint8_t I = 0; I < kxEncodingCount; ++I) A[I] = MakeTable(I);
        return A;
    }();
    // An index out of range is read as 0 (WinAnsi) rather than faulting.
    return Tables[StampEncodingIndex(Index)];
}

// The code of Ch in the table, -1 when it has none.
int32_t CodeOf(const TCodeTable& T, char16_t Ch) {
    // Linear search from code 32, so control characters never match and a character held at two
    // codes gets the lower one; for example, 'A' in table 3 gives 65.
    for (int C = 32; C < 256; ++C)
        if (T[C] == Ch) return C;
    return -1;
}

// Glyph names (Adobe's standard Latin set) of the characters that
// StandardEncoding and PDFDocEncoding hold.
const char* const AsciiNames[95] = {
    "space",      "exclam",    "quotedbl",     "numbersign", "dollar",      "percent",    "ampersand",
    "quotesingle", "parenleft", "parenright",  "asterisk",   "plus",        "comma",      "hyphen",
    "period",     "slash",     "zero",         "one",        "two",         "three",      "four",
    "five",       "six",       "seven",        "eight",      "nine",        "colon",      "semicolon",
    "less",       "equal",     "greater",      "question",   "at",          "A",          "B",
    "C",          "D",         "E",            "F",          "G",           "H",          "I",
    "J",          "K",         "L",            "M",          "N",           "O",          "P",
    "Q",          "R",         "S",            "T",          "U",           "V",          "W",
    "X",          "Y",         "Z",            "bracketleft", "backslash",  "bracketright", "asciicircum",
    "underscore", "grave",     "a",            "b",          "c",           "d",          "e",
    "f",          "g",         "h",            "i",          "j",           "k",          "l",
    "m",          "n",         "o",            "p",          "q",           "r",          "s",
    "t",          "u",         "v",            "w",          "x",           "y",          "z",
    "braceleft",  "bar",       "braceright",   "asciitilde"};

// U+00A0..U+00FF.
const char* const Latin1Names[96] = {
    "space",       "exclamdown",    "cent",        "sterling",     "currency",     "yen",         "brokenbar",
    "section",     "dieresis",      "copyright",   "ordfeminine",  "guillemotleft", "logicalnot", "hyphen",
    "registered",  "macron",        "degree",      "plusminus",    "twosuperior",  "threesuperior", "acute",
    "mu",          "paragraph",     "periodcentered", "cedilla",   "onesuperior",  "ordmasculine", "guillemotright",
    "onequarter",  "onehalf",       "threequarters", "questiondown", "Agrave",     "Aacute",      "Acircumflex",
    "Atilde",      "Adieresis",     "Aring",       "AE",           "Ccedilla",     "Egrave",      "Eacute",
    "Ecircumflex", "Edieresis",     "Igrave",      "Iacute",       "Icircumflex",  "Idieresis",   "Eth",
    "Ntilde",      "Ograve",        "Oacute",      "Ocircumflex",  "Otilde",       "Odieresis",   "multiply",
    "Oslash",      "Ugrave",        "Uacute",      "Ucircumflex",  "Udieresis",    "Yacute",      "Thorn",
    "germandbls",  "agrave",        "aacute",      "acircumflex",  "atilde",       "adieresis",   "aring",
    "ae",          "ccedilla",      "egrave",      "eacute",       "ecircumflex",  "edieresis",   "igrave",
    "iacute",      "icircumflex",   "idieresis",   "eth",          "ntilde",       "ograve",      "oacute",
    "ocircumflex", "otilde",        "odieresis",   "divide",       "oslash",       "ugrave",      "uacute",
    "ucircumflex", "udieresis",     "yacute",      "thorn",        "ydieresis"};

// A character paired with text: a glyph name in OtherNames, an ASCII spelling in Spellings.
struct TCharName {
    char16_t Char;
    const char* Name;
};

// Glyph names for the characters outside U+0020..U+007E and U+00A0..U+00FF; GlyphName falls back
// to a "uni" name for anything not listed here.
constexpr TCharName OtherNames[] = {
    {0x0131, "dotlessi"},     {0x0141, "Lslash"},        {0x0142, "lslash"},         {0x0152, "OE"},
    {0x0153, "oe"},           {0x0160, "Scaron"},        {0x0161, "scaron"},         {0x0178, "Ydieresis"},
    {0x017D, "Zcaron"},       {0x017E, "zcaron"},        {0x0192, "florin"},         {0x02C6, "circumflex"},
    {0x02C7, "caron"},        {0x02D8, "breve"},         {0x02D9, "dotaccent"},      {0x02DA, "ring"},
    {0x02DB, "ogonek"},       {0x02DC, "tilde"},         {0x02DD, "hungarumlaut"},   {0x2013, "endash"},
    {0x2014, "emdash"},       {0x2018, "quoteleft"},     {0x2019, "quoteright"},     {0x201A, "quotesinglbase"},
    {0x201C, "quotedblleft"}, {0x201D, "quotedblright"}, {0x201E, "quotedblbase"},   {0x2020, "dagger"},
    {0x2021, "daggerdbl"},    {0x2022, "bullet"},        {0x2026, "ellipsis"},       {0x2030, "perthousand"},
    {0x2039, "guilsinglleft"}, {0x203A, "guilsinglright"}, {0x2044, "fraction"},     {0x20AC, "Euro"},
    {0x2122, "trademark"},    {0x2212, "minus"},         {0xFB01, "fi"},             {0xFB02, "fl"}};

// Tries the ASCII names, then the Latin-1 names, then OtherNames, and otherwise builds "uni" plus
// four uppercase hex digits; for example, U+20A1 gives "uni20A1".
std::string GlyphName(char16_t Ch) {
    if (Ch >= 0x20 && Ch < 0x7F) return AsciiNames[Ch - 0x20];
    if (Ch >= 0xA0 && Ch <= 0xFF) return Latin1Names[Ch - 0xA0];
    for (const TCharName& N : OtherNames)
        if (N.Char == Ch) return N.Name;
    // Holds exactly 7 characters with no terminator; the string is built with an explicit length.
    char Buffer[8];
    static const char Digits[] = "0123456789ABCDEF";
    std::memcpy(Buffer, "uni", 3);
    // Takes the nibbles from the highest down (shifts 12, 8, 4, 0).
    for (int I = 0; I < 4; ++I) Buffer[3 + I] = Digits[(Ch >> (12 - 4 * I)) & 0xF];
    return std::string(Buffer, 7);
}

// Letters of U+00C0..U+017F without their marks ('-' where there is no
// single plain letter).
constexpr const char* PlainLetters =
    "AAAAAA-CEEEEIIIIDNOOOOO-OUUUUY--aaaaaa-ceeeeiiiidnooooo-ouuuuy-y"
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi--JjKk-LlLlLlL"
    "lLlNnNnNnn--OoOoOo--RrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";

// ASCII spellings for ligatures, quotes, dashes and symbols, tried before the plain-letter
// fallback. The spelling must be fully encodable in the target table to be used.
constexpr TCharName Spellings[] = {
    {0x00A0, " "},   {0x00AD, "-"},   {0x00C6, "AE"},  {0x00E6, "ae"},  {0x0152, "OE"},  {0x0153, "oe"},
    {0x00DF, "ss"},  {0x0132, "IJ"},  {0x0133, "ij"},  {0x00DE, "Th"},  {0x00FE, "th"},  {0x00D7, "x"},
    {0x20AC, "EUR"}, {0x2018, "'"},   {0x2019, "'"},   {0x201A, ","},   {0x201C, "\""},  {0x201D, "\""},
    {0x201E, "\""},  {0x2039, "<"},   {0x203A, ">"},   {0x00AB, "<<"},  {0x00BB, ">>"},  {0x2013, "-"},
    {0x2014, "-"},   {0x2212, "-"},   {0x2026, "..."}, {0x2122, "TM"},  {0x00A9, "(C)"}, {0x00AE, "(R)"},
    {0xFB01, "fi"},  {0xFB02, "fl"},  {0x2022, "*"}};

// Spelling's characters as codes of T; false when one of them has none.
bool EncodeSpelling(const TCodeTable& T, const char* Spelling, std::string& Bytes) {
    // Codes are collected apart from Bytes, so a spelling that cannot be encoded leaves nothing
    // behind.
    std::string Codes;
    for (const char* P = Spelling; *P; ++P) {
        const int32_t C = CodeOf(T, char16_t(*P));
        if (C < 0) return false;
        Codes.push_back(char(C));
    }
    Bytes += Codes;
    return true;
}

}  // namespace

// Every lookup passes through this function, so any index not below kxEncodingCount behaves as
// WinAnsi.
uint8_t StampEncodingIndex(uint8_t Index) { return Index < kxEncodingCount ? Index : 0; }

// Answers 0 for an undefined code, including every code below 32.
char16_t EncodingCharacter(uint8_t Index, uint8_t Code) { return Table(Index)[Code]; }

// Fills Bytes with one code per character and returns how many characters had no code of their
// own. Control characters below 0x20 pass through unchanged. For example, "é€" in table 3 gives
// "eEUR" and returns 2: é becomes its plain letter 'e', and € is spelled "EUR".
int32_t EncodeText(const std::u16string& Text, uint8_t Index, std::string& Bytes) {
    const TCodeTable& T = Table(Index);
    // Bytes is cleared first, so its previous content is never kept.
    Bytes.clear();
    Bytes.reserve(Text.size());
    int32_t Replaced = 0;
    for (size_t I = 0; I < Text.size(); ++I) {
        const char16_t Ch = Text[I];
        if (Ch < 0x20) {
            Bytes.push_back(char(Ch));
            continue;
        }
        const int32_t Code = CodeOf(T, Ch);
        if (Code >= 0) {
            Bytes.push_back(char(Code));
            continue;
        }
        // Every character without a code counts once, even when its substitute spelling is several
        // bytes long.
        ++Replaced;
        // A character outside the 16-bit range is one character: one substitute.
        if (Ch >= 0xD800 && Ch <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] <= 0xDFFF)
            ++I;
        bool Done = false;
        for (const TCharName& S : Spellings)
            if (S.Char == Ch) {
                Done = EncodeSpelling(T, S.Name, Bytes);
                break;
            }
        // PlainLetters is indexed from U+00C0. For example, U+00E9 is index 0x29, which gives 'e',
        // and U+0141 is index 0x81, which gives 'L'.
        if (!Done && Ch >= 0xC0 && Ch <= 0x17F && PlainLetters[Ch - 0xC0] != '-') {
            const char Plain[2] = {PlainLetters[Ch - 0xC0], 0};
            Done = EncodeSpelling(T, Plain, Bytes);
        }
        if (!Done) Done = EncodeSpelling(T, "?", Bytes);
        // Reached when even '?' has no code, as in table 2, where this yields the space at 0x20.
        if (!Done) Bytes.push_back(char(CodeOf(T, u' ')));
    }
    return Replaced;
}

// Codes below 0x20 come back as themselves, matching EncodeText's pass-through. Undefined codes
// come back as U+FFFD, so the output always has one character per byte.
std::u16string DecodeText(const std::string& Bytes, uint8_t Index) {
    const TCodeTable& T = Table(Index);
    std::u16string Text;
    Text.reserve(Bytes.size());
    for (char B : Bytes) {
        const uint8_t Code = uint8_t(B);
        if (Code < 0x20)
            Text.push_back(char16_t(Code));
        else
            Text.push_back(T[Code] ? T[Code] : char16_t(0xFFFD));
    }
    return Text;
}

// Indexes 0 to 2 are written as their encoding's name. Higher indexes get a dictionary that lists,
// against the WinAnsi table, each code whose character differs. A code with no character there is
// named .notdef.
TkxPDFObjectPtr FontEncodingValue(uint8_t Index) {
    Index = StampEncodingIndex(Index);
    if (Index < 3) return std::make_unique<TkxPDFNameObject>(std::string("/") + kxEncodingNames[Index]);
    const TCodeTable& Base = Table(0);
    const TCodeTable& Own = Table(Index);
    auto Differences = std::make_unique<TkxPDFArrayObject>();
    // Starting at -2 forces a number before the first differing code, since C never equals -1.
    int32_t Previous = -2;
    for (int C = 32; C < 256; ++C) {
        if (Own[C] == Base[C]) continue;
        // A number starts only a new run; consecutive codes share it. For table 3 this gives [39
        // /quoteright 96 /quoteleft ...], because 0x28 matches WinAnsi and so breaks the run.
        if (C != Previous + 1) Differences->AddInteger(C);
        Differences->Add(std::make_unique<TkxPDFNameObject>("/" + (Own[C] ? GlyphName(Own[C]) : ".notdef")));
        Previous = C;
    }
    auto Dict = std::make_unique<TkxPDFDictObject>();
    Dict->AddName("/Type", "/Encoding");
    Dict->AddName("/BaseEncoding", "/WinAnsiEncoding");
    Dict->AddValue("/Differences", std::move(Differences));
    return Dict;
}

// True only when Index uses the name form (below 3) and the text is exactly "/" plus that name.
// Encodings written as a Differences dictionary always answer false.
bool IsFontEncodingName(uint8_t Index, const std::string& EncodingText) {
    Index = StampEncodingIndex(Index);
    return Index < 3 && EncodingText == std::string("/") + kxEncodingNames[Index];
}

}  // namespace kx
