// Font collections of a page tree.
#include "pdflibrary/SorvikPDFLibraryFontRasterizer.h"

#include "pdflibrary/SorvikPDFLibraryTypes.h"
#include "platform/fonts/FontServices.h"

namespace pdflib {

TPDFFontCollectionData::~TPDFFontCollectionData()
{
    // Objects starts zeroed, so the first three slots are deleted unchecked; an empty slot deletes
    // a null pointer, which does nothing.
    for (size_t i = 0; i < 3; ++i)
        delete Objects[i];
    if (OwnsFourth)
        delete Objects[3];
}

TPDFFontCollection::TPDFFontCollection() : FInstalledFiles(std::make_unique<TVelqoPDFStringList>()) {}

TPDFFontCollection::~TPDFFontCollection()
{
    // AddCMap keeps FCMapCount equal to FCMaps.size(); the loop checks both bounds anyway.
    for (int32_t i = 0; i < FCMapCount && i < static_cast<int32_t>(FCMaps.size()); ++i)
        delete FCMaps[static_cast<size_t>(i)];
    for (TPDFFontCollectionData* record : FData)
        delete record;
    for (int32_t i = 0; i < FInstalledFiles->Count(); ++i) {
        // Each listed file is first removed from the font services and then deleted from disk.
        const std::string path = FInstalledFiles->GetString(i);
        fonts::RemoveInstalledFontFile(path);
        WideDeleteFile(UTF8ToWide(path));
    }
}

void TPDFFontCollection::AddData(TPDFFontCollectionData* Record)
{
    // A null Record is ignored rather than stored.
    if (Record)
        FData.push_back(Record);
}

void TPDFFontCollection::AddCMap(TSorvikPDFLibraryCMap* Map)
{
    if (!Map)
        return;
    FCMaps.push_back(Map);
    FCMapCount = static_cast<int32_t>(FCMaps.size());
}

}  // namespace pdflib
