// Source documents that write their tokens in the ways the file format
// allows and producers use: numbers in every spelling ISO 32000-1 7.3.3
// gives them, each of the six white-space characters as the only separator
// between tokens, and a word no parser knows inside an array (damage that
// readers step over). They are made at test time as readable text whose
// offsets, lengths and cross-reference data are computed, in two forms:
// classic (cross-reference tables, plain objects) and compressed
// (cross-reference streams, the objects in object streams).
//
// Every document has the same shape, so one check judges them all: three
// pages (page 1 rotated, page 2 with its own box, page 3 with a square
// annotation), an outline of two items and a child, and an /Info
// dictionary with a custom integer entry, written as an original section
// and an incremental update that completes /Info (so /Prev is read too).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace klemmo::test {

enum class XRefForm {
  Classic,     // cross-reference tables, every object on its own
  Compressed,  // cross-reference streams, the non-stream objects in object streams
};

// How the numbers the file's structure is built from are written, and
// where (the places or-ed together).
enum class StructureSpelling { Plain, PlusSign, LeadingZeros };
enum StructurePlace : unsigned {
  StreamLengths = 1,       // every stream's /Length
  TrailerNumbers = 2,      // the trailers' /Size and /Prev (the cross-reference streams' in the compressed form)
  XRefStreamLayout = 4,    // the cross-reference streams' /W and /Index (compressed form only)
  ObjectStreamHeader = 8,  // the object streams' pairs, /N and /First (compressed form only)
  PageTreeCount = 16,      // the page tree's /Count
  AllStructure = 31,
};

// A number as the source writes it and the value readers must take from it.
struct Spelled {
  std::string text;
  double value = 0;
};

// The spellings of one row of the number table, one per place. Each place
// sits in its own object, so that a reader that loses what follows a number
// it cannot read shows the loss at that place alone.
struct NumberSpelling {
  std::string name;
  Spelled rotate;                   // page 1's /Rotate
  std::array<Spelled, 4> mediaBox;  // page 2's /MediaBox, before its /Resources and /Contents
  std::array<Spelled, 4> rect;      // the annotation's /Rect, before its /F and /Contents
  Spelled flags;                    // the annotation's /F
  Spelled outlineCount;             // the outline dictionary's /Count
  Spelled count;                    // outline item "One"'s /Count (it has one child; negative: closed)
  std::array<Spelled, 3> dest;      // item "One"'s /Dest [page 1 /XYZ left top zoom], before its /Next
  Spelled edition;                  // /Info's custom integer entry /Edition
  StructureSpelling structure = StructureSpelling::Plain;
  unsigned structureAt = AllStructure;
};

// What independent readers must show of a document (pdfinfo, pdftotext,
// qpdf --json). Numbers are compared by value.
struct ShownDocument {
  struct Page {
    std::vector<double> mediaBox;
    int rotate = 0;     // as written in the page; readers show it modulo 360
    std::string words;  // what pdftotext finds on it
  };
  struct OutlineItem {
    std::string title;
    int page = 0;             // the page its /Dest [page /XYZ left top zoom] shows
    std::vector<double> xyz;  // left, top, zoom
    bool hasCount = false;
    double count = 0;
  };
  std::vector<Page> pages;
  int annotationPage = 3;  // holds the one annotation of the source
  std::vector<double> rect;
  double flags = 0;
  std::string annotationText;      // its /Contents
  double outlineCount = 0;         // the outline dictionary's /Count
  std::vector<OutlineItem> items;  // the top level, along the /Next chain
  OutlineItem child;               // item "One"'s only child
  std::string title, author;       // /Info
  double edition = 0;              // /Info /Edition
};

struct TokenCase {
  std::string name;
  std::string pdf;
  ShownDocument shown;
  // What qpdf --check warns about in the source (the stray-word rows); a
  // written file may draw the same warnings when it keeps the word.
  std::vector<std::string> warnings;
};

// The number table: every row's spellings (one per place), each in the
// classic and the compressed form (rows that spell only what the
// compressed form has, in that form alone). Rows: plain integers, signs on
// the values, a sign on each kind of structure number in a row of its own,
// leading zeros (values and structure), reals, a point at either end,
// signed reals and zeros, negative integers.
std::vector<NumberSpelling> NumberSpellings();
std::vector<TokenCase> NumberSpellingCases();

// The stray-word table: a word no parser knows inside an array placed
// before the entries that matter, in page 2, the annotation, outline item
// "One", the catalog and the (last) trailer; both forms. Every reader we
// compare with steps over the word (qpdf with a warning) and shows the
// plain document.
std::vector<TokenCase> StrayWordCases();

// The white-space table: NUL, TAB, LF, FF, CR and SP each as the only
// separator between every two tokens (where the format does not demand a
// line end), both forms; every one shows the plain document.
std::vector<TokenCase> WhiteSpaceCases();

// The document a case's source is made of, spelled as given and joined by
// Separator (the one white-space character between tokens; empty: a blank
// between tokens and line ends where producers usually put them). The
// lines the format demands stay lines: the header, "xref" and its
// subsection lines with their 20-byte entries, the line ends after
// "stream" and before "endstream", "startxref", its offset and %%EOF. The
// page content streams keep their blanks. StrayAt is "", "page",
// "annotation", "outline", "catalog" or "trailer"; Word is what is written
// there.
std::string TokenDocument(const NumberSpelling& Numbers, XRefForm Form, const std::string& Separator = "",
                          const std::string& StrayAt = "", const std::string& Word = "foo");
ShownDocument ShownBy(const NumberSpelling& Numbers);

// True when Pdf shows Want to independent readers: pdfinfo's page count,
// pdfinfo -box per page (box and rotation), pdftotext per page, qpdf --check
// clean (or ending with warnings that each hold one of AllowedWarnings), and
// through qpdf --json the page /Rotate and /MediaBox, the annotation's
// /Rect, /F and /Contents, the outline's /Count, its items along /Next with
// their /Dest (or a go-to action's /D) and /Count, and /Info's /Title,
// /Author and /Edition. Every difference is reported, not only the first.
::testing::AssertionResult ShowsDocument(const std::string& Pdf, const ShownDocument& Want,
                                         const std::vector<std::string>& AllowedWarnings = {});

}  // namespace klemmo::test
