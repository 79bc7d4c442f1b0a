set(AREA_LIBS Platform)
