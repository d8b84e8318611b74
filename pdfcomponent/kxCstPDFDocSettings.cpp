// Document information, text strings, page ranges, units and the small
// document settings (compression, ASCII encoding, page transitions, rotation,
// /NeedAppearances, e-mail).
#include <charconv>
#include <cstring>

#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxPDFCrypt.h"
#include "pdfcomponent/kxPDFObjects.h"
#include "pdfcomponent/kxPDFResStrs.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "pdfcomponent/kxUtils.h"
#include "platform/kernel/Kernel.h"
#include "platform/rtl/SysUtils.h"

namespace kx {

// ---------------------------------------------------------------------------
// Drawing services: the component draws nothing through them, so there is
// nothing to start or stop; the calls keep their place in the start-up order.

void InitGdiUnits() {}
void FinalizeGdiUnits() {}

// ---------------------------------------------------------------------------
// Units

double ToPoints(TkxMeasurementUnit Unit, double Value) {
    switch (Unit) {
        case muPixels: return PixelsToPoints(Value);
        case muPoints: return Value;
        case muInches: return Value * 72;
        // The component's own millimetre factor, kept so that stamped
        // positions stay where earlier files put them.
        case muMM: return Value * 2.83464;
        case muTwips: return Value * 0.05;
    }
    return Value;
}

void TkxCustomPDFDocument::SetMeasurementUnit(TkxMeasurementUnit Value) { FMeasurementUnit = Value; }

// ---------------------------------------------------------------------------
// Text strings

namespace {

// PDFDocEncoding (ISO 32000-1, annex D): Latin-1 except these bytes.
// 0 marks a byte the encoding leaves undefined; it is kept as the same code
// point so that no byte of a title is lost.
constexpr char16_t PDFDoc18[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
constexpr char16_t PDFDoc80[33] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0,      0x20AC};

bool StartsWithBOM(const std::string& s) {
    return s.size() >= 2 && static_cast<uint8_t>(s[0]) == 0xFE && static_cast<uint8_t>(s[1]) == 0xFF;
}

// UTF-16BE code units, two bytes each, high byte first. A lone last byte is
// no code unit and is dropped; nothing is skipped or added.
std::u16string UTF16BEToWide(const std::string& Bytes, size_t From) {
    std::u16string result;
    result.reserve((Bytes.size() - From) / 2);
    for (size_t i = From; i + 1 < Bytes.size(); i += 2)
        result.push_back(static_cast<char16_t>((static_cast<uint8_t>(Bytes[i]) << 8) | static_cast<uint8_t>(Bytes[i + 1])));
    return result;
}

}  // namespace

std::u16string PDFDocEncodingToWide(const std::string& Bytes) {
    std::u16string result;
    result.reserve(Bytes.size());
    for (char c : Bytes) {
        uint8_t b = static_cast<uint8_t>(c);
        char16_t w = b;
        if (b >= 0x18 && b <= 0x1F) w = PDFDoc18[b - 0x18];
        else if (b >= 0x80 && b <= 0xA0 && PDFDoc80[b - 0x80] != 0) w = PDFDoc80[b - 0x80];
        result.push_back(w);
    }
    return result;
}

std::string WideToUTF16BEText(const std::u16string& Text) {
    std::string bytes;
    bytes.reserve(2 + Text.size() * 2);
    bytes += '\xFE';
    bytes += '\xFF';
    for (char16_t w : Text) {
        bytes += static_cast<char>(w >> 8);
        bytes += static_cast<char>(w & 0xFF);
    }
    return bytes;
}

std::string TkxCustomPDFDocument::EncodeTextString(const std::u16string& Text, int32_t ObjectNumber) {
    std::string bytes = WideToUTF16BEText(Text);
    // The byte-order mark is encrypted with the text.
    if (FState && FState->Encryption && FState->Encryption->GetEnabled()) bytes = EncryptData(bytes, ObjectNumber);
    // Every byte keeps its value: a TAB byte (half of a code unit such as
    // U+0109, or an encrypted byte) is escaped, never expanded to blanks.
    return EscapePDFLiteral(bytes);
}

std::u16string DecodeTextString(TkxCustomPDFDocument* Document, const std::string& Value) {
    (void)Document;
    if (Value.empty() || Value == "()" || Value == "<>") return {};
    // The object reader has already unescaped a literal's content: unescaping
    // again would turn a backslash byte of a UTF-16 code unit into an escape.
    std::string v = Value;
    bool hex = false;
    if (v[0] == '(' || v[0] == '<') {
        hex = v[0] == '<';
        v = v.size() >= 2 ? v.substr(1, v.size() - 2) : std::string();
    }
    if (v.empty()) return {};
    if (hex) {
        std::string bytes = HexTextToString(v);
        if (StartsWithBOM(bytes)) return UTF16BEToWide(bytes, 2);
        // Hexadecimal text without the mark comes back as its digits, as the
        // component always answered it (the information getters convert such
        // strings themselves).
        return kernel::AnsiToWide(v);
    }
    // A text string is UTF-16BE only with its byte-order mark; anything else is
    // PDFDocEncoding, whatever its first byte (a title may begin with a blank).
    if (StartsWithBOM(v)) return UTF16BEToWide(v, 2);
    return PDFDocEncodingToWide(v);
}

// ---------------------------------------------------------------------------
// Page ranges

namespace {

bool IsRangeBlank(char c) { return c >= 1 && c <= ' '; }

// Items of a range text as a comma list reads them: separated by commas and by
// blanks or control characters, an item may be put in double quotes ("" for a
// quote inside), an empty item between two commas or after a last comma.
std::vector<std::string> SplitCommaText(const std::string& s) {
    std::vector<std::string> items;
    size_t p = 0, n = s.size();
    while (p < n && IsRangeBlank(s[p])) ++p;
    while (p < n) {
        std::string item;
        if (s[p] == '"') {
            ++p;
            while (p < n) {
                if (s[p] == '"') {
                    if (p + 1 < n && s[p + 1] == '"') {
                        item += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += s[p++];
            }
        } else {
            size_t start = p;
            while (p < n && !IsRangeBlank(s[p]) && s[p] != ',') ++p;
            item = s.substr(start, p - start);
        }
        items.push_back(item);
        while (p < n && IsRangeBlank(s[p])) ++p;
        if (p < n && s[p] == ',') {
            if (p + 1 == n) items.emplace_back();
            do ++p;
            while (p < n && IsRangeBlank(s[p]));
        }
    }
    return items;
}

}  // namespace

void ParsePageRange(const std::string& Range, int32_t PageCount, TkxPageNumbers& Pages) {
    Pages.clear();
    std::string range = Range;
    if (range.empty()) {
        // Every page; a document without pages has none to name.
        if (PageCount < 1) return;
        range = "1-" + std::to_string(PageCount);
    }
    for (const std::string& item : SplitCommaText(range)) {
        size_t dash = item.find('-');
        if (dash == std::string::npos) {
            int32_t n = 0;
            if (!TryStrToInt32(item, n)) throw EInvalidPageError::PageRange(range);
            if (n < 1 || n > PageCount) throw EInvalidPageError::PageNumber(n);
            Pages.push_back(n);
            continue;
        }
        std::string first = rtl::Trim(item.substr(0, dash));
        std::string last = rtl::Trim(item.substr(dash + 1));
        if (first.empty()) first = "1";
        if (last.empty()) last = std::to_string(PageCount);
        int32_t a = 0, b = 0;
        if (!TryStrToInt32(first, a) || !TryStrToInt32(last, b)) throw EInvalidPageError::PageRange(range);
        if (a < 1 || a > b) throw EInvalidPageError::PageRange(item);
        if (b > PageCount) throw EInvalidPageError::PageRange(item);
        for (int32_t i = a; i <= b; ++i) Pages.push_back(i);
    }
}

// ---------------------------------------------------------------------------
// Settings

void TkxCustomPDFDocument::SetCompression(uint8_t Method, uint8_t Level) {
    FState->Compression->Enabled = true;
    FState->Compression->Method = Method;
    FState->Compression->Level = Level;
}

void TkxCustomPDFDocument::SetASCIIEncoding(uint8_t Method) {
    FState->ASCIIEncoding->Enabled = true;
    FState->ASCIIEncoding->Method = Method;
}

namespace {

// The duration as the decimal the caller wrote: 0.1f stays 0.1 instead of
// becoming 0.100000001490116 when widened.
double DurationValue(float Duration) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, Duration);
    double d = Duration;
    std::from_chars(buf, r.ptr, d);
    return d;
}

}  // namespace

std::unique_ptr<TkxPDFDictObject> TkxCustomPDFDocument::MakeTransitionDict(uint8_t Effect, float Duration) {
    auto dict = std::make_unique<TkxPDFDictObject>();
    dict->AddName("/Type", "/Trans");
    dict->AddReal("/D", DurationValue(Duration));
    struct Row {
        const char* S;
        const char* Dm;
        const char* M;
        int32_t Di;   // -1: none
    };
    static const Row rows[17] = {
        {"/R", nullptr, nullptr, -1},        {"/Split", "/H", "/I", -1},        {"/Split", "/H", "/O", -1},
        {"/Split", "/V", "/I", -1},          {"/Split", "/V", "/O", -1},        {"/Blinds", "/H", nullptr, -1},
        {"/Blinds", "/V", nullptr, -1},      {"/Box", nullptr, "/I", -1},       {"/Box", nullptr, "/O", -1},
        {"/Wipe", nullptr, nullptr, 0},      {"/Wipe", nullptr, nullptr, 90},   {"/Wipe", nullptr, nullptr, 180},
        {"/Wipe", nullptr, nullptr, 270},    {"/Dissolve", nullptr, nullptr, -1}, {"/Glitter", nullptr, nullptr, 0},
        {"/Glitter", nullptr, nullptr, 270}, {"/Glitter", nullptr, nullptr, 315},
    };
    const Row& row = Effect < 17 ? rows[Effect] : rows[0];
    dict->AddName("/S", row.S);
    if (row.Dm) dict->AddName("/Dm", row.Dm);
    if (row.M) dict->AddName("/M", row.M);
    if (row.Di >= 0) dict->AddInteger("/Di", row.Di);
    return dict;
}

void TkxCustomPDFDocument::SetPageTransitions(const std::string& PageRange, uint8_t Effect, float Duration) {
    // The whole range is parsed before any page is touched.
    TkxPageNumbers pages;
    ParsePageRange(PageRange, GetPageCount(), pages);
    for (int32_t pageNo : pages) {
        auto* dict = kxAs<TkxPDFDictObject>(FState->PageList[static_cast<size_t>(pageNo - 1)]->Value.get());
        if (!dict) continue;
        dict->SetValue("/Dur", std::make_unique<TkxPDFRealObject>(DurationValue(Duration)));
        dict->SetValue("/Trans", MakeTransitionDict(Effect, Duration));
    }
}

int32_t TkxCustomPDFDocument::GetPageRotation(int32_t PageNo) {
    if (PageNo < 1 || PageNo > GetPageCount()) throw EInvalidPageError::PageNumber(PageNo);
    auto* dict = kxAs<TkxPDFDictObject>(FState->PageList[static_cast<size_t>(PageNo - 1)]->Value.get());
    if (!dict) return 0;
    TkxPDFIntegerObject* rotate = FState->Store->ResolveInteger(dict->FindValue("/Rotate"));
    return rotate ? rotate->Value : 0;
}

void TkxCustomPDFDocument::SetNeedAppearances(uint8_t Mode) {
    if (Mode != 0 && Mode != 1) return;
    if (!FState || !FState->Catalog) return;
    // A form entry that is not a dictionary (null, or a broken reference) is
    // no form: there is nothing to mark, and saving must not fail over it.
    auto* form = kxAs<TkxPDFDictObject>(FState->Store->ResolveObject(FState->Catalog->AcroForm.get()));
    if (!form) return;
    form->SetBoolean("/NeedAppearances", Mode == 0);
}

// ---------------------------------------------------------------------------
// E-mail settings

TkxEMailInfo::TkxEMailInfo()
    : FAttachments(std::make_unique<rtl::TStringList>()),
      FBody(std::make_unique<rtl::TStringList>()),
      FRecipientList(std::make_unique<rtl::TStringList>()),
      FCCList(std::make_unique<rtl::TStringList>()),
      FBCCList(std::make_unique<rtl::TStringList>()) {}

TkxEMailInfo::~TkxEMailInfo() = default;

// ---------------------------------------------------------------------------
// Document information

TkxPDFInfo::TkxPDFInfo(TkxCustomPDFDocument* Document)
    : FDict(std::make_unique<TkxPDFDictObject>()), FDocument(Document) {}

TkxPDFInfo::~TkxPDFInfo() = default;

void TkxPDFInfo::SetDictionary(std::unique_ptr<TkxPDFDictObject> Dict) { FDict = std::move(Dict); }

std::u16string TkxPDFInfo::ReadText(const char* Key, const std::u16string& Cached) {
    if (!Cached.empty()) return Cached;
    if (!FDict) return {};
    auto* str = kxAs<TkxPDFStringObject>(FDict->FindValue(Key));
    if (!str) return {};
    if (str->IsHex || (!str->Text.empty() && str->Text[0] == '<')) {
        // Hexadecimal entries are read as the bytes their digits stand for.
        std::string bytes = HexTextToString(str->GetContent());
        if (StartsWithBOM(bytes)) return UTF16BEToWide(bytes, 2);
        return PDFDocEncodingToWide(bytes);
    }
    return DecodeTextString(FDocument, str->Text);
}

void TkxPDFInfo::WriteText(const char* Key, std::u16string& Cached, const std::u16string& Value) {
    Cached = Value;
    // Stored as a name whose text is the finished literal, so that the writer
    // puts it into the file as built; 2 is the information dictionary's
    // number in every written file, whose key encrypts it.
    if (!FDict) FDict = std::make_unique<TkxPDFDictObject>();
    FDict->SetName(Key, "(" + FDocument->EncodeTextString(Value, 2) + ")");
}

std::string TkxPDFInfo::ReadDate(const char* Key, const std::string& Cached) {
    if (!Cached.empty()) return Cached;
    if (!FDict) return {};
    auto* str = kxAs<TkxPDFStringObject>(FDict->FindValue(Key));
    if (!str) return {};
    if (str->IsHex || (!str->Text.empty() && str->Text[0] == '<')) return HexTextToString(str->GetContent());
    return str->GetContent();
}

void TkxPDFInfo::WriteDate(const char* Key, std::string& Cached, const std::string& Value) {
    Cached = Value;
    if (!FDict) FDict = std::make_unique<TkxPDFDictObject>();
    FDict->SetName(Key, "(" + FDocument->EncodeTextString(kernel::AnsiToWide(Value), 2) + ")");
}

std::u16string TkxPDFInfo::GetTitle() { return ReadText("/Title", FTitle); }
void TkxPDFInfo::SetTitle(const std::u16string& Value) { WriteText("/Title", FTitle, Value); }
std::u16string TkxPDFInfo::GetAuthor() { return ReadText("/Author", FAuthor); }
void TkxPDFInfo::SetAuthor(const std::u16string& Value) { WriteText("/Author", FAuthor, Value); }
std::u16string TkxPDFInfo::GetSubject() { return ReadText("/Subject", FSubject); }
void TkxPDFInfo::SetSubject(const std::u16string& Value) { WriteText("/Subject", FSubject, Value); }
std::u16string TkxPDFInfo::GetKeywords() { return ReadText("/Keywords", FKeywords); }
void TkxPDFInfo::SetKeywords(const std::u16string& Value) { WriteText("/Keywords", FKeywords, Value); }
std::u16string TkxPDFInfo::GetCreator() { return ReadText("/Creator", FCreator); }
void TkxPDFInfo::SetCreator(const std::u16string& Value) { WriteText("/Creator", FCreator, Value); }
std::u16string TkxPDFInfo::GetProducer() { return ReadText("/Producer", FProducer); }
void TkxPDFInfo::SetProducer(const std::u16string& Value) { WriteText("/Producer", FProducer, Value); }
std::string TkxPDFInfo::GetCreationDate() { return ReadDate("/CreationDate", FCreationDate); }
void TkxPDFInfo::SetCreationDate(const std::string& Value) { WriteDate("/CreationDate", FCreationDate, Value); }
std::string TkxPDFInfo::GetModDate() { return ReadDate("/ModDate", FModDate); }
void TkxPDFInfo::SetModDate(const std::string& Value) { WriteDate("/ModDate", FModDate, Value); }

}  // namespace kx
