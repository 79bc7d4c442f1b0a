set(AREA_LIBS Plotboard Widgetry Storelink)
