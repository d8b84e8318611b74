// Helpers of the hostile-input tests of the "Reliable" road: small PDF files
// built as text with computed offsets (classic tables with one subsection per
// run of numbers, cross-reference streams, object streams padded to any size
// without holding the padding), the attach run through the API object, and a
// child process with a CPU-time bound and a memory measure (or limit).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pdflibrary/SorvikPDFLibrary1111.h"
#include "pdflibrary/SorvikPDFLibraryDocument.h"
#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryFontConst.h"
#include "pdflibrary/SorvikPDFLibraryLimits.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"
#include "platform/xml/XmlDocument.h"
#include "support/AttachFixtures.h"
#include "support/HostileInputCommon.h"
#include "support/PdfJson.h"
#include "support/TestSupport.h"

namespace hostile {

using namespace pdflib;
namespace kt = klemmo::test;

inline std::u16string W(const std::string& Utf8) { return rtl::Utf8ToWide(Utf8); }

inline const std::string Title = "Hostile input";
inline const std::string Author = "Tester";

// ---------------------------------------------------------------------------
// Building files with computed offsets

// A stream object's body: dictionary keys (without << >>), then the data.
inline std::string StreamBody(const std::string& Keys, const std::string& Data)
{
    return "<< " + Keys + " /Length " + std::to_string(Data.size()) + " >>\nstream\n" + Data + "\nendstream";
}

inline std::string PageContent(const std::string& Text)
{
    return StreamBody("", "BT /F1 12 Tf 20 100 Td (" + Text + ") Tj ET");
}

inline const std::string Helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

inline std::string PageBody(int Parent, int Contents, const std::string& Extra = {})
{
    return "<< /Type /Page /Parent " + std::to_string(Parent) + " 0 R " + Extra +
           " /MediaBox [0 0 300 300] /Resources << /Font << /F1 5 0 R >> >> /Contents " + std::to_string(Contents) +
           " 0 R >>";
}

// The objects of a one-page document: catalog 1, page tree 2, page 3,
// contents 4, font 5.
inline std::map<int, std::string> OnePage(const std::string& Text, const std::string& PageExtra = {})
{
    return {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            {3, PageBody(2, 4, PageExtra)},
            {4, PageContent(Text)},
            {5, Helvetica}};
}

// "N 0 obj" ... "endobj" for every object, then a classic table with one
// subsection per run of consecutive numbers (so that sparse numbers stay
// small) and the trailer. HeaderEnds: what follows "N 0 obj" instead of a
// line end (a comment, a blank), per object number.
inline std::string ClassicPdf(const std::map<int, std::string>& Objects, const std::string& TrailerKeys = {},
                              const std::map<int, std::string>& HeaderEnds = {})
{
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::map<int, size_t> offsets;
    for (const auto& [number, body] : Objects) {
        offsets[number] = pdf.size();
        const auto end = HeaderEnds.find(number);
        pdf += std::to_string(number) + " 0 obj" + (end != HeaderEnds.end() ? end->second : "\n") + body +
               "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 1\n0000000000 65535 f \n";
    for (auto it = offsets.begin(); it != offsets.end();) {
        auto end = it;
        int count = 0;
        while (end != offsets.end() && end->first == it->first + count) {
            ++end;
            ++count;
        }
        pdf += std::to_string(it->first) + " " + std::to_string(count) + "\n";
        for (; it != end; ++it) {
            char line[32];
            snprintf(line, sizeof line, "%010zu 00000 n \n", it->second);
            pdf += line;
        }
    }
    const int size = Objects.empty() ? 1 : Objects.rbegin()->first + 1;
    pdf += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R " + TrailerKeys + " >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// An object inside an object stream: its number, its container and its
// place there.
struct TMember {
    int Number, Container, Index;
};

// The objects as in ClassicPdf, then a cross-reference stream (no filter,
// /W [1 4 2]) that lists them and the members of object streams.
inline std::string XRefStreamPdf(const std::map<int, std::string>& Objects, const std::vector<TMember>& Members)
{
    std::string pdf = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
    std::map<int, std::string> rows;
    const auto row = [](int Type, uint32_t Field2, uint16_t Field3) {
        std::string r(1, static_cast<char>(Type));
        for (int shift = 24; shift >= 0; shift -= 8)
            r += static_cast<char>((Field2 >> shift) & 0xFF);
        r += static_cast<char>(Field3 >> 8);
        r += static_cast<char>(Field3 & 0xFF);
        return r;
    };
    for (const auto& [number, body] : Objects) {
        rows[number] = row(1, static_cast<uint32_t>(pdf.size()), 0);
        pdf += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    for (const TMember& m : Members)
        rows[m.Number] = row(2, static_cast<uint32_t>(m.Container), static_cast<uint16_t>(m.Index));
    const int self = std::max(Objects.rbegin()->first, Members.empty() ? 0 : Members.back().Number) + 1;
    const size_t xref = pdf.size();
    rows[self] = row(1, static_cast<uint32_t>(xref), 0);
    rows[0] = row(0, 0, 65535);
    std::string data, index;
    for (const auto& [number, r] : rows) {
        index += std::to_string(number) + " 1 ";
        data += r;
    }
    pdf += std::to_string(self) + " 0 obj\n" +
           StreamBody("/Type /XRef /Size " + std::to_string(self + 1) + " /W [1 4 2] /Index [" + index +
                          "] /Root 1 0 R",
                      data) +
           "\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// An object stream holding "<< /Member Number >>" as its one member,
// followed by Padding spaces, compressed Layers times.
inline std::string ObjectStreamBody(int Number, size_t Padding, int Layers)
{
    const std::string pairs = std::to_string(Number) + " 0 ";
    std::string data = DeflateWithPadding(pairs + "<< /Member " + std::to_string(Number) + " >>", Padding);
    std::string filters = "/FlateDecode";
    for (int i = 1; i < Layers; ++i) {
        data = DeflateWithPadding(data, 0);
        filters += " /FlateDecode";
    }
    return StreamBody("/Type /ObjStm /N 1 /First " + std::to_string(pairs.size()) + " /Filter [" + filters + "]",
                      data);
}

// ---------------------------------------------------------------------------
// Running the API object, and the independent readers

struct TAttachRun {
    int32_t Opened = 0, Handle = 0, Page = 0, Annotated = 0, Saved = 0;
};

inline TAttachRun AttachThroughApi(const std::string& Source, const std::string& Attachment, int32_t Page,
                            const std::string& Out)
{
    TAttachRun r;
    TSorvikPDFLibrary1111 pdf;
    r.Opened = pdf.OpenFile(W(Source), u"");
    if (r.Opened != 1)
        return r;
    r.Handle = pdf.EmbedFileFromDisk(W(Attachment), u"text/plain");
    r.Page = pdf.GoToPage(Page);
    r.Annotated = pdf.AddAttachmentAnnotation(r.Handle, W(Title), 1, 1, 1, 1, W(Author), 2, 100);
    r.Saved = pdf.SaveAs(W(Out));
    return r;
}

inline std::string PageText(const std::string& Pdf, int Page)
{
    return kt::Run({"pdftotext", "-f", std::to_string(Page), "-l", std::to_string(Page), Pdf, "-"}).out;
}

class HostileInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        xml::InitializeXml();
        InitializeSorvikPDFLibraryFontConst();
        InitializeSorvikPDFLibraryExtra();
    }

    void SetUp() override
    {
        attachment = dir.file("report.txt");
        attachmentBytes = "quarterly figures\n";
        kt::WriteFile(attachment, attachmentBytes);
    }

    // Opens Source, attaches to Page and saves: every step must succeed and
    // the output must carry the attachment on that page only (qpdf --check,
    // with no warning but those holding one of AllowedWarnings, pdfdetach,
    // qpdf --json), have Pages pages (pdfinfo) and show the texts of the
    // source's pages (pdftotext).
    void AttachAndJudge(const std::string& Source, int Page, const std::string& Out, int Pages,
                        const std::vector<std::string>& Texts, const std::vector<std::string>& AllowedWarnings = {})
    {
        const TAttachRun r = AttachThroughApi(Source, attachment, Page, Out);
        ASSERT_EQ(r.Opened, 1);
        EXPECT_NE(r.Handle, 0);
        EXPECT_EQ(r.Page, 1);
        EXPECT_EQ(r.Annotated, 1);
        ASSERT_EQ(r.Saved, 1);
        EXPECT_TRUE(
            kt::CarriesAttachment(Out, "", Page, "report.txt", attachmentBytes, Title, Author, AllowedWarnings));
        EXPECT_EQ(kt::PdfInfoPages(Out), Pages);
        for (size_t i = 0; i < Texts.size(); ++i)
            EXPECT_NE(PageText(Out, static_cast<int>(i) + 1).find(Texts[i]), std::string::npos)
                << "page " << i + 1 << " lost its text \"" << Texts[i] << "\"";
    }

    kt::TempDir dir;
    std::string attachment, attachmentBytes;
};


}  // namespace hostile
