// Source documents for the attach tests, made at test time, and the check
// that a written document carries an attachment as independent readers see
// it (qpdf --check, qpdf --json, pdfdetach -list / -save).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace klemmo::test {

// How the second page holds its annotation array in ThreePagePdf.
enum class AnnotsForm {
  None,      // no /Annots
  Direct,    // /Annots [12 0 R] in the page
  Indirect,  // /Annots 11 0 R, used by this page only
  Shared,    // /Annots 11 0 R on pages 1 and 2
};

// A 3-page document (300 x 300): a two-level page tree whose root alone
// carries /Resources (font /F1) and /MediaBox, so pages 1 and 2 inherit them
// from two levels up; page n shows "Page one", "Page two", "Page three".
// Object 11 is an annotation array holding link annotation 12 0 R.
std::string ThreePagePdf(AnnotsForm Annots = AnnotsForm::None);

// The same pages with a hybrid cross-reference: the root's resources sit in
// an object stream that only the /XRefStm stream lists (the classic table
// marks the object free).
std::string HybridThreePagePdf();

struct PdfVariant {
  std::string name;
  std::string path;
  std::string password;   // the user password to open it with
  bool encrypted = false;
};

// Every kind of source the reader handles, written into Dir: plain, object
// streams, linearized, hybrid, two damaged copies and the encryption
// revisions 2 to 6 (user password "user", owner "owner"), plus one encrypted
// with an empty user password. All have three pages.
std::vector<PdfVariant> MakeSourceVariants(const TempDir& Dir);

// True when qpdf --check passed, or ended with warnings (exit 3) that each
// hold one of the Allowed texts.
bool OnlyAllowedWarnings(const RunResult& Check, const std::vector<std::string>& Allowed);

// True when Pdf passes qpdf --check, carries one embedded file named
// FileName whose bytes are Bytes (pdfdetach -list and -save) besides the ones
// named in EarlierFiles (those the source held, listed first), and page Page
// (and only that page) has a /FileAttachment annotation whose /FS names it,
// with /T Title and /Contents Author (UTF-8). qpdf --check may end with
// warnings only where each one holds one of AllowedWarnings (what the
// source's own structure draws and the output keeps, such as a page object
// that stays listed in two places).
::testing::AssertionResult CarriesAttachment(const std::string& Pdf, const std::string& Password, int Page,
                                             const std::string& FileName, const std::string& Bytes,
                                             const std::string& Title, const std::string& Author,
                                             const std::vector<std::string>& AllowedWarnings = {},
                                             const std::vector<std::string>& EarlierFiles = {});

// The same checks for the document component's attachment: the annotation
// carries the title as /Subj and the author as /T, and the file specification
// names the file by /F (by /UF when the name does not fit the code page).
::testing::AssertionResult CarriesComponentAttachment(const std::string& Pdf, const std::string& Password, int Page,
                                                      const std::string& FileName, const std::string& Bytes,
                                                      const std::string& Title, const std::string& Author,
                                                      const std::vector<std::string>& AllowedWarnings = {},
                                                      const std::vector<std::string>& EarlierFiles = {});

// A source whose first page holds its /Resources, /MediaBox, /CropBox or
// /Rotate as an entry that reads as null (null, or a reference to a null,
// missing or freed object), or whose middle page-tree node does, while the
// root holds the value; for the cases with held false, nothing above holds
// one. Root 2 holds /MediaBox [0 0 300 400], /CropBox [10 20 290 380],
// /Rotate 90 and font /F1; node 3 below it holds pages 1 and 2, which show
// "Inherited one" and "Inherited two" in it. Page 2 has no entry of its own,
// so both pages must look alike to every reader.
struct NullEntryCase {
  std::string name;
  std::string key;   // "/Resources", "/MediaBox", "/CropBox" or "/Rotate"
  bool held = true;  // the root holds a value for key
  std::string pdf;
  // What readers show on both pages.
  std::vector<double> mediaBox, cropBox;
  int rotate = 90;
  bool drawsText = true;
};
std::vector<NullEntryCase> NullPageEntryCases();

// Both pages of a NullEntryCase document as the case expects them: the boxes
// and rotation by pdfinfo -box, the words by pdftotext with no complaint
// about a font it cannot find.
::testing::AssertionResult ShowsWhatPagesInherit(const std::string& Pdf, const NullEntryCase& Case);

// How qpdf encrypts ThreePagePdf for the tests of stream data that run
// straight into "endstream" (empty user password, owner "owner").
struct StreamEndEncryption {
  const char* name;
  std::string compress;               // qpdf's --compress-streams
  std::vector<std::string> keyArgs;   // after --encrypt "" owner
  bool rc4;
  // The page-two variants found for data ending in 0x0A and in 0x0D, tried
  // first. (qpdf draws an AES-256 file key anew on each run: there the
  // search finds another.)
  int hint[2];
};

// RC4-128 stored and with Flate, AES-128 and AES-256.
const std::vector<StreamEndEncryption>& StreamEndEncryptions();

// ThreePagePdf encrypted by qpdf as Method says, under a fixed /ID and AES
// IV, whose page-two content data end in byte Last and run straight into
// "endstream". It is made without chance: page two's content is led by
// blanks and drawn elsewhere until qpdf's data for it end in the byte (the
// hint first). The plain file is written at Plain, the encrypted one at
// Encrypted; Number is page two's content object number.
::testing::AssertionResult EncryptedWithPageTwoDataEndingIn(const StreamEndEncryption& Method, char Last,
                                                            const std::string& Plain, const std::string& Encrypted,
                                                            std::string& Number);

// Pdf with every "<< /Length N " changed by Delta; the bytes keep their
// places (a /Length that gains a digit takes the blank after it, one that
// loses one gets a blank). Changed counts them.
std::string WithStreamLengthsChanged(const std::string& Pdf, int Delta, int& Changed);

}  // namespace klemmo::test
