#include "variates/pool.h"

namespace kv {

Pool& Pool::Get() {
    static Pool* const pool = new Pool;
    return *pool;
}

void Pool::Loop(size_t index, uint64_t seen) {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        wake_.wait(lock, [&] { return generation_ != seen; });
        seen = generation_;
        if (index >= active_) continue;
        const std::function<void(size_t)>& job = job_;
        lock.unlock();
        job(index);
        lock.lock();
        if (--left_ == 0) done_.notify_one();
    }
}

}  // namespace kv
