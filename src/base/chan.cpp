#include "base/chan.h"

#include <thread>

namespace {
// Never destroyed: a task may still wait on them while the process ends, and destroying a
// condition variable that has waiters blocks the exit for good.
std::mutex& g_mu = *new std::mutex;
std::condition_variable& g_cv = *new std::condition_variable;

class RealClock : public Clock {
public:
    Instant now() override { return Clocktime::now(); }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::optional<Instant> deadline) override {
        if (deadline) g_cv.wait_until(lock, *deadline);
        else g_cv.wait(lock);
    }
};
}  // namespace

std::mutex& chanMutex() { return g_mu; }

void chanNotifyAll() {
    std::lock_guard<std::mutex> lock(g_mu);
    g_cv.notify_all();
}

Clock& Clock::real() {
    static RealClock* clock = new RealClock;  // never destroyed: worker threads may outlive main
    return *clock;
}

Instant TestClock::now() { return Instant(Duration(offset_.load())); }

void TestClock::waitUntil(std::unique_lock<std::mutex>& lock, std::optional<Instant> deadline) {
    if (deadline && now() >= *deadline) return;
    sleepers_++;
    g_cv.wait(lock);
    sleepers_--;
}

void TestClock::advance(Duration d) {
    offset_ += d.count();
    chanNotifyAll();
}

int TestClock::sleepers() { return sleepers_.load(); }

void Wake::poke() {
    {
        std::lock_guard<std::mutex> lock(g_mu);
        token_ = true;
    }
    g_cv.notify_all();
}

bool Wake::take() {
    std::lock_guard<std::mutex> lock(g_mu);
    return takeLocked();
}

bool Wake::takeLocked() {
    bool had = token_;
    token_ = false;
    return had;
}

void Signal::close() {
    {
        std::lock_guard<std::mutex> lock(g_mu);
        closed_ = true;
    }
    g_cv.notify_all();
}

bool Signal::closed() const { return closed_.load(); }

bool Signal::takeLocked() { return closed_.load(); }

int waitAny(std::initializer_list<Waitable*> items, std::optional<Instant> deadline, Clock& clock) {
    std::unique_lock<std::mutex> lock(g_mu);
    for (;;) {
        int i = 0;
        for (auto* w : items) {
            if (w && w->takeLocked()) return i;
            i++;
        }
        if (deadline && clock.now() >= *deadline) return -1;
        clock.waitUntil(lock, deadline);
    }
}

int sleepFor(Duration d, std::initializer_list<Waitable*> items, Clock& clock) {
    return waitAny(items, clock.now() + d, clock);
}

void Tasks::spawn(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        running_++;
    }
    std::thread([this, fn = std::move(fn)] {
        fn();
        std::lock_guard<std::mutex> lock(mu_);
        running_--;
        cv_.notify_all();
    }).detach();
}

bool Tasks::wait(std::optional<Instant> deadline) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!deadline) {
        cv_.wait(lock, [&] { return running_ == 0; });
        return true;
    }
    return cv_.wait_until(lock, *deadline, [&] { return running_ == 0; });
}

int Tasks::running() {
    std::lock_guard<std::mutex> lock(mu_);
    return running_;
}
