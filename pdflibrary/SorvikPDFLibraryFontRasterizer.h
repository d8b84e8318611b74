// Font collections of a page tree: the font data records and character maps
// a page tree keeps, and the font files installed for it (removed from the
// font services and deleted when the collection goes).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryCMap.h"
#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "platform/rtl/Classes.h"

namespace pdflib {

// A font-data record of a collection; owns up to four objects (the fourth
// only when OwnsFourth is set).
class TPDFFontCollectionData : public rtl::TObject {
public:
    ~TPDFFontCollectionData() override;

    std::array<rtl::TObject*, 4> Objects{};
    bool OwnsFourth = false;
};

class TPDFFontCollection : public rtl::TObject {
public:
    TPDFFontCollection();
    // Frees the CMap objects and the font-data records, then removes every
    // installed font file from the font services and deletes it.
    ~TPDFFontCollection() override;

    bool GetInstallFonts() const { return FInstallFonts; }
    void SetInstallFonts(bool Value) { FInstallFonts = Value; }
    // UTF-8 names of the font files installed for this collection.
    TVelqoPDFStringList* GetInstalledFiles() const { return FInstalledFiles.get(); }
    // Takes ownership of Record / Map.
    void AddData(TPDFFontCollectionData* Record);
    void AddCMap(TSorvikPDFLibraryCMap* Map);
    int32_t DataCount() const { return static_cast<int32_t>(FData.size()); }
    int32_t CMapCount() const { return FCMapCount; }

private:
    bool FInstallFonts = false;
    [[maybe_unused]] bool FSecondFlag = false;   // carried, read by nothing here
    std::unique_ptr<TVelqoPDFStringList> FInstalledFiles;
    std::vector<TPDFFontCollectionData*> FData;
    std::vector<TSorvikPDFLibraryCMap*> FCMaps;
    int32_t FCMapCount = 0;
};

}  // namespace pdflib
