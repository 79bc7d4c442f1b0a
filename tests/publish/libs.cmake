set(AREA_LIBS Callmarks Plotboard Widgetry)
