#include "devices/mrq04_93.h"

#include <cstring>

namespace {

bool AcceptsMrq04_93Image(const char* name) { return std::strncmp(name + 1, "F4B", 3) == 0; }

DeviceProfile BuildMrq04_93Profile() {
    DeviceProfile p = Mrq04Profile();
    p.acceptsImage = AcceptsMrq04_93Image;
    return p;
}

}  // namespace

const DeviceProfile& Mrq04_93Profile() {
    static const DeviceProfile profile = BuildMrq04_93Profile();
    return profile;
}
