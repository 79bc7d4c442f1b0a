// Switches of the text-format reader that only tests turn.
#pragma once

// Whether this processor reads start tags with 512-bit vectors.
bool XMLWideReadingAvailable();
// Turns the vector reading off (or on again, where available), so that the
// other ways are tested on every processor.
void SetXMLWideReading(bool on);
