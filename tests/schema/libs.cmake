set(AREA_LIBS Callmarks Widgetry)
