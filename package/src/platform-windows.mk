# Windows (64-bit Octave; pkg runs this Makefile with the MSYS2 sh and make
# and the MinGW-w64 compiler Octave ships): what package/src/Makefile builds
# differently from Linux. mkoctfile links liboctinterp and liboctave into a
# MEX file itself there (a DLL resolves its imports when it is linked).
PLATFORM := windows
D3XX_SHAPE := windows
SO := .dll
CHOOSE_DRIVER := choose-driver-windows
# Nothing but system DLLs and ours imported: the C and C++ runtime and the
# threads library are linked into each DLL. Not with -static, which would
# also refuse Octave's import libraries (liboctinterp.dll.a) to mkoctfile's
# -loctinterp: winpthread is linked in whole, ahead of the runtime's need.
STATIC_RUNTIME := -static-libgcc -static-libstdc++ \
  -Wl,-Bstatic,--whole-archive -lwinpthread -Wl,--no-whole-archive,-Bdynamic
SHARED_FLAGS := -shared $(STATIC_RUNTIME)
HUB_LDFLAGS :=
LOADER_LIBS :=
MEX_LDFLAGS := $(STATIC_RUNTIME)
MEX_LIBS :=
PORT_LIBS :=
# FTD3XX.dll is shipped beside an application, not installed system-wide: one
# put into this folder before the install is installed beside the modules
# (see choose-driver-windows).
EXTRA_TARGETS := $(if $(wildcard FTD3XX.dll),$(OUT)/FTD3XX.dll)

$(OUT)/FTD3XX.dll: FTD3XX.dll | $(OUT)
	cp $< $@
