#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

// One call of a lower layer into a part of the program above it, set by
// that part when it starts.  Unset, it does nothing where its caller checks
// it.  It counts how often it was set since it was last cleared, so the
// program's wiring can be checked for a hook that two parts set (the
// later one would silently replace the earlier).  A part that deliberately
// goes on calling what was there before sets the hook with Chain.
template <class Signature> class THook;

template <class Result, class... Args> class THook<Result(Args...)> {
public:
    using TFunction = std::function<Result(Args...)>;

    THook() = default;
    THook(std::nullptr_t) {}

    // Setting it: one wiring more; clearing it: none.
    template <class Callable>
    requires(!std::is_same_v<std::remove_cvref_t<Callable>, THook>) THook& operator=(Callable&& aCall) {
        FCall = std::forward<Callable>(aCall);
        FWirings = FCall ? FWirings + 1 : 0;
        return *this;
    }
    THook& operator=(std::nullptr_t) {
        FCall = nullptr;
        FWirings = 0;
        return *this;
    }
    // Puts aCall in front of what is set: aCall gets that earlier call
    // (possibly unset) as its first argument.  Counts as no new wiring.
    template <class Callable> void Chain(Callable&& aCall) {
        TFunction previous = FCall;
        FCall = [previous = std::move(previous), call = std::forward<Callable>(aCall)](
                    Args... args) -> Result { return call(previous, std::forward<Args>(args)...); };
        FWirings = std::max(FWirings, 1);
    }

    explicit operator bool() const { return static_cast<bool>(FCall); }
    Result operator()(Args... args) const { return FCall(std::forward<Args>(args)...); }
    operator const TFunction&() const { return FCall; }
    // How often it was set since it was last cleared.
    int Wirings() const { return FWirings; }

private:
    TFunction FCall;
    int FWirings = 0;
};
