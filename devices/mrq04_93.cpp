/*
 * Recognises an image name by its second to fourth characters; the first may be anything.
 */
#include "devices/mrq04_93.h"

#include <cstring>

namespace {

bool AcceptsMrq04_93Image(const char* name) { return std::strncmp(name + 1, "F4B", 3) == 0; }

}  // namespace

const DeviceProfile& Mrq04_93Profile() {
    static const DeviceProfile profile = Mrq04FamilyProfile(171, AcceptsMrq04_93Image);
    return profile;
}
