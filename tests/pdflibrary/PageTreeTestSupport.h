// Small PDFs for the page tree and annotation tests, written as readable text
// and loaded into a TPDFDocument the way the opener fills its object table,
// with a page tree over the catalog's /Pages.
#pragma once

#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryDocument.h"
#include "pdflibrary/SorvikPDFLibraryPageTree.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/TestSupport.h"

namespace klemmo::test::pages {

inline std::string Obj(int Number, const std::string& Body)
{
    return std::to_string(Number) + " 0 obj\n" + Body + "\nendobj\n";
}

inline std::string StreamObj(int Number, const std::string& DictExtra, const std::string& Data)
{
    return Obj(Number, "<< /Length " + std::to_string(Data.size()) + DictExtra + " >>\nstream\n" + Data +
                           "\nendstream");
}

// A whole file (header, objects, cross-reference table, trailer) with the
// catalog as object 1.
inline std::string Pdf(const std::vector<std::string>& Objects)
{
    std::string text = "%PDF-1.4\n";
    for (const std::string& o : Objects)
        text += o;
    text += "{xref}trailer\n<< /Size {size} /Root 1 0 R >>\nstartxref\n{startxref}\n%%EOF\n";
    return FixupPdf(text);
}

// The object's text with the writer's layout taken out: no white space next
// to a delimiter, single blanks elsewhere ("<</Type/Page/Rotate 0>>",
// "[0 0 612 792]").
inline std::string TextOf(const pdflib::TPDFObject* Value)
{
    std::string text;
    if (Value != nullptr)
        Value->WriteToString(text);
    auto isDelimiter = [](char Ch) { return std::string_view("<>[]()/").find(Ch) != std::string_view::npos; };
    std::string compact;
    bool blank = false;
    for (char ch : text) {
        if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t') {
            blank = true;
            continue;
        }
        if (blank && !compact.empty() && !isDelimiter(compact.back()) && !isDelimiter(ch))
            compact += ' ';
        blank = false;
        compact += ch;
    }
    return compact;
}

// The keys of a dictionary in their order, joined by blanks.
inline std::string KeysOf(const pdflib::TPDFDictionary* Dict)
{
    std::string keys;
    for (int32_t i = 0; Dict != nullptr && i < Dict->Count(); ++i) {
        if (!keys.empty())
            keys += ' ';
        keys += Dict->GetEntry(i).Key->GetValue();
    }
    return keys;
}

// A document over PDF text (every "N G obj" at a line start becomes a table
// entry that is parsed on first use), its trailer's /Root taken from the
// text, and a page tree over its /Pages.
class TLoadedPdf {
public:
    explicit TLoadedPdf(const std::string& Text)
    {
        Doc = std::make_unique<pdflib::TPDFDocument>();
        Doc->SetFileText(Text);
        Doc->SetVersion("1.4");
        std::regex header(R"((^|[\r\n])(\d+) (\d+) obj)");
        std::vector<std::tuple<int64_t, int32_t, int32_t>> found;
        for (auto it = std::sregex_iterator(Text.begin(), Text.end(), header); it != std::sregex_iterator(); ++it)
            found.emplace_back(it->position(0) + (*it)[1].length(), std::stoi((*it)[2]), std::stoi((*it)[3]));
        for (size_t i = 0; i < found.size(); ++i) {
            const int64_t end =
                i + 1 < found.size() ? std::get<0>(found[i + 1]) : static_cast<int64_t>(Text.size());
            Doc->AppendTableEntry(std::get<1>(found[i]), std::get<2>(found[i]), std::get<0>(found[i]),
                                  end - std::get<0>(found[i]), false, 0, 0);
        }
        Doc->SortObjectIndex();
        int32_t root = 1;
        std::regex rootKey(R"(/Root\s+(\d+)\s+0\s+R)");
        for (auto it = std::sregex_iterator(Text.begin(), Text.end(), rootKey); it != std::sregex_iterator(); ++it)
            root = std::stoi((*it)[1]);
        Doc->GetTrailer()->SetValue("Root", Doc->GetStructure()->NewIndRef(root, 0));
        Tree = std::make_unique<pdflib::TPDFPageTree>(Doc->GetPagesRoot(), nullptr, nullptr, nullptr, nullptr);
    }

    ~TLoadedPdf() { Tree.reset(); }

    pdflib::TPDFObject* Value(int32_t Number)
    {
        pdflib::TPDFIndObj* entry = Doc->FindIndirectObject(Number);
        return entry != nullptr ? entry->LoadValue() : nullptr;
    }
    pdflib::TPDFDictionary* Dict(int32_t Number) { return dynamic_cast<pdflib::TPDFDictionary*>(Value(Number)); }
    pdflib::TPDFStream* Stream(int32_t Number) { return dynamic_cast<pdflib::TPDFStream*>(Value(Number)); }
    pdflib::TPDFStructure& S() { return *Doc->GetStructure(); }

    // Writes the whole document; true when the writer succeeded.
    bool Save(const std::string& Path) { return Doc->WriteToFile(rtl::Utf8ToWide(Path)); }

    std::unique_ptr<pdflib::TPDFDocument> Doc;
    std::unique_ptr<pdflib::TPDFPageTree> Tree;
};

// The text of the JSON object or array that follows "Key": in Json (as qpdf
// --json writes it), braces inside strings passed over; empty when absent.
inline std::string JsonMember(const std::string& Json, const std::string& Key)
{
    size_t at = Json.find("\"" + Key + "\":");
    if (at == std::string::npos)
        return {};
    at = Json.find_first_of("{[", at);
    if (at == std::string::npos)
        return {};
    int depth = 0;
    bool inString = false;
    for (size_t i = at; i < Json.size(); ++i) {
        const char ch = Json[i];
        if (inString) {
            if (ch == '\\')
                ++i;
            else if (ch == '"')
                inString = false;
        } else if (ch == '"') {
            inString = true;
        } else if (ch == '{' || ch == '[') {
            ++depth;
        } else if (ch == '}' || ch == ']') {
            if (--depth == 0)
                return Json.substr(at, i - at + 1);
        }
    }
    return {};
}

// The value of integer key Key of a dictionary (resolved), or -1.
inline int32_t IntOf(const pdflib::TPDFDictionary* Dict, const std::string& Key)
{
    return Dict != nullptr ? Dict->GetInteger(Key, -1) : -1;
}

}  // namespace klemmo::test::pages
