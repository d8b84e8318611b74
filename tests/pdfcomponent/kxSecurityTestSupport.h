// Encrypted test documents for the security handler's tests: a one-page
// document with a known title and content stream, encrypted by qpdf.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace kxtest {

inline const char* const kSecretTitle = "Secret title";
inline const char* const kSecretContent = "BT /F1 12 Tf (Hello secret) Tj ET";

// The title is in object 2 (an information dictionary with a /Producer, so
// that loading takes it over), the content stream is object 5; IdHex gives the
// document an /ID whose strings hold those bytes.
inline std::string SecretPdf(const std::string& IdHex = {}) {
    std::string text = std::string("%PDF-1.4\n") +
                       "1 0 obj << /Type /Catalog /Pages 3 0 R >> endobj\n"
                       "2 0 obj << /Title (" + kSecretTitle + ") /Producer (test) >> endobj\n"
                       "3 0 obj << /Type /Pages /Kids [4 0 R] /Count 1 >> endobj\n"
                       "4 0 obj << /Type /Page /Parent 3 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >> endobj\n"
                       "5 0 obj << /Length " + std::to_string(std::string(kSecretContent).size()) + " >> stream\n" +
                       kSecretContent + "\nendstream endobj\n{xref}trailer << /Size {size} /Root 1 0 R /Info 2 0 R";
    if (!IdHex.empty()) text += " /ID [<" + IdHex + "><" + IdHex + ">]";
    return klemmo::test::FixupPdf(text + " >>\nstartxref\n{startxref}\n%%EOF\n");
}

// SecretPdf(IdHex) encrypted by qpdf with the given --encrypt arguments
// (user password, owner password, key length, options), streams left
// uncompressed; ObjectStreams is qpdf's --object-streams mode.
inline std::string QpdfEncrypted(const std::vector<std::string>& EncryptArgs, const std::string& IdHex = {},
                                 const std::string& ObjectStreams = "disable") {
    klemmo::test::TempDir dir;
    klemmo::test::WriteFile(dir.file("in.pdf"), SecretPdf(IdHex));
    std::vector<std::string> argv = {"qpdf", "--allow-weak-crypto", "--object-streams=" + ObjectStreams,
                                     "--compress-streams=n", "--encrypt"};
    argv.insert(argv.end(), EncryptArgs.begin(), EncryptArgs.end());
    argv.insert(argv.end(), {"--", dir.file("in.pdf"), dir.file("out.pdf")});
    const auto r = klemmo::test::Run(argv);
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.err;   // 3: succeeded with warnings
    return klemmo::test::ReadFile(dir.file("out.pdf"));
}

}  // namespace kxtest
