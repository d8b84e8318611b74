// The document model: the blank document, numbering of new objects, the
// number index, the catalog / information / page tree lookups, information
// entries and walks over object trees.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryDocument.h"
#include "pdflibrary/SorvikPDFLibraryLimits.h"

using namespace pdflib;

namespace {

std::string TextOf(const TPDFObject* Obj)
{
    std::string text;
    Obj->WriteToString(text);
    return text;
}

// Keys of a dictionary in their order.
std::vector<std::string> KeysOf(const TPDFDictionary* Dict)
{
    std::vector<std::string> keys;
    for (int32_t i = 0; i < Dict->Count(); ++i)
        keys.push_back(Dict->GetEntry(i).Key->GetValue());
    return keys;
}

}  // namespace

TEST(PDFDocumentModel, BlankDocumentHasFourObjectsAndItsTrailer)
{
    TPDFDocument doc;
    ASSERT_EQ(doc.MakeBlankDocument(), 1);
    EXPECT_EQ(doc.GetVersion(), "1.4");
    // Objects 1 to 4; selecting page 1 may add the page's content stream after them.
    ASSERT_GE(doc.ObjectCount(), 4);
    const char* types[] = {"Pages", "Page", "Catalog", ""};
    for (int32_t i = 0; i < 4; ++i) {
        TPDFIndObj* entry = doc.ObjectAt(i);
        EXPECT_EQ(entry->GetObjectNumber(), i + 1);
        EXPECT_EQ(entry->GetGeneration(), 0);
        auto* dict = dynamic_cast<TPDFDictionary*>(entry->LoadValue());
        ASSERT_NE(dict, nullptr);
        EXPECT_EQ(dict->GetTypeName(), types[i]);
    }
    EXPECT_EQ(doc.ObjectAt(3)->GetValue()->IsIndirect(), true);
    EXPECT_EQ(dynamic_cast<TPDFDictionary*>(doc.ObjectAt(3)->GetValue())->Count(), 0);

    TPDFDictionary* trailer = doc.GetTrailer();
    EXPECT_EQ(KeysOf(trailer), (std::vector<std::string>{"Size", "Root", "Info", "ID"}));
    EXPECT_EQ(trailer->GetInteger("Size", 0), doc.ObjectCount() + 1);
    const std::string id = TextOf(trailer->GetValue("ID"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(id, m, std::regex(R"(<([0-9A-F]{32})>\s*<([0-9A-F]{32})>)"))) << id;
    EXPECT_EQ(m[1].str(), m[2].str());

    // The page: parent, boxes and resources in this order (page selection
    // may add /Contents after them).
    auto* page = dynamic_cast<TPDFDictionary*>(doc.FindIndirectObject(2)->LoadValue());
    ASSERT_NE(page, nullptr);
    std::vector<std::string> keys = KeysOf(page);
    ASSERT_GE(keys.size(), 5u);
    keys.resize(5);
    EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Parent", "MediaBox", "CropBox", "Resources"}));
    EXPECT_EQ(TextOf(page->GetValue("MediaBox")), TextOf(page->GetValue("CropBox")));
    EXPECT_NE(TextOf(page->GetValue("MediaBox")).find("612"), std::string::npos);
    EXPECT_EQ(doc.GetPagesRoot(), doc.FindIndirectObject(1)->GetValue());
}

TEST(PDFDocumentModel, NewNumbersFollowTheHighestAndKeepSize)
{
    TPDFDocument doc;
    // Numbers 1, 2, 6 and 10 taken; 3 to 5 and 7 to 9 free.
    for (int32_t n : {10, 1, 6, 2})
        doc.AppendTableEntry(n, 0, 0, 0, false, 0, 0);
    doc.SortObjectIndex();
    TPDFIndObj* added = doc.AppendIndirectObject(doc.GetStructure()->NewDictionary(), true);
    EXPECT_EQ(added->GetObjectNumber(), 11);
    EXPECT_TRUE(added->IsLoaded());
    EXPECT_TRUE(added->IsHeldDecrypted());
    EXPECT_EQ(doc.GetTrailer()->GetInteger("Size", 0), 12);
    EXPECT_EQ(doc.FindIndirectObject(11), added);
    EXPECT_EQ(doc.FindIndirectObject(4), nullptr);

    // The structure's register callback numbers new objects the same way and
    // keeps the number of an object that already is indirect.
    int32_t number = 0;
    int32_t generation = -1;
    TPDFArray* array = doc.GetStructure()->NewArray();
    doc.GetStructure()->OnRegisterObject(nullptr, number, generation, array);
    EXPECT_EQ(number, 12);
    EXPECT_EQ(generation, 0);
    doc.GetStructure()->OnRegisterObject(nullptr, number, generation, array);
    EXPECT_EQ(number, 12);
    EXPECT_EQ(doc.ObjectCount(), 6);
}

TEST(PDFDocumentModel, AbsurdNumbersFromAFileDoNotDriveNumbering)
{
    TPDFDocument doc;
    doc.AppendTableEntry(5, 0, 0, 0, false, 0, 0);
    doc.AppendTableEntry(INT32_MAX, 0, 0, 0, false, 0, 0);
    doc.AppendTableEntry(kMaxObjectNumber + 1, 0, 0, 0, false, 0, 0);
    doc.SortObjectIndex();
    EXPECT_EQ(doc.AppendIndirectObject(doc.GetStructure()->NewNull(), true)->GetObjectNumber(), 6);
}

// A file that uses the highest number a table can hold still has numbers
// free below it: new objects take the lowest ones that no object has and no
// reference names (a reference to nothing must go on reading as null), and
// /Size keeps covering the highest number.
TEST(PDFDocumentModel, NumbersUpToTheLimitLeaveTheFreeOnesBelowForNewObjects)
{
    TPDFDocument doc;
    TPDFStructure& s = *doc.GetStructure();
    doc.AppendTableEntry(2, 0, 0, 0, false, 0, 0);
    doc.AppendTableEntry(kMaxObjectNumber, 0, 0, 0, false, 0, 0);
    doc.SortObjectIndex();
    doc.GetTrailer()->SetValue("Size", s.NewNumeric(kMaxObjectNumber + 1.0));
    doc.GetTrailer()->SetValue("Gone", s.NewArrayOf({s.NewIndRef(1, 0), s.NewIndRef(4, 0)}));
    std::vector<int32_t> given;
    for (int i = 0; i < 3; ++i)
        given.push_back(doc.AppendIndirectObject(s.NewNull(), true)->GetObjectNumber());
    EXPECT_EQ(given, (std::vector<int32_t>{3, 5, 6}));
    EXPECT_EQ(TextOf(doc.GetTrailer()->GetValue("Size")), "8388608");
    for (const int32_t n : {2, 3, 5, 6, kMaxObjectNumber})
        EXPECT_NE(doc.FindIndirectObject(n), nullptr) << n;
    EXPECT_EQ(doc.FindIndirectObject(4), nullptr);
}

TEST(PDFDocumentModel, NumberIndexFindsTheLowestOfEqualNumbersAndFollowsDeletion)
{
    TPDFDocument doc;
    // Enough entries for several shell-sort gaps, in scrambled order.
    std::vector<int32_t> numbers;
    for (int32_t i = 0; i < 50; ++i)
        numbers.push_back((i * 37) % 50 + 1);
    for (int32_t n : numbers)
        doc.AppendTableEntry(n, 0, 0, 0, false, 0, 0);
    doc.AppendTableEntry(7, 3, 0, 0, false, 0, 0);
    doc.SortObjectIndex();
    for (int32_t n = 1; n <= 50; ++n) {
        TPDFIndObj* found = doc.FindIndirectObject(n);
        ASSERT_NE(found, nullptr) << n;
        EXPECT_EQ(found->GetObjectNumber(), n);
    }
    EXPECT_EQ(doc.FindIndirectObject(0), nullptr);
    EXPECT_EQ(doc.FindIndirectObject(51), nullptr);
    TPDFIndObj* seven = doc.FindIndirectObject(7);
    ASSERT_NE(seven, nullptr);

    // Deleting one of the two 7s leaves the other findable.
    doc.DeleteIndirectObject(7, seven->GetGeneration());
    TPDFIndObj* other = doc.FindIndirectObject(7);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, seven);
    doc.DeleteIndirectObject(7, other->GetGeneration());
    EXPECT_EQ(doc.FindIndirectObject(7), nullptr);
    EXPECT_EQ(doc.ObjectCount(), 49);
    // A number that is not there changes nothing.
    doc.DeleteIndirectObject(999, 0);
    EXPECT_EQ(doc.ObjectCount(), 49);
}

TEST(PDFDocumentModel, RootAndInfoAreMadeWhenMissing)
{
    TPDFDocument doc;
    TPDFDictionary* root = doc.GetRootDict();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(doc.GetRootDict(), root);
    TPDFDictionary* info = doc.GetInfoDict();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(doc.GetInfoDict(), info);
    EXPECT_EQ(doc.ObjectCount(), 2);
    EXPECT_NE(dynamic_cast<TPDFIndRef*>(doc.GetTrailer()->GetValue("Root")), nullptr);
    // No /Pages in the catalog: no page tree root.
    EXPECT_EQ(doc.GetPagesRoot(), nullptr);
}

TEST(PDFDocumentModel, PagesRootOfTheWrongTypeFallsBackToTheLastPagesDictionary)
{
    TPDFDocument doc;
    TPDFStructure& s = *doc.GetStructure();
    TPDFDictionary* wrong = s.NewDictionary();
    wrong->SetValue("Type", s.NewName("Page"));
    TPDFDictionary* firstPages = s.NewDictionary();
    firstPages->SetValue("Type", s.NewName("Pages"));
    firstPages->SetValue("Kids", s.NewArray());
    TPDFDictionary* lastPages = s.NewDictionary();
    lastPages->SetValue("Type", s.NewName("Pages"));
    lastPages->SetValue("Kids", s.NewArray());
    // Typed /Pages but without /Kids: a page typed wrongly, no node.
    TPDFDictionary* leaf = s.NewDictionary();
    leaf->SetValue("Type", s.NewName("Pages"));
    TPDFIndRef* wrongRef = doc.AppendIndirectRef(wrong);
    doc.AppendIndirectRef(firstPages);
    doc.AppendIndirectRef(lastPages);
    doc.AppendIndirectRef(leaf);
    doc.GetRootDict()->SetValue("Pages", wrongRef);
    EXPECT_EQ(doc.GetPagesRoot(), lastPages);
    // The catalog now names the node in use, so that the saved file does too.
    auto* pagesRef = dynamic_cast<TPDFIndRef*>(doc.GetRootDict()->GetValue("Pages"));
    ASSERT_NE(pagesRef, nullptr);
    EXPECT_EQ(pagesRef->GetRefObjectNumber(), lastPages->GetObjectNumber());

    // A /Pages without /Type is taken as it is.
    wrong->DeleteKey("Type");
    doc.GetRootDict()->SetValue("Pages", doc.GetStructure()->NewIndRef(wrong->GetObjectNumber(), 0));
    EXPECT_EQ(doc.GetPagesRoot(), wrong);
}

TEST(PDFDocumentModel, InformationEntries)
{
    TPDFDocument doc;
    doc.MakeBlankDocument();
    TPDFDictionary* info = doc.GetInfoDict();

    doc.SetInfoEntry("Title", u"Plain title");
    doc.SetInfoEntry("Author", u"Gr\u00FC\u00DF \u4E16");   // outside PDFDocEncoding: UTF-16BE
    auto* title = dynamic_cast<TPDFString*>(info->GetValue("Title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->GetValue(), "Plain title");
    auto* author = dynamic_cast<TPDFString*>(info->GetValue("Author"));
    ASSERT_NE(author, nullptr);
    EXPECT_EQ(author->GetValue().substr(0, 2), std::string("\xFE\xFF", 2));

    // An existing hexadecimal string keeps its form; a stream is replaced.
    info->SetValue("Producer", doc.GetStructure()->NewString("old", smHexadecimal));
    doc.SetInfoEntry("Producer", u"New producer");
    auto* producer = dynamic_cast<TPDFString*>(info->GetValue("Producer"));
    ASSERT_NE(producer, nullptr);
    EXPECT_EQ(producer->GetWriteMode(), smHexadecimal);
    EXPECT_EQ(producer->GetValue(), "New producer");
    info->SetValue("Keywords", doc.GetStructure()->NewStream("data", false));
    doc.SetInfoEntry("Keywords", u"k");
    ASSERT_NE(dynamic_cast<TPDFString*>(info->GetValue("Keywords")), nullptr);

    // dc:subject goes to the XMP packet only.
    const int32_t count = info->Count();
    doc.SetInfoEntry("dc:subject", u"subject words");
    EXPECT_EQ(info->Count(), count);
    EXPECT_EQ(info->GetValue("dc:subject"), nullptr);
    EXPECT_EQ(KeysOf(info), (std::vector<std::string>{"Title", "Author", "Producer", "Keywords"}));
}

TEST(PDFDocumentModel, EnsureTrailerIdKeepsAnArrayAndReplacesAnythingElse)
{
    TPDFDocument doc;
    doc.MakeBlankDocument();
    TPDFArray* id = doc.EnsureTrailerId();
    EXPECT_EQ(doc.EnsureTrailerId(), id);
    doc.GetTrailer()->SetValue("ID", doc.GetStructure()->NewNumeric(3));
    TPDFArray* made = doc.EnsureTrailerId();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Count(), 2);
    EXPECT_EQ(made->GetItem(0), made->GetItem(1));
}

TEST(PDFDocumentModel, ObjectTreeWalkEndsOnReferenceCycles)
{
    // 1 -> 2 -> 3 -> 1 through references in the file text.
    const std::string text =
        "%PDF-1.4\n"
        "1 0 obj\n<< /Next 2 0 R /Kids [3 0 R] >>\nendobj\n"
        "2 0 obj\n<< /Next 3 0 R >>\nendobj\n"
        "3 0 obj\n[1 0 R 2 0 R << /Deep [[[1 0 R]]] >>]\nendobj\n"
        "4 0 obj\n(unreached)\nendobj\n";
    TPDFDocument doc;
    doc.SetFileText(text);
    int64_t previous = -1;
    int32_t previousNumber = 0;
    for (int32_t n = 1; n <= 4; ++n) {
        const int64_t at = static_cast<int64_t>(text.find(std::to_string(n) + " 0 obj"));
        if (previous >= 0)
            doc.AppendTableEntry(previousNumber, 0, previous, at - previous, false, 0, 0);
        previous = at;
        previousNumber = n;
    }
    doc.AppendTableEntry(4, 0, previous, static_cast<int64_t>(text.size()) - previous, false, 0, 0);
    doc.SortObjectIndex();

    doc.LoadObjectTree(1);
    for (int32_t n = 1; n <= 3; ++n)
        EXPECT_TRUE(doc.FindIndirectObject(n)->IsLoaded()) << n;
    EXPECT_FALSE(doc.FindIndirectObject(4)->IsLoaded());
    // A missing number and an absent object are no trouble.
    doc.LoadObjectTree(99);
    doc.LoadReferencedObjects(nullptr);
}

TEST(PDFDocumentModel, ClearDocumentEmptiesTheModel)
{
    TPDFDocument doc;
    doc.MakeBlankDocument();
    doc.SetExtraHeaderText("%extra");
    doc.ClearDocument();
    EXPECT_EQ(doc.ObjectCount(), 0);
    EXPECT_EQ(doc.GetTrailer()->Count(), 0);
    EXPECT_TRUE(doc.GetFileText().empty());
    EXPECT_TRUE(doc.GetExtraHeaderText().empty());
    EXPECT_EQ(doc.FindIndirectObject(1), nullptr);
    EXPECT_EQ(doc.EncryptionState(), 0);
    // Usable again afterwards.
    EXPECT_EQ(doc.MakeBlankDocument(), 1);
    EXPECT_GE(doc.ObjectCount(), 4);
    EXPECT_EQ(doc.FindIndirectObject(3)->LoadValue(), doc.GetRootDict());
}

TEST(PDFDocumentModel, ListsAndFonts)
{
    TPDFDocument doc;
    EXPECT_EQ(doc.FontCount(), 0);
    EXPECT_EQ(doc.FontAt(0), nullptr);
    EXPECT_EQ(doc.FontAt(-1), nullptr);
    EXPECT_FALSE(doc.OwnsFont(nullptr));
    EXPECT_EQ(doc.ListItemCount(), 0);
    EXPECT_EQ(doc.ListItem(0), nullptr);
    EXPECT_NE(doc.GetOwnedList(2), nullptr);
    EXPECT_EQ(doc.GetOwnedList(3), nullptr);
    EXPECT_DOUBLE_EQ(doc.GetUnitScale(), 1.0);
    EXPECT_EQ(doc.GetOrigin(), 0);
    EXPECT_EQ(doc.GetParseMode(), 2);
}
