#pragma once

class TSettings;

// The service's addresses.
class TURLManager {
public:
    explicit TURLManager(TSettings* master) : MasterSettings(master) {}

private:
    TSettings* MasterSettings;
};
