// The metafile conversion: turns a source metafile (.emf, .wmf, or the
// Windows metafile exported from a drawing) into the enhanced-metafile
// picture of a schema sheet, collecting its text labels as callout
// candidates on the way.
#pragma once

#include "platform/exceptions.h"

class TXMLElement;
class TConversionSettings;

// The conversion element of the conversion that is running or ran last; the
// record filter reads "conversion" through it and appends candidates to it.
// Owned by the caller; never cleared.
extern TXMLElement* MetaNotes;

// A floating-point division by zero.
class EZeroDivide : public platform::Exception {
public:
    using Exception::Exception;
};

// Converts the picture named by the element's "pic_file" (read from that
// path when it equals "src_file", else from "directory"/"pic_file") into
// "directory"/<name>.emf, scaled by the settings' scale, colours rewritten,
// filled paths outlined. Appends the "mf_note" candidates, writes
// "ctrl_cx", "ctrl_cy", "ctrl_dx", "ctrl_dy" (for a drawing, "conversion" =
// "acad", also "ctrl_width", "ctrl_height" in picture pixels) and sets
// "pic_file" to the bare name of the picture written. A picture that cannot
// be loaded raises the platform's exception before anything is written; a
// failure of an enumeration is reported through the modal seam.
void ConvertMetaFile(TXMLElement* element, const TConversionSettings& settings);
