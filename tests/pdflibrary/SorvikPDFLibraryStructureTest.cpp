// The PDF object model: text forms, the pool and its deletion rules, shared
// key names, dictionaries, arrays, streams and references.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryStructure.h"
#include "support/TestSupport.h"

using namespace pdflib;

namespace {

// Collects the object's PDF text in a fresh string so that each test compares the whole output at
// once. Any exception from WriteToString reaches the caller, which is what the EXPECT_THROW at the
// cycle check relies on.
std::string TextOf(const TPDFObject* Obj) {
    std::string Text;
    Obj->WriteToString(Text);
    return Text;
}

// ---------------------------------------------------------------------------
// Text forms

TEST(StructureText, EveryKindWritesItsPDFForm) {
    // Every case object is made in S, so all of them stay alive until S goes out of scope. Page
    // gets its entries before the table is built because the expected text follows insertion
    // order: Type first, then Parent.
    TPDFStructure S;
    TPDFDictionary* Page = S.NewDictionary();
    Page->SetValue("Type", S.NewName("Page"));
    Page->SetValue("Parent", S.NewIndRef(3, 0));

    // Built piece by piece so that the NUL byte stays inside the string. In the expected text,
    // parentheses, backslash and CR are escaped, along with backspace, tab, LF and FF. VT, NUL and
    // the byte 0xE9 are written raw.
    const std::string AllSpecial = std::string("(a)\\\r") + '\x0B' + '\0' + "\xE9\b\t\n\f";
    // One row per object kind. Reals are written with the structure's default 4 decimals, so
    // 12.00001 loses its fraction. In names, blanks, '#', delimiters and bytes outside the
    // printable range become '#' plus two uppercase hex digits. The delimiter name is built with
    // an explicit length of 15.
    struct TCase {
        const char* What;
        TPDFObject* Obj;
        std::string Expected;
    } Cases[] = {
        {"null", S.NewNull(), "null"},
        {"true", S.NewBoolean(true), "true"},
        {"false", S.NewBoolean(false), "false"},
        {"integer", S.NewNumeric(612), "612"},
        {"real", S.NewNumeric(-0.25), "-0.25"},
        {"rounded real", S.NewNumeric(12.00001), "12"},
        {"name with blank", S.NewName("A B"), "/A#20B"},
        {"name with hash", S.NewName("a#b"), "/a#23b"},
        {"empty name", S.NewName(""), "/"},
        {"name with delimiters and bytes", S.NewName(std::string("x%()/<>[]{}\x7F\x80\xFF\x01", 15) + "y"),
         "/x#25#28#29#2F#3C#3E#5B#5D#7B#7D#7F#80#FF#01y"},
        {"literal with escapes", S.NewString(AllSpecial, smLiteral),
         std::string("(\\(a\\)\\\\\\r") + '\x0B' + '\0' + "\xE9\\b\\t\\n\\f)"},
        {"hexadecimal", S.NewString(std::string("\x00\xAB\x7F", 3), smHexadecimal), "<00AB7F>"},
        {"empty literal", S.NewString("", smLiteral), "()"},
        {"reference", S.NewIndRef(12, 3), "12 3 R"},
        {"array", S.NewIntegerArray({1, 2, 3}), "[ 1 2 3 ]"},
        {"empty array", S.NewArray(), "[ ]"},
        {"real array", S.NewRealArray({0.5, -1.25}), "[ 0.5 -1.25 ]"},
        {"empty dictionary", S.NewDictionary(), "<<\n>>\n"},
        {"page dictionary", Page, "<<\n/Type /Page\n/Parent 3 0 R\n>>\n"},
    };
    // The label goes into the failure message, so a failing row can be identified.
    for (const TCase& Case : Cases) EXPECT_EQ(TextOf(Case.Obj), Case.Expected) << Case.What;
}

TEST(StructureText, NumbersFollowTheStructuresDecimals) {
    TPDFStructure S;
    // With the default 4 decimals, 1.23456 is rounded to 1.2346.
    TPDFNumeric* Number = S.NewNumeric(1.23456);
    EXPECT_EQ(TextOf(Number), "1.2346");
    // The same numeric object writes differently after the change, so the decimals are read from
    // the structure at write time, not fixed when the number is made.
    S.SetDecimals(2);
    EXPECT_EQ(TextOf(Number), "1.23");
    S.SetDecimals(0);
    EXPECT_EQ(TextOf(Number), "1");
    // Clear also puts the decimals back to the default of 4.
    S.Clear();
    EXPECT_EQ(S.GetDecimals(), 4);
}

// Values that the 64-bit rounding cannot hold (and the infinity that "1E999"
// reads as) still give a number every reader accepts; nothing is dropped.
TEST(StructureText, HugeAndNonFiniteNumbersStayNumbers) {
    TPDFStructure S;
    TPDFDictionary* D = S.NewDictionary();
    D->SetValue("Inf", S.NewNumeric(std::numeric_limits<double>::infinity()));
    D->SetValue("NegInf", S.NewNumeric(-std::numeric_limits<double>::infinity()));
    D->SetValue("NaN", S.NewNumeric(std::numeric_limits<double>::quiet_NaN()));
    D->SetValue("Big", S.NewNumeric(1e300));
    D->SetValue("Large", S.NewNumeric(123456789012345.5));
    // Infinity and 1e300 both come out as the largest 64-bit integer. Negative infinity comes out
    // as its negation, not as the 64-bit minimum, and NaN comes out as 0. 123456789012345.5 times
    // 10^4 is about 1.23e18, still below the 64-bit limit, so it keeps its .5.
    EXPECT_EQ(TextOf(D),
              "<<\n/Inf 9223372036854775807\n/NegInf -9223372036854775807\n/NaN 0\n"
              "/Big 9223372036854775807\n/Large 123456789012345.5\n>>\n");
}

TEST(StructureText, LongArraysBreakAfterEightyCharacters) {
    TPDFStructure S;
    TPDFArray* A = S.NewIntegerArray(std::vector<int32_t>(30, 100));
    const std::string Text = TextOf(A);
    // "[ " then "100 " per item: the 20th item takes the text to 82 characters.
    std::string Expected = "[ ";
    // Only one break appears in 30 items: after the break, items 21 to 30 add just 40 characters,
    // which never reaches the limit again.
    for (int I = 1; I <= 30; ++I) {
        Expected += "100 ";
        if (I == 20) Expected += '\n';
    }
    // The closing bracket follows the last item's blank directly.
    Expected += ']';
    EXPECT_EQ(Text, Expected);

    // An item that ends with LF (a dictionary) is followed by no blank.
    TPDFArray* WithDictionary = S.NewArrayOf({S.NewDictionary(), S.NewNumeric(1)});
    // The dictionary's own closing LF separates it from the next item, so "1" starts the next line
    // with no blank before it.
    EXPECT_EQ(TextOf(WithDictionary), "[ <<\n>>\n1 ]");
}

// A dictionary entry that cannot be written must not vanish from the file
// while the save reports success: the failure reaches the caller.
TEST(StructureText, UnwritableEntriesFailInsteadOfVanishing) {
    // Streams are made with new and handed to S through AddObject, not through a New* factory. The
    // test never deletes this one itself.
    TPDFStructure S;
    TPDFStream* Stream = new TPDFStream(&S);
    S.AddObject(Stream);
    Stream->SetRawData("BT ET");
    // SetRawData adds the Length entry: "BT ET" is 5 bytes.
    EXPECT_EQ(TextOf(Stream), "<<\n/Length 5\n>>\nstream\nBT ET\nendstream");

    TPDFDictionary* D = S.NewDictionary();
    D->SetValue("A", S.NewNumeric(1));
    D->SetValue("S", Stream);  // a stream may only be referred to
    D->SetValue("Z", S.NewNumeric(2));
    std::string Text;
    // The unwritable entry sits between two writable ones. Writing the dictionary therefore throws
    // EPDFObjectError instead of skipping the entry.
    EXPECT_THROW(D->WriteToString(Text), EPDFObjectError);
    // Whatever text was written before the throw holds no "bug" marker.
    EXPECT_EQ(Text.find("bug"), std::string::npos);

    // A cycle built by program code fails cleanly instead of exhausting the stack.
    TPDFDictionary* Outer = S.NewDictionary();
    TPDFArray* Inner = S.NewArray();
    Outer->SetValue("Kids", Inner);
    // Adding Outer to its own Kids array closes the loop Outer, Inner, Outer.
    Inner->Add(Outer);
    EXPECT_THROW(TextOf(Outer), EPDFObjectError);
    // Both flags are cleared so that IsChanged has to look into the members, where it meets the
    // cycle and throws.
    Outer->SetChanged(false);
    Inner->SetChanged(false);
    EXPECT_THROW(Outer->IsChanged(), EPDFObjectError);
}

// ---------------------------------------------------------------------------
// Pool

TEST(StructurePool, GrowsInLargeSteps) {
    TPDFStructure S;
    // The pool has no slots until the first object is added, and then gets 1000 at once.
    EXPECT_EQ(S.PoolLength(), 0);
    S.NewNull();
    EXPECT_EQ(S.PoolLength(), 1000);
    EXPECT_EQ(S.FreeSlots(), 999);
    for (int I = 2; I <= 901; ++I) S.NewNull();
    EXPECT_EQ(S.FreeSlots(), 99);
    S.NewNull();  // the 902nd addition
    // With 99 slots still free, the 902nd addition enlarged the pool to 1901 slots, which is 1000
    // beyond the 901 objects held before. After the addition, 999 slots are free again.
    EXPECT_EQ(S.PoolLength(), 1901);
    EXPECT_EQ(S.FreeSlots(), 999);
    EXPECT_EQ(S.ObjectCount(), 902);

    // Objects made for a factory operation come before their holder.
    S.Clear();
    // Clear empties the pool completely, back to length 0.
    EXPECT_EQ(S.ObjectCount(), 0);
    EXPECT_EQ(S.PoolLength(), 0);
    // Three objects: the two numerics for 7 and 8, then the array that holds them.
    TPDFArray* A = S.NewIntegerArray({7, 8});
    EXPECT_EQ(S.ObjectCount(), 3);
    EXPECT_TRUE(S.Contains(A->GetItem(0)));
    EXPECT_TRUE(S.Contains(A));
}

TEST(StructurePool, DeletionWaitsUntilNoPooledObjectHoldsTheObject) {
    TPDFStructure S;
    TPDFNumeric* Number = S.NewNumeric(5);
    TPDFArray* First = S.NewArrayOf({Number});
    TPDFDictionary* Second = S.NewDictionary();
    Second->SetValue("N", Number);
    // Used counts the numeric, the array and the dictionary.
    const int32_t Used = S.ObjectCount();

    // Both First and Second hold Number, so the request changes nothing and raises no error.
    S.DeleteObject(Number);  // held twice: refused silently
    EXPECT_EQ(S.ObjectCount(), Used);
    Second->RemoveKey("N");
    S.DeleteObject(Number);  // still in the array
    EXPECT_TRUE(S.Contains(Number));

    // Releasing the array frees it (nothing holds it); its items stay pooled,
    // unreachable, until Clear.
    First->Release();
    // Only the array was freed; the count drops by one while Number stays pooled.
    EXPECT_EQ(S.ObjectCount(), Used - 1);
    EXPECT_TRUE(S.Contains(Number));
    S.DeleteObject(Number);  // now nothing holds it
    EXPECT_EQ(S.ObjectCount(), Used - 2);
    // The freed slots go back to the free list: free slots always equal pool length minus live
    // objects here.
    EXPECT_EQ(S.FreeSlots(), S.PoolLength() - S.ObjectCount());

    // An object of another structure is left alone.
    TPDFStructure Other;
    TPDFNull* Foreign = Other.NewNull();
    // Deleting Foreign through S leaves it in Other, and S's own count is untouched.
    S.DeleteObject(Foreign);
    EXPECT_TRUE(Other.Contains(Foreign));
}

TEST(StructurePool, DeletingManyObjectsKeepsThePoolInOrder) {
    TPDFStructure S;
    std::vector<TPDFNumeric*> Numbers;
    // 3000 additions make the pool grow several times before any deletion.
    for (int I = 0; I < 3000; ++I) Numbers.push_back(S.NewNumeric(I));
    // Every even-indexed numeric is deleted. That leaves 1500, and each odd-indexed one must
    // survive the compaction that follows.
    for (int I = 0; I < 3000; I += 2) S.DeleteObject(Numbers[size_t(I)]);
    EXPECT_EQ(S.ObjectCount(), 1500);
    for (int I = 1; I < 3000; I += 2) EXPECT_TRUE(S.Contains(Numbers[size_t(I)])) << I;
    // Name lookups still find the first name in pool order after compaction.
    TPDFName* Early = S.NewName("Length");
    S.NewName("Length");
    EXPECT_EQ(S.FindName("Length"), Early);
    EXPECT_EQ(S.FindName("NotThere"), nullptr);
}

TEST(StructurePool, StreamsFreeTheirDictionaries) {
    TPDFStructure S;
    // The stream makes its own dictionary in S when it is constructed, as the Contains check below
    // shows.
    auto* Stream = new TPDFStream(&S);
    S.AddObject(Stream);
    TPDFDictionary* OldDictionary = Stream->GetDictionary();
    EXPECT_TRUE(S.Contains(OldDictionary));
    TPDFNumeric* Value = S.NewNumeric(1);
    OldDictionary->SetValue("X", Value);
    TPDFDictionary* NewDictionary = S.NewDictionary();
    // FreeBefore is taken after the new dictionary is pooled, so the only change measured is the
    // one SetDictionary causes.
    const int32_t FreeBefore = S.FreeSlots();

    // The replaced dictionary goes (one slot more free); its values stay.
    Stream->SetDictionary(NewDictionary);
    EXPECT_EQ(S.FreeSlots(), FreeBefore + 1);
    EXPECT_TRUE(S.Contains(Value));
    EXPECT_EQ(Stream->GetDictionary(), NewDictionary);

    // A dictionary that some other object still holds is kept.
    TPDFDictionary* Shared = S.NewDictionary();
    // Holder keeps Shared referenced by a second object, separate from the stream.
    TPDFArray* Holder = S.NewArrayOf({Shared});
    int32_t Count = S.ObjectCount();
    // Nothing else holds NewDictionary, so replacing it frees it and the count drops by one.
    Stream->SetDictionary(Shared);  // NewDictionary goes
    EXPECT_EQ(S.ObjectCount(), Count - 1);
    // Replacing Shared does not free it, because Holder still holds it.
    Stream->SetDictionary(S.NewDictionary());
    EXPECT_TRUE(S.Contains(Shared));
    EXPECT_EQ(Holder->GetItem(0), Shared);

    // Releasing an unreferenced stream frees it and its dictionary, not the
    // dictionary's values.
    TPDFNumeric* Length = S.NewNumeric(0);
    Stream->GetDictionary()->SetValue("Length", Length);
    Count = S.ObjectCount();
    Stream->Release();
    // Minus two: the stream and the dictionary it holds. The numeric inside that dictionary stays
    // pooled.
    EXPECT_EQ(S.ObjectCount(), Count - 2);
    EXPECT_TRUE(S.Contains(Length));
}

// ---------------------------------------------------------------------------
// Shared key names

TEST(StructureKeys, CommonKeyNamesAreSharedAndNeverFreedSingly) {
    TPDFStructure S;
    TPDFDictionary* A = S.NewDictionary();
    TPDFDictionary* B = S.NewDictionary();
    A->SetValue("Type", S.NewName("Page"));
    B->SetValue("Type", S.NewName("Pages"));
    // Both dictionaries use one and the same name object as their Type key.
    EXPECT_EQ(A->GetEntry(0).Key, B->GetEntry(0).Key);
    EXPECT_TRUE(A->GetEntry(0).Key->IsSharedKey());

    A->SetValue("Custom", S.NewNull());
    B->SetValue("Custom", S.NewNull());
    // "Custom" gets a separate name object in each dictionary. A's still reports IsSharedKey.
    EXPECT_NE(A->GetEntry(1).Key, B->GetEntry(1).Key);
    EXPECT_TRUE(A->GetEntry(1).Key->IsSharedKey());

    // Any pooled name with the common text counts, also one made by the parser.
    TPDFStructure P;
    // The parser pools a plain name that is not yet marked as shared.
    auto* Parsed = dynamic_cast<TPDFName*>(P.ParseText("/Length"));
    ASSERT_NE(Parsed, nullptr);
    EXPECT_FALSE(Parsed->IsSharedKey());
    // NewKeyName finds the parsed name already in P, returns that same object and marks it shared.
    EXPECT_EQ(P.NewKeyName("Length"), Parsed);
    EXPECT_TRUE(Parsed->IsSharedKey());
    // Lookup is case-sensitive. "Goto" returns one object both times; "GoTo" gives a new name on
    // each call.
    EXPECT_EQ(P.NewKeyName("Goto"), P.NewKeyName("Goto"));  // spelt as the table has it
    EXPECT_NE(P.NewKeyName("GoTo"), P.NewKeyName("GoTo"));

    // Shared names survive deletion requests and releases.
    TPDFName* Key = A->GetEntry(0).Key;
    A->RemoveKey("Type");
    B->RemoveKey("Type");
    // Even with no dictionary holding Key any more, the deletion request leaves it pooled.
    S.DeleteObject(Key);
    EXPECT_TRUE(S.Contains(Key));
}

// ---------------------------------------------------------------------------
// Dictionaries

TEST(StructureDictionary, EntriesKeepOrderAndReplaceInPlace) {
    TPDFStructure S;
    TPDFDictionary* D = S.NewDictionary();
    D->SetValue("A", S.NewNumeric(1));
    D->SetValue("B", S.NewNumeric(2));
    // Replacing A keeps it in first position, as the text below shows, and the count stays at two.
    D->SetValue("A", S.NewNumeric(3));
    EXPECT_EQ(D->Count(), 2);
    EXPECT_EQ(TextOf(D), "<<\n/A 3\n/B 2\n>>\n");
    EXPECT_EQ(D->IndexOfKey("B"), 1);
    // Key lookup is case-sensitive.
    EXPECT_EQ(D->IndexOfKey("b"), -1);
    // Indexes outside 0..Count-1 give an entry with a null key and a null value, not an error.
    EXPECT_EQ(D->GetEntry(2).Key, nullptr);
    EXPECT_EQ(D->GetEntry(-1).Value, nullptr);

    // A dictionary is never stored as its own value, but the request counts as a change.
    D->SetChanged(false);
    D->SetValue("Self", D);
    EXPECT_EQ(D->IndexOfKey("Self"), -1);
    EXPECT_TRUE(D->IsChanged());

    D->RemoveKey("A");
    EXPECT_EQ(TextOf(D), "<<\n/B 2\n>>\n");
    // Removing a key that is not there leaves the dictionary as it was.
    D->RemoveKey("Absent");
    EXPECT_EQ(D->Count(), 1);

    // Large dictionaries look keys up by an index; renaming a key must still be found.
    TPDFDictionary* Big = S.NewDictionary();
    // 100 entries make the dictionary large enough for the indexed lookup.
    for (int I = 0; I < 100; ++I) Big->SetValue("K" + std::to_string(I), S.NewNumeric(I));
    EXPECT_EQ(Big->GetInteger("K57", -1), 57);
    // The key's text is changed through the name object itself, so the dictionary has to notice on
    // the next lookup.
    Big->GetEntry(57).Key->SetValue("Renamed");
    EXPECT_EQ(Big->IndexOfKey("K57"), -1);
    EXPECT_EQ(Big->IndexOfKey("Renamed"), 57);
    Big->RemoveKey("K10");
    // Removing K10 shifts every later entry down by one, so K11 moves from 11 to 10.
    EXPECT_EQ(Big->IndexOfKey("K11"), 10);
}

TEST(StructureDictionary, TypeNameAndIntegers) {
    TPDFStructure S;
    TPDFDictionary* D = S.NewDictionary();
    // An empty dictionary has no Type and gives "".
    EXPECT_EQ(D->GetTypeName(), "");
    D->SetValue("Type", S.NewString("Page", smLiteral));
    EXPECT_EQ(D->GetTypeName(), "");  // only a name counts
    D->SetValue("Type", S.NewName("Annot"));
    EXPECT_EQ(D->GetTypeName(), "Annot");

    struct TCase {
        double Value;
        int32_t Expected;
    } Cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {-3.7, -4}, {2147483648.0, -2147483647 - 1},
                 {4294967297.0, 1}, {1e300, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const TCase& Case : Cases) {
        // Each SetValue replaces the "N" entry in place; the older numerics stay pooled.
        D->SetValue("N", S.NewNumeric(Case.Value));
        EXPECT_EQ(D->GetInteger("N", 99), Case.Expected) << Case.Value;
    }
    EXPECT_EQ(D->GetInteger("Missing", 99), 99);
    // A name value is not a number, so the default is returned.
    EXPECT_EQ(D->GetInteger("Type", 99), 99);
}

TEST(StructureDictionary, ReferencesResolveThroughTheDocumentsHandler) {
    TPDFStructure S;
    TPDFDictionary* D = S.NewDictionary();
    TPDFIndRef* Ref = S.NewIndRef(7, 0);
    D->SetValue("Count", Ref);
    // With no handler set, a reference resolves to nothing, and GetInteger falls back to its
    // default.
    EXPECT_EQ(Ref->Resolve(), nullptr);  // no handler
    EXPECT_EQ(D->GetValue("Count", true), nullptr);
    EXPECT_EQ(D->GetInteger("Count", -1), -1);

    TPDFNumeric* Target = S.NewNumeric(42);
    int Calls = 0;
    // The handler gets the reference itself, and its number and generation. It answers through the
    // Result parameter, returning null for any other object.
    S.OnResolveReference = [&](TPDFIndRef* Sender, int32_t Number, int32_t Generation, TPDFObject*& Result) {
        ++Calls;
        EXPECT_EQ(Sender, Ref);
        Result = Number == 7 && Generation == 0 ? Target : nullptr;
    };
    EXPECT_EQ(D->GetValue("Count", false), Ref);
    EXPECT_EQ(D->GetValue("Count", true), Target);
    EXPECT_EQ(D->GetInteger("Count", -1), 42);
    // Two calls: GetValue with false returns the reference without asking the handler. GetValue
    // with true and GetInteger each ask again, so nothing is cached between lookups.
    EXPECT_EQ(Calls, 2);
}

TEST(StructureDictionary, DeleteKeyAndDeleteAllLeaveHeldMembersPooled) {
    TPDFStructure S;
    TPDFDictionary* D = S.NewDictionary();
    TPDFDictionary* Child = S.NewDictionary();
    Child->SetValue("X", S.NewNumeric(1));
    D->SetValue("Child", Child);
    TPDFName* Key = D->GetEntry(0).Key;
    const int32_t Length = S.PoolLength();
    const int32_t Free = S.FreeSlots();

    // DeleteKey only drops the entry. The child and the key name stay pooled, and pool length and
    // free slots do not move.
    D->DeleteKey("Child");
    EXPECT_EQ(D->Count(), 0);
    EXPECT_TRUE(D->IsChanged());
    EXPECT_TRUE(S.Contains(Child));
    EXPECT_TRUE(S.Contains(Key));
    EXPECT_EQ(S.PoolLength(), Length);
    EXPECT_EQ(S.FreeSlots(), Free);
    // A second call with the key already gone has no effect and does not throw.
    D->DeleteKey("Child");  // absent: nothing

    D->SetValue("A", S.NewNumeric(1));
    D->SetValue("B", S.NewNull());
    TPDFObject* A = D->GetValue("A");
    // DeleteAll drops every entry but, like DeleteKey, frees none of the values.
    D->DeleteAll();
    EXPECT_EQ(D->Count(), 0);
    EXPECT_TRUE(S.Contains(A));
}

TEST(StructureDictionary, AssignSharesWithinAndCopiesAcrossStructures) {
    TPDFStructure S;
    TPDFDictionary* Source = S.NewDictionary();
    Source->SetValue("Type", S.NewName("Font"));
    Source->SetValue("Widths", S.NewIntegerArray({250, 333}));
    Source->SetValue("Name", S.NewString("F\xE9(1)", smLiteral));
    Source->SetValue("Ref", S.NewIndRef(4, 0));

    TPDFDictionary* Same = S.NewDictionary();
    Same->SetValue("Old", S.NewNull());
    // Same's old "Old" entry disappears, because the text afterwards matches Source exactly.
    Same->Assign(Source);
    EXPECT_EQ(TextOf(Same), TextOf(Source));
    EXPECT_EQ(Same->GetValue("Widths"), Source->GetValue("Widths"));  // the same objects
    EXPECT_TRUE(Same->IsChanged());

    TPDFStructure Other;
    TPDFDictionary* Copy = Other.NewDictionary();
    // Across structures, Assign copies the values into Other instead of sharing them, as the
    // Contains checks show.
    Copy->Assign(Source);
    EXPECT_EQ(TextOf(Copy), TextOf(Source));
    EXPECT_TRUE(Other.Contains(Copy->GetValue("Widths")));
    EXPECT_FALSE(S.Contains(Copy->GetValue("Widths")));
    EXPECT_TRUE(Copy->IsChanged());

    // The copy lives on when the source structure is cleared.
    S.Clear();
    EXPECT_EQ(Copy->GetInteger("Ref", 0), 0);
    auto* Widths = dynamic_cast<TPDFArray*>(Copy->GetValue("Widths"));
    ASSERT_NE(Widths, nullptr);
    EXPECT_EQ(TextOf(Widths), "[ 250 333 ]");
}

// ---------------------------------------------------------------------------
// Arrays

TEST(StructureArray, ItemsSlotsAndReplacement) {
    TPDFStructure S;
    TPDFArray* A = S.NewArray();
    // Reserve counts spare slots: 3 on an empty array.
    A->Reserve(3);
    EXPECT_EQ(A->GetReserved(), 3);
    A->Add(S.NewNumeric(1));
    // Add uses up one spare slot but does not change the reserve size otherwise.
    EXPECT_EQ(A->GetReserved(), 2);
    EXPECT_EQ(A->Count(), 1);
    A->Reserve(1);  // enough spare slots already
    EXPECT_EQ(A->GetReserved(), 2);
    // Reserved slots are not items; GetItem past Count gives null.
    EXPECT_EQ(A->GetItem(1), nullptr);
    EXPECT_EQ(A->GetItem(-1), nullptr);

    TPDFNumeric* Old = dynamic_cast<TPDFNumeric*>(A->GetItem(0));
    TPDFNumeric* New = S.NewNumeric(2);
    A->SetItem(0, New);
    EXPECT_EQ(A->GetItem(0), New);
    EXPECT_TRUE(S.Contains(Old));  // its deletion was asked while the array held it
    // Index 5 is beyond Count, so nothing is stored. The new null object stays pooled anyway.
    A->SetItem(5, S.NewNull());    // out of range: nothing
    EXPECT_EQ(A->Count(), 1);
    // References looks at the array's direct items only; the replaced Old is no longer among them.
    EXPECT_TRUE(A->References(New));
    EXPECT_FALSE(A->References(Old));
}

TEST(StructureArray, ChangeFlagsAndRenumbering) {
    TPDFStructure S;
    TPDFDictionary* Page = dynamic_cast<TPDFDictionary*>(
        S.ParseText("<< /Kids [1 0 R << /Inner 2 0 R >>] /Flag true /Count 3 >>"));
    ASSERT_NE(Page, nullptr);
    // Objects made by ParseText start out unchanged.
    EXPECT_FALSE(Page->IsChanged());

    // Neither a boolean's value nor a reference's renumbering marks a change.
    dynamic_cast<TPDFBoolean*>(Page->GetValue("Flag"))->SetValue(false);
    EXPECT_FALSE(Page->IsChanged());

    auto* Kids = dynamic_cast<TPDFArray*>(Page->GetValue("Kids"));
    ASSERT_NE(Kids, nullptr);
    auto* Inner = dynamic_cast<TPDFDictionary*>(Kids->GetItem(1));
    ASSERT_NE(Inner, nullptr);
    dynamic_cast<TPDFIndRef*>(Kids->GetItem(0))->Renumber(10);
    EXPECT_FALSE(Page->IsChanged());

    // A change deep inside reaches the outer dictionary.
    dynamic_cast<TPDFNumeric*>(Page->GetValue("Count"))->SetValue(3);
    EXPECT_TRUE(Page->IsChanged());
    Page->SetChanged(false);
    // Clearing Page's flag alone is not enough: IsChanged also reports the members' flags, so the
    // numeric must be cleared too.
    dynamic_cast<TPDFNumeric*>(Page->GetValue("Count"))->SetChanged(false);
    EXPECT_FALSE(Page->IsChanged());

    // Renumber adds the offset to every reference inside. Kids[0], already moved from 1 to 11,
    // becomes 16, and Inner's 2 becomes 7. Unlike renumbering a single reference, this marks Page
    // as changed.
    Page->Renumber(5);
    EXPECT_TRUE(Page->IsChanged());
    EXPECT_EQ(TextOf(Kids), "[ 16 0 R <<\n/Inner 7 0 R\n>>\n]");
    TPDFArray* Empty = S.NewArray();
    Empty->Renumber(1);
    // An array with no references reports no change after Renumber.
    EXPECT_FALSE(Empty->IsChanged());

    // Renumbering wraps like 32-bit arithmetic instead of overflowing.
    TPDFIndRef* Max = S.NewIndRef(2147483647, 0);
    Max->Renumber(1);
    // 2147483647 + 1 wraps to the int32 minimum.
    EXPECT_EQ(Max->GetRefObjectNumber(), -2147483647 - 1);
}

TEST(StructureObject, IndirectAndChangedFlags) {
    TPDFStructure S;
    TPDFNull* Null = S.NewNull();
    // Null, boolean and reference objects start unchanged, while numerics, names and strings start
    // changed.
    EXPECT_FALSE(Null->IsChanged());
    EXPECT_FALSE(Null->IsIndirect());
    // SetIndirect stores the object number and the generation given.
    Null->SetIndirect(12, 1);
    EXPECT_TRUE(Null->IsIndirect());
    EXPECT_EQ(Null->GetObjectNumber(), 12);
    EXPECT_EQ(Null->GetGeneration(), 1);
    EXPECT_FALSE(S.NewBoolean(true)->IsChanged());
    EXPECT_FALSE(S.NewIndRef(1, 0)->IsChanged());
    EXPECT_TRUE(S.NewNumeric(1)->IsChanged());
    EXPECT_TRUE(S.NewName("X")->IsChanged());
    EXPECT_TRUE(S.NewString("x", smLiteral)->IsChanged());
    TPDFString* String = S.NewString("x", smHexadecimal);
    String->SetChanged(false);
    String->SetValue("y");
    EXPECT_TRUE(String->IsChanged());
    // 'y' is 0x79, written in hex because SetValue keeps the hexadecimal mode.
    EXPECT_EQ(TextOf(String), "<79>");  // the mode stays
}

// ---------------------------------------------------------------------------
// An independent reader must read the written text as the values we hold.

TEST(StructureText, QpdfReadsTheWrittenObjects) {
    TPDFStructure S;
    TPDFDictionary* D = S.NewDictionary();
    std::string AllBytes;
    // Every byte value 0 to 255 is used, in both string modes, to exercise all escapes and hex
    // digits.
    for (int B = 0; B < 256; ++B) AllBytes += static_cast<char>(B);
    D->SetValue("Literal", S.NewString(AllBytes, smLiteral));
    D->SetValue("Hex", S.NewString(AllBytes, smHexadecimal));
    D->SetValue("A B(x)", S.NewName("n\xE9 /[]"));
    // 1e20 and negative infinity go beyond 64-bit rounding. 0.00004 rounds to 0 at 4 decimals.
    D->SetValue("Numbers", S.NewRealArray({-0.25, 1e20, -std::numeric_limits<double>::infinity(), 0.00004, 1.5}));
    D->SetValue("Nested", S.ParseText("[ << /Deep [ [ ] ] >> null true ]"));
    const std::string Text = TextOf(D);

    klemmo::test::TempDir Dir;
    const std::string Pdf = Dir.file("objects.pdf");
    // A minimal file: catalog, empty page tree, and object 3 holding the dictionary's written
    // text.
    klemmo::test::WriteFile(Pdf, klemmo::test::FixupPdf(
                                     "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                                     "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
                                     "3 0 obj\n" + Text + "endobj\n"
                                     "{xref}trailer\n<< /Size {size} /Root 1 0 R >>\nstartxref\n{startxref}\n%%EOF\n"));
    // qpdf must accept the file with exit code 0 and no warnings on stderr.
    auto Check = klemmo::test::QpdfCheck(Pdf);
    EXPECT_EQ(Check.exitCode, 0) << Check.out << Check.err;
    EXPECT_EQ(Check.err, "");

    auto Shown = klemmo::test::Run({"qpdf", "--show-object=3", Pdf});
    ASSERT_EQ(Shown.exitCode, 0) << Shown.err;
    // Lowercase hex of bytes 0 to 255, in the form qpdf prints both strings.
    std::string HexAll;
    const char* Digits = "0123456789abcdef";
    for (int B = 0; B < 256; ++B) {
        HexAll += Digits[B >> 4];
        HexAll += Digits[B & 15];
    }
    // qpdf sorts keys and shows binary strings in hexadecimal.
    EXPECT_EQ(Shown.out, "<< /A#20B#28x#29 /n#e9#20#2f#5b#5d /Hex <" + HexAll + "> /Literal <" + HexAll +
                             "> /Nested [ << /Deep [ [ ] ] >> null true ] /Numbers [ -0.25 9223372036854775807 "
                             "-9223372036854775807 0 1.5 ] >>\n");
}

}  // namespace
