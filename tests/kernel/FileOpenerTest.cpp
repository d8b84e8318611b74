// Opening a saved file with its associated program goes through the opener a
// program installs; names reach it as they are, missing files never.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/FileOpener.h"
#include "support/TestSupport.h"

namespace {

TEST(FileOpenerTest, InstalledOpenerGetsExistingFilesOnly)
{
    klemmo::test::TempDir dir;
    // Characters a shell would interpret stay part of the one name.
    const std::string name = dir.file("a b;$(touch x)'\".pdf");
    klemmo::test::WriteFile(name, "%PDF-1.4\n");
    std::vector<std::string> opened;
    bool answer = true;
    kernel::SetFileOpener([&](const std::string& fileName) {
        opened.push_back(fileName);
        return answer;
    });
    EXPECT_TRUE(kernel::OpenFileWithAssociatedProgram(name));
    answer = false;
    EXPECT_FALSE(kernel::OpenFileWithAssociatedProgram(name));
    EXPECT_FALSE(kernel::OpenFileWithAssociatedProgram(dir.file("missing.pdf")));
    EXPECT_FALSE(kernel::OpenFileWithAssociatedProgram(dir.path().string()));   // a folder is no file
    kernel::SetFileOpener(nullptr);
    EXPECT_EQ(opened, (std::vector<std::string>{name, name}));
    EXPECT_FALSE(std::filesystem::exists(dir.file("x")));
}

}  // namespace
