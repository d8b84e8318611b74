// Helpers of the stamping tests: small source documents, reading a page's
// content streams and resources back from the loaded document, checking the
// PDF strings of generated content, and reading saved files with poppler.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxPDFDoc.h"
#include "pdfcomponent/kxPDFObjects.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "support/TestSupport.h"

namespace kxstamp {

namespace kt = klemmo::test;
using namespace kx;

// One page per box, each with a small drawing as content and an empty
// /Resources. ArialOnFirstPage: page 1's resources hold Arial as /F1.
// ContentsArrayOnFirst: page 1's /Contents refers to an array object.
inline std::string PagesPdf(const std::vector<std::string>& Boxes, bool ArialOnFirstPage = false,
                            bool ContentsArrayOnFirst = false) {
    const int N = int(Boxes.size());
    std::string Kids;
    for (int I = 0; I < N; ++I) Kids += std::to_string(3 + 2 * I) + " 0 R ";
    std::string T = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [" +
                    Kids + "] /Count " + std::to_string(N) + " >>\nendobj\n";
    const int ArrayNumber = 3 + 2 * N;
    for (int I = 0; I < N; ++I) {
        const int Page = 3 + 2 * I, Content = Page + 1;
        const std::string Resources = (I == 0 && ArialOnFirstPage)
                                          ? "<< /Font << /F1 << /Type /Font /Subtype /TrueType /BaseFont /Arial "
                                            "/Encoding /WinAnsiEncoding >> >> >>"
                                          : "<< >>";
        const int ContentsRef = (I == 0 && ContentsArrayOnFirst) ? ArrayNumber : Content;
        T += std::to_string(Page) + " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox " + Boxes[size_t(I)] +
             " /Resources " + Resources + " /Contents " + std::to_string(ContentsRef) + " 0 R >>\nendobj\n";
        const std::string Data = "0 g\n";
        T += std::to_string(Content) + " 0 obj\n<< /Length " + std::to_string(Data.size()) + " >>\nstream\n" + Data +
             "endstream\nendobj\n";
    }
    if (ContentsArrayOnFirst) T += std::to_string(ArrayNumber) + " 0 obj\n[4 0 R]\nendobj\n";
    T += "{xref}trailer\n<< /Size {size} /Root 1 0 R >>\nstartxref\n{startxref}\n%%EOF\n";
    return kt::FixupPdf(T);
}

// A document loaded from Pdf (written to a folder that lives as long as the
// test program).
inline std::unique_ptr<TkxPDFDocument> LoadedDocument(const std::string& Pdf) {
    static kt::TempDir Dir;
    static std::atomic<int> Counter{0};
    const std::string Name = Dir.file("source" + std::to_string(++Counter) + ".pdf");
    kt::WriteFile(Name, Pdf);
    auto Doc = std::make_unique<TkxPDFDocument>(nullptr);
    Doc->SetShowSetupDialog(false);
    Doc->LoadFromFile(Name);
    EXPECT_TRUE(Doc->GetIsLoaded());
    return Doc;
}

inline std::string StreamText(TkxPDFIndirectObject* Obj) {
    auto* S = kxAs<TkxPDFStreamObject>(Obj ? Obj->Value.get() : nullptr);
    if (!S || !S->Data) return {};
    return std::string(static_cast<const char*>(S->Data->Memory()), size_t(S->Data->GetSize()));
}

inline TkxPDFDictObject* PageOf(TkxCustomPDFDocument& Doc, int PageNo) {
    return kxAs<TkxPDFDictObject>(Doc.State()->PageList[size_t(PageNo - 1)]->Value.get());
}

// The page's content streams in order (object numbers).
inline std::vector<int> PageContentStreams(TkxCustomPDFDocument& Doc, int PageNo) {
    TkxPDFObjectStore& Store = *Doc.State()->Store;
    std::vector<int> Numbers;
    TkxPDFObject* Contents = PageOf(Doc, PageNo)->FindValue("/Contents");
    if (auto* Ref = kxAs<TkxPDFIndirectReference>(Contents)) {
        TkxPDFIndirectObject* Target = Store.FindByReference(Ref);
        if (Target && kxAs<TkxPDFStreamObject>(Target->Value.get())) return {Ref->ObjectNumber};
        Contents = Target ? Target->Value.get() : nullptr;
    }
    if (auto* Items = kxAs<TkxPDFArrayObject>(Contents))
        for (int I = 0; I < Items->GetCount(); ++I)
            if (auto* R = kxAs<TkxPDFIndirectReference>(Items->GetItem(I))) Numbers.push_back(R->ObjectNumber);
    return Numbers;
}

// True when /Contents is (or refers to) an array whose items all refer to streams.
inline bool ContentsAreFlatReferences(TkxCustomPDFDocument& Doc, int PageNo) {
    TkxPDFObjectStore& Store = *Doc.State()->Store;
    TkxPDFObject* Contents = Store.ResolveObject(PageOf(Doc, PageNo)->FindValue("/Contents"));
    auto* Items = kxAs<TkxPDFArrayObject>(Contents);
    if (!Items) return false;
    for (int I = 0; I < Items->GetCount(); ++I) {
        auto* R = kxAs<TkxPDFIndirectReference>(Items->GetItem(I));
        if (!R) return false;
        TkxPDFIndirectObject* Target = Store.FindByReference(R);
        if (!Target || !kxAs<TkxPDFStreamObject>(Target->Value.get())) return false;
    }
    return true;
}

// The text of the last stamp stream on the page (stamps begin with "q" CR).
inline std::string LastStampText(TkxCustomPDFDocument& Doc, int PageNo) {
    std::string Last;
    for (int N : PageContentStreams(Doc, PageNo)) {
        TkxPDFIndirectReference Ref(Doc.GetDocumentNumber(), N, 0);
        const std::string T = StreamText(Doc.State()->Store->FindByReference(&Ref));
        if (T.rfind("q\r", 0) == 0) Last = T;
    }
    return Last;
}

// The font resource name the page's last stamp selects with Tf.
inline std::string StampFontName(TkxCustomPDFDocument& Doc, int PageNo) {
    const std::string T = LastStampText(Doc, PageNo);
    const size_t Tf = T.find(" Tf");
    if (Tf == std::string::npos) return {};
    const size_t Line = T.rfind('\r', Tf);
    const std::string Row = T.substr(Line + 1, Tf - Line - 1);
    return Row.substr(0, Row.find(' '));
}

inline TkxPDFDictObject* PageCategory(TkxCustomPDFDocument& Doc, int PageNo, const char* Category) {
    TkxPDFObjectStore& Store = *Doc.State()->Store;
    TkxPDFDictObject* Resources = Store.ResolveDict(PageOf(Doc, PageNo)->FindValue("/Resources"));
    return Resources ? Store.ResolveDict(Resources->FindValue(Category)) : nullptr;
}

inline bool PageHasFont(TkxCustomPDFDocument& Doc, int PageNo, const std::string& Name) {
    TkxPDFDictObject* Fonts = PageCategory(Doc, PageNo, "/Font");
    return Fonts && Fonts->IndexOfKey(Name) >= 0;
}

// (name, "object number") of every graphics state of the page.
inline std::vector<std::pair<std::string, std::string>> PageExtGStates(TkxCustomPDFDocument& Doc, int PageNo) {
    std::vector<std::pair<std::string, std::string>> States;
    if (TkxPDFDictObject* D = PageCategory(Doc, PageNo, "/ExtGState"))
        for (int I = 0; I < D->GetCount(); ++I) {
            auto* R = kxAs<TkxPDFIndirectReference>(D->GetValue(I));
            States.emplace_back(D->GetKey(I)->Text, R ? std::to_string(R->ObjectNumber) : "direct");
        }
    return States;
}

// Every "(" in Content opens a string that closes on its line, holds no
// unescaped parenthesis, no line end and no dangling backslash, and is
// followed by Tj.
inline bool StringsAreWellFormed(const std::string& Content) {
    size_t I = 0;
    while ((I = Content.find('(', I)) != std::string::npos) {
        size_t J = I + 1;
        for (;; ++J) {
            if (J >= Content.size()) return false;
            const char C = Content[J];
            if (C == '\\') {
                if (J + 1 >= Content.size() || Content[J + 1] == '\r' || Content[J + 1] == '\n') return false;
                ++J;
                continue;
            }
            if (C == '(' || C == '\r' || C == '\n') return false;
            if (C == ')') break;
        }
        if (Content.compare(J + 1, 2, "Tj") != 0 && Content.compare(J + 1, 3, " Tj") != 0) return false;
        I = J + 1;
    }
    return true;
}

// The bytes of every string of Content, escapes undone, joined.
inline std::string ShownText(const std::string& Content) {
    std::string Out;
    bool In = false;
    for (size_t I = 0; I < Content.size(); ++I) {
        const char C = Content[I];
        if (!In) {
            if (C == '(') In = true;
            continue;
        }
        if (C == '\\' && I + 1 < Content.size()) {
            const char E = Content[++I];
            Out.push_back(E == 'n' ? '\n' : E == 'r' ? '\r' : E == 't' ? '\t' : E);
        } else if (C == ')') {
            In = false;
        } else {
            Out.push_back(C);
        }
    }
    return Out;
}

// pdftotext of one page (UTF-8).
inline std::string PageText(const std::string& Pdf, int PageNo) {
    const std::string P = std::to_string(PageNo);
    return kt::Run({"pdftotext", "-f", P, "-l", P, "-enc", "UTF-8", Pdf, "-"}).out;
}

// The box of dark pixels of a page rendered in grey at Dpi (72: pixels are points).
struct TInk {
    bool Found = false;
    int Width = 0, Height = 0;
    int Left = 0, Top = 0, Right = 0, Bottom = 0;   // inclusive
};

// The page rendered by poppler in grey at Dpi, as PGM bytes (empty when it
// cannot be rendered).
inline std::string RenderGrey(const std::string& Pdf, int PageNo, int Dpi) {
    kt::TempDir Dir;
    const std::string P = std::to_string(PageNo);
    const std::string Base = Dir.file("page");
    if (kt::Run({"pdftoppm", "-f", P, "-l", P, "-r", std::to_string(Dpi), "-gray", "-singlefile", Pdf, Base})
            .exitCode != 0)
        return {};
    return kt::ReadFile(Base + ".pgm");
}

inline TInk RenderInk(const std::string& Pdf, int PageNo, int Dpi) {
    TInk Ink;
    const std::string Img = RenderGrey(Pdf, PageNo, Dpi);
    std::istringstream Head(Img);
    std::string Magic;
    int MaxVal = 0;
    Head >> Magic >> Ink.Width >> Ink.Height >> MaxVal;
    if (Magic != "P5" || MaxVal != 255) return Ink;
    const size_t Start = size_t(Head.tellg()) + 1;
    if (Img.size() < Start + size_t(Ink.Width) * size_t(Ink.Height)) return Ink;
    Ink.Left = Ink.Width;
    Ink.Top = Ink.Height;
    for (int Y = 0; Y < Ink.Height; ++Y)
        for (int X = 0; X < Ink.Width; ++X)
            if (uint8_t(Img[Start + size_t(Y) * size_t(Ink.Width) + size_t(X)]) < 128) {
                Ink.Found = true;
                Ink.Left = std::min(Ink.Left, X);
                Ink.Right = std::max(Ink.Right, X);
                Ink.Top = std::min(Ink.Top, Y);
                Ink.Bottom = std::max(Ink.Bottom, Y);
            }
    return Ink;
}

}  // namespace kxstamp
