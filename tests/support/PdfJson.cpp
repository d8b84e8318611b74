/*
 * Turns qpdf's JSON report on a PDF into a Json tree and answers test questions from it.
 * QpdfObjects runs qpdf once in its constructor, parses the output with the local
 * recursive-descent Parser, and then serves every lookup from that tree. Anything missing comes
 * back as one shared null value, so chained lookups such as root_["qpdf"][1]["obj:…"] never fail.
 * The string helpers turn qpdf's "u:" and "b:" spellings back into bytes or UTF-8 text. Canonical
 * prints a value with its references followed, and only StreamData and the pdfdetach wrappers
 * start further programs.
 */
#include "support/PdfJson.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace klemmo::test {

namespace {

// A function-local static, so every failed lookup can return a reference that stays valid for the
// rest of the program.
const Json& NullJson() {
  static const Json null;
  return null;
}

// Reads one JSON value from a string by recursive descent, keeping its place in pos_. The text is
// held by reference, so it must outlive the parser.
class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  // Succeeds only when a value is read and nothing but blanks follows it. On failure it hands out
  // the first recorded reason, or "bad JSON" when none was recorded.
  bool Parse(Json& out, std::string& error) {
    if (!Value(out, 0)) {
      error = error_.empty() ? "bad JSON" : error_;
      return false;
    }
    Blanks();
    if (pos_ != text_.size()) {
      error = "text after the value at " + std::to_string(pos_);
      return false;
    }
    return true;
  }

 private:
  // The check against 0 is needed because strchr also finds the terminating nul of its set, so a
  // nul byte in the text would otherwise be skipped as a blank.
  void Blanks() {
    while (pos_ < text_.size() && std::strchr(" \t\r\n", text_[pos_]) != nullptr && text_[pos_] != 0) ++pos_;
  }
  // Keeps only the first failure with the position where it happened, so outer levels that fail
  // because an inner one did leave that message untouched. Always returns false, so callers can
  // return its result directly.
  bool Fail(const std::string& what) {
    if (error_.empty()) error_ = what + " at " + std::to_string(pos_);
    return false;
  }
  // Called once the first letter has chosen the word; the whole word must follow, so "tru" or
  // "nul" fails as an unknown word.
  bool Literal(const char* word) {
    const size_t n = std::strlen(word);
    if (text_.compare(pos_, n, word) != 0) return Fail("unknown word");
    pos_ += n;
    return true;
  }
  // Encodes one code point as one to four UTF-8 bytes, chosen by its range; for example 0xE9 gives
  // C3 A9 (0xC0|3, then 0x80|0x29).
  static void PutUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  // Reads exactly four hex digits of either case into v, most significant first, so "00e9" gives
  // 0xE9. Fewer than four characters left fails before any is read.
  bool Hex4(uint32_t& v) {
    if (pos_ + 4 > text_.size()) return Fail("short \\u escape");
    v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else return Fail("bad \\u escape");
    }
    return true;
  }
  // Entered on the opening quote; appends the decoded characters to out and leaves pos_ just past
  // the closing quote.
  bool String(std::string& out) {
    ++pos_;  // "
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) break;
      const char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t c1 = 0;
          if (!Hex4(c1)) return false;
          if (c1 >= 0xD800 && c1 < 0xDC00 && text_.compare(pos_, 2, "\\u") == 0) {
            pos_ += 2;
            uint32_t c2 = 0;
            if (!Hex4(c2)) return false;
            c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
          }
          PutUtf8(out, c1);
          break;
        }
        default: return Fail("bad escape");
      }
    }
    // Reached when the text ends inside the string, including right after a backslash.
    return Fail("unterminated string");
  }
  // Reads the value at pos_ into out, choosing its kind by the first non-blank character. depth
  // counts the enclosing arrays and objects, so nesting beyond the bound fails instead of
  // exhausting the stack.
  bool Value(Json& out, int depth) {
    // qpdf keeps PDF values up to 500 levels deep, and its output wraps
    // them in a few more.
    if (depth > 1024) return Fail("too deep");
    Blanks();
    if (pos_ >= text_.size()) return Fail("missing value");
    const char c = text_[pos_];
    if (c == '{') {
      out.kind = Json::Kind::Object;
      ++pos_;
      Blanks();
      if (pos_ < text_.size() && text_[pos_] == '}') { ++pos_; return true; }
      for (;;) {
        Blanks();
        if (pos_ >= text_.size() || text_[pos_] != '"') return Fail("expected a key");
        std::string key;
        if (!String(key)) return false;
        Blanks();
        if (pos_ >= text_.size() || text_[pos_] != ':') return Fail("expected ':'");
        ++pos_;
        Json member;
        if (!Value(member, depth + 1)) return false;
        // Members are appended in the text's order and duplicate keys are all kept; later lookups
        // find the first.
        out.members.emplace_back(std::move(key), std::move(member));
        Blanks();
        if (pos_ < text_.size() && text_[pos_] == ',') { ++pos_; continue; }
        if (pos_ < text_.size() && text_[pos_] == '}') { ++pos_; return true; }
        return Fail("expected ',' or '}'");
      }
    }
    if (c == '[') {
      out.kind = Json::Kind::Array;
      ++pos_;
      Blanks();
      if (pos_ < text_.size() && text_[pos_] == ']') { ++pos_; return true; }
      for (;;) {
        Json item;
        if (!Value(item, depth + 1)) return false;
        out.items.push_back(std::move(item));
        Blanks();
        if (pos_ < text_.size() && text_[pos_] == ',') { ++pos_; continue; }
        if (pos_ < text_.size() && text_[pos_] == ']') { ++pos_; return true; }
        return Fail("expected ',' or ']'");
      }
    }
    if (c == '"') {
      out.kind = Json::Kind::String;
      return String(out.text);
    }
    // The kind is set before the word is checked; a failed check fails the whole parse, so that
    // value is never used.
    if (c == 't') { out.kind = Json::Kind::Bool; out.boolean = true; return Literal("true"); }
    if (c == 'f') { out.kind = Json::Kind::Bool; return Literal("false"); }
    if (c == 'n') { out.kind = Json::Kind::Null; return Literal("null"); }
    // A number: JSON's own grammar, read without the locale.
    const size_t start = pos_;
    while (pos_ < text_.size() && std::strchr("+-0123456789.eE", text_[pos_]) != nullptr && text_[pos_] != 0) ++pos_;
    // Anything that cannot start a number, string, array, object or word ends here.
    if (pos_ == start) return Fail("unexpected character");
    // Example: "-12.5e2" sets negative, builds mantissa 125 with scale 10 to get 12.5, multiplies
    // by 10 twice for the exponent 2, and stores -1250. "+.5" gives 5/10 = 0.5, and "4." gives 4.
    const std::string digits = text_.substr(start, pos_ - start);
    double mantissa = 0, scale = 1;
    bool negative = false, fraction = false;
    size_t i = 0;
    // qpdf writes a real as the source spelled it, so "+.5" and "4." reach
    // this reader as well as JSON's own forms.
    if (i < digits.size() && digits[i] == '-') { negative = true; ++i; }
    else if (i < digits.size() && digits[i] == '+') ++i;
    for (; i < digits.size() && digits[i] != 'e' && digits[i] != 'E'; ++i) {
      if (digits[i] == '.') { fraction = true; continue; }
      mantissa = mantissa * 10 + (digits[i] - '0');
      if (fraction) scale *= 10;
    }
    double value = mantissa / scale;
    if (i < digits.size()) {
      const int exponent = std::atoi(digits.c_str() + i + 1);
      for (int k = 0; k < (exponent < 0 ? -exponent : exponent); ++k) value = exponent < 0 ? value / 10 : value * 10;
    }
    out.kind = Json::Kind::Number;
    out.number = negative ? -value : value;
    return true;
  }

  const std::string& text_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// Searches linearly in the text's order, so the first member with the key wins. A missing key, or
// any key on a value without members, yields the shared null value.
const Json& Json::operator[](const std::string& key) const {
  for (const auto& [name, value] : members)
    if (name == key) return value;
  return NullJson();
}

// An out-of-range index, or any index on a non-array, gives the shared null value instead of
// failing.
const Json& Json::operator[](size_t index) const {
  return index < items.size() ? items[index] : NullJson();
}

bool Json::Has(const std::string& key) const {
  for (const auto& member : members)
    if (member.first == key) return true;
  return false;
}

// Result is reset first so nothing from an earlier value survives; on failure it may hold the part
// read so far. Error is filled only when a pointer is given.
bool ParseJson(const std::string& Text, Json& Result, std::string* Error) {
  std::string error;
  Result = Json();
  const bool ok = Parser(Text).Parse(Result, error);
  if (Error) *Error = error;
  return ok;
}

// "u:" text is already UTF-8 and is returned without its prefix. "b:" text is read two hex digits
// at a time, so "b:41ff" gives the bytes 41 FF, and a trailing odd digit is dropped.
std::string QpdfStringBytes(const Json& Value) {
  const std::string& s = Value.text;
  if (s.rfind("u:", 0) == 0) return s.substr(2);
  if (s.rfind("b:", 0) == 0) {
    std::string bytes;
    for (size_t i = 2; i + 1 < s.size(); i += 2) bytes += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
    return bytes;
  }
  return s;
}

namespace {

// Uses the same encoding as the parser's PutUtf8, here for text decoded from PDF bytes.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// PDFDocEncoding where it differs from ISO Latin-1 (ISO 32000-1, Annex D).
uint32_t PdfDocCharacter(uint8_t b) {
  static const uint16_t low[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};   // 0x18..0x1F
  static const uint16_t high[33] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039,
                                    0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A,
                                    0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160, 0x0178, 0x017D, 0x0131,
                                    0x0142, 0x0153, 0x0161, 0x017E, 0xFFFD, 0x20AC};   // 0x80..0xA0
  // Only bytes inside the two table ranges change; every other byte is taken as the Latin-1
  // character with the same number.
  if (b >= 0x18 && b <= 0x1F) return low[b - 0x18];
  if (b >= 0x80 && b <= 0xA0) return high[b - 0x80];
  return b;
}

}  // namespace

// Only "b:" values need decoding; "u:" and unprefixed values go straight through QpdfStringBytes.
std::string QpdfText(const Json& Value) {
  if (Value.text.rfind("b:", 0) != 0) return QpdfStringBytes(Value);
  const std::string bytes = QpdfStringBytes(Value);
  std::string text;
  if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF) {
    // Reads UTF-16BE two bytes at a time after the FE FF mark, so FE FF 00 41 gives "A". A high
    // surrogate with two more bytes after it is joined with them as in the parser, and i skips the
    // extra pair. A trailing odd byte is ignored.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      uint32_t c = (uint32_t(uint8_t(bytes[i])) << 8) | uint8_t(bytes[i + 1]);
      if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
        const uint32_t c2 = (uint32_t(uint8_t(bytes[i + 2])) << 8) | uint8_t(bytes[i + 3]);
        c = 0x10000 + ((c - 0xD800) << 10) + (c2 - 0xDC00);
        i += 2;
      }
      AppendUtf8(text, c);
    }
    return text;
  }
  // A UTF-8 mark means the rest already is UTF-8, so it is returned without the mark.
  if (bytes.rfind("\xef\xbb\xbf", 0) == 0) return bytes.substr(3);
  for (char b : bytes) AppendUtf8(text, PdfDocCharacter(uint8_t(b)));
  return text;
}

// Runs qpdf once and keeps only the "pages" and "qpdf" keys of its version-2 report. The file and
// password are kept because StreamData runs qpdf again later. ok_ stays false when qpdf fails or
// its output does not parse, and error_ then says why.
QpdfObjects::QpdfObjects(const std::string& Pdf, const std::string& Password) : pdf_(Pdf), password_(Password) {
  std::vector<std::string> argv{"qpdf"};
  if (!Password.empty()) argv.push_back("--password=" + Password);
  argv.insert(argv.end(), {"--json=2", "--json-key=pages", "--json-key=qpdf", Pdf});
  const RunResult r = Run(argv);
  // 3: warnings, the JSON is still complete.
  if (r.exitCode != 0 && r.exitCode != 3) {
    error_ = "qpdf --json failed (" + std::to_string(r.exitCode) + "): " + r.err;
    return;
  }
  ok_ = ParseJson(r.out, root_, &error_);
}

// root_["qpdf"][1] is the map of objects keyed "obj:N G R". A stream entry holds its dictionary
// under "stream"/"dict", any other entry its value under "value". An unknown Ref falls through the
// null lookups to a null value.
const Json& QpdfObjects::Object(const std::string& Ref) const {
  const Json& entry = root_["qpdf"][1]["obj:" + Ref];
  if (entry.Has("stream")) return entry["stream"]["dict"];
  return entry["value"];
}

// Walks every object's value, including dictionaries nested inside it, with a recursive generic
// lambda that passes itself as self. References are not followed, because every indirect object is
// walked as its own entry.
std::vector<std::string> QpdfObjects::SignatureContents() const {
  std::vector<std::string> found;
  const auto walk = [&](const auto& self, const Json& Value) -> void {
    if (Value.IsObject()) {
      if (Value.Has("/ByteRange") && Value.Has("/Contents")) found.push_back(QpdfStringBytes(Value["/Contents"]));
      for (const auto& member : Value.members) self(self, member.second);
    } else if (Value.IsArray()) {
      for (const Json& item : Value.items) self(self, item);
    }
  };
  for (const auto& [key, entry] : root_["qpdf"][1].members)
    if (key.rfind("obj:", 0) == 0) walk(walk, entry.Has("stream") ? entry["stream"]["dict"] : entry["value"]);
  // Sorted so the result does not depend on the order in which qpdf lists objects.
  std::sort(found.begin(), found.end());
  return found;
}

bool QpdfObjects::IsStream(const std::string& Ref) const { return root_["qpdf"][1]["obj:" + Ref].Has("stream"); }

// Only a string ending in " R" that starts with a digit counts as a reference; a name or a "u:"
// string cannot start with a digit.
const Json& QpdfObjects::Resolve(const Json& Value) const {
  if (Value.IsString() && Value.text.size() > 2 && Value.text.compare(Value.text.size() - 2, 2, " R") == 0 &&
      Value.text[0] >= '0' && Value.text[0] <= '9')
    return Object(Value.text);
  return Value;
}

// Walks depth-first from the trailer, using an explicit stack instead of recursion so that long
// object chains cannot exhaust the call stack. Each reference is expanded only the first time it
// is met, which ends cycles. The stored pointers stay valid because root_ is not changed during
// the walk.
std::vector<std::string> QpdfObjects::Unreachable() const {
  // qpdf writes a reference as the string "N G R"; every other string value
  // carries a "u:" or "b:" prefix, a name a "/".
  const auto isRef = [](const Json& Value) {
    return Value.IsString() && Value.text.size() > 2 && Value.text.compare(Value.text.size() - 2, 2, " R") == 0 &&
           Value.text.find_first_not_of("0123456789 R") == std::string::npos;
  };
  const Json& objects = root_["qpdf"][1];
  std::set<std::string> reached;
  std::vector<const Json*> pending{&Trailer()};
  while (!pending.empty()) {
    const Json& value = *pending.back();
    pending.pop_back();
    if (isRef(value)) {
      if (reached.insert(value.text).second) pending.push_back(&Object(value.text));
    } else if (value.IsObject()) {
      for (const auto& member : value.members) pending.push_back(&member.second);
    } else if (value.IsArray()) {
      for (const Json& item : value.items) pending.push_back(&item);
    }
  }
  std::vector<std::string> unreachable;
  // Lists the objects whose "N G R" never entered reached, with the four-character "obj:" prefix
  // cut off.
  for (const auto& [key, entry] : objects.members)
    if (key.rfind("obj:", 0) == 0 && reached.count(key.substr(4)) == 0) unreachable.push_back(key.substr(4));
  return unreachable;
}

const Json& QpdfObjects::Trailer() const { return root_["qpdf"][1]["trailer"]["value"]; }

// Each entry of qpdf's "pages" array names its page object under "object"; Number 1 reads entry 0.
std::string QpdfObjects::PageRef(int Number) const {
  if (Number < 1 || Number > PageCount()) return {};
  return root_["pages"][static_cast<size_t>(Number - 1)]["object"].text;
}

// /Annots may itself be a reference to the array, so it is resolved before its items are read. A
// page without /Annots gives a null value with no items, and so an empty result. The pointers
// point into root_ and live as long as this object.
std::vector<const Json*> QpdfObjects::PageAnnotations(int Number) const {
  std::vector<const Json*> result;
  const std::string ref = PageRef(Number);
  if (ref.empty()) return result;
  const Json& annots = Resolve(Object(ref)["/Annots"]);
  for (const Json& item : annots.items) result.push_back(&Resolve(item));
  return result;
}

namespace {

// Stops at 64 levels and prints "deep" there. seen is shared over the whole walk, so an object
// reached a second time, through a cycle or from a sibling, prints as "seen" instead of in full.
// withFilters applies only to the dictionary of a stream whose data are read as stored.
std::string CanonicalText(const QpdfObjects& objects, const Json& value, std::set<std::string>& seen, int depth,
                          bool withData, bool withFilters = false) {
  if (depth > 64) return "deep";
  switch (value.kind) {
    case Json::Kind::Null: return "null";
    case Json::Kind::Bool: return value.boolean ? "true" : "false";
    case Json::Kind::Number: {
      std::ostringstream text;
      // Default stream precision prints six significant digits, so values that differ only beyond
      // that compare equal.
      text << value.number;
      return text.str();
    }
    case Json::Kind::String: {
      static const std::regex ref(R"(^\d+ \d+ R$)");
      if (!std::regex_match(value.text, ref)) return "\"" + QpdfStringBytes(value) + "\"";
      // Page references print as their page number, before the seen check, and are never expanded.
      // So a walk that meets a page through /Parent or an annotation does not run through the page
      // tree.
      for (int p = 1; p <= objects.PageCount(); ++p)
        if (objects.PageRef(p) == value.text) return "page " + std::to_string(p);
      if (!seen.insert(value.text).second) return "seen";
      const Json& target = objects.Object(value.text);
      if (!objects.IsStream(value.text)) return CanonicalText(objects, target, seen, depth + 1, withData);
      if (!withData) return "stream " + CanonicalText(objects, target, seen, depth + 1, withData);
      bool stored = false;
      // Stored decides whether this stream's /Filter and /DecodeParms are printed, since stored
      // bytes mean nothing without them; nested values go back to the default.
      const std::string data = objects.StreamData(value.text, stored);
      return "stream " + CanonicalText(objects, target, seen, depth + 1, withData, stored) +
             (stored ? " stored " : " data ") + data;
    }
    case Json::Kind::Array: {
      // Each item is followed by a space, so [1 2] prints as "[1 2 ]".
      std::string text = "[";
      for (const Json& item : value.items) text += CanonicalText(objects, item, seen, depth + 1, withData) + " ";
      return text + "]";
    }
    case Json::Kind::Object: {
      // The map sorts members by key, so the order in the file does not matter; /Length is always
      // left out.
      std::map<std::string, std::string> members;
      for (const auto& [key, member] : value.members)
        if (key != "/Length" && (withFilters || (key != "/Filter" && key != "/DecodeParms")))
          members[key] = CanonicalText(objects, member, seen, depth + 1, withData);
      std::string text = "<<";
      for (const auto& [key, member] : members) text += key + " " + member + " ";
      return text + ">>";
    }
  }
  return "?";
}

}  // namespace

// Starts a fresh seen set on each call, so "seen" marks only repeats within this one value.
std::string Canonical(const QpdfObjects& Objects, const Json& Value, bool WithData) {
  std::set<std::string> seen;
  return CanonicalText(Objects, Value, seen, 0, WithData);
}

// Splits "N G R" into its number and generation for --show-object. The filtered data are tried
// first; when qpdf cannot decode them it exits nonzero, Stored is set, and the raw data are
// requested instead. If that fails too, qpdf's error text is returned after "unreadable: ".
std::string QpdfObjects::StreamData(const std::string& Ref, bool& Stored) const {
  std::istringstream words(Ref);
  std::string number, generation;
  words >> number >> generation;
  const std::string object = "--show-object=" + number + "," + generation;
  RunResult shown = Run({"qpdf", "--password=" + password_, object, "--filtered-stream-data", pdf_});
  Stored = shown.exitCode != 0;
  if (Stored) shown = Run({"qpdf", "--password=" + password_, object, "--raw-stream-data", pdf_});
  return shown.exitCode == 0 ? shown.out : "unreadable: " + shown.err;
}

// The user password goes in as -upw only when one is given; the file name always comes last.
RunResult PdfDetachList(const std::string& Pdf, const std::string& Password) {
  std::vector<std::string> argv{"pdfdetach", "-list"};
  if (!Password.empty()) argv.insert(argv.end(), {"-upw", Password});
  argv.push_back(Pdf);
  return Run(argv);
}

// Saves attachment Number to Out through pdfdetach, passing the password as PdfDetachList does.
RunResult PdfDetachSave(const std::string& Pdf, int Number, const std::string& Out, const std::string& Password) {
  std::vector<std::string> argv{"pdfdetach", "-save", std::to_string(Number), "-o", Out};
  if (!Password.empty()) argv.insert(argv.end(), {"-upw", Password});
  argv.push_back(Pdf);
  return Run(argv);
}

}  // namespace klemmo::test
