#include "uInitDone.h"

#include "uSettings.h"
#include "uThreadEx.h"

bool InitProgram() {
    GetSettings();
    return true;
}

void DoneProgram() {
    // No worker may outlive the objects it uses.
    TWorkerRegistry::StopAndJoinAll();
    TSettings::ReleaseInstance();
}
