// XFA packets written into the form dictionary: packets replaced in place,
// missing packets added (before the postamble, so the XFA document stays
// well-formed XML as xmllint reads it), the single-stream form, and packets
// whose text is unknown left as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryDocument.h"
#include "pdflibrary/SorvikPDFLibraryXFA.h"
#include "platform/xml/XmlDocument.h"
#include "tests/support/TestSupport.h"

using namespace pdflib;
namespace kt = klemmo::test;

namespace {

// Together with kPostamble this opens and closes the xdp root element, so the concatenated packet
// texts are well-formed XML only if every other packet stands between these two.
const char* const kPreamble =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\">";
const char* const kPostamble = "</xdp:xdp>\n";
const char* const kTemplate =
    "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\"/></template>";
// The datasets text holds a non-ASCII UTF-8 sequence and an escaped ampersand, so comparing it
// with the DOM's serialization also checks encoding and entity handling.
const char* const kDatasets =
    "<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1>"
    "<name>K\xC3\xA4the &amp; Co</name></form1></xfa:data></xfa:datasets>";

// A blank document with an interactive form whose /XFA is given as text;
// "{N}" in it stands for a new stream with packet text N (numbered in order).
struct TFormFixture {
    // Owns every object the fixture creates; Form and the streams live in its structure.
    TPDFDocument Doc;
    TPDFDictionary* Form = nullptr;
    std::unique_ptr<TPDFXFAForm> Xfa;
    // The holder is given raw pointers to these two documents, so the fixture must stay alive for
    // as long as Xfa flushes them.
    xml::Document TemplateDom;
    xml::Document DatasetsDom;

    // Items alternate name and text: even indices become literal strings and odd ones become
    // indirect stream references. An odd count leaves a trailing name with no stream, and an empty
    // list leaves /XFA unset. With SingleStream, Items[0] alone becomes the one stream.
    explicit TFormFixture(const std::vector<std::string>& Items, bool SingleStream = false)
    {
        Doc.MakeBlankDocument();
        TPDFStructure* s = Doc.GetStructure();
        Form = s->NewDictionary();
        Form->SetValue("Fields", s->NewArray());
        if (SingleStream) {
            Form->SetValue("XFA", Doc.AppendIndirectRef(s->NewStream(Items.at(0), true)));
        } else if (!Items.empty()) {
            TPDFArray* packets = s->NewArray();
            for (size_t i = 0; i < Items.size(); ++i) {
                if (i % 2 == 0)
                    packets->Add(s->NewString(Items[i], smLiteral));
                else
                    packets->Add(Doc.AppendIndirectRef(s->NewStream(Items[i], true)));
            }
            Form->SetValue("XFA", packets);
        }
        // The form is reached from the catalog through an indirect reference, so Save writes it
        // and qpdf sees it.
        Doc.GetRootDict()->SetValue("AcroForm", Doc.AppendIndirectRef(Form));
        Xfa = std::make_unique<TPDFXFAForm>(s, Form);
        auto holder = std::make_unique<TPDFXFAPacketHolder>();
        // A load failure is reported in the test that builds the fixture, because the constructor
        // cannot assert.
        EXPECT_TRUE(TemplateDom.LoadXml(kTemplate));
        EXPECT_TRUE(DatasetsDom.LoadXml(kDatasets));
        holder->TemplateDocument = &TemplateDom;
        holder->DatasetsDocument = &DatasetsDom;
        // Ownership of the holder passes to Xfa, while the two DOMs stay with the fixture.
        Xfa->SetPackets(std::move(holder));
    }

    // Dereferences without a check, so it is only usable while a holder is set; the test that
    // clears the holder uses Packets() instead.
    TPDFXFAPacketHolder& Holder() { return *Xfa->GetPackets(); }

    // The dynamic_cast yields null when /XFA is absent or is a single stream, and Pairs then
    // returns nothing.
    TPDFArray* Packets() { return dynamic_cast<TPDFArray*>(Form->GetValue("XFA", true)); }

    // (name, decoded text) of every pair of the array.
    std::vector<std::pair<std::string, std::string>> Pairs()
    {
        std::vector<std::pair<std::string, std::string>> pairs;
        TPDFArray* a = Packets();
        // The bound i + 1 < Count skips a trailing name that has no value after it, so such a name
        // never shows up in Names().
        for (int32_t i = 0; a && i + 1 < a->Count(); i += 2) {
            auto* name = dynamic_cast<TPDFString*>(a->GetItem(i));
            // The value after each name is assumed to be an indirect reference; a non-string name
            // or a non-stream target is shown as "?".
            auto* stream = dynamic_cast<TPDFStream*>(dynamic_cast<TPDFIndRef*>(a->GetItem(i + 1))->Resolve());
            pairs.emplace_back(name ? name->GetValue() : "?", stream ? stream->Decode() : "?");
        }
        return pairs;
    }

    // The XFA document the packets make together.
    std::string Whole()
    {
        std::string text;
        // Concatenates in array order, so the result is the full XFA document only when the
        // preamble comes first and the postamble last.
        for (const auto& [name, data] : Pairs())
            text += data;
        return text;
    }

    std::string Save(const kt::TempDir& Dir)
    {
        rtl::TStringStream stream;
        EXPECT_TRUE(Doc.WriteToStream(&stream, false));
        const std::string path = Dir.file("xfa.pdf");
        kt::WriteFile(path, stream.DataString());
        return path;
    }
};

// xmllint with --noout prints nothing on success and exits non-zero on malformed XML; --nonet
// keeps it from fetching anything.
kt::RunResult XmlLint(const kt::TempDir& Dir, const std::string& Text)
{
    const std::string path = Dir.file("xfa.xml");
    kt::WriteFile(path, Text);
    return kt::Run({"xmllint", "--noout", "--nonet", path});
}

std::vector<std::string> Names(const std::vector<std::pair<std::string, std::string>>& Pairs)
{
    std::vector<std::string> names;
    for (const auto& p : Pairs)
        names.push_back(p.first);
    return names;
}

}  // namespace

TEST(XFAPackets, ExistingPacketsAreReplacedInPlace)
{
    // Both packets start with placeholder text so that the test can detect the rewrite; their
    // positions must not change.
    TFormFixture f({"preamble", kPreamble, "template", "<old/>", "datasets", "<old/>", "postamble", kPostamble});
    f.Holder().TemplateChanged = true;
    f.Holder().DatasetsChanged = true;
    FlushXFAPackets(f.Xfa.get());
    const auto pairs = f.Pairs();
    ASSERT_EQ(Names(pairs), (std::vector<std::string>{"preamble", "template", "datasets", "postamble"}));
    EXPECT_EQ(pairs[1].second, f.TemplateDom.Xml());
    EXPECT_EQ(pairs[2].second, f.DatasetsDom.Xml());
    // The flush leaves the changed flag set.
    EXPECT_TRUE(f.Holder().DatasetsChanged);
    kt::TempDir dir;
    const kt::RunResult lint = XmlLint(dir, f.Whole());
    EXPECT_EQ(lint.exitCode, 0) << lint.err;
    // The saved file must also pass qpdf's structural check.
    EXPECT_EQ(kt::QpdfCheck(f.Save(dir)).exitCode, 0);
}

// Missing packets go before the postamble: appended after it they would
// stand outside the closed root element.
TEST(XFAPackets, MissingPacketsGoBeforeThePostamble)
{
    kt::TempDir dir;
    TFormFixture f({"preamble", kPreamble, "postamble", kPostamble});
    f.Holder().TemplateChanged = true;
    f.Holder().DatasetsChanged = true;
    FlushXFAPackets(f.Xfa.get());
    // Flush writes datasets before template, and each missing pair goes before the postamble:
    // [preamble, postamble] becomes [preamble, datasets, postamble], then [preamble, datasets,
    // template, postamble].
    EXPECT_EQ(Names(f.Pairs()), (std::vector<std::string>{"preamble", "datasets", "template", "postamble"}));
    const kt::RunResult lint = XmlLint(dir, f.Whole());
    EXPECT_EQ(lint.exitCode, 0) << lint.err << f.Whole();
    // The written file holds the same array.
    const std::string path = f.Save(dir);
    EXPECT_EQ(kt::QpdfCheck(path).exitCode, 0);
    const kt::RunResult json = kt::QpdfJson(path);
    // qpdf's JSON writes text strings with a "u:" prefix, so this finds the new packet name in the
    // written file.
    EXPECT_NE(json.out.find("u:datasets"), std::string::npos);
}

TEST(XFAPackets, AppendCases)
{
    struct Case {
        const char* Name;
        std::vector<std::string> Items;
        std::vector<std::string> Expected;
    };
    // In the second case the "postamble" name has no stream after it, so it does not count as the
    // postamble, and Pairs skips it in the expected names.
    const Case cases[] = {
        {"no postamble: appended in flush order", {"preamble", kPreamble}, {"preamble", "datasets", "template"}},
        {"postamble without its stream",
         {"preamble", kPreamble, "postamble"},
         {"preamble", "datasets", "template"}},
        {"no /XFA: a new array", {}, {"datasets", "template"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TFormFixture f(c.Items);
        f.Holder().TemplateChanged = true;
        f.Holder().DatasetsChanged = true;
        FlushXFAPackets(f.Xfa.get());
        EXPECT_EQ(Names(f.Pairs()), c.Expected);
    }

    // A name standing last (nothing after it) does not match: a new pair is added.
    TFormFixture f({"preamble", kPreamble, "datasets"});
    EXPECT_TRUE(WriteXFAPacket(f.Xfa.get(), "datasets", kDatasets));
    // Three items grow to five, so a new name and stream pair was added rather than filling the
    // trailing name's empty slot.
    ASSERT_EQ(f.Packets()->Count(), 5);
    // Item 4 is the new pair's stream reference.
    EXPECT_NE(dynamic_cast<TPDFIndRef*>(f.Packets()->GetItem(4)), nullptr);
    // A packet whose value is not a stream reference is left as it is.
    TFormFixture g({"preamble", kPreamble});
    g.Packets()->Add(g.Doc.GetStructure()->NewString("template", smLiteral));
    g.Packets()->Add(g.Doc.GetStructure()->NewNumeric(5));
    // A name followed by the number 5 matches, but the write is refused and no pair is added, so
    // the count stays at 4.
    EXPECT_FALSE(WriteXFAPacket(g.Xfa.get(), "template", kTemplate));
    EXPECT_EQ(g.Packets()->Count(), 4);
}

TEST(XFAPackets, SingleStreamGetsTheWholeText)
{
    // The single-stream form keeps the preamble, packets and postamble in one stream.
    const std::string whole = std::string(kPreamble) + kTemplate + kDatasets + kPostamble;
    TFormFixture f({whole}, true);
    ASSERT_TRUE(IsSingleXFAStream(f.Xfa.get()));
    f.Holder().WholeText = whole;
    xml::Document changed;
    ASSERT_TRUE(changed.LoadXml(whole));
    // The changed attribute makes the expected output differ from the stored text, which proves
    // the stream was rewritten from the DOM.
    changed.DocumentElement().SetAttribute("uuid", "1234");
    // In the single-stream form the datasets document here is the whole XDP document.
    f.Holder().DatasetsDocument = &changed;
    f.Holder().DatasetsChanged = true;
    FlushXFAPackets(f.Xfa.get());
    auto* stream = dynamic_cast<TPDFStream*>(f.Form->GetValue("XFA", true));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Decode(), changed.Xml());
    // The flush marks the whole text as changed.
    EXPECT_TRUE(f.Holder().WholeChanged);
    kt::TempDir dir;
    EXPECT_EQ(XmlLint(dir, stream->Decode()).exitCode, 0);

    // Without a holder nothing happens; without a name and without /XFA a
    // new stream is registered.
    TFormFixture none({"preamble", kPreamble});
    // With no holder the flush has nothing to write, so the two items stay as they are.
    none.Xfa->SetPackets(nullptr);
    FlushXFAPackets(none.Xfa.get());
    EXPECT_EQ(none.Packets()->Count(), 2);
    TFormFixture empty({});
    // An empty name with no /XFA makes the text the single stream.
    EXPECT_TRUE(WriteXFAPacket(empty.Xfa.get(), "", whole));
    EXPECT_TRUE(IsSingleXFAStream(empty.Xfa.get()));
    // Read without the second argument, /XFA is an indirect reference to that new stream.
    EXPECT_NE(dynamic_cast<TPDFIndRef*>(empty.Form->GetValue("XFA")), nullptr);
}

// A packet whose text was never read must not be replaced by nothing.
TEST(XFAPackets, UnreadTextsDoNotEraseExistingPackets)
{
    TFormFixture f({"preamble", kPreamble, "template", kTemplate, "datasets", kDatasets, "postamble", kPostamble});
    // No changed flags and no held texts: each packet must keep its original stream text.
    FlushXFAPackets(f.Xfa.get());  // nothing changed, no texts held
    const auto pairs = f.Pairs();
    EXPECT_EQ(pairs[1].second, kTemplate);
    EXPECT_EQ(pairs[2].second, kDatasets);

    const std::string whole = std::string(kPreamble) + kPostamble;
    // Without WholeText the single stream must also keep its original text.
    TFormFixture single({whole}, true);
    FlushXFAPackets(single.Xfa.get());
    EXPECT_EQ(dynamic_cast<TPDFStream*>(single.Form->GetValue("XFA", true))->Decode(), whole);
}

TEST(XFAPackets, ResolverAndRegistration)
{
    TFormFixture f({"preamble", kPreamble, "datasets", "<old/>"});
    int calls = 0;
    // The resolver counts its calls and resolves references itself, so a positive count proves the
    // write looks objects up through it.
    f.Xfa->SetResolver([&calls](TPDFObject* Obj) -> TPDFObject* {
        ++calls;
        auto* ref = dynamic_cast<TPDFIndRef*>(Obj);
        return ref ? ref->Resolve() : Obj;
    });
    EXPECT_TRUE(WriteXFAPacket(f.Xfa.get(), "datasets", "<new/>"));
    EXPECT_GT(calls, 0);
    EXPECT_EQ(f.Pairs()[1].second, "<new/>");

    // RegisterXFAStream must add exactly one indirect object and return a reference with a
    // non-zero object number.
    const int32_t before = f.Doc.ObjectCount();
    TPDFIndRef* ref = RegisterXFAStream(f.Xfa.get(), f.Doc.GetStructure()->NewStream("<x/>", true));
    EXPECT_EQ(f.Doc.ObjectCount(), before + 1);
    EXPECT_NE(ref->GetRefObjectNumber(), 0);
    // Resolving needs no form here: a null form still yields the stream behind the reference.
    EXPECT_EQ(dynamic_cast<TPDFStream*>(ResolveXFAObject(nullptr, ref))->Decode(), "<x/>");
}
