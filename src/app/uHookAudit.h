#pragma once

#include <QStringList>

// The lower layers call up through hook tables.  An unset hook does
// nothing, silently; a hook that two parts set keeps only the later call.
// Every member of every hook table that is unset or was set more than once,
// as "table.member unset" or "table.member set N times"; none once the
// program has started.
QStringList HookWiringFaults();
