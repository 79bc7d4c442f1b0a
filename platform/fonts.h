// Fonts the system's documents name (Tahoma, MS Sans Serif, ...) that the
// desktop may keep outside the font configuration.
#pragma once

namespace platform {

// Makes the Windows-compatible fonts installed with Wine (Debian's
// fonts-wine puts them in /usr/share/wine/fonts, which fontconfig does not
// search) known to Qt. Call once after the QGuiApplication exists; later
// calls do nothing. Returns the number of font files added.
int RegisterPlatformFonts();

}  // namespace platform
