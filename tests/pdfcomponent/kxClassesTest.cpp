// Base classes of the document component: big-endian memory stream, the
// one-directional adapters, the (ID, object) list and the component base.
#include <gtest/gtest.h>

#include <functional>

#include "kxClasses.h"
#include "kxPDFUtils.h"
#include "kxTestHelpers.h"
#include "support/TestSupport.h"

namespace {

using klemmo::test::ToHex;

// Copies the stream's whole contents regardless of the current position, so a check sees every
// byte written.
std::string Bytes(rtl::TMemoryStream& s) {
    return std::string(static_cast<const char*>(s.Memory()), static_cast<size_t>(s.GetSize()));
}

using kxtest::MessageOf;

TEST(kxExtMemStream, WritesAndReadsBigEndian) {
    kx::TkxExtMemStream s;
    s.WriteWord(0x1234);
    s.WriteLong(1);
    s.WriteWord(0xFFFF);
    s.WriteByte(0x80);
    s.WriteString(std::string("A\0B", 3));
    s.WriteBytes({0xDE, 0xAD});
    // Words and longs come out most significant byte first. The string goes out as its raw bytes,
    // with no length prefix and no terminator.
    EXPECT_EQ(ToHex(Bytes(s)), "1234" "00000001" "ffff" "80" "410042" "dead");

    s.SetPosition(0);
    EXPECT_EQ(s.ReadWord(), 0x1234);
    EXPECT_EQ(s.ReadLong(), 1u);
    EXPECT_EQ(s.ReadShort(), -1);   // the TrueType code compares it with -1
    EXPECT_EQ(s.ReadByte(), 0x80);
    std::string text;
    EXPECT_EQ(s.ReadString(3, text), 3);
    EXPECT_EQ(text, std::string("A\0B", 3));
    // Fewer bytes left than asked: the count read is answered, and a count
    // from a damaged font table cannot make the string larger than the data.
    EXPECT_EQ(s.ReadString(5, text), 2);
    EXPECT_EQ(ToHex(text), "dead");
    s.SetPosition(0);
    // The huge count is bounded by the 14 bytes the stream holds: 2+4+2+1+3+2.
    EXPECT_EQ(s.ReadString(2000000000, text), 14);
    EXPECT_EQ(text.size(), 14u);
}

TEST(kxExtMemStream, PadsToLongBoundaryAndClampsSkips) {
    const struct {
        int Size;
        int64_t Pad;
    } pads[] = {{5, 3}, {8, 0}, {0, 0}, {7, 1}, {6, 2}};
    for (const auto& c : pads) {
        kx::TkxExtMemStream s;
        for (int i = 0; i < c.Size; ++i) s.WriteByte(0xAA);
        s.SetPosition(0);
        // PadCount is preset to 99 to show that PadToLongBoundary overwrites it, with 0 as well
        // when no padding is needed.
        s.PadCount = 99;
        // Padding follows the size, not the position. After rewinding to 0, a 5-byte stream still
        // grows to 8 (PadCount 3), and the position ends at the new end.
        s.PadToLongBoundary();
        EXPECT_EQ(s.PadCount, c.Pad) << c.Size;
        EXPECT_EQ(s.GetSize(), c.Size + c.Pad) << c.Size;
        EXPECT_EQ(s.GetPosition(), c.Size + c.Pad) << c.Size;
    }

    const struct {
        int64_t From, By, To;
    } skips[] = {{2, 3, 5},           {2, 100, 10},       {2, -5, 0},          {10, 0, 10},
                 {4, -4, 0},          {5, INT64_MAX, 10}, {10, INT64_MAX, 10}, {5, INT64_MIN, 0},
                 {0, INT64_MIN, 0}};
    for (const auto& c : skips) {
        kx::TkxExtMemStream s;
        for (int i = 0; i < 10; ++i) s.WriteByte(0);
        s.SetPosition(c.From);
        // Skip answers 0 and clamps the new position into 0..size. From 2, +100 stops at 10 and -5
        // stops at 0, and INT64_MAX or INT64_MIN cannot overflow into a wrong position.
        EXPECT_EQ(s.Skip(c.By), 0);
        EXPECT_EQ(s.GetPosition(), c.To) << c.From << " + " << c.By;
    }
}

TEST(kxReadOnlyFilter, SeeksLikeItsSourceExceptMinusOne) {
    rtl::TStringStream source("0123456789");
    kx::TkxReadOnlyFilter filter(&source);
    EXPECT_EQ(filter.SourceSize(), 10);
    filter.Seek(5, rtl::soBeginning);
    // An offset of -1 answers -1 from either origin shown and leaves the source at 5. An offset of
    // -2 from 5 moves to 3, just as the source itself would.
    EXPECT_EQ(filter.Seek(-1, rtl::soCurrent), -1);
    EXPECT_EQ(source.GetPosition(), 5);
    EXPECT_EQ(filter.Seek(-1, rtl::soEnd), -1);
    EXPECT_EQ(source.GetPosition(), 5);
    EXPECT_EQ(filter.Seek(-2, rtl::soCurrent), 3);
    char c = 0;
    EXPECT_EQ(filter.Read(&c, 1), 1);
    EXPECT_EQ(c, '3');
}

TEST(kxStreamAdapters, RefuseNullStreamsAndTheWrongDirection) {
    EXPECT_EQ(MessageOf<kx::EInvalidStream>([] { kx::TkxReadOnlyFilter f(nullptr); }),
              "Invalid Stream! Cannot create with null stream");
    EXPECT_EQ(MessageOf<kx::EInvalidStream>([] { kx::TkxRandomAccessFilter f(nullptr); }),
              "Invalid Stream! Cannot create with null stream");
    EXPECT_EQ(MessageOf<kx::EInvalidStream>([] { kx::TkxWriteOnlyFilter f(nullptr); }),
              "Invalid Stream! Cannot create with null stream");

    rtl::TMemoryStream stream;
    kx::TkxReadOnlyFilter reader(&stream);
    kx::TkxWriteOnlyFilter writer(&stream);
    char c = 'x';
    // One text for both wrong directions; the unit's own class, not the stream error.
    EXPECT_EQ(MessageOf<kx::EReadError>([&] { reader.Write(&c, 1); }), "A write-only filter cannot read");
    EXPECT_EQ(MessageOf<kx::EReadError>([&] { writer.Read(&c, 1); }), "A write-only filter cannot read");
    EXPECT_EQ(writer.Write("abc", 3), 3);
    EXPECT_EQ(Bytes(stream), "abc");
    // The write-only filter still seeks, passing the position through to the stream.
    EXPECT_EQ(writer.Seek(1, rtl::soBeginning), 1);
}

TEST(kxRandomAccessFilter, PeeksWithoutMovingAndReportsTheLastByte) {
    rtl::TStringStream source("abc");
    kx::TkxRandomAccessFilter filter(&source);
    // PeekByte answers the next byte while the source stays at 0. AtEnd turns true only when the
    // byte peeked is the last one.
    EXPECT_EQ(filter.PeekByte(), 'a');
    EXPECT_FALSE(filter.AtEnd);
    EXPECT_EQ(source.GetPosition(), 0);

    std::string s;
    filter.PeekString(2, s);
    EXPECT_EQ(s, "ab");
    EXPECT_EQ(source.GetPosition(), 0);
    filter.PeekString(2000000000, s);   // more than there is: the position still comes back
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(source.GetPosition(), 0);

    EXPECT_EQ(filter.ReadByte(), 'a');
    filter.Skip(1);
    EXPECT_EQ(filter.PeekByte(), 'c');   // the last byte
    EXPECT_TRUE(filter.AtEnd);
    // Peeking the last byte sets AtEnd even though the byte was not consumed, as position 2 shows.
    EXPECT_EQ(source.GetPosition(), 2);
    filter.ReadString(1, s);
    EXPECT_EQ(s, "c");
    // Nothing left: AtEnd, and the position does not move.
    filter.PeekByte();
    EXPECT_TRUE(filter.AtEnd);
    EXPECT_EQ(source.GetPosition(), 3);
    // StepBack moves the source back one byte, here from 3 to 2, so the last byte can be read
    // again.
    filter.StepBack();
    EXPECT_EQ(filter.ReadByte(), 'c');
}

TEST(kxObjectList, InsertsFindsAndRefusesBadIDsAndIndexes) {
    kx::TkxObjectList list;
    rtl::TObject a, b, c;
    // A negative ID is refused with the ID in the message, and the list stays empty.
    EXPECT_EQ(MessageOf<kx::EInvalidID>([&] { list.Insert(0, -1, &a); }), "Invalid unique ID (-1)");
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.Add(0, &a), 0);   // ID 0 is a valid ID
    EXPECT_EQ(list.Add(7, &b), 1);
    EXPECT_EQ(list.Add(7, &c), 2);   // duplicates are not checked
    // Inserting at index 0 shifts the three entries up, giving IDs 3, 0, 7, 7. That is why
    // IndexOfID(7) answers 2 and GetObject(1) is a.
    list.Insert(0, 3, &c);
    EXPECT_EQ(list.IndexOfID(7), 2);   // the first of two
    EXPECT_EQ(list.IndexOfID(3), 0);
    EXPECT_EQ(list.IndexOfID(42), -1);
    EXPECT_EQ(list.GetObject(1), &a);
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { list.GetObject(4); }), "List index out of bounds (4)");
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { list.GetObject(-1); }), "List index out of bounds (-1)");
    EXPECT_EQ(list.GetCount(), 4);
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    // Clear releases the storage too: the capacity drops to 0, not just the count.
    EXPECT_EQ(list.GetCapacity(), 0);
}

TEST(kxObjectList, GrowsByTheDocumentedSteps) {
    // Each value is what GrowObjectListCapacity answers for the one before, starting from 0.
    // Capacities up to 8 grow by 4, those above 8 grow by 16, and those above 64 grow by a quarter
    // (76+19=95, 95+23=118).
    const int32_t expected[] = {4, 8, 12, 28, 44, 60, 76, 95, 118};
    int32_t capacity = 0;
    for (int32_t step : expected) {
        capacity = kx::GrowObjectListCapacity(capacity);
        EXPECT_EQ(capacity, step);
    }
    kx::TkxObjectList list;
    for (int i = 0; i < 100; ++i) list.Add(i, nullptr);
    EXPECT_GE(list.GetCapacity(), 100);
    // The IDs were added in order, so ID 99 sits at index 99.
    EXPECT_EQ(list.IndexOfID(99), 99);
}

TEST(kxComponent, AboutAndVersionReadEmptyAndIgnoreWrites) {
    // About and Version ignore their setters and read empty, even after SetPublishedProperty
    // accepts those names.
    kx::TkxComponent component(nullptr);
    component.SetAbout("anything");
    component.SetVersion("9.9");
    EXPECT_EQ(component.GetAbout(), "");
    EXPECT_EQ(component.GetVersion(), "");
    EXPECT_TRUE(component.SetPublishedProperty("about", "stored text"));
    // Property names match without regard to case, and an unknown name answers false.
    // PublishedProperties lists two entries, with About first.
    EXPECT_TRUE(component.SetPublishedProperty("Version", "1.0"));
    EXPECT_FALSE(component.SetPublishedProperty("Colour", "red"));
    EXPECT_EQ(component.GetAbout(), "");
    ASSERT_EQ(component.PublishedProperties().size(), 2u);
    EXPECT_EQ(component.PublishedProperties()[0].Name, "About");
}

}  // namespace
