// Opening a file with the program the desktop associates with it (the
// "Open" of a file manager), as a program does after saving a document.
#pragma once

#include <functional>
#include <string>

namespace kernel {

// An opener answers whether the opening was started.
using TFileOpener = std::function<bool(const std::string& fileName)>;

// Installs the opener that OpenFileWithAssociatedProgram uses (a window layer
// installs its own; tests record the calls). An empty opener restores the
// default.
void SetFileOpener(TFileOpener opener);

// Opens the file (UTF-8 name). The default runs the desktop's opener program
// (xdg-open) directly, never through a shell: the absolute file name reaches
// it as its one argument, so no character of the name is interpreted. Does
// not wait for the program. False when the file does not exist or nothing
// could be started.
bool OpenFileWithAssociatedProgram(const std::string& fileName);

}  // namespace kernel
