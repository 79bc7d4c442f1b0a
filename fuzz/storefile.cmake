set(FUZZ_LIBS Storelink Groundkit Qt6::Core)
