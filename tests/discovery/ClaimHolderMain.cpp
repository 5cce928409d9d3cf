// Another program for the claim tests: claims one device in the scope named
// on its command line, says "held" (or "busy <pid>") on standard output,
// and keeps the claim until its standard input closes or it is killed.
//   mrq_claim_holder SCOPE PRODUCT_ID SERIAL use|update
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/DeviceRecord.h"
#include "common/FixedText.h"
#include "discovery/DeviceClaim.h"

namespace {
std::string g_scope;
}

// The scope of the test process whose devices this program claims.
extern "C" const char* mrq_hid_claim_scope(void) { return g_scope.c_str(); }

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s SCOPE PRODUCT_ID SERIAL use|update\n", argv[0]);
        return 2;
    }
    g_scope = argv[1];
    DeviceRecord record{};
    record.vendorId = DEVICE_VENDOR_ID;
    record.productId = static_cast<uint16_t>(std::atoi(argv[2]));
    const std::string serial = argv[3];
    const std::wstring wide(serial.begin(), serial.end());
    CopyWideText(record.serial, sizeof record.serial / sizeof record.serial[0], wide.c_str(), wide.size());
    const DeviceClaim claim =
        ClaimDevice(record, std::string(argv[4]) == "update" ? ClaimPurpose::Update : ClaimPurpose::Use);
    if (claim.Held())
        std::printf("held\n");
    else
        std::printf("busy %ld\n", claim.Holder().pid);
    std::fflush(stdout);
    char byte;
    while (read(0, &byte, 1) > 0) {}
    return claim.Held() ? 0 : 1;
}
