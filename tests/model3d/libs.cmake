set(AREA_LIBS Callmarks)
