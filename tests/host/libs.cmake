set(AREA_LIBS Groundkit)
