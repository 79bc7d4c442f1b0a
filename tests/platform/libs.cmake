set(AREA_LIBS PlatformGdi)
