// Receiver of the bootloader's replies on a link in the burner form. The
// flash burner implements it; the link only needs this much of it, which
// keeps the link library free of the burner.
#pragma once

#include <cstdint>

class BootFrameSink {
public:
    // Called on the link thread for every full-sum frame; the payload is
    // valid only during the call.
    virtual void MatchResponse(const uint8_t* payload, uint32_t n) = 0;

protected:
    ~BootFrameSink() = default;
};
