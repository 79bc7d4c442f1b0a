set(AREA_LIBS Shelfview)
