#include "platform/kernel/FileOpener.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/kernel/Kernel.h"

namespace kernel {

namespace {

TFileOpener& InstalledOpener()
{
    static TFileOpener opener;
    return opener;
}

bool DefaultOpener(const std::string& fileName)
{
    // An absolute name: a relative one starting with "-" would read as an option.
    char resolved[PATH_MAX];
    if (::realpath(fileName.c_str(), resolved) == nullptr)
        return false;
    // Started twice removed, so that the program outlives nothing of ours and
    // leaves no child to wait for.
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            char* const argv[] = {const_cast<char*>("xdg-open"), resolved, nullptr};
            ::execvp("xdg-open", argv);
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

void SetFileOpener(TFileOpener opener) { InstalledOpener() = std::move(opener); }

bool OpenFileWithAssociatedProgram(const std::string& fileName)
{
    if (!FileExists(fileName))
        return false;
    if (InstalledOpener())
        return InstalledOpener()(fileName);
    return DefaultOpener(fileName);
}

}  // namespace kernel
