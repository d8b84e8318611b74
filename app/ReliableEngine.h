// The "Reliable" engine: the PDF library's API object behind IAttachEngine.
#pragma once

#include <memory>

#include "app/AttachEngine.h"

namespace app {

// A new API object (TSorvikPDFLibrary1111) wrapped for the window.
std::unique_ptr<IAttachEngine> MakeReliableEngine();

}  // namespace app
