// Switches of the text-format reader that only tests turn.
#pragma once

#include <cstddef>

// Whether this processor reads start tags with 512-bit vectors.
bool XMLWideReadingAvailable();
// Turns the vector reading off (or on again, where available), so that the
// other ways are tested on every processor.
void SetXMLWideReading(bool on);
// Documents of at least fromBytes are read in chunks, by one thread each:
// chunks of them, or as many as the processor allows for 0.
void SetXMLChunkedReading(size_t fromBytes, unsigned chunks);
