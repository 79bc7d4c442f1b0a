// The drawing conversion: drives the CAD application to open a drawing
// (.dxf), draw a control line of known length from the origin, read its
// model-space texts as callout candidates and export the drawing as a
// Windows metafile, which the metafile conversion then makes into the
// sheet picture.
#pragma once

class TXMLElement;
class TConversionSettings;

// Converts the drawing named by the element's "src_file" into a picture in
// "directory": writes "src_ctrl_width", "src_ctrl_height", "pic_file", one
// "acad_note" child per qualifying model-space text and "conversion" =
// "acad". The source is never written: the changed drawing is saved as
// "directory"/$$$<ext> and deleted. Failures of the CAD application raise
// cad::EOleException; false when the picture of an empty drawing could not
// be written (the message goes through the modal seam).
bool ConvertAcadToWMF(TXMLElement* element, const TConversionSettings& settings);
