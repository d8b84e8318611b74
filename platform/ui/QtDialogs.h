// The program's dialogs: Qt's own (non-native) message box, input box and
// file dialogs, and the desktop's handler for web addresses and documents.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/Dialogs.h"

namespace ui {

class QtDialogs : public Dialogs {
public:
    void MessageBox(const std::u16string& caption, const std::u16string& text, TMsgIcon icon) override;
    bool InputQuery(const std::u16string& caption, const std::u16string& prompt, std::u16string& value,
                    bool masked) override;
    bool FileDialog(const TFileDialogRequest& request, std::u16string& fileName) override;
    bool OpenAddress(const std::u16string& address) override;
    int32_t ShowModal(TForm& form) override;
};

// The filter as Qt name filters: "Description (patterns)", one per entry. A
// trailing "(...)" of the description that repeats the patterns is replaced
// by Qt's form of them; "*.*" (every file on Windows) becomes "*".
std::vector<std::u16string> ToQtNameFilters(const std::u16string& filter);

// Hands an http, https or file address to the desktop's handler (no shell is
// involved). Other schemes and malformed addresses are refused (false).
bool OpenAddress(const std::u16string& address);

}  // namespace ui
