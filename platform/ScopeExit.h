// The one guard of the library: an action run when a scope ends.
#pragma once

#include <utility>

namespace exprparser {

// Runs an action when the scope ends, however it ends: clean-up that a fault
// passes through without being caught and thrown again.
template <class Action> class TScopeExit {
public:
    explicit TScopeExit(Action action) : Done(std::move(action)) {}
    TScopeExit(const TScopeExit &) = delete;
    TScopeExit &operator=(const TScopeExit &) = delete;
    ~TScopeExit() { Done(); }

private:
    Action Done;
};

} // namespace exprparser
