// Helpers of the tests that judge what the component writes of its source:
// a source written as text and the same source repacked by qpdf with object
// streams, each loaded through the component's public methods, given an
// attachment on page 1 and saved; `pdfinfo -dests` as a name -> page table.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pdfcomponent/kxExPDFDoc.h"
#include "pdfcomponent/kxPDFDoc.h"
#include "platform/rtl/SysUtils.h"
#include "support/PdfJson.h"
#include "support/TestSupport.h"
#include "kxLoadTestSupport.h"

namespace kxtest {

// Appends Objects to Pdf numbered from First on, and their numbers to Numbers.
inline void AddObjects(TPdfText& Pdf, int32_t First, const std::vector<std::string>& Objects,
                       std::vector<int32_t>& Numbers) {
    for (size_t I = 0; I < Objects.size(); ++I) {
        Pdf.Obj(First + int32_t(I), Objects[I]);
        Numbers.push_back(First + int32_t(I));
    }
}

struct TSourceVariant {
    std::string Name;     // "plain" or "object streams"
    std::string Source;   // the file loaded
    std::string Output;   // where the component writes it
};

// The file Plain and a copy of it repacked with object streams (every object
// that may go into one does), in Dir under Stem.
inline std::vector<TSourceVariant> PlainAndObjectStreamsOf(const klemmo::test::TempDir& Dir, const std::string& Stem,
                                                           const std::string& Plain) {
    const std::string Packed = Dir.file(Stem + "-objstm.pdf");
    EXPECT_TRUE(klemmo::test::QpdfMake(Plain, Packed, {"--object-streams=generate"}));
    // The repacked file really holds its objects in object streams.
    EXPECT_NE(klemmo::test::ReadFile(Packed).find("/ObjStm"), std::string::npos);
    return {{"plain", Plain, Dir.file(Stem + "-out.pdf")},
            {"object streams", Packed, Dir.file(Stem + "-objstm-out.pdf")}};
}

// Text written as a plain file, and repacked as above.
inline std::vector<TSourceVariant> PlainAndObjectStreams(const klemmo::test::TempDir& Dir, const std::string& Stem,
                                                         const std::string& Text) {
    const std::string Plain = Dir.file(Stem + ".pdf");
    klemmo::test::WriteFile(Plain, Text);
    return PlainAndObjectStreamsOf(Dir, Stem, Plain);
}

// Loads Source, attaches a small file to page 1 (when Attach) and saves to
// Output, all through the component's public methods.
inline void LoadAttachSave(const std::string& Source, const std::string& Output, bool Attach = true) {
    kx::TkxPDFDocument Doc(nullptr);
    Doc.SetShowSetupDialog(false);
    ASSERT_TRUE(Doc.LoadFromFile(Source)) << Source;
    if (Attach) {
        const std::string Payload = Output + ".txt";
        klemmo::test::WriteFile(Payload, "attached bytes");
        kx::TkxPDFFileAttachment Description;
        Description.FileName = rtl::Utf8ToWide(Payload);
        Doc.AttachFileToPage(&Description, 1);
    }
    Doc.SaveToFile(Output, 2);
}

// The written file passes qpdf --check and opens again on the component.
inline ::testing::AssertionResult ReadsBack(const std::string& Output) {
    const klemmo::test::RunResult Check = klemmo::test::QpdfCheck(Output);
    if (Check.exitCode != 0) return ::testing::AssertionFailure() << "qpdf --check: " << Check.out << Check.err;
    try {
        kx::TkxPDFDocument Again(nullptr);
        Again.SetShowSetupDialog(false);
        if (!Again.LoadFromFile(Output)) return ::testing::AssertionFailure() << "not opened again";
    } catch (const std::exception& E) {
        return ::testing::AssertionFailure() << "reopening raised: " << E.what();
    }
    return ::testing::AssertionSuccess();
}

// Name -> page number as `pdfinfo -dests` lists them.
inline std::map<std::string, int> PdfInfoDests(const std::string& File) {
    std::map<std::string, int> Result;
    std::istringstream Lines(klemmo::test::Run({"pdfinfo", "-dests", File}).out);
    std::regex Line(R"re(^\s*(\d+) \[.*\] "(.*)"$)re");
    for (std::string L; std::getline(Lines, L);) {
        std::smatch M;
        if (std::regex_search(L, M, Line)) Result[M[2]] = std::stoi(M[1]);
    }
    return Result;
}

using klemmo::test::Canonical;

// The page number (1-based) an explicit destination leads to as qpdf reads
// the file; 0 for a destination that is still a name, or leads to no page.
inline int DestinationPage(const klemmo::test::QpdfObjects& Objects, const klemmo::test::Json& Dest) {
    const klemmo::test::Json& Array = Objects.Resolve(Dest);
    for (int P = 1; Array.IsArray() && Array.size() > 0 && P <= Objects.PageCount(); ++P)
        if (Array[0].IsString() && Array[0].text == Objects.PageRef(P)) return P;
    return 0;
}

// How many objects of File (as qpdf --json lists them, stream dictionaries
// for streams) Match accepts.
template <class TMatch>
int CountObjects(const std::string& File, TMatch Match) {
    klemmo::test::Json Root;
    EXPECT_TRUE(klemmo::test::ParseJson(klemmo::test::Run({"qpdf", "--json=2", "--json-key=qpdf", File}).out, Root));
    int Count = 0;
    for (const auto& [Key, Entry] : Root["qpdf"][1].members)
        if (Key.rfind("obj:", 0) == 0 && Match(Entry.Has("stream") ? Entry["stream"]["dict"] : Entry["value"])) ++Count;
    return Count;
}

// The objects of File (as qpdf --json lists them) that no chain of
// references from the trailer reaches: written, but nothing uses them.
inline std::vector<std::string> UnreachableObjects(const std::string& File) {
    using klemmo::test::Json;
    Json Root;
    EXPECT_TRUE(klemmo::test::ParseJson(klemmo::test::Run({"qpdf", "--json=2", "--json-key=qpdf", File}).out, Root));
    const Json& Listed = Root["qpdf"][1];
    static const std::regex Ref(R"(^\d+ \d+ R$)");
    std::set<std::string> Reached;
    std::vector<const Json*> Work{&Listed["trailer"]};
    while (!Work.empty()) {
        const Json& Value = *Work.back();
        Work.pop_back();
        if (Value.IsString() && std::regex_match(Value.text, Ref) && Reached.insert(Value.text).second) {
            const Json& Entry = Listed["obj:" + Value.text];
            Work.push_back(Entry.Has("stream") ? &Entry["stream"]["dict"] : &Entry["value"]);
        }
        for (const Json& Item : Value.items) Work.push_back(&Item);
        for (const auto& Member : Value.members) Work.push_back(&Member.second);
    }
    std::vector<std::string> Left;
    for (const auto& [Key, Entry] : Listed.members)
        if (Key.rfind("obj:", 0) == 0 && !Reached.count(Key.substr(4))) Left.push_back(Key.substr(4));
    return Left;
}

// The document catalog of a file, as qpdf reads it.
inline const klemmo::test::Json& CatalogOf(const klemmo::test::QpdfObjects& Objects) {
    return Objects.Resolve(Objects.Trailer()["/Root"]);
}

}  // namespace kxtest
