// Reading a written PDF through qpdf's JSON output (version 2) and poppler's
// pdfdetach, so that tests compare objects and attachments as readers we did
// not write see them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace klemmo::test {

// A JSON value: just enough to walk qpdf's output.
struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;                                 // strings, UTF-8
  std::vector<Json> items;                          // arrays
  std::vector<std::pair<std::string, Json>> members;  // objects, in the text's order

  bool IsNull() const { return kind == Kind::Null; }
  bool IsString() const { return kind == Kind::String; }
  bool IsArray() const { return kind == Kind::Array; }
  bool IsObject() const { return kind == Kind::Object; }
  // The member (objects) or item (arrays); a null value when there is none.
  const Json& operator[](const std::string& key) const;
  const Json& operator[](size_t index) const;
  bool Has(const std::string& key) const;
  size_t size() const { return kind == Kind::Array ? items.size() : members.size(); }
};

// False (and the reason in Error) when Text is not one JSON value.
bool ParseJson(const std::string& Text, Json& Result, std::string* Error = nullptr);

// The bytes of a qpdf JSON string value: "u:" text as UTF-8, "b:" hex as the
// raw bytes; anything else as it is.
std::string QpdfStringBytes(const Json& Value);
// A PDF text string value as UTF-8: qpdf shows some text strings as bytes
// ("b:"), which are then read as the standard says (UTF-16BE after FE FF,
// UTF-8 after EF BB BF, else PDFDocEncoding).
std::string QpdfText(const Json& Value);

// The objects and pages of a PDF as `qpdf --json=2` reports them.
class QpdfObjects {
 public:
  explicit QpdfObjects(const std::string& Pdf, const std::string& Password = {});
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  // The object named "N G R": a stream's dictionary for a stream; a null
  // value when the object does not exist.
  const Json& Object(const std::string& Ref) const;
  bool IsStream(const std::string& Ref) const;
  // A "N G R" string resolves to its object; any other value to itself.
  const Json& Resolve(const Json& Value) const;
  const Json& Trailer() const;
  int PageCount() const { return static_cast<int>(root_["pages"].size()); }
  // "N G R" of page Number (1-based); empty when out of range.
  std::string PageRef(int Number) const;
  // The dictionaries of the page's /Annots (resolved, in order).
  std::vector<const Json*> PageAnnotations(int Number) const;
  // The /Contents bytes of every signature dictionary (a dictionary with a
  // /ByteRange, direct or indirect), sorted: decrypted where the file
  // encrypts them, as they stand where it does not.
  std::vector<std::string> SignatureContents() const;
  // "N G R" of every object that nothing reaches from the trailer.
  std::vector<std::string> Unreachable() const;
  // The data of stream Ref ("N G R") as qpdf gives them: decoded, or, where
  // a filter is one qpdf does not know, as stored (decrypted; Stored is then
  // set).
  std::string StreamData(const std::string& Ref, bool& Stored) const;

 private:
  std::string pdf_, password_;
  Json root_;
  bool ok_ = false;
  std::string error_;
};

// A value as text with every reference replaced by what it leads to, so that
// a source and its output compare whatever numbers their objects have: a page
// stands as "page N", an object met before as "seen", a missing object as
// null. Stream lengths and filters are left out (the writer may compress).
// WithData: each stream also with its data (QpdfObjects::StreamData), and,
// where those are read as stored, with the /Filter and /DecodeParms the
// stored bytes need.
std::string Canonical(const QpdfObjects& Objects, const Json& Value, bool WithData = false);

// pdfdetach -list (with the user password when given).
RunResult PdfDetachList(const std::string& Pdf, const std::string& Password = {});
// pdfdetach -save Number -o Out.
RunResult PdfDetachSave(const std::string& Pdf, int Number, const std::string& Out,
                        const std::string& Password = {});

}  // namespace klemmo::test
