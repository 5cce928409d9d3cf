#include "cli/UpdateLanes.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <memory>
#include <thread>

#include "platform/Clock.h"

namespace cli {

std::vector<std::vector<size_t>> UpdateLanes(const std::vector<ListedDevice>& devices,
                                             const std::vector<size_t>& updates) {
    std::map<uint16_t, bool> portUnknown;  // by product: a device of it has no known port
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
            sharedLane[product] = lanes.size();
            lanes.push_back({row});
        }
    }
    return lanes;
}

void RunLanes(const std::vector<std::vector<size_t>>& lanes, unsigned jobs, const std::function<void(size_t row)>& run,
              const std::function<void()>& turn, unsigned turnMs) {
    const size_t workers = std::min<size_t>(std::max(jobs, 1u), lanes.size());
    std::atomic<size_t> nextLane{0};
    std::mutex mutex;
    std::condition_variable allDone;
    size_t finished = 0;
    // Each worker takes part in the clock's time (the virtual one in tests).
    std::vector<std::unique_ptr<platform::ActorTicket>> tickets;
    for (size_t w = 0; w < workers; ++w) tickets.push_back(std::make_unique<platform::ActorTicket>());
    std::vector<std::thread> threads;
    for (size_t w = 0; w < workers; ++w)
        threads.emplace_back([&, ticket = tickets[w].get()] {
            ticket->Enter();
            for (size_t lane = nextLane++; lane < lanes.size(); lane = nextLane++)
                for (size_t row : lanes[lane]) run(row);
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++finished;
                allDone.notify_all();
            }
            ticket->Leave();
        });
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (finished < workers) {
            lock.unlock();
            turn();
            lock.lock();
            platform::TheClock().WaitUntil(lock, allDone, platform::DeadlineAfterMs(turnMs),
                                           [&] { return finished == workers; });
        }
    }
    for (std::thread& t : threads) t.join();
    turn();
}

}  // namespace cli
