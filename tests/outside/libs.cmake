set(AREA_LIBS Plotboard Widgetry Storelink Textframe Tablesmith Groundkit Cadapp PlatformGdi)
