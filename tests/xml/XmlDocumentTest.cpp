// The XML layer: trees built the way the metadata writer builds them, XPath with
// caller-chosen prefixes, parsing of untrusted text, serialisation.
#include "platform/xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

const std::string kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
const std::string kDc = "http://purl.org/dc/elements/1.1/";
const std::string kMeta = "adobe:ns:meta/";
const std::string kBom = "\xEF\xBB\xBF";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// A packet in the shape the metadata writer makes: begin instruction, x:xmpmeta
// holding rdf:RDF, one description per schema carrying only its namespace
// declaration, an Alt title with xml:lang, the end instruction.
struct Packet {
  xml::Document doc;
  xml::Node meta, rdf, description, title;

  Packet() {
    EXPECT_TRUE(doc.AppendChild(
        doc.CreateProcessingInstruction("xpacket", "begin=\"" + kBom + "\" id=\"W5M0MpCehiHzreSzNTczkc9d\"")));
    meta = doc.CreateElement("x:xmpmeta", kMeta);
    rdf = doc.CreateElement("rdf:RDF", kRdf);
    EXPECT_TRUE(meta.AppendChild(rdf));
    EXPECT_TRUE(doc.AppendChild(meta));
    EXPECT_TRUE(doc.AppendChild(doc.CreateProcessingInstruction("xpacket", "end=\"w\"")));

    description = doc.CreateElement("rdf:Description", kRdf);
    EXPECT_TRUE(description.SetAttribute("xmlns:dc", kDc));
    EXPECT_TRUE(rdf.AppendChild(description));
    title = AddAlt("dc:title", "Quarterly <report> & \"notes\" \xC3\xA9");
    xml::Node format = doc.CreateElement("dc:format", kDc);
    format.SetText("application/pdf");
    description.AppendChild(format);
  }

  xml::Node AddAlt(const std::string& name, const std::string& text) {
    xml::Node element = doc.CreateElement(name, kDc);
    xml::Node alt = doc.CreateElement("rdf:Alt", kRdf);
    xml::Node li = doc.CreateElement("rdf:li", kRdf);
    EXPECT_TRUE(li.SetAttribute("xml:lang", "x-default"));
    EXPECT_TRUE(li.SetText(text));
    alt.AppendChild(li);
    element.AppendChild(alt);
    EXPECT_TRUE(description.AppendChild(element));
    return element;
  }
};

TEST(XmlDocument, BuiltTreeDeclaresEachNamespaceOnceWhereFirstUsed) {
  Packet p;
  const std::string text = p.doc.Xml();
  // Each namespace is declared exactly once, on the outermost element that uses it.
  EXPECT_EQ(Count(text, "xmlns:x="), 1u) << text;
  EXPECT_EQ(Count(text, "xmlns:rdf="), 1u) << text;
  EXPECT_EQ(Count(text, "xmlns:dc="), 1u) << text;
  EXPECT_NE(text.find("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"" + kRdf + "\">"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<rdf:Description xmlns:dc=\"" + kDc + "\">"), std::string::npos) << text;
  EXPECT_NE(text.find("<rdf:li xml:lang=\"x-default\">"), std::string::npos) << text;
  // Instructions stay in place around the element, the mark character unescaped.
  EXPECT_EQ(text.rfind("<?xpacket begin=\"" + kBom + "\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>", 0), 0u) << text;
  EXPECT_NE(text.find("</x:xmpmeta>\n<?xpacket end=\"w\"?>\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("<?xml"), std::string::npos);

  // Read back by a fresh document: same names, namespaces and text.
  xml::Document back;
  ASSERT_TRUE(back.LoadXml(text)) << back.ParseError();
  back.SetSelectionNamespaces("xmlns:x='" + kMeta + "' xmlns:rdf=\"" + kRdf + "\" xmlns:dc='" + kDc + "'");
  xml::Node li = back.SelectSingleNode("/x:xmpmeta/rdf:RDF/rdf:Description/dc:title/rdf:Alt/rdf:li");
  ASSERT_TRUE(li);
  EXPECT_EQ(li.FirstChild().Value(), "Quarterly <report> & \"notes\" \xC3\xA9");
  EXPECT_EQ(li.GetAttribute("xml:lang"), "x-default");
  EXPECT_EQ(li.NamespaceURI(), kRdf);
  EXPECT_EQ(back.SelectNodes("/processing-instruction('xpacket')").size(), 2u);
}

TEST(XmlDocument, XPathUsesTheCallersPrefixesNotTheDocuments) {
  xml::Document doc;
  ASSERT_TRUE(doc.LoadXml(
      "<meta:root xmlns:meta='" + kMeta + "'><a:RDF xmlns:a='" + kRdf + "'>"
      "<a:Description xmlns:d='" + kDc + "'><d:creator>one</d:creator></a:Description>"
      "<a:Description><other xmlns='urn:plain'><item>two</item></other></a:Description>"
      "</a:RDF></meta:root>"));
  ASSERT_TRUE(doc.SetSelectionNamespaces("xmlns:x=\"" + kMeta + "\" xmlns:rdf=\"" + kRdf + "\" xmlns:dc=\"" + kDc +
                                         "\" xmlns:p='urn:plain'"));

  struct Case {
    std::string xpath;
    size_t count;
  } cases[] = {
      {"/x:root/rdf:RDF/rdf:Description", 2},
      {"//dc:creator", 1},
      {"//p:other/p:item", 1},
      {"//item", 0},        // a default namespace is not "no namespace" in XPath
      {"//a:RDF", 0},       // the document's own prefix means nothing here
      {"//rdf:RDF[", 0},    // malformed
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(doc.SelectNodes(c.xpath).size(), c.count) << c.xpath;

  // Relative selection from a node; the result is a live node of the tree.
  xml::Node first = doc.SelectSingleNode("//rdf:Description");
  ASSERT_TRUE(first);
  xml::Node creator = first.SelectSingleNode("dc:creator");
  ASSERT_TRUE(creator);
  EXPECT_EQ(creator.Text(), "one");
  EXPECT_EQ(creator.Name(), "d:creator");
  EXPECT_EQ(creator.LocalName(), "creator");

  // Replacing the prefixes: the old ones no longer resolve.
  ASSERT_TRUE(doc.SetSelectionNamespaces("xmlns:r='" + kRdf + "'"));
  EXPECT_EQ(doc.SelectNodes("/*/r:RDF").size(), 1u);
  EXPECT_EQ(doc.SelectNodes("//dc:creator").size(), 0u);
  // A malformed declaration text changes nothing.
  EXPECT_FALSE(doc.SetSelectionNamespaces("xmlns:q=unquoted"));
  EXPECT_EQ(doc.SelectNodes("/*/r:RDF").size(), 1u);
}

TEST(XmlDocument, AttributesListNamespaceDeclarationsForSchemaLookup) {
  xml::Document doc;
  ASSERT_TRUE(doc.LoadXml("<rdf:RDF xmlns:rdf='" + kRdf + "'>"
                          "<rdf:Description rdf:about='' xmlns:dc='" + kDc + "'/>"
                          "<rdf:Description xmlns:pdf='http://ns.adobe.com/pdf/1.3/' xmlns:dc='" + kDc + "'/>"
                          "</rdf:RDF>"));
  doc.RegisterNamespace("rdf", kRdf);
  auto descriptions = doc.SelectNodes("/rdf:RDF/rdf:Description");
  ASSERT_EQ(descriptions.size(), 2u);

  auto attrs = descriptions[0].Attributes();
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs[0].name, "xmlns:dc");
  EXPECT_EQ(attrs[0].value, kDc);
  EXPECT_EQ(attrs[1].name, "rdf:about");

  // "The last description declaring the schema" as a caller finds it.
  xml::Node found;
  for (const auto& d : descriptions)
    for (const auto& a : d.Attributes())
      if (a.name.rfind("xmlns:", 0) == 0 && a.value == kDc) found = d;
  EXPECT_EQ(found, descriptions[1]);

  EXPECT_EQ(descriptions[1].GetAttribute("xmlns:pdf"), "http://ns.adobe.com/pdf/1.3/");
  EXPECT_TRUE(descriptions[0].HasAttribute("rdf:about"));
  EXPECT_FALSE(descriptions[0].HasAttribute("about"));
}

TEST(XmlDocument, RemovedAndReappendedPropertyMovesToTheEnd) {
  Packet p;
  xml::Node removed = p.description.RemoveChild(p.title);
  ASSERT_EQ(removed, p.title);
  EXPECT_FALSE(p.title.Parent());
  EXPECT_EQ(p.title.Xml().find("<dc:title"), 0u);  // still usable outside the tree
  // Removing what is not a child changes nothing.
  EXPECT_FALSE(p.description.RemoveChild(p.title));
  EXPECT_FALSE(p.rdf.RemoveChild(p.description.FirstChild()));

  xml::Node again = p.AddAlt("dc:title", "second");
  auto children = p.description.Children();
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0].Name(), "dc:format");
  EXPECT_EQ(children[1], again);
  const std::string text = p.doc.Xml();
  EXPECT_EQ(Count(text, "<dc:title"), 1u);
  EXPECT_EQ(Count(text, "xmlns:dc="), 1u) << text;
  EXPECT_EQ(Count(text, "xmlns:rdf="), 1u) << text;
}

TEST(XmlDocument, ImpossibleMovesAreRefused) {
  xml::Document doc, other;
  xml::Node root = doc.CreateElement("root");
  xml::Node child = doc.CreateElement("child");
  ASSERT_TRUE(doc.AppendChild(root));
  ASSERT_TRUE(root.AppendChild(child));

  EXPECT_FALSE(child.AppendChild(root));                        // an ancestor into its descendant
  EXPECT_FALSE(root.AppendChild(root));                         // itself
  EXPECT_FALSE(root.AppendChild(other.CreateElement("alien")));  // another document's node
  EXPECT_FALSE(doc.AppendChild(doc.CreateElement("second")));   // a second root element
  EXPECT_FALSE(doc.AppendChild(doc.CreateTextNode("loose")));   // text at document level
  EXPECT_FALSE(doc.CreateTextNode("t").AppendChild(doc.CreateElement("e")));
  EXPECT_FALSE(root.AppendChild(doc.AsNode()));
  EXPECT_FALSE(root.AppendChild(xml::Node()));

  EXPECT_FALSE(doc.CreateElement("1bad"));
  EXPECT_FALSE(doc.CreateElement("p:x"));  // a prefix without a namespace
  EXPECT_FALSE(doc.CreateProcessingInstruction("xml", "version='1.0'"));
  EXPECT_FALSE(doc.CreateProcessingInstruction("pi", "ends ?> early"));
  EXPECT_EQ(doc.Xml(), "<root><child/></root>\n");
}

TEST(XmlDocument, TextIsKeptAsGivenAndUnwritableCharactersAreDropped) {
  xml::Document doc;
  xml::Node root = doc.CreateElement("r");
  doc.AppendChild(root);
  // Adjacent texts stay separate nodes (no handle is lost to merging).
  xml::Node a = root.AppendChild(doc.CreateTextNode("a "));
  xml::Node b = root.AppendChild(doc.CreateTextNode("b"));
  EXPECT_EQ(root.Children().size(), 2u);
  EXPECT_EQ(a.Value() + b.Value(), "a b");

  // Controls XML cannot carry and malformed UTF-8 would make the text unreadable.
  root.SetText(std::string("x\x01y\x1Fz\tq\xC3(\xE2\x82\xAC", 12));
  root.SetAttribute("note", std::string("v\x02w"));
  const std::string text = doc.Xml();
  xml::Document back;
  ASSERT_TRUE(back.LoadXml(text)) << text;
  EXPECT_EQ(back.DocumentElement().Text(), "xyz\tq(\xE2\x82\xAC");
  EXPECT_EQ(back.DocumentElement().GetAttribute("note"), "vw");
  // The old children stay usable after SetText replaced them.
  EXPECT_EQ(a.Value(), "a ");
  EXPECT_FALSE(a.Parent());
}

TEST(XmlDocument, LoadReplacesOnSuccessAndKeepsTheDocumentOnFailure) {
  xml::Document doc;
  ASSERT_TRUE(doc.LoadXml("<a><b>one</b></a>"));
  xml::Node oldB = doc.SelectSingleNode("/a/b");
  const std::string before = doc.Xml();

  for (const std::string bad : {"", "<a>", "<a></b>", "just text", "<a/><b/>", "<?pi only?>", "<a>&undefined;</a>"}) {
    EXPECT_FALSE(doc.LoadXml(bad)) << bad;
    EXPECT_FALSE(doc.ParseError().empty()) << bad;
    EXPECT_EQ(doc.Xml(), before) << bad;
  }

  ASSERT_TRUE(doc.LoadXml("\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?><c>\xC3\xA9</c>"));
  EXPECT_EQ(doc.DocumentElement().Name(), "c");
  EXPECT_EQ(doc.DocumentElement().Text(), "\xC3\xA9");  // the text is UTF-8 whatever it declares
  // A handle into the replaced content stays valid, outside the document.
  EXPECT_EQ(oldB.Text(), "one");
  EXPECT_FALSE(doc.SelectSingleNode("/a"));
  // ...and can even be moved into the new content.
  ASSERT_TRUE(doc.DocumentElement().AppendChild(oldB));
  EXPECT_EQ(doc.Xml(), "<c>\xC3\xA9<b>one</b></c>\n");
}

TEST(XmlDocument, LayoutWhitespaceIsDroppedOnLoadButTextIsNot) {
  xml::Document doc;
  ASSERT_TRUE(doc.LoadXml("<a>\n  <b> </b>\n  <c>  padded  </c>\n  <d xml:space='preserve'>\n <e/>\n</d>\n</a>"));
  EXPECT_EQ(doc.DocumentElement().Children().size(), 3u);
  EXPECT_EQ(doc.SelectSingleNode("/a/b").Text(), " ");
  EXPECT_EQ(doc.SelectSingleNode("/a/c").Text(), "  padded  ");
  EXPECT_EQ(doc.SelectSingleNode("/a/d").Children().size(), 3u);
}

TEST(XmlDocument, FormatIndentedReservesContentAndIndents) {
  Packet p;
  std::string out;
  ASSERT_TRUE(xml::FormatIndented(p.doc.Xml(), out));
  EXPECT_EQ(out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<?xpacket begin=\"" + kBom, 0), 0u)
      << out;
  EXPECT_NE(out.find("\n  <rdf:RDF xmlns:rdf="), std::string::npos) << out;
  EXPECT_NE(out.find("\n    <rdf:Description xmlns:dc="), std::string::npos) << out;
  EXPECT_NE(out.find("\n          <rdf:li xml:lang=\"x-default\">Quarterly &lt;report&gt; &amp; \"notes\" \xC3\xA9</rdf:li>\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("</x:xmpmeta>\n<?xpacket end=\"w\"?>\n"), std::string::npos) << out;

  // Formatting what was formatted changes nothing; the content reads back the same.
  std::string again;
  ASSERT_TRUE(xml::FormatIndented(out.substr(out.find('\n') + 1), again));
  EXPECT_EQ(again, out);
  xml::Document back;
  ASSERT_TRUE(back.LoadXml(out));
  back.RegisterNamespace("dc", kDc);
  EXPECT_EQ(back.SelectSingleNode("//dc:format").Text(), "application/pdf");

  EXPECT_FALSE(xml::FormatIndented("<unclosed>", out));
  EXPECT_TRUE(out.empty());
}

// Input from files must not make the parser read anything else.
TEST(XmlDocument, EntitiesAndDtdsNeverReadFiles) {
  klemmo::test::TempDir dir;
  const std::string secret = "SECRET-7f3a9c";
  const std::string secretFile = dir.file("secret.txt");
  klemmo::test::WriteFile(secretFile, secret);
  const std::string dtdFile = dir.file("evil.dtd");
  klemmo::test::WriteFile(dtdFile, "<!ENTITY leak SYSTEM \"file://" + secretFile + "\">");

  const std::vector<std::string> attacks = {
      "<!DOCTYPE r [<!ENTITY s SYSTEM \"file://" + secretFile + "\">]><r>&s;</r>",
      "<!DOCTYPE r [<!ENTITY s SYSTEM \"" + secretFile + "\">]><r a='&s;'>&s;</r>",
      "<!DOCTYPE r SYSTEM \"file://" + dtdFile + "\"><r>&leak;</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + dtdFile + "\"> %p;]><r>&leak;</r>",
      "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
      "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'><!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'>]><r>&d;&d;</r>",
      "<r xmlns:xi='http://www.w3.org/2001/XInclude'><xi:include href='file://" + secretFile +
          "' parse='text'/></r>",
  };
  for (const auto& text : attacks) {
    xml::Document doc;
    const bool loaded = doc.LoadXml(text);
    EXPECT_EQ(doc.Xml().find(secret), std::string::npos) << text;
    EXPECT_EQ(doc.Xml().find("aaaaaaaaaaaaaaaaaaaa"), std::string::npos) << text;
    if (loaded) {
      EXPECT_EQ(doc.DocumentElement().Text().find(secret), std::string::npos) << text;
      EXPECT_EQ(doc.SelectNodes("//*[contains(., '" + secret + "')]").size(), 0u) << text;
    }
    std::string formatted;
    xml::FormatIndented(text, formatted);
    EXPECT_EQ(formatted.find(secret), std::string::npos) << text;
  }
  // A document type declaration is refused as such.
  xml::Document doc;
  EXPECT_FALSE(doc.LoadXml("<!DOCTYPE r><r/>"));
}

}  // namespace
