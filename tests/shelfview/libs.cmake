set(AREA_LIBS Shelfview Storelink Textframe Tablesmith Groundkit)
