set(AREA_LIBS Plotboard Widgetry Cadapp PlatformGdi)
