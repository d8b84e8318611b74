/*
 * Builds small PDF documents in which the numbers, the blanks between tokens and stray words are
 * spelled in chosen ways, and checks that a PDF shows the same pages, annotation, outline and
 * /Info as the document it was made from. TokenWriter appends text to one growing buffer and
 * records each object's offset as it is written, so that cross-reference tables, cross-reference
 * streams and startxref lines can be appended afterwards. TokenDocument uses it to write twelve
 * objects and three content streams, in either classic or compressed form, and then an incremental
 * update that replaces object 12 with the real /Info. ShownBy gives the values a reader should see
 * for a spelling row, and the case functions pair each document with those values. ShowsDocument
 * judges a PDF through qpdf --check, pdfinfo, pdftotext and qpdf's JSON, and gathers every
 * mismatch into one assertion result.
 */
#include "support/TokenSpellingFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <utility>

#include "support/AttachFixtures.h"
#include "support/PdfJson.h"
#include "support/TestSupport.h"

namespace klemmo::test {

namespace {

// A PDF file written token by token: readable text whose blanks become the
// chosen separator, with offsets recorded as objects are written so that
// cross-reference tables and streams can follow at any point.
class TokenWriter {
 public:
  // Separator empty: one blank between tokens and line ends where
  // producers usually put them; else that character everywhere.
  TokenWriter(const std::string& Separator, StructureSpelling Structure, unsigned StructureAt)
      : between_(Separator.empty() ? " " : Separator),
        line_(Separator.empty() ? "\n" : Separator),
        structure_(Structure),
        structureAt_(StructureAt) {}

  // The whole file as it grows. Every offset recorded below is a position in this string, so the
  // header must be in place before the first object is written.
  std::string data = "%PDF-1.5\n%\xe2\xe3\xcf\xd3\n";
  // Object number to the byte where its "N 0 obj" starts. A rewritten object overwrites its entry,
  // so a section written after the update lists object 12 at its new place.
  std::map<int, size_t> offsets;

  // A number the file's structure needs at Place, spelled the row's way
  // where the row spells that place.
  std::string Num(long long Value, StructurePlace Place) const {
    // Only places whose bit is set in structureAt_ get the row's spelling; for example, PlusSign
    // at StreamLengths turns a length of 38 into "+38", and LeadingZeros turns 16 into "0016".
    const std::string digits = std::to_string(Value);
    if ((structureAt_ & Place) == 0) return digits;
    switch (structure_) {
      case StructureSpelling::PlusSign:
        return "+" + digits;
      case StructureSpelling::LeadingZeros:
        return "00" + digits;
      case StructureSpelling::Plain:
        break;
    }
    return digits;
  }

  // Readable text with every blank outside a literal string replaced by the
  // separator.
  std::string Tokens(const std::string& Readable) const {
    // depth counts open parentheses, so blanks inside a literal string such as "(Page one)" stay
    // blanks; with "\t" as the separator, "BT (a b) Tj" becomes "BT\t(a b)\tTj".
    std::string text;
    int depth = 0;
    for (size_t i = 0; i < Readable.size(); ++i) {
      const char c = Readable[i];
      // An escaped character is copied with its backslash and never changes depth, so "\)" inside
      // a string does not end it.
      if (depth > 0 && c == '\\' && i + 1 < Readable.size()) {
        text += c;
        text += Readable[++i];
        continue;
      }
      if (c == '(') ++depth;
      // An unmatched ")" leaves depth at zero instead of making it negative.
      if (c == ')' && depth > 0) --depth;
      text += (c == ' ' && depth == 0) ? between_ : std::string(1, c);
    }
    return text;
  }

  void Object(int Number, const std::string& Body) {
    // The offset is taken before anything is appended, so it points at the object number itself.
    offsets[Number] = data.size();
    data += Tokens(std::to_string(Number) + " 0 obj") + line_ + Tokens(Body) + line_ + "endobj" + line_;
  }

  // The line ends after "stream" and before "endstream" are the format's
  // own; /Length counts the bytes between them.
  void Stream(int Number, const std::string& Entries, const std::string& Bytes) {
    // Recorded the same way as in Object, so a content stream or object stream can be listed by
    // either kind of cross-reference section.
    offsets[Number] = data.size();
    data += Tokens(std::to_string(Number) + " 0 obj") + line_ +
            Tokens("<<" + (Entries.empty() ? "" : " " + Entries) + " /Length " +
                   Num(static_cast<long long>(Bytes.size()), StreamLengths) + " >>") +
            line_ + "stream\n" + Bytes + "\nendstream" + line_ + "endobj" + line_;
  }

  // An uncompressed object stream holding Objects (number, readable text):
  // its header pairs, /N and /First spelled the row's way.
  void ObjectStream(int Number, const std::vector<std::pair<int, std::string>>& Objects) {
    // Each header pair is a member number and that member's offset within body, which counts from
    // /First. Every member text ends with line_, and that byte is counted before the next offset;
    // so a 40-byte first member puts the second at 41.
    std::string head, body;
    for (const auto& [member, text] : Objects) {
      head += Num(member, ObjectStreamHeader) + between_ +
              Num(static_cast<long long>(body.size()), ObjectStreamHeader) + between_;
      body += Tokens(text) + line_;
    }
    // /First is the header's length; the header ends with a separator, so the first member begins
    // exactly at /First. The header uses the same Num spelling as the pairs, so its length matches
    // what is written.
    Stream(Number,
           "/Type /ObjStm /N " + Num(static_cast<long long>(Objects.size()), ObjectStreamHeader) + " /First " +
               Num(static_cast<long long>(head.size()), ObjectStreamHeader),
           head + body);
  }

  // A classic section listing Numbers at their recorded offsets (0 as the
  // head of the free list), then the trailer; answers the section's offset.
  // The 20-byte entries and the section's own lines keep their line ends.
  size_t XRefTable(const std::vector<int>& Numbers, const std::string& TrailerEntries) {
    // The section's offset is its "xref" keyword; StartXRef points at it and a later trailer
    // passes it on as /Prev.
    const size_t at = data.size();
    data += "xref\n";
    // Consecutive numbers form one subsection: {0, ..., 15} gives the single line "0 16", and {12}
    // gives "12 1". Numbers must come in ascending order for the runs to match the entries.
    for (size_t i = 0; i < Numbers.size();) {
      size_t j = i;
      while (j + 1 < Numbers.size() && Numbers[j + 1] == Numbers[j] + 1) ++j;
      data += std::to_string(Numbers[i]) + " " + std::to_string(j - i + 1) + "\n";
      for (size_t k = i; k <= j; ++k) {
        char entry[32];
        // Each entry is 10 digits, a blank, 5 digits, a blank, the type, a blank and a line feed:
        // 20 bytes. offsets.at throws std::out_of_range for a number that was never written.
        if (Numbers[k] == 0)
          std::snprintf(entry, sizeof entry, "%010d %05d f \n", 0, 65535);
        else
          std::snprintf(entry, sizeof entry, "%010zu %05d n \n", offsets.at(Numbers[k]), 0);
        data += entry;
      }
      i = j + 1;
    }
    // "trailer" is followed by line_, and the dictionary goes through Tokens, so the separator
    // reaches the trailer too, while the table lines above keep their fixed blanks.
    data += "trailer" + line_ + Tokens("<< " + TrailerEntries + " >>");
    StartXRef(at);
    return at;
  }

  // type follows the cross-reference stream's row types as the caller uses them: 0 is free, 1
  // holds a file offset in field2, and 2 holds the object stream's number in field2 and the index
  // within it in field3.
  struct Row {
    int number;
    unsigned type, field2, field3;
  };
  // A cross-reference stream (object Number) with the given rows and
  // dictionary entries (each after a blank), its /W [1 4 2] and /Index spelled the row's way;
  // answers its offset. Its own row is filled in here.
  size_t XRefStream(int Number, std::vector<Row> Rows, const std::string& Entries) {
    // The stream begins at the current end of data, which is where Stream will record it, so the
    // placeholder row the caller gives for this stream can be filled in before writing.
    const size_t at = data.size();
    for (Row& row : Rows)
      if (row.number == Number) row = {Number, 1, static_cast<unsigned>(at), 0};
    std::string index, bytes;
    // /Index lists runs of consecutive numbers: rows 0 to 17 give " 0 18", and rows 12, 18, 19
    // give " 12 1 18 2". Rows must be sorted ascending.
    for (size_t i = 0; i < Rows.size();) {
      size_t j = i;
      while (j + 1 < Rows.size() && Rows[j + 1].number == Rows[j].number + 1) ++j;
      index +=
          " " + Num(Rows[i].number, XRefStreamLayout) + " " + Num(static_cast<long long>(j - i + 1), XRefStreamLayout);
      i = j + 1;
    }
    // Each row becomes 7 bytes, each field big-endian in its width; an offset of 0x01020304 is
    // written as 01 02 03 04, and the free row's 65535 fits in 2 bytes.
    const int widths[3] = {1, 4, 2};
    for (const Row& row : Rows) {
      const unsigned fields[3] = {row.type, row.field2, row.field3};
      for (int f = 0; f < 3; ++f)
        for (int b = widths[f] - 1; b >= 0; --b) bytes += static_cast<char>((fields[f] >> (8 * b)) & 0xFF);
    }
    // Entries is expected to start with a blank. The packed bytes are passed as stream data, which
    // Stream never runs through Tokens, so their values are not touched by the separator.
    Stream(Number,
           "/Type /XRef" + Entries + " /W [" + Num(1, XRefStreamLayout) + " " + Num(4, XRefStreamLayout) + " " +
               Num(2, XRefStreamLayout) + "] /Index [" + index + " ]",
           bytes);
    StartXRef(at);
    return at;
  }

 private:
  // The last two lines of a section are "startxref" and the offset, each on
  // its own line, then %%EOF.
  void StartXRef(size_t At) {
    // The trailer dictionary ends with ">>" and a stream ends with line_, which may be a tab or
    // NUL. A line feed is added unless a line end is already there, so that "startxref" starts a
    // line.
    if (data.back() != '\n' && data.back() != '\r') data += "\n";
    data += "startxref\n" + std::to_string(At) + "\n%%EOF\n";
  }

  // between_ replaces the blanks between tokens, and line_ ends each object, stream entry and
  // object-stream member.
  std::string between_, line_;
  StructureSpelling structure_;
  unsigned structureAt_;
};

// Joins with plain blanks, for example "0 0 300 400". Tokens later turns those blanks into the
// separator.
std::string Join(const Spelled* First, size_t Count) {
  std::string text;
  for (size_t i = 0; i < Count; ++i) text += (i ? " " : "") + First[i].text;
  return text;
}

// Page must be 1, 2 or 3. These words are also what ShowsDocument looks for in pdftotext's output.
std::string PageWords(int Page) {
  static const char* const words[] = {"Page one", "Page two", "Page three"};
  return words[Page - 1];
}

}  // namespace

std::string TokenDocument(const NumberSpelling& Numbers, XRefForm Form, const std::string& Separator,
                          const std::string& StrayAt, const std::string& Word) {
  // Every structure number is spelled through w.Num, so the row's structure spelling reaches each
  // place it names.
  TokenWriter w(Separator, Numbers.structure, Numbers.structureAt);
  // Adds " /X [0 WORD 1]" to the dictionary at the place named by StrayAt, and nothing elsewhere;
  // a StrayAt that matches no place leaves the document plain.
  const auto stray = [&](const char* Place) { return StrayAt == Place ? " /X [0 " + Word + " 1]" : std::string(); };
  const std::string resources = "/Resources << /Font << /F1 6 0 R >> >>";
  // Arrays with blanks inside their brackets and without, as producers
  // write both.
  const std::vector<std::pair<int, std::string>> objects = {
      {1, "<< /Type /Catalog" + stray("catalog") + " /Pages 2 0 R /Outlines 8 0 R /PageMode /UseOutlines >>"},
      {2, "<< /Type /Pages /Kids [ 3 0 R 4 0 R 5 0 R ] /Count " + w.Num(3, PageTreeCount) + " >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Rotate " + Numbers.rotate.text + " " + resources +
              " /Contents 13 0 R >>"},
      {4, "<< /Type /Page /Parent 2 0 R" + stray("page") + " /MediaBox [" + Join(Numbers.mediaBox.data(), 4) + "] " +
              resources + " /Contents 14 0 R >>"},
      {5,
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] " + resources + " /Contents 15 0 R /Annots [ 7 0 R ] >>"},
      {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
      {7, "<< /Type /Annot /Subtype /Square" + stray("annotation") + " /Rect [" + Join(Numbers.rect.data(), 4) +
              "] /F " + Numbers.flags.text + " /C [1 0 0] /Contents (Note) /P 5 0 R >>"},
      {8, "<< /Type /Outlines /First 9 0 R /Last 10 0 R /Count " + Numbers.outlineCount.text + " >>"},
      {9, "<< /Title (One) /Parent 8 0 R" + stray("outline") + " /Dest [3 0 R /XYZ " + Join(Numbers.dest.data(), 3) +
              "] /Next 10 0 R /First 11 0 R /Last 11 0 R /Count " + Numbers.count.text + " >>"},
      {10, "<< /Title (Two) /Parent 8 0 R /Prev 9 0 R /Dest [4 0 R /XYZ 0 400 0] >>"},
      {11, "<< /Title (One point one) /Parent 9 0 R /Dest [5 0 R /XYZ 0 400 0] >>"},
      // The update completes it.
      {12, "<< /Title (Draft) /Author (Nobody) >>"},
  };
  // Written only by the update, where it replaces the draft object 12, so a reader sees the
  // /Edition spelling only if it follows /Prev to the newest revision.
  const std::string info =
      "<< /Title (Token spellings) /Author (Klemmo tests) /Edition " + Numbers.edition.text + " >>";
  // The page words sit inside a literal string, so Tokens keeps their blank.
  const auto content = [](int Page) { return "BT /F1 24 Tf 40 200 Td (" + PageWords(Page) + ") Tj ET"; };

  // The first section lists objects 0 to 15 and already names /Info 12 0 R. The update then
  // appends the new object 12 and a one-entry table whose /Prev points back at the first one. A
  // stray "trailer" word goes only into the update's trailer.
  if (Form == XRefForm::Classic) {
    for (const auto& [number, text] : objects) w.Object(number, text);
    for (int page = 1; page <= 3; ++page) w.Stream(12 + page, "", content(page));
    const size_t first = w.XRefTable({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                     "/Size " + w.Num(16, TrailerNumbers) + " /Root 1 0 R /Info 12 0 R");
    w.Object(12, info);
    w.XRefTable({12}, "/Size " + w.Num(16, TrailerNumbers) + stray("trailer") + " /Root 1 0 R /Info 12 0 R /Prev " +
                          w.Num(static_cast<long long>(first), TrailerNumbers));
    return w.data;
  }

  // Objects 1 to 12 in object stream 16, listed by stream 17; the update
  // puts /Info in object stream 18, listed by stream 19.
  for (int page = 1; page <= 3; ++page) w.Stream(12 + page, "", content(page));
  w.ObjectStream(16, objects);
  std::vector<TokenWriter::Row> rows = {{0, 0, 0, 65535}};
  // Member i of object stream 16 is objects[i], so the row's index follows the order of the
  // objects list.
  for (unsigned i = 0; i < objects.size(); ++i) rows.push_back({objects[i].first, 2, 16, i});
  for (int number : {13, 14, 15, 16}) rows.push_back({number, 1, static_cast<unsigned>(w.offsets.at(number)), 0});
  // A placeholder for stream 17 itself, filled in by XRefStream.
  rows.push_back({17, 1, 0, 0});
  const size_t first = w.XRefStream(17, rows, " /Size " + w.Num(18, TrailerNumbers) + " /Root 1 0 R /Info 12 0 R");
  // The update stores the new object 12 as member 0 of object stream 18. Stream 19's rows are 12,
  // 18 and 19, so its /Size becomes 20.
  w.ObjectStream(18, {{12, info}});
  w.XRefStream(19, {{12, 2, 18, 0}, {18, 1, static_cast<unsigned>(w.offsets.at(18)), 0}, {19, 1, 0, 0}},
               stray("trailer") + " /Size " + w.Num(20, TrailerNumbers) + " /Root 1 0 R /Info 12 0 R /Prev " +
                   w.Num(static_cast<long long>(first), TrailerNumbers));
  return w.data;
}

ShownDocument ShownBy(const NumberSpelling& Numbers) {
  // Pages are listed in the order of the /Kids array, objects 3, 4 and 5. Only the first page
  // takes the row's /Rotate and only the second page takes its /MediaBox; the third page, object
  // 5, carries the annotation.
  ShownDocument shown;
  // Keeps only the numeric values of the spelled entries; their texts matter only to the writer.
  const auto values = [](const Spelled* First, size_t Count) {
    std::vector<double> v;
    for (size_t i = 0; i < Count; ++i) v.push_back(First[i].value);
    return v;
  };
  shown.pages = {{{0, 0, 300, 400}, static_cast<int>(Numbers.rotate.value), PageWords(1)},
                 {values(Numbers.mediaBox.data(), 4), 0, PageWords(2)},
                 {{0, 0, 300, 400}, 0, PageWords(3)}};
  shown.annotationPage = 3;
  shown.rect = values(Numbers.rect.data(), 4);
  shown.flags = Numbers.flags.value;
  shown.annotationText = "Note";
  shown.outlineCount = Numbers.outlineCount.value;
  // Item "One" points at page 1 with the row's left, top and zoom and is the only item with a
  // /Count. "Two" points at page 2, and the child points at page 3.
  shown.items = {{"One", 1, values(Numbers.dest.data(), 3), true, Numbers.count.value},
                 {"Two", 2, {0, 400, 0}, false, 0}};
  shown.child = {"One point one", 3, {0, 400, 0}, false, 0};
  shown.title = "Token spellings";
  shown.author = "Klemmo tests";
  shown.edition = Numbers.edition.value;
  return shown;
}

// Each row pairs the text written with the value a reader must get back. Rows marked S::Plain
// write the file's structure numbers plainly and vary only the values.
std::vector<NumberSpelling> NumberSpellings() {
  using S = StructureSpelling;
  // Columns: page 1's /Rotate; page 2's /MediaBox; the annotation's /Rect
  // and /F; the outline's /Count; item "One"'s /Count and /Dest left, top,
  // zoom; /Info /Edition; how the structure's numbers are spelled.
  const NumberSpelling plain = {
      "plain integers", {"90", 90}, {{{"0", 0}, {"0", 0}, {"300", 300}, {"400", 400}}},
      {{{"-98", -98}, {"10", 10}, {"123", 123}, {"50", 50}}}, {"4", 4}, {"3", 3}, {"1", 1},
      {{{"0", 0}, {"400", 400}, {"0", 0}}}, {"43445", 43445}, S::Plain};
  // The plain values with a sign on one kind of the structure's numbers.
  const auto signedStructure = [&plain](const std::string& Name, unsigned At) {
    // Copies every value of the plain row and changes only the name and where the structure
    // numbers get a plus sign.
    NumberSpelling row = plain;
    row.name = Name;
    row.structure = S::PlusSign;
    row.structureAt = At;
    return row;
  };
  return {
      plain,
      {"signs on the values", {"+90", 90}, {{{"0", 0}, {"0", 0}, {"+300", 300}, {"400", 400}}},
       {{{"+10", 10}, {"10", 10}, {"50", 50}, {"50", 50}}}, {"+4", 4}, {"+3", 3}, {"+1", 1},
       {{{"+0", 0}, {"400", 400}, {"0", 0}}}, {"+17", 17}, S::Plain},
      signedStructure("a sign on stream lengths", StreamLengths),
      signedStructure("a sign on trailer /Size and /Prev", TrailerNumbers),
      signedStructure("a sign on /W and /Index", XRefStreamLayout),
      signedStructure("a sign in object-stream headers", ObjectStreamHeader),
      signedStructure("a sign on the page tree's /Count", PageTreeCount),
      {"leading zeros", {"090", 90}, {{{"00", 0}, {"0", 0}, {"0300", 300}, {"0400", 400}}},
       {{{"010", 10}, {"010", 10}, {"0050", 50}, {"050", 50}}}, {"04", 4}, {"003", 3}, {"01", 1},
       {{{"00", 0}, {"0400", 400}, {"00", 0}}}, {"007", 7}, S::LeadingZeros},
      {"reals", {"180", 180}, {{{"34.5", 34.5}, {"-3.62", -3.62}, {"300.25", 300.25}, {"400.0", 400}}},
       {{{"10.5", 10.5}, {"0.0", 0}, {"50.75", 50.75}, {"50", 50}}}, {"4", 4}, {"3", 3}, {"1", 1},
       {{{"34.5", 34.5}, {"-3.62", -3.62}, {"1.5", 1.5}}}, {"123", 123}, S::Plain},
      {"a point at either end", {"270", 270}, {{{".5", 0.5}, {"-.002", -0.002}, {"300.", 300}, {"400.", 400}}},
       {{{"4.", 4}, {".5", 0.5}, {"50.", 50}, {"50.", 50}}}, {"4", 4}, {"3", 3}, {"1", 1},
       {{{"-.002", -0.002}, {"400.", 400}, {"4.", 4}}}, {"0", 0}, S::Plain},
      {"signed reals and zeros", {"+180", 180}, {{{"-0", 0}, {"+.002", 0.002}, {"+300.5", 300.5}, {"400", 400}}},
       {{{"+123.6", 123.6}, {"-0", 0}, {"+200.", 200}, {"+.5", 0.5}}}, {"+0", 0}, {"+3", 3}, {"+01", 1},
       {{{"-0", 0}, {"+123.6", 123.6}, {"+.5", 0.5}}}, {"-0", 0}, S::Plain},
      // Item "One" closed: its child does not count in the outline's /Count.
      {"negative integers", {"-90", -90}, {{{"-98", -98}, {"-0", 0}, {"300", 300}, {"400", 400}}},
       {{{"-10", -10}, {"-20", -20}, {"50", 50}, {"50", 50}}}, {"0", 0}, {"2", 2}, {"-1", -1},
       {{{"-98", -98}, {"-3", -3}, {"0", 0}}}, {"-98", -98}, S::Plain},
  };
}

namespace {

std::string FormName(XRefForm Form) { return Form == XRefForm::Classic ? "classic" : "compressed"; }

}  // namespace

std::vector<TokenCase> NumberSpellingCases() {
  std::vector<TokenCase> cases;
  // The classic document writes neither object streams nor cross-reference streams. A row whose
  // structure spelling reaches only those places gets only the compressed case: "a sign on /W and
  // /Index" gives one case, and "a sign on stream lengths" gives two.
  for (const NumberSpelling& row : NumberSpellings()) {
    // The classic form has no cross-reference or object streams.
    const bool compressedOnly = row.structure != StructureSpelling::Plain &&
                                (row.structureAt & (StreamLengths | TrailerNumbers | PageTreeCount)) == 0;
    for (XRefForm form : {XRefForm::Classic, XRefForm::Compressed})
      if (form == XRefForm::Compressed || !compressedOnly)
        cases.push_back({row.name + ", " + FormName(form), TokenDocument(row, form), ShownBy(row), {}});
  }
  return cases;
}

std::vector<TokenCase> StrayWordCases() {
  // The stray key /X is an addition the readers may ignore, so the plain row's expectations stay
  // unchanged.
  const NumberSpelling plain = NumberSpellings().front();
  // qpdf reads the word as a string and says so.
  const std::vector<std::string> warning = {"unknown token while reading object"};
  std::vector<TokenCase> cases;
  // Five places in two forms give ten cases; the two words below add two classic cases.
  for (const char* place : {"page", "annotation", "outline", "catalog", "trailer"})
    for (XRefForm form : {XRefForm::Classic, XRefForm::Compressed})
      cases.push_back({std::string("foo in the ") + place + "'s array, " + FormName(form),
                       TokenDocument(plain, form, "", place, "foo"), ShownBy(plain), warning});
  // Words that begin like the keywords a parser does know.
  for (const char* word : {"nulls", "truth"})
    cases.push_back({std::string(word) + " in the page's array, classic",
                     TokenDocument(plain, XRefForm::Classic, "", "page", word), ShownBy(plain), warning});
  return cases;
}

std::vector<TokenCase> WhiteSpaceCases() {
  // A non-empty separator also replaces line ends, so even "SP" differs from the default, which
  // puts line feeds between objects.
  const NumberSpelling plain = NumberSpellings().front();
  // ISO 32000-1 7.2.3 names six white-space characters.
  const std::vector<std::pair<std::string, std::string>> characters = {
      {"NUL", std::string(1, '\0')}, {"TAB", "\t"}, {"LF", "\n"}, {"FF", "\f"}, {"CR", "\r"}, {"SP", " "}};
  std::vector<TokenCase> cases;
  // Six characters in two forms give twelve cases.
  for (const auto& [name, character] : characters)
    for (XRefForm form : {XRefForm::Classic, XRefForm::Compressed})
      cases.push_back(
          {name + " between tokens, " + FormName(form), TokenDocument(plain, form, character), ShownBy(plain), {}});
  return cases;
}

namespace {

// A NaN on either side never compares near, so a null read from JSON always fails the comparison.
bool Near(double Got, double Want, double Tolerance) { return std::abs(Got - Want) <= Tolerance; }

// Only used to build fault messages.
std::string Numbers(const std::vector<double>& Values) {
  std::ostringstream text;
  text << "[";
  for (double v : Values) text << " " << v;
  text << " ]";
  return text.str();
}

// The numbers of a qpdf JSON array; a null item reads as NaN.
std::vector<double> JsonNumbers(const Json& Array) {
  std::vector<double> values;
  // Anything that is not a number becomes NaN, which keeps the positions of the other entries in
  // place.
  for (const Json& item : Array.items) values.push_back(item.kind == Json::Kind::Number ? item.number : std::nan(""));
  return values;
}

bool SameNumbers(const std::vector<double>& Got, const std::vector<double>& Want, double Tolerance) {
  // Arrays of different lengths fail, which also catches a missing entry that reads as an empty
  // array.
  if (Got.size() != Want.size()) return false;
  for (size_t i = 0; i < Got.size(); ++i)
    if (!Near(Got[i], Want[i], Tolerance)) return false;
  return true;
}

// A writer may spell 4 as 4.0 or -3.62 with a few more decimals.
constexpr double ValueTolerance = 5e-5;
// pdfinfo prints two decimals.
constexpr double PrintedTolerance = 0.006;

// Formatted with the stream's default precision, only for messages.
std::string Number(double Value) {
  std::ostringstream text;
  text << Value;
  return text.str();
}

// Maps any rotation into 0 to 359: -90 gives ((-90 % 360) + 360) % 360 = 270, and 450 gives 90.
int Normalized(int Rotate) { return ((Rotate % 360) + 360) % 360; }

}  // namespace

::testing::AssertionResult ShowsDocument(const std::string& Pdf, const ShownDocument& Want,
                                         const std::vector<std::string>& AllowedWarnings) {
  // Faults are gathered so that one run reports every mismatch instead of the first.
  std::vector<std::string> faults;
  const auto fault = [&faults](const std::string& Text) { faults.push_back(Text); };

  const RunResult check = QpdfCheck(Pdf);
  // A failed check is recorded, but the readers below still run.
  if (!OnlyAllowedWarnings(check, AllowedWarnings))
    fault("qpdf --check ended with " + std::to_string(check.exitCode) + ": " + check.out + check.err);

  const int pageCount = static_cast<int>(Want.pages.size());
  const int shownPages = PdfInfoPages(Pdf);
  // The per-page checks index by page, so a wrong count ends the check here, with the first fault
  // attached for context.
  if (shownPages != pageCount) {
    return ::testing::AssertionFailure() << "pdfinfo shows " << shownPages << " pages, expected " << pageCount
                                         << (faults.empty() ? "" : "\n" + faults.front());
  }
  const std::vector<PageBoxes> boxes = PdfInfoBoxes(Pdf, 1, pageCount);
  const RunResult text = Run({"pdftotext", "-enc", "UTF-8", Pdf, "-"});
  std::vector<std::string> texts;
  // pdftotext ends each page with a form feed, so pieces are split at each one; "A\fB\f" gives
  // "A", "B" and a trailing "". Empty output from a failed run gives one empty piece, and every
  // page's words are then missing.
  for (size_t at = 0; at <= text.out.size();) {
    const size_t end = text.out.find('\f', at);
    texts.push_back(text.out.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  for (int p = 1; p <= pageCount; ++p) {
    const ShownDocument::Page& want = Want.pages[size_t(p - 1)];
    const std::string page = "page " + std::to_string(p);
    // A failed pdfinfo -box run is reported once per page.
    if (boxes.size() != size_t(pageCount)) {
      fault("pdfinfo -box failed");
    } else {
      const PageBoxes& shown = boxes[size_t(p - 1)];
      if (!SameNumbers(shown.mediaBox, want.mediaBox, PrintedTolerance))
        fault(page + ": pdfinfo shows the box " + Numbers(shown.mediaBox) + ", expected " + Numbers(want.mediaBox));
      // pdfinfo prints a normalized rotation, so a wanted -90 is compared as 270.
      if (shown.rotate != Normalized(want.rotate))
        fault(page + ": pdfinfo shows rotation " + std::to_string(shown.rotate) + ", expected " +
              std::to_string(Normalized(want.rotate)));
    }
    // A substring match, so text the layout puts around the words does not matter.
    if (size_t(p - 1) >= texts.size() || texts[size_t(p - 1)].find(want.words) == std::string::npos)
      fault(page + ": pdftotext does not find \"" + want.words + "\"" + (text.err.empty() ? "" : ": " + text.err));
  }

  const QpdfObjects objects(Pdf);
  if (!objects.ok()) {
    fault("qpdf --json: " + objects.error());
  } else {
    // Pages: the values as written (a value met on the way up counts).
    for (int p = 1; p <= pageCount && p <= objects.PageCount(); ++p) {
      const ShownDocument::Page& want = Want.pages[size_t(p - 1)];
      const std::string page = "page " + std::to_string(p);
      // Walks up /Parent at most 16 steps, so a page's value inherited from the tree counts and a
      // cycle ends. When the key is not found, the lookup of /none on the last node reached stands
      // for an absent value.
      const auto inherited = [&](const std::string& Key) -> const Json& {
        const Json* node = &objects.Object(objects.PageRef(p));
        for (int up = 0; up < 16 && node->IsObject(); ++up) {
          if (node->Has(Key)) return objects.Resolve((*node)[Key]);
          node = &objects.Resolve((*node)["/Parent"]);
        }
        return (*node)["/none"];
      };
      const Json& rotate = inherited("/Rotate");
      // An absent or non-numeric /Rotate reads as 0.
      const int rotation = rotate.kind == Json::Kind::Number ? static_cast<int>(rotate.number) : 0;
      if (Normalized(rotation) != Normalized(want.rotate))
        fault(page + ": /Rotate is " + std::to_string(rotation) + ", expected " + std::to_string(want.rotate));
      // An absent /MediaBox becomes an empty array and fails on length.
      const std::vector<double> box = JsonNumbers(inherited("/MediaBox"));
      if (!SameNumbers(box, want.mediaBox, ValueTolerance))
        fault(page + ": /MediaBox is " + Numbers(box) + ", expected " + Numbers(want.mediaBox));
    }

    // The source's annotation (a written file may have added its own
    // file attachment).
    std::vector<const Json*> annotations;
    // Only attachments are set aside, so a second annotation of any other subtype is reported.
    for (const Json* annot : objects.PageAnnotations(Want.annotationPage))
      if ((*annot)["/Subtype"].text != "/FileAttachment") annotations.push_back(annot);
    if (annotations.size() != 1) {
      fault("page " + std::to_string(Want.annotationPage) + " has " + std::to_string(annotations.size()) +
            " annotations besides file attachments, expected 1");
    } else {
      const Json& annot = *annotations.front();
      const std::vector<double> rect = JsonNumbers(objects.Resolve(annot["/Rect"]));
      if (!SameNumbers(rect, Want.rect, ValueTolerance))
        fault("the annotation's /Rect is " + Numbers(rect) + ", expected " + Numbers(Want.rect));
      const Json& flags = objects.Resolve(annot["/F"]);
      // A non-numeric /F fails regardless of its text.
      if (flags.kind != Json::Kind::Number || !Near(flags.number, Want.flags, ValueTolerance))
        fault("the annotation's /F is " + Canonical(objects, annot["/F"]) + ", expected " + Number(Want.flags));
      if (QpdfText(objects.Resolve(annot["/Contents"])) != Want.annotationText)
        fault("the annotation's /Contents is " + Canonical(objects, annot["/Contents"]));
    }

    // The outline along its /First and /Next links.
    const Json& catalog = objects.Resolve(objects.Trailer()["/Root"]);
    // A missing /Outlines or /Count resolves to a value whose kind is not Number, and that is
    // reported below.
    const Json& outlines = objects.Resolve(catalog["/Outlines"]);
    const Json& rootCount = objects.Resolve(outlines["/Count"]);
    if (rootCount.kind != Json::Kind::Number || !Near(rootCount.number, Want.outlineCount, ValueTolerance))
      fault("the outline's /Count is " + Canonical(objects, outlines["/Count"]) + ", expected " +
            Number(Want.outlineCount));
    // A wrong title stops this item's checks, since its destination and count would be compared
    // against a different item.
    const auto checkItem = [&](const Json& Item, const ShownDocument::OutlineItem& WantItem) {
      const std::string name = "outline item \"" + WantItem.title + "\"";
      const std::string title = QpdfText(objects.Resolve(Item["/Title"]));
      if (title != WantItem.title) {
        fault("an outline item has the title \"" + title + "\", expected \"" + WantItem.title + "\"");
        return;
      }
      // A go-to action's destination shows the same.
      const Json* dest = &objects.Resolve(Item["/Dest"]);
      // With no /Dest, the go-to action's /D is used instead.
      if (dest->IsNull()) dest = &objects.Resolve(objects.Resolve(Item["/A"])["/D"]);
      int page = 0;
      // The item's page is found by comparing the destination's first element with each page's
      // reference; it stays 0 when none matches.
      for (int p = 1; p <= objects.PageCount(); ++p)
        if ((*dest)[size_t(0)].text == objects.PageRef(p)) page = p;
      std::vector<double> xyz = JsonNumbers(*dest);
      // Drops the page reference and "/XYZ" (both NaN here), leaving left, top and zoom.
      xyz.erase(xyz.begin(), xyz.begin() + std::min<size_t>(2, xyz.size()));
      // A zoom of 0 and null both keep the viewer's zoom.
      if (xyz.size() == 3 && std::isnan(xyz[2]) && WantItem.xyz.size() == 3 && WantItem.xyz[2] == 0) xyz[2] = 0;
      if (page != WantItem.page || (*dest)[size_t(1)].text != "/XYZ" || !SameNumbers(xyz, WantItem.xyz, ValueTolerance))
        fault(name + " shows " + Canonical(objects, *dest) + ", expected page " + std::to_string(WantItem.page) +
              " /XYZ " + Numbers(WantItem.xyz));
      // Checked only for items that carry a count; the others may lack /Count entirely.
      const Json& count = objects.Resolve(Item["/Count"]);
      if (WantItem.hasCount &&
          (count.kind != Json::Kind::Number || !Near(count.number, WantItem.count, ValueTolerance)))
        fault(name + " has /Count " + Canonical(objects, Item["/Count"]) + ", expected " + Number(WantItem.count));
    };
    // At most 8 items are walked, so a /Next cycle cannot hang the check. reached counts the items
    // visited.
    const Json* item = &objects.Resolve(outlines["/First"]);
    size_t reached = 0;
    for (; item->IsObject() && reached < 8; item = &objects.Resolve((*item)["/Next"]), ++reached) {
      if (reached < Want.items.size()) checkItem(*item, Want.items[reached]);
      // Only the first item has a child in these documents; its own /Next is never followed.
      if (reached == 0) {
        const Json& child = objects.Resolve((*item)["/First"]);
        if (!child.IsObject())
          fault("the first outline item has no child");
        else
          checkItem(child, Want.child);
      }
    }
    // An extra or missing item on the chain shows up here, even when every item that was compared
    // matched.
    if (reached != Want.items.size())
      fault("the outline's /Next chain holds " + std::to_string(reached) + " items, expected " +
            std::to_string(Want.items.size()));

    // The /Info named by the last trailer is used, so /Title and /Edition are seen only if the
    // update was followed.
    const Json& info = objects.Resolve(objects.Trailer()["/Info"]);
    if (QpdfText(objects.Resolve(info["/Title"])) != Want.title)
      fault("/Info /Title is " + Canonical(objects, info["/Title"]) + ", expected " + Want.title);
    if (QpdfText(objects.Resolve(info["/Author"])) != Want.author)
      fault("/Info /Author is " + Canonical(objects, info["/Author"]) + ", expected " + Want.author);
    const Json& edition = objects.Resolve(info["/Edition"]);
    if (edition.kind != Json::Kind::Number || !Near(edition.number, Want.edition, ValueTolerance))
      fault("/Info /Edition is " + Canonical(objects, info["/Edition"]) + ", expected " + Number(Want.edition));
  }

  // The faults are joined, one per line, in the order they were found.
  if (faults.empty()) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  for (const std::string& f : faults) failure << f << "\n";
  return failure;
}

}  // namespace klemmo::test
