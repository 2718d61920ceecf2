#pragma once
// The firmware containers installed for a device, found and ordered as the
// firmware update dialog lists them: every "*.cfw" below the firmware folder
// and its sub-folders whose vendor and application product ID fit the
// device, sorted by version text, the larger text first.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "firmware/umcFirmware.h"

class TmcHIDProduct;

struct TmcFirmwareListItem {
    std::string Version;  // the container's FVersion, the row's caption
    std::string Date;     // its release date as "dd mmm, yyyy"
    std::string FileName; // full path
};

// "27 Apr, 2011".
std::string FirmwareDateText(TDateTime Date);

// Calls Found with every file in Folder whose name matches Mask (a shell
// pattern such as "*.cfw"), then searches each sub-folder the same way.
// Entries are taken in name order; links to folders are not followed, so a
// loop of links cannot make the search endless. Unreadable folders are
// passed over.
void FindFiles(const std::string& Folder, const std::string& Mask,
               const std::function<void(const std::string& FileName)>& Found);

// Whether the container that AFirmware has open is for this device: its
// vendor ID is the device's and its product ID the device's application
// product ID (TmcFirmwareUpdate::ApplicationProductID).
bool FirmwareFitsProduct(const TmcFirmware& AFirmware, TmcHIDProduct& AProduct);

// The containers below Folder that open and fit the device, sorted. Each is
// opened with AFirmware and closed again. Only containers of the user or of
// root that others cannot write are opened (CheckTrustedContainer); the
// others go to Refused, when given, with the reason.
std::vector<TmcFirmwareListItem> ListFirmwareFiles(
    TmcFirmware& AFirmware, TmcHIDProduct& AProduct, const std::string& Folder,
    const std::function<void(const std::string& FileName, const std::string& Why)>& Refused = {});

// Orders texts as the dialog's lists do: ordinal comparison, the larger text
// first; equal texts keep their order.
template <class T, class Caption> void SortByCaptionDescending(std::vector<T>& Items, Caption caption)
{
    std::stable_sort(Items.begin(), Items.end(),
                     [&](const T& a, const T& b) { return caption(a).compare(caption(b)) > 0; });
}
