set(AREA_LIBS Plotboard Widgetry Textframe Tablesmith Groundkit)
