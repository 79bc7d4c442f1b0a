set(FUZZ_LIBS PlatformGdi)
