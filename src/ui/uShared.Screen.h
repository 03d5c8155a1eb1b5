#pragma once

// Screen facts for reports and analytics; need the GUI application.

// Bits per pixel of the primary screen; 0 without a screen.
int s_GetColorDepth();
