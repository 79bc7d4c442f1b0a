set(AREA_LIBS Zuzview)
