// Which devices `update --all` may update at once. A device restarted into
// its bootloader is found there on its USB port; a device whose port is not
// known is found by the bootloader's serial alone, which every device of its
// product shares, so it must not be in its bootloader while another device
// of its product is. Each lane's devices go one after another; lanes run
// side by side.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "cli/DeviceListing.h"

namespace cli {

// The lanes of `updates` (rows of `devices`, in listing order): the devices
// of a product one of whose devices has no known port share one lane; every
// other device has a lane of its own. Lanes and their rows are in listing
// order.
std::vector<std::vector<size_t>> UpdateLanes(const std::vector<ListedDevice>& devices,
                                             const std::vector<size_t>& updates);

// Runs `run` for every row of `lanes`: each lane's rows one after another
// on a thread of its own, at most `jobs` lanes at once. The calling thread
// meanwhile calls `turn` every `turnMs` until every lane is done (its Ctrl-C
// watch and its drawing), and once more at the end.
void RunLanes(const std::vector<std::vector<size_t>>& lanes, unsigned jobs, const std::function<void(size_t row)>& run,
              const std::function<void()>& turn, unsigned turnMs = 50);

}  // namespace cli
