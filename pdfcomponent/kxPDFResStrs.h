// Message texts of the document component (its string table). Texts with
// printf placeholders are filled with rtl::Format.
#pragma once

namespace kx {

// Exceptions of the document component
inline constexpr const char* SFileCorrupted = "File is corrupted";
// A source whose object numbers reach so close to 2^31 that objects made
// for it (an attachment, a stamp) would have no number left.
inline constexpr const char* SObjectNumbersSpent =
    "File is corrupted: its object numbers leave no room for new objects";
inline constexpr const char* SUnexpectedObject = "Unexpected PDF object encountered";
inline constexpr const char* SInvalidPageNumber = "Invalid page number (%d)";
inline constexpr const char* SInvalidPageRange = "Invalid page range (%s)";
inline constexpr const char* SUnsupportedImage = "Unsupported image format (%s)";
inline constexpr const char* SUnsupportedFont = "Unsupported Font (%s)";
inline constexpr const char* SFileNotFound = "%s File Not Found";
// An encrypted file whose password was refused (no OnPassword handler).
inline constexpr const char* SInvalidPassword = "Invalid password: the document is encrypted and the password is wrong";
inline constexpr const char* SInvalidPropertyValue = "Invalid property value (%s)";
// A document whose data would take more than the component allows for one
// document (kxPDFLimits.h, document budgets), and a load that ran out of memory.
inline constexpr const char* SDecodeBudgetExceeded =
    "The document cannot be loaded: its compressed data expand to more than %lld bytes";
inline constexpr const char* SObjectBudgetExceeded =
    "The document cannot be loaded: its objects need more than %lld bytes of memory";
// Entries in use of the cross-reference data past the count allowed for a
// file of its size (kxPDFLimits.h, kMaxXRefEntriesPerFileByte).
inline constexpr const char* SXRefEntriesExceeded =
    "The document cannot be loaded: its cross-reference data list more than %lld objects in use";
inline constexpr const char* SOutOfMemoryLoading = "The document cannot be loaded: there is not enough memory";

// Status and warning messages
inline constexpr const char* SReadingXRefStream = "Reading Cross-Reference Stream Table";
inline constexpr const char* SReadingXRefTable = "Reading Cross-Reference Table";
inline constexpr const char* STraversingPages = "Traversing Pages...";
inline constexpr const char* SProcessingDestinations = "Processing Destinations";
inline constexpr const char* SProcessingAnnotations = "Processing Annotations...";
inline constexpr const char* SAcroFormsProcessed = "AcroForms Processed";
inline constexpr const char* SProcessingNameTree = "Processing Name Tree...";
inline constexpr const char* SReadingOutlines = "Reading Outlines...";
inline constexpr const char* SStreamInsideArray = "Stream Object found inside Array!";
// A stamp text with characters its font's encoding has no code for (they
// are shown as a close spelling, "?" or a blank).
inline constexpr const char* SStampCharactersReplaced = "%d character(s) of the stamp text replaced: not in %s";
inline constexpr const char* SInvalidObjectNumber = "Invalid Object number in PDF (%d)";
inline constexpr const char* SPageTreeNodeRepeated = "Page tree loop at object (%d)";
inline constexpr const char* SDocumentReadComplete = "Document read complete. Pages read = %d";
inline constexpr const char* SSavingFile = "Saving File %s";
inline constexpr const char* SSaveComplete = "Save Complete";
inline constexpr const char* SBuildingOutlines = "Building Outlines...";
inline constexpr const char* SBuildingObjects = "Building Objects...";
inline constexpr const char* SWritingPages = "Writing Pages";
inline constexpr const char* SWritingXRefTable = "Writing Cross-Reference Table";

}  // namespace kx
