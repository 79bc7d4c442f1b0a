set(AREA_LIBS Zuzview Widgetry)
