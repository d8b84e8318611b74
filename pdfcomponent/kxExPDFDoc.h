// The document component with file attachments and formatted-text stamping.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pdfcomponent/kxCstPDFDoc.h"
#include "platform/graphics/Graphics.h"

namespace kx {

// What to embed and how the annotation that shows it looks. The caller makes,
// fills and frees it; AttachFileToPage reads it and writes back DisplayName.
class TkxPDFFileAttachment : public rtl::TObject {
public:
    TkxPDFFileAttachment() = default;
    ~TkxPDFFileAttachment() override;

    // Path of the file to embed.
    std::u16string FileName;
    // 0 Graph, 1 Paperclip, 2 PushPin, 3 Tag; any other value reads as 1.
    uint8_t Icon = 1;
    // Two opposite corners of the annotation rectangle, in the document's
    // MeasurementUnit.
    double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
    // Annotation colour (red in the low byte): blue by default.
    graphics::TColor Color = 0xFF0000;
    // /Contents, /Subj and /T of the annotation.
    std::u16string Description;
    std::u16string Title;
    std::u16string Author;
    // Name under which the file is shown; FileName when empty.
    std::u16string DisplayName;
};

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
    // Embeds Attachment's file in the document and shows it on page PageNo
    // (1-based) by a file-attachment annotation: three new objects (the
    // embedded-file stream, its file specification, the annotation), the
    // annotation's reference appended to the page's /Annots (to a copy of
    // the array for this page when anything else in the document refers to
    // the same array: another page, the form's /Fields). Everything is
    // checked first (page number, page, /Annots, the file), so a failure
    // changes nothing. Raises EInvalidPageError "Invalid page number (%d)",
    // EFileNotFound "%s File Not Found" for a file that cannot be read as a
    // regular file, EkxInvalidCast for a page that is no dictionary and
    // EUnexpectedObjectError for an /Annots that is neither an array nor
    // anything that counts as absent.
    void AttachFileToPage(TkxPDFFileAttachment* Attachment, int32_t PageNo);

    // ---- formatted text ----
    // (kxExPDFDocText.cpp) Stamps Text, a mark-up of runs in one font each,
    // over the pages of PageRange (empty: every page), the runs one after
    // the other on a common baseline starting at (X, Y) in MeasurementUnit
    // (X from the left edge of the visible page box, Y down from its top).
    // Tags, in any letter case: <B> </B>, <I> </I>, <U> </U>,
    // <StrikeOut> </StrikeOut>, and <FONT SIZE=n COLOR=name|#RRGGBB
    // FACE="name" CHARSET="XXX_CHARSET"> ... </FONT>; other text in angle
    // brackets is shown as it is. MeasurementUnit is muPixels during the
    // call and has its old value again afterwards, also when it fails.
    virtual void StampFormattedText(const std::u16string& Text, const std::string& PageRange, double X, double Y);
    // StampFormattedText over every page.
    virtual void StampFormattedTextAllPages(const std::u16string& Text, double X, double Y);
};

}  // namespace kx
