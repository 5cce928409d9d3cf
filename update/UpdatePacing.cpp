/*
 * Implements pacing as no-ops, leaving time to the caller.
 */
#include "update/UpdatePacing.h"

namespace {

class NoPacing : public UpdatePacing {
public:
    void Pause(unsigned) override {}
    void StartInfoTimer(unsigned) override {}
    void StopInfoTimer() override {}
};

}  // namespace

UpdatePacing& UpdatePacing::None() {
    // Holds no state, so workflows can share it.
    static NoPacing none;
    return none;
}
