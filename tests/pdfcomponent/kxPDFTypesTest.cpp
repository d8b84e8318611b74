// The object store (keys, lookups, resolving references) and the document
// records: viewer preferences and their dictionary text.
#include "pdfcomponent/kxPDFTypes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdfcomponent/kxClasses.h"
#include "pdfcomponent/kxPDFLimits.h"
#include "pdfcomponent/kxPDFUtils.h"

using namespace kx;

namespace {

// Document number used by the helpers below whenever a test gives none. Lookups match on the
// document number too, so a Ref built with its defaults finds what AddValue stored.
constexpr int32_t kDoc = 100;

// Wraps an integer in an indirect object and hands ownership to the store. It returns the pointer
// that Add gives back, which tests compare with GetItem and FindByReference results. The integer
// serves as a marker that tells which added object a lookup found.
TkxPDFIndirectObject* AddInt(TkxPDFObjectStore& store, int32_t doc, int32_t number, uint16_t gen, int32_t value) {
    return store.Add(std::make_unique<TkxPDFIndirectObject>(doc, number, gen,
                                                            std::make_unique<TkxPDFIntegerObject>(value)));
}

// Always stores with document kDoc and generation 0, so Ref(number) with its default arguments
// addresses the object.
TkxPDFIndirectObject* AddValue(TkxPDFObjectStore& store, int32_t number, TkxPDFObjectPtr value) {
    return store.Add(std::make_unique<TkxPDFIndirectObject>(kDoc, number, 0, std::move(value)));
}

// Returns an owning pointer, and callers pass .get() to the lookups. A temporary such as
// Ref(99).get() lives until the end of the full expression, which is long enough for the call.
std::unique_ptr<TkxPDFIndirectReference> Ref(int32_t number, uint16_t gen = 0, int32_t doc = kDoc) {
    return std::make_unique<TkxPDFIndirectReference>(doc, number, gen);
}

// A fresh store starts counting after 0, and each call moves LastObjectNumber on by one. After it
// is set to 25, the next number is 26.
TEST(kxPDFObjectStore, NextObjectNumberCountsOnFromTheLastOne) {
    TkxPDFObjectStore store;
    EXPECT_EQ(store.NextObjectNumber(), 1);
    EXPECT_EQ(store.NextObjectNumber(), 2);
    store.LastObjectNumber = 25;   // as the cross-reference loader sets it
    EXPECT_EQ(store.NextObjectNumber(), 26);
}

// Triples whose decimal concatenation is the same number, or does not fit in
// 32 bits, are different objects.
TEST(kxPDFObjectStore, KeysThatCollideAsDecimalTextStayApart) {
    // The document and object numbers are 32-bit signed and the generation is 16-bit, the same
    // widths MakeObjectKey takes.
    struct Triple {
        int32_t doc, number;
        uint16_t gen;
    };
    // Object number 0 is included to show that Add accepts zero; only negative numbers are refused
    // in AddRefusesNilAndNegativeNumbers.
    const Triple triples[] = {
        {101, 1, 10},      {101, 11, 0},           // both "101110"
        {100, 1, 20},      {100, 12, 0},           // both "100120"
        {10, 11, 0},       {101, 1, 0},            // both "10110"
        {100, 1000000, 0}, {100, 1000001, 65535},  // beyond 32 bits as decimal text
        {100, 2147483647, 0}, {2147483647, 5, 0},
        {100, 0, 0},
    };
    TkxPDFObjectStore store;
    int32_t value = 0;
    // Each triple's integer equals its insertion index, so the second loop uses one counter to
    // check both the stored value and IndexOf.
    for (const Triple& t : triples) AddInt(store, t.doc, t.number, t.gen, value++);
    // A count of 11 shows that no triple replaced another on Add.
    ASSERT_EQ(store.GetCount(), int32_t(std::size(triples)));
    value = 0;
    for (const Triple& t : triples) {
        // On failure, the message shows which triple was being checked.
        SCOPED_TRACE(testing::Message() << t.doc << " " << t.number << " " << t.gen);
        auto ref = Ref(t.number, t.gen, t.doc);
        TkxPDFIndirectObject* found = store.FindByReference(ref.get());
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->ObjectNumber, t.number);
        EXPECT_EQ(found->Generation, t.gen);
        EXPECT_EQ(kxCast<TkxPDFIntegerObject>(found->Value.get())->Value, value);
        // The triple form and the precomputed key form must give the same insertion index.
        EXPECT_EQ(store.IndexOf(t.doc, t.number, t.gen), value);
        EXPECT_EQ(store.IndexOfKey(MakeObjectKey(t.doc, t.number, t.gen)), value);
        ++value;
    }
    // This differs from the stored (101, 1, 0) only in generation, and 75 differs from (101, 11,
    // 0) only in document number. Both miss, so all three numbers take part in the key.
    EXPECT_EQ(store.IndexOf(101, 1, 1), -1);
    EXPECT_EQ(store.FindByReference(Ref(11, 0, 102).get()), nullptr);
}

TEST(kxPDFObjectStore, SameTripleTwiceKeepsBothAndAnswersTheFirst) {
    TkxPDFObjectStore store;
    TkxPDFIndirectObject* first = AddInt(store, kDoc, 5, 0, 1);
    AddInt(store, kDoc, 6, 0, 2);
    TkxPDFIndirectObject* second = AddInt(store, kDoc, 5, 0, 3);
    // Add neither refuses nor replaces a duplicate triple, so all three objects are kept in
    // insertion order.
    EXPECT_EQ(store.GetCount(), 3);
    EXPECT_EQ(store.GetItem(2), second);
    // With duplicates, every lookup answers the earliest match, index 0, and never the later copy
    // at index 2.
    EXPECT_EQ(store.FindByReference(Ref(5).get()), first);
    // An indirect object's numbers find it as a reference's do.
    EXPECT_EQ(store.FindByReference(second), first);
    EXPECT_EQ(store.IndexOf(kDoc, 5, 0), 0);
    // A null argument, or an object that is neither a reference nor an indirect object, gives
    // nullptr rather than an exception.
    EXPECT_EQ(store.FindByReference(nullptr), nullptr);
    TkxPDFIntegerObject notARef(5);
    EXPECT_EQ(store.FindByReference(&notARef), nullptr);
}

// Both refusals throw before anything is stored, so the count is still 0 at 108. GetItem on an
// empty store throws rtl::Exception, with the index in its message.
TEST(kxPDFObjectStore, AddRefusesNilAndNegativeNumbers) {
    TkxPDFObjectStore store;
    try {
        store.Add(nullptr);
        // Reached only if Add returned instead of throwing.
        FAIL();
    } catch (const ENullObjectError& e) {
        EXPECT_STREQ(e.what(), "Expected PDF null object");
    }
    try {
        AddInt(store, kDoc, -1, 0, 0);
        FAIL();
    } catch (const EInvalidID& e) {
        EXPECT_STREQ(e.what(), "Invalid unique ID (-1)");
    }
    EXPECT_EQ(store.GetCount(), 0);
    try {
        store.GetItem(0);
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (0)");
    }
}

// Many objects with object numbers of a million and more: every lookup is a
// hash lookup, so this stays fast (a scan per lookup would take minutes).
TEST(kxPDFObjectStore, LargeStoresLookUpEveryObject) {
    TkxPDFObjectStore store;
    constexpr int32_t kCount = 200000;
    // Generations cycle through 0, 1 and 2. For example, i = 4 stores object 1000004 with
    // generation 1 and value 4, at index 4.
    for (int32_t i = 0; i < kCount; ++i) AddInt(store, kDoc, 1000000 + i, uint16_t(i % 3), i);
    // Looking up in reverse order means each search targets an object far from the most recently
    // added one.
    for (int32_t i = kCount - 1; i >= 0; --i) {
        int32_t index = store.IndexOf(kDoc, 1000000 + i, i % 3);
        ASSERT_EQ(index, i);
    }
    // Object 1000000 was stored with generation 0 (i = 0), so asking for generation 1 must miss.
    EXPECT_EQ(store.IndexOf(kDoc, 1000000, 1), -1);
}

// ---------------------------------------------------------------------------
// Resolving

TEST(kxPDFObjectStore, ResolveFollowsChainsOfReferences) {
    TkxPDFObjectStore store;
    auto dict = std::make_unique<TkxPDFDictObject>();
    TkxPDFDictObject* target = dict.get();
    // Object 1 holds the dictionary, 2 refers to 1 and 3 refers to 2. Resolving a reference to 3
    // therefore follows two further references before reaching the dictionary.
    AddValue(store, 1, std::move(dict));
    AddValue(store, 2, Ref(1));
    AddValue(store, 3, Ref(2));
    AddValue(store, 4, std::make_unique<TkxPDFIntegerObject>(7));

    auto ref3 = Ref(3);
    // The result is the very dictionary owned by object 1, not a copy.
    EXPECT_EQ(store.ResolveDict(ref3.get()), target);
    EXPECT_EQ(store.ResolveObject(ref3.get()), target);
    // A direct dictionary resolves to itself, and null or a dangling reference gives nullptr.
    EXPECT_EQ(store.ResolveDict(target), target);
    EXPECT_EQ(store.ResolveDict(nullptr), nullptr);
    EXPECT_EQ(store.ResolveDict(Ref(99).get()), nullptr);   // missing: nil, not an error
    EXPECT_EQ(store.ResolveInteger(Ref(4).get())->Value, 7);
    // GetItem(3) is object 4 (fourth added). ResolveObject unwraps an indirect object to its
    // value.
    EXPECT_EQ(store.ResolveObject(store.GetItem(3))->Kind, pkInteger);   // an indirect object: its value

    TkxPDFIntegerObject number(5);
    try {
        // A direct object of the wrong kind throws, whereas a dangling reference (147) only yields
        // nullptr.
        store.ResolveDict(&number);
        FAIL();
    } catch (const EUnexpectedObjectError& e) {
        EXPECT_STREQ(e.what(), "Unexpected PDF object encountered");
    }
    // Unlike ResolveObject at 149, ResolveDict given an indirect object directly throws, even
    // though object 1 holds a dictionary.
    EXPECT_THROW(store.ResolveDict(store.GetItem(0)), EUnexpectedObjectError);
    EXPECT_THROW(store.ResolveName(Ref(4).get()), EUnexpectedObjectError);
    EXPECT_THROW(store.ResolveString(Ref(1).get()), EUnexpectedObjectError);
}

// "5 0 obj 5 0 R" and longer cycles must not hang: they lead to nothing.
TEST(kxPDFObjectStore, CyclesAndOverlongChainsResolveToNil) {
    TkxPDFObjectStore store;
    // Object 5 refers to itself, and objects 6 and 7 refer to each other.
    AddValue(store, 5, Ref(5));
    AddValue(store, 6, Ref(7));
    AddValue(store, 7, Ref(6));
    for (int32_t n : {5, 6}) {
        auto ref = Ref(n);
        EXPECT_EQ(store.ResolveObject(ref.get()), nullptr);
        EXPECT_EQ(store.ResolveDict(ref.get()), nullptr);
        EXPECT_EQ(store.ResolveArray(ref.get()), nullptr);
        // GetItem(0) is object 5, whose value is the reference to itself.
        EXPECT_EQ(store.ResolveObject(store.GetItem(0)), nullptr);
    }

    // A straight chain: within the bound it resolves, beyond it it does not.
    TkxPDFObjectStore chain;
    AddValue(chain, 1000, std::make_unique<TkxPDFIntegerObject>(1));
    // Objects 1001 up to 1000 + kMaxReferenceHops + 1 each refer to the one before it. Starting at
    // object 1000 + k therefore takes k + 1 lookups, counting the first reference.
    for (int32_t i = 1; i <= kMaxReferenceHops + 1; ++i) AddValue(chain, 1000 + i, Ref(1000 + i - 1));
    // With k = kMaxReferenceHops - 1 (kMaxReferenceHops lookups) the chain resolves. With k =
    // kMaxReferenceHops + 1 (two lookups more) it gives nullptr at 182.
    EXPECT_NE(chain.ResolveInteger(Ref(1000 + kMaxReferenceHops - 1).get()), nullptr);
    EXPECT_EQ(chain.ResolveInteger(Ref(1000 + kMaxReferenceHops + 1).get()), nullptr);
}

TEST(kxPDFObjectStore, ResolveArrayOfNullsArraysAndNames) {
    TkxPDFObjectStore store;
    auto array = std::make_unique<TkxPDFArrayObject>();
    TkxPDFArrayObject* stored = array.get();
    AddValue(store, 1, std::move(array));
    AddValue(store, 2, std::make_unique<TkxPDFNameObject>("/Single"));
    AddValue(store, 3, std::make_unique<TkxPDFNullObject>());

    TkxPDFNullObject null;
    // A null object, direct or behind a reference, resolves to no array rather than throwing. A
    // direct integer at 199 throws.
    EXPECT_EQ(store.ResolveArray(&null), nullptr);
    EXPECT_EQ(store.ResolveArray(Ref(3).get()), nullptr);
    EXPECT_EQ(store.ResolveArray(Ref(99).get()), nullptr);
    EXPECT_EQ(store.ResolveArray(Ref(1).get()), stored);
    TkxPDFIntegerObject number(1);
    EXPECT_THROW(store.ResolveArray(&number), EUnexpectedObjectError);

    // A name behind a reference becomes a one-element array in its indirect
    // object: an item appended to the answer is part of the document.
    TkxPDFArrayObject* fromName = store.ResolveArray(Ref(2).get());
    ASSERT_NE(fromName, nullptr);
    ASSERT_EQ(fromName->GetCount(), 1);
    EXPECT_EQ(kxCast<TkxPDFNameObject>(fromName->GetItem(0))->Text, "/Single");
    fromName->Add(Ref(40));
    auto* held = kxCast<TkxPDFArrayObject>(store.GetItem(1)->Value.get());
    EXPECT_EQ(held, fromName);
    EXPECT_EQ(held->GetCount(), 2);
    // The second call finds an array already in place and returns the same pointer instead of
    // wrapping again.
    EXPECT_EQ(store.ResolveArray(Ref(2).get()), fromName);   // from now on a plain array

    // A name given directly: the store keeps the array it makes (no leak, no
    // array that nobody frees).
    TkxPDFNameObject name("/Direct");
    TkxPDFArrayObject* detached = store.ResolveArray(&name);
    // As with a referenced name, the answer holds one name item with the given text. The caller
    // does not free it, since the test keeps only the raw pointer.
    ASSERT_NE(detached, nullptr);
    ASSERT_EQ(detached->GetCount(), 1);
    EXPECT_EQ(kxCast<TkxPDFNameObject>(detached->GetItem(0))->Text, "/Direct");
}

// An annotation appended to /Annots reaches the page whatever form /Annots has.
TEST(kxPDFObjectStore, ResolveArrayEntryChangesTheDocument) {
    TkxPDFObjectStore store;
    auto annots = std::make_unique<TkxPDFArrayObject>();
    AddValue(store, 8, std::move(annots));

    TkxPDFDictObject page;
    // The three entries cover the three forms /Annots can take: a name, a reference to an array
    // held in object 8, and an inline array.
    page.AddName("/Annots", "/Odd");
    page.AddValue("/Shared", Ref(8));
    page.AddValue("/Direct", std::make_unique<TkxPDFArrayObject>());

    // For a name value, the page's entry itself is replaced by the new array that holds the old
    // name first.
    TkxPDFArrayObject* fromName = store.ResolveArrayEntry(&page, "/Annots");
    ASSERT_NE(fromName, nullptr);
    fromName->Add(Ref(50));
    auto* nowArray = kxCast<TkxPDFArrayObject>(page.FindValue("/Annots"));
    EXPECT_EQ(nowArray, fromName);
    ASSERT_EQ(nowArray->GetCount(), 2);
    EXPECT_EQ(kxCast<TkxPDFNameObject>(nowArray->GetItem(0))->Text, "/Odd");
    // The replacement keeps the entry's place in the dictionary (index 0) rather than appending a
    // new key.
    EXPECT_EQ(page.IndexOfKey("/Annots"), 0);

    TkxPDFArrayObject* shared = store.ResolveArrayEntry(&page, "/Shared");
    // A referenced array is answered from the store (object 8 is GetItem(0)), and an inline array
    // is answered as it sits in the page.
    EXPECT_EQ(shared, store.GetItem(0)->Value.get());
    EXPECT_EQ(store.ResolveArrayEntry(&page, "/Direct"), page.FindValue("/Direct"));
    // An absent key or a null dictionary gives nullptr.
    EXPECT_EQ(store.ResolveArrayEntry(&page, "/Missing"), nullptr);
    EXPECT_EQ(store.ResolveArrayEntry(nullptr, "/Annots"), nullptr);
}

// ---------------------------------------------------------------------------
// Viewer preferences, trailer, catalog

TEST(kxPDFViewerPreferences, PropertiesReadAndWriteTheirEntries) {
    TkxPDFViewerPreferences prefs;
    // A preference with no entry reads false.
    EXPECT_FALSE(prefs.GetCenterWindow());
    prefs.SetCenterWindow(false);   // nothing to remove, nothing stored
    EXPECT_EQ(prefs.GetDict()->GetCount(), 0);
    EXPECT_FALSE(prefs.GetCenterWindow());

    prefs.SetFitWindow(true);
    prefs.SetFitWindow(true);   // replaces, no second entry
    // Setting the same flag twice still leaves one entry.
    EXPECT_EQ(prefs.GetDict()->GetCount(), 1);
    EXPECT_TRUE(prefs.GetFitWindow());
    prefs.SetFitWindow(false);   // a false preference is never stored
    EXPECT_EQ(prefs.GetDict()->GetCount(), 0);

    // An entry of another kind reads as false.
    prefs.GetDict()->AddInteger("/HideToolbar", 1);
    EXPECT_FALSE(prefs.GetHideToolbar());

    // PublishedProperties is a static table of names with member-function pointers. The expected
    // vector also fixes its order.
    const auto& properties = TkxPDFViewerPreferences::PublishedProperties();
    std::vector<std::string> names;
    for (const auto& p : properties) names.push_back(p.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"HideToolbar", "HideMenubar", "HideWindowUI", "FitWindow",
                                                "CenterWindow", "DisplayDocTitle"}));
    (prefs.*properties[5].Set)(true);
    EXPECT_TRUE(prefs.GetDisplayDocTitle());

    TkxPDFViewerPreferences copy;
    // After Assign the copy reads the same value from its own dictionary, as 281 shows by the
    // distinct pointers.
    copy.Assign(&prefs);
    EXPECT_TRUE(copy.GetDisplayDocTitle());
    EXPECT_NE(copy.GetDict(), prefs.GetDict());
}

TEST(kxPDFViewerPreferences, DictTextWritesKnownEntriesInTheirOrder) {
    TkxPDFViewerPreferences prefs;
    // With nothing to write the text is empty, not an empty "<< >>".
    EXPECT_EQ(prefs.GetDictText(), "");
    auto dict = std::make_unique<TkxPDFDictObject>();
    dict->AddName("/Direction", "/R2L");
    dict->AddValue("/FitWindow", std::make_unique<TkxPDFBooleanObject>(false));
    dict->AddValue("/HideToolbar", std::make_unique<TkxPDFBooleanObject>(true));
    dict->AddInteger("/ViewArea", 3);     // not a name: no line
    dict->AddName("/Unknown", "/X");      // not a known key: no line
    prefs.SetDict(std::move(dict));
    // HideToolbar comes out before Direction although Direction was added first, so lines follow
    // the order of the known keys, not the dictionary. The false FitWindow is left out, and lines
    // end with CR LF.
    EXPECT_EQ(prefs.GetDictText(), "<<\r\n/HideToolbar true\r\n/Direction /R2L\r\n>>");

    auto onlyFalse = std::make_unique<TkxPDFDictObject>();
    onlyFalse->AddValue("/FitWindow", std::make_unique<TkxPDFBooleanObject>(false));
    prefs.SetDict(std::move(onlyFalse));
    // A dictionary holding only false entries also produces empty text.
    EXPECT_EQ(prefs.GetDictText(), "");
    // A null dictionary is accepted; afterwards the text is empty and the getters read false.
    prefs.SetDict(nullptr);
    EXPECT_EQ(prefs.GetDictText(), "");
    EXPECT_FALSE(prefs.GetHideToolbar());
}

TEST(kxPDFRecords, TrailerAndCatalogOwnTheirValues) {
    TkxPDFTrailer trailer;
    // A new trailer starts with root object number -1 and no Encrypt dictionary. The unique_ptr
    // fields set below make the records the owners of their values.
    EXPECT_EQ(trailer.RootObjectNumber, -1);
    EXPECT_EQ(trailer.Encrypt, nullptr);
    trailer.Encrypt = std::make_unique<TkxPDFDictObject>();
    trailer.Info = Ref(3);
    trailer.IDArray = std::make_unique<TkxPDFArrayObject>();

    TkxPDFCatalog catalog;
    // The catalog creates its ViewerPreferences on construction, so it is never null here.
    ASSERT_NE(catalog.ViewerPreferences, nullptr);
    catalog.Names = std::make_unique<TkxPDFDictObject>();
    catalog.Outlines = Ref(9);
    auto prefsDict = std::make_unique<TkxPDFDictObject>();
    prefsDict->SetBoolean("/CenterWindow", true);
    // The dictionary passed in becomes what the preferences read, as the CenterWindow check shows.
    catalog.SetViewerPreferencesDict(std::move(prefsDict));
    EXPECT_TRUE(catalog.ViewerPreferences->GetCenterWindow());

    // The arguments map in order to Offset, an unchecked second value, EntryKind and ObjectNumber.
    // For the stream row, only the second argument, landing in Field2, is checked.
    TkxXRefItem row(1234, 0, 'n', 7);
    EXPECT_EQ(row.Offset, 1234);
    EXPECT_EQ(row.EntryKind, 'n');
    EXPECT_EQ(row.ObjectNumber, 7);
    TkxXRefStmItem streamRow(2, 11, 3);
    EXPECT_EQ(streamRow.Field2, 11);
}

}  // namespace
