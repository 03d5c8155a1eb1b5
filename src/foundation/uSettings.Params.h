#pragma once

class TSettings;

// User agent, bug-report account and the service's web links.
class TProgramParams {
public:
    explicit TProgramParams(TSettings* master) : MasterSettings(master) {}
    void UpdateParams() {}

private:
    TSettings* MasterSettings;
};

// The measured difference between the local clock and the service's.
class TAPISManager {
public:
    explicit TAPISManager(TSettings* master) : MasterSettings(master) {}

private:
    TSettings* MasterSettings;
};
