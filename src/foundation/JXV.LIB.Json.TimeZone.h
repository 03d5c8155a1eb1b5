#pragma once

// glibc checks the system's zone file again on every conversion to or from
// local time while TZ is unset, a file-system call per date read from the
// service.  Naming that same file in TZ keeps the zone and lets glibc reuse
// what it read.  A TZ the user set stays as it is.  Call once on the main
// thread before any other thread starts: it changes the process environment.
void PinLocalTimeZone();
