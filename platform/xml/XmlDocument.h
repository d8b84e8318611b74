// XML documents: an element tree with namespaces, processing instructions and
// attributes, XPath selection with caller-registered prefixes, parsing of a text
// (success or failure), the document's XML text and re-serialisation with
// indentation. All texts are UTF-8.
//
// A Document owns every node ever created in it or loaded into it; a Node is a
// small handle that stays valid for the whole life of its Document, also after
// the node was removed from the tree or the document loaded another text.
//
// Parsing treats its text as untrusted: no network, no file access, no entity
// expansion. A text that carries a document type declaration is refused, so
// neither external nor internal entities (and no external DTD) are ever read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace xml {

class Document;

enum class NodeType {
  Element,
  Attribute,
  Text,
  CData,
  ProcessingInstruction,
  Comment,
  Document,
  Other,
};

// One attribute as a reader of the element sees it. Namespace declarations are
// listed too (name "xmlns:p" or "xmlns", value the namespace URI), before the
// ordinary attributes.
struct AttributeItem {
  std::string name;   // qualified name, e.g. "xml:lang", "xmlns:dc"
  std::string value;
};

class Node {
 public:
  Node() = default;

  bool IsNull() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }
  bool operator==(const Node& other) const { return node_ == other.node_; }
  bool operator!=(const Node& other) const { return node_ != other.node_; }

  NodeType Type() const;
  // Element and attribute: the qualified name ("rdf:li"); processing
  // instruction: its target; text "#text", CDATA "#cdata-section",
  // comment "#comment", document "#document".
  std::string Name() const;
  std::string LocalName() const;
  std::string Prefix() const;
  std::string NamespaceURI() const;

  // The node's own value: the text of a text, CDATA or comment node, the value
  // of an attribute, the data of a processing instruction; empty otherwise.
  std::string Value() const;
  // All text below the node, concatenated (for a text node its text).
  std::string Text() const;
  // Replaces the children of an element (or the value of any other node but the
  // document) by the text. Characters XML cannot carry (C0 controls other than
  // TAB, LF and CR, malformed UTF-8) are dropped. False for a null node.
  bool SetText(const std::string& text);

  Node Parent() const;
  Node FirstChild() const;
  Node LastChild() const;
  Node NextSibling() const;
  Node PreviousSibling() const;
  std::vector<Node> Children() const;

  // Moves child (from anywhere in the same Document, or freshly created) to the
  // end of this node's children and answers it. Namespaces of the moved subtree
  // are declared where they are not yet in scope. Null (nothing changed) when
  // the move is impossible: a node of another Document, an attribute or the
  // document itself as child, the node itself or one of its ancestors, a text
  // at document level, a second element at document level.
  Node AppendChild(const Node& child);
  // Takes child out of this node's children and answers it (the handle stays
  // valid and can be appended again); null when child is not a child of this node.
  Node RemoveChild(const Node& child);

  // Attributes of an element. "xmlns:p" and "xmlns" declare namespaces;
  // "xml:lang" and other prefixes in scope give namespaced attributes.
  bool SetAttribute(const std::string& name, const std::string& value);
  std::string GetAttribute(const std::string& name) const;
  bool HasAttribute(const std::string& name) const;
  bool RemoveAttribute(const std::string& name);
  std::vector<AttributeItem> Attributes() const;

  // XPath 1.0 from this node, with the prefixes registered on the Document.
  // A malformed expression or an unknown prefix selects nothing.
  Node SelectSingleNode(const std::string& xpath) const;
  std::vector<Node> SelectNodes(const std::string& xpath) const;

  // The node as XML text (no indentation added).
  std::string Xml() const;

  Document* OwnerDocument() const { return doc_; }

 private:
  friend class Document;
  Node(Document* doc, void* node) : doc_(doc), node_(node) {}

  Document* doc_ = nullptr;
  void* node_ = nullptr;  // the library's node
};

class Document {
 public:
  Document();
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Parses text as this document's new content. On success the old content is
  // replaced (handles to it stay valid but are no longer part of the document);
  // on failure the document is left as it was and false is answered.
  bool LoadXml(const std::string& text);
  // Describes why the last LoadXml failed (empty after a success).
  const std::string& ParseError() const { return parseError_; }

  // New nodes belong to the document but stand outside the tree until appended.
  // An element with a namespace URI is in that namespace under the prefix of
  // qualifiedName (none: the default namespace).
  Node CreateElement(const std::string& qualifiedName, const std::string& namespaceURI = {});
  Node CreateProcessingInstruction(const std::string& target, const std::string& data);
  Node CreateTextNode(const std::string& text);
  Node CreateComment(const std::string& text);

  Node AsNode();                 // the document node itself
  Node DocumentElement();        // the root element, null when none
  Node AppendChild(const Node& child) { return AsNode().AppendChild(child); }
  Node RemoveChild(const Node& child) { return AsNode().RemoveChild(child); }

  // Prefixes for XPath, in the form  xmlns:a='uri' xmlns:b="uri"  (blank
  // separated). Replaces the registered prefixes; false (nothing changed) when
  // the text is malformed.
  bool SetSelectionNamespaces(const std::string& declarations);
  void RegisterNamespace(const std::string& prefix, const std::string& uri);
  void ClearSelectionNamespaces();

  Node SelectSingleNode(const std::string& xpath) { return AsNode().SelectSingleNode(xpath); }
  std::vector<Node> SelectNodes(const std::string& xpath) { return AsNode().SelectNodes(xpath); }

  // The document's XML text: its top-level nodes in order, each followed by a
  // line feed, without an XML declaration.
  std::string Xml() const;

  struct Impl;

 private:
  friend class Node;
  std::unique_ptr<Impl> impl_;
  std::string parseError_;
};

// Re-serialises an XML text with indentation (two blanks per level, LF line
// ends), preceded by the declaration <?xml version="1.0" encoding="UTF-8"
// standalone="no"?> and a line feed. Whitespace-only text between elements is
// replaced by the indentation; other text is kept. Parsed as untrusted text like
// Document::LoadXml. False (out empty) when the text does not parse.
bool FormatIndented(const std::string& xmlText, std::string& out);

// Idempotent set-up of the XML library (also done on first use).
void InitializeXml();

}  // namespace xml
