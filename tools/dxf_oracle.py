#!/usr/bin/python3
"""Draws a DXF drawing's model space with ezdxf's drawing add-on, as an
independent picture for the tests to compare the conversion's picture with.

    dxf_oracle.py DRAWING.dxf OUT.png X0 Y0 X1 Y1 WIDTH HEIGHT

The window X0..X1, Y0..Y1 (drawing units) fills a picture of WIDTH x HEIGHT
pixels, on white, lines one pixel wide: texts (TEXT, MTEXT, ATTRIB, ATTDEF,
also inside blocks and dimensions) in pure red, everything else dark.
Left out, because the conversion does not draw them: linetypes (every line
solid), hatch patterns (a patterned hatch is its outline), images, wipeouts,
points, construction lines (XLINE, RAY), and entities drawn only from their
proxy graphics or not at all (proxies, multileaders, meshes).

Exit status 2: the arguments; 3: ezdxf cannot read the drawing (the reason
on standard error).
"""
import logging
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy  # noqa: E402

import ezdxf  # noqa: E402
import ezdxf.path  # noqa: E402
from ezdxf import recover  # noqa: E402
from ezdxf.addons.drawing import Frontend, RenderContext  # noqa: E402
from ezdxf.addons.drawing.config import Configuration, LinePolicy  # noqa: E402
from ezdxf.addons.drawing.matplotlib import MatplotlibBackend  # noqa: E402

TEXTS = {"TEXT", "MTEXT", "ATTRIB", "ATTDEF"}
# Drawn for the texts they hold (as blocks).
COMPOSITES = {"INSERT", "DIMENSION", "ARC_DIMENSION", "LARGE_RADIAL_DIMENSION", "ACAD_TABLE"}
LEFT_OUT = {"IMAGE", "WIPEOUT", "POINT", "XLINE", "RAY", "ACAD_PROXY_ENTITY", "MULTILEADER", "MLEADER", "MESH"}


class MonochromeFrontend(Frontend):
    def __init__(self, ctx, out, config, texts_only):
        super().__init__(ctx, out, config)
        self.texts_only = texts_only

    def override_properties(self, entity, properties):
        properties.color = "#000000"
        properties.lineweight = 0
        kind = entity.dxftype()
        # also inside blocks and dimensions, where filters do not reach
        if kind in LEFT_OUT or (self.texts_only and kind not in TEXTS | COMPOSITES):
            properties.is_visible = False


def render(doc, window, width, height, texts_only):
    """The window drawn on white, as rows of RGBA pixels."""
    dpi = 100
    fig = plt.figure(figsize=((width + 0.01) / dpi, (height + 0.01) / dpi), dpi=dpi)  # not a pixel less
    ax = fig.add_axes([0, 0, 1, 1])
    backend = MatplotlibBackend(ax, adjust_figure=False)
    config = Configuration.defaults().with_changes(line_policy=LinePolicy.SOLID, min_lineweight=72 / dpi)
    ctx = RenderContext(doc)
    layout = doc.modelspace()
    # Dark layers on a white sheet, so that multi-line texts with colours of
    # their own (which the override does not reach) are dark too.
    ctx.set_layer_properties_override(lambda layers: [setattr(layer, "color", "#000000") for layer in layers])
    ctx.set_current_layout(layout)
    ctx.current_layout_properties.set_colors("#ffffff")
    frontend = MonochromeFrontend(ctx, backend, config, texts_only)
    frontend.draw_layout(layout, finalize=True, layout_properties=ctx.current_layout_properties)
    ax.set_facecolor("#ffffff")
    ax.set_aspect("auto")
    ax.set_xlim(window[0], window[2])
    ax.set_ylim(window[1], window[3])
    fig.canvas.draw()
    pixels = numpy.asarray(fig.canvas.buffer_rgba())[:, :, :3].copy()
    plt.close(fig)
    return pixels


def main(argv):
    if len(argv) != 9:
        print(__doc__, file=sys.stderr)
        return 2
    logging.disable(logging.WARNING)  # fonts it substitutes, entities it skips
    source, out = argv[1], argv[2]
    window = [float(v) for v in argv[3:7]]
    width, height = int(argv[7]), int(argv[8])
    try:
        doc, _ = recover.readfile(source)
    except Exception as e:  # the oracle cannot judge what it cannot read
        print(f"ezdxf cannot read {source}: {e}", file=sys.stderr)
        return 3
    # A patterned hatch as its boundary, as the conversion draws it.
    for layout in [doc.modelspace(), *doc.blocks]:
        for hatch in list(layout.query("HATCH")):
            if not hatch.dxf.solid_fill:
                paths = ezdxf.path.from_hatch(hatch)
                ezdxf.path.render_polylines2d(layout, paths, distance=0.01, dxfattribs={"layer": hatch.dxf.layer})
                layout.delete_entity(hatch)
    # Layers that entities name but the table lacks (ezdxf would draw them white).
    for layout in [doc.modelspace(), *doc.blocks]:
        for entity in layout:
            name = entity.dxf.get("layer", "0") if entity.dxf.is_supported("layer") else "0"
            if name not in doc.layers:
                doc.layers.add(name)
    everything = render(doc, window, width, height, False)
    texts = render(doc, window, width, height, True)
    # Ink of the texts' drawing in red over the whole drawing.
    picture = numpy.minimum(everything, texts)
    text_ink = texts.min(axis=2) < 192
    picture[text_ink] = (255, 0, 0)
    plt.imsave(out, picture)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
