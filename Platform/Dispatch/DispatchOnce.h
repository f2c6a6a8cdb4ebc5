// DispatchOnce: once-only initialisation, safe when many threads race to be first. Every caller
// returns after the one initialisation has finished.
//
//   static DispatchOnce once;
//   static Client* client;
//   dispatchOnce(once, [] { client = new Client(); });
#pragma once

#include <functional>
#include <mutex>

namespace platform {

class DispatchOnce {
public:
    DispatchOnce() = default;
    DispatchOnce(const DispatchOnce&) = delete;
    DispatchOnce& operator=(const DispatchOnce&) = delete;

    // Runs `initialise` if no call on this flag has run it yet.
    template <class F>
    void operator()(F&& initialise)
    {
        std::call_once(flag_, std::forward<F>(initialise));
    }

private:
    std::once_flag flag_;
};

template <class F>
void dispatchOnce(DispatchOnce& once, F&& initialise)
{
    once(std::forward<F>(initialise));
}

} // namespace platform
