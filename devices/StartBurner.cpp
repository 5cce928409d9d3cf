// Starting and ending the flash burner of a device object.
#include "devices/mrq_device.h"
#include "update/BurnerThread.h"

// The update dialog's code for an image the device cannot take.
constexpr int kNoImageSelected = 254;

int mrq_device::StartBurner() {
    // Without an accepted image there is nothing to program; the device
    // must not be sent into its bootloader for nothing.
    if (selectedImage == nullptr) return kNoImageSelected;
    if (burner != nullptr) {
        DeleteBurner(burner);
        burner = nullptr;
    }
    auto* started = new BurnerThread(owner, deviceRecord, &link, checksumMode, selectedImage, bootloaderId,
                                     bootloaderSerial);
    if (started->Run() != wxTHREAD_NO_ERROR) {
        // Never ran: still ours to delete. The dialog asks again next tick.
        delete started;
        return 0;
    }
    burner = started;
    return -1;
}

void DeleteBurner(BurnerThread* burner) { BurnerThread::StopBurner(burner); }
