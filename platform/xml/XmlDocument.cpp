/*
 * Wraps libxml2 in a small DOM. Document owns a libxml document together with every node that has
 * been created or detached but is not in the tree, and Node is a handle made of a Document pointer
 * and a raw libxml node. Text enters only through ParseUntrusted, which refuses DTDs and external
 * loading and strips layout whitespace, and stored values first pass through CleanXmlText.
 * Detached nodes, removed attributes and earlier loaded documents are parked in Impl and freed
 * only in its destructor, so handles to them stay valid. Namespaces of created elements stay loose
 * until DeclareNamespaces writes declarations for them, which happens on attaching to the document
 * tree or on serialising.
 */
#include "platform/xml/XmlDocument.h"

#include <cstring>
#include <mutex>
#include <unordered_set>
#include <utility>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlstring.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

namespace xml {

// ---------------------------------------------------------------------------
// Library set-up and error silence

namespace {

// No-op handlers keep libxml from printing; callers learn of errors through return values and the
// message ParseUntrusted sets.
void SilentGenericError(void*, const char*, ...) {}
void SilentStructuredError(void*, xmlErrorPtr) {}

// Nothing outside the text itself is ever read: no DTD, no entity, no schema.
xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

}  // namespace

// The process-wide set-up runs once. The per-thread handlers are set on every call because libxml
// keeps them per thread, so every thread that parses or evaluates XPath must pass through here, as
// ParseUntrusted, Impl and SelectNodes do.
void InitializeXml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    // Every external entity or DTD load request gets null, which the parser treats as a failed
    // load.
    xmlSetExternalEntityLoader(RefuseExternalEntity);
    xmlThrDefSetGenericErrorFunc(nullptr, SilentGenericError);
    xmlThrDefSetStructuredErrorFunc(nullptr, SilentStructuredError);
  });
  // Per-thread error handlers of the library: keep its diagnostics off stderr.
  xmlSetGenericErrorFunc(nullptr, SilentGenericError);
  xmlSetStructuredErrorFunc(nullptr, SilentStructuredError);
}

// ---------------------------------------------------------------------------
// Small helpers

namespace {

// X views a std::string as xmlChar without copying, so the pointer lives only as long as s. S
// copies and turns null into an empty string.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
std::string S(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

// Takes a string allocated by libxml, such as xmlNodeGetContent returns, copies it and frees it.
std::string TakeString(xmlChar* s) {
  std::string r = S(s);
  if (s) xmlFree(s);
  return r;
}

bool IsElement(xmlNodePtr n) { return n && n->type == XML_ELEMENT_NODE; }
bool IsDocumentNode(xmlNodePtr n) {
  return n && (n->type == XML_DOCUMENT_NODE || n->type == XML_HTML_DOCUMENT_NODE);
}

// Keeps only what an XML 1.0 text can carry: well-formed UTF-8 of the characters
// TAB, LF, CR, U+0020..U+D7FF, U+E000..U+FFFD and U+10000..U+10FFFF. A value that
// held anything else would be written out as text no parser reads back.
std::string CleanXmlText(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    uint32_t cp = 0;
    size_t len = 0;
    // The lead byte gives the sequence length and its payload bits: 0xC3 starts a two-byte form
    // with cp = 0x03, and 0xE2 starts a three-byte form with cp = 0x02.
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      ++i;  // stray continuation or invalid lead byte
      continue;
    }
    // When the rest of the input is shorter than the sequence, the scan stops and those remaining
    // bytes are dropped, including any ASCII after the cut lead byte: "\xE2A" at the end loses
    // both bytes.
    if (i + len > n) break;
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // A bad continuation byte skips only the lead byte, so the following bytes are decoded afresh:
    // "\xC3A" keeps the 'A'.
    if (!ok) {
      ++i;
      continue;
    }
    // Overlong forms are malformed.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) ok = false;
    // Surrogates, U+FFFE, U+FFFF and control characters other than TAB, LF and CR fall outside
    // these ranges, so "a\x01b" becomes "ab". A malformed or refused sequence skips all len bytes.
    const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    if (ok && allowed) out.append(in, i, len);
    i += len;
  }
  return out;
}

// The empty string is refused before libxml is asked; xmlValidateNCName returns 0 for a valid
// name.
bool IsNCName(const std::string& s) { return !s.empty() && xmlValidateNCName(X(s), 0) == 0; }

void SplitQName(const std::string& qname, std::string& prefix, std::string& local) {
  // Only the first colon splits: "a:b:c" gives prefix "a" and local "b:c".
  const auto colon = qname.find(':');
  if (colon == std::string::npos) {
    prefix.clear();
    local = qname;
  } else {
    prefix = qname.substr(0, colon);
    local = qname.substr(colon + 1);
  }
}

// The prefix comes from the bound namespace, so an element in a default namespace yields only its
// local name.
std::string QualifiedName(const xmlChar* name, xmlNsPtr ns) {
  std::string r;
  if (ns && ns->prefix) {
    r = S(ns->prefix);
    r += ':';
  }
  r += S(name);
  return r;
}

// The topmost node of the tree a node hangs in (a document node when it is in one).
xmlNodePtr TreeTop(xmlNodePtr n) {
  while (n && n->parent) n = n->parent;
  return n;
}

// Walks up from n; true when candidate is n or one of its ancestors, which is how AppendChild
// refuses cycles.
bool IsAncestorOrSelf(xmlNodePtr candidate, xmlNodePtr n) {
  for (xmlNodePtr p = n; p; p = p->parent)
    if (p == candidate) return true;
  return false;
}

// Appends without the library's merging of adjacent text nodes: a merged node
// would be freed while callers still hold it.
void LinkLastChild(xmlNodePtr parent, xmlNodePtr child) {
  // child must already be unlinked. Its doc pointer is not touched, so AppendChild moves the
  // subtree to the right document first.
  child->parent = parent;
  child->next = nullptr;
  child->prev = parent->last;
  if (parent->last)
    parent->last->next = child;
  else
    parent->children = child;
  parent->last = child;
}

// Whitespace that only lays out elements (between element, comment or
// instruction siblings) is not content; text elsewhere is kept whole.
bool IsBlank(const xmlChar* s) {
  if (!s) return true;
  for (; *s; ++s)
    if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r') return false;
  return true;
}

// Recurses into elements. hasStructure is decided for the whole child list first, so an element
// holding only text keeps even blank text: <a>  </a> keeps its spaces, while blank text between
// <b/> and <c/> goes. xmlNodeGetSpacePreserve returns 1 when xml:space="preserve" is in scope, and
// the document node never counts as preserving.
void StripLayoutWhitespace(xmlNodePtr parent) {
  bool hasStructure = false;
  for (xmlNodePtr c = parent->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE || c->type == XML_PI_NODE || c->type == XML_COMMENT_NODE) hasStructure = true;
  const bool preserve = parent->type == XML_ELEMENT_NODE && xmlNodeGetSpacePreserve(parent) == 1;
  xmlNodePtr c = parent->children;
  while (c) {
    xmlNodePtr next = c->next;
    if (hasStructure && !preserve && c->type == XML_TEXT_NODE && IsBlank(c->content)) {
      // This runs at parse time, before any Node refers to these children; next was read before
      // the unlink.
      xmlUnlinkNode(c);
      xmlFreeNode(c);
    } else if (c->type == XML_ELEMENT_NODE) {
      StripLayoutWhitespace(c);
    }
    c = next;
  }
}

// ---------------------------------------------------------------------------
// Safe parsing

thread_local bool tDoctypeSeen = false;

// Runs for any <!DOCTYPE>. The flag is checked after the parse, since a document may still come
// back once the parser has been stopped.
void RefuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  tDoctypeSeen = true;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

void IgnoreExternalSubset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}

// With no subset processing and entity resolution answering null, no DTD or external entity
// content is ever read.
xmlParserInputPtr RefuseResolveEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }

// Parses untrusted text: no network, no DTD (a document type declaration ends
// the parse with failure, before any entity could be declared), no entity
// substitution, no XInclude.
xmlDocPtr ParseUntrusted(const std::string& text, std::string& error) {
  InitializeXml();
  error.clear();
  // xmlCtxtReadMemory takes an int length, so a larger text would not survive the cast below.
  if (text.size() > static_cast<size_t>(INT32_MAX)) {
    error = "text too large";
    return nullptr;
  }
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) {
    error = "out of memory";
    return nullptr;
  }
  ctxt->sax->internalSubset = RefuseDoctype;
  ctxt->sax->externalSubset = IgnoreExternalSubset;
  ctxt->sax->resolveEntity = RefuseResolveEntity;
  // tDoctypeSeen is thread_local and reset before and after, so a refusal never carries over into
  // a later parse on the same thread.
  tDoctypeSeen = false;
  // NOENT and XINCLUDE are not set, so entities stay unsubstituted and XInclude is not processed.
  // NODICT keeps names in each node's own memory instead of a string dictionary.
  const int options = XML_PARSE_NONET | XML_PARSE_NODICT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", options);
  if (tDoctypeSeen) {
    if (doc) xmlFreeDoc(doc);
    doc = nullptr;
    error = "document type declarations are not accepted";
  } else if (!doc) {
    xmlErrorPtr e = xmlCtxtGetLastError(ctxt);
    // The library's message may end in a line break, which is trimmed; without a message a generic
    // one is used.
    error = (e && e->message) ? e->message : "the text is not well-formed XML";
    while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
  }
  xmlFreeParserCtxt(ctxt);
  tDoctypeSeen = false;
  if (doc) {
    StripLayoutWhitespace(reinterpret_cast<xmlNodePtr>(doc));
    // A parsed document may come without any element; that is not a document.
    if (!xmlDocGetRootElement(doc)) {
      xmlFreeDoc(doc);
      doc = nullptr;
      error = "the text holds no element";
    }
  }
  return doc;
}

// Writes node through an xmlSave context into a memory buffer. A document node goes through
// xmlSaveDoc, which adds the XML declaration unless the options suppress it; any other node goes
// through xmlSaveTree. An allocation failure gives an empty string.
std::string SaveNode(xmlDocPtr doc, xmlNodePtr node, int options) {
  xmlBufferPtr buf = xmlBufferCreate();
  if (!buf) return {};
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buf, "UTF-8", options);
  if (!save) {
    xmlBufferFree(buf);
    return {};
  }
  if (IsDocumentNode(node))
    xmlSaveDoc(save, doc);
  else
    xmlSaveTree(save, node);
  xmlSaveClose(save);
  std::string r(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<size_t>(xmlBufferLength(buf)));
  xmlBufferFree(buf);
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Document state

struct Document::Impl {
  xmlDocPtr doc = nullptr;                  // the current content
  // LoadXml moves the replaced document here rather than freeing it, so Nodes pointing into it
  // stay valid.
  std::vector<xmlDocPtr> retired;           // earlier contents, kept for the handles into them
  // Created or unlinked subtrees. AppendChild takes a node out of this set when it attaches it;
  // RemoveChild and SetText put nodes in.
  std::unordered_set<xmlNodePtr> orphans;   // tops of subtrees that hang in no document tree
  // Attributes unlinked by RemoveAttribute, freed only with the Document.
  std::vector<xmlAttrPtr> removedAttributes;
  std::vector<xmlNsPtr> looseNamespaces;    // namespaces of created nodes not yet declared anywhere
  // Prefix and URI pairs registered on every XPath context that SelectNodes creates.
  std::vector<std::pair<std::string, std::string>> selection;  // XPath prefix -> URI

  Impl() {
    InitializeXml();
    // Starts with an empty version 1.0 document, so a Document can be used before LoadXml.
    doc = xmlNewDoc(BAD_CAST "1.0");
  }
  ~Impl() {
    // Orphans first: freeing them may still look at the document they came from.
    for (xmlNodePtr n : orphans) xmlFreeNode(n);
    for (xmlAttrPtr a : removedAttributes) xmlFreeProp(a);
    if (doc) xmlFreeDoc(doc);
    for (xmlDocPtr d : retired) xmlFreeDoc(d);
    // Loose namespaces go last because nodes freed above may still point at them.
    for (xmlNsPtr ns : looseNamespaces) xmlFreeNs(ns);
  }

  xmlNsPtr LooseNamespace(const std::string& prefix, const std::string& uri) {
    // No element is passed, so nothing declares this namespace until DeclareNamespaces declares it
    // on an element.
    xmlNsPtr ns = xmlNewNs(nullptr, X(uri), prefix.empty() ? nullptr : X(prefix));
    if (ns) looseNamespaces.push_back(ns);
    return ns;
  }

  // The namespace bound to prefix at n: a declaration in scope, or else the
  // namespace an element on the way up was created with.
  xmlNsPtr NamespaceForPrefix(xmlNodePtr n, const std::string& prefix) {
    const xmlChar* p = prefix.empty() ? nullptr : X(prefix);
    // xmlSearchNs finds declarations in scope. The loop falls back to loose namespaces of created
    // elements: a created "p:item" lets SetAttribute("p:id", ...) bind the same namespace before
    // anything is declared.
    if (xmlNsPtr ns = xmlSearchNs(n->doc, n, p)) return ns;
    for (xmlNodePtr e = n; e; e = e->parent)
      if (IsElement(e) && e->ns && xmlStrEqual(e->ns->prefix, p)) return e->ns;
    return nullptr;
  }

  // Makes every namespace used in the subtree of n declared in scope: a use
  // whose prefix is in scope with the same URI points at that declaration,
  // any other gets a declaration on its own element (the way the tree will be
  // written out then reads back with the same namespaces).
  void DeclareNamespaces(xmlNodePtr n) {
    if (!IsElement(n)) return;
    // The callback rebinds the element's or attribute's ns pointer. A loose namespace replaced
    // this way stays in looseNamespaces until the Document is destroyed.
    FixUse(n, n->ns, [&](xmlNsPtr ns) { n->ns = ns; });
    for (xmlAttrPtr a = n->properties; a; a = a->next) FixUse(n, a->ns, [&](xmlNsPtr ns) { a->ns = ns; });
    for (xmlNodePtr c = n->children; c; c = c->next) DeclareNamespaces(c);
  }

  template <class Set>
  void FixUse(xmlNodePtr element, xmlNsPtr used, Set set) {
    if (!used || !used->href) return;
    if (used->prefix && xmlStrEqual(used->prefix, BAD_CAST "xml")) return;  // always in scope
    xmlNsPtr inScope = xmlSearchNs(element->doc, element, used->prefix);
    // Example: a loose p=urn:a under an element that has p=urn:a in scope is pointed at that
    // declaration. If the p in scope means urn:b, a new p=urn:a is declared on this element,
    // shadowing the other for its subtree.
    if (inScope == used) return;
    if (inScope && xmlStrEqual(inScope->href, used->href)) {
      set(inScope);
      return;
    }
    // Declared on the element itself already (with another URI) cannot be
    // redeclared; choose a fresh prefix then.
    xmlNsPtr decl = xmlNewNs(element, used->href, used->prefix);
    for (int k = 1; !decl && k < 1000; ++k) {
      const std::string alt = "ns" + std::to_string(k);
      if (!xmlSearchNs(element->doc, element, X(alt))) decl = xmlNewNs(element, used->href, X(alt));
    }
    if (decl) set(decl);
  }

  // True when climbing parents ends at a document node; a subtree in orphans ends at some other
  // node.
  bool InDocumentTree(xmlNodePtr n) { return IsDocumentNode(TreeTop(n)); }
};

Document::Document() : impl_(std::make_unique<Impl>()) {}
Document::~Document() = default;

// On failure the current content stays and parseError_ holds the reason. On success the old
// document is retired, not freed.
bool Document::LoadXml(const std::string& text) {
  xmlDocPtr parsed = ParseUntrusted(text, parseError_);
  if (!parsed) return false;
  if (impl_->doc) impl_->retired.push_back(impl_->doc);
  impl_->doc = parsed;
  return true;
}

Node Document::CreateElement(const std::string& qualifiedName, const std::string& namespaceURI) {
  // An invalid QName, or a prefix without a URI, gives an empty Node. A default namespace is
  // declared on the element itself; a prefixed one stays loose until the element reaches the
  // document tree or is serialised.
  if (xmlValidateQName(X(qualifiedName), 0) != 0) return {};
  std::string prefix, local;
  SplitQName(qualifiedName, prefix, local);
  if (!prefix.empty() && namespaceURI.empty()) return {};  // a prefix needs a namespace
  xmlNodePtr n = xmlNewDocNode(impl_->doc, nullptr, X(local), nullptr);
  if (!n) return {};
  if (!namespaceURI.empty()) {
    if (prefix.empty()) {
      // A default namespace is declared where the element is.
      n->ns = xmlNewNs(n, X(namespaceURI), nullptr);
    } else {
      n->ns = impl_->LooseNamespace(prefix, namespaceURI);
    }
  }
  impl_->orphans.insert(n);
  return Node(this, n);
}

Node Document::CreateProcessingInstruction(const std::string& target, const std::string& data) {
  // Any case of "xml" as target is refused. "?>" in the data would end the instruction early, and
  // data that is empty after cleaning gives an instruction without content.
  if (!IsNCName(target) || xmlStrcasecmp(X(target), BAD_CAST "xml") == 0) return {};
  const std::string clean = CleanXmlText(data);
  if (clean.find("?>") != std::string::npos) return {};
  xmlNodePtr n = xmlNewDocPI(impl_->doc, X(target), clean.empty() ? nullptr : X(clean));
  if (!n) return {};
  impl_->orphans.insert(n);
  return Node(this, n);
}

Node Document::CreateTextNode(const std::string& text) {
  const std::string clean = CleanXmlText(text);
  xmlNodePtr n = xmlNewDocText(impl_->doc, X(clean));
  if (!n) return {};
  impl_->orphans.insert(n);
  return Node(this, n);
}

Node Document::CreateComment(const std::string& text) {
  const std::string clean = CleanXmlText(text);
  // A comment may not contain "--" or end in '-', because the closing "-->" would then follow a
  // dash: "a-" is refused.
  if (clean.find("--") != std::string::npos || (!clean.empty() && clean.back() == '-')) return {};
  xmlNodePtr n = xmlNewDocComment(impl_->doc, X(clean));
  if (!n) return {};
  impl_->orphans.insert(n);
  return Node(this, n);
}

// The document node's children include the root element and any top-level comments and
// instructions.
Node Document::AsNode() { return Node(this, reinterpret_cast<xmlNodePtr>(impl_->doc)); }

Node Document::DocumentElement() {
  xmlNodePtr root = xmlDocGetRootElement(impl_->doc);
  return root ? Node(this, root) : Node();
}

// Parses a list such as "xmlns:a='urn:a' xmlns:b='urn:b'" into prefix pairs. Any syntax error
// rejects the whole list and keeps the previous selection; success replaces it entirely.
bool Document::SetSelectionNamespaces(const std::string& declarations) {
  std::vector<std::pair<std::string, std::string>> parsed;
  size_t i = 0;
  const size_t n = declarations.size();
  auto skipBlanks = [&] {
    while (i < n && (declarations[i] == ' ' || declarations[i] == '\t' || declarations[i] == '\r' ||
                     declarations[i] == '\n'))
      ++i;
  };
  skipBlanks();
  while (i < n) {
    if (declarations.compare(i, 5, "xmlns") != 0) return false;
    i += 5;
    std::string prefix;
    if (i < n && declarations[i] == ':') {
      ++i;
      const size_t start = i;
      while (i < n && declarations[i] != '=' && declarations[i] != ' ' && declarations[i] != '\t') ++i;
      prefix = declarations.substr(start, i - start);
      if (!IsNCName(prefix)) return false;
    }
    skipBlanks();
    if (i >= n || declarations[i] != '=') return false;
    ++i;
    skipBlanks();
    if (i >= n || (declarations[i] != '\'' && declarations[i] != '"')) return false;
    const char quote = declarations[i++];
    // The value runs to the next matching quote. There are no escapes, and the URI is neither
    // checked nor cleaned.
    const size_t end = declarations.find(quote, i);
    if (end == std::string::npos) return false;
    // XPath 1.0 has no default namespace for names; such a declaration is accepted and unused.
    if (!prefix.empty()) parsed.emplace_back(prefix, declarations.substr(i, end - i));
    i = end + 1;
    skipBlanks();
  }
  impl_->selection = std::move(parsed);
  return true;
}

// An existing prefix gets the new URI, and a new one is appended; an invalid prefix is ignored
// without a report.
void Document::RegisterNamespace(const std::string& prefix, const std::string& uri) {
  if (!IsNCName(prefix)) return;
  for (auto& entry : impl_->selection)
    if (entry.first == prefix) {
      entry.second = uri;
      return;
    }
  impl_->selection.emplace_back(prefix, uri);
}

void Document::ClearSelectionNamespaces() { impl_->selection.clear(); }

// Each top-level child is written on its own line. Since only children are saved, no XML
// declaration is written; DTD nodes are skipped.
std::string Document::Xml() const {
  std::string out;
  for (xmlNodePtr c = impl_->doc->children; c; c = c->next) {
    if (c->type == XML_DTD_NODE) continue;
    out += SaveNode(impl_->doc, c, 0);
    out += '\n';
  }
  return out;
}

// ---------------------------------------------------------------------------
// Nodes

namespace {
// Node keeps its libxml node as void*, and N turns it back.
xmlNodePtr N(void* p) { return static_cast<xmlNodePtr>(p); }
}  // namespace

NodeType Node::Type() const {
  xmlNodePtr n = N(node_);
  if (!n) return NodeType::Other;
  switch (n->type) {
    case XML_ELEMENT_NODE: return NodeType::Element;
    case XML_ATTRIBUTE_NODE: return NodeType::Attribute;
    case XML_TEXT_NODE: return NodeType::Text;
    case XML_CDATA_SECTION_NODE: return NodeType::CData;
    case XML_PI_NODE: return NodeType::ProcessingInstruction;
    case XML_COMMENT_NODE: return NodeType::Comment;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return NodeType::Document;
    default: return NodeType::Other;
  }
}

std::string Node::Name() const {
  xmlNodePtr n = N(node_);
  if (!n) return {};
  switch (n->type) {
    case XML_ELEMENT_NODE: return QualifiedName(n->name, n->ns);
    case XML_ATTRIBUTE_NODE: {
      // xmlAttr shares xmlNode's leading fields but keeps ns elsewhere, so an attribute is read
      // through its own type.
      auto* a = reinterpret_cast<xmlAttrPtr>(n);
      return QualifiedName(a->name, a->ns);
    }
    case XML_PI_NODE: return S(n->name);
    case XML_TEXT_NODE: return "#text";
    case XML_CDATA_SECTION_NODE: return "#cdata-section";
    case XML_COMMENT_NODE: return "#comment";
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return "#document";
    default: return S(n->name);
  }
}

std::string Node::LocalName() const {
  xmlNodePtr n = N(node_);
  if (!n) return {};
  // Elements and attributes give the name without prefix, and an instruction gives its target;
  // other kinds fall back to Name, e.g. "#text".
  if (n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE || n->type == XML_PI_NODE) return S(n->name);
  return Name();
}

std::string Node::Prefix() const {
  xmlNodePtr n = N(node_);
  if (!n) return {};
  if (n->type == XML_ELEMENT_NODE && n->ns) return S(n->ns->prefix);
  if (n->type == XML_ATTRIBUTE_NODE) {
    auto* a = reinterpret_cast<xmlAttrPtr>(n);
    if (a->ns) return S(a->ns->prefix);
  }
  return {};
}

std::string Node::NamespaceURI() const {
  xmlNodePtr n = N(node_);
  if (!n) return {};
  if (n->type == XML_ELEMENT_NODE && n->ns) return S(n->ns->href);
  if (n->type == XML_ATTRIBUTE_NODE) {
    auto* a = reinterpret_cast<xmlAttrPtr>(n);
    if (a->ns) return S(a->ns->href);
  }
  return {};
}

std::string Node::Value() const {
  xmlNodePtr n = N(node_);
  if (!n) return {};
  switch (n->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: return S(n->content);
    // An attribute's value lives in text children, so it is gathered with xmlNodeGetContent rather
    // than read from content.
    case XML_ATTRIBUTE_NODE: return TakeString(xmlNodeGetContent(n));
    default: return {};
  }
}

std::string Node::Text() const {
  xmlNodePtr n = N(node_);
  if (!n) return {};
  // For an element this is the joined text of all descendants.
  return TakeString(xmlNodeGetContent(n));
}

bool Node::SetText(const std::string& text) {
  xmlNodePtr n = N(node_);
  if (!n) return false;
  const std::string clean = CleanXmlText(text);
  auto& impl = *doc_->impl_;
  switch (n->type) {
    case XML_ELEMENT_NODE: {
      // The old children leave the tree but stay valid for handles still held.
      while (xmlNodePtr c = n->children) {
        xmlUnlinkNode(c);
        impl.orphans.insert(c);
      }
      // Empty text leaves the element with no children instead of an empty text node.
      if (!clean.empty()) {
        xmlNodePtr t = xmlNewDocText(n->doc, X(clean));
        if (!t) return false;
        // LinkLastChild keeps the new node from being merged, so a handle to it stays valid.
        LinkLastChild(n, t);
      }
      return true;
    }
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      // The content is replaced in place, so handles to this node stay valid.
      xmlNodeSetContent(n, X(clean));
      return true;
    case XML_COMMENT_NODE:
      if (clean.find("--") != std::string::npos || (!clean.empty() && clean.back() == '-')) return false;
      xmlNodeSetContent(n, X(clean));
      return true;
    case XML_PI_NODE:
      if (clean.find("?>") != std::string::npos) return false;
      xmlNodeSetContent(n, X(clean));
      return true;
    case XML_ATTRIBUTE_NODE:
      // Attributes hand out no child handles, so their text may be replaced.
      xmlNodeSetContent(n, X(clean));
      return true;
    default: return false;
  }
}

Node Node::Parent() const {
  xmlNodePtr n = N(node_);
  if (!n || !n->parent) return {};
  return Node(doc_, n->parent);
}

Node Node::FirstChild() const {
  xmlNodePtr n = N(node_);
  if (!n || n->type == XML_ATTRIBUTE_NODE) return {};
  // DTD nodes are hidden from navigation; LastChild and PreviousSibling refuse to return them as
  // well.
  xmlNodePtr c = n->children;
  while (c && c->type == XML_DTD_NODE) c = c->next;
  return c ? Node(doc_, c) : Node();
}

Node Node::LastChild() const {
  xmlNodePtr n = N(node_);
  if (!n || n->type == XML_ATTRIBUTE_NODE || !n->last || n->last->type == XML_DTD_NODE) return {};
  return Node(doc_, n->last);
}

Node Node::NextSibling() const {
  xmlNodePtr n = N(node_);
  if (!n || n->type == XML_ATTRIBUTE_NODE || !n->next) return {};
  return Node(doc_, n->next);
}

Node Node::PreviousSibling() const {
  xmlNodePtr n = N(node_);
  if (!n || n->type == XML_ATTRIBUTE_NODE || !n->prev || n->prev->type == XML_DTD_NODE) return {};
  return Node(doc_, n->prev);
}

std::vector<Node> Node::Children() const {
  std::vector<Node> r;
  for (Node c = FirstChild(); c; c = c.NextSibling()) r.push_back(c);
  return r;
}

Node Node::AppendChild(const Node& child) {
  xmlNodePtr parent = N(node_);
  xmlNodePtr c = N(child.node_);
  // Nodes of another Document are refused. Elements, instructions and comments may go under an
  // element or the document node; text and CDATA may go only under an element.
  if (!parent || !c || child.doc_ != doc_) return {};
  const bool parentIsDoc = IsDocumentNode(parent);
  if (parent->type != XML_ELEMENT_NODE && !parentIsDoc) return {};
  switch (c->type) {
    case XML_ELEMENT_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE: break;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      if (parentIsDoc) return {};
      break;
    default: return {};
  }
  // Appending an ancestor of parent, or parent itself, would make a cycle.
  if (IsAncestorOrSelf(c, parent)) return {};
  // The document node takes only one root element; appending the current root again moves it to
  // the end.
  if (parentIsDoc && c->type == XML_ELEMENT_NODE) {
    xmlNodePtr root = xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(parent));
    if (root && root != c) return {};
  }
  auto& impl = *doc_->impl_;
  // An attached child is unlinked from its old place. A parentless one leaves orphans because it
  // will now be held by the tree.
  if (c->parent)
    xmlUnlinkNode(c);
  else
    impl.orphans.erase(c);
  // A node made under a different libxml document, such as a retired one, is moved with its
  // subtree onto parent's document.
  if (c->doc != parent->doc) xmlSetTreeDoc(c, parent->doc);
  LinkLastChild(parent, c);
  // Namespaces are settled once the subtree is part of a document; a subtree
  // still being built outside gets them when it is attached.
  if (impl.InDocumentTree(c)) impl.DeclareNamespaces(c);
  return child;
}

Node Node::RemoveChild(const Node& child) {
  xmlNodePtr parent = N(node_);
  xmlNodePtr c = N(child.node_);
  // Only a direct child can be removed. It is parked in orphans and may be appended again.
  if (!parent || !c || child.doc_ != doc_ || c->parent != parent || c->type == XML_ATTRIBUTE_NODE) return {};
  xmlUnlinkNode(c);
  doc_->impl_->orphans.insert(c);
  return child;
}

bool Node::SetAttribute(const std::string& name, const std::string& value) {
  xmlNodePtr n = N(node_);
  if (!IsElement(n)) return false;
  auto& impl = *doc_->impl_;
  const std::string clean = CleanXmlText(value);
  std::string prefix, local;
  SplitQName(name, prefix, local);
  // Namespace declarations.
  if (name == "xmlns" || prefix == "xmlns") {
    const std::string declared = name == "xmlns" ? std::string() : local;
    if (!declared.empty() && !IsNCName(declared)) return false;
    if (declared == "xml" || declared == "xmlns") return false;
    const xmlChar* p = declared.empty() ? nullptr : X(declared);
    for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next)
      if (xmlStrEqual(ns->prefix, p)) {
        // Elements and attributes bound to this declaration see the new URI.
        if (ns->href) xmlFree(const_cast<xmlChar*>(ns->href));
        ns->href = xmlStrdup(X(clean));
        return true;
      }
    return xmlNewNs(n, X(clean), p) != nullptr;
  }
  if (xmlValidateQName(X(name), 0) != 0) return false;
  xmlNsPtr ns = nullptr;
  if (!prefix.empty()) {
    ns = impl.NamespaceForPrefix(n, prefix);
    if (!ns) local = name;  // an undeclared prefix stays part of the plain name
  }
  // xmlSetNsProp replaces the value of an existing attribute with this name and namespace, or adds
  // a new one.
  xmlAttrPtr a = xmlSetNsProp(n, ns, X(local), X(clean));
  if (!a) return false;
  // A namespace found loose is declared now if the element is in the document; otherwise this
  // happens on attaching or on serialising.
  if (ns && impl.InDocumentTree(n)) impl.DeclareNamespaces(n);
  return true;
}

namespace {

// The attribute of element n whose qualified name is name.
xmlAttrPtr FindAttribute(xmlNodePtr n, const std::string& name) {
  // Compares the qualified name as written: "p:id" matches only an attribute bound to prefix p.
  for (xmlAttrPtr a = n->properties; a; a = a->next)
    if (QualifiedName(a->name, a->ns) == name) return a;
  return nullptr;
}

xmlNsPtr FindDeclaration(xmlNodePtr n, const std::string& name) {
  // Looks only at the element's own declarations, not inherited ones: "xmlns" finds the default
  // one, and "xmlns:p" finds p.
  const bool isDefault = name == "xmlns";
  if (!isDefault && name.compare(0, 6, "xmlns:") != 0) return nullptr;
  const std::string prefix = isDefault ? std::string() : name.substr(6);
  for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) {
    const std::string p = S(ns->prefix);
    if (p == prefix) return ns;
  }
  return nullptr;
}

}  // namespace

std::string Node::GetAttribute(const std::string& name) const {
  xmlNodePtr n = N(node_);
  if (!IsElement(n)) return {};
  // Declarations are looked up first, so "xmlns:p" reads the declared URI.
  if (xmlNsPtr ns = FindDeclaration(n, name)) return S(ns->href);
  if (xmlAttrPtr a = FindAttribute(n, name)) return TakeString(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a)));
  return {};
}

bool Node::HasAttribute(const std::string& name) const {
  xmlNodePtr n = N(node_);
  if (!IsElement(n)) return false;
  return FindDeclaration(n, name) != nullptr || FindAttribute(n, name) != nullptr;
}

bool Node::RemoveAttribute(const std::string& name) {
  xmlNodePtr n = N(node_);
  if (!IsElement(n)) return false;
  xmlAttrPtr a = FindAttribute(n, name);
  if (!a) return false;  // namespace declarations stay: elements may depend on them
  xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(a));
  // Unlinked, not freed: the attribute is kept until the Document is destroyed.
  doc_->impl_->removedAttributes.push_back(a);
  return true;
}

std::vector<AttributeItem> Node::Attributes() const {
  std::vector<AttributeItem> r;
  xmlNodePtr n = N(node_);
  if (!IsElement(n)) return r;
  // Declarations come first, as xmlns or xmlns:p pairs, then the attributes in their stored order.
  for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next)
    r.push_back({ns->prefix ? "xmlns:" + S(ns->prefix) : std::string("xmlns"), S(ns->href)});
  for (xmlAttrPtr a = n->properties; a; a = a->next)
    r.push_back({QualifiedName(a->name, a->ns), TakeString(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a)))});
  return r;
}

std::vector<Node> Node::SelectNodes(const std::string& xpath) const {
  std::vector<Node> r;
  xmlNodePtr n = N(node_);
  if (!n || n->type == XML_ATTRIBUTE_NODE) return r;
  InitializeXml();
  // Each call builds a new context and registers the namespace list again, so changes to the
  // selection apply to the next query.
  xmlXPathContextPtr ctx = xmlXPathNewContext(n->doc);
  if (!ctx) return r;
  // An invalid expression reports to the silent handler and gives null, so the list comes back
  // empty.
  ctx->error = SilentStructuredError;
  ctx->node = n;
  bool ok = true;
  for (const auto& [prefix, uri] : doc_->impl_->selection)
    if (xmlXPathRegisterNs(ctx, X(prefix), X(uri)) != 0) ok = false;
  if (ok) {
    xmlXPathObjectPtr result = xmlXPathEvalExpression(X(xpath), ctx);
    if (result) {
      // Only node-set results produce nodes; an expression giving a number, string or boolean
      // returns an empty list.
      if (result->type == XPATH_NODESET && result->nodesetval) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
          xmlNodePtr hit = result->nodesetval->nodeTab[i];
          // Namespace nodes are copies owned by the result; they are not handed out.
          if (!hit || hit->type == XML_NAMESPACE_DECL || hit->type == XML_DTD_NODE) continue;
          r.push_back(Node(doc_, hit));
        }
      }
      xmlXPathFreeObject(result);
    }
  }
  xmlXPathFreeContext(ctx);
  return r;
}

Node Node::SelectSingleNode(const std::string& xpath) const {
  auto nodes = SelectNodes(xpath);
  return nodes.empty() ? Node() : nodes.front();
}

std::string Node::Xml() const {
  xmlNodePtr n = N(node_);
  if (!n) return {};
  // The document node is written as Document::Xml writes it, without a declaration.
  if (IsDocumentNode(n)) return doc_->Xml();
  auto& impl = *doc_->impl_;
  // A subtree outside the document is written with the declarations it needs.
  if (!impl.InDocumentTree(n)) impl.DeclareNamespaces(TreeTop(n));
  return SaveNode(n->doc, n, 0);
}

// ---------------------------------------------------------------------------
// Re-serialisation

bool FormatIndented(const std::string& xmlText, std::string& out) {
  out.clear();
  std::string error;
  xmlDocPtr doc = ParseUntrusted(xmlText, error);
  if (!doc) return false;
  std::string body = SaveNode(doc, reinterpret_cast<xmlNodePtr>(doc), XML_SAVE_FORMAT | XML_SAVE_NO_DECL);
  xmlFreeDoc(doc);
  // An empty result counts as failure and leaves out empty.
  if (body.empty()) return false;
  out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n";
  out += body;
  return true;
}

}  // namespace xml
