// Formatted text: a small HTML-like mark-up cut into runs of one font each,
// every run stamped as a text template right after the previous one, all on
// the baseline of the first. The scanner looks at every character at most a
// fixed number of times and never reads past the end of the text, whatever
// the mark-up holds.
#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "pdfcomponent/kxCstPDFDocWatermark.h"
#include "pdfcomponent/kxExPDFDoc.h"
#include "pdfcomponent/kxUtils.h"
#include "platform/kernel/Kernel.h"

namespace kx {

namespace {

struct TNamedValue {
    const char* Name;
    int32_t Value;
};

const TNamedValue ColorNames[] = {
    {"aqua", 0xFFFF00},   {"black", 0x000000}, {"blue", 0xFF0000},  {"fuchsia", 0xFF00FF},
    {"green", 0x008000},  {"gray", 0x808080},  {"lime", 0x00FF00},  {"maroon", 0x000080},
    {"navy", 0x800000},   {"olive", 0x008080}, {"purple", 0x800080}, {"red", 0x0000FF},
    {"silver", 0xC0C0C0}, {"teal", 0x808000},  {"white", 0xFFFFFF}, {"yellow", 0x00FFFF},
};

const TNamedValue CharsetNames[] = {
    {"ANSI_CHARSET", 0},          {"RUSSIAN_CHARSET", 204},  {"SYMBOL_CHARSET", 2},
    {"SHIFTJIS_CHARSET", 128},    {"HANGEUL_CHARSET", 129},  {"GB2312_CHARSET", 134},
    {"CHINESEBIG5_CHARSET", 136}, {"OEM_CHARSET", 255},      {"MAC_CHARSET", 77},
    {"THAI_CHARSET", 222},        {"JOHAB_CHARSET", 130},    {"HEBREW_CHARSET", 177},
    {"ARABIC_CHARSET", 178},      {"GREEK_CHARSET", 161},    {"TURKISH_CHARSET", 162},
    {"VIETNAMESE_CHARSET", 163},  {"EASTEUROPE_CHARSET", 238}, {"DEFAULT_CHARSET", 1},
    {"BALTIC_CHARSET", 186},
};

bool SameWide(const std::u16string& A, const char* B) {
    return rtl::SameText(A, kernel::AnsiToWide(B));
}

bool Lookup(const TNamedValue* Table, size_t Count, const std::u16string& Name, int32_t& Value) {
    for (size_t I = 0; I < Count; ++I)
        if (SameWide(Name, Table[I].Name)) {
            Value = Table[I].Value;
            return true;
        }
    return false;
}

int32_t HexDigit(char16_t C) {
    if (C >= u'0' && C <= u'9') return C - u'0';
    if (C >= u'a' && C <= u'f') return C - u'a' + 10;
    if (C >= u'A' && C <= u'F') return C - u'A' + 10;
    return -1;
}

// A colour name, else #RRGGBB; anything that does not convert is black.
graphics::TColor ParseColor(const std::u16string& Value) {
    int32_t Named = 0;
    if (Lookup(ColorNames, std::size(ColorNames), Value, Named)) return Named;
    if (Value.size() < 7) return graphics::clBlack;
    int32_t Bytes[3];   // red, green, blue
    for (int32_t K = 0; K < 3; ++K) {
        const int32_t Hi = HexDigit(Value[size_t(1 + 2 * K)]), Lo = HexDigit(Value[size_t(2 + 2 * K)]);
        if (Hi < 0 || Lo < 0) return graphics::clBlack;
        Bytes[K] = Hi * 16 + Lo;
    }
    return graphics::RGBColor(uint8_t(Bytes[0]), uint8_t(Bytes[1]), uint8_t(Bytes[2]));
}

std::unique_ptr<graphics::TFont> NewRunFont(graphics::TFontStyles Style) {
    auto F = std::make_unique<graphics::TFont>();
    F->SetName("Arial");
    F->SetCharset(graphics::ANSI_CHARSET);
    F->SetSize(12);
    F->SetStyle(Style);
    return F;
}

bool IsBlank(char16_t C) { return C == u' '; }

class TMarkupStamper {
public:
    TMarkupStamper(TkxExPDFDocument& Doc, const std::u16string& Text, const std::string& PageRange, double X,
                   double Y)
        : FDoc(Doc), FText(Text), FRange(PageRange), FStartY(Y) {
        FFonts.push_back(NewRunFont(0));
        FTemplate.X = X;
        FTemplate.Y = Y;
        FTemplate.SetFont(*FFonts.back());
    }

    void Run() {
        const size_t N = FText.size();
        size_t P = 0;
        while (P < N) {
            if (FText[P] != u'<') {
                FRun.push_back(FText[P++]);
                continue;
            }
            size_t End = P + 1;
            while (End < N && FText[End] != u'>' && !IsBlank(FText[End])) ++End;
            const std::u16string Tag = FText.substr(P, End - P);
            const int32_t Kind = TagKind(Tag);
            if (Kind < 0) {
                // Not mark-up: shown as text up to the next "<".
                size_t Next = End;
                while (Next < N && FText[Next] != u'<') ++Next;
                FRun += FText.substr(P, Next - P);
                P = Next;
                continue;
            }
            Flush();
            graphics::TFont& Top = *FFonts.back();
            const graphics::TFontStyles Style = Top.GetStyle();
            switch (Kind) {
                case 0: Top.SetStyle(Style & ~graphics::fsBold); break;
                case 1: Top.SetStyle(Style & ~graphics::fsItalic); break;
                case 2: Top.SetStyle(Style & ~graphics::fsUnderline); break;
                case 3: Top.SetStyle(Style & ~graphics::fsStrikeOut); break;
                case 4:
                    if (FFonts.size() > 1) FFonts.pop_back();
                    break;
                case 5: Top.SetStyle(Style | graphics::fsBold); break;
                case 6: Top.SetStyle(Style | graphics::fsItalic); break;
                case 7: Top.SetStyle(Style | graphics::fsUnderline); break;
                case 8: Top.SetStyle(Style | graphics::fsStrikeOut); break;
                default: break;
            }
            if (Kind <= 4) {
                // A closing tag ends with its name; the character after it is consumed.
                P = std::min(End + 1, N);
            } else if (Kind <= 8) {
                P = End;
                while (P < N && FText[P] != u'>') ++P;
                if (P < N) ++P;
            } else {
                P = ReadFontTag(End);
            }
        }
        Flush();
    }

private:
    static int32_t TagKind(const std::u16string& Tag) {
        static const char* const Tags[] = {"</B", "</I", "</U", "</StrikeOut", "</FONT",
                                           "<B",  "<I",  "<U",  "<StrikeOut",  "<FONT"};
        for (int32_t K = 0; K < 10; ++K)
            if (SameWide(Tag, Tags[K])) return K;
        return -1;
    }

    // Reads the attributes of a FONT tag from P (just after its name) up to
    // and including its ">", pushes the new font and answers where the text
    // goes on.
    size_t ReadFontTag(size_t P) {
        const size_t N = FText.size();
        auto Font = NewRunFont(FFonts.back()->GetStyle());
        auto SkipBlanks = [&] {
            while (P < N && IsBlank(FText[P])) ++P;
        };
        auto SkipBlanksAndQuotes = [&] {
            while (P < N && (IsBlank(FText[P]) || FText[P] == u'"')) ++P;
        };
        // A value: a quoted one up to its closing quote, else up to a blank,
        // a quote or ">".
        auto ReadValue = [&](bool Quoted) {
            std::u16string V;
            if (Quoted) {
                while (P < N && FText[P] != u'"') V.push_back(FText[P++]);
                if (P < N) ++P;   // the closing quote
            } else {
                while (P < N && !IsBlank(FText[P]) && FText[P] != u'"' && FText[P] != u'>') V.push_back(FText[P++]);
            }
            return V;
        };
        while (P < N && FText[P] != u'>') {
            SkipBlanksAndQuotes();
            if (P >= N || FText[P] == u'>') break;
            const size_t NameStart = P;
            while (P < N && !IsBlank(FText[P]) && FText[P] != u'=' && FText[P] != u'>') ++P;
            const std::u16string Name = FText.substr(NameStart, P - NameStart);
            SkipBlanks();
            if (P >= N || FText[P] != u'=') continue;
            ++P;   // "="
            SkipBlanks();
            const bool Quoted = P < N && FText[P] == u'"';
            while (P < N && FText[P] == u'"') ++P;
            const std::u16string Value = ReadValue(Quoted);
            if (SameWide(Name, "SIZE")) {
                Font->SetSize(rtl::StrToInt(Value));
            } else if (SameWide(Name, "COLOR")) {
                Font->SetColor(ParseColor(Value));
            } else if (SameWide(Name, "FACE")) {
                Font->SetName(rtl::WideToUtf8(Value));
            } else if (SameWide(Name, "CHARSET")) {
                int32_t Charset = 0;
                Lookup(CharsetNames, std::size(CharsetNames), Value, Charset);
                Font->SetCharset(uint8_t(Charset));
            }
            // Any other attribute's value is passed over.
        }
        if (P < N) ++P;   // ">"
        FFonts.push_back(std::move(Font));
        return P;
    }

    // Stamps the collected run in the font on top of the stack, right after
    // the previous run and on its baseline.
    void Flush() {
        if (FRun.empty()) return;
        graphics::TFont RunFont;
        RunFont.Assign(FFonts.back().get());
        FTemplate.RenderMode = 0;
        FTemplate.Overlay = true;
        FTemplate.HorzAlign = 3;
        FTemplate.VertAlign = 3;
        fonts::TextSize Previous;
        GetTextExtent(FTemplate.Text, FTemplate.GetFont(), Previous);
        FTemplate.X += Previous.cx;
        if (!FTemplate.Text.empty()) {
            fonts::TextSize Next;
            GetTextExtent(FRun, RunFont, Next);
            FTemplate.Y = FTemplate.Y + Previous.cy - Next.cy;
        } else {
            FTemplate.Y = FStartY;
        }
        FTemplate.SetFont(RunFont);
        FTemplate.Text = FRun;
        FRun.clear();
        FDoc.ApplyWatermark(&FTemplate, FRange);
    }

    TkxExPDFDocument& FDoc;
    const std::u16string& FText;
    const std::string& FRange;
    double FStartY;
    std::vector<std::unique_ptr<graphics::TFont>> FFonts;   // the bottom one is the default font
    std::u16string FRun;
    TkxTextWatermarkTemplate FTemplate;
};

// Sets the document's unit back however the stamping ends.
struct TUnitGuard {
    TkxCustomPDFDocument& Doc;
    TkxMeasurementUnit Saved;
    ~TUnitGuard() { Doc.SetMeasurementUnit(Saved); }
};

}  // namespace

void TkxExPDFDocument::StampFormattedText(const std::u16string& Text, const std::string& PageRange, double X,
                                          double Y) {
    TUnitGuard Guard{*this, GetMeasurementUnit()};
    if (Guard.Saved != muPixels) {
        X = PointsToPixels(kx::ToPoints(Guard.Saved, X));
        Y = PointsToPixels(kx::ToPoints(Guard.Saved, Y));
    }
    SetMeasurementUnit(muPixels);
    TMarkupStamper Stamper(*this, Text, PageRange, X, Y);
    Stamper.Run();
}

void TkxExPDFDocument::StampFormattedTextAllPages(const std::u16string& Text, double X, double Y) {
    StampFormattedText(Text, "1-" + rtl::IntToStr(GetPageCount()), X, Y);
}

}  // namespace kx
