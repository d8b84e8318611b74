/*
 * Builds the PDF sources for the attach tests as text at test time, and checks written documents
 * with outside tools. Body writes the objects shared by the three-page tree. ThreePagePdf and
 * HybridThreePagePdf add object 6 in two different ways and hand the text, with its {xref}, {size}
 * and {startxref} placeholders, to FixupPdf. MakeSourceVariants writes those files and qpdf-made
 * copies of them to disk. CheckAttachment runs qpdf --check (filtered by OnlyAllowedWarnings),
 * then pdfdetach -list and -save, then walks every page's annotations; its two public wrappers
 * differ only in which keys hold title and author. NullPageEntryCases pairs with
 * ShowsWhatPagesInherit, and StreamEndEncryptions pairs with EncryptedWithPageTwoDataEndingIn.
 */
#include "support/AttachFixtures.h"

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>

#include "support/PdfJson.h"

namespace klemmo::test {

namespace {

// The /Length counts only the data. The newline before "endstream" is the end-of-line marker and
// stays outside it, and the dictionary always begins "<< /Length N ", the form that
// WithStreamLengthsChanged matches.
std::string StreamObject(int number, const std::string& data) {
  return std::to_string(number) + " 0 obj\n<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream\nendobj\n";
}

// EncryptedWithPageTwoDataEndingIn looks for this exact text of page two, so changing these
// operators makes it fail with "no page two content".
std::string PageContent(const char* words) {
  return std::string("BT /F1 24 Tf 20 150 Td (") + words + ") Tj ET";
}

// Objects 1 to 12 without the resources dictionary text, which the caller
// places (directly in the root, or as object 6 elsewhere).
std::string Body(AnnotsForm annots, const std::string& rootResources) {
  // Page 4 (page one) gets /Annots only in the Shared form. Page 5 gets the direct array with
  // Direct, and the reference to array 11 with Indirect or Shared. Objects 11 and 12 are written
  // in every form, so with None nothing refers to them.
  const std::string annots1 = annots == AnnotsForm::Shared ? " /Annots 11 0 R" : "";
  std::string annots2;
  if (annots == AnnotsForm::Direct) annots2 = " /Annots [12 0 R]";
  if (annots == AnnotsForm::Indirect || annots == AnnotsForm::Shared) annots2 = " /Annots 11 0 R";
  std::string text;
  text += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  // Root 2 counts all three pages: node 3 holds pages 4 and 5, and page 9 (page three) hangs
  // directly off the root, so it inherits /Resources and /MediaBox from one level up.
  text += "2 0 obj\n<< /Type /Pages /Kids [3 0 R 9 0 R] /Count 3 /Resources " + rootResources +
          " /MediaBox [0 0 300 300] >>\nendobj\n";
  text += "3 0 obj\n<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 >>\nendobj\n";
  text += "4 0 obj\n<< /Type /Page /Parent 3 0 R /Contents 7 0 R" + annots1 + " >>\nendobj\n";
  text += "5 0 obj\n<< /Type /Page /Parent 3 0 R /Contents 8 0 R" + annots2 + " >>\nendobj\n";
  text += StreamObject(7, PageContent("Page one"));
  text += StreamObject(8, PageContent("Page two"));
  text += "9 0 obj\n<< /Type /Page /Parent 2 0 R /Contents 10 0 R >>\nendobj\n";
  text += StreamObject(10, PageContent("Page three"));
  text += "11 0 obj\n[12 0 R]\nendobj\n";
  text += "12 0 obj\n<< /Type /Annot /Subtype /Link /Rect [10 10 60 60] /Border [0 0 0] "
          "/A << /S /URI /URI (https://example.org/) >> >>\nendobj\n";
  // Object 13 is the font that the resources dictionary names /F1. Body never writes that
  // dictionary, object 6, itself.
  text += "13 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>\nendobj\n";
  return text;
}

}  // namespace

// Object 6 goes after the body as an ordinary object, and the placeholders are left for FixupPdf.
std::string ThreePagePdf(AnnotsForm Annots) {
  const std::string text = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n" + Body(Annots, "6 0 R") +
                           "6 0 obj\n<< /Font << /F1 13 0 R >> >>\nendobj\n"
                           "{xref}trailer\n<< /Size {size} /Root 1 0 R >>\nstartxref\n{startxref}\n%%EOF\n";
  return FixupPdf(text);
}

// Version 1.5 is the first that allows object streams and cross-reference streams. Here object 6
// is not written as an ordinary object.
std::string HybridThreePagePdf() {
  std::string text = "%PDF-1.5\n%\xe2\xe3\xcf\xd3\n" + Body(AnnotsForm::None, "6 0 R");
  // Object 6 lives in object stream 14; only the stream 15 lists it.
  const std::string member = "<< /Font << /F1 13 0 R >> >>";
  // Worked example: pairs is 4 bytes, so /First is 4 and the 28-byte member starts there. /Length
  // is 4 + 28 = 32, and the newline before "endstream" is not counted.
  const std::string pairs = "6 0\n";
  text += "14 0 obj\n<< /Type /ObjStm /N 1 /First " + std::to_string(pairs.size()) + " /Length " +
          std::to_string(pairs.size() + member.size()) + " >>\nstream\n" + pairs + member + "\nendstream\nendobj\n";
  // /W [1 2 1]: type 2, object stream 14, index 0.
  const std::string row("\x02\x00\x0e\x00", 4);
  // This is taken before object 15 is appended, so it is the byte offset of "15 0 obj", which the
  // trailer's /XRefStm points to.
  const size_t xrefStm = text.size();
  // /Index [6 1] makes the single row describe object 6 only, while /Size 16 covers objects 0 to
  // 15.
  text += "15 0 obj\n<< /Type /XRef /Size 16 /Index [6 1] /W [1 2 1] /Length " + std::to_string(row.size()) +
          " >>\nstream\n" + row + "\nendstream\nendobj\n";
  text += "{xref}trailer\n<< /Size {size} /Root 1 0 R /XRefStm " + std::to_string(xrefStm) +
          " >>\nstartxref\n{startxref}\n%%EOF\n";
  return FixupPdf(text);
}

std::vector<PdfVariant> MakeSourceVariants(const TempDir& Dir) {
  std::vector<PdfVariant> variants;
  const std::string plain = Dir.file("plain.pdf");
  // plain.pdf is written first because every qpdf-made variant below is derived from it.
  WriteFile(plain, ThreePagePdf());
  variants.push_back({"plain", plain, "", false});

  const std::string hybrid = Dir.file("hybrid.pdf");
  WriteFile(hybrid, HybridThreePagePdf());
  variants.push_back({"hybrid", hybrid, "", false});

  // Every offset of the table off by the inserted line: the reader must
  // repair by scanning.
  std::string shifted = ThreePagePdf();
  // The line goes right after the "%PDF-1.4" header line, so its 33 bytes move every object while
  // the table and startxref keep the old numbers.
  shifted.insert(shifted.find('\n') + 1, "% a line that moves every object\n");
  WriteFile(Dir.file("damaged-offsets.pdf"), shifted);
  variants.push_back({"damaged-offsets", Dir.file("damaged-offsets.pdf"), "", false});

  std::string noXref = ThreePagePdf();
  // This cuts from the classic table to the end, trailer and startxref included. The new trailer
  // has /Root but neither /Size nor startxref.
  noXref.erase(noXref.find("xref\n0 "));
  noXref += "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
  WriteFile(Dir.file("damaged-noxref.pdf"), noXref);
  variants.push_back({"damaged-noxref", Dir.file("damaged-noxref.pdf"), "", false});

  struct Made {
    const char* name;
    std::vector<std::string> args;
    const char* password;   // nullptr: not encrypted
  };
  const std::vector<Made> made = {
      {"object-streams", {"--object-streams=generate"}, nullptr},
      {"linearized", {"--linearize"}, nullptr},
      {"rc4-40-r2", {"--allow-weak-crypto", "--encrypt", "user", "owner", "40", "--"}, "user"},
      {"rc4-128-r3", {"--allow-weak-crypto", "--encrypt", "user", "owner", "128", "--use-aes=n", "--"}, "user"},
      {"rc4-128-r4",
       {"--allow-weak-crypto", "--encrypt", "user", "owner", "128", "--force-V4", "--use-aes=n", "--"},
       "user"},
      {"aes-128-r4", {"--encrypt", "user", "owner", "128", "--use-aes=y", "--"}, "user"},
      {"aes-256-r5", {"--allow-weak-crypto", "--encrypt", "user", "owner", "256", "--force-R5", "--"}, "user"},
      {"aes-256-r6", {"--encrypt", "user", "owner", "256", "--"}, "user"},
      {"aes-256-r6-object-streams",
       {"--object-streams=generate", "--encrypt", "user", "owner", "256", "--"},
       "user"},
      {"empty-user-password", {"--encrypt", "", "owner", "128", "--use-aes=y", "--"}, ""},
  };
  for (const Made& m : made) {
    const std::string path = Dir.file(std::string(m.name) + ".pdf");
    // A variant qpdf cannot make is reported as a nonfatal gtest failure and left out, so the
    // returned list can be shorter than the table.
    if (!QpdfMake(plain, path, m.args)) {
      ADD_FAILURE() << "qpdf could not make " << m.name;
      continue;
    }
    // The empty-user-password entry has password "" yet is marked encrypted; only a null password
    // means a plain file.
    variants.push_back({m.name, path, m.password ? m.password : "", m.password != nullptr});
  }
  return variants;
}

bool OnlyAllowedWarnings(const RunResult& Check, const std::vector<std::string>& Allowed) {
  // Exit 0 passes whatever Allowed holds. Exit 3 can pass only with a non-empty Allowed, and any
  // other code fails. Only stderr is read.
  if (Check.exitCode == 0) return true;
  if (Check.exitCode != 3 || Allowed.empty()) return false;
  size_t at = 0;
  // Splits stderr on newlines. After the last line, at becomes size + 1 and the loop ends; a final
  // line without a newline is read to the end.
  while (at < Check.err.size()) {
    size_t end = Check.err.find('\n', at);
    if (end == std::string::npos) end = Check.err.size();
    const std::string line = Check.err.substr(at, end - at);
    at = end + 1;
    // Every line other than blanks and the closing summary must start with "WARNING: " and contain
    // one Allowed text. For example, with Allowed {"listed twice"}, "WARNING: x listed twice"
    // passes but "error: x listed twice" fails.
    if (line.empty() || line == "qpdf: operation succeeded with warnings") continue;
    bool allowed = false;
    for (const std::string& text : Allowed) allowed = allowed || line.find(text) != std::string::npos;
    if (line.rfind("WARNING: ", 0) != 0 || !allowed) return false;
  }
  return true;
}

namespace {

// The checks both engines' attachments meet; Texts are the annotation's text
// entries (key, expected UTF-8 text) and the file specification names the
// file by /UF (or, when UFOptional, by /F where /UF is absent).
::testing::AssertionResult CheckAttachment(const std::string& Pdf, const std::string& Password, int Page,
                                           const std::string& FileName, const std::string& Bytes,
                                           const std::vector<std::pair<std::string, std::string>>& Texts,
                                           bool UFOptional, const std::vector<std::string>& AllowedWarnings,
                                           const std::vector<std::string>& EarlierFiles) {
  const RunResult check = QpdfCheck(Pdf, Password);
  if (!OnlyAllowedWarnings(check, AllowedWarnings))
    return ::testing::AssertionFailure() << "qpdf --check: " << check.exitCode << "\n" << check.out << check.err;

  // The listing must match pdfdetach byte for byte. For example, EarlierFiles {"a.txt"} and
  // FileName "b.bin" give "2 embedded files\n1: a.txt\n2: b.bin\n", and 2 is the index then passed
  // to -save.
  std::string listed = std::to_string(EarlierFiles.size() + 1) + " embedded files\n";
  for (size_t i = 0; i < EarlierFiles.size(); ++i) listed += std::to_string(i + 1) + ": " + EarlierFiles[i] + "\n";
  const int number = static_cast<int>(EarlierFiles.size()) + 1;
  listed += std::to_string(number) + ": " + FileName + "\n";
  const RunResult list = PdfDetachList(Pdf, Password);
  if (list.exitCode != 0 || list.out != listed)
    return ::testing::AssertionFailure() << "pdfdetach -list: " << list.exitCode << "\n" << list.out << list.err;
  TempDir dir;
  const std::string saved = dir.file("saved.bin");
  const RunResult save = PdfDetachSave(Pdf, number, saved, Password);
  if (save.exitCode != 0) return ::testing::AssertionFailure() << "pdfdetach -save: " << save.err;
  const std::string got = ReadFile(saved);
  if (got != Bytes)
    return ::testing::AssertionFailure() << "the extracted file differs: " << got.size() << " bytes, expected "
                                         << Bytes.size();

  // Every page is examined. A /FileAttachment on any other page fails, and Page must hold exactly
  // one; other subtypes, such as ThreePagePdf's link, are ignored.
  const QpdfObjects objects(Pdf, Password);
  if (!objects.ok()) return ::testing::AssertionFailure() << objects.error();
  for (int p = 1; p <= objects.PageCount(); ++p) {
    std::vector<const Json*> attachments;
    for (const Json* annot : objects.PageAnnotations(p))
      if ((*annot)["/Subtype"].text == "/FileAttachment") attachments.push_back(annot);
    if (p != Page) {
      if (!attachments.empty())
        return ::testing::AssertionFailure() << "page " << p << " has a file attachment too";
      continue;
    }
    if (attachments.size() != 1)
      return ::testing::AssertionFailure() << "page " << p << " has " << attachments.size() << " file attachments";
    const Json& annot = *attachments[0];
    if (annot["/Type"].text != "/Annot") return ::testing::AssertionFailure() << "no /Type /Annot";
    const Json& spec = objects.Resolve(annot["/FS"]);
    // With UFOptional, /F names the file only when /UF is absent. Otherwise /UF must hold
    // FileName.
    const std::string specName =
        UFOptional && !spec.Has("/UF") ? QpdfText(spec["/F"]) : QpdfText(spec["/UF"]);
    if (spec["/Type"].text != "/Filespec" || specName != FileName)
      return ::testing::AssertionFailure() << "/FS is no file specification of " << FileName;
    for (const auto& [key, text] : Texts)
      if (QpdfText(annot[key]) != text)
        return ::testing::AssertionFailure() << key << " is " << annot[key].text << ", expected " << text;
  }
  // This is checked after the loop because, for a Page outside 1..PageCount, every page would only
  // need to lack attachments and the loop would pass.
  if (Page < 1 || Page > objects.PageCount())
    return ::testing::AssertionFailure() << "no page " << Page;
  return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult CarriesAttachment(const std::string& Pdf, const std::string& Password, int Page,
                                             const std::string& FileName, const std::string& Bytes,
                                             const std::string& Title, const std::string& Author,
                                             const std::vector<std::string>& AllowedWarnings,
                                             const std::vector<std::string>& EarlierFiles) {
  // UFOptional false makes /UF the only name the file specification may give.
  return CheckAttachment(Pdf, Password, Page, FileName, Bytes, {{"/T", Title}, {"/Contents", Author}}, false,
                         AllowedWarnings, EarlierFiles);
}

::testing::AssertionResult CarriesComponentAttachment(const std::string& Pdf, const std::string& Password, int Page,
                                                      const std::string& FileName, const std::string& Bytes,
                                                      const std::string& Title, const std::string& Author,
                                                      const std::vector<std::string>& AllowedWarnings,
                                                      const std::vector<std::string>& EarlierFiles) {
  return CheckAttachment(Pdf, Password, Page, FileName, Bytes, {{"/Subj", Title}, {"/T", Author}}, true,
                         AllowedWarnings, EarlierFiles);
}

std::vector<NullEntryCase> NullPageEntryCases() {
  struct Place {
    const char* name;
    bool onPage;        // else on the middle node
    const char* value;  // object 8 is null, 9 is free, 99 is not in the file
  };
  const Place places[] = {
      {"null on the page", true, "null"},
      {"a reference to a null object on the page", true, "8 0 R"},
      {"a reference to a missing object on the page", true, "99 0 R"},
      {"a reference to a freed object on the page", true, "9 0 R"},
      {"null on the middle node", false, "null"},
      {"a reference to a missing object on the middle node", false, "99 0 R"},
  };
  // These are the four keys the cases null out, with the values root 2 holds for them. One group
  // of cases is made per key, in this order.
  const std::vector<std::pair<std::string, std::string>> rootValues = {{"/Resources", "6 0 R"},
                                                                       {"/MediaBox", "[0 0 300 400]"},
                                                                       {"/CropBox", "[10 20 290 380]"},
                                                                       {"/Rotate", "90"}};
  // With held true all four values go into root 2; with held false, key is left out of the root.
  // middle is appended to node 3's dictionary and page to page 4's, and page 5 never gets an
  // entry.
  const auto document = [&rootValues](const std::string& key, bool held, const std::string& middle,
                                      const std::string& page) {
    std::string root;
    for (const auto& [name, value] : rootValues)
      if (held || name != key) root += " " + name + " " + value;
    const std::string text =
        "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 2" + root + " >>\nendobj\n"
        "3 0 obj\n<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2" + middle + " >>\nendobj\n"
        "4 0 obj\n<< /Type /Page /Parent 3 0 R /Contents 7 0 R" + page + " >>\nendobj\n"
        "5 0 obj\n<< /Type /Page /Parent 3 0 R /Contents 10 0 R >>\nendobj\n"
        "6 0 obj\n<< /Font << /F1 11 0 R >> >>\nendobj\n" +
        StreamObject(7, "BT /F1 24 Tf 40 200 Td (Inherited one) Tj ET") + "8 0 obj\nnull\nendobj\n" +
        StreamObject(10, "BT /F1 24 Tf 40 200 Td (Inherited two) Tj ET") +
        "11 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>\nendobj\n"
        "{xref}trailer\n<< /Size {size} /Root 1 0 R >>\nstartxref\n{startxref}\n%%EOF\n";
    return FixupPdf(text);
  };
  std::vector<NullEntryCase> cases;
  for (const auto& rootValue : rootValues) {
    const std::string& key = rootValue.first;
    // c is made once per key and reused for its six places, which change only name and pdf. The
    // expected boxes and rotation stay the root's values, which the cases expect to show through
    // the null entry.
    NullEntryCase c;
    c.key = key;
    c.mediaBox = {0, 0, 300, 400};
    c.cropBox = {10, 20, 290, 380};
    for (const Place& place : places) {
      const std::string entry = " " + key + " " + place.value;
      c.name = key + ": " + place.name;
      // An onPage place puts the entry in page 4 and leaves node 3 without it; otherwise node 3
      // carries it and page 4 has none.
      c.pdf = document(key, true, place.onPage ? "" : entry, place.onPage ? entry : "");
      cases.push_back(c);
    }
    // Nothing above to inherit: the page looks as if it had no entry.
    c.name = key + ": null on the page, nothing above";
    c.held = false;
    c.pdf = document(key, false, "", " " + key + " null");
    if (key == "/MediaBox") c.mediaBox = {0, 0, 612, 792};
    // With /CropBox missing, the crop box expected is c.mediaBox, still [0 0 300 400] because
    // /MediaBox stays held. With /Resources missing, the page's text is not checked.
    if (key == "/CropBox") c.cropBox = c.mediaBox;
    if (key == "/Rotate") c.rotate = 0;
    if (key == "/Resources") c.drawsText = false;
    cases.push_back(c);
  }
  return cases;
}

::testing::AssertionResult ShowsWhatPagesInherit(const std::string& Pdf, const NullEntryCase& Case) {
  // pdfinfo must report exactly two pages. Both are held to the same expectations, since page 5
  // has no entry of its own.
  const std::vector<PageBoxes> boxes = PdfInfoBoxes(Pdf, 1, 2);
  if (boxes.size() != 2) return ::testing::AssertionFailure() << "pdfinfo -box could not read " << Pdf;
  // Each coordinate may differ by at most 0.006, and the boxes must have the same number of
  // values; rotation is compared exactly.
  const auto near = [](const std::vector<double>& got, const std::vector<double>& want) {
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); ++i)
      if (std::abs(got[i] - want[i]) > 0.006) return false;
    return true;
  };
  const char* words[] = {"Inherited one", "Inherited two"};
  for (int page = 1; page <= 2; ++page) {
    const PageBoxes& shown = boxes[size_t(page - 1)];
    if (!near(shown.mediaBox, Case.mediaBox) || !near(shown.cropBox, Case.cropBox) || shown.rotate != Case.rotate) {
      std::ostringstream seen;
      for (const std::vector<double>* box : {&shown.mediaBox, &shown.cropBox}) {
        seen << "[";
        for (double corner : *box) seen << " " << corner;
        seen << " ] ";
      }
      return ::testing::AssertionFailure() << "page " << page << " shows " << seen.str() << "rotation "
                                           << shown.rotate;
    }
    if (!Case.drawsText) continue;
    // pdftotext writes one page to stdout ("-"). The page fails if its words are missing or stderr
    // mentions an unknown font tag.
    const RunResult text = Run({"pdftotext", "-f", std::to_string(page), "-l", std::to_string(page), Pdf, "-"});
    if (text.out.find(words[page - 1]) == std::string::npos || text.err.find("Unknown font tag") != std::string::npos)
      return ::testing::AssertionFailure() << "page " << page << " lost its text: " << text.out << text.err;
  }
  return ::testing::AssertionSuccess();
}

const std::vector<StreamEndEncryption>& StreamEndEncryptions() {
  // The vector is built on the first call and returned by reference. hint[0] serves '\n' and
  // hint[1] serves '\r'; for example, "RC4 128, Flate" with '\r' starts at variant 1043, which is
  // pad 1043 and X 10.
  static const std::vector<StreamEndEncryption> methods = {
      {"RC4 128, stored", "n", {"128", "--use-aes=n"}, true, {481, 448}},
      {"RC4 128, Flate", "y", {"128", "--use-aes=n"}, true, {2543, 1043}},
      {"AES 128", "y", {"128", "--use-aes=y"}, false, {620, 314}},
      {"AES 256", "n", {"256"}, false, {66, 185}}};
  return methods;
}

::testing::AssertionResult EncryptedWithPageTwoDataEndingIn(const StreamEndEncryption& Method, char Last,
                                                            const std::string& Plain, const std::string& Encrypted,
                                                            std::string& Number) {
  // ThreePagePdf with page two's content led by Pad blanks and drawn at X.
  const std::string base = ThreePagePdf();
  const std::string content = "BT /F1 24 Tf 20 150 Td (Page two) Tj ET";
  const size_t contentAt = base.find(content);
  if (contentAt == std::string::npos) return ::testing::AssertionFailure() << "no page two content";
  // objectAt is where "8 0 obj\n" begins before the content, and objectEnd is the byte after its
  // 7-byte "endobj\n". Each variant replaces the whole of object 8.
  const size_t objectAt = base.rfind("8 0 obj\n", contentAt);
  const size_t objectEnd = base.find("endobj\n", contentAt) + 7;
  // X replaces the two characters "20" of "20 150" and runs from 10 to 99, so the width never
  // changes. For example, Pad 5 and X 37 give five blanks, then "BT /F1 24 Tf 37 150 Td (Page two)
  // Tj ET".
  const auto variant = [&](int Pad, int X) {
    std::string data = std::string(static_cast<size_t>(Pad), ' ') + content;
    data.replace(data.find("20 150"), 2, std::to_string(X));
    // Keeps the objects after object 8 up to the classic table, drops the old table and trailer,
    // and appends fresh placeholders.
    std::string text = base.substr(0, objectAt) + "8 0 obj\n<< /Length " + std::to_string(data.size()) +
                       " >>\nstream\n" + data + "\nendstream\nendobj\n" +
                       base.substr(objectEnd, base.find("xref\n") - objectEnd);
    return FixupPdf(text + "{xref}trailer\n<< /Size {size} /Root 1 0 R >>\nstartxref\n{startxref}\n%%EOF\n");
  };
  // Page two's content in qpdf's file: its object number and where its data
  // lie. (qpdf numbers the objects alike in every variant: asked once.)
  Number.clear();
  size_t Start = 0, Size = 0;
  const auto pageTwoData = [&](const std::string& Text) {
    // Number is looked up once, on the first encrypted file, opened without a password. It is the
    // text before the first blank of page 2's /Contents reference.
    if (Number.empty()) {
      const QpdfObjects objects(Encrypted);
      if (!objects.ok()) return false;
      const std::string ref = objects.Object(objects.PageRef(2))["/Contents"].text;
      Number = ref.substr(0, ref.find(' '));
    }
    // The pattern needs the header at a line start and a one-line dictionary beginning with
    // /Length. Start is the first byte after "stream\n" and Size the stated length; data running
    // past the file's end count as not found.
    const std::regex header("\n" + Number + R"( 0 obj\n<< /Length (\d+)[^>]*>>\nstream\n)");
    std::smatch m;
    if (!std::regex_search(Text, m, header)) return false;
    Start = static_cast<size_t>(m.position(0) + m.length(0));
    Size = std::stoul(m[1].str());
    return Start + Size <= Text.size();
  };
  // The hint first, then every variant in order: RC4 changes its last byte
  // only with the data's length, the others with any byte.
  for (int i = -1; i < 1500 * 90; ++i) {
    const int v = i < 0 ? Method.hint[Last == '\r'] : i;
    WriteFile(Plain, variant(v % 1500, 10 + v / 1500));
    // The empty string after --encrypt is the user password, which lets pageTwoData open the file
    // without one.
    std::vector<std::string> args{"--allow-weak-crypto",      "--static-id",
                                  "--static-aes-iv",          "--object-streams=disable",
                                  "--compress-streams=" + Method.compress, "--encrypt",
                                  "",                         "owner"};
    args.insert(args.end(), Method.keyArgs.begin(), Method.keyArgs.end());
    args.push_back("--");
    if (!QpdfMake(Plain, Encrypted, args)) return ::testing::AssertionFailure() << "qpdf failed: " << Method.name;
    const std::string text = ReadFile(Encrypted);
    if (!pageTwoData(text)) return ::testing::AssertionFailure() << "page two's data not found: " << Method.name;
    // Size > 0 keeps Start + Size - 1 from pointing before the data. The first layout whose last
    // data byte equals Last ends the search, and it still fails if anything stands between the
    // data and "endstream".
    if (Size > 0 && text[Start + Size - 1] == Last) {
      // The data run straight into "endstream", as qpdf writes them.
      if (text.compare(Start + Size, 9, "endstream") != 0)
        return ::testing::AssertionFailure() << "no endstream straight after the data: " << Method.name;
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure() << "no variant ends in the byte: " << Method.name;
}

std::string WithStreamLengthsChanged(const std::string& Pdf, int Delta, int& Changed) {
  std::string text = Pdf;
  Changed = 0;
  // The regex matches only a /Length that directly follows "<<" and is followed by a blank. The
  // matching runs over the unchanged Pdf, and its positions stay valid in text because every
  // replacement keeps the same width.
  const std::regex length(R"(<< /Length (\d+) )");
  for (auto it = std::sregex_iterator(Pdf.begin(), Pdf.end(), length); it != std::sregex_iterator(); ++it) {
    std::string stated = std::to_string(static_cast<long>(std::stoul((*it)[1].str())) + Delta);
    // A result that gains a digit takes the blank after it, so "99 " with Delta 1 becomes "100".
    // One that loses a digit is padded, so "10" with Delta -1 becomes "9 ".
    const size_t width = static_cast<size_t>((*it)[1].length()) +
                         (stated.size() > static_cast<size_t>((*it)[1].length()) ? 1 : 0);
    stated.resize(std::max(stated.size(), width), ' ');
    text.replace(static_cast<size_t>(it->position(1)), width, stated);
    ++Changed;
  }
  return text;
}

}  // namespace klemmo::test
