#pragma once
// Progress and cancel for long commands. Loops report between chunks of work; a cancelled
// command ends like one stopped by an error, with kCancelled as its message.
#include <atomic>
#include <cstdint>

namespace kv {

inline constexpr const char* kCancelled = "Команда прервана пользователем";

class IProgress {
public:
    virtual ~IProgress() = default;
    // done of total units of the running command's work; may be called from any thread.
    virtual void Report(uint64_t done, uint64_t total) = 0;
    // True once the user asked to stop; may be called from any thread.
    virtual bool CancelRequested() const = 0;
};

// Throws the cancel Error when p has been asked to stop; p may be null.
void ThrowIfCancelled(const IProgress* p);

// A progress sink that only holds a cancel flag (tests, the batch command's base).
class CancelFlag : public IProgress {
public:
    void Report(uint64_t, uint64_t) override {}
    bool CancelRequested() const override { return flag_.load(std::memory_order_relaxed); }
    void Cancel() { flag_.store(true, std::memory_order_relaxed); }

private:
    std::atomic<bool> flag_{false};
};

}  // namespace kv
