/*
 * Decides from the device listing which image a device gets and what an update of all devices does
 * with each row. ChooseImage goes through the device states in turn and either sets imageIndex or
 * fills in a status and a message, each step relying on the earlier ones having returned.
 * PlanUpdateAll sorts rows by state, then refuses the whole run if a bootloader waiting in the
 * listing clashes with a row to be updated.
 */
#include "cli/UpdatePlanner.h"

#include "cli/ExitStatus.h"
#include "common/FixedText.h"
#include "common/Products.h"
#include "discovery/SharedBootloader.h"
#include "package/Catalogue.h"
#include "package/ImageNames.h"

namespace cli {

namespace {

int CatalogueIndexOf(const std::string& name) {
    // Gives the first match, or -1 when no carried image has the name.
    for (int i = 0; i < kCatalogueSize; ++i)
        if (NarrowFieldText(firmwareCatalogue[i].name) == name) return i;
    return -1;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    // An empty list reads "none", so that messages such as "(offered: none)" stay complete.
    return out.empty() ? "none" : out;
}

}  // namespace

std::string DeviceLabel(const ListedDevice& device) { return device.serial + " (" + device.model + ")"; }

std::string BusyRefusal(const ListedDevice& device) {
    return DeviceLabel(device) + " is busy: " + ClaimHolderText(device.busyWith) +
           " holds it or updates a device of its product; nothing was touched";
}

ImageDecision ChooseImage(const ListedDevice& device, const std::string& requested) {
    ImageDecision d;
    const std::string label = DeviceLabel(device);
    // -1 stands both for no name given and for a name not carried, so the code below looks at
    // requested.empty() before reading it as an unknown name.
    const int requestedIndex = requested.empty() ? -1 : CatalogueIndexOf(requested);
    const Product* product = FindProduct(device.record.productId);

    // Access and busy come before any look at the image name, so a wrong name on such a device is
    // still reported as no access or busy.
    if (device.state == DeviceState::NoAccess) {
        d.status = kExitNoAccess;
        d.message = label + " cannot be opened: this user has no access to it (" + device.accessError + ")";
        return d;
    }

    if (device.state == DeviceState::Busy) {
        d.status = kExitBusy;
        d.message = BusyRefusal(device);
        return d;
    }

    // The image its cut-off update was flashing, unless another is named.
    if (device.state == DeviceState::Interrupted &&
        (requested.empty() || requested == device.unfinished.copy.image)) {
        d.imageIndex = CatalogueIndexOf(device.unfinished.copy.image);
        // If the image of the cut-off update is not carried, the device falls through and is
        // treated like any other waiting in its bootloader.
        if (d.imageIndex >= 0) return d;
    }

    if (device.state == DeviceState::InBootloader || device.state == DeviceState::Interrupted) {
        const std::string offered = Joined(device.offeredImages);
        // Tested before the requested name, since no name could help when nothing is offered.
        if (device.offeredImages.empty()) {
            d.status = kExitImageNotAccepted;
            d.message = label + " waits in its bootloader, and no carried image is offered to it";
            return d;
        }
        if (requested.empty()) {
            d.status = kExitUsage;
            d.message = label + " waits in its bootloader: name the image with --image NAME (offered: " + offered + ")";
            if (device.unfinished.kind == UnfinishedUpdate::Kind::Ambiguous)
                d.message += "; the updates cut off of " + Joined(device.unfinished.candidates) +
                             " could each have left it there";
            return d;
        }
        // A name not carried and a carried image not offered here get different exit statuses, so
        // the catalogue is checked before the offered list.
        if (requestedIndex < 0) {
            d.status = kExitUnknownImage;
            d.message = "no carried image is called " + requested + " (offered to " + label + ": " + offered + ")";
            return d;
        }
        for (const auto& name : device.offeredImages)
            if (name == requested) {
                d.imageIndex = requestedIndex;
                return d;
            }
        d.status = kExitImageNotAccepted;
        // Only the wording depends on this; the status is the same. A product that is not found
        // counts as not accepting the image.
        const bool accepted = product && ImageNameFits(firmwareCatalogue[requestedIndex].name, product->accepted);
        d.message = requested + (accepted ? " is not offered to " : " is not accepted by ") + label +
                    " (offered: " + offered + ")";
        return d;
    }

    // Refused even when an image is named, because the requested name is looked at only further
    // down.
    if (device.state == DeviceState::UnknownFirmware) {
        d.status = kExitNotUpdatable;
        d.message = device.firmwareName.empty()
                        ? label + " did not name the firmware it runs; it cannot be updated (replug it and try again)"
                        : label + " runs " + device.firmwareName + ", which no carried image fits";
        return d;
    }

    // A running device gets the image its firmware matched, as in the window.
    if (!requested.empty() && requested != device.imageName) {
        // Naming the image the device would get anyway never comes here; it is the same as naming
        // none.
        if (requestedIndex < 0) {
            d.status = kExitUnknownImage;
            d.message = "no carried image is called " + requested + " (" + label + " takes " + device.imageName + ")";
            return d;
        }
        const bool accepted = product && ImageNameFits(firmwareCatalogue[requestedIndex].name, product->accepted);
        d.status = kExitImageNotAccepted;
        d.message = requested + (accepted ? " is not the image for the firmware of " : " is not accepted by ") + label +
                    " (it runs " + device.firmwareName + " and takes " + device.imageName + ")";
        return d;
    }
    d.imageIndex = device.record.imageIndex;
    return d;
}

// The records are listed in the order of devices, so row and the returned numbers index both
// alike. The pointers refer into devices and are used only during this call.
std::vector<size_t> WaitingBootloadersLike(const std::vector<ListedDevice>& devices, size_t row) {
    std::vector<const DeviceRecord*> records;
    for (const ListedDevice& device : devices) records.push_back(&device.record);
    return WaitingBootloadersSharing(records, row);
}

// Two reasons are told apart: several cut-off updates could fit, or no saved copy names the image.
// Both end with the command that programs the device by name.
std::string UnfinishedRefusal(const ListedDevice& device) {
    if (device.unfinished.kind == UnfinishedUpdate::Kind::Ambiguous)
        return DeviceLabel(device) + " waits in its bootloader, and the cut-off updates of " +
               Joined(device.unfinished.candidates) +
               " could each have left it there: nothing is guessed (update " + device.serial +
               " --image NAME programs it)";
    return DeviceLabel(device) + " waits in its bootloader, and no saved copy says which image it was being given "
                                 "(update " + device.serial + " --image NAME programs it)";
}

UpdatePlan PlanUpdateAll(const std::vector<ListedDevice>& devices) {
    UpdatePlan plan;
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].state == DeviceState::Updatable)
            plan.updates.push_back(i);
        else if (devices[i].state == DeviceState::Interrupted || devices[i].state == DeviceState::SettingsPending)
            plan.finishes.push_back(i);
        else
            plan.skipped.push_back(i);
    }
    // Rows to be finished are not checked here, only those to be updated. Each clashing pair adds
    // its own line, so one waiting device that clashes with two updates is reported twice.
    for (size_t row : plan.updates) {
        for (size_t waiting : WaitingBootloadersLike(devices, row)) {
            plan.refused = true;
            plan.refusal += SharedBootloaderRefusal(devices[waiting].record, devices[row].record) + "\n";
        }
    }
    // The advice comes once, after all the clashes. The lists stay filled in a refused plan, so a
    // caller has to look at refused before acting on them.
    if (plan.refused)
        plan.refusal +=
            "Program the waiting device first (update SERIAL --image NAME) or unplug it, then run update --all "
            "again.";
    return plan;
}

}  // namespace cli
