/*
 * Starts external programs and handles files and fixtures for the tests. Run is the one way out to
 * another program: each wrapper such as QpdfCheck or PdfInfoBoxes builds an argument vector,
 * passes it to Run, and reads the captured exit code and output. TempDir owns a fresh directory
 * for one test and removes it when destroyed. FixupPdf fills the cross-reference placeholders of a
 * hand-written PDF from the object headers it finds.
 */
#include "support/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

// The current environment, passed unchanged to every program Run starts.
extern char** environ;

namespace klemmo::test {

// Starts argv[0] through PATH with its standard streams on three pipes, feeds it stdinText,
// collects stdout and stderr until both close, then waits for it to exit. One poll loop serves all
// three pipes at once, because draining one stream to its end first could block forever while the
// program waits for room on another.
RunResult Run(const std::vector<std::string>& argv, const std::string& stdinText) {
  RunResult r;
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  // In the child, after the copies onto 0, 1 and 2, all six original ends are closed so the
  // program holds no stray pipe ends; an open write end there would keep a stream from ever
  // reaching end of file.
  for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
    posix_spawn_file_actions_addclose(&fa, fd);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes the ends it gave the child; its own copy of a write end would otherwise keep
  // that stream open after the child exits.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    r.err = "cannot start " + argv[0];
    return r;
  }
  size_t written = 0;
  // With nothing to send, standard input is closed at once so the program sees end of file instead
  // of waiting.
  if (stdinText.empty()) {
    close(inPipe[1]);
    inPipe[1] = -1;
  }
  bool outOpen = true, errOpen = true;
  char buf[65536];
  while (outOpen || errOpen) {
    pollfd fds[3];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (outOpen) { fds[n] = {outPipe[0], POLLIN, 0}; outIdx = n++; }
    if (errOpen) { fds[n] = {errPipe[0], POLLIN, 0}; errIdx = n++; }
    if (inPipe[1] >= 0) { fds[n] = {inPipe[1], POLLOUT, 0}; inIdx = n++; }
    if (poll(fds, n, -1) < 0) break;
    if (outIdx >= 0 && fds[outIdx].revents) {
      ssize_t k = read(outPipe[0], buf, sizeof buf);
      if (k <= 0) outOpen = false; else r.out.append(buf, static_cast<size_t>(k));
    }
    if (errIdx >= 0 && fds[errIdx].revents) {
      ssize_t k = read(errPipe[0], buf, sizeof buf);
      if (k <= 0) errOpen = false; else r.err.append(buf, static_cast<size_t>(k));
    }
    if (inIdx >= 0 && fds[inIdx].revents) {
      ssize_t k = write(inPipe[1], stdinText.data() + written, stdinText.size() - written);
      if (k > 0) written += static_cast<size_t>(k);
      // Standard input is closed once all bytes are written or a write fails, which gives the
      // program its end of file.
      if (k <= 0 || written == stdinText.size()) { close(inPipe[1]); inPipe[1] = -1; }
    }
  }
  if (inPipe[1] >= 0) close(inPipe[1]);
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A program ended by a signal reports 128 plus the signal number, as shells do, so signal 9
  // gives 137.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Creates a new, uniquely named directory under TMPDIR, or under /tmp when TMPDIR is unset or
// empty; mkdtemp replaces the six X's. Throws when no directory can be made.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::filesystem::path root = base && *base ? base : "/tmp";
  std::string templ = (root / "klemmo-test-XXXXXX").string();
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner permissions are added back to the directory first, because a test may have removed them
  // and remove_all could then not empty it. Errors go to ec, so the destructor never throws.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

// Returns names only, sorted, so tests can compare listings whatever order the file system returns
// them in.
std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  // trunc replaces any earlier content instead of overwriting only its start.
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path SourceDir() { return KLEMMO_SOURCE_DIR; }
std::filesystem::path SharedFixture(const std::string& name) {
  return std::filesystem::path(KLEMMO_SHARED_FIXTURES) / name;
}
std::filesystem::path Fixture(const std::string& name) { return SourceDir() / "tests" / "fixtures" / name; }

// Turns a hand-written PDF with the placeholders {xref}, {startxref} and {size} into one with a
// matching cross-reference table. Only headers before {xref} count, and without that placeholder
// the text comes back unchanged.
std::string FixupPdf(const std::string& text) {
  // Collect "N G obj" headers at line starts, then write the table where asked.
  std::string body = text;
  size_t xrefPos = body.find("{xref}");
  std::map<int, std::pair<size_t, int>> offsets;
  std::regex header(R"((^|[\r\n])(\d+) (\d+) obj)");
  std::string head = xrefPos == std::string::npos ? body : body.substr(0, xrefPos);
  for (auto it = std::sregex_iterator(head.begin(), head.end(), header); it != std::sregex_iterator(); ++it) {
    // The offset skips the newline matched by the first group, so it points at the object number
    // itself; a repeated number keeps its last header.
    size_t pos = static_cast<size_t>(it->position(0)) + (*it)[1].length();
    offsets[std::stoi((*it)[2].str())] = {pos, std::stoi((*it)[3].str())};
  }
  if (xrefPos == std::string::npos) return body;
  // The table has one row per number up to the highest: with objects 1 and 3 the size is 4, and
  // rows 0 and 2 are free entries.
  int size = offsets.empty() ? 1 : offsets.rbegin()->first + 1;
  std::string table = "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
  for (int i = 1; i < size; ++i) {
    char line[32];
    auto f = offsets.find(i);
    if (f == offsets.end())
      snprintf(line, sizeof line, "%010d %05d f \n", 0, 0);
    else
      snprintf(line, sizeof line, "%010zu %05d n \n", f->second.first, f->second.second);
    table += line;
  }
  // The table takes the place of the six-character {xref}, so xrefPos is also the table's offset,
  // which is what {startxref} then receives; {size} receives the row count.
  std::string result = body.substr(0, xrefPos) + table + body.substr(xrefPos + 6);
  size_t sx = result.find("{startxref}");
  if (sx != std::string::npos) result.replace(sx, 11, std::to_string(xrefPos));
  size_t sz = result.find("{size}");
  if (sz != std::string::npos) result.replace(sz, 6, std::to_string(size));
  return result;
}

// The password option goes right after the program name, before the other arguments.
static std::vector<std::string> WithPassword(std::vector<std::string> argv, const std::string& pw) {
  if (!pw.empty()) argv.insert(argv.begin() + 1, "--password=" + pw);
  return argv;
}

RunResult QpdfCheck(const std::string& pdf, const std::string& password) {
  return Run(WithPassword({"qpdf", "--check", pdf}, password));
}
RunResult QpdfJson(const std::string& pdf, const std::string& password) {
  return Run(WithPassword({"qpdf", "--json", pdf}, password));
}
RunResult QpdfShowEncryption(const std::string& pdf, const std::string& password) {
  return Run(WithPassword({"qpdf", "--show-encryption", pdf}, password));
}
RunResult PdfInfo(const std::string& pdf, const std::string& password) {
  std::vector<std::string> argv{"pdfinfo"};
  if (!password.empty()) { argv.push_back("-upw"); argv.push_back(password); }
  argv.push_back(pdf);
  return Run(argv);
}
// Passes args between the program name and the two files, so the call is qpdf args… in out.
bool QpdfMake(const std::string& in, const std::string& out, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"qpdf"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(in);
  argv.push_back(out);
  RunResult r = Run(argv);
  return r.exitCode == 0 || r.exitCode == 3;  // 3: warnings, file written
}
// Returns -1 both when pdfinfo fails and when its output has no Pages line.
int PdfInfoPages(const std::string& pdf, const std::string& password) {
  RunResult r = PdfInfo(pdf, password);
  if (r.exitCode != 0) return -1;
  std::smatch m;
  std::regex re(R"(Pages:\s+(\d+))");
  if (std::regex_search(r.out, m, re)) return std::stoi(m[1].str());
  return -1;
}

// Reads pdfinfo -box for pages first..last into a vector whose entry i is page first + i. A page
// missing from the output keeps its default values, and a bad range or failed run gives an empty
// vector.
std::vector<PageBoxes> PdfInfoBoxes(const std::string& pdf, int first, int last) {
  std::vector<PageBoxes> pages;
  if (first < 1 || last < first) return pages;
  RunResult r = Run({"pdfinfo", "-box", "-f", std::to_string(first), "-l", std::to_string(last), pdf});
  if (r.exitCode != 0) return pages;
  pages.resize(size_t(last - first + 1));
  std::regex boxLine(R"(^Page\s+(\d+) (MediaBox|CropBox):\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+))");
  std::regex rotLine(R"(^Page\s+(\d+) rot:\s+(\d+))");
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // A line is used only if it is a box line (page, box name, four numbers) or a rotation line;
    // anything else, and any page outside the range, is skipped.
    const bool box = std::regex_search(line, m, boxLine);
    if (!box && !std::regex_search(line, m, rotLine)) continue;
    const int page = std::stoi(m[1]);
    if (page < first || page > last) continue;
    PageBoxes& facts = pages[size_t(page - first)];
    if (!box) {
      facts.rotate = std::stoi(m[2]);
      continue;
    }
    std::vector<double> corners{std::stod(m[3]), std::stod(m[4]), std::stod(m[5]), std::stod(m[6])};
    (m[2] == "MediaBox" ? facts.mediaBox : facts.cropBox) = corners;
  }
  return pages;
}

// Returns the CPU time of the whole process, all threads included, not wall-clock time.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Takes two hex digits per byte in either case, so "0fA0" gives 0F A0; a trailing odd digit is
// dropped.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Writes lowercase hex, two digits per byte, high nibble first, so byte 0F gives "0f".
std::string ToHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace klemmo::test
