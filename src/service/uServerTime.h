#pragma once

#include <QString>

// The HTTP side of the server-time measurement: the settings' measurement
// (TAPISManager::p_MeasureApiTimeDiff) times this probe and turns the
// service's "Date" header into the clock difference.

// GETs the API root with a default client (no status raises), writes
// "GET \"%s\", Response Code: %d" to the debug log and returns the trimmed
// "Date" header of the answer (empty when there is none).  Raises on a failed
// request.
QString ServerDateProbe();

// Hands ServerDateProbe to the measurement; call once at start-up, before
// TSettings::RunUpdateApiTimeDiff.
void InstallServerDateProbe();
