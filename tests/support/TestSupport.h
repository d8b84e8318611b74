// Shared test helpers: temporary folders, files, and the independent readers
// (qpdf, poppler) that every written PDF must satisfy.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace klemmo::test {

// Result of running an external program.
struct RunResult {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a program with arguments (no shell involved) and captures both outputs.
RunResult Run(const std::vector<std::string>& argv, const std::string& stdinText = {});

// A fresh folder below the system temporary folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& p);
// Names of the entries of a folder, sorted.
std::vector<std::string> FolderEntries(const std::filesystem::path& folder);
void WriteFile(const std::filesystem::path& p, const std::string& bytes);

// Folder of the source tree and of the real-producer PDFs next to it.
std::filesystem::path SourceDir();
std::filesystem::path SharedFixture(const std::string& name);  // ../shared/fixtures/NAME
// Ends a GoogleTest test as skipped when ../shared/fixtures is not beside the
// source tree (a clone used on its own).
#define KLEMMO_SKIP_WITHOUT_SHARED_FIXTURES()                                                  \
  do {                                                                                         \
    if (!std::filesystem::exists(::klemmo::test::SharedFixture("cairo-3-pages.pdf"))) {        \
      GTEST_SKIP() << "the shared fixtures are not present";                                   \
    }                                                                                          \
  } while (false)
std::filesystem::path Fixture(const std::string& name);        // tests/fixtures/NAME

// Builds a PDF from text in which "{xref}" is replaced by a correct classic
// cross-reference table (from the "N 0 obj" headers found) plus trailer start
// and "{startxref}" by the offset of that table. Lets tests keep tiny
// readable PDFs instead of opaque binaries.
std::string FixupPdf(const std::string& text);

// Independent readers. Each returns the program's result; tests assert on it.
RunResult QpdfCheck(const std::string& pdf, const std::string& password = {});
RunResult QpdfJson(const std::string& pdf, const std::string& password = {});
RunResult QpdfShowEncryption(const std::string& pdf, const std::string& password = {});
RunResult PdfInfo(const std::string& pdf, const std::string& password = {});
// Makes a variant of a PDF with qpdf: args are qpdf options placed before the in/out files.
bool QpdfMake(const std::string& in, const std::string& out, const std::vector<std::string>& args);
// Number of pages as pdfinfo reports it, -1 when pdfinfo fails.
int PdfInfoPages(const std::string& pdf, const std::string& password = {});
// The boxes and rotation of pages First to Last as `pdfinfo -box -f First -l
// Last` prints them (two decimals), one entry per page in order; empty
// when pdfinfo fails.
struct PageBoxes {
  std::vector<double> mediaBox, cropBox;
  int rotate = 0;
};
std::vector<PageBoxes> PdfInfoBoxes(const std::string& pdf, int first, int last);

// CPU time this process has used so far (user and system, all threads), in
// seconds. Tests that bound how long a run may take bound this, not the wall
// clock: a machine busy with other work stretches the clock time of a run
// many times over, its CPU time hardly.
double ProcessCpuSeconds();

// Bytes from hexadecimal text (pairs of digits) and back, in lower case.
std::string FromHex(const std::string& hex);
std::string ToHex(const std::string& bytes);

}  // namespace klemmo::test
