set(AREA_LIBS PlatformGdi Qt6::Svg emf2svg)  # emf2svg (GPL): an outside oracle, tests only
