// The two system calls the window program makes.
#pragma once

#include "platform/Controls.h"

inline constexpr unsigned MB_OK = 0x00000000;

// Sounds the system's sound for type (MB_OK: the default sound).
bool MessageBeep(unsigned type);
// Paints what is invalid in window now, without the message loop. False for a null window.
bool UpdateWindow(HWND window);
