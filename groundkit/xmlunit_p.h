// Switches of the text-format reader and writer that only tests turn.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether this processor reads start tags with 512-bit vectors.
bool XMLWideReadingAvailable();
// Turns the vector reading off (or on again, where available), so that the
// other ways are tested on every processor.
void SetXMLWideReading(bool on);
// Documents of at least fromBytes are read in chunks, by one thread each:
// chunks of them, or as many as the processor allows for 0.
void SetXMLChunkedReading(size_t fromBytes, unsigned chunks);
// Texts of at least this many bytes are refused by the writers (0: the
// real limit, 2 GiB).
void SetXMLSaveLimit(uint64_t bytes);
