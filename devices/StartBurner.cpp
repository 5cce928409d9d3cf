// Starting and ending the flash burner of a device object.
#include "burner/BurnerThread.h"
#include "common/Protocol.h"
#include "devices/mrq_device.h"
#include "link/CommunicationThread.h"

int mrq_device::StartBurner() {
    // Without an accepted image there is nothing to program; the device
    // must not be sent into its bootloader for nothing.
    if (selectedImage == nullptr) return ERR_IMAGE_REJECTED;
    EndBurner();
    // A device in its bootloader gives its link up to the burner, which
    // stops it to free the device for its own link. The link member is
    // cleared here, on this thread, so the burner never writes it while
    // this thread reads it.
    {
        wxCriticalSectionLocker guard(lock);
        burnerLink = link;
        if (checksumMode != 0) link = nullptr;
    }
    auto* started =
        new BurnerThread(owner, deviceRecord, &burnerLink, checksumMode, selectedImage, bootloaderId, bootloaderSerial);
    if (started->Run() != wxTHREAD_NO_ERROR) {
        // Never ran: still ours to delete, and the link is ours again. The
        // dialog asks again next tick.
        delete started;
        wxCriticalSectionLocker guard(lock);
        if (checksumMode != 0) link = burnerLink;
        burnerLink = nullptr;
        return 0;
    }
    burner = started;
    return -1;
}

void mrq_device::EndBurner() {
    if (burner != nullptr) {
        DeleteBurner(burner);
        burner = nullptr;
    }
    // The burner has ended: a handed-over link it never stopped is ours to stop.
    if (checksumMode != 0 && burnerLink != nullptr) CommunicationThread::StopThread(burnerLink);
    burnerLink = nullptr;
}

void DeleteBurner(BurnerThread* burner) { BurnerThread::StopBurner(burner); }
