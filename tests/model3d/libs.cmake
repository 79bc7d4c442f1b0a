set(AREA_LIBS Callmarks Groundkit Platform Zuzview Widgetry)
