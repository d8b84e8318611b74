// The document component with file attachments and formatted-text stamping.
#pragma once

#include <functional>
#include <string>

#include "pdfcomponent/kxCstPDFDoc.h"

namespace kx {

using TkxChangeAttachmentNameEvent =
    std::function<void(rtl::TObject* Sender, const std::string& AFileName, std::string& ANewFileName)>;

class TkxExPDFDocument : public TkxCustomPDFDocument {
public:
    explicit TkxExPDFDocument(rtl::TComponent* Owner);
    ~TkxExPDFDocument() override;

    // Published; fired only when set.
    TkxChangeAttachmentNameEvent OnAttachmentNameChange;

    // The form fields are part of the document's state, so Reset and Clear of
    // the base class already free them with everything else.

    // ---- attachments ----

    // ---- formatted text ----
};

}  // namespace kx
