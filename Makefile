# Thin wrapper over the CMake presets: every build lives in build/<preset>.
# Each target first installs the Debian packages it needs and the machine
# lacks (tools/packages.txt says which serve which target).
.PHONY: all test demo bench bench-compare fuzz coverage format install uninstall deb clean

SETUP = ./tools/setup-deps.sh
PREFIX ?= /usr/local
DESTDIR ?=
# The build that `make install` installs and `make uninstall` removes (the
# install test points it at its own build).
RELEASE_DIR ?= build/release

# The release build; build/zkmshift stays the program's path for users.
all:
	@$(SETUP) build
	cmake --preset release >/dev/null
	cmake --build --preset release
	ln -sfn release/zkmshift build/zkmshift

test:
	@$(SETUP) build test
	cmake --preset dev >/dev/null
	cmake --build --preset dev
	ctest --preset dev
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset asan

demo: all
	./tools/demo.sh

# The program, its manual page and its bash completion under
# $(DESTDIR)$(PREFIX). cmake --install lists what it put (without DESTDIR)
# in the build's install_manifest.txt; installed.txt beside it keeps the
# files' real paths, which make uninstall removes, and only those.
install: all
	DESTDIR='$(DESTDIR)' cmake --install $(RELEASE_DIR) --prefix '$(PREFIX)'
	DESTDIR='$(DESTDIR)' awk '{ print ENVIRON["DESTDIR"] $$0 }' $(RELEASE_DIR)/install_manifest.txt >$(RELEASE_DIR)/installed.txt

# Refused when the last install went elsewhere: give it the same PREFIX and
# DESTDIR as make install.
uninstall:
	@list=$(RELEASE_DIR)/installed.txt; root='$(DESTDIR)$(PREFIX)'; \
	if [ ! -f "$$list" ]; then \
	  echo "make uninstall: nothing was installed from $(RELEASE_DIR) ($$list is missing)" >&2; exit 1; fi; \
	if ! r="$${root%/}/" awk 'index($$0, ENVIRON["r"]) != 1 { bad = 1 } END { exit bad }' "$$list"; then \
	  echo "make uninstall: the last make install did not install under $$root; give the same PREFIX and DESTDIR (see $$list)" >&2; exit 1; fi; \
	xargs -r -d '\n' rm -fv -- <"$$list" && rm -f "$$list"

# The Debian package of the release build, made by Debian's own tools from
# debian/: dpkg-buildpackage builds a copy of the sources in
# $(DEB_DIR)/zkmshift and writes the package and its records beside it, so
# nothing is written outside build/. The package must pass lintian without
# an error or a warning; it is copied to $(DEB_OUT), any other version's
# removed first, so that build/zkmshift_*.deb names one file. (The package
# test gives both directories of its own.)
DEB_DIR ?= build/deb
DEB_OUT ?= build
deb:
	@$(SETUP) build deb
	rm -rf '$(DEB_DIR)'
	mkdir -p '$(DEB_DIR)/zkmshift'
	tar -c --exclude=./build --exclude=./.git . | tar -x -C '$(DEB_DIR)/zkmshift'
	cd '$(DEB_DIR)/zkmshift' && dpkg-buildpackage -b -us -uc
	lintian --fail-on error,warning --info '$(DEB_DIR)'/zkmshift_*.changes
	@deb=$$(cd '$(DEB_DIR)/zkmshift' && echo zkmshift_$$(dpkg-parsechangelog -S Version)_$$(dpkg-architecture -q DEB_HOST_ARCH).deb); \
	rm -f '$(DEB_OUT)'/zkmshift_*.deb && cp '$(DEB_DIR)'/$$deb '$(DEB_OUT)'/ && echo "make deb: $(DEB_OUT)/$$deb"

# Line and branch coverage of src/ per file over the developer tests
# (gcov through gcovr). Counts start from zero each run.
# The report is written whatever the tests say: under the instrumentation a
# run as another user cannot write its counts, and the memory sweeps at the
# real program are skipped (the counts are written with memory at exit).
coverage:
	@$(SETUP) build test coverage
	cmake --preset coverage >/dev/null
	cmake --build --preset coverage
	find build/coverage -name '*.gcda' -delete
	-ctest --preset coverage
	gcovr -r . --object-directory build/coverage --filter 'src/' --exclude '.*_test(ing)?\.(cpp|h)' --txt
	gcovr -r . --object-directory build/coverage --filter 'src/' --exclude '.*_test(ing)?\.(cpp|h)' --txt --branches

# Fuzzes the library reader for FUZZ_SECONDS (clang, libFuzzer, address and
# undefined-behaviour sanitizers). New inputs go to build/fuzz/corpus, an
# input that fails to build/fuzz/artifacts/; one that failed belongs in
# fuzz/regressions with the mend, where every test build replays it.
FUZZ_SECONDS ?= 300
fuzz:
	@$(SETUP) build fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz --target library_fuzz
	mkdir -p build/fuzz/corpus build/fuzz/artifacts
	./build/fuzz/library_fuzz $(CURDIR)/build/fuzz/corpus $(CURDIR)/fuzz/corpus $(CURDIR)/fuzz/regressions \
	  -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$(CURDIR)/build/fuzz/artifacts/ -print_final_stats=1

bench:
	@$(SETUP) build bench
	cmake --preset bench >/dev/null
	cmake --build --preset bench
	./build/bench/zk_bench

# Side by side with cp, llvm-ar and GNU ar.
bench-compare:
	@$(SETUP) build bench-compare
	$(MAKE) --no-print-directory all
	./bench/compare.sh build/release

clean:
	rm -rf build

# Formats every C++ source of the project with the checked-in .clang-format.
FORMAT_FILES = $(shell git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tools/*.cpp' 'tools/*.h' 'bench/*.cpp' 'fuzz/*.cpp')
format:
	@$(SETUP) format
	clang-format -i $(FORMAT_FILES)
