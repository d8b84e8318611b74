// Helpers of the loading tests: small PDF files written as text with their
// cross-reference data computed (classic tables, cross-reference streams,
// object streams), documents loaded from bytes through the component's own
// loading steps, and what qpdf and pdfinfo report about pages.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxPDFDoc.h"
#include "pdfcomponent/kxPDFObjects.h"
#include "pdfcomponent/kxPDFParsers.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "support/TestSupport.h"

namespace kxtest {

// A PDF file built object by object; offsets are recorded as objects are
// written, so cross-reference data can be appended at any point (also several
// times, for incremental updates).
class TPdfText {
public:
    explicit TPdfText(std::string Header = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n") : Data(std::move(Header)) {}

    std::string Data;
    std::map<int32_t, std::pair<size_t, int32_t>> Offsets;   // number -> (offset, generation)
    // Where Data stands in the file: offsets and "startxref" count from the
    // file's start, for a file whose first bytes (the header, a hole of
    // zeros) are written apart from Data.
    size_t Origin = 0;

    void Obj(int32_t N, const std::string& Body, int32_t Gen = 0) {
        Offsets[N] = {Origin + Data.size(), Gen};
        Data += std::to_string(N) + " " + std::to_string(Gen) + " obj\n" + Body + "\nendobj\n";
    }
    // A stream with /Length set to the data's size (Dict is the text between << and >>).
    void Stream(int32_t N, const std::string& Dict, const std::string& Bytes) {
        Obj(N, "<< " + Dict + " /Length " + std::to_string(Bytes.size()) + " >>\nstream\n" + Bytes + "\nendstream");
    }
    // An uncompressed object stream holding the given objects (number -> text).
    void ObjectStream(int32_t N, const std::map<int32_t, std::string>& Objects, const std::string& Extra = "") {
        std::string Head, Body;
        for (const auto& [Number, Text] : Objects) {
            Head += std::to_string(Number) + " " + std::to_string(Body.size()) + " ";
            Body += Text + "\n";
        }
        Stream(N, "/Type /ObjStm /N " + std::to_string(Objects.size()) + " /First " + std::to_string(Head.size()) +
                      (Extra.empty() ? "" : " " + Extra),
               Head + Body);
    }
    // A classic section for Numbers (each in use at its recorded offset, or
    // free when it has none) with the trailer's entries; answers its offset.
    size_t XRefTable(const std::vector<int32_t>& Numbers, const std::string& TrailerEntries, bool Finish = true) {
        size_t At = Origin + Data.size();
        Data += "xref\n";
        for (size_t I = 0; I < Numbers.size();) {
            size_t J = I;
            while (J + 1 < Numbers.size() && Numbers[J + 1] == Numbers[J] + 1) ++J;
            Data += std::to_string(Numbers[I]) + " " + std::to_string(J - I + 1) + "\n";
            for (size_t K = I; K <= J; ++K) {
                char Line[32];
                auto Found = Offsets.find(Numbers[K]);
                if (Numbers[K] == 0 || Found == Offsets.end())
                    snprintf(Line, sizeof Line, "%010d %05d f\r\n", 0, Numbers[K] == 0 ? 65535 : 0);
                else
                    snprintf(Line, sizeof Line, "%010zu %05d n\r\n", Found->second.first, Found->second.second);
                Data += Line;
            }
            I = J + 1;
        }
        Data += "trailer\n<< " + TrailerEntries + " >>\n";
        if (Finish) StartXRef(At);
        return At;
    }
    void StartXRef(size_t At) { Data += "startxref\n" + std::to_string(At) + "\n%%EOF\n"; }

    struct TRow {
        int32_t Number;
        uint64_t Type, Field2, Field3;
    };
    // A cross-reference stream (object N, uncompressed) with the given rows,
    // field widths W and further dictionary entries; answers its offset.
    size_t XRefStream(int32_t N, const std::vector<TRow>& Rows, const std::vector<int32_t>& W,
                      const std::string& Entries, bool Finish = true) {
        std::string Bytes, Index;
        for (size_t I = 0; I < Rows.size();) {
            size_t J = I;
            while (J + 1 < Rows.size() && Rows[J + 1].Number == Rows[J].Number + 1) ++J;
            Index += std::to_string(Rows[I].Number) + " " + std::to_string(J - I + 1) + " ";
            I = J + 1;
        }
        for (const TRow& Row : Rows) {
            const uint64_t Fields[3] = {Row.Type, Row.Field2, Row.Field3};
            for (int F = 0; F < 3; ++F)
                for (int B = W[F] - 1; B >= 0; --B) Bytes += char((Fields[F] >> (8 * B)) & 0xFF);
        }
        size_t At = Origin + Data.size();
        Stream(N,
               "/Type /XRef /W [" + std::to_string(W[0]) + " " + std::to_string(W[1]) + " " + std::to_string(W[2]) +
                   "] /Index [" + Index + "] " + Entries,
               Bytes);
        if (Finish) StartXRef(At);
        return At;
    }
    size_t Offset(int32_t N) const { return Offsets.at(N).first; }
};

// A document loaded from Bytes through the component's own loading steps:
// the cross-reference data, then (unless only the file structure is wanted)
// the document structure.
inline void LoadInto(kx::TkxCustomPDFDocument& Doc, const std::string& Bytes, bool Structure = true) {
    rtl::TMemoryStream Source;
    if (!Bytes.empty()) Source.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
    Doc.ParseFileStructure(&Source);
    if (Structure) Doc.ReadDocumentStructure();
}
inline std::unique_ptr<kx::TkxCustomPDFDocument> LoadDocument(const std::string& Bytes, bool Structure = true) {
    auto Doc = std::make_unique<kx::TkxCustomPDFDocument>(nullptr);
    LoadInto(*Doc, Bytes, Structure);
    return Doc;
}

// Source written to Dir, loaded and saved through the component's public
// methods; answers the name of the saved file (a failure is reported, and
// the file is then missing).
inline std::string SavedByComponent(const std::string& Source, const klemmo::test::TempDir& Dir,
                                    const std::string& Name) {
    const std::string In = Dir.file(Name + "-source.pdf"), Out = Dir.file(Name + "-saved.pdf");
    klemmo::test::WriteFile(In, Source);
    kx::TkxPDFDocument Doc(nullptr);
    Doc.SetShowSetupDialog(false);
    try {
        EXPECT_TRUE(Doc.LoadFromFile(In)) << Name;
        Doc.SaveToFile(Out, 2);
    } catch (const rtl::Exception& E) {
        ADD_FAILURE() << Name << ": " << E.Message();
    }
    return Out;
}

// The text poppler finds on the pages of File.
inline std::string PopplerText(const std::string& File) {
    return klemmo::test::Run({"pdftotext", "-enc", "UTF-8", File, "-"}).out;
}

inline kx::TkxPDFDictObject* PageDict(kx::TkxCustomPDFDocument& Doc, size_t Index) {
    return kx::kxCast<kx::TkxPDFDictObject>(Doc.State()->PageList.at(Index)->Value.get());
}

// Numbers of an array value (through the store), e.g. a /MediaBox.
inline std::vector<double> NumbersOf(kx::TkxCustomPDFDocument& Doc, kx::TkxPDFObject* Value) {
    std::vector<double> Result;
    kx::TkxPDFObject* Resolved = Doc.State()->Store->ResolveObject(Value);
    if (auto* Array = kx::kxAs<kx::TkxPDFArrayObject>(Resolved))
        for (int32_t I = 0; I < Array->GetCount(); ++I)
            Result.push_back(kx::NumberValue(Doc.State()->Store->ResolveObject(Array->GetItem(I))));
    return Result;
}

// One page as the independent readers see it.
struct TPageFacts {
    int32_t ObjectNumber = 0;             // qpdf --show-pages
    std::vector<double> MediaBox, CropBox;   // pdfinfo -box
    int32_t Rotate = 0;                   // pdfinfo
};

inline std::vector<TPageFacts> ReaderPageFacts(const std::string& File) {
    std::vector<TPageFacts> Pages;
    klemmo::test::RunResult Shown = klemmo::test::Run({"qpdf", "--show-pages", File});
    std::regex PageLine(R"(^page (\d+): (\d+) (\d+) R)");
    std::istringstream Lines(Shown.out);
    for (std::string Line; std::getline(Lines, Line);) {
        std::smatch M;
        if (std::regex_search(Line, M, PageLine)) {
            TPageFacts Facts;
            Facts.ObjectNumber = std::stoi(M[2]);
            Pages.push_back(Facts);
        }
    }
    if (Pages.empty()) return Pages;
    const std::vector<klemmo::test::PageBoxes> Boxes = klemmo::test::PdfInfoBoxes(File, 1, int(Pages.size()));
    for (size_t I = 0; I < Boxes.size(); ++I) {
        Pages[I].MediaBox = Boxes[I].mediaBox;
        Pages[I].CropBox = Boxes[I].cropBox;
        Pages[I].Rotate = Boxes[I].rotate;
    }
    return Pages;
}

// Checks the flattened page list of Doc against what qpdf and pdfinfo read
// from File: the same pages in the same order, with the same boxes and
// rotation (inherited attributes copied into each page).
inline void ExpectPagesAsReaders(kx::TkxCustomPDFDocument& Doc, const std::string& File) {
    std::vector<TPageFacts> Expected = ReaderPageFacts(File);
    ASSERT_FALSE(Expected.empty()) << File;
    ASSERT_EQ(Doc.State()->PageList.size(), Expected.size()) << File;
    for (size_t I = 0; I < Expected.size(); ++I) {
        SCOPED_TRACE("page " + std::to_string(I + 1) + " of " + File);
        kx::TkxPDFDictObject* Page = PageDict(Doc, I);
        EXPECT_EQ(Doc.State()->PageList[I]->ObjectNumber, Expected[I].ObjectNumber);
        std::vector<double> Media = NumbersOf(Doc, Page->FindValue("/MediaBox"));
        std::vector<double> Crop = NumbersOf(Doc, Page->FindValue("/CropBox"));
        if (Crop.empty()) Crop = Media;
        // pdfinfo prints two decimals.
        auto ExpectBox = [](const std::vector<double>& Got, const std::vector<double>& Want) {
            ASSERT_EQ(Got.size(), Want.size());
            for (size_t K = 0; K < Got.size(); ++K) EXPECT_NEAR(Got[K], Want[K], 0.006) << K;
        };
        ExpectBox(Media, Expected[I].MediaBox);
        ExpectBox(Crop, Expected[I].CropBox);
        int32_t Rotate = 0;
        if (auto* R = kx::kxAs<kx::TkxPDFIntegerObject>(Doc.State()->Store->ResolveObject(Page->FindValue("/Rotate"))))
            Rotate = ((R->Value % 360) + 360) % 360;
        EXPECT_EQ(Rotate, Expected[I].Rotate);
    }
}

}  // namespace kxtest
