#include "kxPDFUtils.h"

#include <algorithm>
#include <string_view>

#include "kxFilters.h"
#include "kxPDFBudget.h"
#include "kxPDFLimits.h"
#include "kxPDFObjects.h"
#include "platform/kernel/Kernel.h"

namespace kx {

// ---------------------------------------------------------------------------
// Store key

TkxObjectKey MakeObjectKey(int32_t documentNumber, int32_t objectNumber, int32_t generation) {
    return TkxObjectKey{documentNumber, objectNumber, generation};
}

int32_t DecimalDigitCount(int64_t n) {
    uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    int32_t digits = 1;
    while (magnitude >= 10) {
        magnitude /= 10;
        ++digits;
    }
    return digits;
}

bool IsValidObjectListID(const TkxObjectKey& key) {
    return key.DocumentNumber >= 0 && key.ObjectNumber >= 0 && key.Generation >= 0;
}

int32_t ObjectListIDNumber(const TkxObjectKey& key) {
    if (key.DocumentNumber < 0) return key.DocumentNumber;
    if (key.ObjectNumber < 0) return key.ObjectNumber;
    if (key.Generation < 0) return key.Generation;
    return key.ObjectNumber;
}

// ---------------------------------------------------------------------------
// Filters by kind

TkxDecodeFilter FilterNameToKind(const std::string& name) {
    // The order of the comparisons is that of how common the filters are.
    static constexpr struct {
        std::string_view Name;
        TkxDecodeFilter Kind;
    } kNames[] = {
        {"/ASCIIHexDecode", ftASCIIHexDecode}, {"/ASCII85Decode", ftASCII85Decode},
        {"/LZWDecode", ftLZWDecode},           {"/FlateDecode", ftFlateDecode},
        {"/RunLengthDecode", ftRunLengthDecode}, {"/DCTDecode", ftDCTDecode},
        {"/A85", ftASCII85Decode},             {"/CCITTFaxDecode", ftCCITTFaxDecode},
    };
    for (const auto& entry : kNames)
        if (entry.Name == name) return entry.Kind;
    throw EUnsupportedFilterError(rtl::Format(SUnsupportedFilterName, name.c_str()));
}

void GetDecodeFilters(const TkxPDFObject* filterValue, TkxDecodeFilters& kinds) {
    kinds.clear();
    if (!filterValue) return;
    if (const auto* name = kxAs<TkxPDFNameObject>(filterValue)) {
        kinds.push_back(FilterNameToKind(name->Text));
        return;
    }
    if (const auto* array = kxAs<TkxPDFArrayObject>(filterValue)) {
        if (array->GetCount() > kMaxFilterChain) throw EUnsupportedFilterError(SUnsupportedFilter);
        for (int32_t i = 0; i < array->GetCount(); ++i) {
            const auto* item = kxAs<TkxPDFNameObject>(array->GetItem(i));
            if (!item) throw EkxInvalidCast();
            kinds.push_back(FilterNameToKind(item->Text));
        }
        return;
    }
    throw EUnexpectedFilterObject(rtl::Format(SUnexpectedFilterObject, filterValue->GetTypeName().c_str()));
}

namespace {

// The data without trailing LF and CR bytes.
std::string_view WithoutTrailingLineEnds(std::string_view data) {
    while (!data.empty() && (data.back() == '\n' || data.back() == '\r')) data.remove_suffix(1);
    return data;
}

std::unique_ptr<TkxFilter> MakeDecodeFilter(int32_t kind) {
    switch (kind) {
        case ftASCIIHexDecode: {
            // A missing end marker is added by the decoding by kind.
            auto filter = std::make_unique<TkxAsciiHexFilter>();
            filter->ImpliedEndMarker = true;
            return filter;
        }
        case ftASCII85Decode: return std::make_unique<TkxAscii85Filter>();
        case ftFlateDecode: return std::make_unique<TkxFlateFilter>();
        case ftRunLengthDecode: return std::make_unique<TkxRLEFilter>();
        case ftLZWDecode: return std::make_unique<TkxLZWFilter>();
        default: return nullptr;
    }
}

// One decoding step of kind 0 to 4 over Data (trailing line ends not taken):
// a new stream at position 0. The filter may produce what the document's
// budget has left, at most kMaxDecodedStreamBytes; what it produced is charged.
std::unique_ptr<rtl::TMemoryStream> DecodeStep(int32_t kind, std::string_view data, TkxDocumentBudget* budget) {
    std::unique_ptr<TkxFilter> filter = MakeDecodeFilter(kind);
    if (!filter) throw EUnsupportedFilterError(SUnsupportedFilter);
    const int64_t left = budget ? budget->DecodeLeft() : kMaxDecodedStreamBytes;
    filter->MaxOutputBytes = std::min(left, kMaxDecodedStreamBytes);
    rtl::TMemoryStream source;
    ShowBytes(source, WithoutTrailingLineEnds(data));
    std::unique_ptr<rtl::TMemoryStream> result;
    try {
        result = filter->DecodeStream(&source);
    } catch (const EFilterLimitError&) {
        if (budget && left < kMaxDecodedStreamBytes) budget->RefuseDecoded();
        throw;
    }
    if (budget) budget->ChargeDecoded(result->GetSize());
    result->SetPosition(0);
    return result;
}

}  // namespace

std::string DecodeStringByFilter(int32_t kind, const std::string& data) {
    const std::string_view trimmed = WithoutTrailingLineEnds(data);
    if (kind == ftDCTDecode) return std::string(trimmed);
    std::unique_ptr<TkxFilter> filter = MakeDecodeFilter(kind);
    if (!filter) throw EUnsupportedFilterError(SUnsupportedFilter);
    return filter->DecodeBytes(trimmed);
}

std::unique_ptr<rtl::TMemoryStream> DecodeStreamByFilter(int32_t kind, rtl::TMemoryStream* stream) {
    if (kind < 0 || kind > ftDCTDecode) throw EUnsupportedFilterError(SUnsupportedFilter);
    std::string holder;
    const std::string_view data = StreamBytesView(stream, holder);
    if (kind == ftCCITTFaxDecode || kind == ftDCTDecode)
        return StringToMemoryStream(std::string(WithoutTrailingLineEnds(data)));
    return DecodeStep(kind, data, nullptr);
}

std::unique_ptr<rtl::TMemoryStream> DecodeStreamByFilters(rtl::TStream* source, const TkxPDFObject* filterValue,
                                                          TkxDocumentBudget* budget) {
    TkxDecodeFilters kinds;
    if (filterValue) GetDecodeFilters(filterValue, kinds);
    // Each step reads the previous one's output in place: only one step's
    // input and output are held at a time, and the source is never copied.
    std::string holder;
    std::string_view data = StreamBytesView(source, holder);
    std::unique_ptr<rtl::TMemoryStream> stream;
    for (TkxDecodeFilter kind : kinds) {
        // Picture data stays encoded: the component copies it as it is.
        if (kind == ftDCTDecode || kind == ftCCITTFaxDecode) continue;
        std::unique_ptr<rtl::TMemoryStream> next = DecodeStep(kind, data, budget);
        stream = std::move(next);
        data = StreamBytesView(stream.get(), holder);
    }
    if (!stream) stream = StringToMemoryStream(std::string(data));
    stream->SetPosition(0);
    return stream;
}

// ---------------------------------------------------------------------------
// Text strings and tokens

std::u16string HexTextToWide(const std::string& text) {
    const bool unicode = text.size() >= 4 && rtl::UpperCase(text.substr(0, 4)) == "FEFF";
    if (!unicode) return kernel::AnsiToWide(HexTextToString(text));
    // UTF-16BE after the byte-order mark, however long the text is. A mark
    // repeated inside the text (strings joined by a producer) is dropped; an
    // odd last byte is no code unit and is dropped too.
    const std::string bytes = HexTextToString(text.substr(4));
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>((static_cast<uint8_t>(bytes[i]) << 8) |
                                                    static_cast<uint8_t>(bytes[i + 1]));
        if (unit == 0xFEFF) continue;
        out.push_back(unit);
    }
    return out;
}

namespace {

// Operator text such as a field's /DA is text of the file: its operands are
// separated by the same white space as the file's tokens.
bool IsTokenDelimiter(char c) { return IsPDFWhiteSpace(static_cast<uint8_t>(c)); }

}  // namespace

std::string ReadTokenBackward(const std::string& text, int32_t pos, int32_t& start) {
    start = 0;
    const int64_t length = static_cast<int64_t>(text.size());
    int64_t i = std::min<int64_t>(pos, length + 1) - 2;   // 0-based index of the character before pos
    while (i >= 0 && IsTokenDelimiter(text[static_cast<size_t>(i)])) --i;
    const int64_t end = i;
    if (end < 0) return {};   // nothing before pos (pos 0 or 1 included)
    while (i >= 0 && !IsTokenDelimiter(text[static_cast<size_t>(i)])) --i;
    start = static_cast<int32_t>(i >= 0 ? i + 1 : 0);
    return text.substr(static_cast<size_t>(i + 1), static_cast<size_t>(end - i));
}

std::string ReadTokensBackward(const std::string& text, int32_t pos, int32_t count) {
    if (count <= 0) return {};
    const int64_t length = static_cast<int64_t>(text.size());
    int64_t i = std::min<int64_t>(pos, length + 1) - 2;
    while (i >= 0 && IsTokenDelimiter(text[static_cast<size_t>(i)])) --i;
    std::string reversed;
    int32_t met = 0;
    // A run of separators (CR LF between lines, double blanks) stands between
    // two tokens just like one blank, so it is written and counted once.
    for (; i >= 0; --i) {
        const char c = text[static_cast<size_t>(i)];
        if (!IsTokenDelimiter(c)) {
            reversed.push_back(c);
            continue;
        }
        while (i > 0 && IsTokenDelimiter(text[static_cast<size_t>(i - 1)])) --i;
        reversed.push_back(' ');
        if (++met == count) break;
    }
    return std::string(reversed.rbegin(), reversed.rend());
}

// ---------------------------------------------------------------------------
// References, resource names, numbers

std::unique_ptr<TkxPDFIndirectReference> MakeReference(const TkxPDFIndirectObject* obj) {
    if (!obj) return nullptr;
    return std::make_unique<TkxPDFIndirectReference>(obj->DocumentNumber, obj->ObjectNumber, obj->Generation);
}

namespace {

std::string NewResourceName(const char* prefix) {
    return prefix + rtl::IntToStr(rtl::Random(2147483647u));
}

}  // namespace

std::string NewFontResourceName() { return NewResourceName("/MVQFnt"); }
std::string NewImageResourceName() { return NewResourceName("/MVQImg"); }
std::string NewGStateResourceName() { return NewResourceName("/GS"); }

double NumberValue(const TkxPDFObject* obj) {
    if (const auto* integer = kxAs<TkxPDFIntegerObject>(obj)) return integer->Value;
    if (const auto* real = kxAs<TkxPDFRealObject>(obj)) return real->Value;
    throw EUnexpectedObjectError(SUnexpectedPDFObject);
}

void ReadRectangle(const TkxPDFArrayObject* array, TkxFloatRect& rect) {
    if (!array) throw EUnexpectedObjectError(SUnexpectedPDFObject);
    rect.Left = NumberValue(array->GetItem(0));
    rect.Top = NumberValue(array->GetItem(1));
    rect.Right = NumberValue(array->GetItem(2));
    rect.Bottom = NumberValue(array->GetItem(3));
}

}  // namespace kx
