/*
 * Gives every caller the same hook set, created on its first call.
 */
#include "fMain.Hooks.h"

TMainFormHooks& MainFormHooks() {
    // A function-local static, so its construction is thread-safe and happens once.
    static TMainFormHooks hooks;
    return hooks;
}
