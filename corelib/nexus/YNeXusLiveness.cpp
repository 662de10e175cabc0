// Liveness flags of heap NeXus nodes, kept aside by node address.
#include <mutex>
#include <unordered_map>

#include <halvren/YNeXusNode.h>

namespace halvren::nexus::detail {

std::atomic<std::uint64_t> neXusLivenessFlags{0};

namespace {
struct Flags {
    std::mutex lock;
    std::unordered_map<const void*, std::shared_ptr<std::atomic<bool>>> byNode;
};
// Never destroyed: nodes may be freed by other static destructors.
Flags& flags() {
    static Flags* f = new Flags();
    return *f;
}
}  // namespace

std::shared_ptr<const std::atomic<bool>> neXusLivenessToken(const void* node) {
    Flags& f = flags();
    const std::lock_guard<std::mutex> hold(f.lock);
    auto& flag = f.byNode[node];
    if (!flag) {
        flag = std::make_shared<std::atomic<bool>>(true);
        neXusLivenessFlags.fetch_add(1, std::memory_order_release);
    }
    return flag;
}

void neXusClearLiveness(const void* node) noexcept {
    Flags& f = flags();
    const std::lock_guard<std::mutex> hold(f.lock);
    auto it = f.byNode.find(node);
    if (it == f.byNode.end()) return;
    it->second->store(false, std::memory_order_release);
    f.byNode.erase(it);
    neXusLivenessFlags.fetch_sub(1, std::memory_order_release);
}

}  // namespace halvren::nexus::detail
