/*
 * Splits the updates into lanes and runs the lanes on a few threads. Workers draw lane numbers
 * from one shared counter, while the calling thread waits in JoinAll, which also keeps the locals
 * the threads refer to alive.
 */
#include "cli/UpdateLanes.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "platform/ActorThreads.h"

namespace cli {

std::vector<std::vector<size_t>> UpdateLanes(const std::vector<ListedDevice>& devices,
                                             const std::vector<size_t>& updates) {
    std::map<uint16_t, bool> portUnknown;  // by product: a device of it has no known port
    // Needs a pass of its own, since a later row can decide for earlier ones: if rows 0 and 1
    // share a product and only row 1 lacks a port, the lane is still {0, 1}.
    for (size_t row : updates) portUnknown[devices[row].record.productId] |= devices[row].record.usbPort[0] == '\0';
    std::vector<std::vector<size_t>> lanes;
    std::map<uint16_t, size_t> sharedLane;  // by product, where its devices go one after another
    for (size_t row : updates) {
        const uint16_t product = devices[row].record.productId;
        if (!portUnknown[product]) {
            lanes.push_back({row});
            continue;
        }
        const auto found = sharedLane.find(product);
        if (found != sharedLane.end()) {
            lanes[found->second].push_back(row);
        } else {
            // The index of the lane added on the next line.
            sharedLane[product] = lanes.size();
            lanes.push_back({row});
        }
    }
    return lanes;
}

void RunLanes(const std::vector<std::vector<size_t>>& lanes, unsigned jobs, const std::function<void(size_t row)>& run,
              const std::function<void()>& turn, unsigned turnMs) {
    // At least one worker even when jobs is 0, and no more than there are lanes.
    const size_t workers = std::min<size_t>(std::max(jobs, 1u), lanes.size());
    std::atomic<size_t> nextLane{0};
    platform::ActorThreads threads;
    for (size_t w = 0; w < workers; ++w)
        threads.Start([&] {
            // The atomic increment gives each lane to one worker, which keeps its rows in order.
            for (size_t lane = nextLane++; lane < lanes.size(); lane = nextLane++)
                for (size_t row : lanes[lane]) run(row);
        });
    threads.JoinAll(turn, turnMs);
}

}  // namespace cli
