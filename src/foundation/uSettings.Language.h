#pragma once

class TSettings;

// The texts of the user interface from the language file.
class TLanguageManager {
public:
    explicit TLanguageManager(TSettings* master) : MasterSettings(master) {}
    void LoadLanguageFile() {}

private:
    TSettings* MasterSettings;
};
