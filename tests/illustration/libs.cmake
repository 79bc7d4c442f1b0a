set(AREA_LIBS Callmarks PlatformGdi Groundkit Cadapp emf2svg)  # emf2svg (GPL): an outside oracle, tests only
