#include "uSettings.h"

// The keys of "setup.ini" and "test.ini".
void TSettings::p_LoadFromINI() {}

void TSettings::p_SaveToINI() {}

QString TSettings::SettingsString() const { return {}; }

void TSettings::RunUpdateApiTimeDiff() {}
