# Linux: what package/src/Makefile builds differently from Windows.
PLATFORM := posix
D3XX_SHAPE := linux
SO := .so
CHOOSE_DRIVER := choose-driver
SHARED_FLAGS := -fPIC -shared -Wl,--no-undefined
# -z nodelete: the hub is loaded by path and never unloaded.
HUB_LDFLAGS := -Wl,-z,nodelete
LOADER_LIBS := -ldl
MEX_LDFLAGS :=
# liboctinterp provides the mex* and mx* functions, so that native programs
# can load a module file without Octave having loaded it first.
MEX_LIBS := -L$(OCTLIBDIR) -Wl,-rpath,$(OCTLIBDIR) -loctinterp -ldl -Wl,--no-undefined
# The gateway answers Ctrl-C between driver calls (octave_quit), which
# liboctave provides; fifoport's continuous acquisition runs a thread.
PORT_LIBS := $(MEX_LIBS) -loctave -lpthread
EXTRA_TARGETS :=
