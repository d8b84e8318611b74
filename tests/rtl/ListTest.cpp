/*
 * Exercises the rtl containers and components: TList bounds errors and reordering, TObjectList and
 * TStringList ownership, TStringList sorting, duplicates, case rules, text and name=value lines,
 * TComponent owner lifetimes and names, and TPersistent::Assign. TTracked and TWidget write their
 * own name into a shared set when destroyed, so each test can compare exactly which objects were
 * freed, and a second destruction fails the expectation. ErrorOf turns a thrown rtl Exception into
 * its message so expected texts can sit in tables beside the calls.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"

namespace {

using namespace rtl;

// An object that records its own destruction in a shared set.
class TTracked : public TObject {
public:
    // Holds only a reference to the set, so the set must outlive every tracked object.
    TTracked(std::set<std::string>& freed, std::string name) : FFreed(freed), FName(std::move(name)) {}
    ~TTracked() override {
        // insert().second is false when the name is already present, so names must be unique
        // within one set for this check to mean a double free.
        EXPECT_TRUE(FFreed.insert(FName).second) << FName << " freed twice";
    }

private:
    std::set<std::string>& FFreed;
    std::string FName;
};

// Only rtl Exception is caught; other exception types propagate, and a call that returns normally
// yields "(no error)", so a missing throw shows up as a mismatch.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(no error)";
}

// ---------------------------------------------------------------------------
// TList

TEST(ListTest, BoundsErrorsNameTheIndex) {
    // Three items give valid indices 0 to 2.
    int a = 1, b = 2, c = 3;
    TList list;
    list.Add(&a);
    list.Add(&b);
    list.Add(&c);
    struct TCase {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[&] { list.Get(3); }, "List index out of bounds (3)"},
        {[&] { list.Get(-1); }, "List index out of bounds (-1)"},
        {[&] { list.Put(7, &a); }, "List index out of bounds (7)"},
        {[&] { list.Delete(3); }, "List index out of bounds (3)"},
        {[&] { list.Insert(4, &a); }, "List index out of bounds (4)"},
        {[&] { list.Exchange(0, 5); }, "List index out of bounds (5)"},
        {[&] { list.Move(-2, 0); }, "List index out of bounds (-2)"},
        {[&] { list.SetCount(-1); }, "List count out of bounds (-1)"},
        {[&] { list.SetCapacity(2); }, "List capacity out of bounds (2)"},
    };
    // The loop variable c shadows the int c; each lambda captured list by reference and runs here.
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.call), c.message);
    EXPECT_THROW(list.Get(3), EListError);
    EXPECT_THROW(TList().First(), EListError);   // empty list
    // None of the failing calls changed the list.
    EXPECT_EQ(list.Count(), 3);                  // nothing changed by the failed calls
}

TEST(ListTest, InsertMoveExchangePack) {
    int v[5] = {0, 1, 2, 3, 4};
    TList list;
    for (int i = 0; i < 5; ++i) list.Add(&v[i]);
    auto order = [&] {
        std::string s;
        // Null entries print as '-'; the digit trick only works for values 0 to 9.
        for (int i = 0; i < list.Count(); ++i) s += list.Get(i) ? char('0' + *static_cast<int*>(list.Get(i))) : '-';
        return s;
    };
    // Move takes the item out of index 0 and reinserts it at 3: 0,1,2,3,4 becomes 1,2,3,0,4.
    list.Move(0, 3);
    EXPECT_EQ(order(), "12304");
    // The last item 4 goes to the front: 4,1,2,3,0.
    list.Move(4, 0);
    EXPECT_EQ(order(), "41230");
    list.Exchange(0, 4);
    EXPECT_EQ(order(), "01234");
    // Insert at index Count appends, unlike Insert(4) on a three-item list above, which is one
    // past Count.
    list.Insert(5, nullptr);   // at the end is allowed
    list.Insert(0, nullptr);
    EXPECT_EQ(order(), "-01234-");
    // Pack drops the null entries and closes the gaps.
    list.Pack();
    EXPECT_EQ(order(), "01234");
    // Remove returns the index where the item was found, or -1 when absent; afterwards the list
    // holds 0,1,3,4, so v[3] sits at 2.
    EXPECT_EQ(list.Remove(&v[2]), 2);
    EXPECT_EQ(list.Remove(&v[2]), -1);
    EXPECT_EQ(list.IndexOf(&v[3]), 2);
    // Comparing b minus a orders the values descending.
    list.Sort([](void* a, void* b) { return *static_cast<int*>(b) - *static_cast<int*>(a); });
    EXPECT_EQ(order(), "4310");
    EXPECT_EQ(list.First(), &v[4]);
    EXPECT_EQ(list.Last(), &v[0]);
}

// ---------------------------------------------------------------------------
// TObjectList

TEST(ObjectListTest, OwnershipOnEveryRemovalPath) {
    std::set<std::string> freed;
    auto* kept = new TTracked(freed, "extracted");
    {
        // The default constructor makes the list own its objects.
        TObjectList list;   // owns by default
        list.Add(new TTracked(freed, "deleted"));
        list.Add(new TTracked(freed, "removed"));
        list.Add(kept);
        list.Add(new TTracked(freed, "replaced"));
        list.Add(new TTracked(freed, "at end"));

        list.Delete(0);
        EXPECT_EQ(freed, (std::set<std::string>{"deleted"}));
        // Remove on an owning list frees the object, like Delete.
        list.Remove(list.Get(0));
        EXPECT_TRUE(freed.count("removed"));
        // Extract hands the object back without freeing it, so the test must delete it itself.
        EXPECT_EQ(list.Extract(kept), kept);
        EXPECT_FALSE(freed.count("extracted"));
        // Storing the same object again must not free it.
        list.Put(0, list.Get(0));
        EXPECT_FALSE(freed.count("replaced"));
        // Storing a different object frees the one it replaces.
        list.Put(0, new TTracked(freed, "replacement"));
        EXPECT_TRUE(freed.count("replaced"));
        // Left are "replacement" and "at end".
        EXPECT_EQ(list.Count(), 2);
    }
    // Destroying the list freed the two objects it still owned.
    EXPECT_EQ(freed, (std::set<std::string>{"deleted", "removed", "replaced", "replacement", "at end"}));
    // The extracted object is freed only here, after the comparison.
    delete kept;
}

TEST(ObjectListTest, NotOwningLeavesObjectsAlone) {
    std::set<std::string> freed;
    TTracked a(freed, "a"), b(freed, "b");
    {
        // Passing false turns ownership off; a and b live on the stack and are destroyed at the
        // end of the test.
        TObjectList list(false);
        list.Add(&a);
        list.Add(&b);
        list.Delete(0);
        list.Clear();
    }
    EXPECT_TRUE(freed.empty());
}

// ---------------------------------------------------------------------------
// TStringList

std::string Joined(const TStringList& list) {
    std::string s;
    for (int32_t i = 0; i < list.Count(); ++i) s += (i ? "," : "") + list.Get(i);
    return s;
}

TEST(StringListTest, SortedAddAndFind) {
    TStringList list;
    list.SetSorted(true);
    // Each Add on a sorted list inserts at its ordered position.
    for (const char* s : {"pear", "Apple", "fig", "banana", "cherry"}) list.Add(s);
    EXPECT_EQ(Joined(list), "Apple,banana,cherry,fig,pear");   // case folded order

    struct TCase {
        const char* wanted;
        bool found;
        int32_t index;
    } cases[] = {
        {"apple", true, 0},   {"FIG", true, 3},      {"pear", true, 4},     {"aardvark", false, 0},
        {"coconut", false, 3}, {"zucchini", false, 5}, {"", false, 0},
    };
    for (const auto& c : cases) {
        // The -7 sentinel shows that Find writes index even when nothing matches.
        int32_t index = -7;
        EXPECT_EQ(list.Find(c.wanted, index), c.found) << c.wanted;
        EXPECT_EQ(index, c.index) << c.wanted;
        EXPECT_EQ(list.IndexOf(c.wanted), c.found ? c.index : -1) << c.wanted;
    }
    // Insert and Put are refused on a sorted list, while Get keeps the ordinary bounds message.
    EXPECT_EQ(ErrorOf([&] { list.Insert(0, "x"); }), "Operation not allowed on sorted list");
    EXPECT_EQ(ErrorOf([&] { list.Put(0, "x"); }), "Operation not allowed on sorted list");
    EXPECT_EQ(ErrorOf([&] { list.Get(5); }), "List index out of bounds (5)");
}

TEST(StringListTest, DuplicatePolicies) {
    struct TCase {
        TDuplicates policy;
        int32_t countAfter;
        bool raises;
    } cases[] = {
        {dupIgnore, 3, false},
        {dupAccept, 4, false},
        {dupError, 3, true},
    };
    // Each policy gets a fresh list holding a, b, c.
    for (const auto& c : cases) {
        TStringList list;
        list.SetSorted(true);
        list.SetDuplicates(c.policy);
        list.Add("b");
        list.Add("a");
        list.Add("c");
        if (c.raises) {
            EXPECT_EQ(ErrorOf([&] { list.Add("B"); }), "String list does not allow duplicates");
            // The same refusal is thrown as EStringListError, for an exact match as well.
            EXPECT_THROW(list.Add("b"), EStringListError);
        } else {
            // Case-insensitive by default, "B" matches "b" at 1; dupIgnore leaves the count at 3,
            // dupAccept inserts a fourth line.
            EXPECT_EQ(list.Add("B"), 1) << c.policy;   // the index of the (first) match
        }
        EXPECT_EQ(list.Count(), c.countAfter) << c.policy;
        EXPECT_EQ(list.Get(0), "a");
        EXPECT_EQ(list.Get(list.Count() - 1), "c");
    }
    // Unsorted lists take anything.
    TStringList plain;
    // The duplicates policy is only applied to sorted lists.
    plain.SetDuplicates(dupError);
    plain.Add("x");
    plain.Add("x");
    EXPECT_EQ(plain.Count(), 2);
}

TEST(StringListTest, CaseSensitivity) {
    TStringList list;
    list.SetSorted(true);
    list.SetCaseSensitive(true);
    for (const char* s : {"b", "a", "B", "A", "\xe4"}) list.Add(s);
    // Byte 0xE4 sorts after the ASCII letters because bytes compare unsigned.
    EXPECT_EQ(Joined(list), "A,B,a,b,\xe4");   // ordinal, bytes unsigned
    EXPECT_EQ(list.IndexOf("a"), 2);
    EXPECT_EQ(list.IndexOf("\xc4"), -1);   // no case folding beyond ASCII
    // After the re-sort the upper and lower case forms of each letter sit next to each other, and
    // the high byte stays last.
    list.SetCaseSensitive(false);          // re-sorts
    EXPECT_EQ(list.Get(4), "\xe4");
    int32_t index;
    EXPECT_TRUE(list.Find("B", index));
    // "B" and "b" compare equal now and may sit at 2 and 3 in either order, so both indices are
    // accepted.
    EXPECT_TRUE(index == 2 || index == 3);
    EXPECT_EQ(list.CompareStrings("abc", "ABC"), 0);

    TStringList unsorted;
    unsorted.Add("One");
    // IndexOf on an unsorted list also follows the case setting, which defaults to insensitive.
    EXPECT_EQ(unsorted.IndexOf("ONE"), 0);
    unsorted.SetCaseSensitive(true);
    EXPECT_EQ(unsorted.IndexOf("ONE"), -1);
}

TEST(StringListTest, ObjectsAndOwnership) {
    std::set<std::string> freed;
    {
        // true makes the list own the objects attached to its lines.
        TStringList list(true);
        list.SetSorted(true);
        auto* b = new TTracked(freed, "b");
        list.AddObject("b", b);
        list.AddObject("a", new TTracked(freed, "a"));
        list.AddObject("c", new TTracked(freed, "c"));
        // Sorting put a, b, c in order and b's object moved with it to index 1.
        EXPECT_EQ(list.GetObject(1), b);   // objects travel with their strings
        EXPECT_EQ(list.IndexOfObject(b), 1);
        list.Delete(0);
        EXPECT_EQ(freed, (std::set<std::string>{"a"}));
    }
    // Destroying the list freed the remaining b and c.
    EXPECT_EQ(freed, (std::set<std::string>{"a", "b", "c"}));

    freed.clear();
    TTracked keep(freed, "keep");
    {
        TStringList list;   // does not own by default
        list.AddObject("k", &keep);
        list.Clear();
    }
    EXPECT_TRUE(freed.empty());
}

TEST(StringListTest, TextAndValues) {
    TStringList list;
    // CRLF, LF and CR each end a line; an empty line is kept, and the last line needs no break.
    list.SetText("one\r\ntwo\nthree\rfour\n\nsix");
    EXPECT_EQ(Joined(list), "one,two,three,four,,six");
    // GetText writes LF after every line, the last one included.
    EXPECT_EQ(list.GetText(), "one\ntwo\nthree\nfour\n\nsix\n");
    // Empty text gives no lines, not one empty line.
    list.SetText("");
    EXPECT_EQ(list.Count(), 0);
    list.SetText("a=1\nb=2=3\nplain");
    // The name is matched without regard to case, and the value is everything after the first '='.
    EXPECT_EQ(list.Values("B"), "2=3");
    EXPECT_EQ(list.Names(0), "a");
    // A line without '=' has an empty name, so "plain" never matches as a name.
    EXPECT_EQ(list.Names(2), "");
    EXPECT_EQ(list.Values("plain"), "");
    list.SetValue("a", "9");
    // A name not yet present is appended as a new line.
    list.SetValue("new", "x");
    EXPECT_EQ(list.GetText(), "a=9\nb=2=3\nplain\nnew=x\n");
    list.SetValue("b", "");   // an empty value removes the line
    EXPECT_EQ(list.IndexOfName("b"), -1);
}

TEST(StringListTest, SortAndCustomSort) {
    TStringList list;
    for (const char* s : {"10", "9", "100", "1"}) list.Add(s);
    // The comparator receives indices into the list and compares the lines as integers.
    list.CustomSort([](const TStringList& l, int32_t a, int32_t b) {
        return StrToInt(l.Get(a)) - StrToInt(l.Get(b));
    });
    EXPECT_EQ(Joined(list), "1,9,10,100");
    // Sort compares text, so "10" and "100" come before "9".
    list.Sort();
    EXPECT_EQ(Joined(list), "1,10,100,9");
    // Moving "9" from the end to the front shifts the rest down one place.
    list.Move(3, 0);
    EXPECT_EQ(Joined(list), "9,1,10,100");
    list.Exchange(0, 3);
    EXPECT_EQ(Joined(list), "100,1,10,9");
}

// ---------------------------------------------------------------------------
// TPersistent, TComponent

class TWidget : public TComponent {
public:
    // Passing owner to TComponent registers the widget with that owner.
    TWidget(TComponent* owner, std::set<std::string>& freed, std::string name)
        : TComponent(owner), FFreed(freed), FLabel(std::move(name)) {}
    ~TWidget() override { EXPECT_TRUE(FFreed.insert(FLabel).second) << FLabel << " freed twice"; }

private:
    std::set<std::string>& FFreed;
    std::string FLabel;
};

TEST(ComponentTest, OwnerFreesWhatItOwns) {
    std::set<std::string> freed;
    auto* root = new TWidget(nullptr, freed, "root");
    auto* child = new TWidget(root, freed, "child");
    // No pointer is kept; the grandchild is freed only through child.
    new TWidget(child, freed, "grandchild");
    auto* early = new TWidget(root, freed, "early");
    // Only direct children count: child and early, not grandchild.
    EXPECT_EQ(root->ComponentCount(), 2);
    EXPECT_EQ(child->Owner(), root);

    // Freed before its owner: it leaves the owner's list, and the owner will
    // not free it a second time.
    delete early;
    EXPECT_EQ(root->ComponentCount(), 1);
    EXPECT_EQ(root->Components(0), child);

    // Deleting root frees child, which in turn frees grandchild.
    delete root;
    // "early" was already recorded, so a second free of it would have failed in its destructor.
    EXPECT_EQ(freed, (std::set<std::string>{"root", "child", "grandchild", "early"}));
}

TEST(ComponentTest, NamesAndMoves) {
    std::set<std::string> freed;
    TWidget owner(nullptr, freed, "owner");
    auto* a = new TWidget(&owner, freed, "a");
    auto* b = new TWidget(&owner, freed, "b");
    a->SetName("Button1");
    // Names are looked up without regard to case.
    EXPECT_EQ(owner.FindComponent("button1"), a);
    // The clash is also found regardless of case, and the failed rename leaves the name empty.
    EXPECT_EQ(ErrorOf([&] { b->SetName("BUTTON1"); }), "A component named BUTTON1 already exists");
    EXPECT_EQ(b->Name(), "");
    a->SetName("Button1");   // its own name again is fine

    TWidget other(nullptr, freed, "other");
    // Inserting into another owner takes a out of owner's list and sets its Owner.
    other.InsertComponent(a);   // moves it
    EXPECT_EQ(a->Owner(), &other);
    EXPECT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(other.ComponentCount(), 1);
    // owner keeps only b, at index 0.
    EXPECT_THROW(owner.Components(1), EListError);
}

TEST(PersistentTest, AssignWithoutSupportRaises) {
    TStringList notPersistent;
    TPersistent a, b;
    // The message names the source class, or nil for a null source.
    EXPECT_EQ(ErrorOf([&] { a.Assign(&b); }), "Cannot assign a TPersistent to a TPersistent");
    EXPECT_EQ(ErrorOf([&] { a.Assign(nullptr); }), "Cannot assign a nil to a TPersistent");
    EXPECT_THROW(a.Assign(&b), EConvertError);
    // ClassName gives the class name as text.
    EXPECT_EQ(notPersistent.ClassName(), "TStringList");
}

}  // namespace
